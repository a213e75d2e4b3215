// Parameters of a MIME header value ("attachment; filename=...; size=..."), read
// as RFC 2045 writes them and with RFC 2231's extended values and continuations.
//
// A pure function of its input, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvanta::mail {

struct ParameterWaarde {
    std::string bytes;     // the value's bytes: unquoted, percent-decoded where the form is extended
    std::string tekenset;  // the character set an extended value names ("utf-8"); empty for a plain value
    bool uitgebreid = false;
};

// The value of parameter `naam` (any case) in the header value `waarde`; std::nullopt when absent.
// An extended form (`naam*=` or the continuations `naam*0*=`, `naam*1=`, ...) wins over a plain `naam=`.
// Continuations are joined in the order of their numbers, whatever order they are written in, each
// extended segment percent-decoded on its own and plain segments taken as written, so a character
// whose bytes are split over two segments comes out whole once the caller converts the bytes from
// `tekenset`. A run of segments ends at the first missing number.
[[nodiscard]] std::optional<ParameterWaarde> LeesParameter(std::string_view waarde, std::string_view naam);

}  // namespace orvanta::mail
