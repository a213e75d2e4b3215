/*
 * Judges an incoming mail by its sender, headers, subject and text. EchteMelder tries three
 * sources of the real caller in a fixed order and hands back an empty Melder when none applies;
 * the web form and forward readers search the text with shared, precompiled patterns.
 * SchoonOnderwerp prepares the subject for both the bounce test and the filters. Bevestigingen
 * pairs a map of the last yes per address with a queue of yeses, so that old entries can be
 * dropped from the front.
 */
#include "mail/afzender.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <optional>

#include "mail/adres.h"
#include "mail/woorden.h"
#include "text/text.h"

namespace orvanta::mail {

namespace {

using namespace std::chrono_literals;

std::string klein(std::string_view s) {
    return text::ToLower(s);
}

// Without an "@" find gives npos and substr keeps the whole text, so a bare "noreply" still
// matches the lists.
std::string lokaalDeel(std::string_view adres) {
    std::string a = klein(text::Trim(adres));
    return a.substr(0, a.find('@'));
}

template <std::size_t N>
bool eenVan(std::string_view s, const std::array<std::string_view, N>& lijst) {
    return std::find(lijst.begin(), lijst.end(), s) != lijst.end();
}

std::string kopKlein(const KopLezer& kop, std::string_view naam) {
    return klein(text::Trim(kop(naam)));
}

// Whether `s` begins with the lower-case ASCII text `begin`, in any letter case.
bool begintMet(std::string_view s, std::string_view begin) {
    if (s.size() < begin.size()) return false;
    for (std::size_t i = 0; i < begin.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != begin[i]) return false;
    }
    return true;
}

bool gelijkZonderHoofdletters(std::string_view a, std::string_view b) {
    return klein(a) == klein(b);
}

// The patterns of web forms and forwarded mail, compiled once and then only read.
struct Patronen {
    RE2 formAdres{
        R"re((?i)\b(?:e-?mail(?:adres)?|email address)\s*:?\s+(?:mailto:)?([^\s<>"'(),;:]+@[^\s<>"'(),;:]+\.[a-z]{2,}))re"};
    // The name runs lazily up to two blanks, a line end or the end of the text, at most 61
    // characters, so "Naam: Jan  Tel" gives "Jan".
    RE2 formNaam{R"re((?i)\b(?:naam|name|voornaam en achternaam)\s*:?[ \t]+([^\s:][^\n:]{0,60}?)(?:[ \t]{2,}|\n|$))re"};
    // The first group is the display name, the second the address. The label may follow a ">" or
    // "*", as in quoted or bold text, and the opening bracket may be the HTML entity "&lt;".
    RE2 doorgestuurdeAfzender{
        R"re((?i)(?:^|[\s>*])(?:van|from|de|von)[ \t]*:[ \t*]*([^\n<\[:]{0,80}?)[ \t]*(?:&lt;|[<\[(])?(?:mailto:)?([^\s<>\[\]()"'&;:]+@[^\s<>\[\]()"'&;:]+\.[a-z]{2,}))re"};
    // Matches only at the start, so "RE: FW: x" is no forward here; white space before the colon
    // is allowed, unlike in SchoonOnderwerp.
    RE2 doorstuurOnderwerp{R"re((?i)^\s*(?:fw|fwd|doorst|wg|tr)\s*:)re"};
};

const Patronen& patronen() {
    static const Patronen p;
    return p;
}

std::string getoondeAfzender(const Bericht& b) {
    if (b.Van.empty()) return b.VanNaam;
    if (b.VanNaam.empty()) return b.Van;
    return b.VanNaam + " <" + b.Van + ">";
}

std::string zonderQuotes(std::string_view naam) {
    naam = text::Trim(naam);
    while (!naam.empty() && (naam.front() == '"' || naam.front() == '\'')) naam.remove_prefix(1);
    while (!naam.empty() && (naam.back() == '"' || naam.back() == '\'')) naam.remove_suffix(1);
    return std::string(naam);
}

// The first address found decides: when GeldigAdres refuses it, no later one is tried. A missing
// name is no obstacle and stays empty.
std::optional<Melder> viaFormulier(const Bericht& b) {
    const auto& p = patronen();
    std::string adres;
    if (!RE2::PartialMatch(b.Tekst, p.formAdres, &adres) || !GeldigAdres(adres)) return std::nullopt;
    std::string naam;
    if (RE2::PartialMatch(b.Tekst, p.formNaam, &naam)) naam = std::string(text::Trim(naam));
    return Melder{adres, naam,
                  "Ontvangen via een formulier (" + getoondeAfzender(b) + "); antwoorden gaan naar " + adres + "."};
}

std::optional<Melder> viaDoorsturen(const Bericht& b) {
    const auto& p = patronen();
    re2::StringPiece rest(b.Tekst);
    std::string naam, adres;
    while (RE2::FindAndConsume(&rest, p.doorgestuurdeAfzender, &naam, &adres)) {
        // A forwarded thread may quote the forwarder's own mails; those are skipped to reach the
        // first other sender.
        if (!GeldigAdres(adres) || gelijkZonderHoofdletters(adres, b.Van)) continue;
        naam = zonderQuotes(naam);
        // An "@" can remain when the name is an address without a dot, as in "From: a@b <...>";
        // such a name is dropped and the address kept.
        if (naam.find('@') != std::string::npos) naam.clear();
        return Melder{adres, naam, "Doorgestuurd door " + getoondeAfzender(b) + "."};
    }
    return std::nullopt;
}

}  // namespace

bool machineAdres(std::string_view adres) {
    static constexpr std::array<std::string_view, 7> lijst = {
        "noreply", "no-reply", "no_reply", "donotreply", "do-not-reply", "geen-antwoord", "nepasrepondre"};
    return eenVan(lokaalDeel(adres), lijst);
}

bool IsAutomatisch(const KopLezer& kop, std::string_view adres) {
    static constexpr std::array<std::string_view, 6> lijst = {"noreply",      "no-reply",   "donotreply",
                                                              "do-not-reply", "postmaster", "mailer-daemon"};
    return KopAutomatisch(kop) || eenVan(lokaalDeel(adres), lijst);
}

bool KopAutomatisch(const KopLezer& kop) {
    std::string autoSubmitted = kopKlein(kop, "Auto-Submitted");
    if (!autoSubmitted.empty() && autoSubmitted != "no") return true;
    static constexpr std::array<std::string_view, 4> voorrang = {"bulk", "junk", "list", "auto_reply"};
    if (eenVan(kopKlein(kop, "Precedence"), voorrang)) return true;
    if (!kop("X-Autoreply").empty() || !kop("X-Autorespond").empty()) return true;
    if (!kop("List-Id").empty()) return true;
    if (klein(kop("X-Auto-Response-Suppress")).find("all") != std::string::npos) return true;
    return text::Trim(kop("Return-Path")) == "<>";
}

bool IsBounce(const KopLezer* kop, std::string_view adres, std::string_view onderwerp) {
    std::string lokaal = lokaalDeel(adres);
    if (lokaal == "mailer-daemon" || lokaal == "postmaster" || lokaal.starts_with("microsoftexchange")) return true;
    if (kop != nullptr) {
        if (text::Trim((*kop)("Return-Path")) == "<>") return true;
        if (!text::Trim((*kop)("X-Failed-Recipients")).empty()) return true;
        if (kopKlein(*kop, "Content-Type").starts_with("multipart/report")) return true;
    }
    static constexpr std::array<std::string_view, 10> begin = {
        "undeliverable",        "undelivered mail", "onbestelbaar",  "niet bezorgd",   "delivery status notification",
        "mail delivery failed", "delivery failure", "returned mail", "failure notice", "unzustellbar"};
    // Prefixes go first, so "RE: Onbestelbaar: x" is tested as "onbestelbaar: x"; the same words
    // further on in a subject do not count.
    std::string schoon = klein(SchoonOnderwerp(onderwerp));
    return std::any_of(begin.begin(), begin.end(), [&](std::string_view b) { return schoon.starts_with(b); });
}

bool eigenAdres(std::string_view adres, const std::vector<std::string>& eigenDomeinen) {
    std::string a = klein(text::Trim(adres));
    auto at = a.find('@');
    std::string domein = at == std::string::npos ? "" : a.substr(at + 1);
    for (const auto& entry : eigenDomeinen) {
        std::string_view e = text::Trim(entry);
        if (e.starts_with('@')) e.remove_prefix(1);
        std::string eigen = klein(text::Trim(e));
        // An entry such as " @ " is blank by now. Kept, it would equal the empty domain of an
        // address without "@" and make that address an own one.
        if (eigen.empty()) continue;
        // The added dot lets "mail.example.org" match "example.org" but not "badexample.org".
        if (domein == eigen || domein.ends_with("." + eigen)) return true;
    }
    return false;
}

Melder EchteMelder(const std::vector<std::string>& eigenDomeinen, const Bericht& b) {
    if (GeldigAdres(b.ReplyTo) && !gelijkZonderHoofdletters(b.ReplyTo, b.Van) &&
        !eigenAdres(b.ReplyTo, eigenDomeinen)) {
        const std::string via = getoondeAfzender(b);
        return {b.ReplyTo, b.ReplyToNaam,
                (via.empty() ? std::string("Ontvangen zonder afzender") : "Ontvangen via " + via) +
                    "; antwoorden gaan naar " + b.ReplyTo + "."};
    }
    // A machine sender ends the search here even when no form address is found, so its mail is
    // never read as a forward.
    if (machineAdres(b.Van)) return viaFormulier(b).value_or(Melder{});
    if (RE2::PartialMatch(b.Onderwerp, patronen().doorstuurOnderwerp) && eigenAdres(b.Van, eigenDomeinen)) {
        return viaDoorsturen(b).value_or(Melder{});
    }
    return {};
}

bool Wildcard(std::string_view patroonIn, std::string_view tekstIn) {
    std::u32string p = text::CodePoints(klein(text::Trim(patroonIn)));
    std::u32string t = text::CodePoints(klein(text::Trim(tekstIn)));
    std::size_t pi = 0, ti = 0;
    std::size_t ster = std::u32string::npos, sterTekst = 0;  // the last star seen and where the text stood
    while (ti < t.size()) {
        if (pi < p.size() && (p[pi] == U'?' || p[pi] == t[ti])) {
            ++pi;
            ++ti;
        } else if (pi < p.size() && p[pi] == U'*') {
            ster = pi++;
            sterTekst = ti;
        } else if (ster != std::u32string::npos) {
            // On a mismatch the last star takes one more character and matching restarts after it.
            // With "a*b*c" and "axxbyyc" the first star grows to "xx", the second to "yy". Earlier
            // stars need no retry, as their earliest fit leaves the most text for the rest.
            pi = ster + 1;
            ti = ++sterTekst;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == U'*') ++pi;
    return pi == p.size();
}

bool FilterRaakt(std::string_view adres, std::string_view onderwerp, const store::MailFilter& filter) {
    std::string_view afzender = text::Trim(filter.Afzender), patroon = text::Trim(filter.Onderwerp);
    if (afzender.empty() && patroon.empty()) return false;
    if (!afzender.empty() && !Wildcard(afzender, adres)) return false;
    return patroon.empty() || Wildcard(patroon, SchoonOnderwerp(onderwerp));
}

std::string SchoonOnderwerp(std::string_view onderwerp) {
    static constexpr std::array<std::string_view, 8> voorvoegsels = {
        "re:", "fw:", "fwd:", "aw:", "wg:", "antw:", "doorst:", "tr:"};
    std::string_view s = text::Trim(onderwerp);
    bool weg = true;
    while (weg) {
        weg = false;
        for (std::string_view v : voorvoegsels) {
            if (begintMet(s, v)) {
                // Trimming again exposes the next prefix, and each strip removes at least three
                // bytes, so the outer loop ends.
                s = text::Trim(s.substr(v.size()));
                weg = true;
                break;
            }
        }
    }
    return std::string(s);
}

bool Bevestigingen::Mag(std::string_view adres, Tijd nu) {
    std::string sleutel = klein(text::Trim(adres));
    // Held over both the test and the record, so two threads asking for one address cannot both
    // get a yes.
    std::lock_guard slot(slot_);
    while (!volgorde_.empty() && nu - volgorde_.front().first > 1h) vergeetOudste();
    // A `nu` earlier than the recorded time gives a negative difference and is refused too.
    if (auto it = laatste_.find(sleutel); it != laatste_.end() && nu - it->second < 10min) return false;
    laatste_[sleutel] = nu;
    // The map has copied the key by now, so it can be moved; in the other order the map would be
    // given a moved-from key.
    volgorde_.emplace_back(nu, std::move(sleutel));
    while (laatste_.size() > kMaxAdressen) vergeetOudste();
    return true;
}

// Needs a non-empty queue. Each map entry has its own yes in the queue, so a map above the cap
// implies one.
void Bevestigingen::vergeetOudste() {
    // An address with a later yes keeps that one.
    if (auto it = laatste_.find(volgorde_.front().second);
        it != laatste_.end() && it->second == volgorde_.front().first)
        laatste_.erase(it);
    volgorde_.pop_front();
}

std::size_t Bevestigingen::Aantal() {
    std::lock_guard slot(slot_);
    return laatste_.size();
}

bool MagBevestigen(std::string_view adres, Bevestigingen::Tijd nu) {
    static Bevestigingen tabel;
    return tabel.Mag(adres, nu);
}

}  // namespace orvanta::mail
