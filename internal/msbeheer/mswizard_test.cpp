// The Microsoft 365 wizard's model as tables: the choice read from settings (also
// for older installations), the steps, the step a request shows, permissions,
// scopes, consent, the tenant, and the pending device code's clean-up.
#include "msbeheer/mswizard.h"

#include <gtest/gtest.h>

#include "graph/graph.h"
#include "msgegevens/intune.h"
#include "store/testhulp.h"

namespace orvanta::msbeheer {
namespace {

using Stappen = std::vector<std::string>;

// Builds a choice from comma-separated words, so a table row can name its parts in one string. An
// empty string gives a choice with everything off. An unknown word is ignored without a failure,
// so a typo in a row shows up only as a wrong expectation.
msKeuze keuze(std::string_view delen) {
    msKeuze k;
    for (size_t i = 0; i < delen.size();) {
        size_t eind = delen.find(',', i);
        // The last word has no comma behind it; the end of the string stands in for one. For
        // "mail,chat" eind is 4 and then 9, so i becomes 5 and then 10, which ends the loop.
        if (eind == std::string_view::npos) eind = delen.size();
        const std::string_view d = delen.substr(i, eind - i);
        i = eind + 1;
        if (d == "mail") k.Mail = true;
        if (d == "chat") k.Chat = true;
        if (d == "lezen") k.KanaalLezen = true;
        if (d == "posten") k.KanaalPosten = true;
        if (d == "gebruikers") k.Gebruikers = true;
        if (d == "apparaten") k.Apparaten = true;
        if (d == "intune") k.Intune = true;
        if (d == "inloggen") k.Inloggen = true;
        if (d == "eigen") k.EigenApp = true;
    }
    return k;
}

TEST(MsWizard, StepsFollowTheChoice) {
    // Without an own app, mail gets both "toestemming" and "aanmelden". With one, a choice that
    // has a service-desk account keeps "aanmelden" alone, while "gebruikers,eigen", which has no
    // such account, keeps "toestemming".
    const struct {
        const char* keuze;
        Stappen stappen;
    } gevallen[] = {
        {"mail", {"kies", "account", "toestemming", "aanmelden", "test"}},
        {"inloggen,eigen", {"kies", "app", "rechten", "test"}},
        {"mail,apparaten,intune,eigen", {"kies", "account", "app", "certificaat", "rechten", "aanmelden", "test"}},
        {"gebruikers", {"kies", "toestemming", "test"}},
        {"gebruikers,eigen", {"kies", "app", "rechten", "toestemming", "test"}},
        {"mail,gebruikers,eigen", {"kies", "account", "app", "rechten", "aanmelden", "test"}},
        {"lezen,posten", {"kies", "account", "toestemming", "aanmelden", "kanaal", "test"}},
        {"", {"kies", "test"}},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.keuze);
        const msKeuze k = keuze(g.keuze);
        EXPECT_EQ(msStappen(k), g.stappen);
        // The ends of the list are special: nothing comes before the first step, and the last step
        // is followed by itself. The loop below takes its neighbours from the expected list, so
        // both functions must agree with msStappen in each direction.
        EXPECT_EQ(msVorigeStap(k, g.stappen.front()), "");
        EXPECT_EQ(msVolgendeStap(k, g.stappen.back()), "test");
        for (size_t i = 1; i < g.stappen.size(); ++i) {
            EXPECT_EQ(msVolgendeStap(k, g.stappen[i - 1]), g.stappen[i]);
            EXPECT_EQ(msVorigeStap(k, g.stappen[i]), g.stappen[i - 1]);
        }
        EXPECT_EQ(msVolgendeStap(k, "onbekend"), "test");
        EXPECT_EQ(msVorigeStap(k, "onbekend"), "");
    }
}

// The lists are compared as vectors, so a changed order fails just as a missing permission does.
// Intune's permission belongs in applicatie, and staff sign-in adds nothing to User.Read.
TEST(MsWizard, PermissionsEachOnceInTableOrder) {
    const struct {
        const char* keuze;
        Stappen gedelegeerd, applicatie;
    } gevallen[] = {
        {"", {"User.Read"}, {}},
        {"inloggen,eigen", {"User.Read"}, {}},
        {"mail,chat,lezen,posten",
         {"User.Read", "Mail.ReadWrite", "Mail.Send", "Chat.ReadWrite", "ChannelMessage.Read.All",
          "ChannelMessage.Send"},
         {}},
        {"gebruikers,apparaten,intune",
         {"User.Read", "User.Read.All", "Group.Read.All", "Device.Read.All"},
         {"DeviceManagementManagedDevices.Read.All"}},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.keuze);
        const msRechten r = msRechtenVoor(keuze(g.keuze));
        EXPECT_EQ(r.gedelegeerd, g.gedelegeerd);
        EXPECT_EQ(r.applicatie, g.applicatie);
    }
}

TEST(MsWizard, ScopesMergeExactlyKeepingTheFirstList) {
    // From the second list "b" and "a" are already present, so just "c" and "d" are appended, in
    // the order they were met. The rows below show that "A" and "a" differ and that runs of blanks
    // and tabs separate entries like one blank.
    EXPECT_EQ(voegScopesSamen("a b", "b c a d"), "a b c d");
    EXPECT_EQ(voegScopesSamen("a a  b", "A b"), "a a b A");
    EXPECT_EQ(voegScopesSamen("", "  x\ty "), "x y");
    EXPECT_EQ(voegScopesSamen("", ""), "");
}

// An ASSERT inside these void helpers returns from the helper alone: the failure is recorded, but
// the calling test runs on.
class MsWizardInstellingen : public store::test::StoreTest {
  protected:
    void zet(std::string_view k, std::string_view w) { ASSERT_TRUE(store_->ZetInstelling(k, w).has_value()); }
    void geheim(std::string_view k, std::string_view w) { ASSERT_TRUE(store_->ZetGeheim(k, w).has_value()); }
    // Reads the setting as it is stored. For a key written with geheim that is the sealed form;
    // the plain value comes from Geheim.
    std::string lees(std::string_view k) { return store_->Instelling(k); }
    // The wizard's progress and its pending sign-in, in their records.
    void zetWizard(std::string_view naam, std::string_view w) {
        ASSERT_TRUE(store::ZetToestandWaarde(*store_, store::toestand::MsWizard, naam, w).has_value());
    }
    void zetAanmelding(std::string_view naam, std::string_view w) {
        ASSERT_TRUE(store::ZetToestandWaarde(*store_, store::toestand::MsAanmelding, naam, w).has_value());
    }
    std::string wizard(std::string_view naam) {
        return store::ToestandWaarde(*store_, store::toestand::MsWizard, naam);
    }
    std::string aanmelding(std::string_view naam) {
        return store::ToestandWaarde(*store_, store::toestand::MsAanmelding, naam);
    }
};

// The reverse of keuze: the parts that are on, as words in field order. One string comparison then
// covers all nine fields, and an expected string must list its words in this same order.
std::string tekst(const msKeuze& k) {
    std::string uit;
    for (auto [aan, naam] : {std::pair{k.Mail, "mail"},
                             {k.Chat, "chat"},
                             {k.KanaalLezen, "lezen"},
                             {k.KanaalPosten, "posten"},
                             {k.Gebruikers, "gebruikers"},
                             {k.Apparaten, "apparaten"},
                             {k.Intune, "intune"},
                             {k.Inloggen, "inloggen"},
                             {k.EigenApp, "eigen"}})
        if (aan) uit += (uit.empty() ? "" : ",") + std::string(naam);
    return uit;
}

// The blocks build on one another: each starts from the settings and records the block before it
// left behind, so they cannot be reordered or split without setting up that state again.
TEST_F(MsWizardInstellingen, TheCurrentChoiceAlsoForOlderInstallations) {
    // A fresh desk: nothing chosen, the wizard shows step "kies".
    EXPECT_EQ(tekst(msHuidigeKeuze(*store_)), "");
    EXPECT_TRUE(msWizardActief(*store_));
    EXPECT_EQ(msStapUitVerzoek(*store_, "", msHuidigeKeuze(*store_)), "kies");

    // Teams chosen with every switch off: chat is the Teams part.
    zet("ms_functies", "teams");
    EXPECT_EQ(tekst(msHuidigeKeuze(*store_)), "chat");
    // One Teams switch that is on ends the fallback to chat: the result is "posten" alone.
    zetWizard("keuze_kanaal_posten", "1");
    EXPECT_EQ(tekst(msHuidigeKeuze(*store_)), "posten");

    // Linked before there was a choice: everything but mail (its switch is off);
    // Intune only with a stored certificate; an own app through sign-in.
    zet("ms_functies", "");
    // Clearing this switch brings the fallback to chat back. An empty ms_functies next to a stored
    // token is what marks the older installation here.
    zetWizard("keuze_kanaal_posten", "");
    zet("ms_mail_aan", "0");
    geheim("ms_refresh", "token");
    EXPECT_EQ(tekst(msHuidigeKeuze(*store_)), "chat,gebruikers,apparaten,inloggen,eigen");
    ASSERT_TRUE(msgegevens::MaakIntuneCertificaat(*store_).has_value());
    EXPECT_EQ(tekst(msHuidigeKeuze(*store_)), "chat,gebruikers,apparaten,intune,inloggen,eigen");
    // A stored "0" outweighs the certificate, which is still in the store at this point.
    zetWizard("keuze_intune", "0");
    EXPECT_EQ(tekst(msHuidigeKeuze(*store_)), "chat,gebruikers,apparaten,inloggen,eigen");
    zet("ms_mail_aan", "1");
    EXPECT_TRUE(msHuidigeKeuze(*store_).Mail);

    // The manner: an own client id counts while no manner is stored; "beheerder" wins over it.
    zet("ms_functies", "mail");
    zet("ms_client", "11111111-2222-3333-4444-555555555555");
    EXPECT_TRUE(msHuidigeKeuze(*store_).EigenApp);
    zetWizard("manier", "beheerder");
    EXPECT_FALSE(msHuidigeKeuze(*store_).EigenApp);
    // The manner alone already made EigenApp false; this call is what removes the client id from
    // the settings.
    ASSERT_TRUE(msManierToepassen(*store_).has_value());
    EXPECT_EQ(lees("ms_client"), "");  // the public client takes over
}

TEST_F(MsWizardInstellingen, TheStepOfARequest) {
    const msKeuze mail = keuze("mail");
    const struct {
        const char* naam;
        std::string stap0, doel;
        std::string gevraagd, stap;
    } gevallen[] = {
        {"a step of the choice", "", "", "aanmelden", "aanmelden"},
        {"not a step, nothing linked", "", "", "rechten", "kies"},
        {"pending consent code", "code", "toestemming", "rechten", "toestemming"},
        {"sign-in to repeat", "keuze", "", "", "aanmelden"},
        {"channel still open", "kanaal", "", "", "kanaal"},
        {"certificate without Intune or certificate", "", "", "certificaat", "kies"},
    };
    // Each row writes both the marker and the goal, empty ones too, so nothing leaks in from the
    // row before. Where the request names no usable step the marker decides: "code" leads to the
    // pending code's goal, "keuze" to "aanmelden" and "kanaal" to itself. Without a marker, and
    // with nothing linked, the answer is "kies".
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.naam);
        zetWizard("stap", g.stap0);
        zetAanmelding("doel", g.doel);
        EXPECT_EQ(msStapUitVerzoek(*store_, g.gevraagd, mail), g.stap);
    }
    // Linked: without the wizard opened the status screen, with it "test".
    zetWizard("stap", "");
    // The token is stored after the table has run, because being linked changes the fallback from
    // "kies" to the status screen. The older teams_refresh is enough to count as linked.
    geheim("teams_refresh", "oud");
    EXPECT_EQ(msStapUitVerzoek(*store_, "rechten", mail), "");
    zetWizard("open", "1");
    EXPECT_EQ(msStapUitVerzoek(*store_, "rechten", mail), "test");
    // A stored certificate opens its screens while Intune is not chosen.
    ASSERT_TRUE(msgegevens::MaakIntuneCertificaat(*store_).has_value());
    // The table asked for the same step without a certificate and got "kies".
    EXPECT_EQ(msStapUitVerzoek(*store_, "certificaat", mail), "certificaat");
}

TEST_F(MsWizardInstellingen, ConsentCoversTheChoicesScope) {
    zet("ms_functies", "mail");
    const msKeuze k = msHuidigeKeuze(*store_);
    const std::string scope = msScopeVoorKeuze(*store_, k);
    // Merging the scope into the mail scope of graph gives it back unchanged only when it starts
    // with those entries and repeats none of them further on.
    EXPECT_EQ(scope, voegScopesSamen(graph::ScopeVoor(true, false, false, false), scope));
    EXPECT_FALSE(msToestemmingKlaar(*store_, k));
    // The stored scopes may hold more than the choice needs; the extra word does not spoil the
    // match.
    zet("ms_scopes", scope + " extra");
    EXPECT_FALSE(msToestemmingKlaar(*store_, k));  // no token holds it
    geheim("ms_refresh", "token");
    EXPECT_TRUE(msToestemmingKlaar(*store_, k));
    // The consent given covers less: the sign-in that holds the scope still settles it.
    zet("ms_toestemming_scope", "User.Read");
    EXPECT_TRUE(msToestemmingKlaar(*store_, k));
    // With the token gone only the administrator's consent is left, and "User.Read" is too little
    // for mail. Below, a wide enough consent settles it without any token.
    geheim("ms_refresh", "");
    EXPECT_FALSE(msToestemmingKlaar(*store_, k));
    zet("ms_toestemming_scope", "voor " + scope);
    EXPECT_TRUE(msToestemmingKlaar(*store_, k));
}

TEST_F(MsWizardInstellingen, TheTenantToSignInAt) {
    EXPECT_EQ(msAanmeldTenant(*store_, "", "beheer"), "organizations");
    // The domain is what follows the last "@", trimmed and with its capitals kept. The account
    // above has no "@" and so no domain.
    EXPECT_EQ(msAanmeldTenant(*store_, "", "a@b@Contoso.nl "), "Contoso.nl");
    EXPECT_EQ(msAanmeldTenant(*store_, " @contoso.nl ", "a@elders.nl"), "contoso.nl");
    zet("graph_tenant", "graph.nl");
    EXPECT_EQ(msAanmeldTenant(*store_, "", "a@elders.nl"), "graph.nl");
    // ms_tenant goes before graph_tenant even when it holds "common": the result is
    // "organizations" and not a fall back to "graph.nl".
    zet("ms_tenant", " common ");
    EXPECT_EQ(msAanmeldTenant(*store_, "", "a@elders.nl"), "organizations");
    EXPECT_EQ(msAanmeldTenant(*store_, "@@x.nl", ""), "@x.nl");
}

// The bound is inclusive: a code of 900 seconds stays and one of 901 goes. The marker follows its
// own rule: "keuze" is cleared even beside a fresh code, while "kanaal" is left alone.
TEST_F(MsWizardInstellingen, APendingCodeLivesNineHundredSeconds) {
    const int64_t nuSec = std::chrono::duration_cast<std::chrono::seconds>(nu.time_since_epoch()).count();
    const struct {
        std::string tijd, stap;
        bool blijft;
        std::string stapNa;
    } gevallen[] = {
        {std::to_string(nuSec - 900), "code", true, "code"},
        {std::to_string(nuSec - 901), "code", false, ""},
        {"gisteren", "code", false, ""},
        {"", "code", false, ""},
        {std::to_string(nuSec), "keuze", true, ""},
        {std::to_string(nuSec), "kanaal", true, "kanaal"},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.tijd + " " + g.stap);
        // The whole pending sign-in is written again for each row, since an expired row before it
        // has dropped most of it.
        geheim("ms_code", "apparaatcode");
        zetAanmelding("user_code", "ABCD-EFGH");
        zetAanmelding("uri", "https://microsoft.com/devicelogin");
        zetAanmelding("doel", "toestemming");
        zetAanmelding("tijd", g.tijd);
        zetWizard("stap", g.stap);
        ASSERT_TRUE(msOudeCodeOpruimen(*store_).has_value());
        // The user code, the device code, the address and the goal must stay or go together.
        EXPECT_EQ(aanmelding("user_code").empty(), !g.blijft);
        EXPECT_EQ(store_->Geheim("ms_code").empty(), !g.blijft);
        EXPECT_EQ(aanmelding("uri").empty(), !g.blijft);
        EXPECT_EQ(aanmelding("doel").empty(), !g.blijft);
        EXPECT_EQ(aanmelding("tijd"), g.tijd);  // the request time stays
        EXPECT_EQ(wizard("stap"), g.stapNa);
    }
    // The device code is a credential: it is stored sealed, never as it was given.
    geheim("ms_code", "apparaatcode");
    EXPECT_EQ(lees("ms_code").find("apparaatcode"), std::string::npos);
}

}  // namespace
}  // namespace orvanta::msbeheer
