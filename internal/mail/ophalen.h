// Reading new mail from an IMAP or POP3 mailbox, one pass at a time.
//
// `Haal` connects, signs in and fetches at most kPerPas new messages (and at
// most about kMaxPerPas bytes) as raw bytes, leaving the connection open in
// the returned `Ophaling`. A message over kMaxBericht is not downloaded: it
// comes as an entry marked `TeGroot`, so that it can be settled like any
// other; one with a line over kMaxRegel is read through (POP3 reads by bytes,
// not by lines) and comes marked `RegelTeLang`. When the connection breaks in
// the middle, the messages read whole still come, followed by the one being
// read, marked `Onderbroken`. The caller (the mail intake) handles the messages and then either
// finishes the pass with the numbers of the messages it settled, or just lets
// the `Ophaling` go (or calls Sluiten), which leaves the mailbox as it was:
//
//   IMAP  fetches with BODY.PEEK[], so nothing is marked seen while fetching;
//         Afronden marks only the settled messages \Seen, then logs out.
//   POP3  Afronden deletes the settled messages (DELE) except those it is
//         told to keep, then QUIT.
//
// So a message whose ticket could not be made is fetched again in the next
// pass instead of being lost. A reader is used by one task at a time and keeps
// no state between passes. Every server answer waits at most kAntwoordTijd.
// On error the connection is already closed. Error texts are Dutch and name
// the stage ("IMAP-server niet bereikbaar: ...").
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fout/fout.h"

namespace orvanta::mail {

// At most this many messages per pass, the oldest first; the rest follow in later passes.
inline constexpr std::size_t kPerPas = 500;
// A larger message is not downloaded; it is handed on marked `TeGroot`.
inline constexpr std::size_t kMaxBericht = 40u << 20;
// A message with a longer line is no mail the desk can read (the standard allows 998
// characters); it is handed on marked `RegelTeLang`.
inline constexpr std::size_t kMaxRegel = 1u << 20;
// No further message is taken once the pass holds this many bytes.
inline constexpr std::size_t kMaxPerPas = 100u << 20;

struct RuwBericht {
    std::uint32_t Nummer = 0;  // IMAP: the UID; POP3: the message number of this session
    std::string Data;          // the message as the server delivered it (RFC 5322 with CR LF)
    bool TeGroot = false;      // over kMaxBericht by the server's count: Data stays empty
    std::size_t Grootte = 0;   // the server's count of its bytes
    std::string Sleutel;       // POP3: "pop3-uidl:" and the server's unique id, or "pop3-kop:" and a digest
    bool RegelTeLang = false;  // a line over kMaxRegel: Data stays empty
    // The connection broke while this message was read: the pass ends with it (the
    // messages before it are whole), and Data stays empty.
    std::optional<Fout> Onderbroken;
};

// Marks a downloaded message `RegelTeLang` when one of its lines is over kMaxRegel, and
// drops its bytes then.
void KeurRegels(RuwBericht& b);

class Ophaling {
  public:
    using Afronder = std::function<Leeg(std::span<const std::uint32_t>, std::span<const std::uint32_t>)>;
    using Sluiter = std::function<void()>;

    Ophaling() = default;
    Ophaling(std::vector<RuwBericht> berichten, Afronder afronden, Sluiter sluiten)
        : Berichten(std::move(berichten)), afronden_(std::move(afronden)), sluiten_(std::move(sluiten)) {}
    Ophaling(Ophaling&&) noexcept = default;
    Ophaling& operator=(Ophaling&&) noexcept = default;
    ~Ophaling() { Sluiten(); }

    std::vector<RuwBericht> Berichten;  // in the order the server gave them

    // Ends the pass, settling the messages whose `Nummer` is in `afgehandeld`;
    // those also in `bewaren` stay on a POP3 server. Then the connection is
    // closed. Once only.
    [[nodiscard]] Leeg Afronden(std::span<const std::uint32_t> afgehandeld,
                                std::span<const std::uint32_t> bewaren = {});
    // Closes without settling anything; harmless when already closed.
    void Sluiten();

  private:
    Afronder afronden_;
    Sluiter sluiten_;
};

struct Imap {
    std::string Host;
    int Poort = 993;
    bool SSL = true;  // TLS from the first byte, or STARTTLS when the server turns out to speak plain text
    std::string Gebruiker;
    std::string Wachtwoord;
    bool CertOverslaan = false;

    [[nodiscard]] Uitkomst<Ophaling> Haal() const;
    // Connects and signs in, then logs out without reading or changing anything:
    // the check before a mailbox is saved. The error names the stage, as Haal's.
    [[nodiscard]] Leeg Test() const;
};

struct Pop3 {
    std::string Host;
    int Poort = 995;
    bool SSL = true;  // TLS from the first byte
    std::string Gebruiker;
    std::string Wachtwoord;
    bool CertOverslaan = false;
    // Whether a message was settled in an earlier pass, by its `Sleutel`; such
    // a message is not fetched again. The key is the UIDL, or where the server
    // gives none a digest of the message's headers and size (TOP n 0).
    std::function<bool(std::string_view sleutel)> Bekend;

    [[nodiscard]] Uitkomst<Ophaling> Haal() const;
    // Connects and signs in, then logs out without reading or changing anything:
    // the check before a mailbox is saved. The error names the stage, as Haal's.
    [[nodiscard]] Leeg Test() const;
};

}  // namespace orvanta::mail
