/*
 * Checks the crypto functions on two fronts: known inputs must give published results, and altered
 * or malformed input must be refused with the right error kind. Binary values are written as hex,
 * so the digest, AES-GCM and key derivation tests all lean on HexEncode or HexDecode, and a break
 * in those codings shows up there as well as in the codings test. Calls that can fail return an
 * Uitkomst, which is either asserted before its value is read or turned into comparable text by
 * val. The tests share no state and can run in any order.
 */
#include "crypto/crypto.h"

#include <gtest/gtest.h>

namespace orvanta::crypto {
namespace {

// A decoding failure is recorded with EXPECT, which does not stop the test; the caller then goes
// on with an empty string.
std::string unhex(std::string_view h) {
    auto r = HexDecode(h);
    EXPECT_TRUE(r) << h;
    return r ? *r : std::string();
}

// The value, or a text that names the error (never equal to a wanted value).
std::string val(const Uitkomst<std::string>& r) {
    return r ? *r : "<error: " + r.error().tekst() + ">";
}

TEST(Crypto, DigestsAndHmacKnownAnswers) {
    struct Case {
        std::string got;
        std::string_view want;
    };
    // Both keys are raw bytes. At 131 bytes keyAa is longer than the 64-byte block of SHA-256, so
    // HMAC has to hash the key down first, a path the 20-byte key never takes.
    const std::string key0b(20, '\x0b');
    const std::string keyAa(131, '\xaa');
    const Case cases[] = {
        {Sha1("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {Sha256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {Sha256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {Sha512("abc"),
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
         "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        // RFC 2202, cases 1 and 2
        {HmacSha1(key0b, "Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00"},
        {HmacSha1("Jefe", "what do ya want for nothing?"), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        // RFC 4231, cases 1, 2 and 6 (key longer than a block)
        {HmacSha256(key0b, "Hi There"), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {HmacSha256("Jefe", "what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {HmacSha256(keyAa, "Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    };
    // HexEncode gives lower case, so the wanted digests must be written in lower case too.
    for (const auto& c : cases) EXPECT_EQ(HexEncode(c.got), c.want);
}

TEST(Crypto, AesGcmKnownAnswersAndTampering) {
    // Test cases 13, 14 and 16 of the published GCM test vectors (AES-256).
    struct Case {
        std::string_view key, nonce, plain, aad, cipher, tag;
    };
    // Needs a name of its own: the cases keep only string_views, and a temporary string would be
    // gone once the array is built. 64 hex digits give the 32-byte key.
    const std::string zeroKey(64, '0');
    const Case cases[] = {
        {zeroKey, "000000000000000000000000", "", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
        {zeroKey, "000000000000000000000000", "00000000000000000000000000000000", "",
         "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
        {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
         "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
         "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39",
         "feedfacedeadbeeffeedfacedeadbeefabaddad2",
         "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
         "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662",
         "76fc6ece0f4e1768cddf8853bb2d551b"},
    };
    for (const auto& c : cases) {
        // Every field is hex, the empty ones included. The last case has 120 digits of plaintext,
        // so 60 bytes, which is not a multiple of the 16-byte AES block; the ciphertext must still
        // be exactly 60 bytes.
        const auto key = unhex(c.key), nonce = unhex(c.nonce), plain = unhex(c.plain), aad = unhex(c.aad);
        auto sealed = AesGcmSeal(key, nonce, plain, aad);
        // ASSERT leaves the test at once, which keeps the lines below from reading a result that
        // holds an error.
        ASSERT_TRUE(sealed) << sealed.error().tekst();
        EXPECT_EQ(HexEncode(sealed->ciphertext), c.cipher);
        EXPECT_EQ(HexEncode(sealed->tag), c.tag);
        auto opened = AesGcmOpen(key, nonce, sealed->ciphertext, sealed->tag, aad);
        ASSERT_TRUE(opened) << opened.error().tekst();
        EXPECT_EQ(*opened, plain);
    }

    const std::string key(32, 'k'), nonce(12, 'n');
    auto sealed = AesGcmSeal(key, nonce, "geheim");
    ASSERT_TRUE(sealed);
    std::string flipped = sealed->ciphertext;
    // One bit in the first byte is enough: the tag covers the whole ciphertext.
    flipped[0] ^= 1;
    std::string badTag = sealed->tag;
    // Index 15 is the last of the 16 tag bytes, so a comparison that stopped early would let this
    // one through.
    badTag[15] ^= 0x80;
    // Each call changes exactly one input: ciphertext, tag, key, then additional data. The message
    // was sealed with empty additional data, so supplying some must fail as well. All four give
    // the same kind, geweigerd.
    for (auto r : {AesGcmOpen(key, nonce, flipped, sealed->tag), AesGcmOpen(key, nonce, sealed->ciphertext, badTag),
                   AesGcmOpen(std::string(32, 'x'), nonce, sealed->ciphertext, sealed->tag),
                   AesGcmOpen(key, nonce, sealed->ciphertext, sealed->tag, "andere aad")}) {
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().is(FoutSoort::geweigerd));
    }
    // Wrong lengths are bad input (ongeldig), distinct from a failed authentication. A 16-byte key
    // is a valid AES-128 key and GCM itself can take other nonce lengths, yet this interface
    // accepts only 32 and 12.
    EXPECT_TRUE(AesGcmSeal(std::string(16, 'k'), nonce, "x").error().is(FoutSoort::ongeldig));
    EXPECT_TRUE(AesGcmSeal(key, std::string(16, 'n'), "x").error().is(FoutSoort::ongeldig));
    EXPECT_TRUE(AesGcmOpen(key, nonce, sealed->ciphertext, "kort").error().is(FoutSoort::ongeldig));
}

TEST(Crypto, Codings) {
    // RFC 4648 section 10.
    struct Case {
        std::string_view plain, hex, b32, b64, b64raw;
    };
    // Lengths 0 to 6 reach every remainder of the 3-byte base64 group and the 5-byte base32 group.
    // For "f" (0x66, 01100110) base32 cuts 01100 and 11000, giving 12 and 24, "MY"; base64 cuts
    // 011001 and 100000, giving 25 and 32, "Zg".
    const Case cases[] = {
        {"", "", "", "", ""},
        {"f", "66", "MY", "Zg==", "Zg"},
        {"fo", "666f", "MZXQ", "Zm8=", "Zm8"},
        {"foo", "666f6f", "MZXW6", "Zm9v", "Zm9v"},
        {"foob", "666f6f62", "MZXW6YQ", "Zm9vYg==", "Zm9vYg"},
        {"fooba", "666f6f6261", "MZXW6YTB", "Zm9vYmE=", "Zm9vYmE"},
        {"foobar", "666f6f626172", "MZXW6YTBOI", "Zm9vYmFy", "Zm9vYmFy"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HexEncode(c.plain), c.hex);
        EXPECT_EQ(Base32Encode(c.plain), c.b32);
        EXPECT_EQ(Base64Encode(c.plain), c.b64);
        EXPECT_EQ(Base64Encode(c.plain, Base64Form::RawStd), c.b64raw);
        EXPECT_EQ(val(HexDecode(c.hex)), c.plain);
        EXPECT_EQ(val(Base32Decode(c.b32)), c.plain);
        EXPECT_EQ(val(Base64Decode(c.b64)), c.plain);
        EXPECT_EQ(val(Base64Decode(c.b64raw, Base64Form::RawStd)), c.plain);
    }

    // The two alphabets differ in 62 and 63.
    const std::string both("\xfb\xff\xbf", 3);
    // The bytes fb ff bf regroup into the six-bit values 62, 63, 62, 63, so this one input shows
    // both differing symbols.
    EXPECT_EQ(Base64Encode(both, Base64Form::Std), "+/+/");
    EXPECT_EQ(Base64Encode(both, Base64Form::Url), "-_-_");
    // 0xff gives 111111 and 110000, so 63 and 48: "_" and "w".
    EXPECT_EQ(Base64Encode("\xff", Base64Form::Url), "_w==");
    EXPECT_EQ(Base64Encode("\xff", Base64Form::RawUrl), "_w");
    EXPECT_EQ(val(Base64Decode("_w", Base64Form::RawUrl)), "\xff");

    // Decoders are case-insensitive where the form says so, strict elsewhere.
    EXPECT_EQ(val(Base32Decode("mzxw6ytboi")), "foobar");
    // The length is passed because a string built from the bare literal would end at the zero
    // byte.
    EXPECT_EQ(val(HexDecode("FF00aB")), std::string("\xff\x00\xab", 3));

    struct Bad {
        std::string_view text;
        Base64Form form;
    };
    const Bad badBase64[] = {
        {"Zg", Base64Form::Std},        // padding missing
        {"Zg=", Base64Form::Std},       // padding short
        {"Zg===", Base64Form::Std},     // padding long
        {"Z===", Base64Form::Std},      // a lone symbol
        {"Zm=v", Base64Form::Std},      // padding inside
        {"Zg==", Base64Form::RawStd},   // padding in a raw form
        {"Zg==", Base64Form::RawUrl},   //
        {"-_-_", Base64Form::Std},      // URL alphabet in the standard form
        {"+/+/", Base64Form::Url},      // and the other way round
        {"+/", Base64Form::RawUrl},     //
        {"Zm9v\n", Base64Form::Std},    // no white space skipped
        {"Z", Base64Form::RawStd},      // 4n+1 symbols
        {"Zm9vY", Base64Form::RawUrl},  //
    };
    for (const auto& b : badBase64) {
        auto r = Base64Decode(b.text, b.form);
        EXPECT_FALSE(r) << b.text;
        // EXPECT_FALSE lets the test go on, so the error is read only when there is one.
        if (!r) {
            EXPECT_TRUE(r.error().is(FoutSoort::ongeldig));
        }
    }
    // Unpadded base32 can only have 0, 2, 4, 5 or 7 symbols beyond a multiple of 8. "M", "MZX" and
    // "MZXW6Y" have 1, 3 and 6, lengths no byte string encodes to. The others contain "=", "1" and
    // a space, all outside the alphabet.
    for (std::string_view b : {"MY======", "M", "MZX", "MZXW6Y", "MZXW6YT1", "MZ XW"}) {
        EXPECT_FALSE(Base32Decode(b)) << b;
    }
    // "0x12" has an even length, so it is the "x" that must be refused: no prefix is skipped.
    for (std::string_view h : {"abc", "zz", "0x12"}) EXPECT_FALSE(HexDecode(h)) << h;
}

TEST(Crypto, RandomAndCompare) {
    auto a = RandomBytes(32), b = RandomBytes(32);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 32u);
    // Two honest 32-byte draws coincide with a chance of 1 in 2^256, so equality means the
    // generator is not working.
    EXPECT_NE(*a, *b);
    EXPECT_EQ(RandomBytes(0)->size(), 0u);

    EXPECT_TRUE(ConstantTimeEqual("", ""));
    EXPECT_TRUE(ConstantTimeEqual(std::string("a\0b", 3), std::string("a\0b", 3)));
    // The difference lies after a zero byte; a comparison that treated the data as C strings would
    // call these equal.
    EXPECT_FALSE(ConstantTimeEqual(std::string("a\0b", 3), std::string("a\0c", 3)));
    EXPECT_FALSE(ConstantTimeEqual("abc", "ab"));
}

TEST(Crypto, KeyDerivationKnownAnswers) {
    struct Case {
        Uitkomst<std::string> got;
        std::string_view want;
    };
    // All derivations run while this array is built; the loop only checks them. The scrypt table
    // takes 128 * N * r bytes: 16 MiB for N = 16384 and r = 8, and exactly 32 MiB for N = 32768,
    // before any further working space.
    Case cases[] = {
        // RFC 7914 section 11 (PBKDF2-HMAC-SHA256) and section 12 (scrypt).
        {Pbkdf2Sha256("passwd", "salt", 1, 64),
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
         "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
        {Pbkdf2Sha256("Password", "NaCl", 80000, 64),
         "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
         "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
        {Scrypt("", "", 16, 1, 1, 64),
         "77d6576238657b203b19ca42c18a0497f16b4844e3074ae8dfdffa3fede21442"
         "fcd0069ded0948f8326a753a0fc81f17e8d3e0fb2e0d3628cf35e20c38d18906"},
        {Scrypt("password", "NaCl", 1024, 8, 16, 64),
         "fdbabe1c9d3472007856e7190d01e9fe7c6ad7cbc8237830e77376634b373162"
         "2eaf30d92e22a3886ff109279d9830dac727afb94a83ee6d8360cbdfa2cc0640"},
        {Scrypt("pleaseletmein", "SodiumChloride", 16384, 8, 1, 64),
         "7023bdcb3afd7348461c06cd81fd38ebfda8fbba904f8e3ea9b543f6545da1f2"
         "d5432955613f0fcf62d49705242a9af9e61e85dc0d651e40dfcf017b45575887"},
        // N = 32768 needs more than OpenSSL's default memory cap of 32 MiB.
        {Scrypt("pleaseletmein", "SodiumChloride", 32768, 8, 1, 32),
         "f72cbc204bdcfc3ff5b115d8508aec1566ff0ef3f658388601a3933078ef7ac8"},
    };
    for (auto& c : cases) {
        ASSERT_TRUE(c.got) << c.got.error().tekst();
        EXPECT_EQ(HexEncode(*c.got), c.want);
    }
    // In turn: N not a power of two, N of 1, r of zero, an N whose table would take 2^50 bytes,
    // and zero iterations. Even the impossible memory demand must come back as bad input, not as a
    // failure inside the library.
    for (auto bad : {Scrypt("p", "s", 1000, 8, 1, 32), Scrypt("p", "s", 1, 8, 1, 32), Scrypt("p", "s", 16, 0, 1, 32),
                     Scrypt("p", "s", 1ull << 40, 8, 1, 32), Pbkdf2Sha256("p", "s", 0, 32)}) {
        ASSERT_FALSE(bad);
        EXPECT_TRUE(bad.error().is(FoutSoort::ongeldig));
    }
}

TEST(Crypto, Bcrypt) {
    // Published hashes of the crypt_blowfish test set (cost 5).
    EXPECT_TRUE(BcryptVerify("U*U", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"));
    EXPECT_TRUE(BcryptVerify("U*U*", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.VGOzA784oUp/Z0DY336zx7pLYAy0lwK"));
    // Both published hashes use the same salt, so only the digest part can tell the two passwords
    // apart.
    EXPECT_FALSE(BcryptVerify("U*U*", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"));

    auto hash = BcryptHash("correct horse");
    ASSERT_TRUE(hash) << hash.error().tekst();
    // 7 characters of prefix and cost, 22 of salt and 31 of digest.
    EXPECT_EQ(hash->size(), 60u);
    EXPECT_EQ(hash->substr(0, 7), "$2a$10$");
    // An error becomes 0, which is no permitted cost, so it fails the comparison instead of being
    // read as a value.
    EXPECT_EQ(BcryptCost(*hash).value_or(0), 10);
    EXPECT_TRUE(BcryptVerify("correct horse", *hash));
    EXPECT_FALSE(BcryptVerify("correct horsE", *hash));
    EXPECT_NE(*BcryptHash("correct horse", 4), *BcryptHash("correct horse", 4));  // fresh salt each time

    // 72 bytes is the limit; one more is refused instead of cut.
    const std::string max(72, 'x');
    // Cost 4 is the lowest allowed: 2^4 rounds instead of the 2^10 of the default, which keeps the
    // test quick.
    auto atMax = BcryptHash(max, 4);
    ASSERT_TRUE(atMax);
    EXPECT_TRUE(BcryptVerify(max, *atMax));
    auto tooLong = BcryptHash(max + "y", 4);
    ASSERT_FALSE(tooLong);
    EXPECT_TRUE(tooLong.error().is(FoutSoort::ongeldig));
    EXPECT_EQ(tooLong.error().tekst(), "bcrypt: password length exceeds 72 bytes");
    EXPECT_FALSE(BcryptVerify(max + "y", *atMax));  // the library would have matched the cut password
    // Multi-byte characters count in bytes: 36 two-byte letters fit, 37 do not.
    std::string accented;
    for (int i = 0; i < 36; ++i) accented += "é";
    EXPECT_TRUE(BcryptHash(accented, 4));
    EXPECT_FALSE(BcryptHash(accented + "é", 4));
    // A zero byte inside the password is refused; read as a C string, this one would count as just
    // "ab".
    EXPECT_FALSE(BcryptHash(std::string("ab\0cd", 5), 4));

    // The last entry has the right length and a well-formed body, so only its cost of 99, outside
    // 4..31, disqualifies it. BcryptCost must report an error there and not return 99.
    for (std::string_view bad : {"", "scrypt$zout$abcd", "$2a$10$kort", "$1$abcdefgh$abcdefghijklmnopqrstuv",
                                 "$2a$99$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"}) {
        EXPECT_FALSE(BcryptVerify("U*U", bad)) << bad;
        EXPECT_FALSE(BcryptCost(bad)) << bad;
    }
}

}  // namespace
}  // namespace orvanta::crypto
