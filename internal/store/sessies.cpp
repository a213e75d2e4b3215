// Passwords and browser sessions.
#include <chrono>
#include <mutex>
#include <string>

#include "crypto/crypto.h"
#include "store/gebruikers.h"
#include "store/gebruikers_intern.h"
#include "store/store.h"
#include "store/tekstbewerking.h"
#include "store/tijd.h"

namespace orvanta::store {

namespace {

constexpr std::string_view foutOnjuist = "e-mailadres of wachtwoord is onjuist";
constexpr std::string_view legacyMarker = "scrypt$";

// A bcrypt hash of a fixed text that is no account's password. A sign-in that
// finds no usable hash compares against it, so an unknown address, a switched
// off account and one without a password cost as much as a wrong password.
const std::string& evenTijdHash() {
    static const std::string hash = crypto::BcryptHash("orvanta-geen-wachtwoord").value_or("");
    return hash;
}

}  // namespace

std::string hashToken(std::string_view token) {
    return crypto::HexEncode(crypto::Sha256(token));
}

bool controleerScrypt(std::string_view wachtwoord, std::string_view opgeslagen) {
    // "scrypt$<salt>$<hex key>": exactly three pieces, salt bytes used as they stand.
    std::size_t a = opgeslagen.find('$');
    if (a == std::string_view::npos) return false;
    std::size_t b = opgeslagen.find('$', a + 1);
    if (b == std::string_view::npos || opgeslagen.find('$', b + 1) != std::string_view::npos) return false;
    std::string_view zout = opgeslagen.substr(a + 1, b - a - 1);
    std::string_view sleutelHex = opgeslagen.substr(b + 1);
    if (zout.empty() || sleutelHex.empty()) return false;
    auto afgeleid = crypto::Scrypt(wachtwoord, zout, 16384, 8, 1, 64);
    if (!afgeleid) return false;
    auto sleutel = crypto::HexDecode(sleutelHex);
    if (!sleutel || sleutel->size() != afgeleid->size()) return false;
    return crypto::ConstantTimeEqual(*afgeleid, *sleutel);
}

Uitkomst<store::Gebruiker> ControleerWachtwoord(Store& opslag, std::string_view email, std::string_view wachtwoord,
                                                store::Gebruiker* gelezen) {
    // Made at the first check of any address, so that first check costs the
    // same whether the address is known or not.
    const std::string& zonderAccount = evenTijdHash();
    std::string adres = adresVorm(email);
    store::Gebruiker g;
    std::string hash;
    opslag.Schrijf([&](sqlite::Database& db) {
        auto st = db.queryOne(std::string("SELECT ") + GebruikerKolommen +
                                  ", coalesce(u.wachtwoord_hash, '') FROM users u WHERE lower(u.email) = lower(?)",
                              adres);
        if (!st) return;
        g = scanGebruiker(*st);
        hash = st->columnText(13);
    });
    // The write connection is free again before the slow comparison.
    if (gelezen) *gelezen = g;
    if (g.ID == 0 || !g.Actief || hash.empty()) {
        // Only the time the comparison takes matters: an unknown address answers
        // as slowly as a wrong password.
        [[maybe_unused]] const bool gelijkeTijd = crypto::BcryptVerify(wachtwoord, zonderAccount);
        return fout(std::string(foutOnjuist), FoutSoort::geweigerd);
    }
    bool legacy = hash.starts_with(legacyMarker);
    bool klopt = legacy ? controleerScrypt(wachtwoord, hash) : crypto::BcryptVerify(wachtwoord, hash);
    if (!klopt) return fout(std::string(foutOnjuist), FoutSoort::geweigerd);
    // Expiry is told only to someone who knows the password, so that the answer
    // does not reveal which addresses have an expired account.
    if (!g.Verloopt.empty() && g.Verloopt <= opslag.Nu()) {
        return fout("dit account is verlopen; vraag een beheerder om het te verlengen", FoutSoort::geweigerd);
    }
    // A legacy hash is replaced by bcrypt; a password bcrypt cannot take
    // (under 8 or over 72 bytes) keeps its legacy hash and still signs in.
    if (legacy)
        LogBijFout(WijzigWachtwoord(opslag, g.ID, wachtwoord),
                   "wachtwoord van gebruiker " + std::to_string(g.ID) + " omzetten");
    return g;
}

Leeg WijzigWachtwoord(Store& opslag, std::int64_t userID, std::string_view wachtwoord) {
    if (wachtwoord.size() < 8) return fout("het wachtwoord moet minstens 8 tekens hebben", FoutSoort::ongeldig);
    std::string hash = PROBEER(crypto::BcryptHash(wachtwoord));
    return opslag.Schrijf([&](sqlite::Database& db) {
        return db.run("UPDATE users SET wachtwoord_hash = ? WHERE id = ?", hash, userID);
    });
}

Uitkomst<bool> HeeftWachtwoord(Store& opslag, std::int64_t userID) {
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<bool> {
        return PROBEER(db.queryInt("SELECT coalesce(wachtwoord_hash, '') <> '' FROM users WHERE id = ?", userID)) == 1;
    });
}

Uitkomst<std::string> MaakSessie(Store& opslag, std::int64_t userID, int dagen) {
    auto ruw = PROBEER(crypto::RandomBytes(32));
    std::string token = crypto::Base64Encode(ruw, crypto::Base64Form::RawUrl);
    std::string einde = TijdTekst(Verschuif(opslag.NuMoment(), dagen, std::chrono::hours(24)));
    PROBEER(opslag.Schrijf([&](sqlite::Database& db) {
        return db.run("INSERT INTO sessions (user_id, token_hash, verloopt_op) VALUES (?, ?, ?)", userID,
                      hashToken(token), einde);
    }));
    return token;
}

Uitkomst<store::Gebruiker> Sessie(Store& opslag, std::string_view token, store::Gebruiker* gelezen) {
    if (token.empty()) return fout("geen sessie", FoutSoort::geweigerd);
    Moment nu = opslag.NuMoment();
    std::string nuTekst = TijdTekst(nu);
    // Zero or less: no idle limit. At most a year: a larger count would run the
    // time arithmetic past its range.
    const std::int64_t uren = opslag.Getal(inst::SessieInactiefUren);
    // "0000" sorts before every stored time: no idle limit.
    std::string grens = uren > 0 ? TijdTekst(Verschuif(nu, -uren, std::chrono::hours(1))) : std::string("0000");
    // Read beside other requests; only the rare last-seen write takes the write connection.
    static const std::string vraag = std::string("SELECT ") + GebruikerKolommen +
                                     ", s.id, coalesce(s.laatst_gezien, s.created_at) FROM sessions s "
                                     "JOIN users u ON u.id = s.user_id "
                                     "WHERE s.token_hash = ? AND s.verloopt_op > ? "
                                     "AND coalesce(s.laatst_gezien, s.created_at) > ? "
                                     "AND (u.vervalt_op IS NULL OR u.vervalt_op = '' OR u.vervalt_op > ?)";
    store::Gebruiker g;
    std::int64_t sessieID = 0;
    std::string gezien;
    PROBEER(opslag.Lees([&](sqlite::Database& db) -> Leeg {
        auto st = db.queryOne(vraag, hashToken(token), nuTekst, grens, nuTekst);
        if (!st) return fout("sessie verlopen", FoutSoort::geweigerd);
        g = scanGebruiker(*st);
        sessieID = st->columnInt(13);
        gezien = st->columnText(14);
        return {};
    }));
    if (gelezen) *gelezen = g;
    if (!g.Actief) return fout("account is uitgezet", FoutSoort::geweigerd);
    // Last-seen is written at most once per 300 seconds: the idle limit
    // holds to within five minutes without a write on every request.
    auto laatst = LeesTijd(gezien);
    if (!laatst || nu - *laatst > std::chrono::seconds(300)) {
        LogBijFout(opslag.Schrijf([&](sqlite::Database& db) {
            return db.run("UPDATE sessions SET laatst_gezien = ? WHERE id = ?", nuTekst, sessieID);
        }),
                   "laatst gezien van een sessie bijwerken");
    }
    return g;
}

Leeg VerwijderSessie(Store& opslag, std::string_view token) {
    return opslag.Schrijf(
        [&](sqlite::Database& db) { return db.run("DELETE FROM sessions WHERE token_hash = ?", hashToken(token)); });
}

Leeg VerwijderAndereSessies(Store& opslag, std::int64_t userID, std::string_view token) {
    return opslag.Schrijf([&](sqlite::Database& db) {
        return db.run("DELETE FROM sessions WHERE user_id = ? AND token_hash <> ?", userID, hashToken(token));
    });
}

Leeg RuimSessiesOp(Store& opslag) {
    std::string nu = opslag.Nu();
    return opslag.Schrijf(
        [&](sqlite::Database& db) { return db.run("DELETE FROM sessions WHERE verloopt_op < ?", nu); });
}

}  // namespace orvanta::store
