/*
 * Checks what Format produces, down to the character, by running tables of patterns and arguments
 * through one shared helper. Bad patterns go through the same tables as good ones, because a
 * mistake shows up in the returned text and not as an error. Results too long to write out are
 * built or measured separately. The tests share no state, so their order does not matter.
 */
#include "text/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace orvanta::text {
namespace {

// The pattern and the wanted text are views, so a row must be built from literals or other text
// that outlives the table.
struct FormatCase {
    std::string_view pattern;
    // Each literal picks its Arg kind by its C++ type: 3 is an int, 1u a uint, 3.0 a float64.
    std::vector<Arg> args;
    std::string_view want;
};

void check(const std::vector<FormatCase>& cases) {
    // A failed EXPECT_EQ does not end the loop, so later rows still run; the printed pattern tells
    // which row failed.
    for (const auto& c : cases) EXPECT_EQ(Format(c.pattern, c.args), c.want) << "pattern: " << c.pattern;
}

TEST(Format, TextsAsTheTranslationsUseThem) {
    // Exact ties round to the even digit, so 2.25 gives 2.2 and 2.5 gives 2, while 0.05 is stored
    // slightly above its decimal value and gives 0.1. The sign counts towards a zero-padded width:
    // -42 in %05d is -0042.
    check({
        {"Ticket %s is %d dagen oud", {"T-12", 3}, "Ticket T-12 is 3 dagen oud"},
        {"%-14s|", {"Zoë"}, "Zoë           |"},  // width counts characters, not bytes
        {"%14s|", {"日本"}, "            日本|"},
        {"%.2s|%.5s", {"Ærø", "ab"}, "Ær|ab"},
        {"%5d|%-5d|%05d", {42, 42, -42}, "   42|42   |-0042"},
        {"%.1f%%", {99.95}, "100.0%"},
        {"%.1f|%.1f|%.0f", {2.25, 0.05, 2.5}, "2.2|0.1|2"},  // the nearest double decides
        {"%f|%8.2f|%-8.2f|%08.2f", {3.14159, 3.14159, 3.14159, -3.14159}, "3.141590|    3.14|3.14    |-0003.14"},
        {"%v en %v", {"tekst", 12}, "tekst en 12"},
        {"%q", {"a\"b\\c\n\t\x01ü"}, "\"a\\\"b\\\\c\\n\\t\\x01ü\""},
        {"%s", {"ongeldig \xff"}, "ongeldig \xff"},
        {"%w", {"oorzaak"}, "oorzaak"},
        {"100%% klaar", {}, "100% klaar"},
        {"", {}, ""},
    });
}

TEST(Format, Numbers) {
    const double inf = std::numeric_limits<double>::infinity();
    // An integer precision sets the minimum number of digits and turns zero padding off, so %08.3d
    // pads 007 with spaces. Zero with precision 0 prints no digits, only the padding. Infinity is
    // also padded with spaces despite the 0 flag.
    check({
        {"%+d % d %+d", {5, 5, -5}, "+5  5 -5"},
        {"%x %X %o %b %#x %#o %#b %O", {255, 255, 8, 5, 255, 8, 5, 8}, "ff FF 10 101 0xff 010 0b101 0o10"},
        {"%x", {-255}, "-ff"},
        {"%.3d|%8.3d|%08.3d", {7, -7, 7}, "007|    -007|     007"},
        {"%.0d|%3.0d|", {0, 0}, "|   |"},
        {"%d %v",
         {std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::int64_t>::min()},
         "18446744073709551615 -9223372036854775808"},
        {"%c%c|%q|%q|%U|%#U", {0xe9, 0x65e5, 'x', '\'', 0x1F600, 'x'}, "é日|'x'|'\\''|U+1F600|U+0078 'x'"},
        {"%t %v", {true, false}, "true false"},
        {"%v %v %v %v %v",
         {1e6, 123456.0, 0.0001, 0.00001, 0.1 + 0.2},
         "1e+06 123456 0.0001 1e-05 0.30000000000000004"},
        {"%v %v %v", {3.0, -0.0, 1e21}, "3 -0 1e+21"},
        {"%e %E %.2e", {123456.789, 0.000123, 0.0}, "1.234568e+05 1.230000E-04 0.00e+00"},
        {"%g %g %.3g %.3g %.3g %G",
         {0.000012345, 100000.0, 3.14159, 1234.0, 100.0, 1e-7},
         "1.2345e-05 100000 3.14 1.23e+03 100 1E-07"},
        {"%+.1f|% .1f|%+v", {2.0, 2.0, 1.5}, "+2.0| 2.0|1.5"},
        {"%f|%v|%v|%5.1f|%+f|%+v|%05v",
         {inf, -inf, std::nan(""), std::nan(""), std::nan(""), std::nan(""), inf},
         "+Inf|-Inf|NaN|  NaN|+NaN|NaN| +Inf"},  // %v takes no sign flag
        {"%x|%b", {1.0, 1.0}, "0x1p+00|4503599627370496p-52"},
        {"%010.3f|%-10.3f|", {-1.5, 1.5}, "-00001.500|1.500     |"},
    });
}

// Precisions beyond any fixed buffer: digits are exact, as far as asked.
TEST(Format, LongPrecisions) {
    check({
        {"%.30f", {0.1}, "0.100000000000000005551115123126"},
        {"%.25e", {1e300}, "1.0000000000000000525047603e+300"},
    });
    EXPECT_EQ(Format("%.500e", {1.0}), "1." + std::string(500, '0') + "e+00");
    EXPECT_EQ(Format("%.500E", {2.0}), "2." + std::string(500, '0') + "E+00");
    const std::string wide = Format("%.400f", {1e300});
    // 1e300 has 301 digits before the point, then come the point itself and the 400 decimals asked
    // for.
    EXPECT_EQ(wide.size(), 301u + 1 + 400);
    EXPECT_EQ(wide.substr(0, 20), "10000000000000000525");
    // %g drops trailing zeros, so asking for 500 digits yields just the 55 significant ones that
    // the double nearest 0.1 has.
    EXPECT_EQ(Format("%.500g", {0.1}), "0.1000000000000000055511151231257827021181583404541015625");
    EXPECT_EQ(Format("%.300x", {1.0}).size(), 2u + 2 + 300 + 4);
}

TEST(Format, TextVerbs) {
    // For texts, precision cuts before the verb does its work: %6.2q takes ab, quotes it to four
    // characters and then pads to six. Backquotes are used only when the text can stand unescaped
    // between them.
    check({
        {"%x|% x|%#x|% #x|%X", {"hi", "hi", "hi", "hi", "hi"}, "6869|68 69|0x6869|0x68 0x69|6869"},
        {"%.1x|%6x|%-6x|", {"hi", "hi", "hi"}, "68|  6869|6869  |"},
        {"%+q|%q|%q", {"ü", "\xff", "日本"}, "\"\\u00fc\"|\"\\xff\"|\"日本\""},
        {"%q|%+q", {"\x7f\u200b", "😀"}, "\"\\x7f\\u200b\"|\"\\U0001f600\""},
        {"%#q|%#q|%#q", {"abc", "a`b", "a\nb"}, "`abc`|\"a`b\"|\"a\\nb\""},
        {"%#v|%6.2q|", {"x", "abc"}, "\"x\"|  \"ab\"|"},
        {"%T %T %T %T %T", {1, 1u, 1.5, true, "s"}, "int uint float64 bool string"},
    });
}

TEST(Format, MistakesShowAsMarkers) {
    // A pattern that ends before its verb takes no argument, which is why NOVERB is followed by
    // EXTRA when one was given.
    check({
        {"%d", {"abc"}, "%!d(string=abc)"},
        {"%s", {5}, "%!s(int=5)"},
        {"%d|%t|%f|%s", {true, 1, 7, 1.5}, "%!d(bool=true)|%!t(int=1)|%!f(int=7)|%!s(float64=1.5)"},
        {"%5d", {"ab"}, "%!d(string=   ab)"},  // the flags still apply to the value shown
        {"%s %s", {"a"}, "a %!s(MISSING)"},
        {"%s", {"a", "b", 3, 1.5, nullptr}, "a%!(EXTRA string=b, int=3, float64=1.5, <nil>)"},
        {"geen verbs", {1}, "geen verbs%!(EXTRA int=1)"},
        {"%z|%é", {5, 1}, "%!z(int=5)|%!é(int=1)"},
        {"abc%", {}, "abc%!(NOVERB)"},
        {"%-", {1}, "%!(NOVERB)%!(EXTRA int=1)"},
        {"%s|%v|%d", {nullptr, nullptr, Arg()}, "%!s(<nil>)|<nil>|%!d(<nil>)"},
        {"%5%|%-5%", {}, "%|%"},
        {"%!", {}, "%!!(MISSING)"},
        {"%99999999d", {1}, "%!(NOVERB)%!(EXTRA int=1)"},  // an absurd width is no width
    });
}

TEST(Format, ArgumentIndexAndStar) {
    // After [n], counting goes on from n+1, so %[2]d %d looks for a third argument. A negative
    // star width means left-aligned, and a rejected star argument is still used up: "x" is skipped
    // and 5 is printed.
    check({
        {"%[2]s %[1]s", {"a", "b"}, "b a"},
        {"%[1]d %d", {1, 2}, "1 2"},
        {"%[2]d %d", {1, 2}, "2 %!d(MISSING)"},
        {"%[3]d|%[0]d|%[x]d|%[1", {1, 2}, "%!d(BADINDEX)|%!d(BADINDEX)|%!d(BADINDEX)|%!(NOVERB)"},
        {"%[1]s", {"a", "b"}, "a"},  // reordered patterns report no extras
        {"%[1]*d|%-*d|%*d", {3, 7, 4, 7, -4, 7}, "  7|7   |7   "},
        {"%.*f|", {2, 3.14159}, "3.14|"},
        {"%[3]*.[2]*[1]f", {12.0, 2, 6}, " 12.00"},
        {"%*d|%.*d", {"x", 5, "y", 6}, "%!(BADWIDTH)5|%!(BADPREC)6"},
        {"%*d", {10000000, 1}, "%!(BADWIDTH)1"},
    });
}

TEST(Format, ArgOwnsItsText) {
    std::vector<Arg> args;
    {
        std::string temp = "tijdelijk";
        args.emplace_back(std::string_view(temp));
    }
    EXPECT_EQ(Format("%s", args), "tijdelijk");
    std::string out = "voor: ";
    // The braces make a vector holding one Arg of value 3, not three empty ones.
    FormatTo(out, "%d", std::vector<Arg>{3});
    EXPECT_EQ(out, "voor: 3");
}

}  // namespace
}  // namespace orvanta::text
