// Turning mapped CSV rows into the records the store imports, and the value rules
// around them: dates, status and priority words, yes/no words, names with addresses.
//
// Dates without a zone of their own are read in the desk's time zone, which the
// caller passes (Store::Tijdzone). None of these operations fails: what cannot be
// read is counted or left empty. Pure functions, safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "csvimport/csvimport.h"
#include "sla/sla.h"
#include "store/importeren.h"

namespace orvanta::csvimport {

using Moment = sla::Moment;

// The records of one file, the rows that could not become one, and whether its
// dates were read day-first (the screens show the chosen order).
template <typename T>
struct Records {
    std::vector<T> Lijst;
    int64_t Overgeslagen = 0;
    bool DagEerst = false;
};

Records<store::ExternTicket> TicketsUit(const Tabel& tabel, const std::vector<Kolom>& kolommen, const Profiel& profiel,
                                        const sla::Zone& zone);
Records<store::ImportGebruiker> GebruikersUit(const Tabel& tabel, const std::vector<Kolom>& kolommen);
Records<store::ImportApparaat> ApparatenUit(const Tabel& tabel, const std::vector<Kolom>& kolommen,
                                            const sla::Zone& zone);

// A date in one of the known layouts; nothing when none reads the whole text.
// `dagEerst` decides 03/04/2024 (day-first: 3 April) and whether dot dates are read.
std::optional<Moment> LeesDatum(std::string_view tekst, bool dagEerst, const sla::Zone& zone);
// One of "nieuw", "in_behandeling", "wacht", "opgelost", "gesloten".
std::string Status(const Profiel& profiel, bool heeftSluitdatum, std::string_view tekst);
// 1 (high), 2 or 3 (low).
int Prioriteit(const Profiel& profiel, std::string_view tekst);

// ---- the value rules the producers share

// A date as read, with the calendar day of the zone it was read in.
struct Datum {
    Moment moment;
    std::chrono::year_month_day dag;
};
std::optional<Datum> leesDatumEnDag(std::string_view tekst, bool dagEerst, const sla::Zone& zone);
// The date as "YYYY-MM-DD", or empty.
std::string dagTekst(std::string_view tekst, bool dagEerst, const sla::Zone& zone);
// Whether any data cell of the columns with one of `sleutels` as role starts with a
// day or month number above 12 (so the file writes its dates day-first).
bool dagEerst(const Tabel& tabel, const std::vector<Kolom>& kolommen, const std::vector<std::string>& sleutels);
bool eersteDeelBoven12(std::string_view tekst);
// A yes/no word: {value, recognised}.
std::pair<bool, bool> janee(std::string_view tekst);
// The name and the lower-cased e-mail address in one cell.
std::pair<std::string, std::string> splitsNaamAdres(std::string_view tekst);
// The first non-blank line, cut to `limiet` characters with "…".
std::string eersteRegel(std::string_view tekst, size_t limiet);
// The heading and one "Kop: waarde" line per pair; empty without pairs.
std::string extraTekst(std::string_view kop, const std::vector<std::pair<std::string, std::string>>& paren);
// The non-blank parts, trimmed, joined by a blank line.
std::string samen(std::initializer_list<std::string_view> delen);

}  // namespace orvanta::csvimport
