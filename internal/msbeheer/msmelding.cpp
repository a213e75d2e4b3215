/*
 * Writes the wizard's notice as one status record under a single subject, so a later notice
 * replaces the earlier one. The overloads on a KoppelingWijziging only add to the caller's pending
 * change; those on a Store open a change of their own, reuse the first kind and save at once.
 */
#include "msbeheer/msmelding.h"

#include "i18n/schermteksten.h"
#include "log/log.h"
#include "msbeheer/msfout.h"

namespace orvanta::msbeheer {

namespace {

constexpr std::string_view kOnderwerp = store::toestand::MsMelding;

void meldingZetten(store::KoppelingWijziging& w, store::ToestandSoort soort, std::string_view code,
                   const store::ToestandWaarden& waarden) {
    // Without values the record gets an empty string, not the written form of an empty set.
    w.ZetToestand(kOnderwerp, soort, code, waarden.empty() ? std::string() : store::SchrijfWaarden(waarden));
}

}  // namespace

std::string msZin(std::string_view nl) {
    if (auto sleutel = i18n::SchermTekstSleutel(nl)) return std::string(*sleutel);
    // A sentence without a key is a fault of the desk: the reader still learns that it failed.
    log::Line("microsoft 365: geen catalogustekst voor \"" + std::string(nl) + "\"");
    return "toestand.fout_algemeen";
}

void msWeigering(store::KoppelingWijziging& w, std::string_view code, const store::ToestandWaarden& waarden) {
    meldingZetten(w, store::ToestandSoort::fout, code, waarden);
}

void msGelukt(store::KoppelingWijziging& w, std::string_view code, const store::ToestandWaarden& waarden) {
    meldingZetten(w, store::ToestandSoort::ok, code, waarden);
}

void msGeenMelding(store::KoppelingWijziging& w) {
    w.WisToestand(kOnderwerp);
}

Leeg msWeigering(store::Store& db, std::string_view code, const store::ToestandWaarden& waarden) {
    store::KoppelingWijziging w(db);
    msWeigering(w, code, waarden);
    return w.Bewaar();
}

Leeg msGelukt(store::Store& db, std::string_view code, const store::ToestandWaarden& waarden) {
    store::KoppelingWijziging w(db);
    msGelukt(w, code, waarden);
    return w.Bewaar();
}

Leeg msMicrosoftWeigering(store::Store& db, std::string_view fout) {
    // Logged before the store is touched, so the text is kept even when writing the notice fails.
    log::Line("microsoft 365: " + std::string(fout));
    return msWeigering(db, microsoftFoutCode(fout));
}

}  // namespace orvanta::msbeheer
