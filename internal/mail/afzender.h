// The decisions about an incoming mail's sender and subject that the intake
// takes for every message: automatic replies, bounces, the real caller behind
// a web form, a Reply-To or a colleague's forward, own addresses, mail
// filters, subject prefixes and how often a caller is sent a confirmation.
//
// All are plain functions without state and may run on any thread, except
// the confirmation table (`Bevestigingen`, `MagBevestigen`), which has one lock.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "mail/bericht.h"
#include "store/intake.h"

namespace orvanta::mail {

// A mail header by name (names compared without regard to case); empty when absent.
using KopLezer = std::function<std::string(std::string_view naam)>;

// Whether the address's local part (trimmed, lower-cased, up to the first
// "@") names a sender nobody reads: noreply, no-reply, no_reply, donotreply,
// do-not-reply, geen-antwoord, nepasrepondre. Used to recognise web forms.
bool machineAdres(std::string_view adres);

// Whether a mail is automatic: its headers say so (KopAutomatisch), or its
// sender's local part is noreply, no-reply, donotreply, do-not-reply,
// postmaster or mailer-daemon. This list is not that of machineAdres.
bool IsAutomatisch(const KopLezer& kop, std::string_view adres);

// Whether the headers alone mark the mail as automatic: Auto-Submitted other
// than "no"; Precedence bulk, junk, list or auto_reply; X-Autoreply or
// X-Autorespond; List-Id; X-Auto-Response-Suppress containing "all";
// Return-Path "<>".
bool KopAutomatisch(const KopLezer& kop);

// Whether the mail reports a failed delivery: by its sender (mailer-daemon,
// postmaster, microsoftexchange...), its headers (Return-Path "<>",
// X-Failed-Recipients, a multipart/report) when `kop` is given, or the
// beginning of its cleaned subject ("undeliverable", "onbestelbaar", ...).
bool IsBounce(const KopLezer* kop, std::string_view adres, std::string_view onderwerp);

// Whether the address lies in one of the own domains or a sub-domain of one.
// Entries are trimmed, may begin with one "@" and are compared without regard
// to case; blank entries are passed over.
bool eigenAdres(std::string_view adres, const std::vector<std::string>& eigenDomeinen);

// The person who really reported a mail when that is not the "From" sender.
struct Melder {
    std::string Adres;
    std::string Naam;
    std::string Notitie;  // a note for the ticket on how the mail came in
};

// The real caller of a mail, in this order: a usable Reply-To outside the own
// domains; for a machine sender, the address typed into a web form (with the
// typed name); for a colleague of an own domain who forwards (FW:, Fwd:, ...),
// the first other sender named in the forwarded text. All fields are empty
// when the "From" sender stands.
Melder EchteMelder(const std::vector<std::string>& eigenDomeinen, const Bericht& bericht);

// Case-insensitive match of a pattern with "?" (one character) and "*" (any
// run) against the whole text; both trimmed, compared per Unicode character.
// A "*" in the text is first taken as a plain character by a "*" in the pattern.
bool Wildcard(std::string_view patroon, std::string_view tekst);

// Whether a mail filter matches a mail: each of its patterns that is not blank
// matches (the sender with Wildcard, the subject after SchoonOnderwerp); a
// filter with both patterns blank matches nothing.
bool FilterRaakt(std::string_view adres, std::string_view onderwerp, const store::MailFilter& filter);

// The subject trimmed and stripped, again and again, of the exact prefixes
// "re:", "fw:", "fwd:", "aw:", "wg:", "antw:", "doorst:", "tr:" (any case).
// "Re[2]:" and "Re :" stay.
std::string SchoonOnderwerp(std::string_view onderwerp);

// When each caller was last allowed a confirmation, so that one address gets
// at most one per 10 minutes. All methods may be called from any thread.
class Bevestigingen {
  public:
    using Tijd = std::chrono::system_clock::time_point;
    // At most this many addresses are remembered; past it the oldest yes is forgotten first.
    static constexpr std::size_t kMaxAdressen = 100'000;

    // Yes, and `nu` recorded, unless the address (trimmed, lower-cased) had a
    // yes less than 10 minutes before `nu`. A yes uses up the allowance
    // whether or not the confirmation is then sent. Every address whose last
    // yes is more than an hour before `nu` is forgotten, oldest first, without
    // walking the rest of the table.
    bool Mag(std::string_view adres, Tijd nu);
    std::size_t Aantal();  // the addresses remembered

  private:
    void vergeetOudste();  // with slot_ held

    std::mutex slot_;
    std::unordered_map<std::string, Tijd> laatste_;      // guarded by slot_
    std::deque<std::pair<Tijd, std::string>> volgorde_;  // every yes in the order given; guarded by slot_
};

// Bevestigingen::Mag on the one table of the process.
bool MagBevestigen(std::string_view adres, Bevestigingen::Tijd nu);

}  // namespace orvanta::mail
