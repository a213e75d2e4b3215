/*
 * Packs the secrets of an installation into one passphrase-sealed text and reads such a text back.
 * Writing goes from the store through JSON, key derivation and AES-GCM to base64 and a private
 * file; reading goes the other way, from text in memory to a Geheimen. Sealing and opening share
 * one unlabelled byte layout, so the two functions have to change together. Failures travel as
 * Uitkomst or Leeg values, and exceptions of the JSON library are caught here and turned into such
 * values.
 */
#include "export/geheimen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "crypto/crypto.h"
#include "export/importeer.h"
#include "store/installatiegegevens.h"
#include "store/store.h"
#include "text/text.h"

namespace orvanta::export_ {

namespace {

// The length is not recorded in the sealed text: opening cuts at this offset, so another value
// makes existing files unreadable.
constexpr std::size_t zoutLengte = 16;
// Not recorded either. A different count derives a different key, and an existing file then fails
// its tag check as if the passphrase were wrong.
constexpr std::uint32_t iteraties = 120000;

Uitkomst<std::string> sleutelUit(std::string_view wachtwoord, std::string_view zout) {
    return crypto::Pbkdf2Sha256(wachtwoord, zout, iteraties, crypto::kAesKeySize);
}

Leeg schrijfPrive(const std::filesystem::path& pad, std::string_view inhoud) {
    const int fd = ::open(pad.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return fout("open " + pad.string() + ": " + std::strerror(errno));
    // The mode given to open counts only for a newly created file; an existing one keeps its old
    // mode. So it is set again before the first byte is written.
    bool goed = ::fchmod(fd, 0600) == 0;
    // write may take fewer bytes than offered, so the loop goes on from `klaar`. A signal leads to
    // a retry, and a result of 0 counts as failure, which keeps the loop from spinning.
    for (std::size_t klaar = 0; goed && klaar < inhoud.size();) {
        const ssize_t n = ::write(fd, inhoud.data() + klaar, inhoud.size() - klaar);
        if (n < 0 && errno == EINTR) continue;
        goed = n > 0;
        if (goed) klaar += static_cast<std::size_t>(n);
    }
    // Kept before close, which can overwrite errno. A failed write is reported ahead of a failed
    // close.
    const int err = errno;
    if (::close(fd) != 0 && goed) return fout("close " + pad.string() + ": " + std::strerror(errno));
    if (!goed) return fout("write " + pad.string() + ": " + std::strerror(err));
    return {};
}

}  // namespace

Uitkomst<std::string> verzegelMetWachtwoord(std::string_view platte, std::string_view wachtwoord) {
    const std::string zout = PROBEER(crypto::RandomBytes(zoutLengte));
    const std::string sleutel = PROBEER(sleutelUit(wachtwoord, zout));
    const std::string nonce = PROBEER(crypto::RandomBytes(crypto::kGcmNonceSize));
    const crypto::Sealed dicht = PROBEER(crypto::AesGcmSeal(sleutel, nonce, platte, zout));
    // This order is the format. A text of 6 bytes gives 16 + 12 + 6 + 16 = 50 bytes before base64.
    return crypto::Base64Encode(zout + nonce + dicht.ciphertext + dicht.tag);
}

Uitkomst<std::string> ontsleutelMetWachtwoord(std::string_view verzegeld, std::string_view wachtwoord) {
    std::string tekst;
    for (char c : verzegeld)
        if (c != '\n' && c != '\r') tekst += c;
    const std::string data = PROBEER(crypto::Base64Decode(tekst));
    const std::size_t kop = zoutLengte + crypto::kGcmNonceSize;
    if (data.size() < kop) return fout("het bestand is te kort");
    const std::string_view alles = data;
    // These are views into `data`, which therefore has to stay alive and unchanged until the
    // cipher is done.
    const std::string_view zout = alles.substr(0, zoutLengte), nonce = alles.substr(zoutLengte, crypto::kGcmNonceSize);
    const std::string_view rest = alles.substr(kop);
    const std::string sleutel = PROBEER(sleutelUit(wachtwoord, zout));
    // A file of exactly salt and nonce has no tag: it fails as any unauthentic file.
    if (rest.size() < crypto::kGcmTagSize) return fout("message authentication failed", FoutSoort::geweigerd);
    // Cannot wrap below zero, because a rest shorter than the tag was refused just above.
    const std::size_t tekstLengte = rest.size() - crypto::kGcmTagSize;
    return crypto::AesGcmOpen(sleutel, nonce, rest.substr(0, tekstLengte), rest.substr(tekstLengte), zout);
}

namespace {

// The users with a password or a second factor, the TOTP secret unsealed.
Uitkomst<std::map<int64_t, Aanmelding>> aanmeldingen(store::Store& st) {
    std::map<int64_t, Aanmelding> uit;
    for (store::Aanmeldgegevens& g : PROBEER(store::LeesAanmeldgegevens(st)))
        uit[g.GebruikerID] = {std::move(g.WachtwoordHash), std::move(g.TotpGeheim), g.TotpAan};
    for (auto& [id, a] : uit) {
        if (a.totpGeheim.empty()) continue;
        // An empty result for a non-empty secret counts as failure. The whole export then stops,
        // rather than leaving one user without a second factor.
        a.totpGeheim = st.Ontzegel(a.totpGeheim);
        if (a.totpGeheim.empty())
            return fout("het tweestapsgeheim van gebruiker " + std::to_string(id) + " kan niet worden geopend");
    }
    return uit;
}

}  // namespace

Leeg schrijfGeheimen(store::Store& st, const std::filesystem::path& pad, std::string_view wachtwoord) {
    nlohmann::ordered_json instellingen = nlohmann::ordered_json::object();
    // ordered_json keeps the order of insertion, so the keys pass through a sorted map first to
    // make the output independent of the order of GeheimeSleutels.
    std::map<std::string, std::string> gesorteerd;
    for (const std::string& sleutel : store::Store::GeheimeSleutels())
        if (std::string waarde = st.Geheim(sleutel); !waarde.empty()) gesorteerd[sleutel] = std::move(waarde);
    for (auto& [sleutel, waarde] : gesorteerd) instellingen[sleutel] = waarde;
    nlohmann::ordered_json pak;
    pak["formaat"] = std::string(GeheimenFormaat);
    pak["instellingen"] = std::move(instellingen);
    if (const auto gebruikers = PROBEER(aanmeldingen(st)); !gebruikers.empty()) {
        nlohmann::ordered_json lijst = nlohmann::ordered_json::object();
        for (const auto& [id, a] : gebruikers)
            lijst[std::to_string(id)] = {
                {"totp_aan", a.totpAan ? 1 : 0}, {"totp_geheim", a.totpGeheim}, {"wachtwoord_hash", a.wachtwoordHash}};
        pak["gebruikers"] = std::move(lijst);
    }
    std::string platte;
    try {
        // Strict handling throws on a value that is not valid UTF-8, so the export fails instead
        // of storing an altered secret.
        platte = pak.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception& e) {
        return fout(std::string("json: ") + e.what());
    }
    const std::string verzegeld = PROBEER(verzegelMetWachtwoord(platte, wachtwoord));
    // The file is opened only after sealing has succeeded; an earlier failure leaves what stood at
    // `pad` untouched.
    return schrijfPrive(pad, verzegeld);
}

Uitkomst<Geheimen> leesGeheimen(std::string_view bestand, std::string_view wachtwoord) {
    auto platte = ontsleutelMetWachtwoord(bestand, wachtwoord);
    if (!platte) return fout(wikkel(std::move(platte).error(), OntsleutelenTekst));
    Geheimen uit;
    try {
        const auto pak = nlohmann::json::parse(*platte);
        // A top level that is not an object takes end() too, and so gets the same error as a
        // missing or different format mark.
        const auto formaat = pak.is_object() ? pak.find("formaat") : pak.end();
        if (formaat == pak.end() || !formaat->is_string() || formaat->get<std::string>() != GeheimenFormaat)
            return fout("onbekend formaat voor de geheimen", FoutSoort::ongeldig);
        if (const auto inst = pak.find("instellingen"); inst != pak.end() && !inst->is_null())
            uit.instellingen = inst->get<std::map<std::string, std::string>>();
        if (const auto lijst = pak.find("gebruikers"); lijst != pak.end() && !lijst->is_null()) {
            for (const auto& [id, a] : lijst->items()) {
                const auto nummer = text::ParseInt(id);
                // One bad user number refuses the whole file, as does a missing field, for which
                // at() throws into the catch below.
                if (!nummer || *nummer <= 0) return fout("onbekende gebruiker in de geheimen", FoutSoort::ongeldig);
                uit.gebruikers[*nummer] = {a.at("wachtwoord_hash").get<std::string>(),
                                           a.at("totp_geheim").get<std::string>(), a.at("totp_aan").get<int>() != 0};
            }
        }
    } catch (const nlohmann::json::exception& e) {
        return fout(std::string("json: ") + e.what(), FoutSoort::ongeldig);
    }
    return uit;
}

}  // namespace orvanta::export_
