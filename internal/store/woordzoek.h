// Search words matched as word beginnings without the full-text index, for
// lists whose candidates are few (the tickets in work). The answer is that of
// the index's prefix query ("w1"* "w2"*): every word begins a token of the
// subject, the description or the number, tokens as the index's own tokenizer
// makes them. The index gathers every match in the desk before it can bound
// a prefix query by id; testing the candidates costs what the candidates are.
#pragma once

#include <string>
#include <string_view>

#include "fout/fout.h"
#include "sqlite/sqlite.h"

namespace orvanta::store {

// The SQL condition on a ticket `t`; bind the words of eenvoudigeZoekwoorden.
inline constexpr const char* WoordbeginVoorwaarde = "woordbegin(?, t.onderwerp, t.beschrijving, t.nummer)";

// The words of a search for WoordbeginVoorwaarde: lower-case, one space
// between. Empty when there are none, more than 16, or a word holds anything
// but ASCII letters and digits: such a word the tokenizer may split or fold,
// and its search stays with the index.
std::string eenvoudigeZoekwoorden(std::string_view zoek);

// Defines the store's own SQL functions on one of its connections:
// - woordbegin(words, subject, description, number): whether each of the words begins a
//   token of one of the texts;
// - bevat_klein(text, part): whether the text, lowered as text::ToLower lowers (every
//   Unicode letter, not only ASCII as SQLite's lower() does), contains `part`, which the
//   caller lowered already.
Leeg registreerZoekfuncties(sqlite::Database& db);

// The test of bevat_klein: whether `tekst`, lowered as text::ToLower lowers it, contains `deel`.
bool bevatKlein(std::string_view tekst, std::string_view deel);

}  // namespace orvanta::store
