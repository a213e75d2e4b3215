/*
 * Pins down the rules that decide whether a sign-in needs a second step, and how that step is
 * checked. The first tests feed plain values to the decision functions: policy, local browser,
 * outcome after the first step, and choice of method. The marks test passes in its own times, so
 * expiry is checked without waiting. The fixture tests at the end run against a store, because
 * secrets, mailed codes and recovery codes are kept there. Those tests also share a table of used
 * authenticator steps, which lets a second use be told apart from a wrong code.
 */
#include "web/account/tweestaps_logica.h"

#include <gtest/gtest.h>

#include "store/gebruikers.h"
#include "web/account/aanmeld_testhulp.h"

namespace orvanta::web {
namespace {

using std::chrono::seconds;

// Builds a user in memory only. `rol` is the single role and `rollen` the comma-separated list, so
// the two can differ on purpose, as with an agent who is also an administrator.
store::Gebruiker gebruiker(std::string rol, std::string rollen, bool verplicht, bool totpAan) {
    store::Gebruiker g;
    g.ID = 5;
    g.Rol = std::move(rol);
    g.Rollen = std::move(rollen);
    g.TfaVerplicht = verplicht;
    g.TotpAan = totpAan;
    return g;
}

TEST(TweeStaps, PolicyForcesAStep) {
    const auto agent = gebruiker("agent", "agent", false, false);
    const auto beheerder = gebruiker("beheerder", "beheerder", false, false);
    // The main role is agent here; only the list makes this user an administrator, and a space
    // follows the comma.
    const auto extraBeheerder = gebruiker("agent", "agent, beheerder", false, false);
    EXPECT_TRUE(tfaAfgedwongen("iedereen", agent));
    EXPECT_FALSE(tfaAfgedwongen("beheerders", agent));
    EXPECT_TRUE(tfaAfgedwongen("beheerders", beheerder));
    EXPECT_TRUE(tfaAfgedwongen("beheerders", extraBeheerder));
    // The policy text must match exactly. A capital, the singular "beheerder" or an empty text
    // forces nothing, even for an administrator.
    for (std::string_view anders : {"", "Iedereen", "ja", "beheerder"}) {
        EXPECT_FALSE(tfaAfgedwongen(anders, beheerder)) << anders;
    }
}

TEST(TweeStaps, LocalBrowser) {
    // `vanHier` says whether the connection came from this machine, and `lokaal` is the expected
    // answer. A row passes as local only if connection, host and headers all agree.
    const struct {
        bool vanHier;
        std::string host;
        std::string kop, waarde;
        bool lokaal;
    } gevallen[] = {
        {true, "localhost:8484", "", "", true},
        {true, "LOCALHOST", "", "", true},
        {true, "127.0.0.1:8484", "", "", true},
        {true, "127.1.2.3", "", "", true},
        {true, "[::1]:8484", "", "", true},
        {true, "::1", "", "", true},
        {false, "localhost", "", "", false},  // the connection came from elsewhere
        {true, "desk.example:8484", "", "", false},
        {true, "localhost.example", "", "", false},
        {true, "[::2]:80", "", "", false},
        {true, "localhost", "X-Forwarded-Host", "desk.example", false},
        {true, "localhost", "Forwarded", "for=1.2.3.4", false},
        {true, "localhost", "X-Real-Ip", "1.2.3.4", false},
        {true, "localhost", "Cf-Connecting-Ip", "1.2.3.4", false},
        {true, "localhost", "X-Original-Url", "/x", false},
        {true, "localhost", "X-Real-Ip", "", true},  // present but empty
        {true, "localhost", "X-Forwarded-For", "1.2.3.4", false},
        {true, "localhost", "Via", "1.1 proxy", false},
        {true, "127.attacker.example", "", "", false},
        {true, "127.0.0.1.nip.example", "", "", false},
    };
    for (const auto& g : gevallen) {
        http::Headers koppen;
        // A row without a header name adds no header at all. That differs from the X-Real-Ip row
        // with an empty value, where the header is there and the browser still counts as local.
        if (!g.kop.empty()) koppen.Add(g.kop, g.waarde);
        EXPECT_EQ(lokaleBrowser(g.vanHier, koppen, g.host), g.lokaal) << g.host << " " << g.kop;
    }
}

TEST(TweeStaps, DecisionAfterTheFirstStep) {
    const auto niets = gebruiker("agent", "agent", false, false);
    const auto verplicht = gebruiker("agent", "agent", true, false);
    const auto metApp = gebruiker("agent", "agent", false, true);
    // The three flags say that the browser is local, that the desk is behind a proxy, and that the
    // first step went by mailed code. `stap` and `audit` are the expected outcome; an empty
    // `audit` means no shortcut was taken.
    const struct {
        bool lokaal, achterProxy, perMail;
        store::Gebruiker g;
        std::string_view beleid, methode;
        bool stap;
        std::string_view audit;
    } gevallen[] = {
        {true, false, false, verplicht, "", "authenticator", false, "login.lokaal"},
        {true, false, true, verplicht, "", "authenticator", false, "login.lokaal"},  // local comes first
        {true, true, false, verplicht, "", "authenticator", true, ""},               // behind a proxy
        {false, false, true, verplicht, "", "email", false, "login.mail"},
        {true, true, true, metApp, "", "authenticator", false, "login.mail"},
        {false, false, false, verplicht, "", "authenticator", true, ""},
        {false, false, false, niets, "", "authenticator", false, ""},
        {false, false, false, niets, "iedereen", "authenticator", true, ""},
        {false, false, false, metApp, "", "authenticator", true, ""},
        {false, false, false, niets, "", "email", true, ""},
    };
    for (std::size_t i = 0; i < std::size(gevallen); ++i) {
        const auto& c = gevallen[i];
        const auto b = naFactorBesluit(c.lokaal, c.achterProxy, c.perMail, c.g, c.beleid, c.methode);
        EXPECT_EQ(b.tweedeStap, c.stap) << i;
        EXPECT_EQ(b.auditActie, c.audit) << i;
    }
    // The detail text tells the two shortcuts apart: signing in by mailed code names the code, a
    // local sign-in only says that the second step was left out.
    EXPECT_EQ(naFactorBesluit(false, false, true, niets, "", "").auditDetail, "code per mail, zonder tweede stap");
    EXPECT_EQ(naFactorBesluit(true, false, false, niets, "", "").auditDetail, "zonder tweede stap");
}

TEST(TweeStaps, ChoiceIsOpenOnlyOnceAndCannotDowngrade) {
    EXPECT_TRUE(moetKiezen(false, false, false, true));
    EXPECT_FALSE(moetKiezen(false, false, false, false));  // no mail: straight to the authenticator
    EXPECT_FALSE(moetKiezen(true, false, false, true));
    EXPECT_FALSE(moetKiezen(false, true, false, true));
    EXPECT_FALSE(moetKiezen(false, false, true, true));

    EXPECT_EQ(tfaKeuze(true, "email", true), Keuze::mailOpslaan);
    EXPECT_EQ(tfaKeuze(true, "email", false), Keuze::appMarkeren);
    // Only "email" together with a true last argument stores the mail method. Other input, an
    // empty choice included, ends at the authenticator, provided the choice was open.
    EXPECT_EQ(tfaKeuze(true, "authenticator", true), Keuze::appMarkeren);
    EXPECT_EQ(tfaKeuze(true, "", true), Keuze::appMarkeren);
    // An account with an enrolled authenticator posting "email" straight to the choice.
    const bool magKiezen = moetKiezen(true, true, false, true);
    // `magKiezen` is false here, so the choice is refused outright instead of falling back to the
    // authenticator as above.
    EXPECT_EQ(tfaKeuze(magKiezen, "email", true), Keuze::geweigerd);
}

TEST(TweeStaps, MarksAreTakenOnceAndExpire) {
    Markeringen m;
    const Markeringen::Tijd t0{};
    m.markeer("a", t0);
    m.markeer("b", t0);
    EXPECT_TRUE(m.heeft("a"));
    // The limit is exclusive: a mark of 599 seconds is still taken, while one of 600 seconds is
    // refused below.
    EXPECT_TRUE(m.neem("a", t0 + seconds(599), kCodeGoedDuur));
    EXPECT_FALSE(m.neem("a", t0 + seconds(599), kCodeGoedDuur));  // gone after reading
    EXPECT_FALSE(m.neem("b", t0 + seconds(600), kCodeGoedDuur));  // too old, and removed
    EXPECT_EQ(m.aantal(), 0u);
    EXPECT_FALSE(m.neem("onbekend", t0, kCodeGoedDuur));

    m.markeer("c", t0);
    m.markeer("d", t0 + seconds(100));
    m.verwijder("c");
    EXPECT_FALSE(m.heeft("c"));
    m.markeer("e", t0);
    // At 650 seconds "e" is 650 old and goes, while "d", set at 100, is 550 old and stays.
    m.ruimOp(t0 + seconds(650), kCodeGoedDuur);
    EXPECT_FALSE(m.heeft("e"));
    EXPECT_TRUE(m.heeft("d"));
}

// Adds the second-step check to the store and user of the base fixture. Both helpers run the same
// check; `controleer` folds every outcome other than `goed` into false, so use `uitslag` where the
// reason matters.
class TweedeStapTest : public test::AgentTest {
  protected:
    TweedeStap uitslag(std::string_view code, std::string_view herstel = "", totp::Moment moment = {}) {
        // A default `moment` stands for `nu`, so callers name a time only when they move the
        // clock.
        return controleerTweedeStap(*store_, g_, code, herstel, stappen_, moment == totp::Moment{} ? nu : moment);
    }
    bool controleer(std::string_view code, std::string_view herstel = "", totp::Moment moment = {}) {
        return uitslag(code, herstel, moment) == TweedeStap::goed;
    }
    // Lives as long as one test, so an accepted step is remembered between its calls but not
    // carried into the next test.
    totp::GebruikteStappen stappen_;
};

TEST_F(TweedeStapTest, AuthenticatorCodeOnceWithinItsWindow) {
    EXPECT_FALSE(controleer("123456"));  // no secret yet: nothing is accepted
    auto geheim = totp::Genereer();
    ASSERT_TRUE(geheim);
    ASSERT_TRUE(store::ZetTotpGeheim(*store_, g_.ID, *geheim));
    ASSERT_TRUE(store::ZetTfaMethode(*store_, g_.ID, "authenticator"));
    auto code = totp::Code(*geheim, nu);
    ASSERT_TRUE(code);
    std::string fout = *code;
    // Changes only the last digit, 9 becoming 0 and any other going up by one, so the result has
    // the right length but never equals the real code.
    fout.back() = fout.back() == '9' ? '0' : static_cast<char>(fout.back() + 1);
    EXPECT_EQ(uitslag(fout), TweedeStap::fout);
    // Spaces around the code and between its two groups of three are ignored.
    EXPECT_TRUE(controleer(" " + code->substr(0, 3) + " " + code->substr(3) + " "));
    EXPECT_EQ(uitslag(*code, "", nu + seconds(30)), TweedeStap::alGebruikt);  // replay within the window
    // A wrong code stays `fout` after an accepted one; only a code that matches a used step is
    // reported as `alGebruikt`.
    EXPECT_EQ(uitslag(fout, "", nu + seconds(30)), TweedeStap::fout);
    auto later = totp::Code(*geheim, nu + seconds(60));
    ASSERT_TRUE(later);
    EXPECT_TRUE(controleer(*later, "", nu + seconds(60)));
}

TEST_F(TweedeStapTest, MailedCodeAndRecoveryCodes) {
    ASSERT_TRUE(store::ZetTfaMethode(*store_, g_.ID, "email"));
    auto code = store::MaakCode(*store_, g_.ID, "tfa", 10);
    ASSERT_TRUE(code);
    std::string fout = *code;
    fout.back() = fout.back() == '9' ? '0' : static_cast<char>(fout.back() + 1);
    EXPECT_FALSE(controleer(fout));
    EXPECT_TRUE(controleer(*code));
    EXPECT_FALSE(controleer(*code));  // used

    auto codes = store::MaakHerstelcodes(*store_, g_.ID);
    ASSERT_TRUE(codes);
    ASSERT_EQ(codes->size(), 10u);
    const std::string eerste = codes->front();
    std::string hoofd = eerste;
    for (char& c : hoofd) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // A code of digits alone looks the same in upper case. Trying it would then use up the real
    // code and break the checks below.
    if (hoofd != eerste) {
        EXPECT_FALSE(controleer("", hoofd));  // only as shown, in lower case
    }
    EXPECT_FALSE(controleer("", ""));
    // A code field of only spaces counts as empty, so the recovery code is looked at, and the
    // spaces around it are dropped.
    EXPECT_TRUE(controleer("  ", " " + eerste + " "));
    EXPECT_FALSE(controleer("", eerste));  // once
    // Ten were made and one was used; the refused attempts took nothing from the count.
    EXPECT_EQ(store::TelHerstelcodes(*store_, g_.ID).value(), 9);
}

}  // namespace
}  // namespace orvanta::web
