// The mail intake: every active mailbox is read at an interval, and each new
// message becomes a ticket, a comment or note on an existing ticket, or is
// dropped (own mail, a filter) after the sender rules of afzender.h.
//
// One pass (`Ronde`) reads the mailboxes one after the other. The worker task
// and the "fetch now" button share one pass lock, taken without waiting: a
// second pass while one runs returns at once.
//
// Nothing lost, nothing doubled:
//   - What a message becomes and the record of its Message-ID for the mailbox
//     are written in one transaction, so after a crash at any point the message
//     is either fully handled and recorded or not handled at all. A mail
//     without a Message-ID is recorded under a digest of its bytes instead.
//   - The mailbox is then settled per message: only the recorded messages are
//     marked read (IMAP and Microsoft 365); POP3 deletes only those that made a
//     ticket, comment or note and leaves the rest, recorded by their UIDL so
//     they are not fetched again. A message that failed stays and is tried
//     again in the next pass, without holding up the others.
//   - A mail that cannot be read, is over the size limit (which is checked
//     before it is downloaded) or has a line over kMaxRegel is settled once
//     like that, and the pass names such mails in one notice: their count per
//     reason as the mailbox's status (OpzijMelding), each mail in the log and
//     the audit log. So is a mail whose handling, or reading, failed the same
//     way in three passes in a row; until then it fails its pass alone.
//   - A connection that breaks while a mail is read ends the reading, but the
//     mails read before it are handled in that pass.
//   - A mailbox read for the first time leaves mail dated more than 10 minutes
//     before that first pass alone (recorded, no ticket).
//
// A reader for another kind of mailbox (Microsoft 365) joins through `Lezer`
// and `ZetLezer`: it gives raw messages with a per-message finish (ophalen.h)
// and turns each into a `Bericht`.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "fout/fout.h"
#include "mail/bericht.h"
#include "mail/ophalen.h"
#include "store/intake.h"
#include "store/store.h"
#include "store/ticket.h"

namespace orvanta::mail {

// Reads one kind of mailbox for a pass. Called from the pass's task only.
class Lezer {
  public:
    virtual ~Lezer() = default;
    // Connects and fetches the mailbox's new messages (mail received before
    // `vanaf` may be left out).
    [[nodiscard]] virtual Uitkomst<Ophaling> Haal(store::Store& st, const store::MailAccount& postbus,
                                                  const std::string& wachtwoord, store::Moment vanaf) const = 0;
    // Connects and signs in without reading or changing anything: the check
    // before a mailbox is saved. Readers that cannot check that way refuse.
    [[nodiscard]] virtual Leeg Test(const store::MailAccount& postbus, const std::string& wachtwoord) const;
    // One fetched message as the intake handles it.
    [[nodiscard]] virtual Uitkomst<Bericht> Lees(const RuwBericht& ruw) const { return Parse(ruw.Data); }
    // The verdict of the receiving server on the sender: the topmost
    // Authentication-Results header whose authserv-id is `ontvanger` (see
    // OordeelVanOntvanger); empty when there is none.
    virtual std::string Echtheid(const RuwBericht& ruw, std::string_view ontvanger) const;
};

// Replaces the reader of a protocol ("imap", "pop3", "graph") for the whole
// process, for tests; an empty pointer restores the built-in one.
void ZetLezer(std::string_view protocol, std::shared_ptr<const Lezer> lezer);

// Called with each ticket made from a mail that qualifies for a confirmation,
// after the ticket is stored. Empty: no confirmations.
using NieuwTicketHaak = std::function<void(const store::Ticket&)>;

// What one pass did. False when another pass was running (nothing was done then).
struct RondeUitslag {
    bool gedaan = false;
    // The first failure of the pass: a mailbox that could not be read, a mail that could
    // not be stored, or an outcome that could not be recorded (a full disk fails them all).
    std::optional<Fout> fout;
    explicit operator bool() const { return gedaan; }
};

// The notice a pass leaves as a mailbox's laatste_fout when it set mail aside: a JSON
// object (store::SchrijfWaarden) with "code" OpzijMelding, "n" the number of mails and, per
// reason below, the number set aside for it. Every other laatste_fout is a catalogue code.
inline constexpr std::string_view OpzijMelding = "mail.opzij_melding";
// Why a mail was set aside; catalogue codes whose texts may name "mb_bericht" (kMaxBericht)
// and "mb_regel" (kMaxRegel) in megabytes.
inline constexpr std::string_view OpzijTeGroot = "mail.opzij.te_groot";
inline constexpr std::string_view OpzijRegelTeLang = "mail.opzij.regel_te_lang";
inline constexpr std::string_view OpzijOnleesbaar = "mail.opzij.onleesbaar";
inline constexpr std::string_view OpzijHerhaald = "mail.opzij.herhaald";

// One pass over all active mailboxes, in id order, confirming new tickets through
// `bevestig`. A mailbox's failure is kept in its laatste_fout as the catalogue code of
// its kind (the text goes to the log); a failed list of mailboxes ends the pass.
RondeUitslag Ronde(store::Store& st, const NieuwTicketHaak& bevestig = {});

// Whether the mailbox's server takes its address and password, through the
// reader of its protocol. Called from request handlers; waits for the server.
[[nodiscard]] Leeg TestPostbus(const store::MailAccount& postbus, const std::string& wachtwoord);

// The mailbox's cut-off: the setting "mail_vanaf_<id>" when it reads as a stored
// time, else now minus 10 minutes, stored there on first use.
store::Moment Vanaf(store::Store& st, int64_t accountID);

// The worker: a pass at once, then one per interval (60 s when zero or less)
// until the object goes; the destructor stops it and waits for a running pass.
// What `bevestig` uses must outlive the worker.
class Intake {
  public:
    Intake(store::Store& st, std::chrono::nanoseconds interval, NieuwTicketHaak bevestig = {});
    ~Intake();
    Intake(const Intake&) = delete;
    Intake& operator=(const Intake&) = delete;

  private:
    std::jthread draad_;
};
std::unique_ptr<Intake> StartWorker(store::Store& st, std::chrono::nanoseconds interval, NieuwTicketHaak bevestig = {});

// ---- rules of the intake, exposed for their tests

// An attachment's name as it is stored: the last path element, every ".."
// made "_", control characters dropped, at most 120 characters; "bijlage" when
// nothing is left.
std::string veiligeBijlageNaam(std::string_view naam);

// The first bracketed group of 3 to 40 characters in a subject; empty when none.
std::string ticketNummerUit(std::string_view onderwerp);

// The subject a mail's ticket gets: trimmed, reply prefixes removed, cut to
// 120 characters; "(geen onderwerp)" when nothing is left.
std::string ticketOnderwerp(std::string_view onderwerp);

// The value of the first header of that name (case-insensitive) in a raw
// message, folded lines joined; empty when absent.
std::string eersteKop(std::string_view ruw, std::string_view naam);

// Every value of a header (case-insensitive name) in a raw message, top to
// bottom, folded lines joined.
std::vector<std::string> alleKoppen(std::string_view ruw, std::string_view naam);

// Which of the Authentication-Results values (top to bottom) is the receiving
// server's: the first whose authserv-id is `ontvanger` (case-insensitive). Anyone
// can add such a header before the mail reaches that server, so the others are
// ignored. With `ontvanger` empty: the topmost, and only when it carries no
// authserv-id, which is how Exchange Online writes its own. Empty when none counts.
std::string OordeelVanOntvanger(const std::vector<std::string>& waarden, std::string_view ontvanger);

// The authserv-id the intake trusts for a mailbox: the one the administrator
// named for it, else the mailbox server's host name; for Microsoft 365 empty
// (Exchange Online's own form).
std::string VerwachteOntvanger(store::Store& st, const store::MailAccount& postbus);

// Whether an Authentication-Results value vouches for the sender's domain:
// dmarc=pass, or dkim=pass (header.d / header.i) or spf=pass (smtp.mailfrom)
// for the domain of `van` or a sub-domain of it.
bool AfzenderBevestigd(std::string_view echtheid, std::string_view van);

// The key under which a message is recorded: its Message-ID, or for a mail
// without one "sha256:" and the digest of its bytes.
std::string berichtSleutel(const Bericht& bericht, std::string_view ruw);

}  // namespace orvanta::mail
