// The producers of import records and the value rules they share.
#include "csvimport/rijen.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "crypto/crypto.h"
#include "text/text.h"

namespace orvanta::csvimport {

namespace chr = std::chrono;

namespace {

const std::string overigeVelden = "— Overige velden —";

// Matches parts of words, so "clos" finds both "closed" and "closing"; the text must already be
// lower case. Keep each array's count equal to its number of words: a spare slot is an empty view,
// which every text contains.
template <size_t N>
bool bevatEen(std::string_view tekst, const std::array<std::string_view, N>& delen) {
    return std::ranges::any_of(delen, [&](std::string_view d) { return tekst.contains(d); });
}

// The form in which cell words are compared. Profile keys for statuses and priorities must be
// trimmed and lower case too, or the lookups miss them.
std::string laag(std::string_view tekst) {
    return text::ToLower(text::TrimUnicode(tekst));
}

// Plain ASCII ranges, independent of the locale. A byte of an accented letter ends the run, so an
// address never starts halfway through a multi-byte character.
bool isLokaalTeken(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("._%+'-").find(c) != std::string_view::npos;
}
bool isDomeinTeken(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}
bool isLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The leftmost e-mail address in `s` as {begin, length}; length 0 when there is none.
// An address is a run of local-part characters, "@", a domain run of which the
// last point is followed by at least two letters.
std::pair<size_t, size_t> zoekAdres(std::string_view s) {
    for (size_t at = s.find('@'); at != std::string_view::npos; at = s.find('@', at + 1)) {
        size_t begin = at;
        while (begin > 0 && isLokaalTeken(s[begin - 1])) --begin;
        if (begin == at) continue;
        // The run may take in too much, such as the full stop in "sub.x-y.org."; the search for a
        // point below cuts that off again.
        size_t domeinEind = at + 1;
        while (domeinEind < s.size() && isDomeinTeken(s[domeinEind])) ++domeinEind;
        // The rightmost point after at least one domain character with two letters behind it.
        for (size_t p = domeinEind; p-- > at + 2;) {
            if (s[p] != '.' || p + 2 >= domeinEind || !isLetter(s[p + 1]) || !isLetter(s[p + 2])) continue;
            size_t eind = p + 1;
            while (eind < s.size() && isLetter(s[eind])) ++eind;
            return {begin, eind - begin};
        }
    }
    return {0, 0};
}

// Clears what is left around a name once its address is cut out: "An de Vries <>" becomes "An de
// Vries". Marks inside stay, as the comma in "de Vries, An" does. The result is a view into the
// argument, so copy it before that string goes.
std::string_view strip(std::string_view s) {
    constexpr std::string_view rand = " \"'()<>,";
    s = text::TrimUnicode(s);
    while (!s.empty() && (rand.find(s.front()) != std::string_view::npos || text::IsAsciiSpace(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && (rand.find(s.back()) != std::string_view::npos || text::IsAsciiSpace(s.back())))
        s.remove_suffix(1);
    return s;
}

// RFC 3339 in UTC with whole seconds; nothing is the first day of year 1.
std::string utcTekst(const std::optional<Moment>& t) {
    // A fixed text for a missing date keeps the derived key of an undated ticket the same on each
    // import.
    if (!t) return "0001-01-01T00:00:00Z";
    // Rounds down rather than towards zero, so half a second before 1970 becomes 23:59:59 on 31
    // December 1969 and the clock part below is never negative.
    const auto seconden = chr::floor<chr::seconds>(*t);
    const auto dag = chr::floor<chr::days>(seconden);
    const chr::year_month_day ymd{dag};
    const chr::hh_mm_ss klok{seconden - dag};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(klok.hours().count()), static_cast<int>(klok.minutes().count()),
                  static_cast<int>(klok.seconds().count()));
    return buf;
}

// A key for tickets without a reference: the first 8 hash bytes as 16 hex digits. Subject,
// creation date and caller must be filled in before the call. Status and description are left out,
// so a ticket that changes there keeps its key, while rows equal in all four parts share one.
// Changing the order, separator or date format changes every derived key.
std::string afgeleideSleutel(const store::ExternTicket& t) {
    const std::string bron = t.Onderwerp + "|" + utcTekst(t.Aangemaakt) + "|" + t.MelderEmail + "|" + t.MelderNaam;
    return "h-" + crypto::HexEncode(crypto::Sha1(bron).substr(0, 8));
}

}  // namespace

// One cell decides for the whole file, because 03/04/2024 says nothing by itself while 13/04/2024
// can only be day-first. It reads the raw rows, so rows that a producer skips later count as well.
bool dagEerst(const Tabel& tabel, const std::vector<Kolom>& kolommen, const std::vector<std::string>& sleutels) {
    std::vector<size_t> posities;
    for (size_t i = 0; i < kolommen.size(); ++i)
        if (std::ranges::find(sleutels, kolommen[i].Rol) != sleutels.end()) posities.push_back(i);
    if (posities.empty()) return false;
    bool ja = false;
    tabel.ElkeRij([&](const std::vector<std::string>& rij) {
        // The flag is tested first, so no cell is examined after a hit; the size test covers rows
        // shorter than the header.
        for (size_t i : posities)
            if (!ja && i < rij.size() && eersteDeelBoven12(rij[i])) ja = true;
    });
    return ja;
}

// The order of the tests is the rule: the profile's exact word, then the empty cell, then parts of
// words. A closing date counts only when the cell is empty, so "Open" with a closing date is still
// "nieuw".
std::string Status(const Profiel& profiel, bool heeftSluitdatum, std::string_view tekst) {
    const std::string w = laag(tekst);
    if (const auto it = profiel.Statussen.find(w); it != profiel.Statussen.end()) return it->second;
    if (w.empty()) return heeftSluitdatum ? "gesloten" : "nieuw";
    if (w == "nieuw" || w == "new") return "nieuw";
    // "Closed - resolved" is closed: the closing words are tried first.
    if (bevatEen(w, std::array<std::string_view, 7>{"clos", "geslot", "done", "afgehandeld", "afgemeld", "complete",
                                                    "gereed"}))
        return "gesloten";
    if (bevatEen(w, std::array<std::string_view, 3>{"resolv", "opgelost", "solved"})) return "opgelost";
    if (bevatEen(w, std::array<std::string_view, 6>{"wait", "wacht", "pend", "hold", "paused", "geparkeerd"}))
        return "wacht";
    if (bevatEen(w, std::array<std::string_view, 3>{"progress", "behandel", "working"}) ||
        (w.contains("open") && w.contains("assigned")))
        return "in_behandeling";
    return "nieuw";
}

// Digits count only as the whole cell while words match in part: "Highest" is 1 and "Lowest" is 3,
// but "P1" falls through to 2 unless the profile maps it.
int Prioriteit(const Profiel& profiel, std::string_view tekst) {
    const std::string w = laag(tekst);
    if (const auto it = profiel.Prioriteiten.find(w); it != profiel.Prioriteiten.end()) return it->second;
    if (bevatEen(w, std::array<std::string_view, 6>{"high", "hoog", "urgent", "critical", "kritiek", "spoed"}))
        return 1;
    if (w == "1") return 1;
    if (w.contains("low") || w.contains("laag") || w == "3" || w == "4" || w == "5") return 3;
    return 2;
}

// Whole words only. Check the second value first: {false, false} means the word is unknown, not
// that it says no.
std::pair<bool, bool> janee(std::string_view tekst) {
    const std::string w = laag(tekst);
    constexpr std::array<std::string_view, 9> ja = {"1",    "ja",     "yes",    "aan",    "true",
                                                    "waar", "actief", "active", "enabled"};
    constexpr std::array<std::string_view, 9> nee = {"0",      "no",       "nee",      "uit",     "false",
                                                     "onwaar", "disabled", "inactief", "inactive"};
    if (std::ranges::find(ja, w) != ja.end()) return {true, true};
    if (std::ranges::find(nee, w) != nee.end()) return {false, true};
    return {false, false};
}

// Only the leftmost address is taken; a second one stays in the name. A cell holding just an
// address gives an empty name, which callers use as the sign to look elsewhere.
std::pair<std::string, std::string> splitsNaamAdres(std::string_view tekst) {
    const auto [begin, lengte] = zoekAdres(tekst);
    if (lengte == 0) return {std::string(text::TrimUnicode(tekst)), ""};
    std::string rest(tekst);
    rest.erase(begin, lengte);
    return {std::string(strip(rest)), text::ToLower(tekst.substr(begin, lengte))};
}

// Trimming comes first, so leading blank lines do not produce an empty result. The "…" comes on
// top of the limit: 130 characters at limit 120 give 120 plus the mark.
std::string eersteRegel(std::string_view tekst, size_t limiet) {
    tekst = text::TrimUnicode(tekst);
    tekst = tekst.substr(0, tekst.find_first_of("\r\n"));
    if (text::Length(tekst) <= limiet) return std::string(tekst);
    return text::Truncate(tekst, limiet) + "…";
}

std::string extraTekst(std::string_view kop, const std::vector<std::pair<std::string, std::string>>& paren) {
    // An empty result lets `samen` drop the heading together with the pairs.
    if (paren.empty()) return "";
    std::string uit(kop);
    for (const auto& [naam, waarde] : paren) uit += "\n" + naam + ": " + waarde;
    return uit;
}

// Blank parts add no separator. The result is a copy, so callers may pass temporaries, which live
// until the call's full expression ends.
std::string samen(std::initializer_list<std::string_view> delen) {
    size_t lengte = 0;
    for (auto deel : delen) lengte += deel.size() + 2;
    std::string uit;
    uit.reserve(lengte);
    for (auto deel : delen) {
        const std::string_view d = text::TrimUnicode(deel);
        if (d.empty()) continue;
        if (!uit.empty()) uit += "\n\n";
        uit += d;
    }
    return uit;
}

Records<store::ExternTicket> TicketsUit(const Tabel& tabel, const std::vector<Kolom>& kolommen, const Profiel& profiel,
                                        const sla::Zone& zone) {
    Records<store::ExternTicket> uit;
    // A separate pass before the rows are converted, since a date in the last row can change how
    // the first is read.
    uit.DagEerst = dagEerst(tabel, kolommen, {"aangemaakt", "bijgewerkt", "gesloten"});
    uit.Lijst.reserve(tabel.Regels);
    tabel.ElkeRij([&](const std::vector<std::string>& rij) {
        const auto regel = regelVan(rij, kolommen);
        // A blank row is dropped without being counted, unlike the row below that has values but
        // neither subject nor description.
        if (!regel) return;
        const Regel& r = *regel;
        store::ExternTicket t;
        t.Onderwerp = r.waarde("onderwerp");
        const std::string& beschrijving = r.waarde("beschrijving");
        if (t.Onderwerp.empty() && beschrijving.empty()) {
            ++uit.Overgeslagen;
            return;
        }
        if (t.Onderwerp.empty()) t.Onderwerp = eersteRegel(beschrijving, 120);
        auto [naam, adresInNaam] = splitsNaamAdres(r.waarde("melder_naam"));
        // Only the address is used from this cell. With "n.v.t." there it is empty, and the one
        // found in the name cell takes its place.
        auto adres = splitsNaamAdres(r.waarde("melder_email")).second;
        t.MelderNaam = std::move(naam);
        t.MelderEmail = adres.empty() ? std::move(adresInNaam) : std::move(adres);
        t.Aangemaakt = LeesDatum(r.waarde("aangemaakt"), uit.DagEerst, zone);
        t.Bijgewerkt = LeesDatum(r.waarde("bijgewerkt"), uit.DagEerst, zone);
        t.Gesloten = LeesDatum(r.waarde("gesloten"), uit.DagEerst, zone);
        std::string_view referentie = r.waarde("referentie");
        if (referentie.starts_with('#')) referentie.remove_prefix(1);
        t.ExternID = text::TrimUnicode(referentie);
        // Comes after subject, caller and creation date because the key is made from them. "#1234"
        // gives "1234"; a lone "#" leaves nothing and ends up here.
        if (t.ExternID.empty()) t.ExternID = afgeleideSleutel(t);
        t.Beschrijving = samen({beschrijving, extraTekst(overigeVelden, r.extra)});
        // Needs the closing date read above; one that cannot be read counts as absent.
        t.Status = Status(profiel, t.Gesloten.has_value(), r.waarde("status"));
        t.Prioriteit = Prioriteit(profiel, r.waarde("prioriteit"));
        t.Categorie = r.waarde("categorie");
        t.Locatie = r.waarde("locatie");
        t.Toegewezen = r.waarde("toegewezen");
        t.ToegewezenEmail = r.waarde("toegewezen_email");
        uit.Lijst.push_back(std::move(t));
    });
    return uit;
}

Records<store::ImportGebruiker> GebruikersUit(const Tabel& tabel, const std::vector<Kolom>& kolommen) {
    Records<store::ImportGebruiker> uit;
    uit.Lijst.reserve(tabel.Regels);
    tabel.ElkeRij([&](const std::vector<std::string>& rij) {
        const auto regel = regelVan(rij, kolommen);
        if (!regel) return;
        const Regel& r = *regel;
        store::ImportGebruiker g;
        auto [naam, adresInNaam] = splitsNaamAdres(r.waarde("naam"));
        auto adres = splitsNaamAdres(r.waarde("email")).second;
        g.Email = adres.empty() ? std::move(adresInNaam) : std::move(adres);
        // The address is the one value a user cannot do without; a row with just a name is counted
        // as skipped.
        if (g.Email.empty()) {
            ++uit.Overgeslagen;
            return;
        }
        // Trimming removes the joining space when either part is missing, and gives an empty name
        // when both are.
        g.Naam = naam.empty() ? std::string(text::TrimUnicode(r.waarde("voornaam") + " " + r.waarde("achternaam")))
                              : std::move(naam);
        g.Voornaam = r.waarde("voornaam");
        g.Afdeling = r.waarde("afdeling");
        g.Functie = r.waarde("functie");
        g.Kantoor = r.waarde("kantoor");
        // An unknown word leaves the field unset, so "not stated" stays distinct from "inactive".
        if (const auto [waarde, herkend] = janee(r.waarde("actief")); herkend) g.Actief = waarde;
        uit.Lijst.push_back(std::move(g));
    });
    return uit;
}

Records<store::ImportApparaat> ApparatenUit(const Tabel& tabel, const std::vector<Kolom>& kolommen,
                                            const sla::Zone& zone) {
    Records<store::ImportApparaat> uit;
    uit.DagEerst = dagEerst(tabel, kolommen, {"aankoop", "garantie"});
    uit.Lijst.reserve(tabel.Regels);
    tabel.ElkeRij([&](const std::vector<std::string>& rij) {
        const auto regel = regelVan(rij, kolommen);
        if (!regel) return;
        const Regel& r = *regel;
        store::ImportApparaat a;
        a.Serienummer = r.waarde("serienummer");
        a.Naam = r.waarde("naam");
        // A maker or an extra value alone does not make a device.
        if (a.Naam.empty() && a.Serienummer.empty()) {
            ++uit.Overgeslagen;
            return;
        }
        if (a.Naam.empty()) a.Naam = a.Serienummer;
        a.Model = r.waarde("model");
        const std::string& fabrikant = r.waarde("fabrikant");
        // The maker goes in front unless the model already starts with it in any case: "Dell" and
        // "Latitude 5440" are joined, "HP" with "hp EliteBook" is left alone. Trimming covers an
        // empty model.
        if (!fabrikant.empty() && !text::ToLower(a.Model).starts_with(text::ToLower(fabrikant)))
            a.Model = std::string(text::TrimUnicode(fabrikant + " " + a.Model));
        a.Aankoop = dagTekst(r.waarde("aankoop"), uit.DagEerst, zone);
        a.Garantie = dagTekst(r.waarde("garantie"), uit.DagEerst, zone);
        a.Notities = samen({r.waarde("notities"), extraTekst(overigeVelden, r.extra)});
        a.Soort = r.waarde("soort");
        a.OS = r.waarde("os");
        a.Locatie = r.waarde("locatie");
        a.Eigenaar = r.waarde("eigenaar");
        uit.Lijst.push_back(std::move(a));
    });
    return uit;
}

}  // namespace orvanta::csvimport
