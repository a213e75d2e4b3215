// Sealing of stored secrets with AES-256-GCM under the key file "secret.key".
//
// A sealed text is "v1." followed by nonce (12 bytes), tag (16 bytes) and
// ciphertext, each in unpadded URL-safe base64, joined by "."; the whole text
// of n plain bytes is 43 characters plus 4n/3 rounded up. A text without the
// "v1." prefix is a plain value of an older version and reads unchanged.
//
// The functions keep no state and may run in any thread. Prefer the store's
// accessors (Geheim, ZetGeheim, Verzegel, Ontzegel): they refuse to invent a
// new key while values sealed under a lost one are still stored.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "fout/fout.h"

namespace orvanta::secret {

inline constexpr std::string_view Voorvoegsel = "v1.";
inline constexpr std::size_t SleutelLengte = 32;

enum class Aanmaken { ja, nee };

// Loads the 32-byte key file at `pad`. When the file does not exist and
// `aanmaken` is ja, a new random key is made: written to a temporary file in
// the same folder (mode 0600), flushed to disk and then linked to `pad`, so a
// reader never sees a short file and an existing key is never replaced (when
// another task made the key first, that key is returned). With aanmaken nee a
// missing file is an error of kind nietGevonden.
// Errors: "de sleutel in <pad> is beschadigd" (not 32 bytes), "de sleutel in
// <pad> is niet te lezen: <oorzaak>", or the failing step of the creation.
[[nodiscard]] Uitkomst<std::string> Laad(const std::filesystem::path& pad, Aanmaken aanmaken = Aanmaken::ja);

// Seals `tekst` with a fresh nonce. Errors of the cipher or the random source
// are returned as they are.
[[nodiscard]] Uitkomst<std::string> Versleutel(std::string_view sleutel, std::string_view tekst);

// Opens a sealed text. A text without the "v1." prefix comes back unchanged;
// any problem of a sealed text (wrong number of parts, bad base64, a nonce or
// tag of the wrong length, the wrong key, altered bytes) gives empty text.
std::string Ontsleutel(std::string_view sleutel, std::string_view tekst);

// Whether the text begins with "v1." (case counts).
bool IsVerzegeld(std::string_view tekst);

// Whether the text has the exact shape of a sealed text: the prefix and three
// unpadded URL-safe base64 fields of which the first decodes to 12 and the
// second to 16 bytes. A plain value that merely starts with "v1." fails this.
bool HeeftVerzegeldeVorm(std::string_view tekst);

}  // namespace orvanta::secret
