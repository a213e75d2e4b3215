// Cryptographic building blocks: random bytes, hashes, HMAC, AES-256-GCM,
// constant-time comparison, text codings of bytes, and password hashing
// (bcrypt) and key derivation (scrypt, PBKDF2).
//
// Bytes travel in std::string (results) and std::string_view (inputs); none
// of them is assumed to be text. Every function may be called from any thread.
//
// Errors: bad input (wrong key or nonce length, undecodable text, a password
// bcrypt cannot take) has kind ongeldig; a GCM tag that does not match has
// kind geweigerd; a failure inside the library has kind algemeen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fout/fout.h"

namespace orvanta::crypto {

// ---- random ----------------------------------------------------------------

// `n` bytes from the operating system's secure generator.
[[nodiscard]] Uitkomst<std::string> RandomBytes(std::size_t n);

// ---- hashes and HMAC (raw digest bytes; HexEncode for text) -----------------

std::string Sha1(std::string_view data);
std::string Sha256(std::string_view data);
std::string Sha512(std::string_view data);
std::string HmacSha1(std::string_view key, std::string_view data);
std::string HmacSha256(std::string_view key, std::string_view data);

// True when both hold the same bytes. The time depends only on the lengths,
// never on where the contents differ.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

// ---- AES-256-GCM -------------------------------------------------------------

inline constexpr std::size_t kAesKeySize = 32;
inline constexpr std::size_t kGcmNonceSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;

struct Sealed {
    std::string ciphertext;  // as long as the plaintext
    std::string tag;         // kGcmTagSize bytes
};

// Encrypts and authenticates `plaintext` (and authenticates `aad`). The key is
// 32 bytes, the nonce 12; a nonce must never be used twice with one key
// (take it from RandomBytes). The caller lays out nonce, tag and ciphertext.
[[nodiscard]] Uitkomst<Sealed> AesGcmSeal(std::string_view key, std::string_view nonce, std::string_view plaintext,
                                          std::string_view aad = {});
// The plaintext, or an error of kind geweigerd when the tag does not match
// (wrong key, altered data): no byte of an unauthenticated plaintext is returned.
[[nodiscard]] Uitkomst<std::string> AesGcmOpen(std::string_view key, std::string_view nonce,
                                               std::string_view ciphertext, std::string_view tag,
                                               std::string_view aad = {});

// ---- codings ---------------------------------------------------------------

// Lower-case hexadecimal; the decoder takes either case and refuses an odd length.
std::string HexEncode(std::string_view bytes);
[[nodiscard]] Uitkomst<std::string> HexDecode(std::string_view text);

// RFC 4648 base32 (A-Z, 2-7) without padding. The decoder takes either case
// and refuses "=" and any other character.
std::string Base32Encode(std::string_view bytes);
[[nodiscard]] Uitkomst<std::string> Base32Decode(std::string_view text);

// The four base64 forms of RFC 4648. The decoders are strict: the padded
// forms need exact "=" padding, the raw forms refuse "=", each refuses the
// other alphabet's "+/" or "-_", and none skips white space.
enum class Base64Form {
    Std,     // A-Z a-z 0-9 + /   padded with =
    RawStd,  // as Std, without padding
    Url,     // A-Z a-z 0-9 - _   padded with =
    RawUrl,  // as Url, without padding
};
std::string Base64Encode(std::string_view bytes, Base64Form form = Base64Form::Std);
[[nodiscard]] Uitkomst<std::string> Base64Decode(std::string_view text, Base64Form form = Base64Form::Std);

// ---- passwords and key derivation -------------------------------------------

inline constexpr int kBcryptDefaultCost = 10;
inline constexpr std::size_t kBcryptMaxPassword = 72;

// A bcrypt hash in the standard 60-character text form ("$2a$10$...") with a
// fresh random salt. A password over 72 bytes is refused (kind ongeldig,
// "bcrypt: password length exceeds 72 bytes") rather than silently cut.
// Cost 4..31.
[[nodiscard]] Uitkomst<std::string> BcryptHash(std::string_view password, int cost = kBcryptDefaultCost);
// True when `password` matches `hash` ($2a$, $2b$ or $2y$). A hash that cannot
// be read, or a password over 72 bytes, never matches. The final comparison
// takes constant time.
bool BcryptVerify(std::string_view password, std::string_view hash);
// The cost written in a bcrypt hash, or an error when it is not one.
[[nodiscard]] Uitkomst<int> BcryptCost(std::string_view hash);

// scrypt (RFC 7914). N must be a power of two above 1; the memory limit is
// raised to what N and r need (128 * N * r bytes and a little more).
[[nodiscard]] Uitkomst<std::string> Scrypt(std::string_view password, std::string_view salt, std::uint64_t n,
                                           std::uint32_t r, std::uint32_t p, std::size_t keyLength);

// PBKDF2 with HMAC-SHA256 (RFC 8018); iterations >= 1.
[[nodiscard]] Uitkomst<std::string> Pbkdf2Sha256(std::string_view password, std::string_view salt,
                                                 std::uint32_t iterations, std::size_t keyLength);

}  // namespace orvanta::crypto
