// One incoming mail in the form the intake handles, whatever mailbox it came
// from, and the parser that makes it from a raw RFC 5322 message.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "fout/fout.h"
#include "mail/bijlage.h"

namespace orvanta::mail {

// An attachment's decoded content is kept up to this size; a larger one is left out.
inline constexpr std::size_t kMaxBijlage = 10u << 20;
// A body candidate is read up to this size; the rest is cut off.
inline constexpr std::size_t kMaxTekst = 8u << 20;

// One incoming mail, passed by value; it owns its texts and bytes.
struct Bericht {
    std::string MessageID;   // "Message-Id" unchanged, angle brackets included; empty when absent
    std::string Van;         // the sender's address from "From"
    std::string VanNaam;     // the sender's display name; may be empty
    std::string Onderwerp;   // encoded words decoded (the raw header for an unknown character set)
    std::string Tekst;       // the body as plain text
    std::string References;  // "References" unchanged
    std::chrono::system_clock::time_point Datum{};  // "Date"; the zero point when absent or unreadable
    std::vector<Bijlage> Bijlagen;                  // whole attachments, in message order
    bool Automatisch = false;                       // IsAutomatisch
    bool Bounce = false;                            // IsBounce
    bool KopAutomatisch = false;                    // KopAutomatisch
    std::string ReplyTo;                            // the address from "Reply-To"; empty when absent or unreadable
    std::string ReplyToNaam;
    // The file names of attachments larger than kMaxBijlage, left out of
    // Bijlagen so that no cut-off file is ever stored as if it were whole; the
    // ticket can say which files did not come along.
    std::vector<std::string> TeGroteBijlagen;
};

// The mail in `ruw` (as a mailbox delivers it, CR LF or LF line ends). Fails
// only when the message cannot be opened at all, or its top-level part names
// a transfer encoding or character set that cannot be read: "onleesbare mail:
// <cause>". Every other defect leaves a field empty or a part out:
//   - inside a multipart, the first sub-part with such an encoding or
//     character set ends that multipart (the parts before it count);
//   - a leaf with a file name is an attachment (empty content: none);
//   - the first leaf without one that gives text is the body: text/plain or
//     no type cleaned with `schoon`, text/html as its plain text.
// Memory per part stays within kMaxBijlage or kMaxTekst whatever the message
// declares. Safe to call from several threads at once.
[[nodiscard]] Uitkomst<Bericht> Parse(std::string_view ruw);

// CR LF to LF, runs of blank lines to one, white space at both ends removed.
std::string schoon(std::string_view tekst);

}  // namespace orvanta::mail
