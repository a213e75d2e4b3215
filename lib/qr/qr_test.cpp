/*
 * Round-trips text through EncodePng and an external barcode reader, then checks that bad input is
 * refused. Each accepted case is first checked on its PNG header and symbol geometry, then written
 * to a temporary file for zbarimg, whose output must equal the original bytes. The first test
 * therefore needs zbarimg on the PATH.
 */
#include "qr/qr.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace orvanta::qr {
namespace {

// The caller ensures four bytes exist from `at`. The cast stops a signed char of 0x80 or above
// from sign-extending over the bytes already shifted in.
std::uint32_t bigEndian(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
    return v;
}

// What zbarimg reads from the PNG, without the trailing newline.
std::string scan(const std::string& png) {
    const auto path = std::filesystem::temp_directory_path() / ("qr-test-" + std::to_string(::getpid()) + ".png");
    // The temporary stream closes at the end of this statement, so the file is complete before
    // zbarimg opens it.
    std::ofstream(path, std::ios::binary) << png;
    std::string out;
    if (FILE* p = ::popen(("zbarimg -q --raw '" + path.string() + "' 2>/dev/null").c_str(), "r")) {
        char buf[512];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    std::filesystem::remove(path);
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

TEST(Qr, PngDecodesBackToTheText) {
    const struct {
        std::string text;
        PngOptions options;
    } cases[] = {
        {"hello", {}},
        {"https://desk.example/login?x=1&y=2", {.moduleSize = 3, .margin = 2, .level = ErrorCorrection::High}},
        {"gr\xc3\xbc\xc3\x9f dich \xe2\x82\xac", {.moduleSize = 4, .margin = 4, .level = ErrorCorrection::Low}},
        {std::string(600, 'x'), {.moduleSize = 2, .margin = 4, .level = ErrorCorrection::Quartile}},
    };
    for (const auto& c : cases) {
        auto png = EncodePng(c.text, c.options);
        ASSERT_TRUE(png) << png.error().tekst();
        // Width and height occupy bytes 16 to 23, so the reads below need this to stop the test
        // first.
        ASSERT_GT(png->size(), 24u);
        EXPECT_EQ(png->substr(0, 8), "\x89PNG\r\n\x1a\n");
        const std::uint32_t width = bigEndian(*png, 16), height = bigEndian(*png, 20);
        EXPECT_EQ(width, height);
        // Side = (modules + 2 * margin) * moduleSize, and a symbol has 21 + 4k modules.
        ASSERT_EQ(width % static_cast<std::uint32_t>(c.options.moduleSize), 0u);
        // For "hello" with the defaults, a 21-module symbol is (21 + 8) * 6 = 174 pixels wide, and
        // 174 / 6 - 8 gives 21 back.
        const std::uint32_t modules =
            width / static_cast<std::uint32_t>(c.options.moduleSize) - 2 * static_cast<std::uint32_t>(c.options.margin);
        EXPECT_EQ((modules - 21) % 4, 0u) << modules;
        EXPECT_EQ(scan(*png), c.text);
    }
}

TEST(Qr, RefusesWhatCannotBeEncoded) {
    const struct {
        std::string text;
        PngOptions options;
    } cases[] = {
        {"", {}},
        {std::string(3000, 'x'), {}},  // over the 2331 bytes of a version-40 symbol at level M
        {"x", {.moduleSize = 0}},
        {"x", {.moduleSize = 65}},
        {"x", {.margin = -1}},
        {"x", {.margin = 17}},
    };
    for (const auto& c : cases) {
        auto png = EncodePng(c.text, c.options);
        // Stops at the first accepted case, because the next line reads an error that only a
        // failure holds.
        ASSERT_FALSE(png) << c.text.size();
        EXPECT_TRUE(png.error().is(FoutSoort::ongeldig)) << png.error().tekst();
    }
}

}  // namespace
}  // namespace orvanta::qr
