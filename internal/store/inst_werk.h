// Switches, texts and state read by the pages and the workers, kept as stored: these are
// read and written by the code, never by the settings save. Also network and HTTPS.
#pragma once

#include "store/instellingdef.h"

namespace orvanta::store {

// The manifest address that older versions stored as the default of `update_manifest`;
// Seed removes exactly that value.
inline constexpr std::string_view VorigManifestAdres = "https://updates.orvanta.nl/orvanta-update/latest.json";

}  // namespace orvanta::store

namespace orvanta::store::inst {

// Language, time and the start checklist
inline constexpr InstellingDef Taal{.sleutel = "taal", .soort = S::tekst, .standaard = "", .maxLengte = 20};
inline constexpr InstellingDef MeldingTaal{
    .sleutel = "melding_taal", .soort = S::tekst, .standaard = "en", .maxLengte = 20};
inline constexpr InstellingDef Tijdzone{
    .sleutel = "tijdzone", .soort = S::tekst, .standaard = "Europe/Amsterdam", .maxLengte = 100};
inline constexpr InstellingDef BewaartermijnGekozen{
    .sleutel = "bewaartermijn_gekozen", .soort = S::schakelaar, .standaard = "0"};
inline constexpr InstellingDef LogoVersie{
    .sleutel = "logo_versie", .soort = S::tekst, .standaard = "", .maxLengte = 100};
inline constexpr InstellingDef PubliekeURL{
    .sleutel = "publieke_url", .soort = S::adres, .standaard = "", .maxLengte = 2000};
inline constexpr InstellingDef UpdateManifest{
    .sleutel = "update_manifest", .soort = S::adres, .standaard = "", .maxLengte = 2000, .recht = "beheerder"};
inline constexpr InstellingDef EigenNetwerk{
    .sleutel = "eigen_netwerk", .soort = S::tekst, .standaard = "", .maxLengte = kLijst};
inline constexpr InstellingDef EigenNetwerkFout{
    .sleutel = "eigen_netwerk_fout", .soort = S::tekst, .standaard = "", .maxLengte = kLijst};
inline constexpr InstellingDef MeldingOverDagen{
    .sleutel = "melding_over_dagen", .soort = S::getal, .standaard = "3", .min = 0, .max = 3650};

// Messages to callers
inline constexpr InstellingDef MelderNieuwAan{.sleutel = "melder_nieuw_aan", .soort = S::schakelaar, .standaard = "1"};
inline constexpr InstellingDef MelderGeslotenAan{
    .sleutel = "melder_gesloten_aan", .soort = S::schakelaar, .standaard = "1"};
inline constexpr InstellingDef MelderAntwoordAan{
    .sleutel = "melder_antwoord_aan", .soort = S::schakelaar, .standaard = "0"};
inline constexpr InstellingDef MelderViaMail{.sleutel = "melder_via_mail", .soort = S::schakelaar, .standaard = "0"};
inline constexpr InstellingDef MelderViaTeams{.sleutel = "melder_via_teams", .soort = S::schakelaar, .standaard = "0"};
inline constexpr InstellingDef MelderVolglink{.sleutel = "melder_volglink", .soort = S::schakelaar, .standaard = "0"};
inline constexpr InstellingDef MelderOpgelostAan{
    .sleutel = "melder_opgelost_aan", .soort = S::schakelaar, .standaard = "1"};
// The chosen template of a caller message per event and audience (a template id; 0 the default).
inline constexpr InstellingDef MelderNieuwIntern{
    .sleutel = "melder_nieuw_intern", .soort = S::getal, .standaard = "0", .min = 0, .max = INT32_MAX};
inline constexpr InstellingDef MelderNieuwExtern{
    .sleutel = "melder_nieuw_extern", .soort = S::getal, .standaard = "0", .min = 0, .max = INT32_MAX};
inline constexpr InstellingDef MelderGeslotenIntern{
    .sleutel = "melder_gesloten_intern", .soort = S::getal, .standaard = "0", .min = 0, .max = INT32_MAX};
inline constexpr InstellingDef MelderGeslotenExtern{
    .sleutel = "melder_gesloten_extern", .soort = S::getal, .standaard = "0", .min = 0, .max = INT32_MAX};
inline constexpr InstellingDef MelderAntwoordIntern{
    .sleutel = "melder_antwoord_intern", .soort = S::getal, .standaard = "0", .min = 0, .max = INT32_MAX};
inline constexpr InstellingDef MelderAntwoordExtern{
    .sleutel = "melder_antwoord_extern", .soort = S::getal, .standaard = "0", .min = 0, .max = INT32_MAX};

// Backups and restore
inline constexpr InstellingDef BackupMap{
    .sleutel = "backup_map", .soort = S::tekst, .standaard = "", .maxLengte = 4000, .recht = "beheerder"};
inline constexpr InstellingDef BackupSleutelMee{
    .sleutel = "backup_sleutel_mee", .soort = S::schakelaar, .standaard = "0", .recht = "beheerder"};

// Updates: the administrator's choices, then what the update worker remembers
inline constexpr InstellingDef UpdateControle{
    .sleutel = "updatecontrole", .soort = S::schakelaar, .standaard = "1", .recht = "beheerder"};
inline constexpr InstellingDef UpdateAuto{
    .sleutel = "update_auto", .soort = S::schakelaar, .standaard = "0", .recht = "beheerder"};
inline constexpr InstellingDef UpdateTijd{
    .sleutel = "update_tijd", .soort = S::tekst, .standaard = "", .maxLengte = 20, .recht = "beheerder"};
inline constexpr InstellingDef UpdateBackup{
    .sleutel = "update_backup", .soort = S::tekst, .standaard = "", .maxLengte = 20, .recht = "beheerder"};

// The export, the directory import and the inventory
inline constexpr std::string_view kExportScheiding[] = {"puntkomma", "komma", "tab"};
inline constexpr InstellingDef ExportScheiding{
    .sleutel = "export_scheiding", .soort = S::keuze, .standaard = "puntkomma", .keuzes = kExportScheiding};
// The moment from which the scheduled directory import runs, as the administrator chose it.
inline constexpr InstellingDef EntraStart{
    .sleutel = "entra_start", .soort = S::tekst, .standaard = "", .maxLengte = 40};
// The moment up to which a mailbox was read: "mail_vanaf_" + the mailbox's id.
inline constexpr InstellingDef MailVanaf{
    .sleutel = "mail_vanaf_", .soort = S::moment, .standaard = "", .maxLengte = 40, .familie = true};
// The authserv-id whose Authentication-Results verdict counts for a mailbox, when the
// administrator named one: "mail_authserv_" + the mailbox's id.
inline constexpr InstellingDef MailAuthserv{.sleutel = "mail_authserv_",
                                            .soort = S::tekst,
                                            .standaard = "",
                                            .maxLengte = 253,
                                            .recht = "koppelingen.beheren",
                                            .familie = true};
inline constexpr InstellingDef MailPostbusHoogste{
    .sleutel = "mail_postbus_hoogste", .soort = S::getal, .standaard = "0", .min = 0, .max = INT32_MAX};
// The next number of a ticket series: "nummer_reeks_" + the series' fixed part.
inline constexpr InstellingDef NummerReeks{
    .sleutel = "nummer_reeks_", .soort = S::getal, .standaard = "0", .min = 0, .max = INT32_MAX, .familie = true};
// A user's chosen order of the queue: "wachtrij_volgorde_" + the user's id.
inline constexpr InstellingDef WachtrijVolgorde{
    .sleutel = "wachtrij_volgorde_", .soort = S::tekst, .standaard = "binnen:af", .maxLengte = 100, .familie = true};

// Network and HTTPS (the port and the certificate decide how the desk is reached)
inline constexpr InstellingDef HttpsBron{
    .sleutel = "https_bron", .soort = S::tekst, .standaard = "", .maxLengte = 20, .recht = "beheerder"};
inline constexpr InstellingDef HttpsCert{
    .sleutel = "https_cert", .soort = S::tekst, .standaard = "", .maxLengte = kLijst, .recht = "beheerder"};
inline constexpr InstellingDef HttpsLeNaam{
    .sleutel = "https_le_naam", .soort = S::tekst, .standaard = "", .maxLengte = 253, .recht = "beheerder"};
inline constexpr InstellingDef HttpsLeControle{
    .sleutel = "https_le_controle", .soort = S::tekst, .standaard = "", .maxLengte = 20, .recht = "beheerder"};
inline constexpr InstellingDef HttpsCaCert{
    .sleutel = "https_ca_cert", .soort = S::tekst, .standaard = "", .maxLengte = kLijst, .recht = "beheerder"};
inline constexpr InstellingDef HttpsNamen{
    .sleutel = "https_namen", .soort = S::tekst, .standaard = "", .maxLengte = kLijst, .recht = "beheerder"};
// Only "0" switches the redirect off.
inline constexpr InstellingDef HttpsDoorsturen{
    .sleutel = "https_doorsturen", .soort = S::tekst, .standaard = "", .maxLengte = 1, .recht = "beheerder"};
inline constexpr InstellingDef HttpsLeDns{
    .sleutel = "https_le_dns", .soort = S::tekst, .standaard = "", .maxLengte = 20, .recht = "beheerder"};
inline constexpr InstellingDef HttpsLeDnsLogin{
    .sleutel = "https_le_dns_login", .soort = S::tekst, .standaard = "", .maxLengte = 200, .recht = "beheerder"};
inline constexpr InstellingDef HttpsLeInvoer{
    .sleutel = "https_le_invoer", .soort = S::tekst, .standaard = "", .maxLengte = 253, .recht = "beheerder"};
inline constexpr InstellingDef HttpsUploadVertrouwd{
    .sleutel = "https_upload_vertrouwd", .soort = S::tekst, .standaard = "", .maxLengte = 1, .recht = "beheerder"};
inline constexpr InstellingDef FirewallRegel{.sleutel = "firewall_regel", .soort = S::schakelaar, .standaard = "0"};

}  // namespace orvanta::store::inst
