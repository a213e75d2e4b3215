// The pure parts of the Teams clients: message formatting, the plain text of
// Teams HTML, path segments, the channel scope and channel links. The clients'
// traffic is tested against the fake in tests/fake_microsoft.
#include <gtest/gtest.h>

#include "teams/chat.h"
#include "teams/intake.h"
#include "teams/kanaal.h"
#include "teams/opmaak.h"

namespace orvanta::teams {
namespace {

// The bold rows sit around the five-byte limit: four stars stay as they are, while five lose two
// at each end and leave one bold star. A carriage return after the closing stars keeps a line
// plain, because the line then no longer ends in "**".
TEST(Opmaakt, Table) {
    const std::vector<std::pair<std::string, std::string>> gevallen = {
        {" \t\n  ", ""},
        {"een\n\ntwee", "een<br><br>twee"},
        {"een\ntwee", "een<br>twee"},
        {"**Piet Jansen**\nDe printer doet het weer.", "<strong>Piet Jansen</strong><br>De printer doet het weer."},
        {"****", "****"},
        {"*****", "<strong>*</strong>"},
        {"**a**", "<strong>a</strong>"},
        {"a < b & c > 'd' \"e\"", "a &lt; b &amp; c &gt; &#39;d&#39; &#34;e&#34;"},
        {"&lt;", "&amp;lt;"},
        {"een \t \ntwee", "een<br>twee"},
        {"een\r\ntwee", "een\r<br>twee"},
        {"**vet**\r\ntekst", "**vet**\r<br>tekst"},
        {"<b>x</b>", "&lt;b&gt;x&lt;/b&gt;"},
        {"regel\n", "regel"},
    };
    // The input is printed on failure, since the table's rows have no names of their own.
    for (const auto& [in, uit] : gevallen) EXPECT_EQ(Opmaakt(in), uit) << in;
}

// The first id comes back unchanged, because ":" and "@" belong to the bytes that stay.
TEST(PadSegment, OnlyTheSafeBytesStay) {
    EXPECT_EQ(PadSegment("19:abc@thread.v2"), "19:abc@thread.v2");
    EXPECT_EQ(PadSegment("a/b?c#d%e f"), "a%2Fb%3Fc%23d%25e%20f");
    EXPECT_EQ(PadSegment("$&+=~-_."), "$&+=~-_.");
    // A URL path may carry these bytes as they are, yet they are expected encoded: the kept set is
    // narrower than the standard's.
    EXPECT_EQ(PadSegment("!'()*,;"), "%21%27%28%29%2A%2C%3B");
    // The letter is two bytes in UTF-8, and each byte gets its own escape.
    EXPECT_EQ(PadSegment("é"), "%C3%A9");
}

// Tags have to go before entities are decoded, or the decoded "<printer>" would be dropped as a
// tag. Decoding happens once, so a doubly escaped sign keeps one level. Five breaks in a row
// shrink to one blank line, and a "<" that is never closed stays text.
TEST(Schoon, Table) {
    const std::vector<std::pair<std::string, std::string>> gevallen = {
        {"<p>Goede&nbsp;morgen</p><p>de &lt;printer&gt; is stuk</p>", "Goede morgen\nde <printer> is stuk"},
        // Escaped text that only looks like a tag once decoded stays text.
        {"a &lt; b en c &gt; d", "a < b en c > d"},
        {"<div>x &lt;y</div><div>z&gt;</div>", "x <y\nz>"},
        {"voor <span class=\"x\">midden</span> na", "voor midden na"},
        {"a < b zonder sluiten", "a < b zonder sluiten"},
        {"een<br><br><br><br><br>twee", "een\n\ntwee"},
        {"x<br/>y<br />z", "x\ny\nz"},
        {"&amp;lt; blijft &amp;lt;", "&lt; blijft &lt;"},
        {"&quot;hoi&quot; &#39;ja&#39;", "\"hoi\" 'ja'"},
        {"  <p> </p>  ", ""},
    };
    for (const auto& [in, uit] : gevallen) EXPECT_EQ(schoon(in), uit) << in;
}

// One config is changed step by step, so each expectation builds on the switches set before it:
// none, reading, both, then posting alone. The order of the scopes within the text is part of what
// is compared.
TEST(KanaalScope, FollowsTheSwitches) {
    const std::string g = "https://graph.microsoft.com/";
    KanaalConfig c;
    EXPECT_EQ(c.scope(), StandaardChatScope());
    EXPECT_EQ(StandaardChatScope(), g + "Chat.ReadWrite " + g + "User.Read " + g + "User.ReadBasic.All offline_access");
    c.Lezen = true;
    EXPECT_EQ(c.scope(), g + "ChannelMessage.Read.All " + g + "User.ReadBasic.All " + g +
                             "User.Read offline_access openid profile");
    c.Posten = true;
    EXPECT_EQ(c.scope(), g + "ChannelMessage.Read.All " + g + "ChannelMessage.Send " + g + "User.ReadBasic.All " + g +
                             "User.Read offline_access openid profile");
    c.Lezen = false;
    EXPECT_EQ(c.scope(),
              g + "ChannelMessage.Send " + g + "User.ReadBasic.All " + g + "User.Read offline_access openid profile");
}

// A channel id may arrive encoded once or twice: "%253a" becomes "%3a" and then ":". That is why
// "19%25zz" and "19%zz" expect different errors: the first is still a valid escape in the link and
// turns unreadable one step later.
TEST(ParseKanaalLink, Table) {
    const std::string team = "fbe2bf47-16c8-47cf-b4a5-4b9b187c508b";
    const std::string kanaal = "19:4a95f7d8db4c4e7fae857bcebe0623e6@thread.tacv2";
    const std::string basis = "https://teams.microsoft.com/l/channel/";
    const std::string q = "?groupId=" + team + "&tenantId=72f988bf-86f1-41af-91ab-2d7cd011db47";
    const std::string geenTeam =
        "de koppeling mist het team (groupId); open het kanaal in Teams en kies 'Koppeling naar kanaal ophalen'";
    const std::string geenKanaal =
        "de koppeling mist het kanaal; open het kanaal in Teams en kies 'Koppeling naar kanaal ophalen'";
    // An empty `fout` marks a link that must parse; otherwise it is the exact error text, and the
    // expected team and channel go unused.
    struct Geval {
        std::string link, team, kanaal, fout;
    } gevallen[] = {
        {basis + "19%3a4a95f7d8db4c4e7fae857bcebe0623e6%40thread.tacv2/Algemeen" + q, team, kanaal, ""},
        {basis + "19%253a4a95f7d8db4c4e7fae857bcebe0623e6%2540thread.tacv2/Algemeen" + q, team, kanaal, ""},
        {"  " + basis + "19%3aabc%40thread.tacv2/Service%2520desk/extra/deel?groupId=%20" + team + "%20 ", team,
         "19:abc@thread.tacv2", ""},
        {basis + "19%3aabc%40thread.tacv2/Algemeen?tenantId=x", "", "", geenTeam},
        {basis + q, "", "", geenKanaal},
        {"https://teams.microsoft.com/l/channel" + q, "", "", geenKanaal},
        {"https://teams.microsoft.com/l/team/19%3aabc/conversations" + q, "", "", geenKanaal},
        {basis + "19%25zz/Algemeen" + q, "", "", "het kanaal in de koppeling is niet leesbaar"},
        {basis + "19%zz/Algemeen" + q, "", "", "dit lijkt geen geldige koppeling"},
        {"kanaal Algemeen", "", "", "dit lijkt geen geldige koppeling"},
        {"   ", "", "", "plak de koppeling naar het kanaal"},
    };
    for (const auto& g : gevallen) {
        auto r = ParseKanaalLink(g.link);
        if (g.fout.empty()) {
            // An assertion that ends the test is needed here and in the other branch: the lines
            // after it read the value or the error, which exists only in the matching case.
            ASSERT_TRUE(r.has_value()) << g.link << ": " << r.error().tekst();
            EXPECT_EQ(r->first, g.team) << g.link;
            EXPECT_EQ(r->second, g.kanaal) << g.link;
        } else {
            ASSERT_FALSE(r.has_value()) << g.link;
            EXPECT_EQ(r.error().tekst(), g.fout) << g.link;
        }
    }
}

TEST(EersteRegel, Table) {
    // Each letter takes two bytes in UTF-8, so the expected subject of 120 letters is 240 bytes
    // long. A limit counted in bytes would keep 60 of them and fail.
    std::string e130, e120;
    for (int i = 0; i < 130; ++i) e130 += "é";
    for (int i = 0; i < 120; ++i) e120 += "é";
    const std::vector<std::pair<std::string, std::string>> gevallen = {
        {e130 + "\nmeer", e120},
        {"\n  \t\n  Printer kapot  \nTweede regel", "Printer kapot"},
        {" \n\t\n ", "(geen onderwerp)"},
        {"", "(geen onderwerp)"},
    };
    for (const auto& [in, uit] : gevallen) EXPECT_EQ(eersteRegel(in), uit) << in;
}

// Names are trimmed before use, so a channel name of one space counts as missing. Without a
// channel name the team stands alone, with neither "#" nor brackets.
TEST(KanaalTeksten, LabelErrorAndSummary) {
    EXPECT_EQ(kanaalNaamLabel(" Helpdesk ", " IT "), "#Helpdesk (IT)");
    EXPECT_EQ(kanaalNaamLabel("Helpdesk", ""), "#Helpdesk");
    EXPECT_EQ(kanaalNaamLabel("", "IT"), "IT");
    EXPECT_EQ(kanaalNaamLabel(" ", ""), "");

    EXPECT_EQ(kanaalFoutCode(Fout("Microsoft geeft 403: x")), KanaalGeenToegang);
    // The digits 403 inside 1403 must not count as a refusal; this error falls back to the code
    // for its kind.
    EXPECT_EQ(kanaalFoutCode(Fout("kanaal 1403 onbekend", FoutSoort::extern_)), "toestand.fout_extern");
}

}  // namespace
}  // namespace orvanta::teams
