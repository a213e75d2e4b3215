// The sealed secrets file of an installation export, "config/geheimen.enc".
//
// The connection secrets travel unsealed from the store's own key, inside a seal
// made from a passphrase the administrator types: base64 (standard alphabet,
// padded, one line) of salt (16 bytes), nonce (12 bytes) and the AES-256-GCM
// ciphertext with its 16-byte tag. The key is PBKDF2-HMAC-SHA256 of the
// passphrase's bytes exactly as typed, 120000 iterations; the salt is also the
// associated data. The plain content is compact JSON:
//     {"formaat":"brennick-geheimen-1","instellingen":{<key>:<value>,...},
//      "gebruikers":{"<user id>":{"totp_aan":1,"totp_geheim":"...","wachtwoord_hash":"..."},...}}
// "gebruikers" carries what the users need to sign in on the new installation
// (the password hashes and second factors stay out of the readable tables); it
// is left out when no user has any, and readers that do not know it pass it over.
//
// The passphrase seal is unrelated to the store's sealing under "secret.key"
// (Store::Verzegel); the names here say "wachtwoord" to keep the two apart.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "fout/fout.h"

namespace orvanta::store {
class Store;
}

namespace orvanta::export_ {

inline constexpr std::string_view GeheimenFormaat = "brennick-geheimen-1";

// Seals `platte` under `wachtwoord` with a fresh salt and nonce.
[[nodiscard]] Uitkomst<std::string> verzegelMetWachtwoord(std::string_view platte, std::string_view wachtwoord);

// Opens a sealed text; line breaks in it are ignored. Errors: the base64
// decoder's, "het bestand is te kort" (under 28 bytes), or the cipher's
// (wrong passphrase, changed byte).
[[nodiscard]] Uitkomst<std::string> ontsleutelMetWachtwoord(std::string_view verzegeld, std::string_view wachtwoord);

// How one user signs in: the password hash as stored and the second factor, its
// secret unsealed.
struct Aanmelding {
    std::string wachtwoordHash;
    std::string totpGeheim;
    bool totpAan = false;
    friend bool operator==(const Aanmelding&, const Aanmelding&) = default;
};

struct Geheimen {
    std::map<std::string, std::string> instellingen;
    std::map<int64_t, Aanmelding> gebruikers;
};

// Writes the non-empty secrets of the store (the store's secret setting keys,
// unsealed) and the users' sign-in secrets to `pad`, sealed under `wachtwoord`,
// mode 0600.
[[nodiscard]] Leeg schrijfGeheimen(store::Store& st, const std::filesystem::path& pad, std::string_view wachtwoord);

// The contents of a sealed secrets file. Errors: "de geheimen konden niet
// worden ontsleuteld: <cause>", the JSON parser's, or "onbekend formaat voor
// de geheimen". The keys are returned as the file holds them: the importer
// decides which it accepts.
[[nodiscard]] Uitkomst<Geheimen> leesGeheimen(std::string_view bestand, std::string_view wachtwoord);

}  // namespace orvanta::export_
