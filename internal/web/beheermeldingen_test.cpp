// Administrator notices: which settings bring each one up, their order,
// seriousness and buttons; the uploaded certificate's end of validity; the
// firewall notice through the replaceable check; and the notices in the frame.
#include "web/beheermeldingen.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <map>
#include <memory>

#include "crypto/certificate_fixture.h"
#include "store/toestand.h"
#include "web/desk_testhulp.h"
#include "web/kader.h"
#include "web/melderbericht.h"
#include "web/nepsmtp_testhulp.h"

namespace orvanta::web {

// Failure messages show the notice itself.
void PrintTo(const beheerMelding& m, std::ostream* os) {
    *os << "{" << m.Tekst << (m.Ernstig ? " [ernstig]" : "") << " actie=" << m.Actie << ":" << m.Waarde << ":"
        << m.ActieTekst << " weg=" << m.Weg << " link=" << m.Link << ":" << m.LinkTekst << "}";
}

namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using Klok = std::chrono::system_clock;

// A self-signed certificate whose validity ends at `einde`, as PEM.
std::string maakCertificaat(Klok::time_point einde) {
    // A time_t counts whole seconds, so an end taken from the running clock loses its fraction.
    // The test of the exact 21-day edge starts from a whole-second end for that reason.
    return crypto::fixture::SelfSignedPem(Klok::to_time_t(einde), "desk.voorbeeld.nl");
}

// A private key block, as an upload that lists the key before the certificate has it.
std::string sleutelPEM() {
    return crypto::fixture::PrivateKeyPem();
}

// Leaves Actie, Waarde, ActieTekst and Weg empty. Since the tests compare whole notices, an
// expectation built here also demands that the notice carries no form button.
beheerMelding metLink(std::string tekst, bool ernstig, std::string link, std::string linkTekst) {
    beheerMelding m;
    m.Tekst = std::move(tekst);
    m.Ernstig = ernstig;
    m.Link = std::move(link);
    m.LinkTekst = std::move(linkTekst);
    return m;
}

// Every setting a notice reads, cleared; the retention period as seeded (5 years).
const std::map<std::string, std::string> kLeeg = {
    {"bewaartermijn_gekozen", ""},
    {"archief_verwijder_na_jaren", "5"},
    {"achter_proxy", "0"},
    {"https_bron", ""},
    {"https_cert", ""},
};

// Runs the notices at two levels. `meldingen` calls the builder with hand-made circumstances, so
// ports, proxy sign and firewall state can differ per case; the later tests go through
// beheerMeldingen or a fetched page, where the server supplies those itself.
class BeheerMeldingenTest : public test::DeskTest {
  protected:
    // Settings by key; "firewall_vraag" is the first-run record's value; "toestand:<subject>" makes that subject's last
    // outcome a failure with the value as its detail; "poort" and "https_terugval" record a fallback from the port in
    // the value, as the desk's start and its HTTPS service do.
    void zet(const std::map<std::string, std::string>& instellingen) {
        // Everything is reset before the given values are written, so a test can call this
        // repeatedly and no case inherits a notice from the one before. With the seeded period of
        // 5 years the retention notice stays away unless a case changes it.
        for (const auto& [k, v] : kLeeg) ASSERT_TRUE(db_->ZetInstelling(k, v));
        ASSERT_TRUE(store::ZetToestandWaarde(*db_, store::toestand::Start, "firewall_vraag", ""));
        // Outcomes stand apart from the settings and are wiped by subject. A new notice that reads
        // another subject needs it added here, or a failure recorded by one case shows up in the
        // next.
        for (auto onderwerp : {store::toestand::Backup, store::toestand::Herstel, store::toestand::Https,
                               store::toestand::Poort, store::toestand::HttpsTerugval})
            ASSERT_TRUE(store::WisToestand(*db_, onderwerp));
        for (const auto& [k, v] : instellingen) {
            if (k.starts_with("toestand:")) {
                // The prefix "toestand:" is 9 characters long, so "toestand:backup" records a
                // failure for the subject "backup".
                ASSERT_TRUE(store::ZetToestandFout(*db_, k.substr(9), Fout(v)));
            } else if (k == "poort") {
                // The record holds both ports, the wanted one from the case and 8484 as the one
                // used instead. The bind error is stored beside them as inner detail, and the
                // expected texts show the general phrase in its place.
                ASSERT_TRUE(store::ZetToestand(
                    *db_, store::toestand::Poort, store::ToestandSoort::fout, "melding.poort_terugval",
                    store::SchrijfWaarden({{"poort", v}, {"terug", "8484"}, {"fout", "toestand.fout_algemeen"}}),
                    "bind: address already in use"));
            } else if (k == "https_terugval") {
                // Only the port that could not be opened is recorded. Whether HTTPS runs elsewhere
                // now comes from `httpsPoort` in the circumstances, which is why the same record
                // gives a notice in one case and none in another.
                ASSERT_TRUE(store::ZetToestand(*db_, store::toestand::HttpsTerugval, store::ToestandSoort::fout,
                                               "toestand.fout_algemeen", store::SchrijfWaarden({{"poort", v}}),
                                               "listen tcp :443: bind: address already in use"));
            } else if (k == "firewall_vraag") {
                ASSERT_TRUE(store::ZetToestandWaarde(*db_, store::toestand::Start, k, v));
            } else {
                ASSERT_TRUE(db_->ZetInstelling(k, v));
            }
        }
    }

    // Takes the texts from the server's own catalogue but nothing else from its state: ports,
    // proxy sign and firewall answer are those in `o`.
    std::vector<beheerMelding> meldingen(const MeldingOmstandigheden& o, std::string_view taal = "nl") {
        return bouwBeheerMeldingen(*db_, web_->talen(), taal, o);
    }

    // The defaults describe a closed firewall with a working button route. That alone brings up no
    // notice, because the firewall is asked only while "firewall_vraag" is "1".
    static MeldingOmstandigheden omstandigheden(platform::FirewallState firewall = platform::FirewallState::closed,
                                                bool route = true) {
        MeldingOmstandigheden o;
        o.httpPoort = 8484;
        // Captured by value, since the function is called after this helper has returned and its
        // parameter is gone.
        o.firewall = [firewall] { return firewall; };
        o.firewallRoute = route;
        return o;
    }
};

// Each expected notice is written out once and then shared by the table, so a change of wording,
// link or seriousness is made in one place for the single case and the combined one.
TEST_F(BeheerMeldingenTest, EachNoticeFollowsItsSettings) {
    const beheerMelding poort = metLink(
        "Poort 80 was niet te openen: er ging iets mis (de details staan in het logboek). Orvanta draait daarom op "
        "poort 8484.",
        true, "/instellingen#netwerk", "Naar netwerk");
    const beheerMelding backup =
        metLink("De laatste back-up is mislukt: er ging iets mis (de details staan in het logboek)", true,
                "/instellingen#bewaren", "Naar back-ups");
    const beheerMelding herstel = metLink(
        "Het terugzetten van de back-up is mislukt en niets is veranderd: er ging iets mis (de details staan "
        "in het logboek)",
        true, "/instellingen#bewaren", "Naar back-ups");
    const beheerMelding bewaren = metLink(
        "Er is geen bewaartermijn voor tickets ingesteld: ze blijven voor altijd bewaard. Kies een termijn (of laat "
        "hem bewust op 0) en sla op.",
        false, "/instellingen#bewaren", "Bewaartermijn kiezen");
    // The text comes from the catalogue itself, so this case checks when the proxy notice appears
    // and where it links, not its wording.
    const beheerMelding proxy =
        metLink(web_->talen().T("nl", "melding.proxy"), false, "/instellingen#beveiliging", "Naar beveiliging");
    const beheerMelding https =
        metLink("Er is een probleem met HTTPS: er ging iets mis (de details staan in het logboek)", true,
                "/instellingen/https", "Naar HTTPS");
    // In the warning colour, unlike the fallback of the desk's own port above, which is in the
    // alarm colour.
    const beheerMelding terugval = metLink(
        "Poort 443 was niet te openen: er ging iets mis (de details staan in het logboek). HTTPS draait daarom op "
        "poort 8443.",
        false, "/instellingen/https", "Naar HTTPS");
    // Built by hand because this notice has a form and no link. Weg is the value its second button
    // posts, and Ernstig keeps its default of false.
    beheerMelding firewall;
    firewall.Tekst =
        "Andere pc's op het netwerk kunnen Orvanta nog niet bereiken: de firewall van deze server laat poort 8484 niet "
        "door.";
    firewall.Actie = "/instellingen/firewall";
    firewall.Waarde = "open";
    firewall.ActieTekst = "Firewall openzetten";
    firewall.Weg = "later";

    // The rows fill these members by position, so a new member belongs at the end or every row
    // shifts.
    struct Geval {
        std::string naam;
        std::map<std::string, std::string> instellingen;
        bool proxyGezien = false;
        int httpsPoort = 0;
        platform::FirewallState firewall = platform::FirewallState::closed;
        std::vector<beheerMelding> verwacht;
    };
    // Neighbouring rows differ in one condition to show that both halves are needed. A retention
    // period of 0 is noticed unless "bewaartermijn_gekozen" is "1", an HTTPS failure counts only
    // with a source set, and a recorded fallback from 443 counts while the listener runs on 8443,
    // but not on 443 or with no listener (0).
    const Geval gevallen[] = {
        {"niets aan de hand", {}, false, 0, platform::FirewallState::closed, {}},
        {"poort teruggevallen", {{"poort", "80"}}, false, 0, platform::FirewallState::closed, {poort}},
        {"back-up mislukt", {{"toestand:backup", "schijf vol"}}, false, 0, platform::FirewallState::closed, {backup}},
        {"terugzetten mislukt",
         {{"toestand:herstel", "bijlage a.txt: schijf vol"}},
         false,
         0,
         platform::FirewallState::closed,
         {herstel}},
        {"bewaartermijn 0",
         {{"archief_verwijder_na_jaren", "0"}},
         false,
         0,
         platform::FirewallState::closed,
         {bewaren}},
        {"bewaartermijn leeg",
         {{"archief_verwijder_na_jaren", ""}},
         false,
         0,
         platform::FirewallState::closed,
         {bewaren}},
        {"bewaartermijn bewust 0",
         {{"archief_verwijder_na_jaren", "0"}, {"bewaartermijn_gekozen", "1"}},
         false,
         0,
         platform::FirewallState::closed,
         {}},
        {"proxy gezien", {}, true, 0, platform::FirewallState::closed, {proxy}},
        {"proxy gezien, instelling aan", {{"achter_proxy", "1"}}, true, 0, platform::FirewallState::closed, {}},
        {"https-fout zonder bron",
         {{"toestand:https", "handdruk mislukt"}},
         false,
         0,
         platform::FirewallState::closed,
         {}},
        {"https-fout",
         {{"toestand:https", "handdruk mislukt"}, {"https_bron", "eigen"}},
         false,
         0,
         platform::FirewallState::closed,
         {https}},
        {"https op reservepoort",
         {{"https_terugval", "443"}},
         false,
         8443,
         platform::FirewallState::closed,
         {terugval}},
        {"https weer op 443", {{"https_terugval", "443"}}, false, 443, platform::FirewallState::closed, {}},
        {"geen https-luisteraar", {{"https_terugval", "443"}}, false, 0, platform::FirewallState::closed, {}},
        {"firewall dicht", {{"firewall_vraag", "1"}}, false, 0, platform::FirewallState::closed, {firewall}},
        {"firewall open", {{"firewall_vraag", "1"}}, false, 0, platform::FirewallState::open, {}},
        // Nothing seen (no nft, no permission): no notice.
        {"firewall onbekend", {{"firewall_vraag", "1"}}, false, 0, platform::FirewallState::unknown, {}},
        {"firewall-vraag beantwoord", {{"firewall_vraag", "0"}}, false, 0, platform::FirewallState::closed, {}},
        {"alles tegelijk, in vaste volgorde",
         {{"poort", "80"},
          {"toestand:backup", "schijf vol"},
          {"archief_verwijder_na_jaren", "0"},
          {"toestand:https", "handdruk mislukt"},
          {"https_bron", "eigen"},
          {"https_terugval", "443"},
          {"firewall_vraag", "1"}},
         true,
         8443,
         platform::FirewallState::closed,
         {poort, backup, bewaren, proxy, https, terugval, firewall}},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.naam);
        zet(g.instellingen);
        auto o = omstandigheden(g.firewall);
        o.proxyGezien = g.proxyGezien;
        o.httpsPoort = g.httpsPoort;
        // Compares the full lists, so a surplus notice or a changed order fails as well as a wrong
        // text.
        EXPECT_EQ(meldingen(o), g.verwacht);
    }
}

TEST_F(BeheerMeldingenTest, TextsFollowTheLanguage) {
    zet({{"poort", "80"}, {"toestand:backup", "disk full"}, {"firewall_vraag", "1"}});
    auto o = omstandigheden();
    // Differs from the 8484 in the stored fallback on purpose. The port notice must repeat the
    // recorded 8484, while the firewall notice must name the port in the circumstances, 9090.
    o.httpPoort = 9090;
    auto en = meldingen(o, "en");
    ASSERT_EQ(en.size(), 3u);
    EXPECT_EQ(en[0].Tekst,
              "Port 80 could not be opened: something went wrong (the details are in the log). Orvanta therefore runs "
              "on port 8484.");
    EXPECT_EQ(en[0].LinkTekst, "Go to network");
    EXPECT_EQ(en[1].Tekst, "The last backup failed: something went wrong (the details are in the log)");
    EXPECT_EQ(en[2].Tekst,
              "Other PCs on the network cannot reach Orvanta yet: the firewall of this server does not let port 9090 "
              "through.");
    EXPECT_EQ(en[2].ActieTekst, "Open the firewall");
}

TEST_F(BeheerMeldingenTest, FirewallButtonsOnlyWithTheirRoute) {
    zet({{"firewall_vraag", "1"}});
    // Without the route the text must still appear; only the buttons go, since their form would
    // post to an address that nothing serves.
    auto lijst = meldingen(omstandigheden(platform::FirewallState::closed, false));
    ASSERT_EQ(lijst.size(), 1u);
    EXPECT_THAT(lijst[0].Tekst, HasSubstr("de firewall van deze server laat poort 8484 niet door"));
    EXPECT_EQ(lijst[0].Actie, "");
    EXPECT_EQ(lijst[0].Weg, "");
    // The desk's own route table serves the buttons' route.
    zetFirewallHaken(*web_, test::firewallIn([] { return platform::FirewallState::closed; }));
    // Asks the server this time, so the presence of the route comes from its own table and no
    // longer from a flag set by the test.
    const auto notities = beheerMeldingen(*web_, "nl");
    ASSERT_EQ(notities.size(), 1u);
    EXPECT_EQ(notities[0].Actie, "/instellingen/firewall");
    EXPECT_EQ(notities[0].Waarde, "open");
    EXPECT_EQ(notities[0].Weg, "later");
}

TEST_F(BeheerMeldingenTest, UploadedCertificateCloseToItsEnd) {
    const auto nu = Klok::now();
    // The text is left empty because it holds a date that moves with the day of the run. The loop
    // checks its fixed opening apart and then compares all the other fields.
    const beheerMelding verwacht = metLink("", true, "/instellingen/https?stap=upload", "Certificaat vervangen");
    struct Geval {
        std::string naam;
        std::string bron;
        std::string cert;
        bool getoond;
    } gevallen[] = {
        {"10 dagen", "upload", maakCertificaat(nu + std::chrono::days(10)), true},
        {"60 dagen", "upload", maakCertificaat(nu + std::chrono::days(60)), false},
        {"gisteren verlopen", "upload", maakCertificaat(nu - std::chrono::days(1)), true},
        {"eigen certificaat", "eigen", maakCertificaat(nu + std::chrono::days(10)), false},
        {"sleutel eerst", "upload", sleutelPEM() + maakCertificaat(nu + std::chrono::days(10)), false},
        {"geen pem", "upload", "geen certificaat", false},
        {"kapotte inhoud", "upload", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n", false},
        {"leeg", "upload", "", false},
    };
    // The key-first row holds the same ten-day certificate as the first row and still expects
    // nothing, because only the first PEM block is read. Unreadable or empty content likewise
    // gives no notice and no error.
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.naam);
        // An empty certificate brings up no notice, so a fixture that failed to make one would let
        // the rows expecting silence pass for the wrong reason. Only the row "leeg" may be empty.
        ASSERT_FALSE(g.cert.empty() && g.naam != "leeg");
        zet({{"https_bron", g.bron}, {"https_cert", g.cert}});
        auto o = omstandigheden();
        // The same instant the certificates were dated from, so the distance to the end does not
        // depend on how long the test has been running.
        o.nu = nu;
        auto lijst = meldingen(o);
        if (!g.getoond) {
            EXPECT_THAT(lijst, IsEmpty());
            continue;
        }
        ASSERT_EQ(lijst.size(), 1u);
        EXPECT_THAT(lijst[0].Tekst, HasSubstr("Het geüploade certificaat voor https verloopt op "));
        beheerMelding zonderTekst = lijst[0];
        zonderTekst.Tekst.clear();
        EXPECT_EQ(zonderTekst, verwacht);
    }

    // The edge of the 21 days, and the date as day-month-year. The end lies at noon
    // UTC, so every time zone within eleven hours of it shows the same day.
    Klok::time_point einde = Klok::from_time_t(1907755200);  // 15-06-2030 12:00 UTC
    // The certificate first in a chain: only the first block counts.
    zet({{"https_bron", "upload"},
         {"https_cert", maakCertificaat(einde) + maakCertificaat(einde - std::chrono::days(400))}});
    auto o = omstandigheden();
    // Leaves 20 days, 23 hours and 59 minutes, just under the limit, so the notice must show. The
    // second certificate in the chain ended 400 days earlier and must not supply the date.
    o.nu = einde - std::chrono::days(21) + std::chrono::minutes(1);
    auto lijst = meldingen(o);
    ASSERT_EQ(lijst.size(), 1u);
    EXPECT_EQ(lijst[0].Tekst,
              "Het geüploade certificaat voor https verloopt op 15-06-2030. Upload op tijd een nieuw certificaat; "
              "daarna geeft de browser een foutmelding.");
    // Exactly 21 days left is not fewer than 21, so the notice stays away.
    o.nu = einde - std::chrono::days(21);
    EXPECT_THAT(meldingen(o), IsEmpty());
}

TEST_F(BeheerMeldingenTest, FirewallNoticeAsksTheChecklistsCheckOnlyWhenOffered) {
    int gevraagd = 0;
    platform::FirewallState regel = platform::FirewallState::closed;
    // The counter and the answer are captured by reference, so the test can change `regel` later
    // without setting the hooks again.
    zetFirewallHaken(*web_, test::firewallIn([&] {
        ++gevraagd;
        return regel;
    }));
    // Builds the notices anew on each call and picks the one that speaks of the firewall, so other
    // notices cannot disturb the checks; nullopt means it was not shown.
    auto firewall = [&] {
        for (const auto& m : beheerMeldingen(*web_, "nl"))
            if (m.Tekst.find("firewall") != std::string::npos) return std::optional<beheerMelding>(m);
        return std::optional<beheerMelding>();
    };

    zet({{"firewall_vraag", "0"}});
    EXPECT_EQ(firewall(), std::nullopt);
    // With the question answered the check must not run at all, not merely have its result
    // dropped: these notices are built for every page view.
    EXPECT_EQ(gevraagd, 0);

    zet({{"firewall_vraag", "1"}});
    auto m = firewall();
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(gevraagd, 2) << "the rule, and whether the firewall holds traffic back";
    EXPECT_THAT(m->Tekst, HasSubstr("laat poort " + std::to_string(poort_) + " niet door"));
    EXPECT_EQ(m->Actie, "/instellingen/firewall");

    // From here the question stays open and only the answer changes. Open, unknown and unblocked
    // must each silence the notice, which leaves closed as the state that shows it.
    regel = platform::FirewallState::open;
    EXPECT_EQ(firewall(), std::nullopt);
    regel = platform::FirewallState::unknown;
    EXPECT_EQ(firewall(), std::nullopt);
    // No firewall that holds anything back: nobody is kept out, so there is nothing to say.
    regel = platform::FirewallState::unblocked;
    EXPECT_EQ(firewall(), std::nullopt);
}

TEST_F(BeheerMeldingenTest, AnAdministratorsPageShowsTheNoticesAnAgentsDoesNot) {
    std::string beheer = sessie("Bea Beheer", "bea@voorbeeld.nl", "beheerder");
    std::string agent = sessie("Arie Agent", "arie@voorbeeld.nl", "agent");
    // The page builds its notices from the server's state, so the firewall's answer has to come
    // through the server's hooks here, not through hand-made circumstances.
    zetFirewallHaken(*web_, test::firewallIn([] { return platform::FirewallState::closed; }));
    // The detail starts with a plain word ahead of its angle brackets, so the search for "schijf"
    // below finds a leak whether or not the page escaped the text.
    zet({{"toestand:backup", "schijf <vol>"}, {"firewall_vraag", "1"}});

    auto a = get("/profiel", beheer);
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_THAT(a.body, HasSubstr("<div class=\"melding ernstig\" role=\"status\">\n"
                                  "<span class=\"tekst\">De laatste back-up is mislukt: er ging iets mis (de details "
                                  "staan in het logboek)</span>"));
    // The inner error text is for the log, never for a page.
    EXPECT_THAT(a.body, Not(HasSubstr("schijf")));
    EXPECT_THAT(a.body, HasSubstr("<a class=\"knop tweede klein\" href=\"/instellingen#bewaren\">Naar back-ups</a>"));
    // The firewall notice with its two buttons.
    EXPECT_THAT(a.body, HasSubstr("de firewall van deze server laat poort"));
    // Both buttons sit in one form and share the field name "actie"; only the value, "open" or
    // "later", tells the route which was pressed.
    EXPECT_THAT(a.body, HasSubstr("<form method=\"post\" action=\"/instellingen/firewall\">"));
    EXPECT_THAT(a.body, HasSubstr("<button type=\"submit\" class=\"knop klein\" name=\"actie\" value=\"open\">"
                                  "Firewall openzetten</button>"
                                  "<button type=\"submit\" class=\"knop tweede klein\" name=\"actie\" "
                                  "value=\"later\">Niet nu</button>"));

    // The same page under the same settings, so the role of the session is the only difference.
    // The firewall notice is looked for by its form address, which does not depend on wording or
    // port.
    auto b = get("/profiel", agent);
    ASSERT_EQ(b.status, 200) << b.body;
    EXPECT_THAT(b.body, Not(HasSubstr("De laatste back-up is mislukt")));
    EXPECT_THAT(b.body, Not(HasSubstr("/instellingen/firewall")));
}

// A caller's mail that the mail server does not take is said to administrators, on every
// page's frame and on the SMTP card, in the reader's language with the class of the failure
// and never its inner text; the next mail that goes out takes the notice away.
TEST_F(BeheerMeldingenTest, AFailedCallerMailIsNoticedUntilTheNextDelivery) {
    const std::string beheer = sessie("Bea Beheer", "bea@voorbeeld.nl", "beheerder");
    const std::string agent = sessie("Arie Agent", "arie@voorbeeld.nl", "agent");
    ASSERT_TRUE(db_->ZetInstelling(store::inst::SmtpHost, "127.0.0.1"));
    // Nothing listens on this port, so the connection is refused at once and the failure falls in
    // the class "cannot be reached" that the expected texts spell out.
    ASSERT_TRUE(db_->ZetInstelling(store::inst::SmtpPoort, std::to_string(test::NepSmtp::geslotenPoort())));
    ASSERT_TRUE(db_->ZetInstelling(store::inst::SmtpVan, "desk@voorbeeld.nl"));
    ASSERT_TRUE(db_->ZetInstelling(store::inst::Tijdzone, "Europe/Amsterdam"));
    // A fixed clock makes the time in the notice predictable: 08:00 UTC on 2 March is 09:00 in
    // Amsterdam, which is still on winter time (UTC+1) then.
    db_->ZetKlok([] { return std::chrono::sys_days{std::chrono::year{2026} / 3 / 2} + std::chrono::hours{8}; });
    store::NieuwTicket n;
    n.Onderwerp = "Printer";
    n.MelderEmail = "jan@elders.org";
    n.Kanaal = "web";
    const store::Ticket t = ticket(n);
    // The page is fetched straight after this call, so the failed delivery must be on record by
    // the time it returns.
    naarMelder(*web_, "gesloten", "Gesloten", "Je melding is gesloten.", t);

    const std::string nl =
        "Een mail aan een melder kon op 02-03-2026 09:00 niet worden verzonden: de server is niet bereikbaar: er "
        "luistert niets op dat adres en die poort, of de naam is onbekend. Deze melding verdwijnt na de volgende "
        "geslaagde verzending.";
    const std::string en =
        "A mail to a caller could not be sent at 02-03-2026 09:00: the server cannot be reached: nothing listens at "
        "that address and port, or the name is unknown. This notice goes away after the next successful delivery.";
    auto pagina = get("/profiel", beheer);
    ASSERT_EQ(pagina.status, 200) << pagina.body;
    EXPECT_THAT(pagina.body, HasSubstr("<span class=\"tekst\">" + nl + "</span>"));
    EXPECT_THAT(pagina.body, HasSubstr("href=\"/koppelingen#smtp\">Naar Verzenden (SMTP)</a>"));
    // The address of the mail server belongs to the inner error and may not reach the page, even
    // for an administrator.
    EXPECT_THAT(pagina.body, Not(HasSubstr("127.0.0.1")));
    // The failure was recorded once, before any reader was known. That the same record reads in
    // English here shows that the sentence is made when the page is built.
    EXPECT_THAT(get("/profiel", beheer, {{"Accept-Language", "en"}}).body, HasSubstr(en));
    // The card carries the same sentence as the frame, but with its own class "verzendfout", which
    // the last check of this test relies on.
    EXPECT_THAT(get("/koppelingen", beheer).body, HasSubstr("<div class=\"melding ernstig verzendfout\" "
                                                            "role=\"alert\">" +
                                                            nl + "</div>"));
    EXPECT_THAT(get("/profiel", agent).body, Not(HasSubstr("Een mail aan een melder")));

    test::NepSmtp smtp;
    // Only the port changes; host, sender and ticket stay as they were, so the outcome of the
    // delivery is the one thing that differs.
    ASSERT_TRUE(db_->ZetInstelling(store::inst::SmtpPoort, std::to_string(smtp.poort)));
    naarMelder(*web_, "gesloten", "Gesloten", "Je melding is gesloten.", t);
    // Proves that the mail did arrive, so the notice disappears because of a delivery and not
    // because sending was skipped.
    EXPECT_EQ(smtp.ontvangers(), std::vector<std::string>{"jan@elders.org"});
    // The clock still stands at the same moment, so a second failure would carry this very time
    // and be caught here too.
    EXPECT_THAT(get("/profiel", beheer).body, Not(HasSubstr("kon op 02-03-2026 09:00 niet worden verzonden")));
    EXPECT_THAT(get("/koppelingen", beheer).body, Not(HasSubstr("verzendfout")));
}

}  // namespace
}  // namespace orvanta::web
