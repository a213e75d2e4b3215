#include "text/text.h"
#include "text/codepage.h"

#include <gtest/gtest.h>

namespace orvanta::text {
namespace {

TEST(Text, CaseMapping) {
    struct Case {
        std::string_view in, upperFirst, lower, upper;
    };
    const Case cases[] = {
        {"", "", "", ""},
        {"élan", "Élan", "élan", "ÉLAN"},
        {"crème brûlée", "Crème brûlée", "crème brûlée", "CRÈME BRÛLÉE"},
        {"ÀÉÎÕÜ Çà", "ÀÉÎÕÜ Çà", "àéîõü çà", "ÀÉÎÕÜ ÇÀ"},
        {"ωμέγα", "Ωμέγα", "ωμέγα", "ΩΜΈΓΑ"},
        {"ǆemal", "Ǆemal", "ǆemal", "ǄEMAL"},
        // One character maps to one character: ß has no single upper-case letter.
        {"ßtraße", "ßtraße", "ßtraße", "ßTRAßE"},
        {"日本", "日本", "日本", "日本"},
        {"1st", "1st", "1st", "1ST"},
        // Invalid bytes pass through untouched, the letters around them still map.
        {"\xff"
         "abc",
         "\xff"
         "abc",
         "\xff"
         "abc",
         "\xff"
         "ABC"},
        {"é\xc3", "É\xc3", "é\xc3", "É\xc3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UpperFirst(c.in), c.upperFirst) << c.in;
        EXPECT_EQ(ToLower(c.in), c.lower) << c.in;
        EXPECT_EQ(ToUpper(c.in), c.upper) << c.in;
    }
}

TEST(Text, LengthAndTruncate) {
    struct Case {
        std::string_view in;
        std::size_t length;
        std::size_t n;
        std::string_view cut;
    };
    const Case cases[] = {
        {"", 0, 3, ""},
        {"abc", 3, 10, "abc"},
        {"Zoë Janssen", 11, 3, "Zoë"},
        {"Zoë", 3, 2, "Zo"},
        {"日本語", 3, 2, "日本"},
        {"👍🏽ok", 4, 1, "👍"},  // the skin tone is a character of its own
        {"a\xff"
         "b",
         3, 2, "a\xff"},
        {"\xe6\x97", 2, 1, "\xe6"},  // a cut-off sequence counts byte by byte
        {"éé", 2, 0, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Length(c.in), c.length) << c.in;
        EXPECT_EQ(Truncate(c.in, c.n), c.cut) << c.in;
    }
    EXPECT_TRUE(ValidUtf8("Zoë 日本 👍"));
    for (std::string_view bad : {"\xff", "\xc3", "\xed\xa0\x80" /* surrogate */, "\xc0\xaf" /* overlong */}) {
        EXPECT_FALSE(ValidUtf8(bad));
    }
    EXPECT_EQ(CodePoints("é\xff"
                         "日"),
              (std::u32string{U'é', 0xFFFD, U'日'}));
    EXPECT_EQ(Encode(U'€'), "€");
    EXPECT_EQ(Encode(0xD800), "\xef\xbf\xbd");
    EXPECT_EQ(Encode(0x110000), "\xef\xbf\xbd");
}

TEST(Text, AsUtf8ReadsOtherBytesAsWindows1252) {
    struct Case {
        std::string_view in, out;
    };
    const Case cases[] = {
        {"Zoë €", "Zoë €"},                      // valid UTF-8 stays as it is
        {"Zo\xeb \x80 \x93x\x94", "Zoë € “x”"},  // Latin-1 and the code page's own upper half
        {"\x81\xff", "\xc2\x81ÿ"},               // an open byte becomes its C1 control
        {"\xc3", "Ã"},                           // a cut-off sequence is not UTF-8 either
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AsUtf8(c.in), c.out) << c.in;
        EXPECT_TRUE(ValidUtf8(AsUtf8(c.in)));
    }
}

TEST(Text, Classes) {
    struct Case {
        char32_t c;
        bool letter, digit, number, space, punct, print;
    };
    const Case cases[] = {
        {U'a', true, false, false, false, false, true},
        {U'é', true, false, false, false, false, true},
        {U'ß', true, false, false, false, false, true},
        {U'日', true, false, false, false, false, true},
        {U'7', false, true, true, false, false, true},
        {U'٣', false, true, true, false, false, true},   // Arabic-Indic three
        {U'²', false, false, true, false, false, true},  // superscript two: a number, not a digit
        {U' ', false, false, false, true, false, true},
        {0xA0, false, false, false, true, false, false},  // no-break space
        {0x3000, false, false, false, true, false, false},
        {0x200B, false, false, false, false, false, false},  // zero-width space is a format character
        {U'\n', false, false, false, true, false, false},
        {U'¿', false, false, false, false, true, true},
        {U'€', false, false, false, false, false, true},
        {0xAD, false, false, false, false, false, false},  // soft hyphen
        {0x110000, false, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<std::uint32_t>(c.c));
        EXPECT_EQ(IsLetter(c.c), c.letter);
        EXPECT_EQ(IsDigit(c.c), c.digit);
        EXPECT_EQ(IsNumber(c.c), c.number);
        EXPECT_EQ(IsSpace(c.c), c.space);
        EXPECT_EQ(IsPunct(c.c), c.punct);
        EXPECT_EQ(IsPrint(c.c), c.print);
    }
    EXPECT_TRUE(IsUpper(U'É'));
    EXPECT_FALSE(IsUpper(U'é'));
    EXPECT_TRUE(IsLower(U'é'));
}

TEST(Text, WithoutBidiControls) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"factuur\u202Efdp.exe", "factuurfdp.exe"},
        {"\u202A\u202B\u202C\u202D\u2066\u2067\u2068\u2069\u200E\u200F\u061Cok", "ok"},
        {"Zo\u200D\u00E9 \u05E9\u05DC\u05D5\u05DD", "Zo\u200D\u00E9 \u05E9\u05DC\u05D5\u05DD"},  // joiners, Hebrew stay
        {"bad \xFF byte\u202E", "bad \xFF byte"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(WithoutBidiControls(c.in), c.out) << c.in;
}

TEST(Text, TrimAsciiAgainstUnicode) {
    // Trim takes only the six ASCII white-space bytes; TrimUnicode also the
    // Unicode ones, which form fields get from pasted text.
    struct Case {
        std::string_view in, trim, trimUnicode;
    };
    const Case cases[] = {
        {"", "", ""},
        {"  ", "", ""},
        {"abc", "abc", "abc"},
        {" \t\n\v\f\rab c\r\n", "ab c", "ab c"},
        {"\xc2\xa0"
         "ab\xe3\x80\x80",
         "\xc2\xa0"
         "ab\xe3\x80\x80",
         "ab"},                                                       // no-break space, ideographic space
        {"\xe2\x80\xa8 x \xc2\x85", "\xe2\x80\xa8 x \xc2\x85", "x"},  // line separator, next line
        {"\xe2\x80\x8b"
         "x",
         "\xe2\x80\x8b"
         "x",
         "\xe2\x80\x8b"
         "x"},                       // a zero-width space is no white space
        {" \xff ", "\xff", "\xff"},  // an invalid byte is kept
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Trim(c.in), c.trim) << c.in;
        EXPECT_EQ(TrimUnicode(c.in), c.trimUnicode) << c.in;
    }
    for (char c : std::string_view(" \t\n\v\f\r")) EXPECT_TRUE(IsAsciiSpace(c)) << int(c);
    for (char c : std::string_view("a0\x00\x1c\x85\xa0", 6)) EXPECT_FALSE(IsAsciiSpace(c)) << int(c);
}

TEST(Text, ParseInt) {
    struct Case {
        std::string_view in;
        std::optional<std::int64_t> withSign, digitsOnly;
    };
    const Case cases[] = {
        {"0", 0, 0},
        {"42", 42, 42},
        {"007", 7, 7},
        {"+5", 5, std::nullopt},
        {"-5", -5, std::nullopt},
        {"-0", 0, std::nullopt},
        {"9223372036854775807", INT64_MAX, INT64_MAX},
        {"9223372036854775808", std::nullopt, std::nullopt},  // one past: refused, never wrapped
        {"-9223372036854775808", INT64_MIN, std::nullopt},
        {"-9223372036854775809", std::nullopt, std::nullopt},
        {"99999999999999999999999", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"+", std::nullopt, std::nullopt},
        {"-", std::nullopt, std::nullopt},
        {"+-1", std::nullopt, std::nullopt},
        {"--1", std::nullopt, std::nullopt},
        {" 1", std::nullopt, std::nullopt},
        {"1 ", std::nullopt, std::nullopt},
        {"1a", std::nullopt, std::nullopt},
        {"0x10", std::nullopt, std::nullopt},
        {"1.0", std::nullopt, std::nullopt},
        {"\xd9\xa3", std::nullopt, std::nullopt},  // an Arabic-Indic digit is no 0-9
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseInt(c.in), c.withSign) << c.in;
        EXPECT_EQ(ParseInt(c.in, Sign::none), c.digitsOnly) << c.in;
    }
}

TEST(Text, BaseName) {
    struct Case {
        std::string_view in, base;
    };
    const Case cases[] = {
        {"rapport.pdf", "rapport.pdf"},
        {"/tmp/x/rapport.pdf", "rapport.pdf"},
        {"C:\\Users\\An\\foto.jpg", "foto.jpg"},
        {"map/sub\\mix.txt", "mix.txt"},
        {"map\\sub/mix.txt", "mix.txt"},
        {"map/", ""},
        {"", ""},
        {".", "."},
        {"../..", ".."},
        {"naam%22.txt", "naam%22.txt"},  // no decoding: that is the caller's rule
    };
    for (const auto& c : cases) EXPECT_EQ(BaseName(c.in), c.base) << c.in;
}

}  // namespace
}  // namespace orvanta::text
