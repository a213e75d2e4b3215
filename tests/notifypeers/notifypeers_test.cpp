// Staff notifications through real mail servers and the fake of Microsoft's services:
// both mail routes into real mailboxes (the digest as framed HTML with the logo inline, a
// plain text in the same frame), and one whole pass on seeded data.
#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "fake_microsoft/fakehulp.h"
#include "mailpeers/peerhulp.h"
#include "notify/bezorging.h"
#include "notify/werker.h"
#include "store/event.h"
#include "store/gebruikers.h"
#include "store/meldingen.h"
#include "store/testhulp.h"
#include "teams/chat.h"

namespace orvanta::notify {
namespace {

using nlohmann::json;

// Every leaf part of a message by media type ("text/plain", "image/png", ...), decoded.
std::map<std::string, std::string> delen(const std::string& ruw) {
    // A type that occurs twice keeps only its last part, and an unparsable message gives an empty
    // map, so lookups by the tests then find nothing and fail.
    std::map<std::string, std::string> uit;
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(ruw.data(), ruw.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* msg = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    g_object_unref(stream);
    if (msg == nullptr) return uit;
    // GMime takes a plain C callback, so the lambda captures nothing and the result map travels
    // through the data pointer.
    g_mime_message_foreach(
        msg,
        [](GMimeObject*, GMimeObject* deel, gpointer data) {
            // The walk also visits multipart containers, which have no content of their own to
            // decode.
            if (!GMIME_IS_PART(deel)) return;
            GMimeContentType* t = g_mime_object_get_content_type(deel);
            const std::string soort =
                std::string(g_mime_content_type_get_media_type(t)) + "/" + g_mime_content_type_get_media_subtype(t);
            std::string inhoud = peers::detail::deelInhoud(GMIME_PART(deel));
            // Only text loses its carriage returns, so that searches work on LF line ends. An
            // image may hold byte 13 as data and has to stay byte for byte equal to the logo.
            if (soort.starts_with("text/")) std::erase(inhoud, '\r');
            (*static_cast<std::map<std::string, std::string>*>(data))[soort] = inhoud;
        },
        &uit);
    // The parts belong to the message, so it is released only after the walk has copied their
    // contents into strings.
    g_object_unref(msg);
    return uit;
}

// Gives each test an empty fake of Microsoft's services, a store whose mail settings point at the
// run's postfix, and a loaded catalogue. Logo and Teams link are left to the tests that need them.
class DigestPeers : public store::test::StoreTest {
  protected:
    void SetUp() override {
        // Checked first because every later call to the fake needs its address; the fatal failure
        // ends SetUp here.
        ASSERT_FALSE(fake::adres().empty()) << "start this program with tests/fake_microsoft/run.sh";
        fake::stuur("reset");
        // The mail settings below are written through store_, so the base fixture has to be set up
        // before them.
        StoreTest::SetUp();
        peers::vertrouwCa();
        ASSERT_NO_FATAL_FAILURE(peers::zetMailserver(*store_));
        catalogus_.Herlaad();
    }
    // ASSERT_TRUE only leaves this helper, not the test that calls it, hence the
    // ASSERT_NO_FATAL_FAILURE around the calls.
    void zet(std::string_view k, std::string_view v) { ASSERT_TRUE(store_->ZetInstelling(k, v)) << k; }
    // Returns the bytes written, for comparison with the image part of a delivered mail. Because
    // it returns a value it can't use ASSERT_TRUE, which needs a void function.
    std::string zetLogo() {
        std::filesystem::create_directories(map_.pad() / "logo");
        // The bytes run 7, 38, 69 and so on, which is no PNG image, though the tests expect the
        // part as image/png: the type can't come from the contents.
        const std::string logo = peers::bytes(300, 7);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the setting names it.
        std::ofstream(map_.pad() / "logo" / "logo.png", std::ios::binary) << logo;
        EXPECT_TRUE(store_->ZetInstelling("organisatie_logo", "logo.png"));
        return logo;
    }
    // The desk's Teams link to the fake for the service account, with the channel
    // "k1" of team "team-1" to post in, and channel posting of notifications on.
    void koppelTeams() {
        const std::string tenant = "72f988bf-86f1-41af-91ab-2d7cd011db47";
        fake::stuur("account", {{"tid", tenant}, {"oid", "svc-1"}, {"upn", "desk@contoso.nl"}});
        fake::stuur("team",
                    {{"id", "team-1"},
                     {"displayName", "Servicedesk"},
                     {"kanalen", {{{"id", "k1"}, {"displayName", "Meldingen"}, {"berichten", json::array()}}}}});
        // The fake issues the refresh token itself, for the scope the desk's own code asks for, so
        // a change of that scope carries through to the test.
        std::string refresh = fake::stuur("refresh_token", {{"client_id", "14d82eec-204b-4c2f-b7e8-296a70dab67e"},
                                                            {"scope", teams::StandaardChatScope()}})["refresh_token"];
        ASSERT_TRUE(store_->ZetGeheim("ms_refresh", refresh));
        // Sign-in and Graph calls both go to the fake's address. The team and channel ids have to
        // equal those registered above.
        for (auto [k, v] : {std::pair<std::string, std::string>{"teams_tenant", tenant},
                            {"graph_login", fake::adres()},
                            {"graph_basis", fake::adres() + "/v1.0"},
                            {"teams_kanaal_team", "team-1"},
                            {"teams_kanaal_id", "k1"},
                            {"ms_kanaal_posten", "1"},
                            {"meldingen_kanaal", "1"}})
            ASSERT_NO_FATAL_FAILURE(zet(k, v));
    }
    i18n::Catalogus catalogus_;
};

// Three notifications for two addresses make two mails. The two for melder are not adjacent in the
// list, so grouping by neighbours alone would split them.
TEST_F(DigestPeers, OneFramedDigestWithLogoAndTextPerAddress) {
    const std::string logo = zetLogo();
    // The address is stored with a closing slash, while the expected digest below is built without
    // one: sending has to trim it.
    ASSERT_TRUE(store_->ZetInstelling("publieke_url", "https://desk.example.nl/"));
    const Vertaler t{&catalogus_, "nl"};
    const std::vector<startMelding> meldingen = {
        {1, "melder@test.local", "a", "nieuw_ticket", "T-1", "Printer <stuk> & meer"},
        {2, "kopie@test.local", "b", "nieuw_ticket", "T-1", "Printer <stuk> & meer"},
        {1, "melder@test.local", "c", "op_deadline", "T-2", "Scherm"},
    };

    stuurMails(*store_, t, meldingen);

    const std::string ruw = peers::wachtOp("melder", 1).at(0);
    EXPECT_EQ(peers::leesTerug(ruw).onderwerp, "Orvanta: meldingen");
    auto d = delen(ruw);
    // Entries 0 and 2 are those for melder, in list order. The expected HTML is searched for, not
    // compared whole, because the frame surrounds it.
    auto [tekst, html] = meldingenMail(t, {meldingen[0], meldingen[2]}, "https://desk.example.nl");
    // Uses contains because d[...] would add an empty entry for a missing type and hide the
    // difference between absent and empty.
    EXPECT_FALSE(d.contains("text/plain")) << "the HTML mail carries the HTML alone";
    EXPECT_NE(d["text/html"].find(html), std::string::npos) << "the digest sits whole inside the frame";
    EXPECT_NE(d["text/html"].find("cid:logo@brennick"), std::string::npos);
    EXPECT_NE(d["text/html"].find("Printer &lt;stuk&gt; &amp; meer"), std::string::npos);
    EXPECT_EQ(d["image/png"], logo);
    EXPECT_EQ(peers::wachtOp("kopie", 1).size(), 1u) << "each address gets its own digest";

    // The plain-text route: the text in the same frame with the same logo.
    ASSERT_TRUE(stuurMail(*store_, "stapel@test.local", "Rapport", "Regel 1 <a>\nRegel 2"));
    auto r = delen(peers::wachtOp("stapel", 1).at(0));
    EXPECT_NE(r["text/html"].find("Regel 1 &lt;a&gt;"), std::string::npos) << r["text/html"];
    EXPECT_NE(r["text/html"].find("cid:logo@brennick"), std::string::npos);
    EXPECT_EQ(r["image/png"], logo);
}

// One ticket has to reach Anna through the app, mail and a Teams chat, and also the team's
// channel; a second pass must leave all four as they were.
TEST_F(DigestPeers, OnePassTellsTheAgentEverywhereAndTheNextPassNothingNew) {
    // This address equals that of the agent made below, which ties the desk's user to u-anna in
    // the fake.
    fake::stuur("gebruiker", {{"id", "u-anna"}, {"mail", "proef@test.local"}});
    ASSERT_NO_FATAL_FAILURE(koppelTeams());
    ASSERT_NO_FATAL_FAILURE(zet("melding_taal", "nl"));
    zetLogo();
    sql("UPDATE meldingsregels SET actief = 1, kanaal_app = 1, kanaal_mail = 1, kanaal_teams = 1");
    const int64_t anna = store::MaakGebruiker(*store_, "Anna", "proef@test.local", "agent", "").value();
    // Puts the account's creation well before that of the ticket, which is one hour before nu.
    sql("UPDATE users SET created_at = '2020-01-01T00:00:00.000Z'");
    // Subscribes Anna to every rule, after the update above has switched all rules and their
    // channels on.
    sql("INSERT INTO user_meldingsregels (user_id, regel_id) SELECT " + std::to_string(anna) +
        ", id FROM meldingsregels");
    sql("INSERT INTO tickets (nummer, onderwerp, status, prioriteit, created_at) VALUES ('T-1', 'Printer', 'nieuw', "
        "2, '" +
        store::TijdTekst(nu - std::chrono::hours(1)) + "')");

    Ronde(*store_, catalogus_);

    auto notificaties = store::LijstNotificaties(*store_, anna, false).value();
    ASSERT_EQ(notificaties.size(), 1u);
    // In the app as a code, read in each reader's language; Teams and mail in the language of messages.
    EXPECT_EQ(notificaties[0].Tekst, store::CodeRegel({"nieuw_ticket", {{"nummer", "T-1"}, {"onderwerp", "Printer"}}}));
    auto digest = delen(peers::wachtOp("proef", 1).at(0));
    EXPECT_NE(digest["text/html"].find("Nieuw ticket in je team (1)"), std::string::npos) << digest["text/html"];
    EXPECT_NE(digest["text/html"].find("cid:logo@brennick"), std::string::npos);
    auto chats = fake::lees("chats");
    ASSERT_EQ(chats.size(), 1u);
    // The parentheses keep the macro from splitting its arguments at the comma inside the braces.
    // Arrays compare in order, so the service account has to come first.
    EXPECT_EQ(chats[0]["leden"], (json{"svc-1", "u-anna"}));
    ASSERT_EQ(chats[0]["berichten"].size(), 1u);
    EXPECT_EQ(chats[0]["berichten"][0]["body"]["content"], "Nieuw ticket T-1: Printer");
    auto kanaal = fake::lees("teams")[0]["kanalen"][0]["berichten"];
    ASSERT_EQ(kanaal.size(), 1u);
    EXPECT_NE(kanaal[0]["body"]["content"].get<std::string>().find("Nieuw ticket T-1: Printer"), std::string::npos)
        << kanaal[0];

    // Time moves on but no ticket is added or changed, so each count below has to stay at one.
    nu += std::chrono::minutes(5);
    Ronde(*store_, catalogus_);

    EXPECT_EQ(store::LijstNotificaties(*store_, anna, false).value().size(), 1u);
    EXPECT_EQ(fake::lees("chats")[0]["berichten"].size(), 1u);
    EXPECT_EQ(fake::lees("teams")[0]["kanalen"][0]["berichten"].size(), 1u);
    // A mail sent after the second pass arrives as the second: the pass sent none.
    ASSERT_TRUE(stuurMail(*store_, "proef@test.local", "Merkteken", "na de tweede ronde"));
    auto daarna = peers::wachtOp("proef", 2);
    ASSERT_EQ(daarna.size(), 2u);
    EXPECT_EQ(peers::leesTerug(daarna[1]).onderwerp, "Merkteken");
}

// SetUp has already filled in the SMTP settings, so both routes are configured here and the active
// graph account has to win.
TEST_F(DigestPeers, MicrosoftMailboxGetsTheFramedHtmlAloneBeforeSmtp) {
    fake::stuur("app", {{"client_id", "app-1"}, {"secret", "geheim-1"}, {"roles", {"Mail.Send"}}});
    ASSERT_NO_FATAL_FAILURE(zet("graph_basis", fake::adres() + "/v1.0"));
    ASSERT_NO_FATAL_FAILURE(zet("graph_login", fake::adres()));
    ASSERT_NO_FATAL_FAILURE(zet("graph_tenant", "72f988bf-86f1-41af-91ab-2d7cd011db47"));
    ASSERT_NO_FATAL_FAILURE(zet("graph_client", "app-1"));
    ASSERT_TRUE(store_->ZetGeheim("graph_geheim", "geheim-1"));
    sql("INSERT INTO mail_accounts (adres, protocol, actief) VALUES ('desk@contoso.nl', 'graph', 1)");

    // The plain text and the HTML share no words, so the request shows which of the two was sent.
    ASSERT_TRUE(stuurMailHtml(*store_, "anna@klant.nl", "Orvanta: meldingen", "platte tekst", "<p>Binnen</p>"));

    auto verzonden = fake::verzoeken("/sendMail");
    ASSERT_EQ(verzonden.size(), 1u);
    EXPECT_NE(verzonden[0]["path"].get<std::string>().find("desk@contoso.nl"), std::string::npos);
    // The fake records the request body as a string, which has to be parsed before its fields can
    // be read.
    auto bericht = json::parse(verzonden[0]["body"].get<std::string>())["message"];
    EXPECT_EQ(bericht["body"]["contentType"], "HTML");
    const std::string inhoud = bericht["body"]["content"];
    EXPECT_NE(inhoud.find("<p>Binnen</p>"), std::string::npos);
    // The HTML passed in is a bare paragraph, so an html element can only come from the frame.
    EXPECT_NE(inhoud.find("<html"), std::string::npos) << "framed: " << inhoud;
    EXPECT_EQ(inhoud.find("platte tekst"), std::string::npos) << "the plain text does not go this way";
}

TEST_F(DigestPeers, ChannelPostHasALinePerRecipientUnderTheHeading) {
    ASSERT_NO_FATAL_FAILURE(koppelTeams());
    // koppelTeams has switched channel posting on; it goes off again to show that a complete link
    // alone posts nothing.
    ASSERT_NO_FATAL_FAILURE(zet("meldingen_kanaal", "0"));
    // A template that fills to nothing falls back to the heading.
    sql("UPDATE berichten SET tekst = '  {{onbekend}}  ' WHERE sleutel = 'teams_kanaal'");
    const Vertaler t{&catalogus_, "en"};
    const std::vector<startMelding> drie = {
        {1, "a@x.nl", "T-1 is due today", "op_deadline", "T-1", "x"},
        {2, "b@x.nl", "T-1 is due today", "op_deadline", "T-1", "x"},
        {3, "c@x.nl", "T-1 is due today", "op_deadline", "T-1", "x"},
    };
    // Asks the fake anew at each call, so every check sees the posts of that moment.
    auto posts = [] { return fake::lees("teams")[0]["kanalen"][0]["berichten"]; };

    stuurTeamsKanaal(*store_, t, drie);
    EXPECT_TRUE(posts().empty()) << "the switch is off";

    ASSERT_NO_FATAL_FAILURE(zet("meldingen_kanaal", "1"));
    stuurTeamsKanaal(*store_, t, drie);
    ASSERT_EQ(posts().size(), 1u);
    // All three lines read the same and still appear three times: one per recipient, with equal
    // texts not merged.
    EXPECT_EQ(teams::schoon(posts()[0]["body"]["content"].get<std::string>()),
              "Orvanta notifications:\n• T-1 is due today\n• T-1 is due today\n• T-1 is due today");
}

}  // namespace
}  // namespace orvanta::notify
