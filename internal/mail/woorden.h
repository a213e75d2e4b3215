// Character sets and RFC 2047 encoded words of incoming mail.
//
// Both go through the MIME reader's converters, so every character set it
// knows (the ISO-8859 and Windows code pages, the Unicode encodings, the
// common East Asian sets and their aliases) is read. Pure functions, safe
// from any thread once the reader is initialised (gmimeKlaar).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvanta::mail {

// ASCII letters in lower case, every other byte unchanged.
std::string kleinAscii(std::string_view s);

// Initialises the MIME reader once for the process; every use of it calls this first.
void gmimeKlaar();

// How a conversion treats bytes that are not valid in their character set.
enum class Omzetting {
    streng,      // any invalid byte fails the whole conversion
    vervangend,  // each invalid byte becomes U+FFFD; the rest is kept
};

// Bytes of unknown or wrongly declared character set as UTF-8: unchanged when
// they are valid UTF-8, else read as windows-1252 (its five unassigned bytes
// become U+FFFD). Always valid UTF-8.
std::string alsUtf8(std::string_view bytes);

// `bytes` in character set `tekenset` as UTF-8. Empty result when the set is
// unknown, or in strict mode when the bytes are not valid in it. In lenient
// mode, text declared UTF-8 or US-ASCII, or without a set, goes through
// alsUtf8. An RFC 2231 language suffix ("utf-8*nl") is ignored.
std::optional<std::string> naarUtf8(std::string_view bytes, std::string_view tekenset, Omzetting wijze);

// A header text as UTF-8, its encoded words ("=?charset?Q?...?=",
// "=?charset?B?...?=") decoded the lenient way mail programs do: adjacent words
// of one character set are joined before decoding, surplus base64 padding is
// ignored, white space between adjacent words is dropped and bytes invalid in
// their set become U+FFFD. Words in an unknown character set stay as written;
// raw 8-bit text outside the words goes through alsUtf8; `onbekendeSet`, when
// given, tells whether there was such a word.
std::string decodeWoorden(std::string_view kop, bool* onbekendeSet = nullptr);

}  // namespace orvanta::mail
