// The sealed secrets among the settings.
#pragma once

#include "store/instellingdef.h"

namespace orvanta::store::inst {

// Sealed secrets: stored sealed, read opened with Store::Geheim, never shown,
// logged or exported. The start-up pass seals them in this order.
inline constexpr InstellingDef MsRefresh{
    .sleutel = "ms_refresh", .soort = S::geheim, .standaard = "", .maxLengte = kLijst, .recht = kKoppelingen};
// The pending device code is a credential for as long as it lives: sealed like the refresh token.
inline constexpr InstellingDef MsCode{
    .sleutel = "ms_code", .soort = S::geheim, .standaard = "", .maxLengte = kSleutelTekst, .recht = kKoppelingen};
// Refresh tokens such as this one take the wide kLijst limit, while the device codes stop at
// kSleutelTekst. Being inline, each definition has one address in the whole program, so the
// pointers in kGeheimen mean the same object wherever this header is included.
inline constexpr InstellingDef GraphRefresh{
    .sleutel = "graph_refresh", .soort = S::geheim, .standaard = "", .maxLengte = kLijst, .recht = kKoppelingen};
inline constexpr InstellingDef TeamsRefresh{
    .sleutel = "teams_refresh", .soort = S::geheim, .standaard = "", .maxLengte = kLijst, .recht = kKoppelingen};
// Belongs with the plain setting mail_client, the client id this token was given to. Replacing or
// moving one without the other leaves a token that cannot be refreshed.
inline constexpr InstellingDef MailRefresh{
    .sleutel = "mail_refresh", .soort = S::geheim, .standaard = "", .maxLengte = kLijst, .recht = kKoppelingen};
inline constexpr InstellingDef GraphGeheim{
    .sleutel = "graph_geheim", .soort = S::geheim, .standaard = "", .maxLengte = kLijst, .recht = kKoppelingen};
inline constexpr InstellingDef BotGeheim{
    .sleutel = "bot_geheim", .soort = S::geheim, .standaard = "", .maxLengte = kLijst, .recht = kKoppelingen};
inline constexpr InstellingDef IntuneCertPem{
    .sleutel = "intune_cert_pem", .soort = S::geheim, .standaard = "", .maxLengte = kLijst, .recht = kKoppelingen};
// Only the token is sealed: the management address and the group beside it are plain text settings
// in inst_diensten.h, limited to 500.
inline constexpr InstellingDef RemoteNetbirdToken{
    .sleutel = "remote_netbird_token", .soort = S::geheim, .standaard = "", .maxLengte = kLijst, .recht = kKoppelingen};
inline constexpr InstellingDef RemoteKeyNieuw{
    .sleutel = "remote_key_nieuw", .soort = S::geheim, .standaard = "", .maxLengte = kLijst, .recht = kKoppelingen};
inline constexpr InstellingDef RemoteKeySupport{
    .sleutel = "remote_key_support", .soort = S::geheim, .standaard = "", .maxLengte = kLijst, .recht = kKoppelingen};
// From here the right is "beheerder" for the four HTTPS secrets, narrower than kKoppelingen above.
// The matching https_ca_cert is an ordinary text setting under that same right, so certificate and
// key differ in kind, not in who may manage them.
inline constexpr InstellingDef HttpsCaSleutel{
    .sleutel = "https_ca_sleutel", .soort = S::geheim, .standaard = "", .maxLengte = kLijst, .recht = "beheerder"};
inline constexpr InstellingDef HttpsSleutel{
    .sleutel = "https_sleutel", .soort = S::geheim, .standaard = "", .maxLengte = kLijst, .recht = "beheerder"};
inline constexpr InstellingDef HttpsLeAccount{
    .sleutel = "https_le_account", .soort = S::geheim, .standaard = "", .maxLengte = kLijst, .recht = "beheerder"};
// The login that goes with it, https_le_dns_login, is stored as plain text with a limit of 200;
// this half is sealed.
inline constexpr InstellingDef HttpsLeDnsSleutel{
    .sleutel = "https_le_dns_sleutel", .soort = S::geheim, .standaard = "", .maxLengte = kLijst, .recht = "beheerder"};
inline constexpr InstellingDef SmtpGeheim{
    .sleutel = "smtp_geheim", .soort = S::geheim, .standaard = "", .maxLengte = kLijst, .recht = kKoppelingen};
inline constexpr InstellingDef AiSleutel{
    .sleutel = "ai_sleutel", .soort = S::geheim, .standaard = "", .maxLengte = kLijst, .recht = kKoppelingen};
inline constexpr InstellingDef BackupWachtwoord{
    .sleutel = "backup_wachtwoord", .soort = S::geheim, .standaard = "", .maxLengte = kLijst, .recht = "beheerder"};
// The one secret here with an empty right; the others name kKoppelingen or "beheerder". Keep that
// difference in mind when copying a definition.
inline constexpr InstellingDef VolgGeheim{
    .sleutel = "volg_geheim", .soort = S::geheim, .standaard = "", .maxLengte = kLijst, .recht = ""};
// The pending device codes of the shared mailbox and the Teams chat, sealed like ms_code.
inline constexpr InstellingDef MailCode{
    .sleutel = "mail_code", .soort = S::geheim, .standaard = "", .maxLengte = kSleutelTekst, .recht = kKoppelingen};
// Declared last but sealed early: MailCode and TeamsCode stand third and fourth in kGeheimen,
// right after MsCode. The array decides the order, not the place of the definition, and a new
// secret that is defined but not added there is passed over by any loop over the array.
inline constexpr InstellingDef TeamsCode{
    .sleutel = "teams_code", .soort = S::geheim, .standaard = "", .maxLengte = kSleutelTekst, .recht = kKoppelingen};

// The sealed secrets, in the order the start-up pass seals them.
inline constexpr const InstellingDef* kGeheimen[] = {
    &MsRefresh,        &MsCode,           &MailCode,     &TeamsCode,      &GraphRefresh,       &TeamsRefresh,
    &MailRefresh,      &GraphGeheim,      &BotGeheim,    &IntuneCertPem,  &RemoteNetbirdToken, &RemoteKeyNieuw,
    &RemoteKeySupport, &HttpsCaSleutel,   &HttpsSleutel, &HttpsLeAccount, &HttpsLeDnsSleutel,  &SmtpGeheim,
    &AiSleutel,        &BackupWachtwoord, &VolgGeheim,
};

}  // namespace orvanta::store::inst
