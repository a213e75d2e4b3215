// The Microsoft 365 wizard's choice save and close through the real routes.
#include "web/koppelingen/mswizard.h"

#include <gtest/gtest.h>

#include "web/desk_testhulp.h"

namespace orvanta::web {
namespace {

using test::V;

class MsWizardRoutes : public test::DeskTest {
  protected:
    void SetUp() override {
        DeskTest::SetUp();
        ASSERT_FALSE(HasFailure());
        beheer_ = sessie("Beheer", "beheer@desk.nl", "beheerder");
    }
    std::string lees(std::string_view k) { return db_->Instelling(k); }
    // The wizard's progress and its pending sign-in, in their records.
    std::string wizard(std::string_view naam) {
        return store::ToestandWaarde(*db_, store::toestand::MsWizard, naam);
    }
    std::string aanmelding(std::string_view naam) {
        return store::ToestandWaarde(*db_, store::toestand::MsAanmelding, naam);
    }
    Leeg zetWizard(std::string_view naam, std::string_view w) {
        return store::ZetToestandWaarde(*db_, store::toestand::MsWizard, naam, w);
    }
    Leeg zetAanmelding(std::string_view naam, std::string_view w) {
        return store::ZetToestandWaarde(*db_, store::toestand::MsAanmelding, naam, w);
    }
    std::string beheer_;
};

TEST(MsAdres, TheQueryInSortedOrderAndTheSectionAnchor) {
    EXPECT_EQ(msAdres(""), "/koppelingen#ms");
    EXPECT_EQ(msAdres("kanaal"), "/koppelingen?stap=kanaal#ms");
    EXPECT_EQ(msAdres("test", {{"melding", "mslos"}, {"a", "x y"}}), "/koppelingen?a=x+y&melding=mslos&stap=test#ms");
}

TEST_F(MsWizardRoutes, SavingTheChoiceStoresItAndGoesToTheNextStep) {
    const struct {
        const char* naam;
        http::Values form;
        std::string plek, functies, manier, lezen, posten, intune;
    } gevallen[] = {
        {"mail with the public client", V({{"mail", "1"}}), "/koppelingen?stap=account#ms", "mail", "beheerder", "0",
         "0", "0"},
        {"only sign-in", V({{"inloggen", "1"}}), "/koppelingen?stap=app#ms", "inloggen", "eigen_app", "0", "0", "0"},
        {"posting implies reading", V({{"kanaal_posten", "1"}}), "/koppelingen?stap=account#ms", "teams", "beheerder",
         "1", "1", "0"},
        {"Intune implies devices", V({{"intune", "1"}, {"gebruikers", "1"}}), "/koppelingen?stap=app#ms",
         "gebruikers,inventaris", "eigen_app", "0", "0", "1"},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.naam);
        ASSERT_TRUE(zetAanmelding("user_code", "ABCD"));
        ASSERT_TRUE(zetWizard("stap", "code"));
        ASSERT_TRUE(zetWizard("account", "desk@voorbeeld.nl"));
        auto a = post("/koppelingen/ms/functies", g.form, beheer_);
        EXPECT_EQ(a.status, 303);
        EXPECT_EQ(a.headers.Get("Location"), g.plek);
        EXPECT_EQ(lees("ms_functies"), g.functies);
        EXPECT_EQ(wizard("manier"), g.manier);
        EXPECT_EQ(wizard("keuze_kanaal_lezen"), g.lezen);
        EXPECT_EQ(wizard("keuze_kanaal_posten"), g.posten);
        EXPECT_EQ(wizard("keuze_intune"), g.intune);
        EXPECT_EQ(wizard("open"), "1");
        EXPECT_EQ(aanmelding("user_code"), "");  // a pending code belongs to the old choice
        EXPECT_EQ(wizard("stap"), "");
        // The service-desk account is kept only while a part needs it.
        EXPECT_EQ(wizard("account").empty(),
                  g.functies.find("mail") == std::string::npos && g.functies.find("teams") == std::string::npos);
    }
}

// A refused app step comes back with the client id and tenant as typed, and stores neither.
TEST_F(MsWizardRoutes, ARefusedAppStepKeepsWhatWasTyped) {
    ASSERT_TRUE(db_->ZetInstelling("ms_functies", "inloggen"));
    ASSERT_TRUE(zetWizard("open", "1"));
    auto a = post("/koppelingen/ms/client", V({{"client", "geen-guid"}, {"tenant", "contoso.example"}}), beheer_);
    EXPECT_EQ(a.headers.Get("Location"), "/koppelingen?client=geen-guid&stap=app&tenant=contoso.example#ms");
    EXPECT_EQ(lees("ms_client"), "");
    auto pagina = volg(a, beheer_);
    EXPECT_NE(pagina.find("name=\"client\" class=\"mono\" placeholder=\"00000000-0000-0000-0000-000000000000\" "
                          "value=\"geen-guid\""),
              std::string::npos);
    EXPECT_NE(pagina.find("name=\"tenant\" value=\"contoso.example\""), std::string::npos);

    const std::string guid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
    a = post("/koppelingen/ms/client", V({{"client", guid}, {"tenant", "contoso.example"}}), beheer_);
    EXPECT_EQ(std::string(a.headers.Get("Location")).find("client="), std::string::npos);
    EXPECT_EQ(lees("ms_client"), guid);
}

// A refused account step shows the address as typed beside the refusal, to be mended rather
// than typed anew; the address chosen before stays stored.
TEST_F(MsWizardRoutes, ARefusedAccountStepKeepsTheAddress) {
    ASSERT_TRUE(db_->ZetInstelling("ms_functies", "mail"));
    ASSERT_TRUE(zetWizard("open", "1"));
    ASSERT_TRUE(zetWizard("account", "eerder@voorbeeld.nl"));
    const struct {
        std::string getypt, fout;
    } gevallen[] = {
        {"servicedesk", "Vul het e-mailadres van het account in"},
        {"Beheer@desk.nl", "Dit is het account van een medewerker (Beheer@desk.nl)"},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.getypt);
        auto a = post("/koppelingen/ms/account", V({{"account", g.getypt}}), beheer_);
        EXPECT_EQ(a.headers.Get("Location"), "/koppelingen?stap=account#ms");
        const std::string pagina = volg(a, beheer_);
        EXPECT_NE(pagina.find("name=\"account\" value=\"" + g.getypt + "\""), std::string::npos);
        EXPECT_NE(pagina.find(g.fout), std::string::npos);
        EXPECT_EQ(wizard("account"), "eerder@voorbeeld.nl");
    }
    // The refusal is shown once; after it the field proposes the stored address again.
    EXPECT_NE(get("/koppelingen?stap=account", beheer_).body.find("name=\"account\" value=\"eerder@voorbeeld.nl\""),
              std::string::npos);
}

TEST_F(MsWizardRoutes, NothingTickedKeepsTheChoiceAndOnlyAdministratorsMayPost) {
    ASSERT_TRUE(db_->ZetInstelling("ms_functies", "mail"));
    auto a = post("/koppelingen/ms/functies", V({{"mail", "0"}}), beheer_);
    EXPECT_EQ(a.headers.Get("Location"), "/koppelingen?stap=kies#ms");
    EXPECT_EQ(toestandTekst(store::toestand::MsMelding, store::ToestandSoort::fout), "Kies ten minste één onderdeel.");
    EXPECT_EQ(lees("ms_functies"), "mail");
    // Posted by a Dutch administrator, read by an English one: in the reader's language, once.
    int64_t engelsID = 0;
    const std::string engels = sessie("Admin", "admin@desk.nl", "beheerder", {}, &engelsID);
    ASSERT_TRUE(store::ZetTaal(*db_, engelsID, "en"));
    const std::string pagina = get("/koppelingen", engels).body;
    EXPECT_NE(pagina.find("Choose at least one part."), std::string::npos);
    EXPECT_EQ(pagina.find("Kies ten minste"), std::string::npos);
    EXPECT_FALSE(store::HaalToestand(*db_, store::toestand::MsMelding));

    const std::string agent = sessie("Agent", "agent@desk.nl", "agent");
    for (const char* route : {"/koppelingen/ms/functies", "/koppelingen/ms/klaar"}) {
        auto geweigerd = post(route, V({{"gebruikers", "1"}}), agent);
        EXPECT_EQ(geweigerd.status, 403) << route;
        EXPECT_EQ(geweigerd.body, "Alleen een beheerder kan dit.\n");
    }
    EXPECT_EQ(lees("ms_functies"), "mail");

    // Closing the wizard clears its own state only.
    ASSERT_TRUE(zetWizard("open", "1"));
    ASSERT_TRUE(zetWizard("stap", "kanaal"));
    auto klaar = post("/koppelingen/ms/klaar", V({}), beheer_);
    EXPECT_EQ(klaar.headers.Get("Location"), "/koppelingen#ms");
    EXPECT_EQ(wizard("open"), "");
    EXPECT_EQ(wizard("stap"), "");
    EXPECT_FALSE(store::HaalToestand(*db_, store::toestand::MsMelding));
    EXPECT_EQ(lees("ms_functies"), "mail");
}

// The page's own poll gets the next address, not a redirect that a script would follow out
// of sight: the one-time refusal is still there for the page the browser then shows.
TEST_F(MsWizardRoutes, ThePagesPollKeepsTheRefusalForThePageItGoesTo) {
    // No code asked yet: the poll refuses with "ask for a new code first".
    auto a = post("/koppelingen/ms/poll", V({}), beheer_, {{"X-Orvanta-Peiling", "1"}});
    EXPECT_EQ(a.status, 204);
    EXPECT_EQ(a.headers.Get("X-Orvanta-Vervolg"), "/koppelingen?stap=aanmelden#ms");
    ASSERT_TRUE(store::HaalToestand(*db_, store::toestand::MsMelding));
    const std::string pagina = get("/koppelingen?stap=aanmelden", beheer_).body;
    EXPECT_NE(pagina.find("class=\"melding ernstig ms-fout\" role=\"alert\">"), std::string::npos);
    EXPECT_FALSE(store::HaalToestand(*db_, store::toestand::MsMelding));
    // A plain form post still redirects.
    a = post("/koppelingen/ms/poll", V({}), beheer_);
    EXPECT_EQ(a.status, 303);
    EXPECT_EQ(a.headers.Get("Location"), "/koppelingen?stap=aanmelden#ms");
}

// Each notice of the sign-in is said once on the page, beside the wizard.
TEST_F(MsWizardRoutes, SignInNoticesAreSaidOnce) {
    auto keer = [](const std::string& pagina, const std::string& tekst) {
        size_t n = 0;
        for (size_t i = pagina.find(tekst); i != std::string::npos; i = pagina.find(tekst, i + 1)) ++n;
        return n;
    };
    for (const char* melding : {"msklaar", "mswacht"}) {
        const std::string pagina = get(std::string("/koppelingen?melding=") + melding, beheer_).body;
        const std::string tekst =
            web_->talen().T("nl", std::string(melding) == "msklaar" ? "koppelingen.gelukt_de_koppeling_staat_hieronder"
                                                                    : "koppelingen.de_aanmelding_is_nog_niet");
        EXPECT_EQ(keer(pagina, tekst), 1u) << melding;
    }
}

}  // namespace
}  // namespace orvanta::web
