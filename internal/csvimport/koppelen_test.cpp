/*
 * Checks the path from a heading to a filled field: the normalised form, the role recognised for
 * it, the mapping of a whole table and the rows read through that mapping. Most cases stand in
 * tables whose loops print the heading or case name on failure, so one wrong case does not hide
 * the next. Mapping tests build a table from headings alone, while the last test parses real text,
 * because it needs records of uneven length.
 */
#include <gtest/gtest.h>

#include "csvimport/csvimport.h"
#include "csvimport/testhulp.h"

namespace orvanta::csvimport {
namespace {

using test::metKoppen;

// Keeps only the roles, in column order, so that one comparison covers a whole mapping.
std::vector<std::string> rollen(const std::vector<Kolom>& kolommen) {
    std::vector<std::string> uit;
    for (const auto& k : kolommen) uit.push_back(k.Rol);
    return uit;
}

TEST(Normaliseer, Vormen) {
    // "#" survives only when it stands alone after trimming; "##" becomes empty and "Ticket #"
    // loses it. The literal with \xFF is split because the b after it would otherwise be read as
    // part of the hex escape.
    const std::pair<std::string, std::string> gevallen[] = {
        {"Requester Email", "requesteremail"},
        {"Melder e-mail", "melderemail"},
        {"Ticket #", "ticket"},
        {"  # ", "#"},
        {"##", ""},
        {"\xEF\xBB\xBFÉtat_2", "état2"},
        {"Straße (NL)", "straßenl"},
        {"a\xFF"
         "b",
         "ab"},
    };
    for (const auto& [kop, vorm] : gevallen) EXPECT_EQ(normaliseer(kop), vorm) << kop;
}

TEST(Herken, KoppenNaarVelden) {
    struct Geval {
        Soort soort;
        std::string kop, rol;
    };
    // The rows marked as heuristic match no label or alias: "Assigned Tech Email" becomes
    // "assignedtechemail", which starts with "assign" and contains "mail". An empty heading shows
    // the fallback role of each kind.
    const Geval gevallen[] = {
        {"tickets", "Ticket #", "referentie"},
        {"tickets", "#", "referentie"},
        {"tickets", "Ticket ID", "referentie"},
        {"tickets", "Requester Email", "melder_email"},
        {"tickets", "Assigned to e-mail", "toegewezen_email"},
        {"tickets", "Assigned Tech Email", "toegewezen_email"},  // heuristic
        {"tickets", "Toegewezen aan (naam)", "toegewezen"},      // heuristic
        {"tickets", "Creator Email Address", "melder_email"},
        {"tickets", "Request contact e-mail", "melder_email"},  // heuristic
        {"tickets", "Melding_Tekst", "beschrijving"},           // alias compared normalised
        {"tickets", "Behandelaar e-mail", "toegewezen_email"},  // label
        {"tickets", "Submitter", "melder_naam"},
        {"tickets", "E-mail melder", "melder_email"},  // common Dutch headers
        {"tickets", "Aangemeld op", "aangemaakt"},
        {"tickets", "Gewijzigd op", "bijgewerkt"},
        {"tickets", "Afgemeld op", "gesloten"},
        {"tickets", "Favourite colour", "extra"},
        {"tickets", "", "extra"},
        {"gebruikers", "", "overslaan"},
        {"gebruikers", "Title", "functie"},
        {"gebruikers", "Status", "actief"},
        {"apparaten", "Asset Serial", "serienummer"},  // heuristic
        {"apparaten", "Garantie tot", "garantie"},
        {"apparaten", "Colour", "extra"},
    };
    for (const auto& g : gevallen) EXPECT_EQ(herken(g.soort, g.kop, Algemeen()), g.rol) << g.soort << " " << g.kop;
}

TEST(Herken, ProfielWint) {
    // The keys are in normalised form, as herken looks them up; "Submitter" would never be found
    // here.
    Profiel p{.ID = "ander",
              .Naam = "Ander",
              .Kolommen = {{"tickets", {{"submitter", "extra"}}}, {"gebruikers", {{"status", "extra"}}}}};
    // "submitter" is also an alias of melder_naam, so this passes only if the profile is asked
    // before the aliases.
    EXPECT_EQ(herken("tickets", "Submitter", p), "extra");
    EXPECT_EQ(herken("tickets", "Submitter", Algemeen()), "melder_naam");
    EXPECT_EQ(herken("gebruikers", "Status", p), "overslaan");  // users have no extra text
}

TEST(Koppel, DubbeleVeldenEnKeuzes) {
    struct Geval {
        std::string naam;
        Soort soort;
        std::vector<std::string> koppen;
        // Zero-based column position to the chosen role.
        std::map<int, std::string> keuzes;
        std::vector<std::string> rollen;
    };
    // The two "second column" cases differ only in the fallback: users have no room for extra
    // text, tickets do. The cases with an ignored choice expect the role that the heading alone
    // would give, which shows that a refused choice does not block recognition.
    const Geval gevallen[] = {
        {"second address column", "gebruikers", {"E-mail", "Mail"}, {}, {"email", "overslaan"}},
        {"second subject column", "tickets", {"Subject", "Title"}, {}, {"onderwerp", "extra"}},
        {"choice takes the field first", "tickets", {"Subject", "Kop"}, {{1, "onderwerp"}}, {"extra", "onderwerp"}},
        {"choices may repeat a field", "tickets", {"A", "B"}, {{0, "status"}, {1, "status"}}, {"status", "status"}},
        {"extra is no choice for users", "gebruikers", {"Mail"}, {{0, "extra"}}, {"email"}},
        {"overslaan always holds", "gebruikers", {"Mail"}, {{0, "overslaan"}}, {"overslaan"}},
        {"field of another kind ignored", "tickets", {"Subject"}, {{0, "serienummer"}}, {"onderwerp"}},
        {"empty choice ignored", "tickets", {"Subject"}, {{0, ""}}, {"onderwerp"}},
        {"choice beyond the columns", "tickets", {"Subject"}, {{5, "status"}, {-1, "status"}}, {"onderwerp"}},
    };
    for (const auto& g : gevallen)
        EXPECT_EQ(rollen(Koppel(metKoppen(g.koppen), g.soort, g.keuzes, Algemeen())), g.rollen) << g.naam;
}

TEST(Ontbreekt, VerplichteGroepen) {
    // Runs the real mapping first, so these cases also depend on the headings being recognised.
    auto ontbreekt = [](const Soort& soort, std::vector<std::string> koppen) {
        return Ontbreekt(soort, Koppel(metKoppen(std::move(koppen)), soort, {}, Algemeen()));
    };
    using L = std::vector<std::string>;
    // Neither field of the group is present, and the first one is reported. Below, "Description"
    // alone satisfies the same group.
    EXPECT_EQ(ontbreekt("tickets", {"Status", "Priority"}), L{"onderwerp"});
    EXPECT_EQ(ontbreekt("tickets", {"Description"}), L{});
    EXPECT_EQ(ontbreekt("gebruikers", {"Name"}), L{"email"});
    EXPECT_EQ(ontbreekt("apparaten", {"Model"}), L{"naam"});
    EXPECT_EQ(ontbreekt("apparaten", {"Serial Number"}), L{});
    // An unknown kind has no required groups, so nothing can be missing.
    EXPECT_EQ(ontbreekt("iets", {"A"}), L{});
}

// Capitals and empty text are refused; callers get no normalisation here.
TEST(GeldigeSoort, Exact) {
    EXPECT_EQ(GeldigeSoort("apparaten"), (std::pair<Soort, bool>{"apparaten", true}));
    EXPECT_FALSE(GeldigeSoort("Tickets").second);
    EXPECT_FALSE(GeldigeSoort("").second);
}

TEST(Regels, CellenNaarVelden) {
    // Four headings and five records. The first record has a fifth cell that must be ignored, the
    // second is short, and the third has content only under the skipped column. The last two must
    // vanish: one holds just white space, the other has text only beyond the headings. The tab
    // does not affect the separator, which is decided from the first line.
    const auto gelezen = LeesTekst(
        "Subject;Subject;Kleur;Negeer\n"
        " Printer ;Tweede; rood ;x;voorbij de kop\n"
        ";Alleen tweede\n"
        ";;;alleen overgeslagen\n"
        " ;\t;;\n"
        ";;;;alleen voorbij de kop\n");
    ASSERT_TRUE(gelezen);
    const Tabel& tabel = *gelezen;
    // Both Subject columns are given onderwerp by choice, since recognition alone would make the
    // second one extra. "Kleur" has no choice and falls back to extra.
    const auto kolommen = Koppel(tabel, "tickets", {{0, "onderwerp"}, {1, "onderwerp"}, {3, "overslaan"}}, Algemeen());
    const auto r = regels(tabel, kolommen);
    // Stops the test on a wrong count, because the lines below index up to r[2].
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].velden, (std::map<std::string, std::string>{{"onderwerp", "Printer"}}));  // leftmost wins
    EXPECT_EQ(r[0].extra, (std::vector<std::pair<std::string, std::string>>{{"Kleur", "rood"}}));
    // The first Subject cell is empty here, so the second column supplies the value.
    EXPECT_EQ(r[1].waarde("onderwerp"), "Alleen tweede");
    EXPECT_TRUE(r[2].velden.empty());  // content only in a skipped column still makes a row
    EXPECT_TRUE(r[2].extra.empty());
}

}  // namespace
}  // namespace orvanta::csvimport
