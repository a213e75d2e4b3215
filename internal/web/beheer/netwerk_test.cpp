// The network posts: saving the port, the restart and its waiting page, the
// firewall buttons; and the port and address helpers as tables.
#include "web/beheer/netwerk.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "firewall/firewall.h"
#include "http/test_support.h"
#include "store/audit.h"
#include "store/gebruikers.h"
#include "store/toestand.h"
#include "web/desk_testhulp.h"
#include "web/kader.h"

namespace orvanta::web {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Turns a braced list of name and value pairs into form values, so a post's fields stand inline in
// the call. A field that depends on the case is added afterwards with Set, because a browser sends
// no field at all for an unticked box.
http::Values velden(std::initializer_list<std::pair<std::string, std::string>> paren) {
    http::Values v;
    for (const auto& [k, w] : paren) v.Add(k, w);
    return v;
}

TEST(Netwerk, PoortVrij) {
    // Holds a port in use while it is in scope, so the second call below has a real listener to
    // collide with.
    http::testing::BusyPort bezet;
    EXPECT_TRUE(poortVrij(http::testing::FreePort(), "127.0.0.1"));
    auto r = poortVrij(bezet.Port(), "127.0.0.1");
    ASSERT_FALSE(r);
    // The text is compared in full: address, port and the system's reason. The save test further
    // down checks that this same reason does not reach the settings page.
    EXPECT_EQ(r.error().tekst(),
              "listen tcp 127.0.0.1:" + std::to_string(bezet.Port()) + ": bind: Address already in use");
    // To bind, port 0 means "pick one for me" and would succeed, so the helper has to refuse it
    // itself.
    EXPECT_FALSE(poortVrij(0, "127.0.0.1"));
}

// The port in the request's host is replaced, or added when there is none. A bare IPv6 host is the
// hard case: the last group of "2001:db8::7" looks like a port, yet it must be kept and the whole
// address put in brackets. A zone such as "%25eth0" passes through unchanged.
TEST(Netwerk, AdresMetPoort) {
    struct Geval {
        std::string host;
        std::string adres;
    } gevallen[] = {
        {"desk.school.nl:8484", "http://desk.school.nl:9000/"},
        {"desk.school.nl", "http://desk.school.nl:9000/"},
        {"192.168.1.20:8484", "http://192.168.1.20:9000/"},
        {"[fe80::1%25eth0]:8484", "http://[fe80::1%25eth0]:9000/"},
        {"[2001:db8::7]", "http://[2001:db8::7]:9000/"},
        {"2001:db8::7", "http://[2001:db8::7]:9000/"},
    };
    for (const auto& g : gevallen) {
        http::Request r;
        r.host = g.host;
        EXPECT_EQ(adresMetPoort(r, 9000), g.adres) << g.host;
    }
}

class NetwerkTest : public test::DeskTest {
  protected:
    void SetUp() override {
        // Set before the base SetUp, because after that call the desk (web_, db_) already exists
        // and is in use.
        opties_.https.adres = "127.0.0.1";
        DeskTest::SetUp();
        beheerder_ = sessie("Bea Beheer", "bea@desk.nl", "beheerder");
        ASSERT_TRUE(db_->ZetInstelling("audit_aan", "1"));
        // In `bestaat` the lock is a temporary in a comma expression; it lives until the whole
        // return expression is done, so regel_ is read under mu_. The hooks capture this fixture
        // and therefore work on its fields directly.
        FirewallHaken haken{
            .bestaat = [this] { return std::lock_guard(mu_), Uitkomst<bool>(regel_); },
            .open = [this](const std::vector<int>& p) -> Leeg {
                std::lock_guard slot(mu_);
                // The request is noted before a refusal is returned, so a failing case can still
                // check which ports were asked for. On a refusal regel_ keeps the value it had.
                geopend_.push_back(p);
                if (!firewallFout_.empty()) return fout(firewallFout_);
                regel_ = true;
                return {};
            },
            .sluit = [this]() -> Leeg {
                std::lock_guard slot(mu_);
                ++gesloten_;
                regel_ = false;
                return {};
            },
        };
        zetFirewallHaken(*web_, std::move(haken));
    }
    // Gives the audit lines oldest first, each as the action, a space and the details; an action
    // without details thus ends in a space, as in "firewall.dicht ". Inserting at the front turns
    // the store's newest-first list around. A failed read fails the test and gives an empty list.
    std::vector<std::string> audit() {
        std::vector<std::string> uit;
        auto lijst = store::LijstAudit(*db_, "", 100);
        EXPECT_TRUE(lijst) << lijst.error().tekst();
        for (const auto& a : lijst.value_or(std::vector<store::AuditRegel>{}))
            uit.insert(uit.begin(), a.Op + " " + a.Details);
        return uit;
    }

    std::string beheerder_;
    // Do not hold this while posting or calling herstelFirewall: the hooks take the same lock and
    // the call would hang. That is why the tests lock only in small blocks or after their last
    // such call.
    std::mutex mu_;
    bool regel_ = false;                     // guarded by mu_
    std::string firewallFout_;               // guarded by mu_
    std::vector<std::vector<int>> geopend_;  // guarded by mu_
    int gesloten_ = 0;                       // guarded by mu_
};

// Runs the section's own post through its outcomes on one desk. Refused input (no number, 65536
// just above the range, 0 just below it, a port in use) stores nothing and opens nothing. The
// order of the cases counts: regel_ and the setting "firewall_regel" are not reset between rounds,
// so a rule opened in one case still stands in the next.
TEST_F(NetwerkTest, PoortOpslaan) {
    http::testing::BusyPort bezet;
    const int vrij = http::testing::FreePort();
    // The running port is posted with spaces around it and must be stored without them. It is also
    // in use, by the desk itself, and still has to be accepted where another busy port is refused.
    const std::string lopend = std::to_string(poort_);
    struct Geval {
        std::string naam;
        std::string poort;
        std::string firewallMee;
        std::string firewallFout;
        std::string naar;
        std::string opgeslagen;  // the setting "poort" afterwards ("" = untouched)
        std::vector<std::vector<int>> geopend;
    } gevallen[] = {
        {"geen getal", "acht", "1", "", "/instellingen?fout=poort#netwerk", "", {}},
        {"buiten bereik", "65536", "1", "", "/instellingen?fout=poort#netwerk", "", {}},
        {"nul", "0", "1", "", "/instellingen?fout=poort#netwerk", "", {}},
        {"bezet", std::to_string(bezet.Port()), "1", "", "/instellingen?fout=poortbezet&bericht=", "", {}},
        {"lopende poort opnieuw", " " + lopend + " ", "1", "", "/instellingen?melding=poort#netwerk", lopend, {}},
        {"nieuwe poort zonder firewall",
         std::to_string(vrij),
         "",
         "",
         "/instellingen?melding=poort#netwerk",
         std::to_string(vrij),
         {}},
        {"nieuwe poort met firewall",
         std::to_string(vrij),
         "1",
         "",
         "/instellingen?melding=poort#netwerk",
         std::to_string(vrij),
         {{poort_, vrij}}},
        {"firewall weigert",
         std::to_string(vrij),
         "1",
         "netsh: geweigerd",
         "/instellingen?fout=firewall#netwerk",
         std::to_string(vrij),
         {{poort_, vrij}}},
    };
    std::string bezetPagina;
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.naam);
        // Each round starts with no stored port, the firewall question open ("1") and no firewall
        // record, so whatever is found afterwards comes from this round's post.
        ASSERT_TRUE(db_->ZetInstelling("poort", ""));
        ASSERT_TRUE(store::ZetToestandWaarde(*db_, store::toestand::Start, "firewall_vraag", "1"));
        ASSERT_TRUE(store::WisToestand(*db_, store::toestand::Firewall));
        {
            std::lock_guard slot(mu_);
            geopend_.clear();
            firewallFout_ = g.firewallFout;
        }
        http::Values form = velden({{"poort", g.poort}});
        if (!g.firewallMee.empty()) form.Set("firewall_mee", g.firewallMee);
        auto a = post("/instellingen/netwerk", form, beheerder_);
        EXPECT_EQ(a.status, 303);
        // Only the busy port has a redirect that ends in a value which differs per run, so just
        // its beginning is compared. The redirect is followed within the round and the page kept
        // for the checks after the loop.
        if (g.naar.ends_with("&bericht=")) {
            // The reason waits for the settings page as a one-time text.
            EXPECT_TRUE(std::string(a.headers.Get("Location")).starts_with(g.naar)) << a.headers.Get("Location");
            bezetPagina = volg(a, beheerder_);
        } else {
            EXPECT_EQ(a.headers.Get("Location"), g.naar);
        }
        // When the firewall refuses, the new port is stored all the same: the answer is
        // fout=firewall, yet the setting holds the new port.
        EXPECT_EQ(db_->Instelling("poort"), g.opgeslagen);
        std::lock_guard slot(mu_);
        EXPECT_EQ(geopend_, g.geopend);
        const auto firewall = store::HaalToestand(*db_, store::toestand::Firewall);
        // An absent record and a record without an error both count as "" here; a refusal must
        // leave the firewall's own text in Detail.
        EXPECT_EQ(firewall ? firewall->Detail : "", g.firewallFout);
        // The question counts as answered only when the rule was really opened. With "netsh:
        // geweigerd" the hook was asked for both ports but failed, so the value stays "1" and the
        // question remains.
        EXPECT_EQ(store::ToestandWaarde(*db_, store::toestand::Start, "firewall_vraag"),
                  g.geopend.empty() || !g.firewallFout.empty() ? "1" : "0");
    }
    EXPECT_THAT(bezetPagina, ::testing::HasSubstr("Poort " + std::to_string(bezet.Port()) +
                                                  " is niet te gebruiken; de reden staat in het logboek."));
    EXPECT_THAT(bezetPagina, ::testing::Not(::testing::HasSubstr("Address already in use")));
    // The audit line names only the new port, although the rule was opened for the running port as
    // well.
    EXPECT_THAT(audit(), ::testing::Contains("firewall.open " + std::to_string(vrij)));
}

// The session was made in SetUp, before the language changes, so the message has to follow the
// language the user has at the moment of the request, not the one at sign-in.
TEST_F(NetwerkTest, BezettePoortInDeTaalVanDeBeheerder) {
    http::testing::BusyPort bezet;
    auto g = store::GebruikerVoorEmail(*db_, "bea@desk.nl");
    ASSERT_TRUE(g);
    ASSERT_TRUE(store::ZetTaal(*db_, g->ID, "en"));
    auto a = post("/instellingen/netwerk", velden({{"poort", std::to_string(bezet.Port())}}), beheerder_);
    EXPECT_THAT(volg(a, beheerder_), ::testing::HasSubstr("Port " + std::to_string(bezet.Port()) +
                                                          " cannot be used; the reason is in the log."));
}

// Calls netwerkData directly with a hand-made request, of which the host is what counts here: the
// new address keeps "desk.school.nl" and swaps the running port for the stored 9000. A restart is
// needed only while the stored port differs from the running one.
TEST_F(NetwerkTest, DeLopendePoortOpnieuwVraagtGeenHerstart) {
    http::Request r;
    r.host = "desk.school.nl:" + std::to_string(poort_);
    ASSERT_TRUE(db_->ZetInstelling("poort", std::to_string(poort_)));
    auto d = netwerkData(*web_, r);
    EXPECT_EQ(d["HerstartNodig"].AsBool(), false);
    ASSERT_TRUE(db_->ZetInstelling("poort", "9000"));
    d = netwerkData(*web_, r);
    EXPECT_EQ(d["HerstartNodig"].AsBool(), true);
    EXPECT_EQ(d["NieuwAdres"].AsText(), "http://desk.school.nl:9000/");
    // After start-up fell back, the notice explains it: no restart box.
    ASSERT_TRUE(store::ZetToestand(*db_, store::toestand::Poort, store::ToestandSoort::fout, "melding.poort_terugval"));
    d = netwerkData(*web_, r);
    EXPECT_EQ(d["HerstartNodig"].AsBool(), false);
    // This desk has no restart hook, so the page may not offer the button either.
    EXPECT_EQ(d["KanHerstarten"].AsBool(), false);
}

// One form carries the fields of all three posts, so each path gets input that would do something
// for an administrator. The untouched geopend_ shows that the right is checked before the firewall
// hook is reached.
TEST_F(NetwerkTest, ZonderRechtGeweigerd) {
    const std::string agent = sessie("Ad Agent", "ad@desk.nl", "agent");
    for (const char* pad : {"/instellingen/netwerk", "/instellingen/herstart", "/instellingen/firewall"}) {
        auto a = post(pad, velden({{"poort", "9000"}, {"actie", "open"}}), agent);
        EXPECT_EQ(a.status, 403) << pad;
        EXPECT_THAT(a.body, HasSubstr("Je mag de instellingen niet beheren.")) << pad;
    }
    std::lock_guard slot(mu_);
    EXPECT_THAT(geopend_, IsEmpty());
}

TEST_F(NetwerkTest, AlleenDeBeheerderWijzigtDePoort) {
    // A manager who may manage the settings still may not move the desk to another port.
    int64_t id = 0;
    const std::string manager = sessie("Rik Recht", "rik@desk.nl", "agent", {}, &id);
    // The role and the right together get this user past the general settings check, so the 403
    // below comes from the stricter check on changing the port. The two refusals can be told apart
    // by their texts.
    ASSERT_TRUE(store::ZetRollen(*db_, id, {"manager"}));
    ASSERT_TRUE(store::ZetRecht(*db_, "manager", "instellingen.beheren", true));
    ASSERT_TRUE(db_->ZetInstelling(store::inst::Poort, std::to_string(poort_)));
    const int vrij = http::testing::FreePort();

    auto a = post("/instellingen/netwerk", velden({{"poort", std::to_string(vrij)}, {"firewall_mee", "1"}}), manager);
    EXPECT_EQ(a.status, 403);
    EXPECT_THAT(a.body, HasSubstr("Alleen een beheerder kan dit."));
    EXPECT_EQ(db_->Instelling(store::inst::Poort), std::to_string(poort_));
    {
        // The inner block gives mu_ back before the next post, whose handler may need the hooks.
        std::lock_guard slot(mu_);
        EXPECT_THAT(geopend_, IsEmpty());
    }
    // Saving the port that stands changes nothing and is not refused.
    a = post("/instellingen/netwerk", velden({{"poort", std::to_string(poort_)}}), manager);
    EXPECT_EQ(a.status, 303);
    EXPECT_EQ(a.headers.Get("Location"), "/instellingen?melding=poort#netwerk");
}

// The page's "Opslaan" at the top posts the settings form, which holds the port field: a typed
// port is stored with the rest, an unchanged one is left alone, and a manager's change is named.
TEST_F(NetwerkTest, DeOpslaanVanDePaginaBewaartOokDePoort) {
    auto pagina = get("/instellingen/beveiliging", beheerder_);
    ASSERT_EQ(pagina.status, 200);
    // The port field stands outside the settings form in the page and is tied to it by the form
    // attribute. Without that attribute the browser would leave the port out of the post made by
    // the button at the top.
    EXPECT_THAT(pagina.body, HasSubstr("data-zoek=\"port http\" form=\"instellingenform\""));

    const int vrij = http::testing::FreePort();
    auto a = post("/instellingen",
                  velden({{"terug", "beveiliging"}, {"sessie_inactief_uren", "9"}, {"poort", std::to_string(vrij)}}),
                  beheerder_);
    // "terug" decides which settings page the user returns to. A changed port is reported with
    // melding=poort and the jump to the network section; when only other settings were saved the
    // answer is melding=opgeslagen.
    EXPECT_EQ(a.headers.Get("Location"), "/instellingen/beveiliging?melding=poort#netwerk");
    EXPECT_EQ(db_->Instelling(store::inst::Poort), std::to_string(vrij));
    EXPECT_EQ(db_->Instelling("sessie_inactief_uren"), "9");
    {
        std::lock_guard slot(mu_);
        EXPECT_THAT(geopend_, IsEmpty());  // the firewall box was not ticked
    }

    // The port as it stands: only the other settings.
    a = post("/instellingen",
             velden({{"terug", "beveiliging"}, {"sessie_inactief_uren", "10"}, {"poort", std::to_string(vrij)}}),
             beheerder_);
    EXPECT_EQ(a.headers.Get("Location"), "/instellingen/beveiliging?melding=opgeslagen");

    int64_t id = 0;
    const std::string manager = sessie("Rik Recht", "rik@desk.nl", "agent", {}, &id);
    ASSERT_TRUE(store::ZetRollen(*db_, id, {"manager"}));
    ASSERT_TRUE(store::ZetRecht(*db_, "manager", "instellingen.beheren", true));
    // Here a manager's port change gives a redirect with fout=poortrecht, where the section's own
    // post answers 403, because the same form can hold other settings that this user may change.
    a = post("/instellingen", velden({{"terug", "beveiliging"}, {"poort", std::to_string(http::testing::FreePort())}}),
             manager);
    EXPECT_EQ(a.headers.Get("Location"), "/instellingen/beveiliging?fout=poortrecht#netwerk");
    EXPECT_EQ(db_->Instelling(store::inst::Poort), std::to_string(vrij));
    EXPECT_THAT(volg(a, manager), HasSubstr("de poort niet: alleen een beheerder wijzigt de poort."));
}

// Checks each button, where the user lands afterwards and what is recorded. The Referer is
// followed only when it is on this desk, and only its path is used: "/tickets/12?tab=log#x"
// becomes "/tickets/12". A path beginning with "//" is turned down, since a browser reads it as
// another host. A refusal goes to the settings page, whatever the Referer says.
TEST_F(NetwerkTest, FirewallKnoppen) {
    const std::string eigen = "http://127.0.0.1:" + std::to_string(poort_);
    // With HTTPS set up but no HTTPS listener running, the port comes from the setting, so each
    // "open" below must ask for the running port and 8443.
    ASSERT_TRUE(db_->ZetInstelling("https_bron", "eigen"));
    ASSERT_TRUE(db_->ZetInstelling("https_poort", "8443"));
    struct Geval {
        std::string actie;
        std::string referer;
        std::string firewallFout;
        std::string naar;
        std::string vraag;  // firewall_vraag afterwards
        bool regel;
    } gevallen[] = {
        {"open", eigen + "/tickets/12?tab=log#x", "", "/tickets/12", "0", true},
        {"sluit", eigen + "/instellingen", "", "/instellingen", "1", false},
        {"later", "", "", "/instellingen#netwerk", "0", false},
        {"open", "https://elders.nl/pagina", "", "/instellingen#netwerk", "0", true},
        {"sluit", eigen + "//elders.nl/x", "", "/instellingen#netwerk", "1", false},
        {"open", eigen + "/", std::string(firewall::VerhoogdNodig), "/instellingen?fout=firewall#netwerk", "1", false},
        {"iets", eigen + "/", "", "/", "1", false},
    };
    // regel_ carries over from round to round, so the expected value in each row depends on the
    // rows before it. Closing does not answer the question, and an unknown action such as "iets"
    // changes nothing and just returns to the page.
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.actie + " " + g.referer);
        ASSERT_TRUE(store::ZetToestandWaarde(*db_, store::toestand::Start, "firewall_vraag", "1"));
        {
            std::lock_guard slot(mu_);
            firewallFout_ = g.firewallFout;
            geopend_.clear();
        }
        auto a = post("/instellingen/firewall", velden({{"actie", g.actie}}), beheerder_, {{"Referer", g.referer}});
        EXPECT_EQ(a.status, 303);
        EXPECT_EQ(a.headers.Get("Location"), g.naar);
        EXPECT_EQ(store::ToestandWaarde(*db_, store::toestand::Start, "firewall_vraag"), g.vraag);
        std::lock_guard slot(mu_);
        EXPECT_EQ(regel_, g.regel);
        if (g.actie == "open") {
            EXPECT_THAT(geopend_, ElementsAre(std::vector<int>{poort_, 8443}));
        }
        if (g.actie == "later") {
            EXPECT_THAT(geopend_, IsEmpty());
        }
    }
    // A refusal for lack of rights is named as such; any other by its kind.
    EXPECT_EQ(store::ToestandFoutCode(*db_, store::toestand::Firewall), "https.firewall_verhoogd_nodig");
    // Four lines for seven posts: "later", the refused opening and the unknown action leave no
    // trace in the audit. An opening names the running port alone, without 8443.
    EXPECT_THAT(audit(), ElementsAre("firewall.open " + std::to_string(poort_), "firewall.dicht ",
                                     "firewall.open " + std::to_string(poort_), "firewall.dicht "));
    // A later success replaces the refusal in the record.
    {
        std::lock_guard slot(mu_);
        firewallFout_.clear();
    }
    ASSERT_EQ(post("/instellingen/firewall", velden({{"actie", "open"}}), beheerder_).status, 303);
    const auto firewall = store::HaalToestand(*db_, store::toestand::Firewall);
    ASSERT_TRUE(firewall);
    EXPECT_EQ(firewall->Soort, store::ToestandSoort::ok);
    EXPECT_FALSE(firewall->GeluktOp.empty());
    // Equal times mean that the latest attempt is also the latest success.
    EXPECT_EQ(firewall->GeluktOp, firewall->Op);
    EXPECT_EQ(store::ToestandFoutCode(*db_, store::toestand::Firewall), "");
}

// firewallStaat has to follow the hook's answer: no rule is closed, a rule is open, and a failed
// read is unknown rather than closed.
TEST_F(NetwerkTest, DeStartlijstEnDeMeldingVragenDezelfdeFirewall) {
    ASSERT_TRUE(store::ZetToestandWaarde(*db_, store::toestand::Start, "firewall_vraag", "1"));
    EXPECT_EQ(firewallStaat(*web_), platform::FirewallState::closed);
    ASSERT_EQ(post("/instellingen/firewall", velden({{"actie", "open"}}), beheerder_).status, 303);
    EXPECT_EQ(firewallStaat(*web_), platform::FirewallState::open);
    // Only `bestaat` is given; the other hooks stay empty, which is enough because reading the
    // state neither opens nor closes anything.
    zetFirewallHaken(*web_, {.bestaat = [] { return Uitkomst<bool>(fout("nft: geen toegang")); }});
    EXPECT_EQ(firewallStaat(*web_), platform::FirewallState::unknown);
}

// The page says only what was read: a firewall that keeps colleagues out, one that lets
// them in, none that holds anything back, or one that cannot be read.
TEST_F(NetwerkTest, DePaginaZegtWatDeFirewallDoet) {
    platform::FirewallState staat = platform::FirewallState::closed;
    // The hook reads `staat` by reference, so changing the variable changes what the next page
    // load finds. The page must therefore ask the firewall anew on every request and may not keep
    // an earlier answer.
    zetFirewallHaken(*web_, test::firewallIn([&] { return staat; }));
    // The parts before the apostrophe, which the page writes escaped.
    for (const auto& [s, tekst] :
         {std::pair{platform::FirewallState::closed, "De firewall houdt collega"},
          std::pair{platform::FirewallState::open, "De firewall laat collega"},
          std::pair{platform::FirewallState::unblocked, "Er is geen firewall op deze server"},
          std::pair{platform::FirewallState::unknown, "De firewall van deze server is niet te lezen"}}) {
        staat = s;
        auto a = get("/instellingen", beheerder_);
        ASSERT_EQ(a.status, 200);
        EXPECT_THAT(a.body, HasSubstr(tekst)) << tekst;
    }
}

TEST_F(NetwerkTest, HerstartOpDeConsoleGeweigerd) {
    // Another desk in the same process that can restart lends this one nothing.
    auto ander = Nieuw(*db_, map_.pad().string(), 0);
    zetHerstartDienst(*ander, [] {});
    auto a = post("/instellingen/herstart", {}, beheerder_);
    EXPECT_EQ(a.status, 303);
    EXPECT_EQ(a.headers.Get("Location"), "/instellingen?fout=herstart#netwerk");
}

TEST_F(NetwerkTest, HerstartToontWachtpaginaEnHerstartDaarna) {
    std::mutex m;
    std::condition_variable cv;
    bool herstart = false;
    // The hook runs about a second after the answer, outside the post, and uses this test's local
    // variables by reference; hence the wait at the end.
    zetHerstartDienst(*web_, [&] {
        std::lock_guard slot(m);
        herstart = true;
        // Notified while the lock is held, so the waiting test cannot go on and destroy cv before
        // this call is done with it.
        cv.notify_all();
    });
    ASSERT_TRUE(db_->ZetInstelling("poort", "9000"));
    auto a = post("/instellingen/herstart", {}, beheerder_);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.headers.Get("Content-Type"), "text/html; charset=utf-8");
    // The host comes from the request, but the port is the stored 9000 and not the running one,
    // since that is where the desk listens after the restart.
    const std::string adres = "http://127.0.0.1:9000/instellingen#netwerk";
    EXPECT_THAT(a.body, HasSubstr("<html lang=\"nl\">"));
    EXPECT_THAT(a.body, HasSubstr("<title>Herstarten · Orvanta</title>"));
    // The browser waits 12 seconds. As the restart begins about one second after the answer, some
    // eleven seconds remain for the service to stop and start.
    EXPECT_THAT(a.body, HasSubstr("<meta http-equiv=\"refresh\" content=\"12;url=" + adres + "\">"));
    EXPECT_THAT(a.body, HasSubstr("<a href=\"" + adres + "\">" + adres + "</a>"));
    std::unique_lock slot(m);
    // With the flag as condition this returns at once if the restart came before the wait began,
    // so an early notification is not lost.
    EXPECT_TRUE(cv.wait_for(slot, std::chrono::seconds(10), [&] { return herstart; }));
    EXPECT_THAT(audit(), ElementsAre("service.herstart "));
}

TEST_F(NetwerkTest, WachtpaginaOntsnaptHetAdres) {
    // Captures nothing, because this test does not wait for the restart that follows a second
    // later.
    zetHerstartDienst(*web_, [] {});
    auto g = store::GebruikerVoorEmail(*db_, "bea@desk.nl");
    ASSERT_TRUE(g);
    http::Request r;
    r.method = "POST";
    r.host = "a\"><script>x</script>";
    // The handler is called without going through the routes, so the user it checks for rights has
    // to be put in the request by hand.
    Server::metGebruiker(r, *g);
    http::RecordingWriter w;
    herstarten(*web_, r, w);
    EXPECT_EQ(w.status, 200);
    EXPECT_THAT(w.body, ::testing::Not(HasSubstr("<script>")));
    // The quote must be escaped too, not only the angle brackets: the address also stands inside
    // the attributes of the link and the refresh tag.
    EXPECT_THAT(w.body, HasSubstr("http://a&#34;&gt;&lt;script&gt;x&lt;/script&gt;:"));
}

// The ports come in a fixed order: HTTP, HTTPS, then 80 for Let's Encrypt. Port 80 is not listed
// twice: with plain HTTP on 80 the result is {80, 443}. An empty "https_le_controle" counts as the
// check over HTTP, and a running HTTPS port of 8443 goes before a stored 443.
TEST_F(NetwerkTest, FirewallPoorten) {
    struct Geval {
        std::string naam;
        std::map<std::string, std::string> instellingen;
        int poort;
        int httpsPoort;
        std::vector<int> verwacht;
    } gevallen[] = {
        {"zonder https", {}, 8484, 0, {8484}},
        {"eigen certificaat", {{"https_bron", "eigen"}}, 8484, 0, {8484, 443}},
        {"letsencrypt over http", {{"https_bron", "letsencrypt"}}, 8484, 0, {8484, 443, 80}},
        {"letsencrypt over dns", {{"https_bron", "letsencrypt"}, {"https_le_controle", "dns"}}, 8484, 0, {8484, 443}},
        {"http op 80 met letsencrypt", {{"https_bron", "letsencrypt"}}, 80, 0, {80, 443}},
        {"ingestelde https-poort", {{"https_bron", "upload"}, {"https_poort", "9443"}}, 8484, 0, {8484, 9443}},
        {"lopende https-poort wint", {{"https_bron", "upload"}, {"https_poort", "443"}}, 8484, 8443, {8484, 8443}},
    };
    for (const auto& g : gevallen) {
        // Cleared for each case, or the "dns" of the fourth would carry over to the fifth, which
        // would then no longer show that a double 80 is left out.
        for (const char* k : {"https_bron", "https_le_controle", "https_poort"}) ASSERT_TRUE(db_->ZetInstelling(k, ""));
        for (const auto& [k, v] : g.instellingen) ASSERT_TRUE(db_->ZetInstelling(k, v));
        EXPECT_EQ(firewallPoorten(*db_, g.poort, g.httpsPoort), g.verwacht) << g.naam;
    }
}

// Follows the setting "firewall_regel" through its life: without it a start leaves the firewall
// alone, opening by button sets it, and closing by button takes it away again.
TEST_F(NetwerkTest, RegelTerugBijStartAlsDeDeskHemOpende) {
    herstelFirewall(*web_);
    {
        std::lock_guard slot(mu_);
        EXPECT_THAT(geopend_, IsEmpty()) << "never opened by the desk";
    }
    ASSERT_EQ(post("/instellingen/firewall", velden({{"actie", "open"}}), beheerder_).status, 303);
    {
        std::lock_guard slot(mu_);
        regel_ = false;  // a reboot emptied nftables
        geopend_.clear();
    }
    herstelFirewall(*web_);
    {
        std::lock_guard slot(mu_);
        EXPECT_THAT(geopend_, ElementsAre(std::vector<int>{poort_}));
    }
    ASSERT_EQ(post("/instellingen/firewall", velden({{"actie", "sluit"}}), beheerder_).status, 303);
    herstelFirewall(*web_);
    std::lock_guard slot(mu_);
    EXPECT_THAT(geopend_, ElementsAre(std::vector<int>{poort_})) << "closed on purpose: stays closed";
}

// A new port is only listened on after the restart: until then the rule lets in both ports,
// taking the change back narrows it to the running port again, and the start after a restart
// leaves only the port listened on.
TEST_F(NetwerkTest, RegelVolgtDePoortWaaropDeDeskLuistert) {
    const int vrij = http::testing::FreePort();
    // Posts a port and returns the port sets the firewall was asked to open during that post
    // alone, since the list is emptied each time. The lock is taken only after the post has
    // returned.
    auto sla = [&](int poort, bool firewallMee) {
        http::Values form = velden({{"poort", std::to_string(poort)}});
        if (firewallMee) form.Set("firewall_mee", "1");
        EXPECT_EQ(post("/instellingen/netwerk", form, beheerder_).headers.Get("Location"),
                  "/instellingen?melding=poort#netwerk");
        std::lock_guard slot(mu_);
        auto uit = geopend_;
        geopend_.clear();
        return uit;
    };
    EXPECT_THAT(sla(vrij, true), ElementsAre(std::vector<int>{poort_, vrij}));
    // The firewall box is not ticked here, yet the rule is replaced: the desk's rule still admits
    // the abandoned port and has to be narrowed.
    EXPECT_THAT(sla(poort_, false), ElementsAre(std::vector<int>{poort_})) << "taken back";
    EXPECT_THAT(sla(poort_, false), IsEmpty()) << "nothing to take back";
    // Narrowing the rule does not give it up: the setting stays "1", so the next start still puts
    // the rule back.
    EXPECT_EQ(db_->Instelling("firewall_regel"), "1");

    EXPECT_THAT(sla(vrij, true), ElementsAre(std::vector<int>{poort_, vrij}));
    // The stored port is still the new one at this point, while the desk listens on the old. The
    // rule must follow the running port, not the setting.
    herstelFirewall(*web_);  // as after a restart that kept the running port
    std::lock_guard slot(mu_);
    EXPECT_TRUE(regel_);
    EXPECT_THAT(geopend_, ElementsAre(std::vector<int>{poort_})) << "replaced although it existed";
}

}  // namespace
}  // namespace orvanta::web
