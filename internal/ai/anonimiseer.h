// Taking personal data out of a text before it reaches a model or the index of
// solved tickets: e-mail addresses, ticket numbers (in the desk's configured format
// and the classic three capitals-year-six digits; without a prefix the format fits
// ordinary numbers too, and only an existing ticket's number counts), account numbers, Dutch telephone
// numbers, citizen service numbers that pass the eleven test, and people's names.
//
// Names are matched without regard to case, literally, and only as whole words: no
// letter, digit, combining mark or "_" may touch either end, in any script, so that
// "José" and "Zoë" are found as surely as "Jan". Longer names go first.
//
// Any thread; the compiled patterns are shared read-only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvanta::store {
class Store;
}

namespace orvanta::ai {

// The text with every piece of personal data replaced by its placeholder ("[email]",
// "[ticket]", "[rekening]", "[telefoon]", "[bsn]", "[naam]"). The names hidden are every
// user's name and the extra names (both kept only from 3 characters on; "[verwijderd]"
// is no name).
std::string Anonimiseer(store::Store& st, std::string_view tekst, const std::vector<std::string>& extraNamen);

// Which kinds of personal data a text holds, found by the same patterns that
// Anonimiseer replaces (citizen service numbers only when they pass the eleven test).
struct Persoonsgegevens {
    bool email = false, telefoon = false, ticket = false, rekening = false, bsn = false;
};
Persoonsgegevens ZoekPersoonsgegevens(store::Store& st, std::string_view tekst);

// The names of all users, trimmed, at least 3 characters, longest (in bytes) first.
// Empty when the users cannot be read.
std::vector<std::string> gebruikerNamen(store::Store& st);

// The eleven test of a nine-digit text: 9×d1 + 8×d2 + ... + 2×d8 − d9 is a non-zero
// multiple of 11.
bool geldigBSN(std::string_view negenCijfers);

}  // namespace orvanta::ai
