/*
 * Checks the tray logic by feeding it literal input and comparing the results, with no running
 * service, desktop or real file needed. Most tests walk a table of cases or a row of direct calls;
 * menuTekst flattens a menu into one string so that order, ids, texts and flags are compared at
 * once. The self-restart test differs in that its ticks build on each other, so their order is
 * part of the case. Where a sentence comes from wintaal, the expected text is asked from wintaal
 * too, which leaves its wording free to change.
 */
#include "kern.h"

#include <gtest/gtest.h>

#include "wintaal/wintaal.h"

namespace orvanta::vak {
namespace {

TEST(Vak, DienstUitSystemctl) {
    // The two properties appear in both orders because the lookup goes by name, not by position.
    // The "LoadStateX" case guards the match on the whole name, and its last line has no newline,
    // so it also covers the end of the text.
    const std::pair<const char*, Dienst> gevallen[] = {
        {"LoadState=loaded\nActiveState=active\n", actief},
        {"ActiveState=inactive\nLoadState=loaded\n", gestopt},
        {"LoadState=loaded\nActiveState=failed\n", gestopt},
        {"LoadState=loaded\nActiveState=activating\n", start},
        {"LoadState=loaded\nActiveState=deactivating\n", stopt},
        {"LoadState=loaded\nActiveState=reloading\n", anders},
        {"LoadState=not-found\nActiveState=inactive\n", onbekend},
        {"LoadState=loaded\n", onbekend},
        {"", onbekend},
        {"LoadStateX=loaded\nActiveState=active", onbekend},
        // Both names asked: the installed one counts, whichever comes first.
        {"LoadState=not-found\nActiveState=inactive\n\nLoadState=loaded\nActiveState=active\n", actief},
        {"LoadState=loaded\nActiveState=failed\n\nLoadState=not-found\nActiveState=inactive\n", gestopt},
        {"LoadState=not-found\nActiveState=inactive\n\nLoadState=not-found\nActiveState=inactive\n", onbekend},
    };
    // The input is printed on failure, since the rows have no name of their own.
    for (const auto& [uitvoer, verwacht] : gevallen) EXPECT_EQ(DienstUitSystemctl(uitvoer), verwacht) << uitvoer;
}

TEST(Vak, TipPerToestand) {
    // The first three rows combine a command with a status: "herstart" and "bijwerken" win from
    // the status, while "stop" has no text of its own and shows the status. The version appears
    // only for a running service.
    struct Geval {
        const char* bezig;
        Dienst status;
        const char *nl, *en;
    } gevallen[] = {
        {"herstart", actief, "Orvanta – herstart…", "Orvanta – restarting…"},
        {"bijwerken", gestopt, "Orvanta – bijwerken…", "Orvanta – updating…"},
        {"stop", actief, "Orvanta 1.4.0 – actief", "Orvanta 1.4.0 – running"},
        {"", onbekend, "Orvanta – service niet gevonden", "Orvanta – service not found"},
        {"", gestopt, "Orvanta – gestopt", "Orvanta – stopped"},
        {"", start, "Orvanta – start…", "Orvanta – starting…"},
        {"", stopt, "Orvanta – stopt…", "Orvanta – stopping…"},
        {"", anders, "Orvanta", "Orvanta"},
    };
    // Each row runs once per language, with the same version passed in both times.
    for (const auto& g : gevallen) {
        EXPECT_EQ(Tip(g.bezig, g.status, "1.4.0", true), g.nl);
        EXPECT_EQ(Tip(g.bezig, g.status, "1.4.0", false), g.en);
    }
}

// The menu as "id:text[grey][default]" per item, "-" for a separator.
std::string menuTekst(Dienst status, std::string_view bezig, bool nl = true) {
    std::string uit;
    for (const MenuItem& m : Menu(status, bezig, nl)) {
        if (!uit.empty()) uit += " | ";
        if (m.id == MenuItem::scheiding) {
            // A separator prints nothing but its dash, so a text or flag set on one would not show
            // up in these comparisons.
            uit += "-";
            continue;
        }
        // The id is an unscoped enum and converts to int here, which is why the expected strings
        // hold numbers.
        uit += std::to_string(m.id) + ":" + m.tekst + (m.grijs ? "[grijs]" : "") + (m.standaard ? "[standaard]" : "");
    }
    return uit;
}

TEST(Vak, MenuPerToestand) {
    EXPECT_EQ(menuTekst(actief, ""),
              "1:Orvanta openen[standaard] | - | 2:Herstarten | 4:Bijwerken… | - | 5:Afsluiten…");
    // A running command greys the update item and leaves Restart as it was.
    EXPECT_EQ(menuTekst(actief, "bijwerken"),
              "1:Orvanta openen[standaard] | - | 2:Herstarten | 4:Bijwerken…[grijs] | - | 5:Afsluiten…");
    // Open loses its default mark as well as its use, so a stopped service leaves the menu without
    // a default item.
    EXPECT_EQ(menuTekst(gestopt, ""),
              "1:Orvanta openen[grijs] | - | 3:Starten | 4:Bijwerken…[grijs] | - | 5:Afsluiten…");
    // While starting, the Start item keeps its place but is grey; it does not turn into Restart
    // until the service runs.
    EXPECT_EQ(menuTekst(start, ""),
              "1:Orvanta openen[grijs] | - | 3:Starten[grijs] | 4:Bijwerken…[grijs] | - | 5:Afsluiten…");
    // With an unknown state all that remains usable is Quit.
    EXPECT_EQ(menuTekst(onbekend, ""),
              "1:Orvanta openen[grijs] | - | 2:Herstarten[grijs] | 4:Bijwerken…[grijs] | - | 5:Afsluiten…");
    // Language changes the texts alone; ids, order and flags equal those of the first case.
    EXPECT_EQ(menuTekst(actief, "", false), "1:Open Orvanta[standaard] | - | 2:Restart | 4:Update… | - | 5:Quit…");
}

TEST(Vak, AdresUitHetBestand) {
    // The first two rows differ in outer whitespace and closing slash yet give the same address.
    // The others are refused for their scheme, their host or a lack of text, and yield the
    // default.
    const std::pair<std::optional<std::string>, const char*> gevallen[] = {
        {"http://localhost:9090", "http://localhost:9090/"},
        {"  http://localhost:9090/\r\n", "http://localhost:9090/"},
        {"https://localhost:8443/", "http://localhost:8484/"},
        {"http://desk.example.nl/", "http://localhost:8484/"},
        {"", "http://localhost:8484/"},
        {std::nullopt, "http://localhost:8484/"},
    };
    // An absent file has no text to print, so a failure shows "(geen)" for it.
    for (const auto& [bestand, verwacht] : gevallen) EXPECT_EQ(Adres(bestand), verwacht) << bestand.value_or("(geen)");
}

TEST(Vak, KnippenOpDeVeldlengte) {
    EXPECT_EQ(Knip("abc", 4), "abc");
    EXPECT_EQ(Knip("abcd", 4), "abc");  // room for the closing zero
    // Counts units, not bytes: each é is two bytes but one unit, so two of them fit beside the
    // closing zero.
    EXPECT_EQ(Knip("ééé", 3), "éé");
    EXPECT_EQ(Knip("a😀b", 3), "a");  // the emoji takes two units and does not fit
    EXPECT_EQ(Knip("a😀b", 4), "a😀");
    EXPECT_EQ(Knip(std::string(300, 'x'), kTipVeld).size(), 127u);
    // The dash in the prefix is three bytes but one unit, so the prefix is 12 bytes and 10 units.
    // The cut leaves 63 - 10 = 53 letters, and size() counts 12 + 53 = 65 bytes.
    EXPECT_EQ(BallonTitel(std::string(100, 't')).size(), std::string("Orvanta – ").size() + 63 - 10);
}

TEST(Vak, UitkomstVanEenOpdrachtAlsBeheerder) {
    // A dismissed authorisation stays silent even if there is an outcome text.
    EXPECT_EQ(NaAlsBeheerder("Starten", kAfgewezen, "wat dan ook", true), std::nullopt);
    EXPECT_EQ(NaAlsBeheerder("Starten", 0, "  Orvanta is gestart.\r\n", true),
              (Melding{"Starten", "Orvanta is gestart.", false}));
    // Success without a file still gives a notification, with the general sentence.
    EXPECT_EQ(NaAlsBeheerder("Start", 0, std::nullopt, false), (Melding{"Start", "Done.", false}));
    EXPECT_EQ(NaAlsBeheerder("Stoppen", 1, "", true), (Melding{"Stoppen", "Dat lukte niet.", true}));
    // Any other nonzero status keeps the outcome text and marks it as an error.
    EXPECT_EQ(NaAlsBeheerder("Stoppen", 3, "De service bestaat niet.", true),
              (Melding{"Stoppen", "De service bestaat niet.", true}));
    EXPECT_TRUE(NaAlsBeheerder("Stoppen", kNietToegestaan, std::nullopt, true)->fout);
    // One unit is reserved for the closing zero, so 255 of the 400 letters remain.
    EXPECT_EQ(NaAlsBeheerder("Stoppen", 1, std::string(400, 'x'), true)->tekst.size(), kInfoVeld - 1);
}

TEST(Vak, LokaalBijwerkenOfTerugvallen) {
    EXPECT_EQ(NaLokaalBijwerken("Bijwerken", std::nullopt, ""), std::nullopt);  // no answer
    EXPECT_EQ(NaLokaalBijwerken("Bijwerken", 404, "404 page not found"), std::nullopt);
    // A redirect is not accepted as an answer either; 200 is the one status that counts.
    EXPECT_EQ(NaLokaalBijwerken("Bijwerken", 303, ""), std::nullopt);
    const auto bezig = NaLokaalBijwerken("Bijwerken", 200, "BEZIG");
    // ASSERT ends the test here when there is no value, so the lines below never dereference an
    // empty optional.
    ASSERT_TRUE(bezig);
    EXPECT_TRUE(bezig->fout);
    // Equality holds as long as the sentence fits in kInfoVeld, because the function cuts its text
    // and this side does not.
    EXPECT_EQ(bezig->tekst, wintaal::BijwerkUitkomst("BEZIG").error().tekst());
    const auto gestart = NaLokaalBijwerken("Bijwerken", 200, "GESTART 1.5.0");
    ASSERT_TRUE(gestart);
    EXPECT_FALSE(gestart->fout);
    EXPECT_EQ(gestart->tekst, wintaal::BijwerkUitkomst("GESTART 1.5.0").value());
}

TEST(Vak, ZelfherstartNaTweeGelijkeTikken) {
    // The values are device, inode, modification time and size. The last two share an inode and
    // differ in time and size, as with a file that is still growing.
    const Bestandsinfo oud{1, 10, 1000, 500}, nieuw{1, 11, 2000, 600}, groeit{1, 11, 2100, 700};
    struct Stap {
        std::optional<Bestandsinfo> nu;
        bool herstart;
    };
    const std::vector<Stap> stappen = {
        {oud, false},     // unchanged
        {nieuw, false},   // changed, seen once
        {groeit, false},  // still being written
        {groeit, true},   // the same on two ticks: restart
    };
    Zelfherstart z(oud);
    // One object takes all the steps in order, because each answer depends on the tick before it.
    for (std::size_t i = 0; i < stappen.size(); ++i) EXPECT_EQ(z.Tik(stappen[i].nu), stappen[i].herstart) << i;

    // An unreadable file in between starts the count again; an empty file never restarts.
    Zelfherstart onderbroken(oud);
    EXPECT_FALSE(onderbroken.Tik(nieuw));
    EXPECT_FALSE(onderbroken.Tik(std::nullopt));
    // Although this equals the first tick, the unreadable one wiped that memory, so it counts as
    // seen once and the next tick restarts.
    EXPECT_FALSE(onderbroken.Tik(nieuw));
    EXPECT_TRUE(onderbroken.Tik(nieuw));
    Zelfherstart leeg(oud);
    const Bestandsinfo nul{1, 12, 3000, 0};
    EXPECT_FALSE(leeg.Tik(nul));
    // Changed and the same on two ticks, so the size of zero is all that holds the restart back.
    EXPECT_FALSE(leeg.Tik(nul));
    // Without the file's state at start nothing restarts.
    Zelfherstart zonderBegin(std::nullopt);
    EXPECT_FALSE(zonderBegin.Tik(nieuw));
    // The second equal tick would restart if a state at start were known; without one there is
    // nothing to compare with.
    EXPECT_FALSE(zonderBegin.Tik(nieuw));
}

TEST(Vak, AfsluitVraagInBeideTalen) {
    // Just the opening in Dutch and the ending in English are fixed, so the explanation between
    // them can be reworded freely.
    EXPECT_TRUE(AfsluitVraag(true).starts_with("Wil je Orvanta stoppen?\n\nJa: de service stoppen."));
    EXPECT_TRUE(AfsluitVraag(false).ends_with("\n\nNo: only close this icon. Orvanta keeps running."));
}

}  // namespace
}  // namespace orvanta::vak
