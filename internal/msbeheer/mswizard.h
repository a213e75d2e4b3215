// The Microsoft 365 wizard's model: which parts the administrator chose, the
// steps that follow from that choice and the step a page request shows, the
// Graph permissions and the sign-in scope the choice needs, whether consent is
// in place, the tenant to sign in at, and the clean-up of a pending device code.
// The administrator's choices and the link live in settings, the progress between
// requests in the wizard's status records; nothing here fails: a value that cannot be
// read counts as absent.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "graph/graph.h"
#include "store/koppelingen.h"
#include "store/store.h"

namespace orvanta::msbeheer {

// The parts of Microsoft 365 the desk uses.
struct msKeuze {
    bool Mail = false;          // the service-desk mailbox is read and sent from
    bool Chat = false;          // Teams chats with the service-desk account become tickets
    bool KanaalLezen = false;   // new posts in one Teams channel become tickets
    bool KanaalPosten = false;  // replies are posted in that channel too
    bool Gebruikers = false;    // users and groups come from Entra ID
    bool Apparaten = false;     // devices come from Entra ID into the inventory
    bool Intune = false;        // serial numbers from Intune (an app permission with a certificate)
    bool Inloggen = false;      // staff sign in with their Microsoft account
    bool EigenApp = false;      // the organisation's own app registration instead of the public client

    bool Teams() const { return Chat || KanaalLezen || KanaalPosten; }
    // The parts that act in the name of one service-desk account, which signs in itself.
    bool Servicedesk() const { return Mail || Teams(); }
    // The parts that only work with an own app registration.
    bool EigenAppNodig() const { return Intune || Inloggen; }
};

// The names of the values in the wizard's record (store::toestand::MsWizard).
namespace wizard {
inline constexpr std::string_view Open = "open";
inline constexpr std::string_view Stap = "stap";
inline constexpr std::string_view KeuzeMail = "keuze_mail";
inline constexpr std::string_view KeuzeChat = "keuze_chat";
inline constexpr std::string_view KeuzeKanaalLezen = "keuze_kanaal_lezen";
inline constexpr std::string_view KeuzeKanaalPosten = "keuze_kanaal_posten";
inline constexpr std::string_view KeuzeIntune = "keuze_intune";
inline constexpr std::string_view Manier = "manier";
inline constexpr std::string_view Account = "account";
}  // namespace wizard
// The names of the values in the pending device sign-in's record (store::toestand::MsAanmelding).
namespace aanmelding {
inline constexpr std::string_view UserCode = "user_code";
inline constexpr std::string_view Uri = "uri";
inline constexpr std::string_view Tijd = "tijd";
inline constexpr std::string_view Doel = "doel";
}  // namespace aanmelding

// One value of the wizard's record, or of its pending sign-in's; empty when absent. Through
// a change, its pending value first.
std::string msWizardWaarde(store::Store& db, std::string_view naam);
std::string msWizardWaarde(store::KoppelingWijziging& w, std::string_view naam);
std::string msAanmeldWaarde(store::Store& db, std::string_view naam);
// Sets one value of the wizard's record, or of its pending sign-in's, at the change's Bewaar.
void zetMsWizard(store::KoppelingWijziging& w, std::string_view naam, std::string_view waarde);
void zetMsAanmelding(store::KoppelingWijziging& w, std::string_view naam, std::string_view waarde);

// A refresh token is stored: ms_refresh, or one of the older graph_refresh and teams_refresh.
bool msGekoppeld(store::InstellingLezer& db);
// The wizard shows by itself: opened on purpose, or nothing is linked yet.
bool msWizardActief(store::Store& db);
// The current choice, also for installations linked before there was a choice.
msKeuze msHuidigeKeuze(store::Store& db);

// The steps of a choice in order: "kies", "account", "app", "certificaat", "rechten",
// "toestemming", "aanmelden", "kanaal", "test", each only where the choice needs it.
std::vector<std::string> msStappen(const msKeuze& k);
// The step after `stap`, or "test" when it is the last or not a step of the choice.
std::string msVolgendeStap(const msKeuze& k, std::string_view stap);
// The step before `stap`; empty when it is the first or not a step of the choice.
std::string msVorigeStap(const msKeuze& k, std::string_view stap);
// The step a page shows for the query's "stap" value (`gevraagd`); empty: the status screen.
std::string msStapUitVerzoek(store::Store& db, std::string_view gevraagd, const msKeuze& k);

// The Graph permissions the app registration needs, each once, in a fixed order.
struct msRechten {
    std::vector<std::string> gedelegeerd;  // always starting with User.Read
    std::vector<std::string> applicatie;
};
msRechten msRechtenVoor(const msKeuze& k);

// `a` followed by each entry of `b` not yet in the result (exact comparison), joined by
// single spaces. Duplicates within `a` stay.
std::string voegScopesSamen(std::string_view a, std::string_view b);
// The delegated scope a sign-in for the choice asks.
std::string msScopeVoorKeuze(store::InstellingLezer& db, const msKeuze& k);
// Consent covers the choice's scope: given by an administrator, or held by the stored token.
bool msToestemmingKlaar(store::InstellingLezer& db, const msKeuze& k);

// The tenant to sign in at: the given one (one leading "@" dropped), else ms_tenant,
// else graph_tenant, else the account's domain; "organizations" for nothing or "common".
std::string msAanmeldTenant(store::InstellingLezer& db, std::string_view tenant, std::string_view account);

// A device code asked for a sign-in, with the tenant it was asked at.
struct msCode {
    graph::DeviceCodeStart code;
    std::string tenant;
};
// Asks a device code at the sign-in base (graph_login) for the tenant, the client of
// ClientID and the scope. Refused at a named tenant while no own client id is set, it asks
// once more at "organizations", which is then the tenant used.
[[nodiscard]] Uitkomst<msCode> msCodeAanvragen(store::InstellingLezer& db, std::string_view tenant,
                                               std::string_view scope);

// The boxes of the choice form as ticked.
struct msKeuzeFormulier {
    bool mail = false, chat = false, kanaalLezen = false, kanaalPosten = false, gebruikers = false, apparaten = false,
         intune = false, inloggen = false;
};
// Stores a choice in one transaction and gives the step that follows "kies" for it. With
// nothing ticked the stored choice stays, the wizard's notice says so and the step is "kies".
[[nodiscard]] Uitkomst<std::string> msKeuzeBewaren(store::Store& db, msKeuzeFormulier f);
// Closes the wizard; no connection changes.
[[nodiscard]] Leeg msWizardSluiten(store::Store& db);

// Forgets an own client id once the choice no longer needs an own app.
[[nodiscard]] Leeg msManierToepassen(store::Store& db);
// Drops the pending device code (its request time stays).
[[nodiscard]] Leeg msCodeLeeg(store::KoppelingWijziging& w);
// Drops a pending code older than 900 seconds (or with an unreadable time), and the
// step marker that only pointed at it.
[[nodiscard]] Leeg msOudeCodeOpruimen(store::Store& db);

}  // namespace orvanta::msbeheer
