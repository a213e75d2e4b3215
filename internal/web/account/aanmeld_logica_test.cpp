/*
 * Pins down the rules behind signing in: the wording of the mails, the redirect after a code
 * request, who may be sent a code, when a code counts as recent, and how the welcome page sets a
 * password. The mail tests need just a loaded catalogue, and the redirect and code-right tests
 * work on plain values. The last two tests run on a real store through AgentTest, where g_ is an
 * active agent who starts without a password. In the password test the order of the calls matters,
 * since each step builds on the password the previous one left behind.
 */
#include "web/account/aanmeld_logica.h"

#include <gtest/gtest.h>

#include "store/gebruikers.h"
#include "store/tijd.h"
#include "web/account/aanmeld_testhulp.h"

namespace orvanta::web {
namespace {

using std::chrono::seconds;

// GoogleTest builds a new fixture for each test, so each one starts with a freshly loaded
// catalogue.
class AanmeldMailTest : public ::testing::Test {
  protected:
    void SetUp() override { cat_.Herlaad(); }
    i18n::Catalogus cat_;
};

TEST_F(AanmeldMailTest, CodeMailsInDutchAndTranslated) {
    // The code is text, not a number: the leading zero of 012345 has to reach the mail.
    const auto nl = inlogcodeMail(cat_, "nl", "012345");
    EXPECT_EQ(nl.onderwerp, "Inlogcode Orvanta");
    EXPECT_EQ(nl.tekst,
              "Je inlogcode is 012345.\n\nDe code is 15 minuten geldig en werkt één keer.\n\n"
              "Heb je dit niet aangevraagd? Dan kun je deze mail negeren.");
    const auto en = inlogcodeMail(cat_, "en", "012345");
    EXPECT_EQ(en.onderwerp, cat_.T("en", "tekst.inlogcode_brennick"));
    // A missing translation that fell back to Dutch would pass the line above, so the two subjects
    // must also differ.
    EXPECT_NE(en.onderwerp, nl.onderwerp);
    EXPECT_NE(en.tekst.find("012345"), std::string::npos) << en.tekst;
    EXPECT_EQ(en.tekst.find("Je inlogcode"), std::string::npos) << en.tekst;

    const auto reset = wachtwoordMail(cat_, "nl", "999000");
    EXPECT_EQ(reset.onderwerp, "Nieuw wachtwoord Orvanta");
    EXPECT_EQ(reset.tekst,
              "Je code is 999000.\n\nVul hem in op de pagina 'Nieuw wachtwoord'. De code is 15 minuten geldig en "
              "werkt één keer.");
}

TEST_F(AanmeldMailTest, InvitationBody) {
    // The name holds a literal %s, which must come out as typed and not swallow the address or the
    // code that is filled in after it.
    const auto met = uitnodigingMail(cat_, "nl", "Acme %s Zorg", "https://desk.acme.nl:8443", "424242");
    EXPECT_EQ(met.onderwerp, "Uitnodiging Orvanta");
    EXPECT_EQ(met.tekst,
              "Welkom bij Acme %s Zorg.\n\n"
              "Open https://desk.acme.nl:8443/aanmelden en vul je e-mailadres en deze code in:\n\n"
              "424242\n\n"
              "De code is 7 dagen geldig. Daarna kies je hoe je voortaan wilt inloggen (wachtwoord, code per mail "
              "of Microsoft) en stel je je tweede factor in met een authenticator-app.\n");
    // Without a name the mail greets on behalf of Orvanta, and without a base address it explains
    // where to go instead of giving a link.
    const auto zonder = uitnodigingMail(cat_, "nl", "", "", "424242");
    EXPECT_EQ(zonder.tekst.substr(0, zonder.tekst.find("\n\n424242")),
              "Welkom bij Orvanta.\n\nGa naar Orvanta (vraag je beheerder om het adres), kies Aanmelden en vul je "
              "e-mailadres en deze code in:");
    const auto en = uitnodigingMail(cat_, "en", "Acme", "http://10.0.0.5:8484", "424242");
    EXPECT_EQ(en.tekst.substr(0, en.tekst.find("\n\n")), "Welcome to Acme.");
    EXPECT_NE(en.tekst.find("http://10.0.0.5:8484/aanmelden"), std::string::npos) << en.tekst;
    EXPECT_EQ(en.tekst.back(), '\n');
}

TEST(Aanmelden, CodeRequestRedirectIsTheSameForEveryAddress) {
    // The plus must become %2B, because a bare plus in a query reads back as a space. The address
    // is trimmed but keeps its capitals.
    EXPECT_EQ(codeVerstuurdAdres("/login/code", " Jan+test@Acme.nl "),
              "/login/code?melding=verstuurd&email=Jan%2Btest%40Acme.nl");
    // Unescaped, the & would end the email value and start a parameter of its own.
    EXPECT_EQ(codeVerstuurdAdres("/wachtwoord", "a&b=c@x.nl"), "/wachtwoord?melding=verstuurd&email=a%26b%3Dc%40x.nl");
    // An address of nothing but spaces leaves the email parameter out altogether.
    EXPECT_EQ(codeVerstuurdAdres("/login/code", "  "), "/login/code?melding=verstuurd");
}

TEST(Aanmelden, WhoMayGetACode) {
    // A fixed moment makes the expiry cases below exact to the second.
    const auto nu = *store::LeesTijd("2026-03-02T09:00:00.000Z");
    // The end moment itself is already too late: with the clock at 09:00:00, an account ending at
    // 09:00:01 gets a code and one ending at 09:00:00 does not. An end that cannot be read as a
    // time, such as "gisteren", refuses as well, while an empty one means no end.
    const struct {
        std::string rol;
        bool actief;
        std::string verloopt;
        bool mag;
        std::string email = "a@desk.nl";
    } gevallen[] = {
        {"agent", true, "", true},
        {"beheerder", true, "", false},  // an administrator without an agent role
        {"melder", true, "", false},
        {"agent", false, "", false},
        {"agent", true, "2026-03-02T09:00:01.000Z", true},
        {"agent", true, "2026-03-02T09:00:00.000Z", false},
        {"agent", true, "gisteren", false},
        {"agent", true, "", false, ""},  // no address to send the code to
    };
    for (const auto& g : gevallen) {
        store::Gebruiker u;
        u.Rol = g.rol;
        u.Rollen = g.rol;
        u.Actief = g.actief;
        u.Verloopt = g.verloopt;
        u.Email = g.email;
        EXPECT_EQ(magCodeKrijgen(u, nu), g.mag) << g.rol << " " << g.actief << " " << g.verloopt;
    }
}

using AanmeldStoreTest = test::AgentTest;

TEST_F(AanmeldStoreTest, RecentCode) {
    const auto echt = std::chrono::system_clock::now();  // the database stamps codes with the real clock
    EXPECT_FALSE(codeRecent(*store_, g_.ID, "login", seconds(600), echt));
    ASSERT_TRUE(store::MaakCode(*store_, g_.ID, "login", 15));
    // The moment asked about lies five seconds ahead, so the stamp the store just made is in the
    // past.
    EXPECT_TRUE(codeRecent(*store_, g_.ID, "login", seconds(600), echt + seconds(5)));
    // Codes are looked up by purpose: a fresh login code does not count as a recent reset code.
    EXPECT_FALSE(codeRecent(*store_, g_.ID, "reset", seconds(600), echt + seconds(5)));
    // The stamp falls slightly after echt, so 602 leaves two seconds of room to be past the
    // 600-second window.
    EXPECT_FALSE(codeRecent(*store_, g_.ID, "login", seconds(600), echt + seconds(602)));
}

TEST_F(AanmeldStoreTest, WelcomePasswordNeedsTheCurrentOneAndEndsOtherSessions) {
    // No password yet: a short one is refused, a good one stored without asking for a current one.
    EXPECT_EQ(welkomWachtwoord(*store_, g_, "kort", "", ""), WelkomWachtwoord::teKort);
    // While there is no password, an empty one is too short; once there is one, empty means keep
    // it.
    EXPECT_EQ(welkomWachtwoord(*store_, g_, "", "", ""), WelkomWachtwoord::teKort);
    auto eigen = store::MaakSessie(*store_, g_.ID, 1);
    auto ander = store::MaakSessie(*store_, g_.ID, 1);
    ASSERT_TRUE(eigen && ander);
    // The last argument names the session that survives; the user's other session has to be gone
    // afterwards.
    EXPECT_EQ(welkomWachtwoord(*store_, g_, "eerste-wachtwoord", "", *eigen), WelkomWachtwoord::opgeslagen);
    EXPECT_TRUE(store::Sessie(*store_, *eigen));
    EXPECT_FALSE(store::Sessie(*store_, *ander));

    // With a password: empty keeps it, a change needs the current one.
    EXPECT_EQ(welkomWachtwoord(*store_, g_, "", "", *eigen), WelkomWachtwoord::ongewijzigd);
    EXPECT_EQ(welkomWachtwoord(*store_, g_, "tweede-wachtwoord", "", *eigen), WelkomWachtwoord::huidigOnjuist);
    EXPECT_EQ(welkomWachtwoord(*store_, g_, "tweede-wachtwoord", "fout-wachtwoord", *eigen),
              WelkomWachtwoord::huidigOnjuist);
    // Neither refusal above may have touched the stored password.
    EXPECT_TRUE(store::ControleerWachtwoord(*store_, "jan@example.nl", "eerste-wachtwoord"));
    // The current password is right here, so it is the 73-character new one that fails. The next
    // call still gives eerste-wachtwoord as the current one, which shows that nothing was stored.
    EXPECT_EQ(welkomWachtwoord(*store_, g_, std::string(73, 'x'), "eerste-wachtwoord", *eigen),
              WelkomWachtwoord::mislukt);
    EXPECT_EQ(welkomWachtwoord(*store_, g_, "tweede-wachtwoord", "eerste-wachtwoord", *eigen),
              WelkomWachtwoord::opgeslagen);
    EXPECT_TRUE(store::ControleerWachtwoord(*store_, "jan@example.nl", "tweede-wachtwoord"));
}

}  // namespace
}  // namespace orvanta::web
