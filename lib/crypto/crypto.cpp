/*
 * Wraps OpenSSL and the crypt library in functions that take and return strings: random bytes,
 * digests, HMAC, AES-256-GCM, bcrypt and key derivation, plus hex, base32 and base64. The fallible
 * wrappers check sizes and ranges first, then size an output string, let the C call fill it and
 * turn a failure into a Fout. The codings do without OpenSSL: pack and unpack move bits through a
 * small buffer, steered by an alphabet and a symbol width. BcryptHash draws its salt from
 * RandomBytes, and BcryptVerify relies on BcryptCost to reject malformed hashes.
 */
#include "crypto/crypto.h"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <memory>

namespace orvanta::crypto {

namespace {

const unsigned char* bytes(std::string_view s) {
    // Some OpenSSL calls refuse a null pointer even for zero bytes.
    return reinterpret_cast<const unsigned char*>(s.data() ? s.data() : "");
}

// For output: the string must already have its full size, since OpenSSL writes through this
// pointer and cannot grow it.
unsigned char* bytes(std::string& s) {
    return reinterpret_cast<unsigned char*>(s.data());
}

// The newest error of OpenSSL's queue, for the text of a Fout; clears the queue.
std::string openSslError(std::string_view step) {
    std::string text(step);
    unsigned long code = ERR_get_error();
    // Code 0 means that nothing was queued; the text is then the step alone.
    if (code != 0) {
        std::array<char, 256> buf{};
        ERR_error_string_n(code, buf.data(), buf.size());
        text += ": ";
        text += buf.data();
    }
    ERR_clear_error();
    return text;
}

// A digest implementation fetched once. Given the built-in EVP_sha256() and the like,
// OpenSSL 3 looks the implementation up in its provider tables on every call; a fetched
// one is used as it stands. The built-in one serves should the fetch fail.
template <const char* Name, const EVP_MD* (*BuiltIn)()>
const EVP_MD* fetched() {
    // Runs once for each digest, at first use, and the language makes that initialisation
    // thread-safe. The fetched digest is kept for the life of the process, so it is not freed.
    static const EVP_MD* const md = [] {
        const EVP_MD* f = EVP_MD_fetch(nullptr, Name, nullptr);
        return f != nullptr ? f : BuiltIn();
    }();
    return md;
}
// A named array, because a string literal cannot be a template argument.
constexpr char kSha256[] = "SHA256";
constexpr char kSha512[] = "SHA512";

std::string digest(const EVP_MD* md, std::string_view data) {
    std::string out(static_cast<std::size_t>(EVP_MD_get_size(md)), '\0');
    unsigned int len = 0;
    // Only fails when out of memory; an empty digest then matches nothing.
    if (EVP_Digest(bytes(data), data.size(), bytes(out), &len, md, nullptr) != 1) return {};
    out.resize(len);
    return out;
}

std::string hmac(const EVP_MD* md, std::string_view key, std::string_view data) {
    // Sized for the largest digest and cut down to len afterwards: 20 bytes for SHA-1, 32 for
    // SHA-256.
    std::string out(EVP_MAX_MD_SIZE, '\0');
    unsigned int len = 0;
    if (HMAC(md, key.data() ? key.data() : "", static_cast<int>(key.size()), bytes(data), data.size(), bytes(out),
             &len) == nullptr) {
        // A real MAC is never empty, so an empty string marks the failure.
        return {};
    }
    out.resize(len);
    return out;
}

// Frees the context on every way out of the seal and open functions, early error returns included.
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Has to run before the cipher is initialised: that call gets bare pointers and reads 32 and 12
// bytes, however short the views are.
Leeg checkKeyNonce(std::string_view key, std::string_view nonce) {
    if (key.size() != kAesKeySize) return fout("AES-256 key must be 32 bytes", FoutSoort::ongeldig);
    if (nonce.size() != kGcmNonceSize) return fout("GCM nonce must be 12 bytes", FoutSoort::ongeldig);
    return {};
}

// Guards the casts to int for OpenSSL's length parameters; a larger size would come out negative
// or cut.
bool fitsInt(std::size_t n) {
    return n <= static_cast<std::size_t>(std::numeric_limits<int>::max());
}

// ---- base32 / base64 tables ----

constexpr std::string_view kBase32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr std::string_view kBase64Std = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kBase64Url = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Reverse table: character -> value, or -1.
std::array<int, 256> reverse(std::string_view alphabet, bool foldCase) {
    std::array<int, 256> r;
    // Everything outside the alphabet stays -1, so unpack refuses line breaks, spaces and a '='
    // left in the text.
    r.fill(-1);
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        auto c = static_cast<unsigned char>(alphabet[i]);
        r[c] = static_cast<int>(i);
        // Folding lets "a" and "A" both mean 0 in base32. Base64 must not fold, because there "A"
        // is 0 and "a" is 26.
        if (foldCase && c >= 'A' && c <= 'Z') r[c - 'A' + 'a'] = static_cast<int>(i);
        if (foldCase && c >= 'a' && c <= 'z') r[c - 'a' + 'A'] = static_cast<int>(i);
    }
    return r;
}

// Packs groups of `bits`-bit symbols into bytes. The caller has checked the
// length; leftover bits at the end are dropped.
Uitkomst<std::string> unpack(std::string_view text, const std::array<int, 256>& table, int bits,
                             std::string_view name) {
    std::string out;
    out.reserve(text.size() * static_cast<std::size_t>(bits) / 8);
    std::uint32_t buffer = 0;
    int held = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        int v = table[static_cast<unsigned char>(text[i])];
        if (v < 0) {
            return fout("illegal " + std::string(name) + " data at input byte " + std::to_string(i),
                        FoutSoort::ongeldig);
        }
        // The buffer is never cleared: used bits move up and fall off the top, and the 0xff mask
        // below keeps them out of the output. In base64 "TQ" gives 19 and 16, so the buffer is
        // 1232 with 12 bits held; 1232 >> 4 is 77, the byte "M", and 4 bits are left over.
        buffer = (buffer << bits) | static_cast<std::uint32_t>(v);
        held += bits;
        if (held >= 8) {
            held -= 8;
            out.push_back(static_cast<char>((buffer >> held) & 0xff));
        }
    }
    return out;
}

// The reverse of unpack, most significant bits first. It adds no padding; Base64Encode does that
// itself.
std::string pack(std::string_view data, std::string_view alphabet, int bits) {
    std::string out;
    // Rounds up to whole symbols: one byte in base32 needs (8 + 4) / 5 = 2.
    out.reserve((data.size() * 8 + static_cast<std::size_t>(bits) - 1) / static_cast<std::size_t>(bits));
    std::uint32_t buffer = 0;
    int held = 0;
    const std::uint32_t mask = (1u << bits) - 1;
    for (unsigned char c : data) {
        buffer = (buffer << 8) | c;
        held += 8;
        while (held >= bits) {
            held -= bits;
            out.push_back(alphabet[(buffer >> held) & mask]);
        }
    }
    // Fills the last symbol with zero bits on the right. For the byte "M" (77) in base64 the loop
    // emits 77 >> 2 = 19, "T", and keeps 2 bits; (77 << 4) & 63 = 16 then gives "Q".
    if (held > 0) out.push_back(alphabet[(buffer << (bits - held)) & mask]);
    return out;
}

}  // namespace

// ---- random, hashes, HMAC ----

Uitkomst<std::string> RandomBytes(std::size_t n) {
    std::string out(n, '\0');
    // Zero bytes is a valid request and skips the call. The result of RAND_bytes must be checked,
    // because after a failure the buffer holds no random data.
    if (n > 0 && (!fitsInt(n) || RAND_bytes(bytes(out), static_cast<int>(n)) != 1)) {
        return fout(openSslError("secure random source"));
    }
    return out;
}

std::string Sha1(std::string_view data) {
    return digest(EVP_sha1(), data);
}
std::string Sha256(std::string_view data) {
    return digest(fetched<kSha256, EVP_sha256>(), data);
}
std::string Sha512(std::string_view data) {
    return digest(fetched<kSha512, EVP_sha512>(), data);
}
std::string HmacSha1(std::string_view key, std::string_view data) {
    return hmac(EVP_sha1(), key, data);
}
std::string HmacSha256(std::string_view key, std::string_view data) {
    return hmac(EVP_sha256(), key, data);
}

// The time taken does not depend on where the contents differ, which would otherwise help in
// guessing a secret byte by byte. A difference in length does return at once.
bool ConstantTimeEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // An empty view may hold a null pointer, so it does not reach the comparison.
    if (a.empty()) return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// ---- AES-256-GCM ----

Uitkomst<Sealed> AesGcmSeal(std::string_view key, std::string_view nonce, std::string_view plaintext,
                            std::string_view aad) {
    // The caller chooses the nonce and must never use one twice with the same key, since GCM then
    // loses both its secrecy and its authentication.
    PROBEER(checkKeyNonce(key, nonce));
    if (!fitsInt(plaintext.size()) || !fitsInt(aad.size())) return fout("GCM input too large", FoutSoort::ongeldig);
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    Sealed out;
    // GCM does not pad, so the ciphertext is as long as the plaintext; the tag is kept apart from
    // it.
    out.ciphertext.resize(plaintext.size());
    out.tag.resize(kGcmTagSize);
    int len = 0;
    // The order is fixed. The update with a null output feeds the additional data and must come
    // before the plaintext, and the tag can be read only after the final step.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) != 1 ||
        (!aad.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes(aad), static_cast<int>(aad.size())) != 1) ||
        EVP_EncryptUpdate(ctx.get(), bytes(out.ciphertext), &len, bytes(plaintext),
                          static_cast<int>(plaintext.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), bytes(out.ciphertext) + len, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTagSize), out.tag.data()) != 1) {
        return fout(openSslError("AES-GCM seal"));
    }
    return out;
}

Uitkomst<std::string> AesGcmOpen(std::string_view key, std::string_view nonce, std::string_view ciphertext,
                                 std::string_view tag, std::string_view aad) {
    PROBEER(checkKeyNonce(key, nonce));
    if (tag.size() != kGcmTagSize) return fout("GCM tag must be 16 bytes", FoutSoort::ongeldig);
    if (!fitsInt(ciphertext.size()) || !fitsInt(aad.size())) return fout("GCM input too large", FoutSoort::ongeldig);
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    std::string plain(ciphertext.size(), '\0');
    // The control call takes a non-const pointer, so it gets a copy of the tag.
    std::string tagCopy(tag);
    int len = 0;
    // The key, nonce and additional data must be the ones used for sealing. This chain only
    // decrypts and hands over the expected tag; nothing has been verified when it ends.
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) != 1 ||
        (!aad.empty() && EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes(aad), static_cast<int>(aad.size())) != 1) ||
        EVP_DecryptUpdate(ctx.get(), bytes(plain), &len, bytes(ciphertext), static_cast<int>(ciphertext.size())) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagSize), tagCopy.data()) != 1) {
        return fout(openSslError("AES-GCM open"));
    }
    // This step compares the tags. A mismatch does not tell whether the key, nonce, additional
    // data, ciphertext or tag was wrong.
    if (EVP_DecryptFinal_ex(ctx.get(), bytes(plain) + len, &len) != 1) {
        ERR_clear_error();
        // The buffer already holds decrypted but unauthenticated bytes, which must not reach the
        // caller or stay in memory.
        OPENSSL_cleanse(plain.data(), plain.size());
        // Its own kind of error, so that a caller can tell a failed tag from input of the wrong
        // size.
        return fout("message authentication failed", FoutSoort::geweigerd);
    }
    return plain;
}

// ---- codings ----

std::string HexEncode(std::string_view data) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 2);
    for (unsigned char c : data) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0xf]);
    }
    return out;
}

Uitkomst<std::string> HexDecode(std::string_view text) {
    static const auto table = reverse("0123456789abcdef", true);
    // Two 4-bit symbols make one byte, so with an even length no bits are left over in unpack.
    if (text.size() % 2 != 0) return fout("odd length hex string", FoutSoort::ongeldig);
    return unpack(text, table, 4, "hex");
}

// Writes no '=' padding, and Base32Decode does not accept it either.
std::string Base32Encode(std::string_view data) {
    return pack(data, kBase32, 5);
}

Uitkomst<std::string> Base32Decode(std::string_view text) {
    static const auto table = reverse(kBase32, true);
    // Unpadded lengths end in a whole number of bytes only for these remainders.
    switch (text.size() % 8) {
        // One to five bytes take 2, 4, 5, 7 or 8 symbols, so remainders 1, 3 and 6 never come out
        // of an encoder. Three symbols, for instance, hold 15 bits: one byte, for which two
        // symbols are enough.
        case 1:
        case 3:
        case 6:
            return fout("illegal base32 data: bad length", FoutSoort::ongeldig);
        default:
            break;
    }
    return unpack(text, table, 5, "base32");
}

std::string Base64Encode(std::string_view data, Base64Form form) {
    const bool url = form == Base64Form::Url || form == Base64Form::RawUrl;
    std::string out = pack(data, url ? kBase64Url : kBase64Std, 6);
    // Padding brings the length to a multiple of four, so "TQ" becomes "TQ=="; the raw forms leave
    // it at "TQ".
    if (form == Base64Form::Std || form == Base64Form::Url) {
        while (out.size() % 4 != 0) out.push_back('=');
    }
    return out;
}

Uitkomst<std::string> Base64Decode(std::string_view text, Base64Form form) {
    static const auto stdTable = reverse(kBase64Std, false);
    static const auto urlTable = reverse(kBase64Url, false);
    const bool url = form == Base64Form::Url || form == Base64Form::RawUrl;
    const bool padded = form == Base64Form::Std || form == Base64Form::Url;
    if (padded) {
        // Checked before the padding is removed, so the padded forms refuse both "TQ" and "TQ=".
        if (text.size() % 4 != 0) return fout("illegal base64 data: bad length", FoutSoort::ongeldig);
        std::size_t pad = 0;
        while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
        // At most two signs are taken off. In "T===" one '=' stays behind, and unpack refuses it
        // as an illegal character.
        text.remove_suffix(pad);
    }
    // The same rule for both: 4n+1 symbols cannot end on a whole byte.
    if (text.size() % 4 == 1) return fout("illegal base64 data: bad length", FoutSoort::ongeldig);
    return unpack(text, url ? urlTable : stdTable, 6, "base64");
}

// ---- passwords ----

Uitkomst<std::string> BcryptHash(std::string_view password, int cost) {
    // Bcrypt uses no more than 72 bytes; cutting silently would make long passwords with the same
    // beginning equal.
    if (password.size() > kBcryptMaxPassword) {
        return fout("bcrypt: password length exceeds 72 bytes", FoutSoort::ongeldig);
    }
    if (password.find('\0') != std::string_view::npos) {
        // crypt() reads a C string: bytes after a NUL would be ignored.
        return fout("bcrypt: password contains a NUL byte", FoutSoort::ongeldig);
    }
    // The cost is a power of two: 10 means 1024 rounds, and each step up doubles the work.
    if (cost < 4 || cost > 31) return fout("bcrypt: cost out of range", FoutSoort::ongeldig);
    // Bcrypt takes a 128-bit salt, which becomes 22 characters of 6 bits in the hash.
    auto salt = PROBEER(RandomBytes(16));
    std::array<char, CRYPT_GENSALT_OUTPUT_SIZE> setting{};
    if (crypt_gensalt_rn("$2a$", static_cast<unsigned long>(cost), salt.data(), static_cast<int>(salt.size()),
                         setting.data(), static_cast<int>(setting.size())) == nullptr) {
        return fout("bcrypt: cannot make a salt");
    }
    // crypt_rn keeps its working state and its result in this block, not in a static buffer, so
    // threads do not disturb each other. The block is large, hence the heap.
    auto data = std::make_unique<crypt_data>();
    std::string pw(password);
    const char* hash = crypt_rn(pw.c_str(), setting.data(), data.get(), sizeof(crypt_data));
    // A plain memset just before the string dies could be optimised away; OPENSSL_cleanse is not.
    OPENSSL_cleanse(pw.data(), pw.size());
    // The crypt library reports failure either with null or with a string that starts with '*'.
    if (hash == nullptr || hash[0] == '*') {
        OPENSSL_cleanse(data.get(), sizeof(crypt_data));
        return fout("bcrypt: hashing failed");
    }
    // hash points into data, so it must be copied before data is wiped.
    std::string out(hash);
    OPENSSL_cleanse(data.get(), sizeof(crypt_data));
    return out;
}

// Also serves BcryptVerify as the check on the shape of a hash. The length is tested first, which
// makes the fixed positions valid: the cost stands at 4 and 5, and 7 + 22 + 31 makes 60.
Uitkomst<int> BcryptCost(std::string_view hash) {
    // $2a$10$ + 22 salt + 31 hash characters
    if (hash.size() != 60 || hash[0] != '$' || hash[1] != '2' || hash[3] != '$' || hash[6] != '$' ||
        (hash[2] != 'a' && hash[2] != 'b' && hash[2] != 'y')) {
        return fout("bcrypt: not a bcrypt hash", FoutSoort::ongeldig);
    }
    int cost = 0;
    auto [end, ec] = std::from_chars(hash.data() + 4, hash.data() + 6, cost);
    // from_chars stops at the first character that is not a digit, so "1x" would pass as 1 without
    // the test on end. "05" gives 5.
    if (ec != std::errc() || end != hash.data() + 6 || cost < 4 || cost > 31) {
        return fout("bcrypt: bad cost", FoutSoort::ongeldig);
    }
    return cost;
}

bool BcryptVerify(std::string_view password, std::string_view hash) {
    if (!BcryptCost(hash)) return false;
    // Longer passwords are never hashed here, so they can only match by being
    // cut; a NUL would cut the password short the same way.
    if (password.size() > kBcryptMaxPassword || password.find('\0') != std::string_view::npos) return false;
    auto data = std::make_unique<crypt_data>();
    std::string pw(password);
    std::string setting(hash);
    // The stored hash serves as the setting: crypt_rn takes the prefix, cost and salt from its
    // start, so the right password yields the same 60 characters again.
    const char* again = crypt_rn(pw.c_str(), setting.c_str(), data.get(), sizeof(crypt_data));
    OPENSSL_cleanse(pw.data(), pw.size());
    // Null must be ruled out before again becomes a string_view. The comparison also has to come
    // before the wipe below, because again points into data.
    bool same = again != nullptr && again[0] != '*' && ConstantTimeEqual(again, hash);
    OPENSSL_cleanse(data.get(), sizeof(crypt_data));
    return same;
}

// ---- key derivation ----

Uitkomst<std::string> Scrypt(std::string_view password, std::string_view salt, std::uint64_t n, std::uint32_t r,
                             std::uint32_t p, std::size_t keyLength) {
    // A power of two has a single bit set, so n & (n - 1) is 0: 16 & 15 gives 0, while 12 & 11
    // gives 8 and is refused.
    if (n < 2 || (n & (n - 1)) != 0) return fout("scrypt: N must be > 1 and a power of 2", FoutSoort::ongeldig);
    // The product is taken in 64 bits, as two large 32-bit values would wrap. Refusing r = 0 here
    // also keeps the divisions below valid.
    if (r == 0 || p == 0 || static_cast<std::uint64_t>(r) * p >= (1u << 30)) {
        return fout("scrypt: parameters are too large", FoutSoort::ongeldig);
    }
    // OpenSSL needs 128*r*(N+2) bytes for V and 128*r*p for B; its default
    // cap of 32 MiB stops N=32768 with r=8.
    constexpr std::uint64_t kLimit = 1ull << 30;
    // Dividing the limit avoids overflow in the product. With r = 8 it comes to 1048576, the
    // highest value allowed for N and for p.
    if (n > kLimit / 128 / r || static_cast<std::uint64_t>(p) > kLimit / 128 / r) {
        return fout("scrypt: parameters need too much memory", FoutSoort::ongeldig);
    }
    // For N = 32768, r = 8 and p = 1 this is 33556480 + 1024 + 65536 = 33623040 bytes, just over
    // the default cap of 33554432. The last term is slack.
    std::uint64_t maxmem = 128ull * r * (n + 2) + 128ull * r * p + (1u << 16);
    std::string out(keyLength, '\0');
    if (EVP_PBE_scrypt(password.data() ? password.data() : "", password.size(), bytes(salt), salt.size(), n, r, p,
                       maxmem, bytes(out), keyLength) != 1) {
        return fout(openSslError("scrypt"));
    }
    return out;
}

Uitkomst<std::string> Pbkdf2Sha256(std::string_view password, std::string_view salt, std::uint32_t iterations,
                                   std::size_t keyLength) {
    // OpenSSL takes the count as an int, hence the upper bound.
    if (iterations < 1 || iterations > static_cast<std::uint32_t>(std::numeric_limits<int>::max())) {
        return fout("pbkdf2: iterations out of range", FoutSoort::ongeldig);
    }
    if (!fitsInt(password.size()) || !fitsInt(salt.size()) || !fitsInt(keyLength)) {
        return fout("pbkdf2: input too large", FoutSoort::ongeldig);
    }
    // Each 32 bytes of output cost the full number of iterations, so a 64-byte key takes twice the
    // work of a 32-byte one.
    std::string out(keyLength, '\0');
    if (PKCS5_PBKDF2_HMAC(password.data() ? password.data() : "", static_cast<int>(password.size()), bytes(salt),
                          static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                          static_cast<int>(keyLength), bytes(out)) != 1) {
        return fout(openSslError("pbkdf2"));
    }
    return out;
}

}  // namespace orvanta::crypto
