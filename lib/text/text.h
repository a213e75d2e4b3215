// Unicode-aware helpers for UTF-8 text: case, character classes, length and
// cutting by characters. A "character" here is one Unicode code point.
//
// Bytes that are not valid UTF-8 count as one character each and pass through
// every function unchanged, so nothing of the input is lost or altered.
// All functions are pure and may be called from any thread.
#pragma once

#include <cstddef>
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

// Reads one character at `pos` and advances `pos` past it. Returns U+FFFD for
// an invalid byte (then `pos` moves one byte). `pos` must be < s.size().
char32_t DecodeAt(std::string_view s, std::size_t& pos);

}  // namespace orvanta::text
