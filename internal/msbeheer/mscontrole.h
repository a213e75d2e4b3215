// What the Microsoft 365 section does once an account is linked: the permission
// check and the connection test, the Teams channel the desk follows, a channel pass
// on demand, the list of active parts with a disconnect per part, and the wipe of the
// whole connection.
//
// Each operation holds its own settings writes in one transaction; the check, the
// test and the channel pass call Microsoft first, one request after another, and
// block the calling task meanwhile. Failures of Microsoft are recorded as verdicts (the
// status records of the check and the test) or as the wizard's notice
// (msbeheer/msmelding.h), never as errors: an error is a store failure.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fout/fout.h"
#include "msbeheer/functies.h"
#include "msbeheer/msaanmelden.h"
#include "store/store.h"
#include "teams/intake.h"

namespace orvanta::msbeheer {

// The permission check of every chosen part, recorded (store::toestand::MsRechten).
[[nodiscard]] Leeg msRechtenControle(store::Store& db);
// The permission check, the connection test, and with a stored Intune certificate its
// app test in intune_test.
[[nodiscard]] Leeg msAllesControleren(store::Store& db);
// Runs the Intune app test and records its outcome (store::toestand::IntuneTest);
// without a certificate it records that, and asks Microsoft nothing.
[[nodiscard]] Leeg msIntuneTest(store::Store& db);

// Tries each switched-on part ("mail", "chat", "kanaal") once and records the verdicts
// (store::toestand::MsTest, its moment the test's); nothing on gives none.
[[nodiscard]] Uitkomst<std::vector<Uitslag>> msTestUitvoeren(store::Store& db);
// The channel part's verdict while no channel is chosen: not working yet, yet no failure.
inline constexpr std::string_view kTestGeenKanaal = "koppelingen.ms_test_geen_kanaal";
// How the mailbox part of the last connection test went: true when it succeeded, false
// when it failed, none when no test of the mailbox ran.
std::optional<bool> msMailTestGelukt(store::Store& db);
// The service-desk sign-in's poll, and once it linked the account the connection test; a
// test that cannot be stored is logged and leaves the sign-in as it ended.
[[nodiscard]] Uitkomst<msVervolg> msPollenEnTesten(store::Store& db);

// One active part for the status screen, in catalogue codes: a page says them in its
// reader's language.
struct msOnderdeel {
    std::string Naam;        // the code of the part's name
    std::string Detail;      // the address, account or channel it uses; empty when none is known
    std::string DetailCode;  // without a detail: the code of what to say instead
    bool Actief = true;
    std::string Wat;  // the key to disconnect it: "mail", "chat", "kanaal-lezen", "kanaal-posten"
};
std::vector<msOnderdeel> msOnderdelen(store::Store& db);

// Forgets the chosen team and channel; the time of the choice stays.
[[nodiscard]] Leeg msKanaalLeeg(store::InstellingSchrijver& db);

// Where the channel form leads.
enum class msKanaalStand {
    opnieuw,  // back to the channel step: no team, or a link that cannot be read (the notice says why)
    team,     // a team without channel: its channels are to be listed
    gekozen,  // team and channel stored, the connection test ran
};
struct msKanaalKeuze {
    msKanaalStand stand = msKanaalStand::opnieuw;
    std::string team;  // the team id when the stand is `team`
};
// The channel from a pasted Teams link, else from the fields `team` and `kanaal` (all
// trimmed). Names are looked up among the joined teams and the team's channels, each
// falling back to its id.
[[nodiscard]] Uitkomst<msKanaalKeuze> msKanaalKiezen(store::Store& db, std::string_view team, std::string_view kanaal,
                                                     std::string_view link);

// One channel pass now, each new ticket handed to `gemaakt`. A pass already running (the
// worker's) is waited for first, and the seen log keeps this pass from taking the same posts again.
void msKanaalNu(store::Store& db, const teams::NieuwTicketHaak& gemaakt);

// Switches one part off: "mail", "chat", "kanaal-lezen" (posting goes with it), "kanaal-posten",
// or "alles" (every token and part, the choice and the app registration stay); anything else
// changes nothing. Switching off "mail" or "alles" leaves a shared mailbox linked with its own
// token running. Gives the addresses of the Microsoft 365 mailboxes it switched off.
[[nodiscard]] Uitkomst<std::vector<std::string>> msOntkoppel(store::Store& db, std::string_view wat);
// Forgets the connection: tokens, switches, accounts, channel, test, wizard state and the
// pending code; the app registration, the chosen features and the check result stay.
[[nodiscard]] Leeg msKoppelingWissen(store::Store& db);

}  // namespace orvanta::msbeheer
