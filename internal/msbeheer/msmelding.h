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

// The catalogue codes of the notices that have no sentence of the screen-text table, each
// with the names of its values; the other notices are such a sentence (msZin).
namespace melding {
inline constexpr std::string_view KiesEenOnderdeel = "koppelingen.ms_kies_een_onderdeel";
// adres
inline constexpr std::string_view PersoonlijkAccount = "koppelingen.ms_persoonlijk_account";
// account
inline constexpr std::string_view AccountVanDesk = "koppelingen.ms_account_van_desk";
// An account other than the chosen one signed in, and a new code waits or none could be had:
// aangemeld, gekozen.
inline constexpr std::string_view AnderAccountNieuweCode = "koppelingen.ms_ander_account_nieuwe_code";
inline constexpr std::string_view AnderAccount = "koppelingen.ms_ander_account";
// account
inline constexpr std::string_view WachtOpToestemming = "koppelingen.ms_wacht_op_toestemming";
inline constexpr std::string_view ToestemmingGegeven = "koppelingen.ms_toestemming_gegeven";
inline constexpr std::string_view KanaalLinkOngeldig = "koppelingen.ms_kanaal_link_ongeldig";
// onderwerp
inline constexpr std::string_view CertificaatBewaard = "koppelingen.intune_cert_bewaard";
// The value beside a refusal that holds what the administrator typed, for the refused field.
inline constexpr std::string_view Invoer = "invoer";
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

// The refusal for Microsoft's sign-in error `fout`: the advice the desk has for it, else
// its kind; `fout` itself goes to the log.
[[nodiscard]] Leeg msMicrosoftWeigering(store::Store& db, std::string_view fout);

}  // namespace orvanta::msbeheer
