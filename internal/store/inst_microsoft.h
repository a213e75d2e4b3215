// The settings of the Microsoft 365, Graph and Teams connections and their sign-ins.
#pragma once

#include "store/instellingdef.h"

namespace orvanta::store::inst {

inline constexpr InstellingDef MsClient{
    .sleutel = "ms_client", .soort = S::tekst, .standaard = "", .maxLengte = 200, .recht = kKoppelingen};
inline constexpr InstellingDef MsTenant{
    .sleutel = "ms_tenant", .soort = S::tekst, .standaard = "", .maxLengte = 200, .recht = kKoppelingen};
// Hours between directory imports; 0: only by hand.
inline constexpr InstellingDef EntraIntervalUren{.sleutel = "entra_interval_uren",
                                                 .soort = S::getal,
                                                 .standaard = "0",
                                                 .min = 0,
                                                 .max = INT32_MAX,
                                                 .recht = kKoppelingen};
inline constexpr InstellingDef EntraFotos{
    .sleutel = "entra_fotos", .soort = S::schakelaar, .standaard = "0", .recht = kKoppelingen};
// The Microsoft 365 features the administrator chose, comma-separated: mail, teams,
// gebruikers, inventaris, inloggen.
inline constexpr InstellingDef MsFuncties{
    .sleutel = "ms_functies", .soort = S::tekst, .standaard = "", .maxLengte = 100, .recht = kKoppelingen};
inline constexpr InstellingDef MsMailAan{
    .sleutel = "ms_mail_aan", .soort = S::schakelaar, .standaard = "0", .recht = kKoppelingen};
inline constexpr InstellingDef MsKanaalLezen{
    .sleutel = "ms_kanaal_lezen", .soort = S::schakelaar, .standaard = "0", .recht = kKoppelingen};
inline constexpr InstellingDef MsKanaalPosten{
    .sleutel = "ms_kanaal_posten", .soort = S::schakelaar, .standaard = "0", .recht = kKoppelingen};
// The Microsoft 365 wizard's switches and what its sign-ins returned; its progress between
// requests is its status record (toestand::MsWizard, toestand::MsAanmelding).
inline constexpr InstellingDef MsChatAan{
    .sleutel = "ms_chat_aan", .soort = S::schakelaar, .standaard = "0", .recht = kKoppelingen};
inline constexpr InstellingDef MsAccount{
    .sleutel = "ms_account", .soort = S::tekst, .standaard = "", .maxLengte = 320, .recht = kKoppelingen};
inline constexpr InstellingDef MsScopes{
    .sleutel = "ms_scopes", .soort = S::tekst, .standaard = "", .maxLengte = 2000, .recht = kKoppelingen};
inline constexpr InstellingDef MsToestemmingDoor{
    .sleutel = "ms_toestemming_door", .soort = S::tekst, .standaard = "", .maxLengte = 320, .recht = kKoppelingen};
inline constexpr InstellingDef MsToestemmingScope{
    .sleutel = "ms_toestemming_scope", .soort = S::tekst, .standaard = "", .maxLengte = 2000, .recht = kKoppelingen};
inline constexpr InstellingDef MsTokenOp{
    .sleutel = "ms_token_op", .soort = S::tekst, .standaard = "", .maxLengte = 40, .recht = kKoppelingen};
inline constexpr InstellingDef GraphTenant{
    .sleutel = "graph_tenant", .soort = S::tekst, .standaard = "", .maxLengte = 200, .recht = kKoppelingen};
inline constexpr InstellingDef GraphClient{
    .sleutel = "graph_client", .soort = S::tekst, .standaard = "", .maxLengte = 200, .recht = kKoppelingen};
inline constexpr InstellingDef GraphMailbox{
    .sleutel = "graph_mailbox", .soort = S::tekst, .standaard = "", .maxLengte = 254, .recht = kKoppelingen};
// The older connection's account, last test and sign-in log, its device sign-in and error:
// shown on the integrations page.
inline constexpr InstellingDef GraphAccount{
    .sleutel = "graph_account", .soort = S::tekst, .standaard = "", .maxLengte = 400, .recht = kKoppelingen};
inline constexpr InstellingDef GraphBasis{
    .sleutel = "graph_basis", .soort = S::adres, .standaard = "", .maxLengte = 2000, .recht = "beheerder"};
inline constexpr InstellingDef GraphLogin{
    .sleutel = "graph_login", .soort = S::adres, .standaard = "", .maxLengte = 2000, .recht = "beheerder"};
inline constexpr InstellingDef BotLogin{
    .sleutel = "bot_login", .soort = S::adres, .standaard = "", .maxLengte = 2000, .recht = "beheerder"};
inline constexpr InstellingDef BotAppID{
    .sleutel = "bot_app_id", .soort = S::tekst, .standaard = "", .maxLengte = 200, .recht = kKoppelingen};
inline constexpr InstellingDef MailGedeeldAdres{
    .sleutel = "mail_gedeeld_adres", .soort = S::tekst, .standaard = "", .maxLengte = 254, .recht = kKoppelingen};
inline constexpr InstellingDef PostbusKeuze{
    .sleutel = "postbus_keuze", .soort = S::tekst, .standaard = "", .maxLengte = 20, .recht = kKoppelingen};
inline constexpr InstellingDef TeamsActief{
    .sleutel = "teams_actief", .soort = S::schakelaar, .standaard = "0", .recht = kKoppelingen};
inline constexpr InstellingDef TeamsAccount{
    .sleutel = "teams_account", .soort = S::tekst, .standaard = "", .maxLengte = 254, .recht = kKoppelingen};
inline constexpr InstellingDef TeamsTenant{
    .sleutel = "teams_tenant", .soort = S::tekst, .standaard = "", .maxLengte = 200, .recht = kKoppelingen};
inline constexpr InstellingDef TeamsKanaalTeam{
    .sleutel = "teams_kanaal_team", .soort = S::tekst, .standaard = "", .maxLengte = 200, .recht = kKoppelingen};
inline constexpr InstellingDef TeamsKanaalTeamNaam{
    .sleutel = "teams_kanaal_team_naam", .soort = S::tekst, .standaard = "", .maxLengte = 500, .recht = kKoppelingen};
inline constexpr InstellingDef TeamsKanaalID{
    .sleutel = "teams_kanaal_id", .soort = S::tekst, .standaard = "", .maxLengte = 500, .recht = kKoppelingen};
inline constexpr InstellingDef TeamsKanaalKanaalNaam{
    .sleutel = "teams_kanaal_kanaal_naam", .soort = S::tekst, .standaard = "", .maxLengte = 500, .recht = kKoppelingen};
// What the Teams intake passes leave behind: the moment a Microsoft account was
// linked (chats are read from then on), the moment the channel was chosen, and the
// last check, error and outcome of each pass.
inline constexpr InstellingDef MsGekoppeldOp{
    .sleutel = "ms_gekoppeld_op", .soort = S::tekst, .standaard = "", .maxLengte = 40, .recht = kKoppelingen};
inline constexpr InstellingDef TeamsKanaalSinds{
    .sleutel = "teams_kanaal_sinds", .soort = S::tekst, .standaard = "", .maxLengte = 40, .recht = kKoppelingen};
// The client id the shared mailbox's refresh token was given to, which alone can refresh it:
// it goes with that token wherever the token goes.
inline constexpr InstellingDef MailClient{
    .sleutel = "mail_client", .soort = S::tekst, .standaard = "", .maxLengte = 200, .recht = kKoppelingen};
// The older connection routes: the mailbox link's status, the app left behind after
// signing off and the Teams bot's switches.
inline constexpr InstellingDef GraphAfmeldClient{
    .sleutel = "graph_afmeld_client", .soort = S::tekst, .standaard = "", .maxLengte = 200, .recht = kKoppelingen};
inline constexpr InstellingDef GraphAfmeldMailbox{
    .sleutel = "graph_afmeld_mailbox", .soort = S::tekst, .standaard = "", .maxLengte = 254, .recht = kKoppelingen};
inline constexpr InstellingDef TeamsKanaalLezenAan{
    .sleutel = "teams_kanaal_lezen", .soort = S::schakelaar, .standaard = "0", .recht = kKoppelingen};
inline constexpr InstellingDef TeamsKanaalPostenAan{
    .sleutel = "teams_kanaal_posten", .soort = S::schakelaar, .standaard = "0", .recht = kKoppelingen};
inline constexpr InstellingDef TeamsChat{
    .sleutel = "teams_chat", .soort = S::schakelaar, .standaard = "0", .recht = kKoppelingen};
inline constexpr InstellingDef TeamsEndpoint{
    .sleutel = "teams_endpoint", .soort = S::tekst, .standaard = "", .maxLengte = 2000, .recht = kKoppelingen};

}  // namespace orvanta::store::inst
