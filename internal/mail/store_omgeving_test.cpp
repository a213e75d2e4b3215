// Routing of ticket mail and plain mail over a real store in a temporary data
// folder. The Microsoft 365 route is recorded by the test's own environment;
// the SMTP route is recognised by its connection error to a closed port on
// 127.0.0.1, so no mail ever leaves the machine.
#include "mail/store_omgeving.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "store/adressen.h"
#include "store/gebruikers.h"
#include "store/teams.h"
#include "store/teksten.h"
#include "store/testhulp.h"

namespace orvanta::mail {
namespace {

// Records the Microsoft 365 sends instead of making them.
class Opname : public StoreOmgeving {
  public:
    using StoreOmgeving::StoreOmgeving;
    Leeg VerstuurGraph(const Postbus& postbus, const GraphMail& mail) const override {
        verstuurd.push_back({postbus.ID, mail});
        return {};
    }
    mutable std::vector<std::pair<std::int64_t, GraphMail>> verstuurd;
};

int geslotenPoort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

constexpr std::string_view kViaSmtp = "mailserver niet bereikbaar: ";

class Routering : public store::test::StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        ASSERT_TRUE(store_->ZetInstelling("organisatie_naam", "Servicedesk Zuid"));
        ticket.Nummer = "T-2026-0042";
        ticket.Onderwerp = "Printer kapot";
        ticket.MelderEmail = " melder@voorbeeld.nl ";
        // An app-only Microsoft 365 link, so that "graph" mailboxes are usable; its addresses
        // lead to a closed port on this machine.
        const std::string gesloten = "http://127.0.0.1:" + std::to_string(geslotenPoort());
        ASSERT_TRUE(store_->ZetInstelling("graph_login", gesloten));
        ASSERT_TRUE(store_->ZetInstelling("graph_basis", gesloten + "/v1.0"));
        ASSERT_TRUE(store_->ZetInstelling("graph_tenant", "t-1"));
        ASSERT_TRUE(store_->ZetInstelling("graph_client", "c-1"));
        ASSERT_TRUE(store_->ZetGeheim("graph_geheim", "s-1"));
    }
    void zetSmtp() {
        ASSERT_TRUE(store_->ZetInstelling("smtp_host", "127.0.0.1"));
        ASSERT_TRUE(store_->ZetInstelling("smtp_poort", std::to_string(geslotenPoort())));
        ASSERT_TRUE(store_->ZetInstelling("smtp_van", "desk@voorbeeld.nl"));
    }
    void postbus(int id, std::string_view protocol, bool actief) {
        sql("INSERT INTO mail_accounts (id, adres, protocol, actief) VALUES (" + std::to_string(id) + ", 'bus" +
            std::to_string(id) + "@voorbeeld.nl', '" + std::string(protocol) + "', " + (actief ? "1" : "0") + ")");
    }

    store::Ticket ticket;
};

TEST_F(Routering, TicketMailChoosesItsRoute) {
    struct Geval {
        const char* naam;
        bool smtp;
        std::vector<std::tuple<int, const char*, bool>> postbussen;
        std::int64_t eigen;             // the ticket's own mailbox
        std::int64_t verwachtePostbus;  // 0: not through Microsoft 365
        std::string_view fout;          // prefix of the expected error; empty: success
    };
    const std::vector<Geval> gevallen = {
        {"nothing set up", false, {{1, "imap", true}}, 0, 0, kGeenMailserver},
        {"SMTP before any active Microsoft 365 mailbox", true, {{1, "graph", true}}, 0, 0, kViaSmtp},
        {"own mailbox, though switched off, before SMTP", true, {{1, "graph", true}, {2, "graph", false}}, 2, 2, ""},
        {"own mailbox that is IMAP falls through to SMTP",
         true,
         {{1, "graph", true}, {2, "imap", true}},
         2,
         0,
         kViaSmtp},
        {"without SMTP the first active Microsoft 365 mailbox",
         false,
         {{1, "imap", true}, {2, "graph", false}, {3, "graph", true}, {4, "graph", true}},
         0,
         3,
         ""},
        {"an own mailbox that is gone counts as none", false, {{3, "graph", true}}, 9, 3, ""},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.naam);
        sql("DELETE FROM mail_accounts");
        for (const auto& [id, protocol, actief] : g.postbussen) postbus(id, protocol, actief);
        if (g.smtp) {
            zetSmtp();
        } else {
            ASSERT_TRUE(store_->ZetInstelling("smtp_host", ""));
        }
        ticket.MailAccountID = g.eigen;
        Opname omgeving(*store_);
        auto r = verzend(omgeving, "Onderwerp", "Tekst", {"kopie@voorbeeld.nl"}, AdresVan(ticket), {});
        if (g.fout.empty()) {
            ASSERT_TRUE(r) << r.error().tekst();
        } else {
            ASSERT_FALSE(r);
            EXPECT_TRUE(r.error().tekst().starts_with(g.fout)) << r.error().tekst();
        }
        ASSERT_EQ(omgeving.verstuurd.size(), g.verwachtePostbus > 0 ? 1u : 0u);
        if (g.verwachtePostbus > 0) {
            const auto& [id, mail] = omgeving.verstuurd[0];
            EXPECT_EQ(id, g.verwachtePostbus);
            EXPECT_EQ(mail.Van, "bus" + std::to_string(id) + "@voorbeeld.nl");
            EXPECT_EQ(mail.Aan, "melder@voorbeeld.nl");
            EXPECT_EQ(mail.CC, std::vector<std::string>{"kopie@voorbeeld.nl"});
        }
    }
}

TEST_F(Routering, PlainMailPrefersMicrosoft365ToSmtp) {
    zetSmtp();
    postbus(1, "imap", true);
    postbus(2, "graph", true);
    Opname omgeving(*store_);
    ASSERT_TRUE(StuurTekstAdres(omgeving, "iemand@voorbeeld.nl", "Hallo", "Tekst"));
    ASSERT_EQ(omgeving.verstuurd.size(), 1u);
    EXPECT_EQ(omgeving.verstuurd[0].first, 2);

    sql("UPDATE mail_accounts SET actief = 0 WHERE id = 2");
    auto r = StuurTekstAdres(omgeving, "iemand@voorbeeld.nl", "Hallo", "Tekst");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().tekst().starts_with(kViaSmtp)) << r.error().tekst();
}

// The Microsoft 365 route's failure comes back as it is: SMTP is not tried after it. Without a
// usable link a "graph" mailbox is no route at all.
TEST_F(Routering, Microsoft365RouteFailureIsReturnedAndSmtpIsNotTried) {
    zetSmtp();
    postbus(1, "graph", false);
    ticket.MailAccountID = 1;
    auto r = stuurTicketMail(*store_, "mail_antwoord", "Antwoord", {}, ticket, "In behandeling", {});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().tekst().starts_with("aanmelden bij Microsoft mislukt: ")) << r.error().tekst();

    ASSERT_TRUE(store_->ZetGeheim("graph_geheim", ""));
    r = stuurTicketMail(*store_, "mail_antwoord", "Antwoord", {}, ticket, "In behandeling", {});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().tekst().starts_with(kViaSmtp)) << r.error().tekst();
}

TEST_F(Routering, NoCallerAddressOrASystemAddress) {
    ticket.MelderEmail = "  ";
    for (auto r : {stuurTicketMail(*store_, "mail_antwoord", "x", {}, ticket, "In behandeling", {}),
                   verzend(*store_, "s", "x", {}, ticket, {})}) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().tekst(), kGeenMelderAdres);
    }

    // Nothing is set up, yet mail to a system address succeeds without sending.
    auto id = store::MaakGebruiker(*store_, "Scanner", "Scanner@Voorbeeld.nl", "melder", "");
    ASSERT_TRUE(id) << id.error().tekst();
    ASSERT_TRUE(store::ZetSysteemadres(*store_, *id, true));
    ticket.MelderEmail = "scanner@voorbeeld.nl";
    EXPECT_TRUE(stuurTicketMail(*store_, "mail_antwoord", "x", {}, ticket, "In behandeling", {}));
    EXPECT_TRUE(StuurTekstAdres(*store_, "scanner@voorbeeld.nl", "s", "x"));
    ticket.MelderEmail = "ander@voorbeeld.nl";
    EXPECT_FALSE(stuurTicketMail(*store_, "mail_antwoord", "x", {}, ticket, "In behandeling", {}));
}

TEST_F(Routering, TicketMailIsFilledFromTheMessageText) {
    postbus(1, "graph", true);
    Opname omgeving(*store_);
    auto stuur = [&](std::string_view sleutel) -> GraphMail {
        omgeving.verstuurd.clear();
        auto r = stuurTicketMail(omgeving, sleutel, "Wij komen morgen.", {}, ticket, "In behandeling", {});
        EXPECT_TRUE(r) << r.error().tekst();
        return omgeving.verstuurd.empty() ? GraphMail{} : omgeving.verstuurd[0].second;
    };

    GraphMail m = stuur("mail_antwoord");
    EXPECT_EQ(m.Onderwerp, "[T-2026-0042] Printer kapot");
    EXPECT_EQ(m.Inhoud, "Wij komen morgen.\n\n--\nServicedesk Zuid");
    EXPECT_FALSE(m.IsHtml);

    // The team's own text wins; its blank subject falls back to number and subject,
    // a placeholder in the reply itself stays as written.
    auto team = store::MaakTeam(*store_, "Facilitair", "");
    ASSERT_TRUE(team) << team.error().tekst();
    ASSERT_TRUE(
        store::ZetBericht(*store_, "mail", "mail_antwoord", *team, " ", "Team: {{team}} {{nummer}}\n{{tekst}}", true));
    ticket.TeamID = *team;
    ticket.Team = "Facilitair";
    m = stuur("mail_antwoord");
    EXPECT_EQ(m.Onderwerp, "[T-2026-0042] Printer kapot");
    EXPECT_EQ(m.Inhoud, "Team: Facilitair T-2026-0042\nWij komen morgen.");

    // No message text at all: the reply goes out unchanged.
    m = stuur("bestaat_niet");
    EXPECT_EQ(m.Onderwerp, "[T-2026-0042] Printer kapot");
    EXPECT_EQ(m.Inhoud, "Wij komen morgen.");

    // With the organisation logo the mail is framed HTML carrying the logo.
    std::filesystem::create_directories(map_.pad() / "logo");
    std::ofstream(map_.pad() / "logo" / "merk.png", std::ios::binary) << "PNG-bytes";
    ASSERT_TRUE(store_->ZetInstelling("organisatie_logo", "merk.png"));
    m = stuur("bestaat_niet");
    EXPECT_TRUE(m.IsHtml);
    EXPECT_NE(m.Inhoud.find("<div style=\"white-space:pre-wrap\">Wij komen morgen.</div>"), std::string::npos);
    ASSERT_TRUE(m.logo);
    EXPECT_EQ(m.logo->Bytes, "PNG-bytes");
}

}  // namespace
}  // namespace orvanta::mail
