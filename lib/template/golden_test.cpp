// Golden files: testdata/<name>.tmpl rendered with testdata/<name>.json must
// give testdata/<name>.html byte for byte; an execution error is appended as
// "--- error: <text>" after the output written before it. Set
// ORVANTA_UPDATE_GOLDEN=1 to rewrite the expected files (then review the diff).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "template/template.h"

namespace orvanta::tmpl {
namespace {

namespace fs = std::filesystem;

// Reads in binary mode so that line endings reach the byte-for-byte comparison unchanged. A file
// that can't be opened gives an empty string instead of an error, so a case without its .html is
// compared with "" and fails as soon as it renders something.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// JSON to Value; {"$url": "..."} is a trusted URL, {"$html": "..."} ready HTML.
Value fromJson(const nlohmann::json& j) {
    // Arrays and objects recurse, so a $url or $html wrapper works at any depth of the data.
    switch (j.type()) {
        case nlohmann::json::value_t::null:
            return Value();
        case nlohmann::json::value_t::boolean:
            return Value(j.get<bool>());
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
            return Value(j.get<std::int64_t>());
        case nlohmann::json::value_t::number_float:
            return Value(j.get<double>());
        case nlohmann::json::value_t::string:
            return Value(j.get<std::string>());
        case nlohmann::json::value_t::array: {
            List l;
            for (const auto& e : j) l.push_back(fromJson(e));
            return Value(std::move(l));
        }
        case nlohmann::json::value_t::object: {
            // The wrapper counts only as the sole key: {"$url": "/a", "x": 1} stays an ordinary
            // map with two entries. A wrapped value that is not a string makes get throw.
            if (j.size() == 1 && j.contains("$url")) return Value::Url(j["$url"].get<std::string>());
            if (j.size() == 1 && j.contains("$html")) return Value::Html(j["$html"].get<std::string>());
            Map m;
            for (const auto& [k, v] : j.items()) m.emplace(k, fromJson(v));
            return Value(std::move(m));
        }
        default:
            return Value();
    }
}

// A few functions of the kinds the web layer registers: fixed and variable
// arity, ready HTML, and one that fails.
Functions testFunctions() {
    Functions f;
    f["upper"] = [](std::span<const Value> a) -> Uitkomst<Value> {
        if (a.size() != 1) return fout("upper wants 1 argument");
        std::string s = a[0].ToText();
        // toupper is undefined for negative values, and a plain char above 0x7F may be negative,
        // hence the cast to unsigned char first.
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return Value(std::move(s));
    };
    f["join"] = [](std::span<const Value> a) -> Uitkomst<Value> {
        std::string s;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (i > 0) s += ',';
            a[i].AppendText(s);
        }
        return Value(std::move(s));
    };
    f["vet"] = [](std::span<const Value> a) -> Uitkomst<Value> {
        // The argument is escaped before the result is marked as ready HTML, because nothing
        // escapes it afterwards.
        return Value::Html("<strong>" + EscapeHtml(a.empty() ? "" : a[0].ToText()) + "</strong>");
    };
    f["fail"] = [](std::span<const Value> a) -> Uitkomst<Value> {
        return fout(a.empty() ? "failed" : a[0].ToText(), FoutSoort::extern_);
    };
    return f;
}

TEST(Golden, LanguageFeatures) {
    const fs::path dir = fs::path(ORVANTA_TEST_DATA) / "testdata";
    // Being set is enough: a value of "0" also switches to rewriting.
    const bool update = std::getenv("ORVANTA_UPDATE_GOLDEN") != nullptr;
    std::vector<fs::path> cases;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".tmpl") cases.push_back(e.path());
    // Directory order is unspecified; sorting keeps the order of cases the same between runs.
    std::sort(cases.begin(), cases.end());
    // Without a minimum, a wrong or empty data directory would pass with nothing compared.
    ASSERT_GE(cases.size(), 5u);
    for (const fs::path& tmpl : cases) {
        SCOPED_TRACE(tmpl.filename().string());
        fs::path dataPath = fs::path(tmpl).replace_extension(".json");
        fs::path wantPath = fs::path(tmpl).replace_extension(".html");
        // A case without a .json runs with an empty map as dot.
        Value data = fs::exists(dataPath) ? fromJson(nlohmann::json::parse(readFile(dataPath))) : Value(Map{});
        std::string text = readFile(tmpl);
        Source src{tmpl.filename().string(), text};
        auto set = Set::Parse(std::span(&src, 1), testFunctions());
        // A parse error ends the whole test, later cases included, so golden files can record
        // execution errors but not parse errors.
        ASSERT_TRUE(set.has_value()) << set.error().tekst();
        std::string got;
        auto r = set->Execute(got, src.name, data);
        if (!r) got += "\n--- error: " + r.error().tekst() + "\n";
        if (update) {
            std::ofstream(wantPath, std::ios::binary) << got;
            // Skips the comparison, so an updating run does not fail on a difference.
            continue;
        }
        EXPECT_EQ(got, readFile(wantPath));
    }
}

}  // namespace
}  // namespace orvanta::tmpl
