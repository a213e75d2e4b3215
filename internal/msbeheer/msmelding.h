// The Microsoft 365 wizard's notice (store::toestand::MsMelding): what its last step
// refused or completed, kept as a catalogue code with named values, so that the next
// view of the wizard shows it once in its own reader's language, whoever caused it.
// Microsoft's own words (its error codes and bodies) never go in: they go to the log.
//
// Any thread may call these.
#pragma once

#include <string>
#include <string_view>

#include "fout/fout.h"
#include "store/koppelingen.h"
#include "store/toestand.h"

namespace orvanta::msbeheer {

// The catalogue codes of the notices that name a value, with the names of their values.
namespace melding {
inline constexpr std::string_view KiesEenOnderdeel = "koppelingen.ms_kies_een_onderdeel";
inline constexpr std::string_view PersoonlijkAccount = "koppelingen.ms_persoonlijk_account";  // adres
inline constexpr std::string_view AccountVanDesk = "koppelingen.ms_account_van_desk";         // account
// An account other than the chosen one signed in: a new code waits, or none could be had.
inline constexpr std::string_view AnderAccountNieuweCode =
    "koppelingen.ms_ander_account_nieuwe_code";                                                // aangemeld, gekozen
inline constexpr std::string_view AnderAccount = "koppelingen.ms_ander_account";               // aangemeld, gekozen
inline constexpr std::string_view WachtOpToestemming = "koppelingen.ms_wacht_op_toestemming";  // account
inline constexpr std::string_view ToestemmingGegeven = "koppelingen.ms_toestemming_gegeven";   // account
inline constexpr std::string_view KanaalLinkOngeldig = "koppelingen.ms_kanaal_link_ongeldig";
inline constexpr std::string_view CertificaatBewaard = "koppelingen.intune_cert_bewaard";  // onderwerp
}  // namespace melding

// The catalogue code of one of the desk's Dutch sentences (i18n/schermteksten.h) that
// names no value.
std::string msZin(std::string_view nl);

// The notice, pending in `w` until its Bewaar: a refusal, a success, or none.
void msWeigering(store::KoppelingWijziging& w, std::string_view code, const store::ToestandWaarden& waarden = {});
void msGelukt(store::KoppelingWijziging& w, std::string_view code, const store::ToestandWaarden& waarden = {});
void msGeenMelding(store::KoppelingWijziging& w);

// The same, written at once on their own.
[[nodiscard]] Leeg msWeigering(store::Store& db, std::string_view code, const store::ToestandWaarden& waarden = {});
[[nodiscard]] Leeg msGelukt(store::Store& db, std::string_view code, const store::ToestandWaarden& waarden = {});

// The code for Microsoft's sign-in error `fout`, and the refusal with it: the advice the
// desk has for it, else its kind; `fout` itself goes to the log.
[[nodiscard]] Leeg msMicrosoftWeigering(store::Store& db, std::string_view fout);
std::string msMicrosoftCode(std::string_view fout);

}  // namespace orvanta::msbeheer
