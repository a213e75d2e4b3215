// What a worker or an integration last did, kept apart from the settings (which
// hold what an administrator chose): one record per subject with its kind, a code
// of the language catalogue that pages show in the reader's language, the moment
// (the store's clock) and the detail, an error's inner text, which goes to the log
// and never to a page. A failure or a run in progress leaves what the last success
// recorded (its moment and value) standing beside it.
//
// Any thread may call these; each takes the write connection for its own write.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "fout/fout.h"

namespace orvanta::sqlite {
class Database;
}

namespace orvanta::store {

class Store;

enum class ToestandSoort { ok, fout, bezig };

struct Toestand {
    ToestandSoort Soort = ToestandSoort::ok;
    // A key of the language catalogue; empty when the kind says enough.
    std::string Code;
    // A value the desk made itself (a count, a version, a file name, a moment); never
    // an error's text. Kept from the last success unless a later outcome gives one.
    std::string Waarde;
    std::string Op;        // of this outcome, stored-time form
    std::string GeluktOp;  // of the last success; empty when none succeeded yet
    std::string Detail;
};

// The values a code's text names ("versie", "aantal"), kept in the record's value as
// a JSON object of texts; pages fill them into the code's text.
using ToestandWaarden = std::map<std::string, std::string, std::less<>>;
std::string SchrijfWaarden(const ToestandWaarden& waarden);
// The values of a record's value; empty when it holds no JSON object.
ToestandWaarden LeesWaarden(std::string_view waarde);

// An outcome to record with a change of values (WijzigToestandWaarden).
struct ToestandUitkomst {
    ToestandSoort soort = ToestandSoort::ok;
    std::string code;
    std::string detail;
};

// The subjects: one record each.
namespace toestand {
inline constexpr std::string_view Archief = "archief";
inline constexpr std::string_view AuditOpruiming = "audit_opruiming";
inline constexpr std::string_view Backup = "backup";
inline constexpr std::string_view BackupMap = "backup_map";
inline constexpr std::string_view Herstel = "herstel";
inline constexpr std::string_view Export = "export";
inline constexpr std::string_view EntraSync = "entra_sync";
inline constexpr std::string_view EntraFotos = "fotos";
inline constexpr std::string_view EntraRechten = "rechtencontrole";
inline constexpr std::string_view Gebruikers = "gebruikers";
inline constexpr std::string_view Inventaris = "inventaris";
inline constexpr std::string_view IntuneCert = "intune_cert";
inline constexpr std::string_view IntuneTest = "intune_test";
inline constexpr std::string_view Firewall = "firewall";
inline constexpr std::string_view HttpsWizard = "https_wizard";
inline constexpr std::string_view AiModellen = "ai_modellen";
inline constexpr std::string_view AiTickets = "ai_tickets";
// The last CSV import: its counts and failed rows as JSON in the value.
inline constexpr std::string_view CsvImport = "csv_import";
inline constexpr std::string_view SmtpTest = "smtp_test";
inline constexpr std::string_view Kennisbron = "kennisbron";
inline constexpr std::string_view TeamsChat = "teams_chat";
inline constexpr std::string_view TeamsKanaal = "teams_kanaal";
inline constexpr std::string_view TeamsKanaalUitkomst = "teams_kanaal_uitkomst";
inline constexpr std::string_view Verzenden = "verzenden";
// Mail whose handling failed in the last pass, to set it aside once it failed the same
// way three times: per value "<mailbox id> <key of the mail>", "<passes> <catalogue code>".
inline constexpr std::string_view MailPogingen = "mail_pogingen";
inline constexpr std::string_view MsLogin = "ms_login";
inline constexpr std::string_view MsPostbus = "ms_postbus";
// The Microsoft 365 permission check and connection test: in the value a list of
// verdicts per part, each a catalogue code with its values (msbeheer/functies.h).
inline constexpr std::string_view MsRechten = "ms_rechten";
inline constexpr std::string_view MsTest = "ms_test";
// The Microsoft 365 wizard's notice: its last step's refusal (fout) or success (ok),
// which the next view of the wizard shows once.
inline constexpr std::string_view MsMelding = "ms_melding";
// The wizard's progress between its requests, in its values: "open" ("1" while the
// administrator opened it on purpose), "stap" (the step a server-side event left:
// "code", "keuze" or "kanaal"), the parts the next sign-in switches on ("keuze_mail",
// "keuze_chat", "keuze_kanaal_lezen", "keuze_kanaal_posten"), "keuze_intune", "manier"
// ("eigen_app" or "beheerder") and the service-desk "account".
inline constexpr std::string_view MsWizard = "ms_wizard";
// The wizard's pending device sign-in: "user_code" and "uri" shown to the administrator,
// "tijd" (its request, Unix seconds) and "doel" ("toestemming" for consent). The device
// code itself is a credential and stays sealed (ms_code).
inline constexpr std::string_view MsAanmelding = "ms_aanmelding";
// The shared mailbox's sign-in: its pending "user_code" and "uri", and "stap" ("code"
// while pending). The device code stays sealed (mail_code).
inline constexpr std::string_view GedeeldKoppeling = "gedeeld_koppeling";
// The older Teams chat sign-in's pending "user_code" and "uri"; its device code stays
// sealed (teams_code).
inline constexpr std::string_view TeamsChatAanmelding = "teams_chat_aanmelding";
inline constexpr std::string_view GedeeldAanmelden = "gedeeld_aanmelden";
inline constexpr std::string_view GedeeldTest = "gedeeld_test";
inline constexpr std::string_view Poort = "poort";
// The remote-access card: its last action's outcome, and in its value the agent's
// state (status, address, name, version, ...) and the card's log.
inline constexpr std::string_view Remote = "remote";
inline constexpr std::string_view Https = "https";
// The last Let's Encrypt order that succeeded: its local moment (RFC 3339) in the value.
inline constexpr std::string_view LetsEncrypt = "letsencrypt";
// Present while the notice that a new authority replaced an earlier one waits to be shown.
inline constexpr std::string_view HttpsCaNieuw = "https_ca_nieuw";
// How many users' notification choices the last reset set back, in the value.
inline constexpr std::string_view MeldingenGelijk = "meldingen_gelijk";
// The desk's first-run progress, values "1" or "0": the checklist shown ("startlijst"),
// the rights page seen ("rechten_bekeken"), the firewall question open ("firewall_vraag").
inline constexpr std::string_view Start = "start";
inline constexpr std::string_view HttpsTerugval = "https_terugval";
inline constexpr std::string_view UpdateControle = "update_controle";
inline constexpr std::string_view UpdateInstallatie = "update_installatie";
}  // namespace toestand

// The names of the values in the first-run record (toestand::Start).
namespace startwaarde {
inline constexpr std::string_view Startlijst = "startlijst";
inline constexpr std::string_view RechtenBekeken = "rechten_bekeken";
inline constexpr std::string_view FirewallVraag = "firewall_vraag";
}  // namespace startwaarde

// Changes the values in the subject's record in one write: `wijzig` gets the values
// as stored and changes them. With `uitkomst`, the record takes it as ZetToestand
// does (the changed values as its value); without, kind, code and moments stay (a new
// record is ok, without a success).
[[nodiscard]] Leeg WijzigToestandWaarden(Store& st, std::string_view onderwerp,
                                         const std::function<void(ToestandWaarden&)>& wijzig,
                                         const std::optional<ToestandUitkomst>& uitkomst = std::nullopt);
// The values in the subject's record; empty when there is none.
ToestandWaarden HaalToestandWaarden(Store& st, std::string_view onderwerp);
// One value of the subject's record, empty when not there; and setting one value alone.
std::string ToestandWaarde(Store& st, std::string_view onderwerp, std::string_view naam);
[[nodiscard]] Leeg ZetToestandWaarde(Store& st, std::string_view onderwerp, std::string_view naam,
                                     std::string_view waarde);

// Records the subject's outcome: kind, code and detail as given, the moment now; a
// success also sets GeluktOp and the value (empty included), any other kind the value
// only when one is given. A failure's detail is written to the log here, with the
// subject in front.
[[nodiscard]] Leeg ZetToestand(Store& st, std::string_view onderwerp, ToestandSoort soort, std::string_view code,
                               std::string_view waarde = {}, std::string_view detail = {});
// ZetToestand for a failure: `f`'s text is the detail; without a code of its own the
// record gets the one for `f`'s kind (CodeVoorFout).
[[nodiscard]] Leeg ZetToestandFout(Store& st, std::string_view onderwerp, const Fout& f, std::string_view code = {});
// The catalogue code that tells a reader what kind of failure `f` is
// ("toestand.fout_extern", ...), for pages that show a failure without its inner text.
std::string_view CodeVoorFout(const Fout& f);
// A failure as a page names it: the catalogue code and the values its text names.
struct FoutReden {
    std::string code;
    ToestandWaarden waarden;
};
// CodeVoorFout, except that a refusal that carries the service's status names it
// ("toestand.fout_weigering_status" with "status").
FoutReden RedenVoorFout(const Fout& f);
// The subject's record; none when there is none. A failed read is logged and reads
// as none, as a missing setting reads as empty.
std::optional<Toestand> HaalToestand(Store& st, std::string_view onderwerp);
// Removes the subject's record; one that is not there counts as removed.
[[nodiscard]] Leeg WisToestand(Store& st, std::string_view onderwerp);

// The catalogue code of the record when it is a failure, else empty: what a page
// shows of a worker's last error.
std::string ToestandFoutCode(Store& st, std::string_view onderwerp);

// Run once at every start inside the start-up transaction: the settings rows that
// once held a worker's outcome or an integration's progress become records (a last-run
// moment, a wizard or sign-in under way) or go (an old error text).
[[nodiscard]] Leeg MigreerToestandInstellingen(sqlite::Database& db);

}  // namespace orvanta::store
