// Time-based one-time passwords for authenticator apps (RFC 6238 over
// HMAC-SHA1 with the RFC 4226 truncation): 6 digits, 30-second steps counted
// from the Unix epoch.
//
// Secrets travel as base32 text without padding, as the user types or scans
// them. Every function is pure or guards its own state and may be called from
// any request thread. "Now" is always a parameter, so tests pass their own
// moment instead of waiting on the clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "fout/fout.h"

namespace orvanta::totp {

using Moment = std::chrono::system_clock::time_point;

inline constexpr int kStapSeconden = 30;
inline constexpr int kCijfers = 6;

// A fresh secret: 20 random bytes as 32 base32 characters (A-Z, 2-7).
[[nodiscard]] Uitkomst<std::string> Genereer();

// The time step that holds `moment` (whole 30-second periods since the epoch).
std::int64_t Stap(Moment moment);

// The 6-digit code of `secret` at `moment`. The secret is trimmed and read in
// either case. Errors (kind ongeldig): the secret is not base32, or it holds
// no bytes at all — a code under an empty key would be known to anyone.
[[nodiscard]] Uitkomst<std::string> Code(std::string_view secret, Moment moment);

// The code as typed, normalised: every space removed, then trimmed.
std::string Normaliseer(std::string_view code);

// The step whose code equals `code` (normalised first): the previous, the
// current and the next step around `nu` are tried in that order, compared in
// constant time. Steps at or before `naStap` are skipped, so a caller that
// remembers the last accepted step refuses a code that was used once already.
// Nothing for a wrong code, a code that is not exactly 6 characters, or a
// secret that gives no code.
std::optional<std::int64_t> GeldigeStap(std::string_view secret, std::string_view code, Moment nu,
                                        std::int64_t naStap = INT64_MIN);

// Whether `code` is valid for `secret` around `nu` (no replay check).
bool Controleer(std::string_view secret, std::string_view code, Moment nu = std::chrono::system_clock::now());

// The issuer shown in the authenticator: the organisation name with every ":"
// replaced by a space and trimmed, or "Orvanta" when that leaves nothing.
std::string Uitgever(std::string_view organisatieNaam);

// The key URI that authenticator apps scan:
// otpauth://totp/<issuer>:<account>?secret=<secret>&issuer=<issuer>&algorithm=SHA1&digits=6&period=30
// The issuer is made with Uitgever, the account trimmed; both are percent-escaped
// (only letters, digits, "-._~" and "@" stay as they are, so an "&", "=" or "+"
// in a name cannot break the query). The secret is inserted as is.
std::string URI(std::string_view issuer, std::string_view account, std::string_view secret);

// A PNG of `tekst` as a QR code (error correction M, 6 pixels per module) as a
// data URI "data:image/png;base64,..."; empty when the text cannot be encoded.
std::string QrAfbeelding(std::string_view tekst);

// The last accepted step per user, so that a code that was accepted once is
// refused for the rest of its window. Held in memory only: after a restart a
// code can be used once more within its 90 seconds. Safe for all threads.
class GebruikteStappen {
  public:
    // The step after which codes are accepted for this user.
    std::int64_t Laatste(std::int64_t gebruikerID) const;
    // Records `stap` as used; false when it is not later than the last one
    // recorded (another request took it first).
    bool Neem(std::int64_t gebruikerID, std::int64_t stap);
    // Forgets the user (the authenticator was switched off or reset).
    void Vergeet(std::int64_t gebruikerID);

  private:
    mutable std::mutex mu_;
    std::map<std::int64_t, std::int64_t> laatste_;  // guarded by mu_
};

// Checks `code` for this user and, when it is valid and not used before,
// records its step. The one call a sign-in or settings handler needs.
bool ControleerEenmalig(GebruikteStappen& stappen, std::int64_t gebruikerID, std::string_view secret,
                        std::string_view code, Moment nu = std::chrono::system_clock::now());

}  // namespace orvanta::totp
