/*
 * Turns a shared secret and a moment into a short numeric code and checks typed codes against it.
 * The moment becomes a step number, the step is hashed under the decoded secret, and the hash is
 * cut down to digits; making and checking a code share this path. A check yields the step that
 * matched, which ControleerEenmalig passes to GebruikteStappen, the shared state that refuses a
 * step it has already reached.
 */
#include "totp/totp.h"

#include <array>

#include "crypto/crypto.h"
#include "qr/qr.h"
#include "text/text.h"

namespace orvanta::totp {
namespace {

// Percent-escaping for the label and the issuer parameter: everything but the
// unreserved characters and "@" (common in the account) is escaped.
std::string escape(std::string_view s) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, so that a byte of 0x80 or more still gives a hex index of 0 to 15: "é" in UTF-8 is
    // C3 A9 and becomes %C3%A9.
    for (unsigned char c : s) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~' || c == '@';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string codeForStep(std::string_view key, std::int64_t step) {
    std::array<char, 8> counter{};
    // Unsigned, so the shifts are well defined for a negative step too. The counter is big-endian:
    // step 1000 (0x3E8) ends in the bytes 03 E8.
    auto value = static_cast<std::uint64_t>(step);
    for (int i = 7; i >= 0; --i) {
        counter[static_cast<std::size_t>(i)] = static_cast<char>(value & 0xff);
        value >>= 8;
    }
    const std::string mac = crypto::HmacSha1(key, std::string_view(counter.data(), counter.size()));
    const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(mac[i])); };
    // The low four bits give an offset of 0 to 15, so the last byte read is at index 18 at most,
    // inside the 20-byte MAC.
    const std::size_t offset = byte(mac.size() - 1) & 0x0f;
    const std::uint32_t binary =
        ((byte(offset) & 0x7f) << 24) | (byte(offset + 1) << 16) | (byte(offset + 2) << 8) | byte(offset + 3);
    std::string digits = std::to_string(binary % 1'000'000);
    // Puts leading zeros back: 81804 becomes "081804". The modulus above must stay ten to the
    // power kCijfers, or the subtraction can wrap.
    return std::string(kCijfers - digits.size(), '0') + digits;
}

Uitkomst<std::string> keyOf(std::string_view secret) {
    std::string upper(text::Trim(secret));
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    auto key = crypto::Base32Decode(upper);
    if (!key) return fout(wikkel(key.error(), "totp-geheim"));
    if (key->empty()) return fout("totp-geheim is leeg", FoutSoort::ongeldig);
    return key;
}

}  // namespace

Uitkomst<std::string> Genereer() {
    auto bytes = PROBEER_WIKKEL(crypto::RandomBytes(20), "totp-geheim maken");
    return crypto::Base32Encode(bytes);
}

std::int64_t Stap(Moment moment) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(moment.time_since_epoch()).count();
    // Floor division, so that moments before the epoch fall in the step below.
    std::int64_t step = seconds / kStapSeconden;
    // Integer division truncates towards zero: -1 / 30 is 0 with remainder -1 and must become step
    // -1; -30 leaves no remainder and stays -1.
    if (seconds % kStapSeconden < 0) --step;
    return step;
}

Uitkomst<std::string> Code(std::string_view secret, Moment moment) {
    const std::string key = PROBEER(keyOf(secret));
    return codeForStep(key, Stap(moment));
}

std::string Normaliseer(std::string_view code) {
    std::string out;
    for (char c : code) {
        if (c != ' ') out += c;
    }
    return std::string(text::Trim(out));
}

std::optional<std::int64_t> GeldigeStap(std::string_view secret, std::string_view code, Moment nu,
                                        std::int64_t naStap) {
    const std::string typed = Normaliseer(code);
    if (typed.size() != static_cast<std::size_t>(kCijfers)) return std::nullopt;
    auto key = keyOf(secret);
    if (!key) return std::nullopt;
    const std::int64_t current = Stap(nu);
    for (std::int64_t step : {current - 1, current, current + 1}) {
        if (step <= naStap) continue;
        if (crypto::ConstantTimeEqual(codeForStep(*key, step), typed)) return step;
    }
    return std::nullopt;
}

bool Controleer(std::string_view secret, std::string_view code, Moment nu) {
    return GeldigeStap(secret, code, nu).has_value();
}

std::string Uitgever(std::string_view organisatieNaam) {
    std::string naam(organisatieNaam);
    for (char& c : naam) {
        // A colon separates issuer and account in the label of the key URI.
        if (c == ':') c = ' ';
    }
    std::string_view kern = text::Trim(naam);
    return kern.empty() ? std::string("Orvanta") : std::string(kern);
}

std::string URI(std::string_view issuer, std::string_view account, std::string_view secret) {
    const std::string uitgever = escape(Uitgever(issuer));
    // The digits and period written here must follow kCijfers and kStapSeconden.
    return "otpauth://totp/" + uitgever + ":" + escape(text::Trim(account)) + "?secret=" + std::string(secret) +
           "&issuer=" + uitgever + "&algorithm=SHA1&digits=6&period=30";
}

std::string QrAfbeelding(std::string_view tekst) {
    auto png = qr::EncodePng(tekst);
    if (!png) return {};
    return "data:image/png;base64," + crypto::Base64Encode(*png);
}

std::int64_t GebruikteStappen::Laatste(std::int64_t gebruikerID) const {
    std::lock_guard lock(mu_);
    auto it = laatste_.find(gebruikerID);
    // Lower than any real step, so GeldigeStap skips nothing for an unknown user.
    return it == laatste_.end() ? INT64_MIN : it->second;
}

bool GebruikteStappen::Neem(std::int64_t gebruikerID, std::int64_t stap) {
    std::lock_guard lock(mu_);
    auto [it, nieuw] = laatste_.try_emplace(gebruikerID, stap);
    if (nieuw) return true;
    if (stap <= it->second) return false;
    it->second = stap;
    return true;
}

void GebruikteStappen::Vergeet(std::int64_t gebruikerID) {
    std::lock_guard lock(mu_);
    laatste_.erase(gebruikerID);
}

bool ControleerEenmalig(GebruikteStappen& stappen, std::int64_t gebruikerID, std::string_view secret,
                        std::string_view code, Moment nu) {
    // Laatste and Neem lock separately, so two requests may both find the same step valid here;
    // Neem compares and records under one lock and lets one of them through.
    auto stap = GeldigeStap(secret, code, nu, stappen.Laatste(gebruikerID));
    return stap && stappen.Neem(gebruikerID, *stap);
}

}  // namespace orvanta::totp
