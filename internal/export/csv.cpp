/*
 * Builds a CSV text in memory, field by field, with moetQuotes deciding which fields schrijfVeld
 * wraps. CsvBestand does not call CsvVeilig: a caller that wants formula protection applies it to
 * the text beforehand.
 */
#include "export/csv.h"

namespace orvanta::export_ {

namespace {

bool moetQuotes(std::string_view veld) {
    if (veld.find_first_of(";\"\r\n") != std::string_view::npos) return true;
    const char eerste = veld.empty() ? 'x' : veld.front();
    return eerste == ' ' || eerste == '\t' || eerste == '\v' || eerste == '\f';
}

void schrijfVeld(std::string& uit, std::string_view veld) {
    if (!moetQuotes(veld)) {
        uit += veld;
        return;
    }
    uit += '"';
    for (char c : veld) {
        if (c == '"') uit += '"';
        uit += c;
    }
    uit += '"';
}

}  // namespace

std::string CsvBestand(const std::vector<Record>& records) {
    std::string uit = "\xEF\xBB\xBF";
    for (const Record& r : records) {
        for (size_t i = 0; i < r.size(); ++i) {
            if (i) uit += ';';
            schrijfVeld(uit, r[i]);
        }
        uit += '\n';
    }
    return uit;
}

std::string CsvVeilig(std::string_view tekst) {
    if (!tekst.empty() && (tekst[0] == '=' || tekst[0] == '+' || tekst[0] == '-' || tekst[0] == '@'))
        return "'" + std::string(tekst);
    return std::string(tekst);
}

}  // namespace orvanta::export_
