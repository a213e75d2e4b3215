// One-time sign-in codes, recovery codes, the second-factor settings and
// pending sign-ins.
//
// A code's try limit and its single use are decided by the UPDATE statements
// themselves (conditions on `pogingen` and `gebruikt`, with RETURNING), so
// parallel requests cannot get more than five wrong tries out of one code nor
// accept one code twice.
#include <chrono>
#include <cstdio>
#include <string>

#include "crypto/crypto.h"
#include "store/gebruikers.h"
#include "store/gebruikers_intern.h"
#include "store/store.h"
#include "store/tekstbewerking.h"
#include "store/tijd.h"

namespace orvanta::store {

namespace {

constexpr int maxPogingen = 5;
constexpr std::string_view foutVerlopen = "deze code is verlopen of al gebruikt";
constexpr std::string_view foutTeVaak = "te vaak geprobeerd; vraag een nieuwe code aan";

// A uniform number from 0 to 999999: 32-bit draws at or above the largest
// multiple of a million are drawn again, so no code is more likely than another.
Uitkomst<std::uint32_t> trekCodeGetal() {
    constexpr std::uint64_t bereik = 1000000;
    constexpr std::uint64_t grens = (std::uint64_t{1} << 32) - ((std::uint64_t{1} << 32) % bereik);
    for (;;) {
        auto ruw = PROBEER(crypto::RandomBytes(4));
        std::uint32_t getal = 0;
        for (unsigned char c : ruw) getal = (getal << 8) | c;
        if (getal < grens) return static_cast<std::uint32_t>(getal % bereik);
    }
}

// Runs a statement and tells whether it gave a row (an UPDATE ... RETURNING
// that changed one).
template <class... A>
Uitkomst<bool> geeftRij(sqlite::Database& db, std::string_view sql, A&&... args) {
    auto st = PROBEER(db.query(sql, std::forward<A>(args)...));
    bool rij = PROBEER(st.step());
    if (rij) PROBEER(st.run());  // finish the statement so its change is complete
    return rij;
}

}  // namespace

Uitkomst<std::string> MaakCode(Store& opslag, std::int64_t userID, std::string_view doel, int minuten) {
    if (minuten <= 0) minuten = 15;
    std::uint32_t getal = PROBEER(trekCodeGetal());
    char code[8];
    std::snprintf(code, sizeof code, "%06u", static_cast<unsigned>(getal));
    std::string einde = TijdTekst(Verschuif(opslag.NuMoment(), minuten, std::chrono::minutes(1)));
    auto bewaard = opslag.Transactie([&](sqlite::Database& db) -> Leeg {
        // A new code ends the older unused ones of this purpose, so only one
        // code is valid at a time and a new code brings no extra tries for an
        // old one.
        PROBEER(db.run("UPDATE login_codes SET gebruikt = 1 WHERE user_id = ? AND doel = ? AND gebruikt = 0", userID,
                       doel));
        return db.run("INSERT INTO login_codes (user_id, code_hash, doel, verloopt_op) VALUES (?, ?, ?, ?)", userID,
                      hashToken(code), doel, einde);
    });
    if (!bewaard) return std::unexpected(std::move(bewaard).error());
    return std::string(code);
}

Uitkomst<std::string> LaatsteCodeTijd(Store& opslag, std::int64_t userID, std::string_view doel) {
    return opslag.Schrijf([&](sqlite::Database& db) -> Uitkomst<std::string> {
        auto tijd = db.queryText(
            "SELECT created_at FROM login_codes WHERE user_id = ? AND doel = ? ORDER BY id DESC LIMIT 1", userID, doel);
        if (!tijd && tijd.error().is(FoutSoort::geenRijen)) return std::string();
        return tijd;
    });
}

Leeg ControleerCode(Store& opslag, std::int64_t userID, std::string_view doel, std::string_view code) {
    std::string schoon = trimSpatie(code);
    if (schoon.empty()) return fout("vul de code in", FoutSoort::ongeldig);
    std::string nu = opslag.Nu();
    return opslag.Schrijf([&](sqlite::Database& db) -> Leeg {
        std::int64_t id = 0;
        std::string hash;
        std::int64_t pogingen = 0;
        {
            auto st = db.queryOne(
                "SELECT id, code_hash, pogingen FROM login_codes WHERE user_id = ? AND doel = ? AND gebruikt = 0 "
                "AND verloopt_op > ? ORDER BY id DESC LIMIT 1",
                userID, doel, nu);
            if (!st) return fout(std::string(foutVerlopen), FoutSoort::geweigerd);
            id = st->columnInt(0);
            hash = st->columnText(1);
            pogingen = st->columnInt(2);
        }
        if (pogingen >= maxPogingen) return fout(std::string(foutTeVaak), FoutSoort::geweigerd);

        if (crypto::ConstantTimeEqual(hashToken(schoon), hash)) {
            bool genomen = PROBEER(geeftRij(
                db, "UPDATE login_codes SET gebruikt = 1 WHERE id = ? AND gebruikt = 0 AND pogingen < ? RETURNING id",
                id, maxPogingen));
            // Another request used the code, or spent its last try, first.
            if (!genomen) return fout(std::string(foutVerlopen), FoutSoort::geweigerd);
            // Accepting a code ends every other unused code of this purpose.
            (void)db.run("UPDATE login_codes SET gebruikt = 1 WHERE user_id = ? AND doel = ? AND gebruikt = 0", userID,
                         doel);
            return {};
        }
        bool geteld = PROBEER(
            geeftRij(db,
                     "UPDATE login_codes SET pogingen = pogingen + 1 WHERE id = ? AND gebruikt = 0 AND pogingen < ? "
                     "RETURNING id",
                     id, maxPogingen));
        if (!geteld) return fout(std::string(foutTeVaak), FoutSoort::geweigerd);
        return fout("de code klopt niet", FoutSoort::geweigerd);
    });
}

Leeg ZetWachtwoordMetCode(Store& opslag, std::int64_t userID, std::string_view wachtwoord) {
    // The new password and the end of every session stand or fall together.
    return opslag.Transactie([&](sqlite::Database& db) -> Leeg {
        PROBEER(WijzigWachtwoord(opslag, userID, wachtwoord));
        return db.run("DELETE FROM sessions WHERE user_id = ?", userID);
    });
}

Leeg ZetLoginWijze(Store& opslag, std::int64_t userID, std::string_view wijze) {
    return opslag.Schrijf(
        [&](sqlite::Database& db) { return db.run("UPDATE users SET login_wijze = ? WHERE id = ?", wijze, userID); });
}

Uitkomst<std::string> TotpGeheim(Store& opslag, std::int64_t userID) {
    std::string opgeslagen = PROBEER(opslag.Schrijf([&](sqlite::Database& db) {
        return db.queryText("SELECT coalesce(totp_geheim, '') FROM users WHERE id = ?", userID);
    }));
    if (opgeslagen.empty()) return std::string();
    return opslag.Ontzegel(opgeslagen);
}

Leeg ZetTotpGeheim(Store& opslag, std::int64_t userID, std::string_view geheim) {
    std::string waarde;
    if (!geheim.empty()) {
        waarde = opslag.Verzegel(geheim);
        // Never store the secret in plain text: without a key nothing is written.
        if (waarde.empty()) return fout("het geheim kan niet worden verzegeld", FoutSoort::algemeen);
    }
    return opslag.Schrijf(
        [&](sqlite::Database& db) { return db.run("UPDATE users SET totp_geheim = ? WHERE id = ?", waarde, userID); });
}

Leeg ZetTotpAan(Store& opslag, std::int64_t userID, bool aan) {
    return opslag.Schrijf(
        [&](sqlite::Database& db) { return db.run("UPDATE users SET totp_aan = ? WHERE id = ?", aan, userID); });
}

Leeg ZetTfaVerplicht(Store& opslag, std::int64_t userID, bool verplicht) {
    return opslag.Schrijf([&](sqlite::Database& db) {
        return db.run("UPDATE users SET tfa_verplicht = ? WHERE id = ?", verplicht, userID);
    });
}

namespace {

Uitkomst<std::string> tfaMethodeVan(Store& s, std::int64_t userID) {
    return s.Schrijf([&](sqlite::Database& db) {
        return db.queryText("SELECT coalesce(tfa_methode, '') FROM users WHERE id = ?", userID);
    });
}

}  // namespace

Uitkomst<std::string> TfaMethode(Store& opslag, std::int64_t userID) {
    return std::string(PROBEER(tfaMethodeVan(opslag, userID)) == "email" ? "email" : "authenticator");
}

Uitkomst<bool> TfaMethodeGekozen(Store& opslag, std::int64_t userID) {
    return !PROBEER(tfaMethodeVan(opslag, userID)).empty();
}

Leeg ZetTfaMethode(Store& opslag, std::int64_t userID, std::string_view methode) {
    std::string waarde = methode == "email" ? "email" : methode.empty() ? "" : "authenticator";
    return opslag.Schrijf(
        [&](sqlite::Database& db) { return db.run("UPDATE users SET tfa_methode = ? WHERE id = ?", waarde, userID); });
}

Uitkomst<std::vector<std::string>> MaakHerstelcodes(Store& opslag, std::int64_t userID) {
    std::vector<std::string> codes;
    for (int i = 0; i < 10; ++i) codes.push_back(crypto::HexEncode(PROBEER(crypto::RandomBytes(5))));
    // One transaction: after a failure the user keeps his old codes rather than
    // losing them without seeing new ones.
    auto bewaard = opslag.Transactie([&](sqlite::Database& db) -> Leeg {
        PROBEER(db.run("DELETE FROM herstelcodes WHERE user_id = ?", userID));
        for (const auto& code : codes) {
            PROBEER(db.run("INSERT INTO herstelcodes (user_id, code_hash) VALUES (?, ?)", userID, hashToken(code)));
        }
        return {};
    });
    if (!bewaard) return std::unexpected(std::move(bewaard).error());
    return codes;
}

Uitkomst<bool> GebruikHerstelcode(Store& opslag, std::int64_t userID, std::string_view code) {
    // One statement finds and marks the code, so it is used once even when two
    // requests bring it at the same moment.
    return opslag.Schrijf([&](sqlite::Database& db) {
        return geeftRij(db,
                        "UPDATE herstelcodes SET gebruikt = 1 WHERE id = (SELECT id FROM herstelcodes "
                        "WHERE user_id = ? AND code_hash = ? AND gebruikt = 0 LIMIT 1) AND gebruikt = 0 RETURNING id",
                        userID, hashToken(code));
    });
}

Uitkomst<std::int64_t> TelHerstelcodes(Store& opslag, std::int64_t userID) {
    return opslag.Lees([&](sqlite::Database& db) {
        return db.queryInt("SELECT count(*) FROM herstelcodes WHERE user_id = ? AND gebruikt = 0", userID);
    });
}

Uitkomst<std::string> MaakLoginPending(Store& opslag, std::int64_t userID) {
    std::string token = crypto::HexEncode(PROBEER(crypto::RandomBytes(32)));
    std::string einde = TijdTekst(opslag.NuMoment() + std::chrono::seconds(600));
    PROBEER(opslag.Schrijf([&](sqlite::Database& db) {
        return db.run("INSERT INTO login_pending (user_id, token_hash, verloopt_op) VALUES (?, ?, ?)", userID,
                      hashToken(token), einde);
    }));
    return token;
}

Uitkomst<std::int64_t> LosLoginPending(Store& opslag, std::string_view token) {
    std::string nu = opslag.Nu();
    auto id = opslag.Schrijf([&](sqlite::Database& db) {
        return db.queryInt("SELECT user_id FROM login_pending WHERE token_hash = ? AND verloopt_op > ?",
                           hashToken(token), nu);
    });
    if (!id) return fout("deze aanmelding is verlopen; log opnieuw in", FoutSoort::geweigerd);
    return *id;
}

void VerwijderLoginPending(Store& opslag, std::string_view token) {
    // The pending sign-in ends by itself within minutes; a failed delete only leaves a trace.
    LogBijFout(opslag.Schrijf([&](sqlite::Database& db) {
        return db.run("DELETE FROM login_pending WHERE token_hash = ?", hashToken(token));
    }),
               "aanmelding in afwachting verwijderen");
}

Leeg ResetTweedeFactor(Store& opslag, std::int64_t userID) {
    return opslag.Transactie([&](sqlite::Database& db) -> Leeg {
        PROBEER(db.run("UPDATE users SET totp_aan = 0, totp_geheim = '', tfa_methode = '' WHERE id = ?", userID));
        return db.run("DELETE FROM herstelcodes WHERE user_id = ?", userID);
    });
}

}  // namespace orvanta::store
