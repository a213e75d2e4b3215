/*
 * Tests the one-time codes against published vectors, against outside command-line tools and at
 * the edges of the time window. Moments are fixed numbers of seconds, so the expected steps can be
 * worked out by hand: second 30010 lies in step 1000. The replay tests share one GebruikteStappen
 * across calls, and there the order of the calls is part of what is tested. Two tests run oathtool
 * and zbarimg through the shell and fail when those are not installed.
 */
#include "totp/totp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "crypto/crypto.h"

namespace orvanta::totp {
namespace {

using std::chrono::seconds;

// Base32 of the ASCII key "12345678901234567890" used by the RFC 6238 vectors.
constexpr std::string_view kRfcGeheim = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

Moment op(std::int64_t sec) {
    return Moment(seconds(sec));
}

// Gives the error as text instead of dereferencing a failed result, so a failing comparison shows
// the reason.
std::string waarde(const Uitkomst<std::string>& r) {
    return r ? *r : "<fout: " + r.error().tekst() + ">";
}

// Runs a fixed shell command and returns its standard output.
std::string uitvoer(const std::string& opdracht) {
    std::string uit;
    FILE* p = ::popen(opdracht.c_str(), "r");
    // A command that cannot be started looks the same as one that prints nothing; the callers
    // notice because they compare the text or its length.
    if (p == nullptr) return uit;
    char buf[512];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) uit.append(buf, n);
    ::pclose(p);
    while (!uit.empty() && (uit.back() == '\n' || uit.back() == '\r')) uit.pop_back();
    return uit;
}

// The published codes have eight digits and the last six are kept: 94287082 becomes 287082. The
// moments 1111111109 and 1111111111 are two seconds apart but fall in steps 37037036 and 37037037,
// so their codes differ. Codes such as 081804 also cover the zero padding.
TEST(Totp, RfcVectorsTruncatedToSixDigits) {
    const struct {
        std::int64_t sec;
        std::string_view code;
    } gevallen[] = {
        {59, "287082"}, {1111111109, "081804"}, {1111111111, "050471"}, {1234567890, "005924"}, {2000000000, "279037"},
    };
    // The sixth vector (year 2603) lies beyond what a system_clock moment holds.
    for (const auto& g : gevallen) EXPECT_EQ(waarde(Code(kRfcGeheim, op(g.sec))), g.code) << g.sec;
}

TEST(Totp, SecretIsTrimmedAndReadInEitherCase) {
    EXPECT_EQ(waarde(Code(" gezdgnbvgy3tqojqgezdgnbvgy3tqojq\n", op(59))), "287082");
}

TEST(Totp, BadSecretsGiveErrorsAndNeverMatch) {
    // In order: nothing at all, blanks that trim to nothing, a character outside the alphabet,
    // padding, and a single character whose 5 bits do not fill a byte.
    for (std::string_view geheim : {"", "   ", "GEZDGNBV!Y3TQOJQ", "GEZDGNBVGY3TQOJQ=", "A"}) {
        auto c = Code(geheim, op(59));
        ASSERT_FALSE(c) << geheim;
        EXPECT_TRUE(c.error().is(FoutSoort::ongeldig)) << geheim;
        EXPECT_FALSE(Controleer(geheim, "287082", op(59))) << geheim;
    }
    // The code of an empty key is computable by anyone; it must not pass for a
    // user whose secret was cleared.
    const std::string leegSleutelCode = [] {
        // Repeats the calculation of codeForStep for step 1 with an empty key, because Code
        // refuses such a key and cannot supply the value. The message is the 8-byte counter: seven
        // zero bytes and a one.
        const std::string mac = crypto::HmacSha1("", std::string(7, '\0') + '\x01');
        const auto b = [&](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(mac[i])); };
        const int o = static_cast<int>(b(19) & 15);
        const std::uint32_t v = ((b(o) & 0x7f) << 24) | (b(o + 1) << 16) | (b(o + 2) << 8) | b(o + 3);
        std::string s = std::to_string(v % 1000000);
        return std::string(6 - s.size(), '0') + s;
    }();
    // Second 45 lies in step 1, so this code would match if an empty key were let through.
    EXPECT_FALSE(Controleer("", leegSleutelCode, op(45)));
}

TEST(Totp, StepBoundaries) {
    EXPECT_EQ(Stap(op(0)), 0);
    EXPECT_EQ(Stap(op(29)), 0);
    EXPECT_EQ(Stap(op(30)), 1);
    // One second before the epoch belongs to the step below zero, not to step 0.
    EXPECT_EQ(Stap(op(-1)), -1);
    // Fractions of a second are dropped: 59.999 is still in step 1, which ends at 60.
    EXPECT_EQ(Stap(op(59) + std::chrono::milliseconds(999)), 1);
}

// The code of step 1000 is accepted while the current step is 999, 1000 or 1001, which is from
// second 29970 up to and including 30059. Second 29969 is in step 998 and 30060 in step 1002, both
// one step too far.
TEST(Totp, AcceptedWindowAndTyping) {
    // The code of step 1000 (moments 30000..30029).
    const std::string code = waarde(Code(kRfcGeheim, op(30000)));
    ASSERT_EQ(code.size(), 6u);
    const std::string metSpatie = code.substr(0, 3) + " " + code.substr(3);
    const struct {
        std::int64_t nu;
        std::string getypt;
        bool goed;
    } gevallen[] = {
        {30000, code, true},               // same step, first second
        {30029, code, true},               // same step, last second
        {29970, code, true},               // the code is of the next step
        {29969, code, false},              // two steps before
        {30059, code, true},               // the code is of the previous step
        {30060, code, false},              // two steps after
        {30010, metSpatie, true},          // a space between the digit groups
        {30010, " " + code + "\t", true},  // surrounding blanks
        {30010, code.substr(0, 2) + " " + code.substr(2, 2) + " " + code.substr(4), true},
        {30010, code.substr(0, 5), false},  // too short
        {30010, code + "0", false},         // too long
        {30010, "", false},
        {30010, code.substr(0, 3) + "-" + code.substr(3), false},
    };
    for (const auto& g : gevallen) {
        EXPECT_EQ(Controleer(kRfcGeheim, g.getypt, op(g.nu)), g.goed) << g.nu << " '" << g.getypt << "'";
    }
    // The step returned is that of the code, not of the moment: second 29975 is in step 999 and
    // 30045 in step 1001, yet both give 1000. Replay protection depends on this.
    EXPECT_EQ(GeldigeStap(kRfcGeheim, code, op(29975)), 1000);
    EXPECT_EQ(GeldigeStap(kRfcGeheim, code, op(30045)), 1000);
}

// Compares with an independent implementation under a fresh secret. The secret can stand unquoted
// in the shell command because base32 text holds letters and digits only.
TEST(Totp, CodeFromOathtoolIsAccepted) {
    auto geheim = Genereer();
    ASSERT_TRUE(geheim);
    // oathtool takes the moment as text; both sides use the same fixed moment.
    const std::string code = uitvoer("oathtool --totp -b --now '2026-12-14 12:00:10 UTC' " + *geheim + " 2>/dev/null");
    // This is second 10 of its step, so adding 30 seconds moves one step on, where the code is
    // still accepted, and adding 90 moves three steps on, where it is not.
    const Moment moment = op(1797249610);  // 2026-12-14 12:00:10 UTC
    ASSERT_EQ(code.size(), 6u) << "oathtool: " << code;
    EXPECT_EQ(waarde(Code(*geheim, moment)), code);
    EXPECT_TRUE(Controleer(*geheim, code, moment + seconds(30)));
    EXPECT_FALSE(Controleer(*geheim, code, moment + seconds(90)));
}

TEST(Totp, GeneratedSecretsAreFreshBase32) {
    auto a = Genereer();
    auto b = Genereer();
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    // 20 bytes are 160 bits, and at 5 bits a character that makes exactly 32 characters without
    // padding.
    ASSERT_EQ(a->size(), 32u);
    EXPECT_EQ(a->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), std::string::npos) << *a;
    auto bytes = crypto::Base32Decode(*a);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), 20u);
}

// In "Jansen: Zonen" the colon becomes a second space, hence %20%20. " : " turns into three
// spaces, trims to nothing and gets the default issuer, just like an empty name.
TEST(Totp, KeyUri) {
    const struct {
        std::string_view organisatie, account, want;
    } gevallen[] = {
        {"Acme", "jan@acme.nl",
         "otpauth://totp/Acme:jan@acme.nl?secret=S3CR&issuer=Acme&algorithm=SHA1&digits=6&period=30"},
        {"Jansen: Zonen", " jan@acme.nl ",
         "otpauth://totp/Jansen%20%20Zonen:jan@acme.nl?secret=S3CR&issuer=Jansen%20%20Zonen&algorithm=SHA1&digits=6&"
         "period=30"},
        {" : ", "a@b", "otpauth://totp/Orvanta:a@b?secret=S3CR&issuer=Orvanta&algorithm=SHA1&digits=6&period=30"},
        {"", "a@b", "otpauth://totp/Orvanta:a@b?secret=S3CR&issuer=Orvanta&algorithm=SHA1&digits=6&period=30"},
        {"A&B=C+D/E", "x+y@z",
         "otpauth://totp/A%26B%3DC%2BD%2FE:x%2By@z?secret=S3CR&issuer=A%26B%3DC%2BD%2FE&algorithm=SHA1&digits=6&"
         "period=30"},
        {"Café", "a@b", "otpauth://totp/Caf%C3%A9:a@b?secret=S3CR&issuer=Caf%C3%A9&algorithm=SHA1&digits=6&period=30"},
    };
    for (const auto& g : gevallen) EXPECT_EQ(URI(g.organisatie, g.account, "S3CR"), g.want) << g.organisatie;
}

TEST(Totp, AcceptedCodeCannotBeReplayed) {
    GebruikteStappen stappen;
    const Moment nu = op(30010);
    const std::string code = waarde(Code(kRfcGeheim, nu));
    EXPECT_TRUE(ControleerEenmalig(stappen, 7, kRfcGeheim, code, nu));
    // Second 30030 is in step 1001, where the code of step 1000 is still inside the window; it is
    // refused because that step was recorded by the call above.
    EXPECT_FALSE(ControleerEenmalig(stappen, 7, kRfcGeheim, code, nu + seconds(20)));
    // Another user with the same code is not affected.
    EXPECT_TRUE(ControleerEenmalig(stappen, 8, kRfcGeheim, code, nu));
    // The next step's code is fine; after it the previous step's code is not.
    const std::string volgende = waarde(Code(kRfcGeheim, nu + seconds(30)));
    EXPECT_TRUE(ControleerEenmalig(stappen, 7, kRfcGeheim, volgende, nu + seconds(30)));
    // User 8 has step 1000 recorded from the earlier call.
    EXPECT_FALSE(ControleerEenmalig(stappen, 8, kRfcGeheim, code, nu));
    // A wrong code records nothing.
    EXPECT_FALSE(ControleerEenmalig(stappen, 9, kRfcGeheim, "000000", nu));
    // A failed check yields no step, so Neem is not reached and the user gets no entry.
    EXPECT_EQ(stappen.Laatste(9), INT64_MIN);
    // Forgetting the user (authenticator reset) lets a step be taken again.
    stappen.Vergeet(7);
    EXPECT_TRUE(ControleerEenmalig(stappen, 7, kRfcGeheim, volgende, nu + seconds(30)));
}

// Eight threads offer the same code for the same user. Several may pass the window check before a
// step is recorded, so this tests that Neem settles it for exactly one.
TEST(Totp, ConcurrentUseOfOneCodeSucceedsOnce) {
    GebruikteStappen stappen;
    const Moment nu = op(30010);
    const std::string code = waarde(Code(kRfcGeheim, nu));
    std::atomic<int> gelukt{0};
    std::vector<std::thread> draden;
    for (int i = 0; i < 8; ++i) {
        draden.emplace_back([&] {
            if (ControleerEenmalig(stappen, 1, kRfcGeheim, code, nu)) ++gelukt;
        });
    }
    // The threads use locals of this test by reference, so they must end before the count is read
    // and the locals go away.
    for (auto& d : draden) d.join();
    EXPECT_EQ(gelukt.load(), 1);
}

TEST(Totp, QrImageDecodesToTheKeyUri) {
    const std::string uri = URI("Jansen & Zonen", "jan+test@acme.nl", "JBSWY3DPEHPK3PXP");
    const std::string beeld = QrAfbeelding(uri);
    const std::string_view kop = "data:image/png;base64,";
    ASSERT_EQ(beeld.substr(0, kop.size()), kop);
    auto png = crypto::Base64Decode(std::string_view(beeld).substr(kop.size()));
    ASSERT_TRUE(png);
    // The process id keeps test runs that go on at the same time from using the same file.
    const auto pad = std::filesystem::temp_directory_path() / ("totp-qr-" + std::to_string(::getpid()) + ".png");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before zbarimg reads it.
    std::ofstream(pad, std::ios::binary) << *png;
    const std::string gelezen = uitvoer("zbarimg -q --raw '" + pad.string() + "' 2>/dev/null");
    std::filesystem::remove(pad);
    EXPECT_EQ(gelezen, uri);
    EXPECT_EQ(QrAfbeelding(""), "");
}

}  // namespace
}  // namespace orvanta::totp
