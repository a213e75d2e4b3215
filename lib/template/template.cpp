/*
 * Turns named template texts into one shared, constant tree table and runs templates from it by
 * name. Parse fills the table from the sources, links calls between templates, checks escaping
 * contexts and numbers sites, in that order; a Set is built only once all of this has succeeded.
 * ParseFolder merely loads files and hands them to Parse. Execute, Contains and Names read the
 * finished table.
 */
#include "template/template.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "template/internal.h"
#include "text/text.h"

namespace orvanta::tmpl {

namespace {

std::string at(const detail::Tree& t, int line) {
    return t.file + ":" + std::to_string(line);
}

// Walks nested bodies and else branches too, so a call at any depth gets its target. The target is
// a plain pointer into a tree that d.trees owns, so it is valid only while that entry lives.
Leeg resolveCalls(std::vector<detail::Node>& nodes, const detail::Tree& tree, const Set::Data& d) {
    for (detail::Node& n : nodes) {
        if (n.kind == detail::Node::Kind::call) {
            auto it = d.trees.find(n.name);
            if (it == d.trees.end())
                return fout(at(tree, n.line) + ": no template \"" + n.name + "\"", FoutSoort::ongeldig);
            n.target = it->second.get();
        }
        PROBEER(resolveCalls(n.body, tree, d));
        PROBEER(resolveCalls(n.elseBody, tree, d));
    }
    return {};
}

}  // namespace

// Holds an empty Data, not null, because the lookups dereference d_ unchecked.
Set::Set() : d_(std::make_shared<const Data>()) {}

Uitkomst<Set> Set::Parse(std::span<const Source> sources, Functions functions, const Steady& steady) {
    auto d = std::make_shared<Data>();
    d->functions = std::move(functions);
    for (const Source& src : sources) {
        std::vector<std::unique_ptr<detail::Tree>> trees;
        PROBEER(detail::ParseSource(src.name, std::string(text::BaseName(src.name)), src.text, d->functions, steady,
                                    trees));
        for (auto& t : trees) {
            // A duplicate leaves the first entry and t untouched, so the message can give both
            // places.
            auto [it, inserted] = d->trees.try_emplace(t->name);
            if (!inserted)
                return fout(at(*t, t->line) + ": template \"" + t->name + "\" is already defined at " +
                                at(*it->second, it->second->line),
                            FoutSoort::bestaatAl);
            it->second = std::move(t);
        }
    }
    // Runs after the last source is stored, so a template may call one defined in a later source.
    for (auto& [name, t] : d->trees) PROBEER(resolveCalls(t->body, *t, *d));
    for (auto& [name, t] : d->trees) PROBEER(detail::CheckContexts(*t));
    int sites = 0;
    for (auto& [name, t] : d->trees) detail::NumberSites(t->body, sites);
    return Set(std::move(d));
}

Uitkomst<Set> Set::ParseFolder(const std::filesystem::path& folder, Functions functions, std::string_view suffix) {
    std::error_code ec;
    std::vector<std::filesystem::path> paths;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        if (!suffix.empty() && !it->path().filename().string().ends_with(suffix)) continue;
        paths.push_back(it->path());
    }
    if (ec) return fout(folder.string() + ": " + ec.message(), FoutSoort::nietGevonden);
    // Directory order is unspecified; sorting makes it repeatable which duplicate gets reported.
    std::sort(paths.begin(), paths.end());
    std::vector<std::string> texts;
    texts.reserve(paths.size());
    std::vector<Source> sources;
    for (const auto& p : paths) {
        std::ifstream in(p, std::ios::binary);
        if (!in) return fout(p.string() + ": cannot be read", FoutSoort::nietGevonden);
        std::string& t = texts.emplace_back();
        // A short last block fails the read but still has a count: 20000 bytes arrive as 16384,
        // then 3616, then 0, which ends the loop.
        char buf[16384];
        while (in.read(buf, sizeof buf) || in.gcount() > 0) t.append(buf, static_cast<std::size_t>(in.gcount()));
        if (in.bad()) return fout(p.string() + ": cannot be read");
    }
    // Views are taken once texts has stopped growing, since moving a short string can move its
    // characters.
    for (std::size_t i = 0; i < paths.size(); ++i) sources.push_back({paths[i].string(), texts[i]});
    return Parse(sources, std::move(functions));
}

Leeg Set::Execute(std::string& out, std::string_view name, const Value& data, std::size_t maxSteps) const {
    auto it = d_->trees.find(name);
    if (it == d_->trees.end()) return fout("no template \"" + std::string(name) + "\"", FoutSoort::nietGevonden);
    return detail::ExecuteTree(out, *it->second, data, maxSteps);
}

bool Set::Contains(std::string_view name) const {
    return d_->trees.find(name) != d_->trees.end();
}

std::vector<std::string> Set::Names() const {
    std::vector<std::string> names;
    // The order is that of d_->trees; nothing is sorted here.
    for (const auto& [name, t] : d_->trees) names.push_back(name);
    return names;
}

}  // namespace orvanta::tmpl
