// A safe formatter for format texts that come from data (translation files,
// settings): the familiar verbs of Go's fmt package, implemented here without
// any printf-family call, so a bad pattern can only produce visible markers.
//
//     Format("Ticket %s is %d dagen oud", {"T-12", 3})   -> "Ticket T-12 is 3 dagen oud"
//     Format("%-6s|%5.1f|%q", {"ab", 2.25, "x\"y"})       -> "ab    |  2.2|\"x\\\"y\""
//
// Verbs: %v (natural form), %s, %q (double-quoted with backslash escapes; for
// an integer a single-quoted character), %d, %b, %o, %x, %X, %c, %U, %t,
// %e %E %f %F %g %G, %w (as %v), and %% for a percent sign. Flags "-", "+",
// " ", "0", "#"; a width and ".precision" as digits or "*" (taken from the
// arguments); an argument index "[n]" before a verb, width or precision.
// Widths and precisions of texts count characters, not bytes.
//
// Mistakes print markers instead of failing:
//     wrong kind      %!d(string=abc)
//     missing         %!s(MISSING)
//     extra           %!(EXTRA int=5, string=x)
//     unknown verb    %!z(int=5)
//     "%" at the end  %!(NOVERB)
//     bad [n]         %!d(BADINDEX)
//     bad "*"         %!(BADWIDTH) / %!(BADPREC)
// All functions are pure and may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace orvanta::text {

// One argument: nil, integer, unsigned, float, bool or text. Texts are
// copied, so an Arg may outlive what it was made from.
class Arg {
  public:
    struct Nil {};
    using Value = std::variant<Nil, std::int64_t, std::uint64_t, double, bool, std::string>;

    Arg() = default;
    Arg(Nil) {}
    Arg(std::nullptr_t) {}
    Arg(bool b) : v_(b) {}
    template <class T>
    requires std::is_integral_v<T> && std::is_signed_v<T> &&
        (!std::is_same_v<T, bool>)&&(!std::is_same_v<T, char>)Arg(T i)
        : v_(static_cast<std::int64_t>(i)) {}
    template <class T>
    requires std::is_integral_v<T> && std::is_unsigned_v<T> &&(!std::is_same_v<T, bool>)Arg(T u)
        : v_(static_cast<std::uint64_t>(u)) {}
    Arg(char c) : v_(static_cast<std::int64_t>(static_cast<unsigned char>(c))) {}
    Arg(double d) : v_(d) {}
    Arg(float f) : v_(static_cast<double>(f)) {}
    Arg(std::string s) : v_(std::move(s)) {}
    Arg(std::string_view s) : v_(std::string(s)) {}
    Arg(const char* s) : v_(s ? std::string(s) : std::string()) {}

    const Value& value() const { return v_; }
    // Go's name of the kind, as markers print it: "int", "uint", "float64",
    // "bool", "string"; "" for nil.
    std::string_view typeName() const;

  private:
    Value v_;
};

// Fills `pattern` with `args`. Never fails; mistakes show as markers.
std::string Format(std::string_view pattern, std::span<const Arg> args);
inline std::string Format(std::string_view pattern, std::initializer_list<Arg> args) {
    return Format(pattern, std::span<const Arg>(args.begin(), args.size()));
}
// Appends to `out` instead of returning a new text.
void FormatTo(std::string& out, std::string_view pattern, std::span<const Arg> args);

// Go's double-quoted form of a text: "a\"b\n", printable characters kept,
// control characters and invalid bytes escaped. With asciiOnly every
// character outside ASCII is escaped as \u or \U too.
std::string Quote(std::string_view s, bool asciiOnly = false);

}  // namespace orvanta::text
