// Unicode-aware helpers for UTF-8 text: case, character classes, length and
// cutting by characters. A "character" here is one Unicode code point.
//
// Bytes that are not valid UTF-8 count as one character each and pass through
// every function unchanged, so nothing of the input is lost or altered.
// All functions are pure and may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::text {

// The first character in upper case, the rest unchanged ("élan" -> "Élan").
std::string UpperFirst(std::string_view s);
// Every character in lower / upper case (simple one-to-one case mapping).
std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);

// Classes of one code point (Unicode general categories).
bool IsLetter(char32_t c);  // L*
bool IsDigit(char32_t c);   // Nd
bool IsNumber(char32_t c);  // N*
bool IsUpper(char32_t c);   // Lu
bool IsLower(char32_t c);   // Ll
bool IsSpace(char32_t c);   // white space: \t \n \v \f \r, space, U+0085, U+00A0, Zs, U+2028, U+2029
bool IsPunct(char32_t c);   // P*
bool IsPrint(char32_t c);   // letters, marks, numbers, punctuation, symbols and the ASCII space

// True when `s` is well-formed UTF-8.
bool ValidUtf8(std::string_view s);
// The number of characters.
std::size_t Length(std::string_view s);
// At most the first `n` characters, never cutting one in the middle.
std::string Truncate(std::string_view s, std::size_t n);
// The code points; an invalid byte gives U+FFFD.
std::u32string CodePoints(std::string_view s);
// One code point as UTF-8 (an invalid one as U+FFFD).
std::string Encode(char32_t c);

// ---- white space, whole numbers, path names ------------------------------------

// ASCII white space: space, \t, \n, \v, \f, \r. For a single byte of a
// form value, a setting or a protocol line; IsSpace is the Unicode class.
bool IsAsciiSpace(char c);
// `s` without ASCII white space at either end (a view into `s`).
std::string_view Trim(std::string_view s);
// `s` without Unicode white space (IsSpace) at either end, as people type it
// (a no-break space, an ideographic space). Invalid bytes are kept.
std::string_view TrimUnicode(std::string_view s);

// Whether a whole number may carry a sign.
enum class Sign {
    optional,  // "+" or "-" may stand first
    none,      // digits only: an identifier or a count in a path
};
// A whole decimal number that is the whole of `s`: per `sign` one "+" or "-",
// then one or more digits 0-9; no white space, no other character. Nothing
// when `s` is no such number or the value does not fit in 64 bits.
std::optional<std::int64_t> ParseInt(std::string_view s, Sign sign = Sign::optional);

// The last element of a path: what follows the last "/" or backslash (an uploaded
// file's name may come from either kind of system), or all of `path` when it
// has neither. Empty when `path` ends in a separator.
std::string_view BaseName(std::string_view path);

// `s` without the characters that reorder what follows them on screen (the
// directional marks, embeddings, overrides and isolates), so a text cannot show
// "factuur\u202Efdp.exe" as "factuurexe.pdf". Everything else, invalid bytes
// included, stays as it is.
std::string WithoutBidiControls(std::string_view s);

// Reads one character at `pos` and advances `pos` past it. Returns U+FFFD for
// an invalid byte (then `pos` moves one byte). `pos` must be < s.size().
char32_t DecodeAt(std::string_view s, std::size_t& pos);

}  // namespace orvanta::text
