/*
 * Pins down how a CC text is split, which hosts count as this computer, how a logo file is loaded
 * and how mail text is framed as HTML. The address cases need no set-up and compare plain results.
 * The logo case writes its own files in a temporary directory, which must be writable, and removes
 * them afterwards. The HTML case builds its logo in memory, with no file.
 */
#include "mail/adres.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "mail/logo.h"

namespace orvanta::mail {
namespace {

TEST(CCAdressen, SplitsOnCommasSemicolonsAndSpaces) {
    // Runs of separators leave no empty entries, and the last piece falls away because it holds no
    // "@".
    EXPECT_EQ(CCAdressen("a@example.org; ,b@example.org  ,  geenadres ;"),
              (std::vector<std::string>{"a@example.org", "b@example.org"}));
    EXPECT_TRUE(CCAdressen("").empty());
    EXPECT_EQ(CCAdressen("\tc@example.org\t"), std::vector<std::string>{"c@example.org"});
}

TEST(OpDezeComputer, Cases) {
    struct Case {
        const char* host;
        bool lokaal;
    } cases[] = {
        {"localhost", true},
        {" LocalHost. ", true},
        {"127.0.0.1", true},
        {"127.255.0.9", true},
        {"[::1]", true},
        {"::1", true},
        {"::ffff:127.0.0.1", true},
        {"128.0.0.1", false},
        {"mail.example.org", false},
        {"localhost.example.org", false},
        {"10.0.0.1", false},
        {"", false},
        {"[::2]", false},
    };
    for (const auto& c : cases) EXPECT_EQ(OpDezeComputer(c.host), c.lokaal) << c.host;
}

TEST(LaadLogo, ReadsTheNamedFileWithItsMediaType) {
    // The process id keeps test runs at the same time out of each other's directory.
    auto map = std::filesystem::temp_directory_path() / ("logo-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(map / "logo");
    std::ofstream(map / "logo" / "Merk.JPG", std::ios::binary) << "jpegbytes";
    std::ofstream(map / "logo" / "leeg.png", std::ios::binary);
    std::ofstream(map / "geheim.txt", std::ios::binary) << "niet voor mail";

    auto logo = LaadLogo("Merk.JPG", map);
    ASSERT_TRUE(logo);
    EXPECT_EQ(logo->Mime, "image/jpeg");
    EXPECT_EQ(logo->Bytes, "jpegbytes");
    EXPECT_EQ(logo->Base64(), "anBlZ2J5dGVz");
    EXPECT_FALSE(LaadLogo("", map));
    // This file exists but has no bytes, and is refused like a missing one.
    EXPECT_FALSE(LaadLogo("leeg.png", map));
    EXPECT_FALSE(LaadLogo("ontbreekt.png", map));
    // The file does exist one level above the logo directory, so the refusal is not due to a
    // missing file.
    EXPECT_FALSE(LaadLogo("../geheim.txt", map));
    std::filesystem::remove_all(map);

    struct Case {
        const char* naam;
        const char* mime;
    } cases[] = {{"a.jpeg", "image/jpeg"},
                 {"a.SVG", "image/svg+xml"},
                 {"a.gif", "image/png"},
                 {"geen-extensie", "image/png"},
                 {"map.d/bestand", "image/png"}};
    // A dot in the directory part is no extension, so "map.d/bestand" gets the same fallback as a
    // name without one.
    for (const auto& c : cases) EXPECT_EQ(logoMime(c.naam), c.mime) << c.naam;
}

TEST(Html, EscapesAndFramesWithOrWithoutLogo) {
    std::string zonder = Html("a<b>&\"c'\nd", std::nullopt);
    EXPECT_NE(zonder.find("<div style=\"white-space:pre-wrap\">a&lt;b&gt;&amp;&#34;c&#39;\nd</div></body></html>"),
              std::string::npos);
    EXPECT_EQ(zonder.find("cid:logo@brennick"), std::string::npos);
    std::string met = Omlijst("<p>x</p>", Logo{"l.png", "image/png", "x"});
    EXPECT_TRUE(met.starts_with("<!doctype html><html><head><meta charset=\"utf-8\"></head><body style="));
    EXPECT_TRUE(
        met.ends_with("<img src=\"cid:logo@brennick\" alt=\"\" style=\"max-height:60px;max-width:240px\">"
                      "</p><p>x</p></body></html>"));
}

}  // namespace
}  // namespace orvanta::mail
