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

// `bytes` in character set `tekenset` as UTF-8. Empty result when the set is
// unknown, or in strict mode when the bytes are not valid in it. UTF-8 and
// US-ASCII are checked as UTF-8 in strict mode and passed on unchanged
// otherwise. An RFC 2231 language suffix ("utf-8*nl") is ignored.
std::optional<std::string> naarUtf8(std::string_view bytes, std::string_view tekenset, Omzetting wijze);

// A header text with its encoded words ("=?charset?Q?...?=", "=?charset?B?...?=")
// decoded; white space between two adjacent encoded words is dropped, other
// text is kept as it is. Empty result when one encoded word cannot be decoded
// (an unknown character set, bad Q or base64 data, bytes invalid in the set).
std::optional<std::string> decodeWoorden(std::string_view kop);

}  // namespace orvanta::mail
