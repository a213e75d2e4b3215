/*
 * Checks how passwords are verified, changed and rehashed, and how session tokens are made,
 * accepted, refused and cleaned up. The tests call the store's functions and, where the result
 * alone does not show the effect, read the users and sessions tables back with SQL. Time is shared
 * state: the fixture's nu drives the store's clock, so a test moves nu forward instead of waiting,
 * and the jumps within one test add up. Order matters for that reason, as a later expectation
 * depends on the jumps and settings before it.
 */
#include <gtest/gtest.h>

#include <string>

#include "crypto/crypto.h"
#include "store/gebruikers.h"
#include "store/store.h"
#include "store/testgegevens.h"

namespace orvanta::store {
namespace {

using test::GegevensTest;

// Unknown address, wrong password, no password and switched-off account share this text, so the
// message does not tell which of them it was.
constexpr const char* onjuist = "e-mailadres of wachtwoord is onjuist";
constexpr const char* verlopen = "dit account is verlopen; vraag een beheerder om het te verlengen";

// Builds the legacy form "scrypt$<salt>$<hex>". The text carries no cost numbers, so those passed
// here must equal the ones the store uses when it checks, or a right password would fail. With
// hoofdletters only the hex part is raised; the salt stays as given, since it is input to the
// hash.
std::string scryptHash(std::string_view wachtwoord, std::string_view zout, bool hoofdletters = false) {
    std::string hex = crypto::HexEncode(crypto::Scrypt(wachtwoord, zout, 16384, 8, 1, 64).value());
    if (hoofdletters) {
        // toupper is undefined for a negative char, hence the step through unsigned char.
        for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return "scrypt$" + std::string(zout) + "$" + hex;
}

class WachtwoordTest : public GegevensTest {
  protected:
    void SetUp() override {
        GegevensTest::SetUp();
        nu = std::chrono::system_clock::now();
    }
    // Writes the column directly, past WijzigWachtwoord, so that a test can plant legacy and
    // malformed hashes.
    void zetHash(int64_t id, const std::string& hash) {
        store_->Schrijf([&](sqlite::Database& db) {
            EXPECT_TRUE(db.run("UPDATE users SET wachtwoord_hash = ? WHERE id = ?", hash, id));
        });
    }
    std::string hashVan(int64_t id) {
        return tekst("SELECT wachtwoord_hash FROM users WHERE id = " + std::to_string(id));
    }
};

TEST_F(WachtwoordTest, ControleerWachtwoord) {
    int64_t anna = gebruiker("Anna", "anna@x.nl", "agent", "geheim-wachtwoord");
    EXPECT_TRUE(hashVan(anna).starts_with("$2"));
    // The fallback 0 turns a hash whose cost cannot be read into a failed comparison.
    EXPECT_EQ(crypto::BcryptCost(hashVan(anna)).value_or(0), 10);
    int64_t zonder = gebruiker("Zonder", "zonder@x.nl");
    int64_t uit = gebruiker("Uit", "uit@x.nl", "agent", "geheim-wachtwoord");
    ASSERT_TRUE(store::ZetActief(*store_, uit, false));
    int64_t oud = gebruiker("Oud", "oud@x.nl", "agent", "geheim-wachtwoord");
    // An expiry equal to the store's present time already counts as passed.
    sql("UPDATE users SET vervalt_op = '" + store_->Nu() + "' WHERE id = " + std::to_string(oud));

    struct Geval {
        const char* email;
        const char* wachtwoord;
        const char* fout;  // null: accepted
    };
    // The first row shows that the address is matched without regard to case or outer spaces; the
    // second that one capital in the password is enough to refuse it.
    const Geval gevallen[] = {
        {"  ANNA@x.NL ", "geheim-wachtwoord", nullptr},
        {"anna@x.nl", "Geheim-wachtwoord", onjuist},
        {"niemand@x.nl", "geheim-wachtwoord", onjuist},
        {"zonder@x.nl", "", onjuist},
        {"uit@x.nl", "geheim-wachtwoord", onjuist},
        // Expiry is told only after the right password.
        {"oud@x.nl", "fout-wachtwoord", onjuist},
        {"oud@x.nl", "geheim-wachtwoord", verlopen},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.email);
        auto r = store::ControleerWachtwoord(*store_, g.email, g.wachtwoord);
        if (!g.fout) {
            // The streamed text is evaluated only when the assertion fails, so error() is not
            // asked of a result that holds a value.
            ASSERT_TRUE(r.has_value()) << r.error().tekst();
            EXPECT_EQ(r->ID, anna);
            EXPECT_EQ(r->Rollen, "agent");
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().tekst(), g.fout);
        }
    }
    // An expiry in the future lets the account in.
    sql("UPDATE users SET vervalt_op = '2999-01-01T00:00:00.000Z' WHERE id = " + std::to_string(oud));
    EXPECT_TRUE(store::ControleerWachtwoord(*store_, "oud@x.nl", "geheim-wachtwoord").has_value());
    (void)zonder;
}

// Follows one user through several planted hashes: a sign-in upgrades a scrypt hash where bcrypt
// accepts the password, and leaves it alone where it does not.
TEST_F(WachtwoordTest, OudeScryptVorm) {
    int64_t id = gebruiker("Oud", "oud@x.nl");
    // Accepted, then replaced by bcrypt.
    zetHash(id, scryptHash("lang-genoeg", "zout!", true));
    // The planted hex is in capitals, so this also proves that its case does not matter.
    ASSERT_TRUE(store::ControleerWachtwoord(*store_, "oud@x.nl", "lang-genoeg").has_value());
    EXPECT_TRUE(hashVan(id).starts_with("$2"));
    // This second sign-in is checked against the new bcrypt hash, which proves that the upgrade
    // kept the same password.
    EXPECT_TRUE(store::ControleerWachtwoord(*store_, "oud@x.nl", "lang-genoeg").has_value());

    // A legacy password bcrypt would refuse (7 bytes) still signs in and keeps its hash.
    std::string kort = scryptHash("zeven77", "z");
    zetHash(id, kort);
    ASSERT_TRUE(store::ControleerWachtwoord(*store_, "oud@x.nl", "zeven77").has_value());
    EXPECT_EQ(hashVan(id), kort);

    // One part too many, an empty salt, an empty hash and a hash that is not hex. The first still
    // contains the right hash for "zeven77", so only the extra part can be the reason for refusal.
    // Each must read as a wrong password, not as an error of its own.
    for (std::string slecht :
         {kort + "$extra", std::string("scrypt$$abcd"), std::string("scrypt$z$"), std::string("scrypt$z$nothex")}) {
        zetHash(id, slecht);
        auto r = store::ControleerWachtwoord(*store_, "oud@x.nl", "zeven77");
        ASSERT_FALSE(r.has_value()) << slecht;
        EXPECT_EQ(r.error().tekst(), onjuist);
    }
}

TEST_F(WachtwoordTest, WijzigWachtwoord) {
    int64_t id = gebruiker("Anna", "anna@x.nl");
    EXPECT_EQ(store::WijzigWachtwoord(*store_, id, "1234567").error().tekst(),
              "het wachtwoord moet minstens 8 tekens hebben");
    EXPECT_EQ(store::WijzigWachtwoord(*store_, id, std::string(73, 'x')).error().tekst(),
              "bcrypt: password length exceeds 72 bytes");
    // The two refused changes above must have stored nothing.
    EXPECT_FALSE(store::HeeftWachtwoord(*store_, id).value());
    ASSERT_TRUE(store::WijzigWachtwoord(*store_, id, "ßßßß"));  // four characters, eight bytes
    EXPECT_TRUE(store::ControleerWachtwoord(*store_, "anna@x.nl", "ßßßß").has_value());
    // An id that matches no user is not reported as an error.
    EXPECT_TRUE(store::WijzigWachtwoord(*store_, 999, "12345678").has_value());
}

TEST_F(WachtwoordTest, Sessies) {
    int64_t id = gebruiker("Anna", "anna@x.nl");
    auto token = store::MaakSessie(*store_, id, 30);
    ASSERT_TRUE(token.has_value());
    // 32 bytes in base64 without padding: ten groups of three give 40 characters, the last two
    // bytes give 3 more.
    EXPECT_EQ(token->size(), 43u);
    EXPECT_TRUE(crypto::Base64Decode(*token, crypto::Base64Form::RawUrl).has_value());
    // Only the hash is stored.
    EXPECT_EQ(tekst("SELECT token_hash FROM sessions"), crypto::HexEncode(crypto::Sha256(*token)));

    auto g = store::Sessie(*store_, *token);
    ASSERT_TRUE(g.has_value());
    EXPECT_EQ(g->ID, id);
    EXPECT_EQ(store::Sessie(*store_, "").error().tekst(), "geen sessie");
    // An unknown token gets the same text as an expired one; only an empty token is told apart.
    EXPECT_EQ(store::Sessie(*store_, *token + "x").error().tekst(), "sessie verlopen");

    // Switched off: the record comes back beside the error.
    ASSERT_TRUE(store::ZetActief(*store_, id, false));
    store::Gebruiker gelezen;
    auto uit = store::Sessie(*store_, *token, &gelezen);
    ASSERT_FALSE(uit.has_value());
    EXPECT_EQ(uit.error().tekst(), "account is uitgezet");
    EXPECT_EQ(gelezen.ID, id);
    ASSERT_TRUE(store::ZetActief(*store_, id, true));

    // An expired account's session is over.
    sql("UPDATE users SET vervalt_op = '" + store_->Nu() + "'");
    EXPECT_EQ(store::Sessie(*store_, *token).error().tekst(), "sessie verlopen");
    sql("UPDATE users SET vervalt_op = ''");
    // Taking the expiry away revives the same token, so neither the switching off nor the expiry
    // removed the session row.
    EXPECT_TRUE(store::Sessie(*store_, *token).has_value());

    ASSERT_TRUE(store::VerwijderSessie(*store_, *token));
    EXPECT_EQ(store::Sessie(*store_, *token).error().tekst(), "sessie verlopen");

    // With zero days the end equals the moment of creation, and a session is already refused at
    // its end.
    auto nul = store::MaakSessie(*store_, id, 0);
    ASSERT_TRUE(nul.has_value());
    EXPECT_FALSE(store::Sessie(*store_, *nul).has_value());
}

// The session lasts 48 hours. The jumps add up to about 13, 33, 46 and 49 hours, so every refusal
// before the last comes from the idle limit and the last one from the absolute end.
TEST_F(WachtwoordTest, InactiefEnAbsoluutEinde) {
    int64_t id = gebruiker("Anna", "anna@x.nl");
    auto token = store::MaakSessie(*store_, id, 2).value();
    ASSERT_TRUE(store::Sessie(*store_, *&token).has_value());
    std::string gezien = tekst("SELECT laatst_gezien FROM sessions");

    // Within 300 seconds last-seen is not written again.
    nu += std::chrono::seconds(299);
    ASSERT_TRUE(store::Sessie(*store_, token).has_value());
    EXPECT_EQ(tekst("SELECT laatst_gezien FROM sessions"), gezien);
    // Now 301 seconds after the stored moment. The use at 299 seconds did not write, so it did not
    // restart the count.
    nu += std::chrono::seconds(2);
    ASSERT_TRUE(store::Sessie(*store_, token).has_value());
    EXPECT_EQ(tekst("SELECT laatst_gezien FROM sessions"), store_->Nu());

    // Idle for 13 hours with a limit of 12.
    nu += std::chrono::hours(13);
    EXPECT_EQ(store::Sessie(*store_, token).error().tekst(), "sessie verlopen");
    ASSERT_TRUE(store_->ZetInstelling("sessie_inactief_uren", "0"));
    // With 0 the idle limit is off, and the token refused just above works again: an idle refusal
    // does not delete the session.
    ASSERT_TRUE(store::Sessie(*store_, token).has_value());
    nu += std::chrono::hours(20);
    ASSERT_TRUE(store::Sessie(*store_, token).has_value());
    // A value outside 0 to 720 reads as the default of 12 hours.
    ASSERT_TRUE(test::ZetRuw(*store_, "sessie_inactief_uren", "-3"));
    // Counted from the use just above, which wrote last-seen anew; the jump also outlives the 5
    // seconds of the settings cache.
    nu += std::chrono::hours(13);
    ASSERT_FALSE(store::Sessie(*store_, token).has_value());
    ASSERT_TRUE(store_->ZetInstelling("sessie_inactief_uren", "0"));
    // Use never moves the absolute end.
    nu += std::chrono::hours(3);
    EXPECT_EQ(store::Sessie(*store_, token).error().tekst(), "sessie verlopen");
}

TEST_F(WachtwoordTest, EenOnzinnigeInactieveTijdBeeindigtGeenSessies) {
    const int64_t id = gebruiker("Anna", "anna@x.nl");
    const auto token = store::MaakSessie(*store_, id, 30).value();
    // Large enough to overflow if taken as real hours: 100000000 hours is 3.6e20 nanoseconds,
    // beyond the 9.2e18 of an int64, and 4294967295 cut to 32 signed bits is -1.
    for (const char* uren : {"9999999999999", "4294967295", "100000000"}) {
        ASSERT_TRUE(test::ZetRuw(*store_, "sessie_inactief_uren", uren));
        // Longer than both the settings cache and the 300 seconds of last-seen, so each round
        // reads the new value and writes last-seen again.
        nu += std::chrono::minutes(10);
        EXPECT_TRUE(store::Sessie(*store_, token).has_value()) << uren;
    }
    // Out of range means the default of 12 hours.
    nu += std::chrono::hours(13);
    EXPECT_FALSE(store::Sessie(*store_, token).has_value());
}

TEST_F(WachtwoordTest, OpruimenEnAndereSessies) {
    int64_t id = gebruiker("Anna", "anna@x.nl");
    auto a = store::MaakSessie(*store_, id, 1).value();
    auto b = store::MaakSessie(*store_, id, 1).value();
    // The token passed in names the session to keep.
    ASSERT_TRUE(store::VerwijderAndereSessies(*store_, id, a));
    EXPECT_TRUE(store::Sessie(*store_, a).has_value());
    EXPECT_FALSE(store::Sessie(*store_, b).has_value());

    std::string einde = tekst("SELECT verloopt_op FROM sessions");
    nu += std::chrono::hours(24);  // now equals the end: kept
    ASSERT_TRUE(store::RuimSessiesOp(*store_));
    // The session has also been idle for 24 hours, yet it stays: the cleanup looks at the absolute
    // end only.
    EXPECT_EQ(tel("SELECT count(*) FROM sessions"), 1);
    // One millisecond is the smallest step a stored time can show.
    nu += std::chrono::milliseconds(1);
    ASSERT_TRUE(store::RuimSessiesOp(*store_));
    EXPECT_EQ(tel("SELECT count(*) FROM sessions"), 0);
    (void)einde;
}

}  // namespace
}  // namespace orvanta::store
