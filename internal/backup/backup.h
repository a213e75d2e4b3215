// Backups of the desk: one dated sub-folder per day in the backup folder,
// holding either plain files (the compacted database "brennick.db", the key
// file "secret.key" when the administrator chose so, and a copy of "uploads")
// or a single encrypted archive "brennick-backup.obk" when a backup password
// is set. The encrypted archive always carries the key: without the password
// it is unreadable.
//
// A restore has two halves: VraagHerstel prepares it while the desk runs (an
// encrypted backup is unpacked into "herstel-klaar" in the data folder, so a
// wrong password is reported at once) and writes "herstel.flag"; at the next
// start VoerHerstelUit puts the files back before the log and the database
// are opened.
//
// Nothing is kept in memory: what the component knows lives in settings
// (`backup_*`), in the status records of the backup and the restore, and in files. Maak may be called from any
// thread; runs of it follow one another, never overlap.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fout/fout.h"
#include "store/tijd.h"

namespace orvanta::store {
class Store;
}
namespace orvanta::sla {
class Zone;
}

namespace orvanta::backup {

inline constexpr std::string_view ArchiefNaam = "brennick-backup.obk";
inline constexpr std::string_view OnbekendeBackupTekst = "onbekende back-up";
inline constexpr std::string_view VersleuteldZonderWachtwoordTekst =
    "deze back-up is versleuteld: vul het wachtwoord van de back-up in";
inline constexpr std::string_view WachtwoordOnleesbaarTekst =
    "het wachtwoord van de back-ups is met deze secret.key niet te openen; er is geen back-up gemaakt. "
    "Zet de juiste secret.key terug of vul het wachtwoord van de back-ups opnieuw in";
inline constexpr std::string_view BeschadigdTekst = "de database in de back-up is beschadigd";
inline constexpr std::string_view VreemdeDatabaseTekst = "de back-up bevat geen database van Orvanta";
inline constexpr std::string_view NieuwereVersieTekst =
    "de back-up komt van een nieuwere versie van Orvanta; werk Orvanta eerst bij";
inline constexpr std::string_view OnderbrokenTekst =
    "een onderbroken terugzetten is teruggedraaid; de gegevens staan zoals voor het terugzetten";
inline constexpr std::string_view VolledigPadTekst =
    "geef een volledig pad, zoals /srv/back-up/orvanta of /mnt/nas/backup/orvanta";

// One backup as the settings page lists it.
struct Backup {
    std::string Naam;          // the sub-folder's name: the date
    std::string Pad;           // the sub-folder's full path; a restore names the backup by it
    bool Oud = false;          // in the default folder while another folder is configured
    bool Versleuteld = false;  // holds the encrypted archive
};

// The backup folder: `backup_map` without surrounding white space, else
// "backups" in the data folder.
std::string Map(store::Store& st);

// Whether the path may be used as the backup folder: empty (the default) or
// an absolute path in which the desk can make the folder and write a file.
[[nodiscard]] Leeg Controleer(std::string_view pad);

// Whether a plain backup carries "secret.key": only when the administrator
// ticked it (`backup_sleutel_mee` "1"); empty, as on a fresh desk, is off.
// The settings page shows the same answer.
bool SleutelMee(store::Store& st);

// The name of a backup failure that the desk explains, as the suffix of its catalogue
// key "backup.fout_<naam>" ("onbekend", "wachtwoord_onleesbaar", ...); empty for any
// other failure, which a page names by its kind (store::CodeVoorFout).
std::string_view FoutNaam(const Fout& f);
// The catalogue code of a backup or restore failure: "backup.fout_<FoutNaam>", or the
// code of its kind.
std::string FoutCode(const Fout& f);

// The moment of the last backup that succeeded (RFC 3339 in the desk's zone), kept
// in the backup's status record (values "moment" and "map", its folder); empty when
// there was none.
std::string LaatsteBackup(store::Store& st);
// Records a failed backup (the detail goes to the log); the last success stays.
[[nodiscard]] Leeg MeldBackupFout(store::Store& st, const Fout& f);

// Whether the daily backup is due: `backup_dagelijks` empty or "1", and no
// readable last backup or one more than 23 hours ago.
bool Nodig(store::Store& st);

// Makes today's backup (the date in the desk's time zone) and returns its
// sub-folder. A second backup on the same day replaces the first, except that
// the attachment copy of a plain backup is merged. On success the moment and
// folder are recorded and the backup folder is pruned to `backup_aantal`.
// Errors are returned as they are; the sub-folder stays. A plain backup that
// should carry the key and cannot copy it fails, and so does a backup whose
// password is set but cannot be opened (WachtwoordOnleesbaarTekst): it is
// never made plain instead.
[[nodiscard]] Uitkomst<std::string> Maak(store::Store& st);

// The backups of Map, newest first; then, when Map is not the default folder,
// those left in the default folder with Oud set.
std::vector<Backup> Lijst(store::Store& st);

// Prepares a restore of the listed backup whose Pad is exactly `pad`. An
// encrypted backup is unpacked with `wachtwoord`, or with the stored backup
// password when it is empty. The backup's database must pass
// controleerDatabase. A request clears the notice of a failed restore.
// Errors: OnbekendeBackupTekst, VersleuteldZonderWachtwoordTekst, the
// archive's errors, those of controleerDatabase, or the failed write of the
// request.
[[nodiscard]] Leeg VraagHerstel(store::Store& st, std::string_view pad, std::string_view wachtwoord);

// The name (the date) of the backup that a pending restore puts back; nothing
// when no restore waits.
std::optional<std::string> WachtendHerstel(store::Store& st);

// Withdraws a pending restore: the request goes first, then an unpacked
// encrypted backup. Nothing waiting is no error.
[[nodiscard]] Leeg TrekHerstelIn(store::Store& st);

// Copies one file while a restore lays out its data; tests put in a failing one.
using Kopieerstap = std::function<Leeg(const std::filesystem::path& bron, const std::filesystem::path& doel)>;

// Carries out a pending restore into the data folder; nothing to do without a
// request. Runs at start before the log and the database are opened, and only
// then. All or nothing: the database, key and attachments are laid out in
// "herstel-bezig" beside the data, the database is checked, and only then
// are the pieces renamed into place; what they replace is put back when a
// rename fails, or at the next start when the program stopped in between
// (OnderbrokenTekst). The request is withdrawn before anything else, so each
// request is tried once and "brennick-voor-herstel.db" (the database as it
// was) is written once for it. A failure leaves its reason for MeldHerstelFout.
[[nodiscard]] Leeg VoerHerstelUit(const std::filesystem::path& dataMap);
[[nodiscard]] Leeg VoerHerstelUit(const std::filesystem::path& dataMap, const Kopieerstap& stap);

// Once the database is open: a restore that failed at this start becomes the
// restore's status record (its reason goes to the log), which the administrator
// notices show.
[[nodiscard]] Leeg MeldHerstelFout(store::Store& st);

// Whether a database may replace the live one: it opens, passes SQLite's
// integrity check, holds the desk's tables and a layout version this
// program reads (store::KeurDatabase examines it). Errors: BeschadigdTekst (with the cause),
// VreemdeDatabaseTekst, NieuwereVersieTekst.
[[nodiscard]] Leeg controleerDatabase(const std::filesystem::path& pad);

// The background task: after `eerste` (120 s), and then every `interval`
// (one hour), makes a backup when Nodig says so; a failure is stored in
// `laatste_backup_fout`. Stops and joins when destroyed, after a running
// backup has finished.
struct Wachttijden {
    std::chrono::milliseconds eerste = std::chrono::seconds(120);
    std::chrono::milliseconds interval = std::chrono::hours(1);
};
class Werker {
  public:
    Werker(store::Store& st, Wachttijden wacht);

  private:
    std::jthread draad_;
};
std::unique_ptr<Werker> StartWorker(store::Store& st, Wachttijden wacht = {});

// ---- the steps, exposed for their tests

// Names of the sub-folders of `map` that hold "brennick.db" or the archive,
// in descending byte order (newest date first); empty when unreadable.
std::vector<std::string> backupNamen(const std::filesystem::path& map);
bool isVersleuteld(const std::filesystem::path& submap);
// Deletes every backup sub-folder of `map` after the newest `backup_aantal`.
void ruimOp(store::Store& st, const std::filesystem::path& map);
// Copies one file (created or truncated, mode 0600) and flushes it to disk.
[[nodiscard]] Leeg kopieer(const std::filesystem::path& bron, const std::filesystem::path& doel);
// Copies a tree into `doel`, overwriting files of the same name and keeping
// others; a missing source is nothing to do. "bijlage <pad>: <oorzaak>".
[[nodiscard]] Leeg kopieerMap(const std::filesystem::path& bron, const std::filesystem::path& doel);
// A moment as local time with its offset, whole seconds (RFC 3339), and back.
std::string rfc3339(store::Moment t, const sla::Zone& zone);
std::optional<store::Moment> leesRfc3339(std::string_view tekst);

}  // namespace orvanta::backup
