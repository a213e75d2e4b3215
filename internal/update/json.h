// A small JSON reader and writer for signed texts: numbers stay exactly as they
// were written, and the canonical writer gives the bytes a signer hashes.
//
// The reader is strict RFC 8259 JSON in UTF-8; it refuses invalid UTF-8 and
// nesting deeper than 64 levels. When an object holds a key twice, the last
// occurrence counts. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fout/fout.h"

namespace orvanta::update {

struct Waarde {
    enum class Soort { object, lijst, tekst, getal, waar, onwaar, niets };
    Soort soort = Soort::niets;
    std::string tekst;                    // a string decoded, or a number as written
    std::map<std::string, Waarde> leden;  // an object's members, sorted by their bytes
    std::vector<Waarde> elementen;        // an array's elements in order
};

// The first JSON value of `tekst` and the offset right after it.
struct Gelezen {
    Waarde waarde;
    std::size_t einde = 0;
};
[[nodiscard]] Uitkomst<Gelezen> LeesEerste(std::string_view tekst);

// The value written compactly: members sorted by key, no white space, strings in
// the minimal escaping (U+2028 and U+2029 escaped, "<", ">" and "&" not).
std::string Canoniek(const Waarde& w);

}  // namespace orvanta::update
