/*
 * Turns an import's result into a flat map of prefixed text values, and such a map back into
 * translated sentences. Language enters only in the second half, so the values can be kept before
 * anyone knows who will read them. For the sign-in page the map is serialised and stored as a
 * one-time text under a reference; taking that text out again feeds the same formatting. The key
 * prefixes are the contract between the writing and the reading side.
 */
#include "web/importuitslag.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "i18n/catalogus.h"
#include "log/log.h"
#include "text/text.h"
#include "web/eenmalig.h"
#include "web/paginabericht.h"
#include "web/web.h"

namespace orvanta::web {

namespace {

// The tables a reader counts by name, in the order of the report; the rows of every
// other table are told as one count.
constexpr std::array<std::string_view, 10> kGenoemd = {"tickets",   "users",  "teams",    "comments",   "attachments",
                                                       "knowledge", "assets", "problems", "categories", "locations"};

// Values written with these prefixes can be stored and read back in a later request, and the
// reader skips a key with any other prefix without a word.
constexpr std::string_view kTabel = "tabel.", kAfwijking = "afwijking.", kGeheim = "geheim.";

}  // namespace

store::ToestandWaarden importUitslagWaarden(const export_::ImportResultaat& uit) {
    store::ToestandWaarden w;
    for (const auto& [tabel, regels] : uit.regels)
        if (regels > 0) w[std::string(kTabel) + tabel] = std::to_string(regels);
    // The space parts the two counts: 12 in the manifest and 10 read in gives "12 10", which
    // importUitslag splits at the first space.
    for (const export_::Afwijking& a : uit.afwijkingen)
        w[std::string(kAfwijking) + a.tabel] = std::to_string(a.manifest) + " " + std::to_string(a.ingelezen);
    for (const std::string& sleutel : uit.geheimenNietBewaard) w[std::string(kGeheim) + sleutel] = "";
    return w;
}

ImportUitslag importUitslag(const Server& s, const http::Request& r, const store::ToestandWaarden& waarden) {
    const std::string taal = s.taalVan(r, s.gebruikerUit(r).ID);
    const auto t = [&](std::string_view sleutel, std::initializer_list<i18n::Paar> args) {
        return s.talen().T(taal, sleutel, args);
    };
    ImportUitslag uit;
    std::string lijst;
    const auto voeg = [&](std::string tekst) { lijst += (lijst.empty() ? "" : ", ") + tekst; };
    // Walking the fixed list instead of the map gives the sentence its order and finds each named
    // table at most once.
    for (std::string_view tabel : kGenoemd) {
        const auto n = waarden.find(std::string(kTabel) + std::string(tabel));
        if (n == waarden.end()) continue;
        voeg(t("soevereiniteit.ingelezen_" + std::string(tabel), {{"n", text::ParseInt(n->second).value_or(0)}}));
    }
    // With tickets 3 and two tables outside kGenoemd at 4 and 2, the loop above names the tickets
    // and this one adds up 6. Text that is no number counts as 0.
    int64_t overig = 0;
    for (const auto& [sleutel, waarde] : waarden) {
        if (!sleutel.starts_with(kTabel)) continue;
        const std::string_view tabel = std::string_view(sleutel).substr(kTabel.size());
        if (std::find(kGenoemd.begin(), kGenoemd.end(), tabel) == kGenoemd.end())
            overig += text::ParseInt(waarde).value_or(0);
    }
    if (overig > 0) voeg(t("soevereiniteit.ingelezen_overig", {{"n", overig}}));
    if (!lijst.empty()) uit.rapport = t("soevereiniteit.ingelezen", {{"lijst", lijst}});

    for (const auto& [sleutel, waarde] : waarden) {
        if (sleutel.starts_with(kAfwijking)) {
            const size_t spatie = waarde.find(' ');
            if (spatie == std::string::npos) continue;
            uit.waarschuwingen.push_back(
                t("soevereiniteit.waarschuwing_telling", {{"tabel", sleutel.substr(kAfwijking.size())},
                                                          {"manifest", waarde.substr(0, spatie)},
                                                          {"ingelezen", waarde.substr(spatie + 1)}}));
        } else if (sleutel.starts_with(kGeheim)) {
            uit.waarschuwingen.push_back(
                t("soevereiniteit.waarschuwing_geheim", {{"sleutel", sleutel.substr(kGeheim.size())}}));
        }
    }
    return uit;
}

std::string importUitslagVoorAanmelding(const Server& s, const export_::ImportResultaat& uit) {
    auto referentie = s.eenmalig().Bewaar(0, store::SchrijfWaarden(importUitslagWaarden(uit)), s.db().NuMoment());
    if (!referentie) {
        // A failure here is only logged: the import itself is already done, and an empty reference
        // tells the caller there is nothing to point to.
        log::Line("uitslag van de import bewaren: " + referentie.error().tekst());
        return {};
    }
    return std::move(*referentie);
}

ImportUitslag importUitslagNemen(const Server& s, const http::Request& r) {
    const std::string waarden = eenmaligNemen(s, r, "import");
    if (waarden.empty()) return {};
    return importUitslag(s, r, store::LeesWaarden(waarden));
}

}  // namespace orvanta::web
