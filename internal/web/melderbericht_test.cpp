// Caller messages: which template is chosen, what is added to it, which channel
// carries it, and the settings routes of the caller templates, through the
// whole desk. No SMTP server is set up here, so a mail that is tried leaves
// "er is nog geen mailserver ingesteld om te versturen" as the last delivery's failure;
// the mail's arrival is shown against a real SMTP server in tests/nieuwpeers.
#include "web/melderbericht.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mail/route.h"
#include "store/adressen.h"
#include "store/teams.h"
#include "store/teksten.h"
#include "web/desk_testhulp.h"

namespace orvanta::web {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Form fields for a route test, added in the order given, so a case can list exactly the fields a
// browser would send and leave others out.
http::Values velden(std::initializer_list<std::pair<std::string, std::string>> paren) {
    http::Values v;
    for (const auto& [k, w] : paren) v.Add(k, w);
    return v;
}

// Desk with the default Teams delivery before and after every test. The delivery is one setting
// for the whole process, so a fake one left behind would carry over into the next test.
class Melderbericht : public test::DeskTest {
  protected:
    void SetUp() override {
        DeskTest::SetUp();
        // A fatal assertion in the base SetUp returns only from that function; this check stops
        // here as well, instead of going on with a half-built desk.
        ASSERT_FALSE(HasFailure());
        ZetMelderTeams(nullptr);
    }
    void TearDown() override {
        // Reset before the base teardown: the fake deliveries capture locals of the test body by
        // reference, and those are gone by now, so a later post through one would touch dead
        // objects.
        ZetMelderTeams(nullptr);
        DeskTest::TearDown();
    }

    // A fatal assertion here leaves only this helper: the test is marked as failed but runs on
    // with the old value of the setting.
    void zet(std::string_view sleutel, std::string_view waarde) {
        ASSERT_TRUE(store::test::ZetRuw(*db_, sleutel, waarde)) << sleutel;
    }
    // Plain SQL for states the tests set outside the store functions used here: a template's
    // language, a bulk switch-off, a ticket number of choice, a trigger that blocks a delete.
    void sqlUit(const std::string& tekst) {
        auto r = db_->Schrijf([&](sqlite::Database& d) { return d.exec(tekst); });
        ASSERT_TRUE(r.has_value()) << tekst << ": " << r.error().tekst();
    }
    // A caller template; taal NULL for a language-neutral one.
    int64_t sjabloon(std::string_view gebeurtenis, std::string_view doelgroep, int64_t team, std::string_view taal,
                     std::string_view onderwerp, std::string_view tekst = "Hallo {{melder}}", bool actief = true) {
        // Id 0 makes a new row. `onderwerp` is passed twice, as name and as subject, so a test can
        // recognise the row by the subject of a message or by its name in the settings list.
        auto id = store::ZetMelderSjabloon(*db_, 0, gebeurtenis, doelgroep, team, onderwerp, onderwerp, tekst, actief);
        EXPECT_TRUE(id.has_value());
        // The language goes in with a second statement because the store call above takes none. An
        // empty `taal` skips it and the row stays language-neutral.
        if (!taal.empty())
            sqlUit("UPDATE melder_sjablonen SET taal = '" + std::string(taal) +
                   "' WHERE id = " + std::to_string(id.value_or(0)));
        // After a failed insert this is 0 and the expectation above has already marked the test as
        // failed.
        return id.value_or(0);
    }
    // Other tests lean on these fixed values: the markup in the subject shows that mail text is
    // not escaped, "Jan" fills {{melder}}, and the word "kapot" betrays a page that shows the
    // ticket.
    store::Ticket melderTicket(std::string_view email, int64_t team = 0, std::string_view kanaal = "web") {
        store::NieuwTicket n;
        n.Onderwerp = "Printer <b>kapot</b>";
        n.Beschrijving = "Hij piept";
        n.MelderNaam = "Jan";
        n.MelderEmail = email;
        n.TeamID = team;
        n.Kanaal = kanaal;
        return ticket(n);
    }
    // "(niets)" stands for no message at all, so one string comparison covers both which template
    // was chosen and whether there was one.
    std::string onderwerpVan(std::string_view gebeurtenis, const store::Ticket& t, std::string_view tekst = "") {
        auto b = melderBericht(*web_, gebeurtenis, tekst, t);
        return b ? b->onderwerp : "(niets)";
    }
};

// The seeded templates with melding_taal empty: English, external unless the domain is internal.
TEST_F(Melderbericht, SeededChoiceIsEnglishAndByAudience) {
    zet("intern_domeinen", "voorbeeld.nl\n@Intern.NL ");
    const auto extern_ = melderTicket("jan@elders.org");
    const auto intern = melderTicket("Piet@intern.nl");
    const auto nummer = extern_.Nummer;
    EXPECT_EQ(onderwerpVan("nieuw", extern_), "[" + nummer + "] We have received your report");
    EXPECT_EQ(onderwerpVan("nieuw", intern), "[" + intern.Nummer + "] Your report has been registered");
    EXPECT_EQ(onderwerpVan("gesloten", extern_), "[" + nummer + "] Your report has been closed");
    zet("melding_taal", "nl");  // no Dutch-language rows: the language-neutral (Dutch) ones
    EXPECT_EQ(onderwerpVan("nieuw", extern_), "[" + nummer + "] We hebben je melding ontvangen");
    EXPECT_EQ(onderwerpVan("gesloten", intern), "[" + intern.Nummer + "] Melding gesloten");
}

// The seeded internal acknowledgement names the deadline; a ticket without one (automatic
// deadlines are off by default) says "none" in the message language, never "Deadline: .".
TEST_F(Melderbericht, AMissingDeadlineIsSaidAsNone) {
    zet("intern_domeinen", "intern.nl");
    const auto t = melderTicket("piet@intern.nl");
    // Precondition of the test: with a deadline on the ticket, the wording for a missing one would
    // never be reached.
    ASSERT_TRUE(t.OplossingVervalt.empty());
    auto b = melderBericht(*web_, "nieuw", "", t);
    ASSERT_TRUE(b);
    EXPECT_THAT(b->tekst, HasSubstr(". Deadline: none.\n"));
    zet("melding_taal", "nl");
    b = melderBericht(*web_, "nieuw", "", t);
    ASSERT_TRUE(b);
    EXPECT_THAT(b->tekst, HasSubstr(". Deadline: geen.\n"));
    EXPECT_THAT(b->tekst, Not(HasSubstr("Deadline: .")));
}

// The order: language and team, language and every team, the team's neutral one, the
// preferred one of the setting, the newest neutral general one; newest id first at each step.
TEST_F(Melderbericht, TemplateChoiceByLanguageTeamAndAge) {
    // `team` gets templates of its own below; `ander` gets none and shows what the general choice
    // yields at the same moment.
    const int64_t team = this->team("Facilitair");
    const int64_t ander = this->team("ICT");
    // No German template exists yet, so both language steps come up empty until the test adds rows
    // for them.
    zet("melding_taal", "de");
    const auto t = melderTicket("jan@elders.org", team);
    const auto tAnder = melderTicket("jan@elders.org", ander);

    // Nothing in German: the team's neutral template beats the preferred general one.
    EXPECT_EQ(onderwerpVan("nieuw", tAnder), "[" + tAnder.Nummer + "] We hebben je melding ontvangen");
    // Three neutral rows for one team, in order of id: the last is the newest but inactive, the
    // first is older, so the middle one must be chosen.
    sjabloon("nieuw", "extern", team, "", "neutraal team oud");
    sjabloon("nieuw", "extern", team, "", "neutraal team");
    sjabloon("nieuw", "extern", team, "", "neutraal team uit", "x", false);
    EXPECT_EQ(onderwerpVan("nieuw", t), "neutraal team");
    EXPECT_EQ(onderwerpVan("nieuw", tAnder), "[" + tAnder.Nummer + "] We hebben je melding ontvangen");

    // German for every team beats the team's neutral one; German for the team beats that.
    sjabloon("nieuw", "extern", 0, "de", "deutsch alle");
    EXPECT_EQ(onderwerpVan("nieuw", t), "deutsch alle");
    sjabloon("nieuw", "extern", team, "de", "deutsch team");
    EXPECT_EQ(onderwerpVan("nieuw", t), "deutsch team");
    // The German row of `team` is invisible to the other team, which stops one step later, at the
    // German row for every team.
    EXPECT_EQ(onderwerpVan("nieuw", tAnder), "deutsch alle");
    EXPECT_EQ(onderwerpVan("nieuw", t, "x") == onderwerpVan("gesloten", t), false);  // other event, own row

    // The preferred template wins over a newer neutral general one, until it is switched off.
    sjabloon("gesloten", "extern", 0, "", "nieuwer algemeen");
    EXPECT_EQ(onderwerpVan("gesloten", tAnder), "[" + tAnder.Nummer + "] Je melding is gesloten");
    // The setting holds the id of the preferred template. It keeps pointing at that row after the
    // switch-off below, so the choice has to look at the row's `actief` too and move on to the
    // newest neutral general one.
    const int64_t voorkeur = db_->InstellingInt("melder_gesloten_extern", 0);
    sqlUit("UPDATE melder_sjablonen SET actief = 0 WHERE id = " + std::to_string(voorkeur));
    EXPECT_EQ(onderwerpVan("gesloten", tAnder), "nieuwer algemeen");
    // With every row inactive the last step finds nothing either, and there is no message rather
    // than an empty one.
    sqlUit("UPDATE melder_sjablonen SET actief = 0");
    EXPECT_EQ(onderwerpVan("gesloten", tAnder), "(niets)");
}

// The switch is a comparison with "1", not a reading of truth: "true" and " 1" are both off. Empty
// means on for "nieuw" and "gesloten" but off for "antwoord".
TEST_F(Melderbericht, SwitchesOnlyTheExactOne) {
    const auto t = melderTicket("jan@elders.org");
    struct Geval {
        const char* gebeurtenis;
        const char* waarde;
        bool verstuurd;
    } gevallen[] = {
        {"nieuw", "", true},       {"nieuw", "true", false}, {"nieuw", "0", false},   {"gesloten", "", true},
        {"gesloten", " 1", false}, {"antwoord", "", false},  {"antwoord", "1", true},
    };
    for (const auto& g : gevallen) {
        zet("melder_" + std::string(g.gebeurtenis) + "_aan", g.waarde);
        EXPECT_EQ(magMelderMelden(*db_, g.gebeurtenis), g.verstuurd) << g.gebeurtenis << "=" << g.waarde;
        // The same answer must come out of the message itself. The text is not empty, so for the
        // rows that are off the switch is what holds the message back.
        EXPECT_EQ(melderBericht(*web_, g.gebeurtenis, "tekst", t).has_value(), g.verstuurd) << g.gebeurtenis;
    }
}

TEST_F(Melderbericht, FollowAndPrivacyLinesOnlyForNew) {
    // The trailing slash must not end up doubled: the follow link is expected to start with the
    // host, one slash and "volg/".
    zet("publieke_url", "https://desk.voorbeeld.nl/");
    zet("melder_volglink", "1");
    // The spaces around the text are there to be trimmed; text and address are then joined by a
    // single space, as in `privacy` below.
    zet("privacy_tekst", " Lees onze privacyverklaring: ");
    zet("privacy_url", "https://voorbeeld.nl/privacy");
    // Answers are off by default; without this there would be no "antwoord" message to check for
    // missing lines.
    zet("melder_antwoord_aan", "1");
    const auto t = melderTicket("jan@elders.org");
    const std::string volglink = store::VolgLink(*db_, t.Nummer).value();
    ASSERT_THAT(volglink, ::testing::StartsWith("https://desk.voorbeeld.nl/volg/"));
    const std::string privacy = "Lees onze privacyverklaring: https://voorbeeld.nl/privacy";

    auto nieuw = melderBericht(*web_, "nieuw", "", t);
    ASSERT_TRUE(nieuw);
    // Fixes the order as well as the content: first the follow line, then the privacy line, with
    // an empty line before each.
    EXPECT_THAT(nieuw->tekst, ::testing::EndsWith("\n\nFollow your report or reply: " + volglink + "\n\n" + privacy));
    for (const char* ander : {"antwoord", "gesloten"}) {
        auto b = melderBericht(*web_, ander, "Opgelost met een herstart", t);
        ASSERT_TRUE(b) << ander;
        EXPECT_THAT(b->tekst, Not(HasSubstr("/volg/"))) << ander;
        EXPECT_THAT(b->tekst, Not(HasSubstr("privacy"))) << ander;
    }
    // In Dutch, and not added when the template places the values itself.
    zet("melding_taal", "nl");
    EXPECT_THAT(melderBericht(*web_, "nieuw", "", t)->tekst, HasSubstr("\n\nVolg je melding of reageer: " + volglink));
    // A template that holds {{volglink}} and {{privacy}} gets neither line appended. The
    // comparison below is with the whole body, so a second copy at the end would fail it.
    sjabloon("nieuw", "extern", 0, "nl", "eigen", "Volg: {{volglink}}\n{{privacy}}\n{{link}}");
    EXPECT_EQ(melderBericht(*web_, "nieuw", "", t)->tekst,
              "Volg: " + volglink + "\n" + privacy + "\nhttps://desk.voorbeeld.nl/tickets/" + t.Nummer);
    // With the follow page off the line goes, the privacy line stays.
    zet("melder_volglink", "0");
    // Same event, audience, team and language as "eigen", but a higher id, so from here on this
    // row is the one chosen.
    sjabloon("nieuw", "extern", 0, "nl", "kaal", "Hallo {{melder}}");
    EXPECT_EQ(melderBericht(*web_, "nieuw", "", t)->tekst, "Hallo Jan\n\n" + privacy);
    // A body of placeholders that all come out empty sends nothing.
    sjabloon("nieuw", "extern", 0, "nl", "leeg", "{{agent}} {{volglink}} {{onbekend}}");
    // No agent, no follow page and an unknown name all fill in as empty, which leaves two spaces,
    // and those count as empty. The privacy text is still set, so emptiness has to be judged
    // before that line is appended; otherwise a message with only the privacy line would go out.
    EXPECT_FALSE(melderBericht(*web_, "nieuw", "", t));
}

TEST_F(Melderbericht, ResolvedMessageReadsNoSwitchAndAddsNoLines) {
    zet("melder_volglink", "1");
    zet("publieke_url", "https://desk.voorbeeld.nl");
    zet("privacy_tekst", "Privacy");
    const auto t = melderTicket("jan@elders.org");
    EXPECT_FALSE(opgelostBericht(*web_, t));  // seeded inactive
    ASSERT_TRUE(
        store::ZetBericht(*db_, "mail", "mail_opgelost", 0, "[{{nummer}}] Opgelost", "Klaar: {{onderwerp}}", true));
    // Named like the switches of the other events, but not read for this message: it still comes
    // out below. The exact body there also shows that no follow or privacy line is added, though
    // both are set up.
    zet("melder_opgelost_aan", "0");
    auto b = opgelostBericht(*web_, t);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->onderwerp, "[" + t.Nummer + "] Opgelost");
    EXPECT_EQ(b->tekst, "Klaar: Printer <b>kapot</b>");  // mail is plain text: nothing escaped here
    // The team's own text wins, also when it is switched off.
    const int64_t team = this->team("Facilitair");
    ASSERT_TRUE(store::ZetBericht(*db_, "mail", "mail_opgelost", team, "team", "team", false));
    // The active general text does not step in. A team's own row ends the search even when
    // inactive, so a team can turn this message off for itself.
    EXPECT_FALSE(opgelostBericht(*web_, melderTicket("jan@elders.org", team)));
}

// Which channel carries a message: Teams is recorded, a mail try leaves its error.
TEST_F(Melderbericht, ChannelsAndFallback) {
    // What the fake delivery saw, and whether it should succeed. It is captured by reference, so
    // assigning a fresh value resets it for the next case without installing the delivery again.
    struct Teams {
        int keren = 0;
        std::string html;
        bool lukt = true;
    } teams;
    // Counts the call before it may fail, so a failed attempt is seen as one try. The error it
    // returns is what sends `naarMelder` to the mail fallback.
    ZetMelderTeams([&](const Server&, std::string_view html, const store::Ticket&) -> Leeg {
        ++teams.keren;
        teams.html = html;
        if (!teams.lukt) return fout("Teams geeft 500: stuk");
        return {};
    });
    // An account whose address is marked as one of the desk's own. The case for it writes the
    // address with a capital, so the match must ignore case.
    int64_t systeem = 0;
    sessie("Postmaster", "postmaster@voorbeeld.nl", "melder", {}, &systeem);
    ASSERT_TRUE(store::ZetSysteemadres(*db_, systeem, true));

    // Two pairs are easy to mix up. An answer on a Teams ticket goes nowhere from here, neither
    // Teams nor mail, while the same event with a fixed Teams choice on a mail ticket is posted.
    // And both fixed switches on gives two messages, whereas mail after a failed post is a
    // replacement.
    struct Geval {
        const char* naam;
        const char* via;  // melder_via; "kies:mail,teams" with the two switches
        const char* kanaal;
        const char* email;
        const char* gebeurtenis;
        bool teamsLukt;
        int teamsKeren;
        bool mail;
    } gevallen[] = {
        {"web ticket by mail", "", "web", "jan@elders.org", "nieuw", true, 0, true},
        {"Teams ticket in Teams only", "", "teams", "jan@elders.org", "nieuw", true, 1, false},
        {"failed Teams falls back to mail", "", "teams-kanaal", "jan@elders.org", "gesloten", false, 1, true},
        {"reply on a Teams ticket: not again in Teams", "", "teams", "jan@elders.org", "antwoord", true, 0, false},
        {"fixed choice, both off", "kies:0,0", "web", "jan@elders.org", "nieuw", true, 0, false},
        {"fixed choice, both on", "kies:1,1", "teams", "jan@elders.org", "nieuw", true, 1, true},
        {"fixed Teams choice for a mail ticket", "kies:0,1", "mail", "jan@elders.org", "antwoord", true, 1, false},
        {"fixed Teams choice failing", "kies:0,1", "mail", "jan@elders.org", "nieuw", false, 1, true},
        {"no address: no mail, no error", "", "web", "", "nieuw", true, 0, false},
        {"system address: nothing at all", "kies:1,1", "teams", "Postmaster@voorbeeld.nl", "nieuw", true, 0, false},
        {"anything else than kies is the own channel", "Kies:1,1", "web", "jan@elders.org", "nieuw", true, 0, true},
    };
    for (const auto& g : gevallen) {
        std::string via = g.via;
        std::string keuze;
        // "kies:0,1" splits into the setting "kies" and the pair "0,1": character 0 is the mail
        // switch, character 2 the Teams switch, with the comma between them. "Kies:1,1" stores
        // "Kies" with both switches on, and must still follow the ticket's own channel.
        if (auto dp = via.find(':'); dp != std::string::npos) {
            keuze = via.substr(dp + 1);
            via = via.substr(0, dp);
        }
        zet("melder_via", via);
        zet("melder_via_mail", keuze.empty() ? "" : keuze.substr(0, 1));
        zet("melder_via_teams", keuze.empty() ? "" : keuze.substr(2, 1));
        // Clears the last delivery status; otherwise the mail error of an earlier case would still
        // stand in one that must not try mail.
        ASSERT_TRUE(store::WisToestand(*db_, store::toestand::Verzenden));
        teams = Teams{};
        teams.lukt = g.teamsLukt;
        store::Ticket t = melderTicket(g.email, 0, g.kanaal);
        naarMelder(*web_, g.gebeurtenis, "Onderwerp", "Tekst", t);
        EXPECT_EQ(teams.keren, g.teamsKeren) << g.naam;
        // Without a mail server a mail that is tried leaves exactly this error, and an empty one
        // means none was tried. That also covers the ticket without an address: it is skipped, not
        // recorded as a failure.
        EXPECT_EQ(verzendfout(), g.mail ? std::string(mail::kGeenMailserver) : "") << g.naam;
    }
}

// The Teams text: the fixed lines for three events, the message itself for the others, as
// plain text (the Teams clients escape it).
TEST_F(Melderbericht, TeamsTextIsTheFixedLineOrTheMessage) {
    std::vector<std::string> geposts;
    ZetMelderTeams([&](const Server&, std::string_view html, const store::Ticket&) -> Leeg {
        geposts.emplace_back(html);
        return {};
    });
    zet("melder_antwoord_aan", "1");
    zet("melding_taal", "nl");
    const auto t = melderTicket("jan@elders.org", 0, "teams-kanaal");
    melderMelding(*web_, "nieuw", "", t);
    // The second ticket came in by web and would get its answer by mail; the fixed Teams choice
    // brings the answer to the fake delivery.
    zet("melder_via", "kies");
    zet("melder_via_teams", "1");
    const auto web = melderTicket("jan@elders.org", 0, "web");
    melderMelding(*web_, "antwoord", "Zie <script>alert(1)</script>\nGroet", web);
    // Fatal, because the lines below index both posts.
    ASSERT_EQ(geposts.size(), 2u);
    EXPECT_EQ(geposts[0], "Je melding staat erin onder nummer " + t.Nummer + ". Je krijgt hier antwoord.");
    // Markup and line break arrive untouched. A part is compared, not the whole, since an answer
    // is the text set in its template.
    EXPECT_THAT(geposts[1], HasSubstr("Zie <script>alert(1)</script>\nGroet"));
    EXPECT_EQ(melderTeamsRegel(*web_, "opgelost", "x", t),
              "Je melding " + t.Nummer + " is opgelost. Klopt dat niet? Reageer dan hier.");
    // An empty language setting means English.
    zet("melding_taal", "");
    EXPECT_EQ(melderTeamsRegel(*web_, "gesloten", "x", t), "Your report " + t.Nummer + " is closed.");
}

// Until the desk is connected to Teams, each Teams path says why it cannot post.
TEST_F(Melderbericht, TeamsNotSetUpSaysWhy) {
    auto t = melderTicket("", 0, "teams-kanaal");
    // A success gives "gelukt", so a path that wrongly reports success shows up as a plain text
    // mismatch.
    auto tekst = [&](const store::Ticket& x) {
        auto z = teamsBezorgen(*web_, "x", x);
        return z ? std::string("gelukt") : z.error().tekst();
    };
    EXPECT_EQ(tekst(t), "posten in het kanaal staat uit");
    zet("ms_kanaal_posten", "1");
    EXPECT_EQ(tekst(t), "dit ticket hoort niet bij een Teams-kanaal");
    // Changed only in this copy, not in the store; the delivery goes by the ticket it is handed.
    t.BotConversationID = "19:abc";
    t.BotServiceURL = "https://smba.example/";
    EXPECT_EQ(tekst(t), "de Teams-chat is nog niet gekoppeld");
    // Leaves the channel path for `antwoordViaChat`. With both conversation and service address
    // present that means the bot conversation, hence the refusal about the bot.
    t.Kanaal = "teams";
    EXPECT_EQ(tekst(t), "de Teams-bot is nog niet ingesteld");
    // Without a conversation what remains is a new one-on-one chat, which needs the caller's
    // account; this ticket has no address to find one by.
    t.BotConversationID.clear();
    EXPECT_EQ(tekst(t), "dit ticket heeft geen melder met een Microsoft 365-account");
    // Gives the address an account. The ticket spells it with capitals and must still find it, so
    // that the refusal moves on to the missing Teams connection.
    sessie("Jan", "jan@elders.org", "melder");
    t.MelderEmail = "Jan@Elders.org";
    EXPECT_EQ(tekst(t), "de Teams-koppeling is nog niet ingesteld");
}

TEST_F(Melderbericht, TemplateListForTheSettingsPage) {
    const int64_t a = team("A"), b = team("B");
    sjabloon("nieuw", "extern", a, "", "van A");
    sjabloon("gesloten", "intern", b, "", "van B");
    sjabloon("antwoord", "extern", 0, "", "antwoord algemeen");
    // Drops the seeded general templates from the result, but keeps names starting with
    // "antwoord": the general answer template made above would show up in the comparisons if the
    // list let it through.
    auto namen = [&](int64_t team, bool alle) {
        std::vector<std::string> uit;
        // Kept in a local so that the loop does not run over a reference into a temporary result.
        const auto lijst = berichtSjablonen(*db_, team, alle).value();
        for (const auto& s : lijst)
            if (s.TeamID != 0 || s.Naam.starts_with("antwoord")) uit.push_back(s.Naam);
        return uit;
    };
    EXPECT_EQ(namen(a, false), std::vector<std::string>{"van A"});
    EXPECT_EQ(namen(a, true), (std::vector<std::string>{"van B", "van A"}));  // by event: gesloten, nieuw
    // Team 0 is not limited, also without `alle`: the same list as with it.
    EXPECT_EQ(namen(0, false), (std::vector<std::string>{"van B", "van A"}));
    const auto alle = berichtSjablonen(*db_, 0, true).value();
    for (const auto& s : alle) EXPECT_NE(s.Gebeurtenis, "antwoord");
}

// ---- the settings routes

TEST_F(Melderbericht, RoutesNeedTheRightToManageSettings) {
    const std::string agent = sessie("Agent", "agent@voorbeeld.nl", "agent");
    for (const char* pad : {"/instellingen/melder-sjabloon", "/instellingen/melder-sjabloon/verwijderen",
                            "/instellingen/melder-sjabloon/test"}) {
        // The form is empty, yet the answer is 403 and not a complaint about fields: the right is
        // checked first.
        auto a = post(pad, {}, agent);
        EXPECT_EQ(a.status, 403) << pad;
        EXPECT_THAT(a.body, HasSubstr("Alleen een beheerder kan dit.")) << pad;
    }
    // The right is given to the role, and the session that was refused a moment ago gets through
    // at once, without a new login. The redirect only shows that the route was entered, not that
    // anything was deleted.
    EXPECT_TRUE(store::ZetRecht(*db_, "agent", "instellingen.beheren", true));
    EXPECT_EQ(post("/instellingen/melder-sjabloon/verwijderen", {}, agent).status, 303);
}

TEST_F(Melderbericht, SaveChecksNameWarnsOfUnknownPlaceholdersAndForcesTheTeam) {
    const std::string beheer = sessie("Beheer", "beheer@voorbeeld.nl", "beheerder");
    const int64_t team = this->team("Facilitair");
    auto bewaar = [&](std::initializer_list<std::pair<std::string, std::string>> paren) {
        return post("/instellingen/melder-sjabloon", orvanta::web::velden(paren), beheer);
    };
    // Counted up front because the desk starts with seeded templates; the test looks at the
    // difference.
    const size_t voor = store::LijstMelderSjablonen(*db_).value().size();
    // A name of only spaces counts as no name: nothing is saved and the page is told so in the
    // redirect.
    auto a = bewaar({{"naam", "   "}, {"tekst", "x"}});
    EXPECT_EQ(a.status, 303);
    EXPECT_EQ(a.headers.Get("Location"), "/instellingen?fout=sjabloon#berichten");
    EXPECT_EQ(store::LijstMelderSjablonen(*db_).value().size(), voor);

    // An unknown event becomes "nieuw" and an unknown audience "extern". Placeholder names are
    // case-sensitive: {{nummer}} is known and {{Nummer}} is not. The subject is read before the
    // text, so the warning reads "Nummer, foo".
    a = bewaar({{"naam", "Welkom"},
                {"gebeurtenis", "vandaag"},
                {"doelgroep", "iedereen"},
                {"team_id", std::to_string(team)},
                {"onderwerp", "{{nummer}} {{Nummer}}"},
                {"tekst", "{{melder}} {{gepland}} {{foo}} {{melder_email}}"},
                {"actief", "on"}});
    // The address carries a reference, not the names themselves; following the redirect below
    // turns it into the warning text.
    EXPECT_TRUE(std::string(a.headers.Get("Location")).starts_with("/instellingen?melding=sjabloon&waarschuwing="));
    EXPECT_THAT(volg(a, beheer), HasSubstr("deze variabelen kent de servicedesk niet en blijven leeg: Nummer, foo"));
    auto lijst = store::LijstMelderSjablonen(*db_).value();
    ASSERT_EQ(lijst.size(), voor + 1);
    auto nieuw = std::ranges::find(lijst, std::string("Welkom"), &store::MelderSjabloon::Naam);
    ASSERT_NE(nieuw, lijst.end());
    EXPECT_EQ(nieuw->Gebeurtenis, "nieuw");
    EXPECT_EQ(nieuw->Doelgroep, "extern");
    EXPECT_EQ(nieuw->TeamID, 0);  // one set of templates for all teams (seeded "1")
    EXPECT_TRUE(nieuw->Actief);

    // Per team, an update keeps the id; a clean text empties the warning.
    ASSERT_TRUE(db_->ZetInstelling("melder_zelfde_teams", "0"));
    // `actief` is left out on purpose: a browser sends nothing for an unticked box, so a missing
    // field must switch the template off rather than keep the old value.
    a = bewaar({{"id", std::to_string(nieuw->ID)},
                {"naam", "Welkom"},
                {"gebeurtenis", "gesloten"},
                {"doelgroep", "intern"},
                {"team_id", std::to_string(team)},
                {"tekst", "{{tekst}}"}});
    auto bijgewerkt = store::MelderSjabloonVan(*db_, nieuw->ID);
    ASSERT_TRUE(bijgewerkt);
    EXPECT_EQ(bijgewerkt->TeamID, team);
    EXPECT_EQ(bijgewerkt->Gebeurtenis, "gesloten");
    EXPECT_FALSE(bijgewerkt->Actief);
    EXPECT_EQ(a.headers.Get("Location"), "/instellingen?melding=sjabloon#berichten");
    // An update of a template that is gone saves nothing and says so.
    a = bewaar({{"id", "999999"}, {"naam", "Weg"}});
    EXPECT_EQ(a.status, 404);
}

TEST_F(Melderbericht, DeleteReportsAFailure) {
    const std::string beheer = sessie("Beheer", "beheer@voorbeeld.nl", "beheerder");
    const int64_t id = sjabloon("nieuw", "extern", 0, "", "weg ermee");
    // Makes SQLite refuse the delete itself, so the route meets a real store failure. The abort
    // undoes the statement, which is why the row must still be there afterwards.
    sqlUit("CREATE TRIGGER houd_vast BEFORE DELETE ON melder_sjablonen BEGIN SELECT RAISE(ABORT, 'vast'); END");
    auto a = post("/instellingen/melder-sjabloon/verwijderen", velden({{"id", std::to_string(id)}}), beheer);
    EXPECT_EQ(a.headers.Get("Location"), "/instellingen?fout=sjabloon#berichten");
    EXPECT_TRUE(store::MelderSjabloonVan(*db_, id));
    // Same request with the trigger gone: it now succeeds, so the earlier failure came from the
    // store and not from the form or the right.
    sqlUit("DROP TRIGGER houd_vast");
    a = post("/instellingen/melder-sjabloon/verwijderen", velden({{"id", std::to_string(id)}}), beheer);
    EXPECT_EQ(a.headers.Get("Location"), "/instellingen?melding=sjabloon#berichten");
    EXPECT_FALSE(store::MelderSjabloonVan(*db_, id));
}

TEST_F(Melderbericht, TestMailNeedsTemplateAndAddress) {
    const std::string beheer = sessie("Beheer", "beheer@voorbeeld.nl", "beheerder");
    const int64_t id = sjabloon("nieuw", "extern", 0, "", "test", "x", false);
    // The two error codes tell how far a request came: "sjabloon" when the address is blank or the
    // template does not exist, "testmail" when the send itself was tried and failed.
    struct Geval {
        std::string id, naar, locatie;
    } gevallen[] = {
        {std::to_string(id), "  ", "/instellingen?fout=sjabloon#berichten"},
        {"424242", "jan@elders.org", "/instellingen?fout=sjabloon#berichten"},
        // An inactive template is tested all the same; without a mail server the send fails.
        {std::to_string(id), " jan@elders.org ", "/instellingen?fout=testmail#berichten"},
    };
    for (const auto& g : gevallen) {
        ASSERT_TRUE(store::WisToestand(*db_, store::toestand::Verzenden));
        auto a = post("/instellingen/melder-sjabloon/test", velden({{"id", g.id}, {"naar", g.naar}}), beheer);
        EXPECT_EQ(a.headers.Get("Location"), g.locatie) << g.id << " " << g.naar;
    }
    // The status was cleared at the start of the last case, the one that gets as far as sending,
    // so this error belongs to the test mail.
    EXPECT_EQ(verzendfout(), mail::kGeenMailserver);
}

}  // namespace
}  // namespace orvanta::web

namespace orvanta::web {
namespace {

// The sample ticket of the test mail has a fixed number that a real ticket may also carry. Whoever
// receives the test mail must not be able to open that ticket with the sample link.
TEST_F(Melderbericht, TestMailFollowLinkOpensNoTicket) {
    zet("melder_volglink", "1");
    zet("publieke_url", "https://desk.test");
    const store::Ticket echt = melderTicket("jan@elders.org");
    // The sample's number is a real ticket here.
    sqlUit("UPDATE tickets SET nummer = '2026-000123' WHERE id = " + std::to_string(echt.ID));
    // Control for the check below: the real link for this number works, so a refusal of the sample
    // link comes from the part after the number, not from a missing ticket or a follow page that
    // is off.
    ASSERT_EQ(get(store::VolgPad(*db_, "2026-000123").value()).status, 200) << "the ticket's own link opens it";

    const std::string link = voorbeeldWaarden(*web_, "iemand@elders.org")["volglink"];
    ASSERT_TRUE(link.starts_with("https://desk.test/volg/2026-000123/")) << link;
    // The test request takes a path, so scheme and host are cut off.
    const auto a = get(link.substr(std::string_view("https://desk.test").size()));
    EXPECT_NE(a.status, 200);
    // "kapot" is in the subject of the real ticket; the refusal page must not give that away
    // either.
    EXPECT_THAT(a.body, Not(HasSubstr("kapot")));
}

}  // namespace
}  // namespace orvanta::web
