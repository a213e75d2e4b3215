// Files built into the program: everything under templates/, static/ and
// talen/ at the root of the source tree, named by their path from that root
// with forward slashes ("templates/kop.html", "talen/nl.json").
//
// The contents live in the program's read-only data for its whole run, so the
// views never dangle. All functions may be called from any thread.
//
// Files whose name has a part starting with "." (".gitkeep", editor swap
// files) are left out.
//
// A test or another program can build a set of its own from any folder with
// the CMake function orvanta_embed_files() (lib/embed/Embed.cmake), which makes
// a library with one function returning that set as a FileSet.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace orvanta::embed {

struct File {
    std::string_view name;
    std::string_view data;
};

// A fixed set of files, sorted by name (byte order), as generated at build time.
class FileSet {
  public:
    constexpr FileSet() = default;
    constexpr FileSet(const File* files, std::size_t count) : files_(files, count) {}

    std::optional<std::string_view> read(std::string_view name) const;
    std::vector<std::string_view> list(std::string_view globPattern) const;
    std::span<const File> files() const { return files_; }

  private:
    std::span<const File> files_;
};

// The set of templates/, static/ and talen/.
const FileSet& Files();

// The contents of the file `name`, or nothing when no such file was built in.
std::optional<std::string_view> Read(std::string_view name);

// The names matching `globPattern`, in byte order. "*" matches any run of
// characters except "/", "?" one character except "/", "**" any run including
// "/" (so "static/**" lists a whole tree); every other character stands for itself.
std::vector<std::string_view> List(std::string_view globPattern);

// True when `name` matches `globPattern` by the rules of List.
bool Match(std::string_view globPattern, std::string_view name);

}  // namespace orvanta::embed
