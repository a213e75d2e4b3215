// The catalogue of settings: every setting the desk reads, declared once with its
// kind, default, range or choices, longest text and the right that changes it.
// Code names a setting by its entry here (inst::ArchiefNaJaren), never by a
// literal key, and reads it through the typed readers of InstellingLezer.
#pragma once

#include <climits>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "fout/fout.h"

namespace orvanta::store {

// The default address of the local model server (its standard port on this machine).
inline constexpr std::string_view StandaardAIAdres = "http://localhost:11434";
// The manifest address that older versions stored as the default of `update_manifest`;
// Seed removes exactly that value.
inline constexpr std::string_view VorigManifestAdres = "https://updates.orvanta.nl/orvanta-update/latest.json";

// One decimal integer from the start of a text, the way settings are read as
// numbers: leading white space is skipped, but a line feed before the number
// makes the text unreadable; then an optional sign and at least one digit;
// whatever follows is ignored. std::nullopt when unreadable or outside 64 bits.
std::optional<int64_t> LeesGeheelGetal(std::string_view tekst);

enum class InstellingSoort {
    getal,       // whole number within [min, max]
    schakelaar,  // "1" or "0"
    keuze,       // one of `keuzes`
    tekst,       // at most `maxLengte` characters
    adres,       // empty, or a web address beginning with "https://" or "http://"
    moment,      // empty, a date "2026-03-05", a date and time "2026-03-05T14:07", or a stored moment
    geheim,      // a sealed secret (read with Geheim; never shown, logged or exported)
};

struct InstellingDef {
    std::string_view sleutel;
    InstellingSoort soort;
    // The value read when the stored one is empty or unusable. The first value a new
    // desk gets may differ: Seed writes that one (standaardInstellingen).
    std::string_view standaard;
    int64_t min = 0, max = 0;
    // A number outside the range reads as the nearest bound instead of the default.
    bool klem = false;
    std::span<const std::string_view> keuzes = {};
    std::size_t maxLengte = 500;  // characters, for every kind
    std::string_view recht = "instellingen.beheren";
    // A family of keys: `sleutel` is their prefix, followed by an id ("mail_vanaf_3").
    bool familie = false;

    // The default of a number.
    int64_t standaardGetal() const;
    // The key of one member of a family.
    std::string lid(std::string_view id) const { return std::string(sleutel) + std::string(id); }
    std::string lid(int64_t id) const { return lid(std::to_string(id)); }
};

// Why a value does not fit its setting.
enum class Weigering { geen, geenGetal, buitenBereik, teLang, geenKeuze, geenAdres, geenMoment };

// Whether `waarde` (as it would be stored) fits the setting.
Weigering Toets(const InstellingDef& def, std::string_view waarde);
// Why, in words for the log: "geen getal", "buiten het bereik", ...; empty for geen.
std::string_view WeigeringTekst(Weigering w);

// Every declared setting and family, and the one with this key (nullptr when none
// is): an exact key first, else the family whose prefix it begins with.
std::span<const InstellingDef* const> Catalogus();
const InstellingDef* ZoekInstelling(std::string_view sleutel);
// Whether the key is a setting or the member of a family of the catalogue.
bool IsGedeclareerd(std::string_view sleutel);

// Reading settings through the catalogue. Store is one; modules that only read
// settings need no more than this.
class InstellingLezer {
  public:
    virtual ~InstellingLezer() = default;

    // The stored text of a key as it stands; empty when missing.
    virtual std::string Instelling(std::string_view sleutel) = 0;
    // The stored text of a declared setting as it stands, for code that reads it
    // as written; a sealed secret is read with Store::Geheim.
    std::string Instelling(const InstellingDef& def) { return Instelling(def.sleutel); }
    // The value, or `terugval` when it is empty.
    std::string InstellingOf(std::string_view sleutel, std::string_view terugval);
    std::string InstellingOf(const InstellingDef& def, std::string_view terugval) {
        return InstellingOf(def.sleutel, terugval);
    }
    // A sealed setting's value, opened; empty when it cannot be opened.
    virtual std::string Geheim(std::string_view sleutel) = 0;
    std::string Geheim(const InstellingDef& def) { return Geheim(def.sleutel); }

    // A number within its range: an empty value reads as the default; a value that
    // is no whole number or lies outside the range reads as the default (or the
    // nearest bound for a clamped setting) and is logged once.
    int64_t Getal(const InstellingDef& def);
    // A switch: "1" on, "0" off, anything else the default.
    bool Aan(const InstellingDef& def);
    // A text, choice, address or moment: the stored value when it fits, else the
    // default (a value that does not fit is logged once). Empty stays empty unless
    // the setting is a choice without an empty choice.
    // A sealed secret reads as empty here: secrets are read opened with Store::Geheim.
    std::string Tekst(const InstellingDef& def);

  private:
    void meldOnbruikbaar(const InstellingDef& def, const std::string& waarde, std::string_view gebruikt);

    std::mutex gemeldMu_;
    std::set<std::string, std::less<>> gemeld_;  // guarded by gemeldMu_: "key=value" logged
};

// Reading and writing settings, for modules whose only writes are settings (a
// rotated token, a wizard's progress). Store is one.
class InstellingSchrijver : public InstellingLezer {
  public:
    // Writes the value; the old value stays when that fails. A declared setting takes
    // only what Toets lets through (kind ongeldig otherwise); empty, which reads as
    // the default, always fits; a sealed secret is not checked, as its sealed text is not the value.
    [[nodiscard]] virtual Leeg ZetInstelling(std::string_view sleutel, std::string_view waarde) = 0;
    [[nodiscard]] Leeg ZetInstelling(const InstellingDef& def, std::string_view waarde) {
        return ZetInstelling(def.sleutel, waarde);
    }
    // Stores the value sealed; nothing is written when it cannot be sealed.
    [[nodiscard]] virtual Leeg ZetGeheim(std::string_view sleutel, std::string_view waarde) = 0;
    [[nodiscard]] Leeg ZetGeheim(const InstellingDef& def, std::string_view waarde) {
        return ZetGeheim(def.sleutel, waarde);
    }
};

// ---- the declared settings
namespace inst {

using S = InstellingSoort;

inline constexpr std::string_view kNummerDatum[] = {"geen", "jaar", "dag"};
inline constexpr std::string_view kNummerScheiding[] = {"-", "geen"};
inline constexpr std::string_view kTfaBeleid[] = {"", "beheerders", "iedereen"};
inline constexpr std::string_view kTeamsAgentNaam[] = {"volledig", "voornaam", "uit"};
inline constexpr std::string_view kMelderVia[] = {"origineel", "kies"};

// Organisation and pages
inline constexpr InstellingDef OrganisatieNaam{
    .sleutel = "organisatie_naam", .soort = S::tekst, .standaard = "Mijn organisatie", .maxLengte = 200};
inline constexpr InstellingDef OrganisatieEmail{
    .sleutel = "organisatie_email", .soort = S::tekst, .standaard = "", .maxLengte = 254};
inline constexpr InstellingDef OrganisatieLogo{
    .sleutel = "organisatie_logo", .soort = S::tekst, .standaard = "", .maxLengte = 255};
inline constexpr InstellingDef InternDomeinen{
    .sleutel = "intern_domeinen", .soort = S::tekst, .standaard = "", .maxLengte = 4000};
inline constexpr InstellingDef WachtrijInterval{
    .sleutel = "wachtrij_interval", .soort = S::getal, .standaard = "30", .min = 10, .max = 300, .klem = true};
// The notice on the agents' overview has a right of its own.
inline constexpr InstellingDef MededelingTekst{.sleutel = "mededeling_tekst",
                                               .soort = S::tekst,
                                               .standaard = "",
                                               .maxLengte = 2000,
                                               .recht = "mededeling.instellen"};
inline constexpr InstellingDef MededelingStart{
    .sleutel = "mededeling_start", .soort = S::moment, .standaard = "", .recht = "mededeling.instellen"};
inline constexpr InstellingDef MededelingEind{
    .sleutel = "mededeling_eind", .soort = S::moment, .standaard = "", .recht = "mededeling.instellen"};
inline constexpr InstellingDef PrivacyTekst{
    .sleutel = "privacy_tekst", .soort = S::tekst, .standaard = "", .maxLengte = 300};
inline constexpr InstellingDef PrivacyURL{
    .sleutel = "privacy_url", .soort = S::adres, .standaard = "", .maxLengte = 2000};
inline constexpr InstellingDef ActieVertraging{
    .sleutel = "actie_vertraging", .soort = S::getal, .standaard = "0", .min = 0, .max = 3600};

// Working time, terms and priorities
inline constexpr InstellingDef Werkdagen{
    .sleutel = "werkdagen", .soort = S::tekst, .standaard = "1,2,3,4,5", .maxLengte = 20};
inline constexpr InstellingDef WerkdagVan{
    .sleutel = "werkdag_van", .soort = S::tekst, .standaard = "08:00", .maxLengte = 5};
inline constexpr InstellingDef WerkdagTot{
    .sleutel = "werkdag_tot", .soort = S::tekst, .standaard = "17:30", .maxLengte = 5};
// Terms in working minutes; the form takes 1 to 999 hours. 0: the general term holds.
inline constexpr int64_t kMaxTermijnMinuten = 999 * 60;
inline constexpr InstellingDef SlaReactie1{
    .sleutel = "sla_reactie_1", .soort = S::getal, .standaard = "60", .min = 0, .max = kMaxTermijnMinuten};
inline constexpr InstellingDef SlaOplossing1{
    .sleutel = "sla_oplossing_1", .soort = S::getal, .standaard = "240", .min = 0, .max = kMaxTermijnMinuten};
inline constexpr InstellingDef SlaReactie2{
    .sleutel = "sla_reactie_2", .soort = S::getal, .standaard = "240", .min = 0, .max = kMaxTermijnMinuten};
inline constexpr InstellingDef SlaOplossing2{
    .sleutel = "sla_oplossing_2", .soort = S::getal, .standaard = "960", .min = 0, .max = kMaxTermijnMinuten};
inline constexpr InstellingDef SlaReactie3{
    .sleutel = "sla_reactie_3", .soort = S::getal, .standaard = "960", .min = 0, .max = kMaxTermijnMinuten};
inline constexpr InstellingDef SlaOplossing3{
    .sleutel = "sla_oplossing_3", .soort = S::getal, .standaard = "2400", .min = 0, .max = kMaxTermijnMinuten};
// Working minutes: at most about ten years of working days, so that adding them to a
// moment stays well inside its range.
inline constexpr InstellingDef SlaReactieStandaard{
    .sleutel = "sla_reactie_standaard", .soort = S::getal, .standaard = "240", .min = 1, .max = 10'000'000};
inline constexpr InstellingDef SlaOplossingStandaard{
    .sleutel = "sla_oplossing_standaard", .soort = S::getal, .standaard = "960", .min = 1, .max = 10'000'000};
inline constexpr InstellingDef TermijnAutomatisch{
    .sleutel = "termijn_automatisch", .soort = S::schakelaar, .standaard = "0"};
inline constexpr InstellingDef Prioriteit1{
    .sleutel = "prioriteit_1", .soort = S::tekst, .standaard = "Spoed", .maxLengte = 50};
inline constexpr InstellingDef Prioriteit2{
    .sleutel = "prioriteit_2", .soort = S::tekst, .standaard = "Normaal", .maxLengte = 50};
inline constexpr InstellingDef Prioriteit3{
    .sleutel = "prioriteit_3", .soort = S::tekst, .standaard = "Laag", .maxLengte = 50};

// Ticket numbers
inline constexpr InstellingDef NummerPrefix{
    .sleutel = "nummer_prefix", .soort = S::tekst, .standaard = "", .maxLengte = 10};
inline constexpr InstellingDef NummerDatum{
    .sleutel = "nummer_datum", .soort = S::keuze, .standaard = "jaar", .keuzes = kNummerDatum};
inline constexpr InstellingDef NummerLengte{
    .sleutel = "nummer_lengte", .soort = S::getal, .standaard = "6", .min = 3, .max = 10, .klem = true};
inline constexpr InstellingDef NummerScheiding{
    .sleutel = "nummer_scheiding", .soort = S::keuze, .standaard = "-", .keuzes = kNummerScheiding};

// People and clean-up
inline constexpr InstellingDef SyncUitschakelen{
    .sleutel = "sync_uitschakelen", .soort = S::schakelaar, .standaard = "1"};
// Days; 0 never. Any longer count than a century is refused rather than read as "now".
inline constexpr InstellingDef HandmatigUitschakelenDagen{
    .sleutel = "handmatig_uitschakelen_dagen", .soort = S::getal, .standaard = "0", .min = 0, .max = 36500};
inline constexpr InstellingDef HandmatigVerwijderDagen{
    .sleutel = "handmatig_verwijder_dagen", .soort = S::getal, .standaard = "0", .min = 0, .max = 36500};
inline constexpr InstellingDef MelderZelfdeTeams{
    .sleutel = "melder_zelfde_teams", .soort = S::schakelaar, .standaard = "1"};
inline constexpr InstellingDef RechtenPerTeam{.sleutel = "rechten_per_team", .soort = S::schakelaar, .standaard = "0"};
inline constexpr InstellingDef MeldingenPerTeam{
    .sleutel = "meldingen_per_team", .soort = S::schakelaar, .standaard = "0"};
inline constexpr InstellingDef MeldingenKanaal{.sleutel = "meldingen_kanaal", .soort = S::schakelaar, .standaard = "0"};
inline constexpr InstellingDef TeamStandaard{
    .sleutel = "team_standaard", .soort = S::tekst, .standaard = "ICT Servicedesk", .maxLengte = 200};
inline constexpr InstellingDef TeamsAgentNaam{
    .sleutel = "teams_agent_naam", .soort = S::keuze, .standaard = "volledig", .keuzes = kTeamsAgentNaam};
inline constexpr InstellingDef MelderVia{
    .sleutel = "melder_via", .soort = S::keuze, .standaard = "origineel", .keuzes = kMelderVia};

// Security and sessions
inline constexpr InstellingDef AuditAan{.sleutel = "audit_aan", .soort = S::schakelaar, .standaard = "0"};
inline constexpr InstellingDef AuditInzage{.sleutel = "audit_inzage", .soort = S::schakelaar, .standaard = "0"};
inline constexpr InstellingDef AuditBewaarDagen{
    .sleutel = "audit_bewaar_dagen", .soort = S::getal, .standaard = "365", .min = 0, .max = 3650};
inline constexpr InstellingDef AchterProxy{.sleutel = "achter_proxy", .soort = S::schakelaar, .standaard = "0"};
// Hours; 0 no idle limit.
inline constexpr InstellingDef SessieInactiefUren{
    .sleutel = "sessie_inactief_uren", .soort = S::getal, .standaard = "12", .min = 0, .max = 720};
inline constexpr InstellingDef TfaBeleid{
    .sleutel = "tfa_beleid", .soort = S::keuze, .standaard = "", .keuzes = kTfaBeleid};
inline constexpr InstellingDef Poort{
    .sleutel = "poort", .soort = S::getal, .standaard = "0", .min = 0, .max = 65535, .recht = "beheerder"};
inline constexpr InstellingDef HttpsPoort{
    .sleutel = "https_poort", .soort = S::getal, .standaard = "443", .min = 1, .max = 65535, .recht = "beheerder"};

// Retention, archive and backups (days and years; 0 keeps for ever, and so does an unusable value)
inline constexpr InstellingDef BewaarTijdlijnDagen{
    .sleutel = "bewaar_tijdlijn_dagen", .soort = S::getal, .standaard = "0", .min = 0, .max = 3650};
inline constexpr InstellingDef BewaarMeldingenDagen{
    .sleutel = "bewaar_meldingen_dagen", .soort = S::getal, .standaard = "0", .min = 0, .max = 3650};
inline constexpr InstellingDef BewaarMailDagen{
    .sleutel = "bewaar_mail_dagen", .soort = S::getal, .standaard = "0", .min = 0, .max = 3650};
inline constexpr InstellingDef PrullenbakLegenDagen{
    .sleutel = "prullenbak_legen_dagen", .soort = S::getal, .standaard = "0", .min = 0, .max = 3650};
inline constexpr InstellingDef ArchiefNaJaren{
    .sleutel = "archief_na_jaren", .soort = S::getal, .standaard = "0", .min = 0, .max = 20};
inline constexpr InstellingDef ArchiefVerwijderNaJaren{
    .sleutel = "archief_verwijder_na_jaren", .soort = S::getal, .standaard = "0", .min = 0, .max = 50};
inline constexpr InstellingDef BackupAantal{
    .sleutel = "backup_aantal", .soort = S::getal, .standaard = "14", .min = 1, .max = 365};
inline constexpr InstellingDef BackupDagelijks{
    .sleutel = "backup_dagelijks", .soort = S::schakelaar, .standaard = "1", .recht = "beheerder"};
inline constexpr InstellingDef InventarisIntervalUren{
    .sleutel = "inventaris_interval_uren", .soort = S::getal, .standaard = "24", .min = 1, .max = 720};

// ---- switches, texts and state read by the pages and the workers
// Kept as stored: these are read and written by the code, never by the settings save.
inline constexpr std::size_t kLijst = 100'000;       // lists the desk writes itself
inline constexpr std::size_t kSleutelTekst = 4'000;  // a pending sign-in code, sealed

// Language, time and the start checklist
inline constexpr InstellingDef Taal{.sleutel = "taal", .soort = S::tekst, .standaard = "", .maxLengte = 20};
inline constexpr InstellingDef MeldingTaal{
    .sleutel = "melding_taal", .soort = S::tekst, .standaard = "en", .maxLengte = 20};
inline constexpr InstellingDef Tijdzone{
    .sleutel = "tijdzone", .soort = S::tekst, .standaard = "Europe/Amsterdam", .maxLengte = 100};
inline constexpr InstellingDef Startlijst{.sleutel = "startlijst", .soort = S::schakelaar, .standaard = "0"};
inline constexpr InstellingDef RechtenBekeken{.sleutel = "rechten_bekeken", .soort = S::schakelaar, .standaard = "0"};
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
inline constexpr InstellingDef MeldingenGelijk{
    .sleutel = "meldingen_gelijk", .soort = S::tekst, .standaard = "", .maxLengte = 20};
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
inline constexpr InstellingDef LaatsteBackupMap{
    .sleutel = "laatste_backup_map", .soort = S::tekst, .standaard = "", .maxLengte = 4000};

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
inline constexpr InstellingDef EntraRechten{
    .sleutel = "entra_rechten", .soort = S::tekst, .standaard = "", .maxLengte = kLijst};
inline constexpr InstellingDef InventarisSerienummers{
    .sleutel = "inventaris_serienummers", .soort = S::tekst, .standaard = "", .maxLengte = kLijst};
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
// "1" once a new authority replaced an earlier one, until the status page showed it.
inline constexpr InstellingDef HttpsCaNieuw{
    .sleutel = "https_ca_nieuw", .soort = S::tekst, .standaard = "", .maxLengte = 1};
inline constexpr InstellingDef HttpsNamen{
    .sleutel = "https_namen", .soort = S::tekst, .standaard = "", .maxLengte = kLijst, .recht = "beheerder"};
// Only "0" switches the redirect off.
inline constexpr InstellingDef HttpsDoorsturen{
    .sleutel = "https_doorsturen", .soort = S::tekst, .standaard = "", .maxLengte = 1, .recht = "beheerder"};
inline constexpr InstellingDef HttpsLeLaatst{
    .sleutel = "https_le_laatst", .soort = S::tekst, .standaard = "", .maxLengte = 40};
inline constexpr InstellingDef HttpsLeDns{
    .sleutel = "https_le_dns", .soort = S::tekst, .standaard = "", .maxLengte = 20, .recht = "beheerder"};
inline constexpr InstellingDef HttpsLeDnsLogin{
    .sleutel = "https_le_dns_login", .soort = S::tekst, .standaard = "", .maxLengte = 200, .recht = "beheerder"};
inline constexpr InstellingDef HttpsLeInvoer{
    .sleutel = "https_le_invoer", .soort = S::tekst, .standaard = "", .maxLengte = 253, .recht = "beheerder"};
inline constexpr InstellingDef HttpsUploadVertrouwd{
    .sleutel = "https_upload_vertrouwd", .soort = S::tekst, .standaard = "", .maxLengte = 1, .recht = "beheerder"};
inline constexpr InstellingDef FirewallRegel{.sleutel = "firewall_regel", .soort = S::schakelaar, .standaard = "0"};
inline constexpr InstellingDef FirewallVraag{.sleutel = "firewall_vraag", .soort = S::schakelaar, .standaard = "0"};

// Microsoft 365, Graph and Teams
inline constexpr std::string_view kKoppelingen = "koppelingen.beheren";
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
// The outcome of the last feature check, as JSON.
inline constexpr InstellingDef MsRechten{
    .sleutel = "ms_rechten", .soort = S::tekst, .standaard = "", .maxLengte = kLijst, .recht = kKoppelingen};
inline constexpr InstellingDef MsMailAan{
    .sleutel = "ms_mail_aan", .soort = S::schakelaar, .standaard = "0", .recht = kKoppelingen};
inline constexpr InstellingDef MsKanaalLezen{
    .sleutel = "ms_kanaal_lezen", .soort = S::schakelaar, .standaard = "0", .recht = kKoppelingen};
inline constexpr InstellingDef MsKanaalPosten{
    .sleutel = "ms_kanaal_posten", .soort = S::schakelaar, .standaard = "0", .recht = kKoppelingen};
// The Microsoft 365 wizard: its state between requests, the chosen parts and the pending device code.
inline constexpr InstellingDef MsChatAan{
    .sleutel = "ms_chat_aan", .soort = S::schakelaar, .standaard = "0", .recht = kKoppelingen};
inline constexpr InstellingDef MsWizard{
    .sleutel = "ms_wizard", .soort = S::tekst, .standaard = "", .maxLengte = 1, .recht = kKoppelingen};
inline constexpr InstellingDef MsStap{
    .sleutel = "ms_stap", .soort = S::tekst, .standaard = "", .maxLengte = 20, .recht = kKoppelingen};
inline constexpr InstellingDef MsKeuzeMail{
    .sleutel = "ms_keuze_mail", .soort = S::tekst, .standaard = "", .maxLengte = 1, .recht = kKoppelingen};
inline constexpr InstellingDef MsKeuzeChat{
    .sleutel = "ms_keuze_chat", .soort = S::tekst, .standaard = "", .maxLengte = 1, .recht = kKoppelingen};
inline constexpr InstellingDef MsKeuzeKanaalLezen{
    .sleutel = "ms_keuze_kanaal_lezen", .soort = S::tekst, .standaard = "", .maxLengte = 1, .recht = kKoppelingen};
inline constexpr InstellingDef MsKeuzeKanaalPosten{
    .sleutel = "ms_keuze_kanaal_posten", .soort = S::tekst, .standaard = "", .maxLengte = 1, .recht = kKoppelingen};
inline constexpr InstellingDef MsKeuzeIntune{
    .sleutel = "ms_keuze_intune", .soort = S::tekst, .standaard = "", .maxLengte = 1, .recht = kKoppelingen};
inline constexpr InstellingDef MsManier{
    .sleutel = "ms_manier", .soort = S::tekst, .standaard = "", .maxLengte = 20, .recht = kKoppelingen};
inline constexpr InstellingDef MsKeuzeAccount{
    .sleutel = "ms_keuze_account", .soort = S::tekst, .standaard = "", .maxLengte = 320, .recht = kKoppelingen};
inline constexpr InstellingDef MsKeuzeMailbox{
    .sleutel = "ms_keuze_mailbox", .soort = S::tekst, .standaard = "", .maxLengte = 320, .recht = kKoppelingen};
inline constexpr InstellingDef MsAccount{
    .sleutel = "ms_account", .soort = S::tekst, .standaard = "", .maxLengte = 320, .recht = kKoppelingen};
inline constexpr InstellingDef MsScopes{
    .sleutel = "ms_scopes", .soort = S::tekst, .standaard = "", .maxLengte = 2000, .recht = kKoppelingen};
inline constexpr InstellingDef MsUserCode{
    .sleutel = "ms_user_code", .soort = S::tekst, .standaard = "", .maxLengte = 100, .recht = kKoppelingen};
inline constexpr InstellingDef MsUri{
    .sleutel = "ms_uri", .soort = S::tekst, .standaard = "", .maxLengte = 2000, .recht = kKoppelingen};
inline constexpr InstellingDef MsCodeTijd{
    .sleutel = "ms_code_tijd", .soort = S::tekst, .standaard = "", .maxLengte = 30, .recht = kKoppelingen};
inline constexpr InstellingDef MsCodeDoel{
    .sleutel = "ms_code_doel", .soort = S::tekst, .standaard = "", .maxLengte = 20, .recht = kKoppelingen};
inline constexpr InstellingDef MsToestemmingDoor{
    .sleutel = "ms_toestemming_door", .soort = S::tekst, .standaard = "", .maxLengte = 320, .recht = kKoppelingen};
inline constexpr InstellingDef MsToestemmingScope{
    .sleutel = "ms_toestemming_scope", .soort = S::tekst, .standaard = "", .maxLengte = 2000, .recht = kKoppelingen};
inline constexpr InstellingDef MsTest{
    .sleutel = "ms_test", .soort = S::tekst, .standaard = "", .maxLengte = kLijst, .recht = kKoppelingen};
inline constexpr InstellingDef MsTestOp{
    .sleutel = "ms_test_op", .soort = S::tekst, .standaard = "", .maxLengte = 40, .recht = kKoppelingen};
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
inline constexpr InstellingDef TeamsLaatsteControle{
    .sleutel = "teams_laatste_controle", .soort = S::tekst, .standaard = "", .maxLengte = 40, .recht = kKoppelingen};
inline constexpr InstellingDef TeamsKanaalSinds{
    .sleutel = "teams_kanaal_sinds", .soort = S::tekst, .standaard = "", .maxLengte = 40, .recht = kKoppelingen};
inline constexpr InstellingDef TeamsKanaalControle{
    .sleutel = "teams_kanaal_controle", .soort = S::tekst, .standaard = "", .maxLengte = 40, .recht = kKoppelingen};
inline constexpr InstellingDef TeamsKanaalUitkomstTijd{.sleutel = "teams_kanaal_uitkomst_tijd",
                                                       .soort = S::tekst,
                                                       .standaard = "",
                                                       .maxLengte = 40,
                                                       .recht = kKoppelingen};
// The shared mailbox's own sign-in: its pending device code (sealed below), the client id
// its refresh token was given to, the step marker, the last error and read test.
inline constexpr InstellingDef MailUserCode{
    .sleutel = "mail_user_code", .soort = S::tekst, .standaard = "", .maxLengte = 100, .recht = kKoppelingen};
inline constexpr InstellingDef MailUri{
    .sleutel = "mail_uri", .soort = S::tekst, .standaard = "", .maxLengte = 2000, .recht = kKoppelingen};
inline constexpr InstellingDef MailClient{
    .sleutel = "mail_client", .soort = S::tekst, .standaard = "", .maxLengte = 200, .recht = kKoppelingen};
inline constexpr InstellingDef MailStap{
    .sleutel = "mail_stap", .soort = S::tekst, .standaard = "", .maxLengte = 20, .recht = kKoppelingen};
// The older connection routes: the mailbox link's status, the app left behind after
// signing off, the Teams bot's switches and the Teams chat's own device sign-in.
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
inline constexpr InstellingDef TeamsUserCode{
    .sleutel = "teams_user_code", .soort = S::tekst, .standaard = "", .maxLengte = 100, .recht = kKoppelingen};
inline constexpr InstellingDef TeamsUri{
    .sleutel = "teams_uri", .soort = S::tekst, .standaard = "", .maxLengte = 2000, .recht = kKoppelingen};

// The outcome of the last CSV import as JSON, for its result page.
inline constexpr InstellingDef CsvImportResultaat{
    .sleutel = "csv_import_resultaat", .soort = S::tekst, .standaard = "", .maxLengte = kLijst, .recht = kKoppelingen};

// Outgoing mail; the last two hold the outcome of the last test mail.
inline constexpr InstellingDef SmtpHost{
    .sleutel = "smtp_host", .soort = S::tekst, .standaard = "", .maxLengte = 253, .recht = kKoppelingen};
inline constexpr InstellingDef SmtpPoort{
    .sleutel = "smtp_poort", .soort = S::tekst, .standaard = "", .maxLengte = 10, .recht = kKoppelingen};
inline constexpr InstellingDef SmtpGebruiker{
    .sleutel = "smtp_gebruiker", .soort = S::tekst, .standaard = "", .maxLengte = 254, .recht = kKoppelingen};
inline constexpr InstellingDef SmtpVan{
    .sleutel = "smtp_van", .soort = S::tekst, .standaard = "", .maxLengte = 254, .recht = kKoppelingen};
inline constexpr InstellingDef SmtpTestNaar{
    .sleutel = "smtp_test_naar", .soort = S::tekst, .standaard = "", .maxLengte = 254, .recht = kKoppelingen};
inline constexpr InstellingDef SmtpCertOverslaan{
    .sleutel = "smtp_cert_overslaan", .soort = S::schakelaar, .standaard = "0", .recht = kKoppelingen};

// AI assistance
inline constexpr InstellingDef AiProvider{
    .sleutel = "ai_provider", .soort = S::tekst, .standaard = "ollama", .maxLengte = 50, .recht = kKoppelingen};
inline constexpr InstellingDef AiEndpoint{
    .sleutel = "ai_endpoint", .soort = S::tekst, .standaard = "", .maxLengte = 2000, .recht = kKoppelingen};
inline constexpr InstellingDef AiModel{
    .sleutel = "ai_model", .soort = S::tekst, .standaard = "", .maxLengte = 200, .recht = kKoppelingen};
inline constexpr InstellingDef AiVoorstel{
    .sleutel = "ai_voorstel", .soort = S::schakelaar, .standaard = "0", .recht = kKoppelingen};
inline constexpr InstellingDef AiServer{
    .sleutel = "ai_server", .soort = S::tekst, .standaard = "", .maxLengte = 10, .recht = kKoppelingen};
inline constexpr InstellingDef AiServerAgents{
    .sleutel = "ai_server_agents", .soort = S::tekst, .standaard = "", .maxLengte = kLijst, .recht = kKoppelingen};
inline constexpr InstellingDef AiExternAgents{
    .sleutel = "ai_extern_agents", .soort = S::tekst, .standaard = "", .maxLengte = kLijst, .recht = kKoppelingen};
// The chat time-out in seconds as stored; read through ai::Wachttijd, which maps
// 0 and below to 120 and clamps the rest to 10..1800.
inline constexpr InstellingDef AiTimeout{.sleutel = "ai_timeout",
                                         .soort = S::getal,
                                         .standaard = "120",
                                         .min = -1'000'000'000,
                                         .max = 1'000'000'000,
                                         .recht = kKoppelingen};
inline constexpr InstellingDef AiDenken{
    .sleutel = "ai_denken", .soort = S::tekst, .standaard = "", .maxLengte = 10, .recht = kKoppelingen};
inline constexpr InstellingDef AiVoorstelVanaf{
    .sleutel = "ai_voorstel_vanaf", .soort = S::tekst, .standaard = "", .maxLengte = 40, .recht = kKoppelingen};
inline constexpr InstellingDef AiTickets{
    .sleutel = "ai_tickets", .soort = S::schakelaar, .standaard = "0", .recht = kKoppelingen};
// The cached model list ("name|MiB|parameters|embedding" per line), the last listing's error and time.
inline constexpr InstellingDef AiModellen{
    .sleutel = "ai_modellen", .soort = S::tekst, .standaard = "", .maxLengte = kLijst, .recht = kKoppelingen};
inline constexpr InstellingDef AiModellenOp{
    .sleutel = "ai_modellen_op", .soort = S::tekst, .standaard = "", .maxLengte = 40, .recht = kKoppelingen};
// The outcome of the last manual re-index of solved tickets.
inline constexpr InstellingDef AiTicketsAantal{
    .sleutel = "ai_tickets_aantal", .soort = S::tekst, .standaard = "", .maxLengte = 20, .recht = kKoppelingen};
inline constexpr InstellingDef AiTicketsOp{
    .sleutel = "ai_tickets_op", .soort = S::tekst, .standaard = "", .maxLengte = 40, .recht = kKoppelingen};
// "2" once the solved-ticket index has been rebuilt without internal notes.
inline constexpr InstellingDef TicketIndexVersie{
    .sleutel = "ticket_index_versie", .soort = S::tekst, .standaard = "", .maxLengte = 10, .recht = kKoppelingen};

// The remote-access card: its state ("", "bezig", "gekoppeld", "fout", "los"), what the
// agent reported, the chosen management service and group, and its log of 12 lines.
inline constexpr InstellingDef RemoteNetbirdStatus{
    .sleutel = "remote_netbird_status", .soort = S::tekst, .standaard = "", .maxLengte = 20, .recht = kKoppelingen};
inline constexpr InstellingDef RemoteBezigSinds{
    .sleutel = "remote_bezig_sinds", .soort = S::tekst, .standaard = "", .maxLengte = 40, .recht = kKoppelingen};
inline constexpr InstellingDef RemoteNetbirdIp{
    .sleutel = "remote_netbird_ip", .soort = S::tekst, .standaard = "", .maxLengte = 64, .recht = kKoppelingen};
inline constexpr InstellingDef RemoteNetbirdFqdn{
    .sleutel = "remote_netbird_fqdn", .soort = S::tekst, .standaard = "", .maxLengte = 500, .recht = kKoppelingen};
inline constexpr InstellingDef RemoteNetbirdPeer{
    .sleutel = "remote_netbird_peer", .soort = S::tekst, .standaard = "", .maxLengte = 64, .recht = kKoppelingen};
inline constexpr InstellingDef RemoteNetbirdVersie{
    .sleutel = "remote_netbird_versie", .soort = S::tekst, .standaard = "", .maxLengte = 200, .recht = kKoppelingen};
inline constexpr InstellingDef RemoteNetbirdLaatst{
    .sleutel = "remote_netbird_laatst", .soort = S::tekst, .standaard = "", .maxLengte = 40, .recht = kKoppelingen};
inline constexpr InstellingDef RemoteLog{
    .sleutel = "remote_log", .soort = S::tekst, .standaard = "", .maxLengte = kLijst, .recht = kKoppelingen};
inline constexpr InstellingDef RemoteNetbirdManagement{.sleutel = "remote_netbird_management",
                                                       .soort = S::tekst,
                                                       .standaard = "",
                                                       .maxLengte = 500,
                                                       .recht = kKoppelingen};
inline constexpr InstellingDef RemoteNetbirdGroep{
    .sleutel = "remote_netbird_groep", .soort = S::tekst, .standaard = "", .maxLengte = 500, .recht = kKoppelingen};
inline constexpr InstellingDef RemoteNetbirdGroepNaam{.sleutel = "remote_netbird_groep_naam",
                                                      .soort = S::tekst,
                                                      .standaard = "",
                                                      .maxLengte = 500,
                                                      .recht = kKoppelingen};

// Sealed secrets: stored sealed, read opened with Store::Geheim, never shown,
// logged or exported. The start-up pass seals them in this order.
inline constexpr InstellingDef MsRefresh{
    .sleutel = "ms_refresh", .soort = S::geheim, .standaard = "", .maxLengte = kLijst, .recht = kKoppelingen};
// The pending device code is a credential for as long as it lives: sealed like the refresh token.
inline constexpr InstellingDef MsCode{
    .sleutel = "ms_code", .soort = S::geheim, .standaard = "", .maxLengte = kSleutelTekst, .recht = kKoppelingen};
inline constexpr InstellingDef GraphRefresh{
    .sleutel = "graph_refresh", .soort = S::geheim, .standaard = "", .maxLengte = kLijst, .recht = kKoppelingen};
inline constexpr InstellingDef TeamsRefresh{
    .sleutel = "teams_refresh", .soort = S::geheim, .standaard = "", .maxLengte = kLijst, .recht = kKoppelingen};
inline constexpr InstellingDef MailRefresh{
    .sleutel = "mail_refresh", .soort = S::geheim, .standaard = "", .maxLengte = kLijst, .recht = kKoppelingen};
inline constexpr InstellingDef GraphGeheim{
    .sleutel = "graph_geheim", .soort = S::geheim, .standaard = "", .maxLengte = kLijst, .recht = kKoppelingen};
inline constexpr InstellingDef BotGeheim{
    .sleutel = "bot_geheim", .soort = S::geheim, .standaard = "", .maxLengte = kLijst, .recht = kKoppelingen};
inline constexpr InstellingDef IntuneCertPem{
    .sleutel = "intune_cert_pem", .soort = S::geheim, .standaard = "", .maxLengte = kLijst, .recht = kKoppelingen};
inline constexpr InstellingDef RemoteNetbirdToken{
    .sleutel = "remote_netbird_token", .soort = S::geheim, .standaard = "", .maxLengte = kLijst, .recht = kKoppelingen};
inline constexpr InstellingDef RemoteKeyNieuw{
    .sleutel = "remote_key_nieuw", .soort = S::geheim, .standaard = "", .maxLengte = kLijst, .recht = kKoppelingen};
inline constexpr InstellingDef RemoteKeySupport{
    .sleutel = "remote_key_support", .soort = S::geheim, .standaard = "", .maxLengte = kLijst, .recht = kKoppelingen};
inline constexpr InstellingDef HttpsCaSleutel{
    .sleutel = "https_ca_sleutel", .soort = S::geheim, .standaard = "", .maxLengte = kLijst, .recht = "beheerder"};
inline constexpr InstellingDef HttpsSleutel{
    .sleutel = "https_sleutel", .soort = S::geheim, .standaard = "", .maxLengte = kLijst, .recht = "beheerder"};
inline constexpr InstellingDef HttpsLeAccount{
    .sleutel = "https_le_account", .soort = S::geheim, .standaard = "", .maxLengte = kLijst, .recht = "beheerder"};
inline constexpr InstellingDef HttpsLeDnsSleutel{
    .sleutel = "https_le_dns_sleutel", .soort = S::geheim, .standaard = "", .maxLengte = kLijst, .recht = "beheerder"};
inline constexpr InstellingDef SmtpGeheim{
    .sleutel = "smtp_geheim", .soort = S::geheim, .standaard = "", .maxLengte = kLijst, .recht = kKoppelingen};
inline constexpr InstellingDef AiSleutel{
    .sleutel = "ai_sleutel", .soort = S::geheim, .standaard = "", .maxLengte = kLijst, .recht = kKoppelingen};
inline constexpr InstellingDef BackupWachtwoord{
    .sleutel = "backup_wachtwoord", .soort = S::geheim, .standaard = "", .maxLengte = kLijst, .recht = "beheerder"};
inline constexpr InstellingDef VolgGeheim{
    .sleutel = "volg_geheim", .soort = S::geheim, .standaard = "", .maxLengte = kLijst, .recht = ""};
// The pending device codes of the shared mailbox and the Teams chat, sealed like ms_code.
inline constexpr InstellingDef MailCode{
    .sleutel = "mail_code", .soort = S::geheim, .standaard = "", .maxLengte = kSleutelTekst, .recht = kKoppelingen};
inline constexpr InstellingDef TeamsCode{
    .sleutel = "teams_code", .soort = S::geheim, .standaard = "", .maxLengte = kSleutelTekst, .recht = kKoppelingen};

// The sealed secrets, in the order the start-up pass seals them.
inline constexpr const InstellingDef* kGeheimen[] = {
    &MsRefresh,        &MsCode,           &MailCode,     &TeamsCode,      &GraphRefresh,       &TeamsRefresh,
    &MailRefresh,      &GraphGeheim,      &BotGeheim,    &IntuneCertPem,  &RemoteNetbirdToken, &RemoteKeyNieuw,
    &RemoteKeySupport, &HttpsCaSleutel,   &HttpsSleutel, &HttpsLeAccount, &HttpsLeDnsSleutel,  &SmtpGeheim,
    &AiSleutel,        &BackupWachtwoord, &VolgGeheim,
};

}  // namespace inst

}  // namespace orvanta::store
