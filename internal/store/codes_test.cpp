/*
 * Checks the store's one-time codes, recovery codes, second-factor settings, pending logins and
 * the password change made with a code. The tests act through the store functions and then look at
 * the raw rows, so they also pin down what is stored: hashes instead of codes, and the counter of
 * tries. Time moves only when a test adds to `nu`, which makes expiry limits exact. Refusals are
 * compared by their full Dutch text, so rewording a message in the store breaks tests here.
 * Triggers force failing statements, and thread pools test that simultaneous requests cannot share
 * a code or gain extra tries.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "crypto/crypto.h"
#include "store/gebruikers.h"
#include "store/store.h"
#include "store/testgegevens.h"

namespace orvanta::store {
namespace {

using test::GegevensTest;

class CodeTest : public GegevensTest {
  protected:
    void SetUp() override {
        GegevensTest::SetUp();
        // One fixed moment for the whole test, so an expiry can be compared as exactly `nu` plus
        // its lifetime.
        nu = std::chrono::system_clock::now();
        id = gebruiker("Anna", "anna@x.nl");
    }
    // Folds both outcomes into one text, so a failed expectation shows which refusal came back. It
    // is not a pure check: an accepted code is used up by the call.
    std::string controleer(std::string_view doel, std::string_view code) {
        auto r = store::ControleerCode(*store_, id, doel, code);
        return r ? "ok" : r.error().tekst();
    }
    // A six-digit code other than `code`.
    static std::string anders(const std::string& code) { return code == "000000" ? "000001" : "000000"; }
    int64_t id = 0;
};

TEST_F(CodeTest, VormLevensduurEnEenmaligGebruik) {
    // A lifetime of 0 minutes selects the default; the stored expiry below shows that this is 15
    // minutes.
    auto code = store::MaakCode(*store_, id, "login", 0).value();
    ASSERT_EQ(code.size(), 6u);
    EXPECT_EQ(code.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(tekst("SELECT code_hash FROM login_codes"), crypto::HexEncode(crypto::Sha256(code)));
    EXPECT_EQ(tekst("SELECT verloopt_op FROM login_codes"), TijdTekst(nu + std::chrono::minutes(15)));

    // A code belongs to its purpose. Neither the try under another purpose nor the blank one uses
    // it up, because it is still accepted afterwards, with the white space around it ignored.
    EXPECT_EQ(controleer("tfa", code), "deze code is verlopen of al gebruikt");
    EXPECT_EQ(controleer("login", "  "), "vul de code in");
    EXPECT_EQ(controleer("login", " " + code + "\t"), "ok");
    EXPECT_EQ(controleer("login", code), "deze code is verlopen of al gebruikt");
    // The moment stays known after the code is used; a purpose that never had a code gives an
    // empty text, not an error.
    EXPECT_FALSE(store::LaatsteCodeTijd(*store_, id, "login").value().empty());
    EXPECT_EQ(store::LaatsteCodeTijd(*store_, id, "reset").value(), "");

    auto kort = store::MaakCode(*store_, id, "reset", 10).value();
    // Exactly at the limit the code has already expired: the last valid moment lies before minute
    // 10.
    nu += std::chrono::minutes(10);
    EXPECT_EQ(controleer("reset", kort), "deze code is verlopen of al gebruikt");
}

TEST_F(CodeTest, VijfPogingen) {
    auto code = store::MaakCode(*store_, id, "login", 15).value();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(controleer("login", anders(code)), "de code klopt niet");
    // The sixth try carries the right code and is still refused, so the limit has to be tested
    // before the code is compared.
    EXPECT_EQ(controleer("login", code), "te vaak geprobeerd; vraag een nieuwe code aan");
}

TEST_F(CodeTest, NieuweCodeBeeindigtOudere) {
    auto eerste = store::MaakCode(*store_, id, "login", 15).value();
    auto tweede = store::MaakCode(*store_, id, "login", 15).value();
    // Two random codes can be equal, and then the older text is simply the right code.
    if (eerste != tweede) {
        EXPECT_EQ(controleer("login", eerste), "de code klopt niet");
    }
    EXPECT_EQ(controleer("login", tweede), "ok");
    // The older code does not come back once the newer one is used.
    EXPECT_EQ(controleer("login", eerste), "deze code is verlopen of al gebruikt");
}

TEST_F(CodeTest, GelijktijdigePogingen) {
    // Many parallel wrong tries: exactly five are counted, the rest refused.
    auto code = store::MaakCode(*store_, id, "tfa", 10).value();
    constexpr int draden = 24;
    std::atomic<int> fout{0}, teVaak{0};
    {
        // The threads join when the pool goes out of scope, so the inner block must end before the
        // counters are read.
        std::vector<std::jthread> pool;
        for (int i = 0; i < draden; ++i) {
            pool.emplace_back([&] {
                std::string r = controleer("tfa", anders(code));
                if (r == "de code klopt niet")
                    ++fout;
                else if (r == "te vaak geprobeerd; vraag een nieuwe code aan")
                    ++teVaak;
            });
        }
    }
    // Of 24 tries 5 are counted and 19 refused. If reading and raising the counter were separate
    // steps, more threads could slip in under the limit.
    EXPECT_EQ(fout.load(), 5);
    EXPECT_EQ(teVaak.load(), draden - 5);
    EXPECT_EQ(tel("SELECT pogingen FROM login_codes"), 5);
    EXPECT_EQ(controleer("tfa", code), "te vaak geprobeerd; vraag een nieuwe code aan");

    // Many parallel right codes: one is accepted.
    auto tweede = store::MaakCode(*store_, id, "reset", 15).value();
    std::atomic<int> ok{0};
    {
        std::vector<std::jthread> pool;
        for (int i = 0; i < 16; ++i) pool.emplace_back([&] { ok += controleer("reset", tweede) == "ok"; });
    }
    // Checking a code and marking it used must be one step, or two requests could both be
    // accepted.
    EXPECT_EQ(ok.load(), 1);
}

TEST_F(CodeTest, Herstelcodes) {
    auto oud = store::MaakHerstelcodes(*store_, id).value();
    auto codes = store::MaakHerstelcodes(*store_, id).value();
    ASSERT_EQ(codes.size(), 10u);
    EXPECT_EQ(std::set<std::string>(codes.begin(), codes.end()).size(), 10u);
    for (const auto& c : codes) {
        EXPECT_EQ(c.size(), 10u);
        EXPECT_EQ(c.find_first_not_of("0123456789abcdef"), std::string::npos);
    }
    EXPECT_EQ(store::TelHerstelcodes(*store_, id).value(), 10);
    // Making a new set ends the previous one, so a code from the first set no longer works.
    EXPECT_FALSE(store::GebruikHerstelcode(*store_, id, oud[0]).value());
    std::string hoofd = codes[0];
    for (char& ch : hoofd) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // Codes are case-sensitive. A code of digits only is unchanged by toupper and would be
    // accepted, hence the condition.
    if (hoofd != codes[0]) {
        EXPECT_FALSE(store::GebruikHerstelcode(*store_, id, hoofd).value());
    }
    int64_t ander = gebruiker("Bert", "bert@x.nl");
    EXPECT_FALSE(store::GebruikHerstelcode(*store_, ander, codes[0]).value());

    // Several requests with one code at once: it is used exactly once.
    std::atomic<int> ok{0};
    {
        std::vector<std::jthread> pool;
        for (int i = 0; i < 12; ++i)
            pool.emplace_back([&] { ok += store::GebruikHerstelcode(*store_, id, codes[1]).value(); });
    }
    EXPECT_EQ(ok.load(), 1);
    // One of the ten is used: neither the refused attempts above nor the eleven losing threads
    // cost a code.
    EXPECT_EQ(store::TelHerstelcodes(*store_, id).value(), 9);
    EXPECT_EQ(tel("SELECT count(*) FROM herstelcodes"), 10);  // a used code stays, unusable
}

TEST_F(CodeTest, HerstelcodesAllesOfNiets) {
    auto codes = store::MaakHerstelcodes(*store_, id).value();
    // A failing insert (here: a trigger that refuses the fifth row) keeps the old set.
    sql("CREATE TEMP TRIGGER weiger BEFORE INSERT ON herstelcodes "
        "WHEN (SELECT count(*) FROM herstelcodes) >= 4 BEGIN SELECT RAISE(ABORT, 'vol'); END");
    // If the ten old rows are deleted first, four new rows go in before the fifth is refused; the
    // deletion and those four inserts must then be undone together.
    EXPECT_FALSE(store::MaakHerstelcodes(*store_, id).has_value());
    sql("DROP TRIGGER temp.weiger");
    EXPECT_EQ(store::TelHerstelcodes(*store_, id).value(), 10);
    // Using an old code proves that the rows themselves came back, not just their number.
    EXPECT_TRUE(store::GebruikHerstelcode(*store_, id, codes[3]).value());
}

TEST_F(CodeTest, TweedeFactorEnPending) {
    EXPECT_EQ(store::TfaMethode(*store_, id).value(), "authenticator");
    EXPECT_FALSE(store::TfaMethodeGekozen(*store_, id).value());
    // An unknown method such as "sms" is stored as "authenticator", while an empty one stays empty
    // and counts as not chosen.
    for (auto [invoer, opgeslagen] :
         {std::pair{"email", "email"}, {"sms", "authenticator"}, {"", ""}, {"authenticator", "authenticator"}}) {
        ASSERT_TRUE(store::ZetTfaMethode(*store_, id, invoer));
        EXPECT_EQ(tekst("SELECT tfa_methode FROM users"), opgeslagen);
        EXPECT_EQ(store::TfaMethodeGekozen(*store_, id).value(), std::string(opgeslagen) != "");
    }
    EXPECT_TRUE(store::TfaMethode(*store_, 99).error().is(FoutSoort::geenRijen));  // no such user

    ASSERT_TRUE(store::ZetTotpGeheim(*store_, id, "JBSWY3DPEHPK3PXP"));
    // The column holds a converted form with a version prefix, and only TotpGeheim gives the
    // original text back.
    EXPECT_TRUE(tekst("SELECT totp_geheim FROM users").starts_with("v1."));
    EXPECT_EQ(store::TotpGeheim(*store_, id).value(), "JBSWY3DPEHPK3PXP");
    ASSERT_TRUE(store::ZetTotpGeheim(*store_, id, ""));
    EXPECT_EQ(store::TotpGeheim(*store_, id).value(), "");

    auto token = store::MaakLoginPending(*store_, id).value();
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(tekst("SELECT token_hash FROM login_pending"), crypto::HexEncode(crypto::Sha256(token)));
    // The lifetime is 600 seconds: at 599 the token still works, at 600 it does not.
    nu += std::chrono::seconds(599);
    EXPECT_EQ(store::LosLoginPending(*store_, token).value_or(0), id);
    EXPECT_EQ(store::LosLoginPending(*store_, token).value_or(0), id);  // the row stays
    nu += std::chrono::seconds(1);
    EXPECT_EQ(store::LosLoginPending(*store_, token).error().tekst(), "deze aanmelding is verlopen; log opnieuw in");
    // A fresh token, so that the refusal comes from the removal and not from expiry.
    auto tweede = store::MaakLoginPending(*store_, id).value();
    store::VerwijderLoginPending(*store_, tweede);
    EXPECT_FALSE(store::LosLoginPending(*store_, tweede).has_value());
}

TEST_F(CodeTest, WachtwoordMetCodeSluitSessies) {
    auto sessie = store::MaakSessie(*store_, id, 30).value();
    // A refused password must leave the running session alone; only a successful change ends it.
    EXPECT_FALSE(store::ZetWachtwoordMetCode(*store_, id, "kort").has_value());
    EXPECT_TRUE(store::Sessie(*store_, sessie).has_value());
    ASSERT_TRUE(store::ZetWachtwoordMetCode(*store_, id, "nieuw-wachtwoord"));
    EXPECT_FALSE(store::Sessie(*store_, sessie).has_value());
    EXPECT_TRUE(store::ControleerWachtwoord(*store_, "anna@x.nl", "nieuw-wachtwoord").has_value());

    // Sessions that cannot be ended are reported, not passed over.
    auto blijft = store::MaakSessie(*store_, id, 30).value();
    sql("CREATE TRIGGER houd_sessie BEFORE DELETE ON sessions BEGIN SELECT RAISE(ABORT, 'sessie blijft'); END");
    auto r = store::ZetWachtwoordMetCode(*store_, id, "derde-wachtwoord");
    ASSERT_FALSE(r.has_value());
    // The trigger's own text has to reach the caller, which shows that the failed deletion was
    // passed on.
    EXPECT_NE(r.error().tekst().find("sessie blijft"), std::string::npos) << r.error().tekst();
    EXPECT_TRUE(store::Sessie(*store_, blijft).has_value());
}

}  // namespace
}  // namespace orvanta::store
