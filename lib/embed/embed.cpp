/*
 * Finds built-in files by name and lists them by pattern. Read and List go through Files() to the
 * generated set, where read does a binary search and list tests each name in turn with the
 * recursive match.
 */
#include "embed/embed.h"

#include <algorithm>

#include "orvanta_embed_repository.h"

namespace orvanta::embed {

namespace {

// Matches name[n..] against pattern[p..].
bool match(std::string_view pattern, std::string_view name) {
    std::size_t p = 0, n = 0;
    while (p < pattern.size()) {
        char c = pattern[p];
        if (c == '*') {
            bool deep = p + 1 < pattern.size() && pattern[p + 1] == '*';
            // Skips one or two star characters; a third would be taken by the recursion as a new
            // star.
            std::string_view rest = pattern.substr(p + (deep ? 2 : 1));
            // Try every split; a single star stops at the next "/".
            for (std::size_t k = n;; ++k) {
                if (match(rest, name.substr(k))) return true;
                // Tested after the attempt, so a star may match nothing, or stop right before a
                // "/": "*" on "a/b" tries k = 0 and 1, then fails.
                if (k >= name.size() || (!deep && name[k] == '/')) return false;
            }
        }
        if (n >= name.size()) return false;
        if (c == '?') {
            if (name[n] == '/') return false;
        } else if (c != name[n]) {
            return false;
        }
        ++p;
        ++n;
    }
    return n == name.size();
}

}  // namespace

bool Match(std::string_view globPattern, std::string_view name) {
    return match(globPattern, name);
}

std::optional<std::string_view> FileSet::read(std::string_view name) const {
    // Needs files_ sorted in the same byte order as this comparison.
    auto it = std::lower_bound(files_.begin(), files_.end(), name,
                               [](const File& f, std::string_view n) { return f.name < n; });
    // lower_bound gives the first name not below the one asked for: "templates/kop.htm" can land
    // on "templates/kop.html", hence the equality test.
    if (it == files_.end() || it->name != name) return std::nullopt;
    return it->data;
}

std::vector<std::string_view> FileSet::list(std::string_view globPattern) const {
    std::vector<std::string_view> out;
    for (const File& f : files_) {
        if (match(globPattern, f.name)) out.push_back(f.name);
    }
    return out;
}

const FileSet& Files() {
    return orvanta_embed_repository();
}

std::optional<std::string_view> Read(std::string_view name) {
    return Files().read(name);
}

std::vector<std::string_view> List(std::string_view globPattern) {
    return Files().list(globPattern);
}

}  // namespace orvanta::embed
