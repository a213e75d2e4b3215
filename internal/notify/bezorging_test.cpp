#include "notify/bezorging.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "store/testhulp.h"

namespace orvanta::notify {
namespace {

// Golden files live in testdata/; ORVANTA_GOLDEN_BIJWERKEN=1 rewrites them from the output.
void vergelijkGouden(const std::string& naam, const std::string& uitkomst) {
    const std::string pad = std::string(ORVANTA_TEST_DATA) + "/testdata/" + naam;
    if (std::getenv("ORVANTA_GOLDEN_BIJWERKEN") != nullptr) std::ofstream(pad, std::ios::binary) << uitkomst;
    std::ifstream in(pad, std::ios::binary);
    ASSERT_TRUE(in) << pad;
    std::ostringstream s;
    s << in.rdbuf();
    EXPECT_EQ(uitkomst, s.str()) << naam;
}

class Digest : public ::testing::Test {
  protected:
    void SetUp() override { catalogus_.Herlaad(); }
    Vertaler vertaler(std::string taal) const { return Vertaler{&catalogus_, std::move(taal)}; }

    // Two rules giving the same text about one ticket, the same kind and ticket with a
    // different text, a kind without a rule name, one without a kind, an entry without a
    // ticket number, and a subject that needs escaping.
    const std::vector<startMelding> meldingen_ = {
        {1, "anna@desk.nl", "T-1 nadert", "deadline_naderend", "T-2026-000001", "Printer <kantoor> & gang"},
        {1, "anna@desk.nl", "T-1 nadert", "deadline_naderend", "T-2026-000001", "Printer <kantoor> & gang"},
        {1, "anna@desk.nl", "T-1 nadert morgen", "deadline_naderend", "T-2026-000001", "Printer <kantoor> & gang"},
        {1, "anna@desk.nl", "Nieuw", "nieuw_ticket", "T-2026-000002", "Wachtwoord vergeten"},
        {1, "anna@desk.nl", "Iets", "onbekende_regel", "T-2026-000003", "Scherm"},
        {1, "anna@desk.nl", "Losse melding over \"alles\"", "", "", ""},
        {1, "anna@desk.nl", "Nog een", "deadline_naderend", "T-2026-000004", "Muis"},
    };
    i18n::Catalogus catalogus_;
};

TEST_F(Digest, MatchesTheGoldenFiles) {
    struct Geval {
        std::string taal, basis, naam;
    };
    for (const auto& g :
         {Geval{"nl", "https://desk.example.nl", "digest_nl_links"}, Geval{"en", "", "digest_en_zonder_links"}}) {
        auto [tekst, html] = meldingenMail(vertaler(g.taal), meldingen_, g.basis);
        vergelijkGouden(g.naam + ".txt", tekst);
        vergelijkGouden(g.naam + ".html", html);
    }
}

TEST_F(Digest, GroupsCountEntriesAfterDroppingRepeats) {
    auto [tekst, html] = meldingenMail(vertaler("nl"), meldingen_, "");
    EXPECT_NE(tekst.find("Naderende deadline (3)\n"), std::string::npos) << tekst;
    // The group of a kind without a name and the group without a kind both read "Overig".
    EXPECT_NE(tekst.find("\nOverig (1)\n• T-2026-000003  Scherm\n"), std::string::npos) << tekst;
    EXPECT_NE(tekst.find("\nOverig (1)\n• Losse melding over \"alles\"\n"), std::string::npos) << tekst;
    EXPECT_EQ(tekst.find("http"), std::string::npos) << "no links without the desk's own address";
    EXPECT_EQ(html.find("<a "), std::string::npos);
}

// ---- the two mail routes ------------------------------------------------------------------

class Routes : public store::test::StoreTest {};

TEST_F(Routes, ChooseMicrosoftThenSmtpElseSayNoneIsSetUp) {
    // A refused port shows that SMTP was the route taken.
    sql("INSERT INTO mail_accounts (adres, protocol, actief) VALUES ('postbus@desk.nl', 'graph', 1)");
    auto html = stuurMailHtml(*store_, "anna@desk.nl", "Onderwerp", "tekst", "<p>tekst</p>");
    auto tekst = stuurMail(*store_, "anna@desk.nl", "Onderwerp", "tekst");
    ASSERT_FALSE(html.has_value());
    ASSERT_FALSE(tekst.has_value());
    EXPECT_EQ(html.error().tekst(), "geen mailverzending ingesteld");
    EXPECT_EQ(tekst.error().tekst(), "geen mailverzending ingesteld");

    ASSERT_TRUE(store_->ZetInstelling("smtp_host", "127.0.0.1"));
    ASSERT_TRUE(store_->ZetInstelling("smtp_poort", "1"));
    ASSERT_TRUE(store_->ZetInstelling("smtp_van", "desk@desk.nl"));
    for (const auto& uitkomst :
         {stuurMailHtml(*store_, "anna@desk.nl", "O", "t", "<p>t</p>"), stuurMail(*store_, "anna@desk.nl", "O", "t")}) {
        ASSERT_FALSE(uitkomst.has_value());
        EXPECT_TRUE(uitkomst.error().tekst().starts_with("mailserver niet bereikbaar")) << uitkomst.error().tekst();
    }
}

}  // namespace
}  // namespace orvanta::notify
