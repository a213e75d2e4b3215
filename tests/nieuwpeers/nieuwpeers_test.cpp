// Caller messages through the whole desk to real mail servers: postfix takes
// the mail over SMTP with STARTTLS and a sign-in, dovecot delivers it into
// maildirs, and the test reads the delivered message back from disk.
// tests/mailpeers/run.sh starts the servers and exports their settings as
// MAILPEERS_* variables.
#include <gtest/gtest.h>

#include "mailpeers/peerhulp.h"
#include "store/adressen.h"
#include "store/teksten.h"
#include "store/tickets.h"
#include "web/desk_testhulp.h"
#include "web/melderbericht.h"

namespace orvanta::web {
namespace {

using peers::bezorgd;
using peers::Gelezen;

class NieuwPeers : public test::DeskTest {
  protected:
    void SetUp() override {
        peers::vertrouwCa();
        DeskTest::SetUp();
        ASSERT_FALSE(HasFailure());
        ASSERT_NO_FATAL_FAILURE(peers::zetMailserver(*db_));
        ASSERT_TRUE(db_->ZetInstelling("organisatie_naam", "Servicedesk Zuid"));
    }
};

// A new ticket's caller message in the seeded English template, with the follow line, to the
// caller and the ticket's CC.
TEST_F(NieuwPeers, NewTicketMessageArrivesWithTheFollowLine) {
    ASSERT_TRUE(db_->ZetInstelling("publieke_url", "https://desk.test.local"));
    ASSERT_TRUE(db_->ZetInstelling("melder_volglink", "1"));
    store::NieuwTicket n;
    n.Onderwerp = "Beamer in zaal 3";
    n.Beschrijving = "Geeft geen beeld";
    n.MelderNaam = "Marie Jansen";
    n.MelderEmail = "melder@test.local";
    n.Kanaal = "web";
    store::Ticket t = ticket(n);
    ASSERT_TRUE(store::ZetCC(*db_, t.ID, "kopie@test.local; geen-adres"));
    auto geladen = store::HaalID(*db_, t.ID);
    ASSERT_TRUE(geladen);

    melderMelding(*web_, "nieuw", geladen->Beschrijving, *geladen);
    EXPECT_EQ(verzendfout(), "");
    Gelezen g = bezorgd("melder");
    EXPECT_EQ(g.onderwerp, "[" + t.Nummer + "] We have received your report");
    EXPECT_EQ(g.aan, "melder@test.local");
    EXPECT_EQ(g.cc, "kopie@test.local");
    EXPECT_NE(g.tekst.find("Hello Marie Jansen,\n\nWe have received your report under number " + t.Nummer +
                           ": Beamer in zaal 3."),
              std::string::npos)
        << g.tekst;
    EXPECT_NE(
        g.tekst.find("Servicedesk Zuid\n\nFollow your report or reply: " + store::VolgLink(*db_, t.Nummer).value()),
        std::string::npos)
        << g.tekst;
    EXPECT_EQ(bezorgd("kopie").onderwerp, g.onderwerp);
}

// The administrator's test mail of a template, filled against the sample ticket.
TEST_F(NieuwPeers, TemplateTestMailArrives) {
    const std::string beheer = sessie("Beheer", "beheer@voorbeeld.nl", "beheerder");
    ASSERT_TRUE(db_->ZetInstelling("melding_taal", "nl"));  // the sample's words follow the messages' language
    auto id = store::ZetMelderSjabloon(*db_, 0, "antwoord", "extern", 0, "Proef", "Over {{onderwerp}} ({{status}})",
                                       "Beste {{melder}},\n\n{{tekst}}\n\n{{link}}{{organisatie}}", false);
    ASSERT_TRUE(id);
    http::Values v;
    v.Add("id", std::to_string(*id));
    v.Add("naar", " ticket@test.local ");
    auto a = post("/instellingen/melder-sjabloon/test", v, beheer);
    EXPECT_EQ(a.status, 303);
    EXPECT_EQ(a.headers.Get("Location"), "/instellingen?melding=testmail#berichten")
        << verzendfout();
    Gelezen g = bezorgd("ticket");
    EXPECT_EQ(g.onderwerp, "[TEST] Over Printer op de tweede verdieping doet het niet (In behandeling)");
    EXPECT_EQ(g.aan, "ticket@test.local");
    EXPECT_TRUE(g.tekst.starts_with(
        "Beste Sanne de Vries,\n\nBedankt voor je melding, we gaan ermee aan de slag.\n\nServicedesk Zuid"))
        << g.tekst;
}

}  // namespace
}  // namespace orvanta::web
