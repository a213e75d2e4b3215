// The follow link with which a caller reads and answers his ticket without an
// account: a keyed digest of the ticket number under a secret made on first use.
#include <mutex>
#include <string>

#include "crypto/crypto.h"
#include "store/adressen.h"
#include "store/store.h"
#include "store/tekstbewerking.h"
#include "text/text.h"

namespace orvanta::store {

namespace {

// Guards the check-and-create of the follow secret, so that two first
// requests never make two different secrets.
std::mutex volgSleutelMu;

// One path segment: letters, digits and -_.~$&+:=@ stay, every other byte is %XX.
std::string padSegment(std::string_view s) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string uit;
    for (const unsigned char c : s) {
        const bool blijft = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                            std::string_view("-_.~$&+:=@").find(static_cast<char>(c)) != std::string_view::npos;
        if (blijft) {
            uit += static_cast<char>(c);
        } else {
            uit += '%';
            uit += hex[c >> 4];
            uit += hex[c & 0x0f];
        }
    }
    return uit;
}

}  // namespace

Uitkomst<std::string> VolgSleutel(Store& opslag, std::string_view nummer) {
    std::string geheim;
    {
        std::lock_guard slot(volgSleutelMu);
        geheim = opslag.Geheim(inst::VolgGeheim);
        if (geheim.empty()) {
            std::string nieuw = crypto::HexEncode(PROBEER_WIKKEL(crypto::RandomBytes(32), "volggeheim maken"));
            // A secret that is not stored would give keys that no later call can check:
            // no link is better than a link that never works.
            PROBEER_WIKKEL(opslag.ZetGeheim(inst::VolgGeheim, nieuw), "volggeheim bewaren");
            geheim = std::move(nieuw);
        }
    }
    // The key bytes are the hex text itself, not the bytes it encodes.
    const std::string digest = crypto::HmacSha256(geheim, text::ToUpper(trimSpatie(nummer)));
    return crypto::Base64Encode(std::string_view(digest).substr(0, 16), crypto::Base64Form::RawUrl);
}

bool VolgpaginaAan(Store& opslag) {
    return opslag.Aan(store::inst::MelderVolglink);
}

Uitkomst<std::string> VolgPad(Store& opslag, std::string_view nummer) {
    // The key comes first: it makes the secret even while the page is off.
    const std::string sleutel = PROBEER(VolgSleutel(opslag, nummer));
    if (!VolgpaginaAan(opslag)) return std::string();
    return "/volg/" + padSegment(nummer) + "/" + sleutel;
}

Uitkomst<std::string> VolgLink(Store& opslag, std::string_view nummer) {
    const std::string basis = MelderAdres(opslag);
    const std::string pad = PROBEER(VolgPad(opslag, nummer));
    if (basis.empty() || pad.empty()) return std::string();
    return basis + pad;
}

}  // namespace orvanta::store
