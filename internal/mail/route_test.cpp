/*
 * Exercises mail routing, the address checks and the reading of SMTP settings without delivering a
 * mail. `Omgeving` answers the routing from plain members, so a test sets mailboxes, SMTP and logo
 * and then calls `verzend`, `StuurTekst` or `StuurTekstAdres`. The route taken shows in the
 * traces: a Microsoft 365 send lands in `graphVerstuurd` and `laatste`, an SMTP attempt comes back
 * as a connection error. Because the record grows with every send, a test clears it between steps
 * that compare it whole. The last two tests skip routing and work on `Smtp` directly.
 */
#include "mail/route.h"

#include <gtest/gtest.h>

namespace orvanta::mail {
namespace {

// Routing decisions with SMTP pointed at a closed port: an SMTP attempt shows
// as "mailserver niet bereikbaar", a Microsoft 365 attempt is recorded.
class Omgeving : public Verzendomgeving {
  public:
    // Left as constructed it has no host and no sender, so `Ingesteld()` is false and SMTP counts
    // as not set up.
    Smtp smtp;
    std::vector<Postbus> postbussen;
    // Mutable, like `laatste`, because `VerstuurGraph` is const in the interface and still has to
    // record.
    mutable std::vector<std::string> graphVerstuurd;  // "mailbox address -> recipient"
    mutable std::optional<GraphMail> laatste;
    std::optional<Logo> logo;

    Smtp SmtpInstellingen() const override { return smtp; }
    std::optional<Logo> OrganisatieLogo() const override { return logo; }
    bool IsSysteemadres(std::string_view adres) const override { return adres == "systeem@desk.example.org"; }
    // Ignores `Actief`: a ticket's own mailbox is found by id even when it is switched off, which
    // the first test relies on.
    std::optional<Postbus> LeesPostbus(std::int64_t id) const override {
        for (const auto& p : postbussen)
            if (p.ID == id) return p;
        return std::nullopt;
    }
    std::vector<Postbus> ActievePostbussen() const override {
        std::vector<Postbus> uit;
        for (const auto& p : postbussen)
            if (p.Actief) uit.push_back(p);
        return uit;
    }
    bool GraphKlaar(const Postbus& p) const override {
        return p.Protocol == "graph" && p.Adres != "onklaar@example.org";
    }
    // Answers success without any network, so a true result together with a recorded line means
    // this route was taken.
    Leeg VerstuurGraph(const Postbus& p, const GraphMail& m) const override {
        graphVerstuurd.push_back(p.Adres + " -> " + m.Aan);
        laatste = m;
        return {};
    }
};

// Host and sender are both filled in, so the routing sees SMTP as set up; only the connection
// itself fails.
Smtp smtpNaarNiets() {
    Smtp s;
    s.Host = "127.0.0.1";
    s.Poort = 9;  // discard: nothing listens there in the tests
    s.Van = "desk@example.org";
    return s;
}

// Checks the start of the text only, since what follows the colon comes from the connection error
// and may differ per system.
bool viaSmtp(const Leeg& uitkomst) {
    return !uitkomst && uitkomst.error().tekst().starts_with("mailserver niet bereikbaar: ");
}

// The mailboxes cover the cases that matter: 1 is usable but inactive, 2 usable and active, 3
// active but not Microsoft 365. The number in each ticket address picks the ticket's own mailbox,
// with 0 for none.
TEST(Verzend, ChoosesTheRouteInTheDesksOrder) {
    Postbus eigenUit{1, "eigen@example.org", "graph", false};
    Postbus actief{2, "actief@example.org", "graph", true};
    Postbus imap{3, "imap@example.org", "imap", true};
    Omgeving o;
    o.postbussen = {eigenUit, actief, imap};
    o.smtp = smtpNaarNiets();

    // The ticket's own mailbox, even switched off, wins over SMTP.
    EXPECT_TRUE(verzend(o, "s", "t", {}, {"jan@example.org", 1}, {}));
    EXPECT_EQ(o.graphVerstuurd, std::vector<std::string>{"eigen@example.org -> jan@example.org"});

    // With SMTP configured, other Microsoft 365 mailboxes are not considered.
    o.graphVerstuurd.clear();
    // Ticket mailbox 0 and IMAP mailbox 3 both leave no own Microsoft 365 route, so SMTP is tried
    // although mailbox 2 is usable.
    EXPECT_TRUE(viaSmtp(verzend(o, "s", "t", {}, {"jan@example.org", 0}, {})));
    EXPECT_TRUE(viaSmtp(verzend(o, "s", "t", {}, {"jan@example.org", 3}, {})));
    EXPECT_TRUE(o.graphVerstuurd.empty());
    // ... while a plain mail to one address prefers them.
    EXPECT_TRUE(StuurTekstAdres(o, "jan@example.org", "s", "t"));
    EXPECT_EQ(o.graphVerstuurd, std::vector<std::string>{"actief@example.org -> jan@example.org"});

    // Without SMTP the first usable active mailbox carries ticket mail.
    o.graphVerstuurd.clear();
    // Emptying the settings is what opens the last choice: mailbox 1 is inactive and drops out,
    // leaving 2 as the first active one.
    o.smtp = Smtp{};
    EXPECT_TRUE(verzend(o, "s", "t", {}, {"jan@example.org", 0}, {}));
    EXPECT_EQ(o.graphVerstuurd, std::vector<std::string>{"actief@example.org -> jan@example.org"});

    // Nothing usable at all.
    o.postbussen = {imap, Postbus{4, "onklaar@example.org", "graph", true}};
    auto geen = verzend(o, "s", "t", {}, {"jan@example.org", 4}, {});
    ASSERT_FALSE(geen);
    EXPECT_EQ(geen.error().tekst(), "er is nog geen mailserver ingesteld om te versturen");
    ASSERT_FALSE(StuurTekstAdres(o, "jan@example.org", "s", "t"));
}

// The two cases end differently: a system address gives success with nothing sent, a missing
// caller address gives an error.
TEST(Verzend, SystemAddressAndMissingCallerAddress) {
    Omgeving o;
    o.postbussen = {{1, "eigen@example.org", "graph", true}};
    EXPECT_TRUE(verzend(o, "s", "t", {}, {"systeem@desk.example.org", 1}, {}));
    EXPECT_TRUE(StuurTekstAdres(o, "systeem@desk.example.org", "s", "t"));
    EXPECT_TRUE(o.graphVerstuurd.empty());
    // Three spaces count as no address at all, although the string is not empty.
    auto leeg = StuurTekst(o, {"   ", 1}, "s", "t", {});
    ASSERT_FALSE(leeg);
    EXPECT_EQ(leeg.error().tekst(), "dit ticket heeft geen e-mailadres van de melder");
}

// Without a logo the text travels unchanged as plain text, so "a < b" needs no escaping; with one
// it must equal what `Html` makes of the same text and logo.
TEST(Verzend, GraphGetsFramedHtmlOnlyWithALogo) {
    Omgeving o;
    o.postbussen = {{1, "eigen@example.org", "graph", true}};
    EXPECT_TRUE(verzend(o, "s", "a < b", {"c@example.org"}, {"jan@example.org", 1}, {{"x.txt", "text/plain", "x"}}));
    ASSERT_TRUE(o.laatste);
    EXPECT_FALSE(o.laatste->IsHtml);
    EXPECT_EQ(o.laatste->Inhoud, "a < b");
    EXPECT_EQ(o.laatste->CC, std::vector<std::string>{"c@example.org"});
    EXPECT_EQ(o.laatste->Bijlagen.size(), 1u);
    o.logo = Logo{"l.png", "image/png", "png"};
    EXPECT_TRUE(verzend(o, "s", "a < b", {}, {"jan@example.org", 1}, {}));
    EXPECT_TRUE(o.laatste->IsHtml);
    EXPECT_EQ(o.laatste->Inhoud, Html("a < b", o.logo));
}

// Calls the base class's sending again while keeping the fixture's `GraphKlaar`. The mailbox is
// therefore chosen, and the error comes from the send itself, with no other route tried.
TEST(Verzend, WithoutTheMailboxClientTheGraphRouteSaysNotSetUp) {
    struct Kaal : Omgeving {
        Leeg VerstuurGraph(const Postbus& p, const GraphMail& m) const override {
            return Verzendomgeving::VerstuurGraph(p, m);
        }
    } o;
    o.postbussen = {{1, "eigen@example.org", "graph", true}};
    auto r = verzend(o, "s", "t", {}, {"jan@example.org", 1}, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().tekst(), "er is nog geen mailserver ingesteld om te versturen");
}

// Each case breaks one field, in the order `verstuur` checks them. The line break in the second
// sender would otherwise start an SMTP command of its own; the expected text shows it escaped.
TEST(Verstuur, RefusesBeforeConnecting) {
    struct Case {
        std::string van, aan;
        std::vector<std::string> cc;
        std::string want;
    } cases[] = {
        {"", "jan@example.org", {}, "er is nog geen mailserver ingesteld (Koppelingen > Mailbox > Verzenden)"},
        {"desk@example.org\r\nRCPT TO:<x@evil.example>",
         "jan@example.org",
         {},
         "ongeldig afzenderadres: \"desk@example.org\\r\\nRCPT TO:<x@evil.example>\""},
        {"desk@example.org", "jan@example", {}, "ongeldig e-mailadres: \"jan@example\""},
        {"desk@example.org",
         "jan@example.org",
         {"ok@example.org", "fout adres@example.org"},
         "ongeldig CC-adres: \"fout adres@example.org\""},
    };
    // The closed port proves the order: had a connection been tried first, the error would read
    // "mailserver niet bereikbaar" instead of the expected text.
    for (const auto& c : cases) {
        Smtp s = smtpNaarNiets();
        s.Van = c.van;
        s.CC = c.cc;
        auto r = s.verstuur(c.aan, "s", "t", "", std::nullopt);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().tekst(), c.want);
    }
}

// The map's transparent comparator lets `find` take a string_view without building a string.
TEST(SmtpUitInstellingen, ReadsTheSettings) {
    struct Inst : Instellingen {
        std::map<std::string, std::string, std::less<>> w;
        std::string Waarde(std::string_view k) const override {
            auto it = w.find(k);
            return it == w.end() ? "" : it->second;
        }
        std::string Geheim(std::string_view k) const override { return k == "smtp_geheim" ? "pw" : ""; }
    } in;
    in.w = {{"smtp_host", "mail.example.org"},
            {"smtp_poort", "25x"},
            {"smtp_van", "d@example.org"},
            {"smtp_cert_overslaan", "1"},
            {"smtp_gebruiker", "u"}};
    // "25x" is not read as 25: a port with trailing characters is no number, so the default 587
    // applies. The absent organisation name gives "Orvanta".
    Smtp s = SmtpUitInstellingen(in);
    EXPECT_EQ(s.Host, "mail.example.org");
    EXPECT_EQ(s.Poort, 587);
    EXPECT_EQ(s.VanNaam, "Orvanta");
    EXPECT_EQ(s.Wachtwoord, "pw");
    EXPECT_TRUE(s.CertOverslaan);
    EXPECT_TRUE(s.Ingesteld());
    in.w["smtp_poort"] = "465";
    in.w["organisatie_naam"] = "Gemeente Zuid";
    // Only the exact value "1" switches certificate checking off, so "on" leaves it in force.
    in.w["smtp_cert_overslaan"] = "on";
    s = SmtpUitInstellingen(in);
    EXPECT_EQ(s.Poort, 465);
    EXPECT_EQ(s.VanNaam, "Gemeente Zuid");
    EXPECT_FALSE(s.CertOverslaan);
}

}  // namespace
}  // namespace orvanta::mail
