// The settings the administrator chooses on the settings pages: organisation and pages,
// working time, terms and priorities, ticket numbers, people, security, retention.
#pragma once

#include "store/instellingdef.h"

namespace orvanta::store::inst {

// The choice lists stand before the definitions that point at them and live as long as the program
// does. A definition's default has to be an entry of its own list, as "jaar" is here; whoever
// renames an entry must change the default with it.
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
// One of the two numbers in this header with `klem` set, the other being nummer_lengte; the
// remaining numbers leave it at its default.
inline constexpr InstellingDef WachtrijInterval{
    .sleutel = "wachtrij_interval", .soort = S::getal, .standaard = "30", .min = 10, .max = 300, .klem = true};
// The notice on the agents' overview has a right of its own.
inline constexpr InstellingDef MededelingTekst{.sleutel = "mededeling_tekst",
                                               .soort = S::tekst,
                                               .standaard = "",
                                               .maxLengte = 2000,
                                               .recht = "mededeling.instellen"};
// The right belongs to a definition, not to a group, so it is repeated for the text, the start and
// the end of the notice. Renaming it in one place would put the parts of one notice under
// different rights.
inline constexpr InstellingDef MededelingStart{
    .sleutel = "mededeling_start", .soort = S::moment, .standaard = "", .recht = "mededeling.instellen"};
inline constexpr InstellingDef MededelingEind{
    .sleutel = "mededeling_eind", .soort = S::moment, .standaard = "", .recht = "mededeling.instellen"};
inline constexpr InstellingDef PrivacyTekst{
    .sleutel = "privacy_tekst", .soort = S::tekst, .standaard = "", .maxLengte = 300};
// Of kind adres, whereas organisatie_email and intern_domeinen are plain tekst.
inline constexpr InstellingDef PrivacyURL{
    .sleutel = "privacy_url", .soort = S::adres, .standaard = "", .maxLengte = 2000};
inline constexpr InstellingDef ActieVertraging{
    .sleutel = "actie_vertraging", .soort = S::getal, .standaard = "0", .min = 0, .max = 3600};

// Working time, terms and priorities
inline constexpr InstellingDef Werkdagen{
    .sleutel = "werkdagen", .soort = S::tekst, .standaard = "1,2,3,4,5", .maxLengte = 20};
// Times of day are kept as text, and five characters just hold "08:00". The definition bounds the
// length only; the form hh:mm and the order of start and end are outside it.
inline constexpr InstellingDef WerkdagVan{
    .sleutel = "werkdag_van", .soort = S::tekst, .standaard = "08:00", .maxLengte = 5};
// The default day runs from 08:00 to 17:30, which is 570 minutes. A term of 960 working minutes
// therefore uses one whole day and 390 minutes of the next.
inline constexpr InstellingDef WerkdagTot{
    .sleutel = "werkdag_tot", .soort = S::tekst, .standaard = "17:30", .maxLengte = 5};
// Terms in working minutes; the form takes 1 to 999 hours. 0: the general term holds.
inline constexpr int64_t kMaxTermijnMinuten = 999 * 60;
// Defaults are written as text for numbers too, and in minutes: "60" is one hour. The upper limit
// is 999 * 60 = 59,940, and the lower one must stay 0, or a priority could no longer fall back on
// the general term.
inline constexpr InstellingDef SlaReactie1{
    .sleutel = "sla_reactie_1", .soort = S::getal, .standaard = "60", .min = 0, .max = kMaxTermijnMinuten};
inline constexpr InstellingDef SlaOplossing1{
    .sleutel = "sla_oplossing_1", .soort = S::getal, .standaard = "240", .min = 0, .max = kMaxTermijnMinuten};
// The final digit is the one that prioriteit_1 to prioriteit_3 carry. The default reaction terms
// grow with it, 1, 4 and 16 hours, and the solution terms are 4, 16 and 40 hours.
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
// The minimum is 1, not 0 as for the terms per priority, because this is the term that a 0 there
// falls back on. The defaults 240 and 960 equal those of priority 2, so putting 0 there changes
// nothing until one of them is altered.
inline constexpr InstellingDef SlaOplossingStandaard{
    .sleutel = "sla_oplossing_standaard", .soort = S::getal, .standaard = "960", .min = 1, .max = 10'000'000};
// A switch has neither range nor choice list; its default is the text "0" or "1".
inline constexpr InstellingDef TermijnAutomatisch{
    .sleutel = "termijn_automatisch", .soort = S::schakelaar, .standaard = "0"};
inline constexpr InstellingDef Prioriteit1{
    .sleutel = "prioriteit_1", .soort = S::tekst, .standaard = "Spoed", .maxLengte = 50};
// The digit is in the key and the name in the value, so giving a priority another name leaves the
// keys of its terms as they are.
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
// The default is the hyphen itself, whereas the other choice is a word, so a reader of this
// setting cannot paste the value into a number without looking at it first.
inline constexpr InstellingDef NummerScheiding{
    .sleutel = "nummer_scheiding", .soort = S::keuze, .standaard = "-", .keuzes = kNummerScheiding};

// People and clean-up
inline constexpr InstellingDef SyncUitschakelen{
    .sleutel = "sync_uitschakelen", .soort = S::schakelaar, .standaard = "1"};
// Days; 0 never. Any longer count than a century is refused rather than read as "now".
inline constexpr InstellingDef HandmatigUitschakelenDagen{
    .sleutel = "handmatig_uitschakelen_dagen", .soort = S::getal, .standaard = "0", .min = 0, .max = 36500};
// Has the same range as handmatig_uitschakelen_dagen, 36500 being 100 * 365, but is set apart from
// it: nothing in the two definitions makes this count the longer one.
inline constexpr InstellingDef HandmatigVerwijderDagen{
    .sleutel = "handmatig_verwijder_dagen", .soort = S::getal, .standaard = "0", .min = 0, .max = 36500};
// On by default, unlike the three switches after it, so a desk that never set it has it on.
inline constexpr InstellingDef MelderZelfdeTeams{
    .sleutel = "melder_zelfde_teams", .soort = S::schakelaar, .standaard = "1"};
inline constexpr InstellingDef RechtenPerTeam{.sleutel = "rechten_per_team", .soort = S::schakelaar, .standaard = "0"};
// Separate from rechten_per_team: either can be on without the other.
inline constexpr InstellingDef MeldingenPerTeam{
    .sleutel = "meldingen_per_team", .soort = S::schakelaar, .standaard = "0"};
inline constexpr InstellingDef MeldingenKanaal{.sleutel = "meldingen_kanaal", .soort = S::schakelaar, .standaard = "0"};
// Holds a team's name, not an id. The definition limits its length and does not tie it to an
// existing team.
inline constexpr InstellingDef TeamStandaard{
    .sleutel = "team_standaard", .soort = S::tekst, .standaard = "ICT Servicedesk", .maxLengte = 200};
inline constexpr InstellingDef TeamsAgentNaam{
    .sleutel = "teams_agent_naam", .soort = S::keuze, .standaard = "volledig", .keuzes = kTeamsAgentNaam};
inline constexpr InstellingDef MelderVia{
    .sleutel = "melder_via", .soort = S::keuze, .standaard = "origineel", .keuzes = kMelderVia};

// Security and sessions
inline constexpr InstellingDef AuditAan{.sleutel = "audit_aan", .soort = S::schakelaar, .standaard = "0"};
inline constexpr InstellingDef AuditInzage{.sleutel = "audit_inzage", .soort = S::schakelaar, .standaard = "0"};
// Unlike the retention periods further down, which start at 0, this one starts at a year. The
// upper limit of 3650 is ten times 365 days.
inline constexpr InstellingDef AuditBewaarDagen{
    .sleutel = "audit_bewaar_dagen", .soort = S::getal, .standaard = "365", .min = 0, .max = 3650};
inline constexpr InstellingDef AchterProxy{.sleutel = "achter_proxy", .soort = S::schakelaar, .standaard = "0"};
// Hours; 0 no idle limit.
inline constexpr InstellingDef SessieInactiefUren{
    .sleutel = "sessie_inactief_uren", .soort = S::getal, .standaard = "12", .min = 0, .max = 720};
inline constexpr InstellingDef TfaBeleid{
    .sleutel = "tfa_beleid", .soort = S::keuze, .standaard = "", .keuzes = kTfaBeleid};
// Carries the right "beheerder", as https_poort and backup_dagelijks do. 65535 is the highest port
// number that TCP has.
inline constexpr InstellingDef Poort{
    .sleutel = "poort", .soort = S::getal, .standaard = "0", .min = 0, .max = 65535, .recht = "beheerder"};
// Starts at 1, so 0 is out of range here while it is the default of `poort`. 443 is the standard
// port for HTTPS.
inline constexpr InstellingDef HttpsPoort{
    .sleutel = "https_poort", .soort = S::getal, .standaard = "443", .min = 1, .max = 65535, .recht = "beheerder"};

// Retention, archive and backups (days and years; 0 keeps for ever, and so does an unusable value)
inline constexpr InstellingDef BewaarTijdlijnDagen{
    .sleutel = "bewaar_tijdlijn_dagen", .soort = S::getal, .standaard = "0", .min = 0, .max = 3650};
inline constexpr InstellingDef BewaarMeldingenDagen{
    .sleutel = "bewaar_meldingen_dagen", .soort = S::getal, .standaard = "0", .min = 0, .max = 3650};
inline constexpr InstellingDef BewaarMailDagen{
    .sleutel = "bewaar_mail_dagen", .soort = S::getal, .standaard = "0", .min = 0, .max = 3650};
// With the default 0 nothing is cleared by age until an administrator enters a number of days.
inline constexpr InstellingDef PrullenbakLegenDagen{
    .sleutel = "prullenbak_legen_dagen", .soort = S::getal, .standaard = "0", .min = 0, .max = 3650};
// Counted in years, unlike the day counts above: a 3 here is three years.
inline constexpr InstellingDef ArchiefNaJaren{
    .sleutel = "archief_na_jaren", .soort = S::getal, .standaard = "0", .min = 0, .max = 20};
// Also in years. The limit of 50 against 20 for archief_na_jaren leaves room for a deletion later
// than the longest archive term.
inline constexpr InstellingDef ArchiefVerwijderNaJaren{
    .sleutel = "archief_verwijder_na_jaren", .soort = S::getal, .standaard = "0", .min = 0, .max = 50};
// A number of backups, not a period, so the rule that 0 keeps for ever does not apply and the
// minimum is 1. With one backup a day the default of 14 reaches back two weeks.
inline constexpr InstellingDef BackupAantal{
    .sleutel = "backup_aantal", .soort = S::getal, .standaard = "14", .min = 1, .max = 365};
// Needs the right "beheerder", which backup_aantal does not name, so the switch and the number can
// fall to different people.
inline constexpr InstellingDef BackupDagelijks{
    .sleutel = "backup_dagelijks", .soort = S::schakelaar, .standaard = "1", .recht = "beheerder"};
// An interval in hours and not a retention period: 24 is once a day and 720 is 30 days. The
// minimum of 1 means that 0 cannot serve to turn it off.
inline constexpr InstellingDef InventarisIntervalUren{
    .sleutel = "inventaris_interval_uren", .soort = S::getal, .standaard = "24", .min = 1, .max = 720};

}  // namespace orvanta::store::inst
