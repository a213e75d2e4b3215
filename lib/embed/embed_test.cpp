/*
 * Checks the embedding from both ends. A small fixture set is compared with its folder on disk and
 * with literal bytes, a table of cases pins down the glob rules, and the program's own set is
 * compared with the source tree in both directions.
 */
#include "embed/embed.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "orvanta_embed_fixture.h"

namespace orvanta::embed {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are. A file that can't be opened gives an empty string, not
// a failure of its own.
std::string readDisk(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

using Names = std::vector<std::string_view>;

TEST(Embed, FixtureFilesAreReadableAndListable) {
    const FileSet& set = orvanta_embed_fixture();
    const fs::path dir = fs::path(ORVANTA_TEST_DATA) / "testdata";

    EXPECT_EQ(set.read("templates/kop.html"), readDisk(dir / "templates/kop.html"));
    EXPECT_EQ(set.read("templates/sub/deel.html"), "<p>Zoë € 12?\?=</p>\n");
    // Bytes that need escaping in generated source come through unchanged.
    auto bytes = set.read("static/bytes.bin");
    ASSERT_TRUE(bytes);
    // The length is given because the data holds NUL bytes, 8 in the first piece and 4 in the
    // second. The literal is split so that "12" does not become part of the \x00 escape.
    EXPECT_EQ(*bytes, std::string_view("\x00\x01\"\\?\x7f\xff\x00"
                                       "12\n7",
                                       12));
    // An empty file is found and has empty contents, unlike a missing one, which gives nullopt.
    EXPECT_EQ(set.read("static/leeg.txt"), "");

    EXPECT_EQ(set.read("templates/.verborgen.html"), std::nullopt);  // hidden files are left out
    for (std::string_view missing : {"", "kop.html", "templates/kop.htm", "templates", "/templates/kop.html"}) {
        EXPECT_EQ(set.read(missing), std::nullopt) << missing;
    }

    EXPECT_EQ(set.list("templates/*.html"), (Names{"templates/kop.html"}));
    EXPECT_EQ(set.list("templates/**"), (Names{"templates/kop.html", "templates/sub/deel.html"}));
    // Exactly one slash fits this pattern, so templates/sub/deel.html is absent.
    EXPECT_EQ(set.list("*/*"), (Names{"static/bytes.bin", "static/leeg.txt", "talen/nl.json", "templates/kop.html"}));
    EXPECT_EQ(set.list("talen/??.json"), (Names{"talen/nl.json"}));
    EXPECT_EQ(set.list("talen/*.yaml"), Names{});
    EXPECT_EQ(set.files().size(), 5u);
}

TEST(Embed, GlobRules) {
    struct Case {
        std::string_view pattern, name;
        bool match;
    };
    const Case cases[] = {
        {"templates/*.html", "templates/kop.html", true},
        {"templates/*.html", "templates/sub/kop.html", false},
        {"templates/*.html", "templates/.html", true},
        {"templates/**.html", "templates/sub/kop.html", true},
        {"**", "a/b/c", true},
        {"*", "a/b", false},
        {"a?c", "abc", true},
        {"a?c", "a/c", false},
        {"a*b*c", "aXbYc", true},
        {"a*b*c", "aXbY", false},
        {"", "", true},
        {"", "a", false},
        {"abc", "ab", false},
        {"static/*", "static/", true},
    };
    for (const auto& c : cases) EXPECT_EQ(Match(c.pattern, c.name), c.match) << c.pattern << " ~ " << c.name;
}

// The program's own set holds exactly what lies in templates/, static/ and
// talen/ of the source tree, byte for byte.
TEST(Embed, RepositorySetMatchesTheSourceTree) {
    const fs::path root = fs::path(ORVANTA_TEST_DATA).parent_path().parent_path();
    std::vector<std::string> onDisk;
    for (const char* folder : {"templates", "static", "talen"}) {
        // Iterating over a folder that does not exist would throw.
        if (!fs::is_directory(root / folder)) continue;
        for (const auto& e : fs::recursive_directory_iterator(root / folder)) {
            if (!e.is_regular_file()) continue;
            std::string name = e.path().lexically_relative(root).generic_string();
            // Each name starts with its folder, so "/." finds a hidden part at any depth, as in
            // "static/.gitkeep".
            if (name.find("/.") != std::string::npos) continue;
            onDisk.push_back(name);
            auto data = Read(name);
            ASSERT_TRUE(data) << name;
            EXPECT_TRUE(*data == readDisk(e.path())) << name;
        }
    }
    // The loop showed that each file on disk is in the set; equal counts now rule out extra
    // entries.
    EXPECT_EQ(Files().files().size(), onDisk.size());
    EXPECT_EQ(List("**").size(), onDisk.size());
}

}  // namespace
}  // namespace orvanta::embed
