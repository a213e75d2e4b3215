/*
 * Fixes how CSV text becomes ticket, user and device records, first value by value and then over
 * whole files. The file tests share one path: `lees` parses literal text, `Koppel` gives each
 * column a role from its header, and a producer turns the rows into records and a count of skipped
 * ones. Dates are read in the Amsterdam zone and compared as UTC text, so a local midnight appears
 * as 22:00 or 23:00 on the day before. Two derived ticket keys are compared with literals, which
 * ties the tests to the exact text that is hashed.
 */
#include "csvimport/rijen.h"

#include <gtest/gtest.h>

#include "store/tijd.h"

namespace orvanta::csvimport {
namespace {

// Looked up once and shared. Amsterdam is one hour ahead of UTC in winter and two in summer, so
// the cases also cover daylight saving time.
const sla::Zone& amsterdam() {
    static const sla::Zone zone = *sla::Zone::Zoek("Europe/Amsterdam");
    return zone;
}

// "-" stands for no date, so the tables can hold both outcomes as plain strings.
std::string utc(const std::optional<Moment>& t) {
    return t ? store::TijdTekst(*t) : "-";
}

Tabel lees(std::string bytes) {
    auto t = LeesTekst(std::move(bytes));
    EXPECT_TRUE(t) << t.error().tekst();
    return *t;
}

TEST(LeesDatum, Layouts) {
    struct Geval {
        std::string tekst;
        bool dagEerst;
        std::string verwacht;  // UTC, or "-" for no date
    };
    // The flag turns slash dates around: 03/04/2024 is 4 March without it and 3 April with it.
    // There is no second try in the other order, so 13/01/2024 gives no date when read
    // month-first. Two-digit years split between 68 and 69: 2068 but 1969. A text's own numeric
    // offset wins over the desk's zone, so 14:07 at +02:00 is 12:07 UTC.
    const Geval gevallen[] = {
        {"2024-03-05T14:07:09Z", false, "2024-03-05T14:07:09.000Z"},
        {"2024-03-05T14:07:09.250+02:00", false, "2024-03-05T12:07:09.250Z"},
        {"2024-03-05 14:07:09 +0100", false, "2024-03-05T13:07:09.000Z"},
        {"2024-03-05 14:07:09 CET", false, "2024-03-05T13:07:09.000Z"},  // the desk's own abbreviation: local
        {"2024-07-05 14:07:09 CET", false, "2024-07-05T14:07:09.000Z"},  // not in use in July: offset zero
        {"2024-03-05 14:07:09 EST", false, "2024-03-05T14:07:09.000Z"},
        {"2024-03-05 14:07:09 UTC", false, "2024-03-05T14:07:09.000Z"},
        {"Tue, 05 Mar 2024 14:07:09 +0000", false, "2024-03-05T14:07:09.000Z"},
        {"2024-03-05T14:07:09", false, "2024-03-05T13:07:09.000Z"},  // no zone: local time
        {" 2024-03-05 14:07 ", false, "2024-03-05T13:07:00.000Z"},
        {"2024-07-05", true, "2024-07-04T22:00:00.000Z"},
        {"March 5, 2024 2:07 PM", false, "2024-03-05T13:07:00.000Z"},
        {"mar 5, 2024 12:07 AM", false, "2024-03-04T23:07:00.000Z"},
        {"MAR 5, 2024", false, "2024-03-04T23:00:00.000Z"},
        {"5 Mar 2024 14:07", false, "2024-03-05T13:07:00.000Z"},
        {"5 march 2024", false, "2024-03-04T23:00:00.000Z"},
        {"03/04/2024", false, "2024-03-03T23:00:00.000Z"},
        {"03/04/2024", true, "2024-04-02T22:00:00.000Z"},
        {"3/4/2024 2:05:09 PM", false, "2024-03-04T13:05:09.000Z"},
        {"3/4/2024 14:05:09", true, "2024-04-03T12:05:09.000Z"},
        {"03-04-2024", false, "2024-04-02T22:00:00.000Z"},  // dash dates are day-first in both
        {"03-04-2024 10:00", true, "2024-04-03T08:00:00.000Z"},
        {"03.04.2024", true, "2024-04-02T22:00:00.000Z"},
        {"03.04.2024", false, "-"},  // dot dates only in a day-first file
        {"12/31/69", false, "1969-12-30T23:00:00.000Z"},
        {"1/2/68 9:30", false, "2068-01-02T08:30:00.000Z"},
        {"31/02/2024", true, "-"},
        {"13/01/2024", false, "-"},
        {"2024-3-5", false, "-"},
        {"2024-03-05T25:00:00Z", false, "-"},
        {"1500-01-01", false, "-"},
        {"gisteren", false, "-"},
        {"", false, "-"},
    };
    for (const auto& g : gevallen)
        EXPECT_EQ(utc(LeesDatum(g.tekst, g.dagEerst, amsterdam())), g.verwacht) << g.tekst << " " << g.dagEerst;
}

// The first text is already 6 March in both UTC and Amsterdam; the day as written, 5 March, has to
// come out.
TEST(LeesDatum, DagTekstVolgtDeKalenderVanDeTekst) {
    EXPECT_EQ(dagTekst("2024-03-05T23:30:00-05:00", false, amsterdam()), "2024-03-05");
    EXPECT_EQ(dagTekst("3/4/2024", true, amsterdam()), "2024-04-03");
    EXPECT_EQ(dagTekst("nooit", true, amsterdam()), "");
}

TEST(LeesDatum, EersteDeelBoven12) {
    // A high first number is not enough. The text must also look like a day-month-year date, so
    // year-first dates, a missing year and a one-digit year all say no, while a leading space, a
    // one-digit month or a time behind it do no harm.
    const std::pair<std::string, bool> gevallen[] = {
        {"13/04/2024", true},  {" 25.12.24", true}, {"31-1-2024 10:00", true}, {"12/04/2024", false},
        {"2024-04-13", false}, {"13/04", false},    {"13/04/2", false},        {"", false},
    };
    for (const auto& [tekst, boven] : gevallen) EXPECT_EQ(eersteDeelBoven12(tekst), boven) << tekst;
}

TEST(TicketsUit, DatumvolgordePerBestand) {
    struct Geval {
        std::string bestand;
        bool dagEerst;
        std::vector<std::string> aangemaakt;
    };
    // The first two files differ in one cell. With 13/04 in row B, row A's 03/04 is 3 April; with
    // 11/04 nothing exceeds 12, so the dates become 4 March and 4 November.
    const Geval gevallen[] = {
        {"Onderwerp;Aangemaakt\nA;03/04/2024\nB;13/04/2024\n",
         true,
         {"2024-04-02T22:00:00.000Z", "2024-04-12T22:00:00.000Z"}},
        {"Onderwerp;Aangemaakt\nA;03/04/2024\nB;11/04/2024\n",
         false,
         {"2024-03-03T23:00:00.000Z", "2024-11-03T23:00:00.000Z"}},
        // A row that is skipped later still decides; so does the closing-date column.
        {"Onderwerp;Aangemaakt;Gesloten\nA;03/04/2024;\n;13/04/2024;\nB;;01/02/2024 10:00\n;;\n",
         true,
         {"2024-04-02T22:00:00.000Z", "-"}},
        {"Onderwerp;Aangemaakt;Gesloten\nA;03/04/2024;\nB;;25/12/2024\n", true, {"2024-04-02T22:00:00.000Z", "-"}},
    };
    for (const auto& g : gevallen) {
        const Tabel t = lees(g.bestand);
        const auto uit = TicketsUit(t, Koppel(t, "tickets", {}, Algemeen()), Algemeen(), amsterdam());
        EXPECT_EQ(uit.DagEerst, g.dagEerst) << g.bestand;
        std::vector<std::string> aangemaakt;
        for (const auto& ticket : uit.Lijst) aangemaakt.push_back(utc(ticket.Aangemaakt));
        EXPECT_EQ(aangemaakt, g.aangemaakt) << g.bestand;
    }
}

TEST(TicketsUit, RijenNaarTickets) {
    const std::string lang(130, 'x');
    // Five rows, each for its own rule: a full ticket, one without a subject whose description
    // opens with blank lines, a lone "#" as reference, a value under an unmapped header only, and
    // a blank row. The second row's date stands in the Closed column, so that ticket has no
    // creation date.
    const Tabel t = lees(
        "Ticket #,Subject,Description,Status,Priority,Requester,Requester Email,Assignee,Created,Closed,Kleur,Leeg\n"
        "#1234,Printer,Doet het niet,Open,P1,\"An de Vries <An@X.nl>\",n.v.t.,Bob,2024-03-05 10:00,,rood,\n"
        ",,\"\n\n  " +
        lang +
        "\nregel 2\",,Highest,,,,,2024-03-06,,\n"
        "#,Printer kapot,,,,An de Vries,an@x.nl,,2024-03-05,,,\n"
        ",,,,,,,,,,,alleen een lege kop\n"
        ",,,,,,,,,,,\n");
    const auto uit = TicketsUit(t, Koppel(t, "tickets", {}, Algemeen()), Algemeen(), amsterdam());
    EXPECT_EQ(uit.Overgeslagen, 1);  // the row with only an extra value; the blank row is not counted
    // Stops here on a wrong count, because the checks below index the list directly.
    ASSERT_EQ(uit.Lijst.size(), 3u);

    const auto& a = uit.Lijst[0];
    EXPECT_EQ(a.ExternID, "1234");
    EXPECT_EQ(a.Onderwerp, "Printer");
    // "Kleur" has no field of its own, so its value moves into the description; the empty "Leeg"
    // cell adds no line.
    EXPECT_EQ(a.Beschrijving, "Doet het niet\n\n— Overige velden —\nKleur: rood");
    EXPECT_EQ(a.MelderNaam, "An de Vries");
    EXPECT_EQ(a.MelderEmail, "an@x.nl");  // the address cell holds none, the name cell does
    EXPECT_EQ(a.Status, "nieuw");
    // The general profile has no entry for "P1", and a digit counts only when it is the whole
    // cell.
    EXPECT_EQ(a.Prioriteit, 2);
    EXPECT_EQ(a.Toegewezen, "Bob");
    EXPECT_EQ(utc(a.Aangemaakt), "2024-03-05T09:00:00.000Z");
    EXPECT_FALSE(a.Gesloten);

    const auto& b = uit.Lijst[1];
    // The 130 characters are cut at 120, after the blank lines and indent in front were trimmed
    // away.
    EXPECT_EQ(b.Onderwerp, std::string(120, 'x') + "…");
    EXPECT_EQ(b.Status, "gesloten");  // no status word, but a closing date
    EXPECT_EQ(b.Prioriteit, 1);
    EXPECT_TRUE(b.ExternID.starts_with("h-"));

    // A lone "#" is no reference: the key is derived from subject, creation, caller.
    EXPECT_EQ(uit.Lijst[2].ExternID, "h-f9a6ae007f25167f");
}

TEST(TicketsUit, AfgeleideSleutelIsStabiel) {
    // Rows one and two are identical, row three is a minute later, and the last has neither caller
    // nor date.
    const Tabel t = lees(
        "Subject;Requester;Created\n"
        "Zelfde;An <an@x.nl>;2024-03-05 10:00\n"
        "Zelfde;An <an@x.nl>;2024-03-05 10:00\n"
        "Zelfde;An <an@x.nl>;2024-03-05 10:01\n"
        "Zonder datum;;\n");
    const auto kolommen = Koppel(t, "tickets", {}, Algemeen());
    const auto eerste = TicketsUit(t, kolommen, Algemeen(), amsterdam());
    const auto nogmaals = TicketsUit(t, kolommen, Algemeen(), amsterdam());
    ASSERT_EQ(eerste.Lijst.size(), 4u);
    // Equal rows share a key within one file; nothing such as a row number is mixed in to tell
    // them apart.
    EXPECT_EQ(eerste.Lijst[0].ExternID, eerste.Lijst[1].ExternID);
    EXPECT_NE(eerste.Lijst[0].ExternID, eerste.Lijst[2].ExternID);
    EXPECT_EQ(eerste.Lijst[3].ExternID, "h-9a0433928c66c862");  // no date: year 1
    for (size_t i = 0; i < eerste.Lijst.size(); ++i) EXPECT_EQ(eerste.Lijst[i].ExternID, nogmaals.Lijst[i].ExternID);
}

TEST(Woorden, StatusPrioriteitJaNee) {
    const Profiel& p = Algemeen();
    // "Open" with a closing date stays "nieuw", since the date is consulted only for an empty
    // cell. "Closed - resolved" holds words of two groups and shows which is tried first.
    const std::tuple<std::string, bool, std::string> statussen[] = {
        {"", true, "gesloten"},
        {"", false, "nieuw"},
        {"Open", true, "nieuw"},
        {"New", false, "nieuw"},
        {"Waiting on customer", false, "wacht"},
        {"Closed - resolved", false, "gesloten"},
        {"Resolved", false, "opgelost"},
        {"In Progress", false, "in_behandeling"},
        {"Open - assigned", false, "in_behandeling"},
        {"On hold", false, "wacht"},
        {"Afgehandeld", false, "gesloten"},
        {"iets", false, "nieuw"},
    };
    for (const auto& [tekst, dicht, status] : statussen) EXPECT_EQ(Status(p, dicht, tekst), status) << tekst;

    const std::pair<std::string, int> prioriteiten[] = {
        {"P1", 2},  {"Highest", 1}, {"Lowest", 3}, {"4", 3},     {"5", 3},
        {" 1 ", 1}, {"2", 2},       {"", 2},       {"Spoed", 1}, {"normaal", 2},
    };
    for (const auto& [tekst, prio] : prioriteiten) EXPECT_EQ(Prioriteit(p, tekst), prio) << tekst;

    // A profile's own words go before the general rules: "open" and "p1" would otherwise give
    // "nieuw" and 2. The keys are lower case because the cell text is lowered and trimmed before
    // the lookup.
    const Profiel eigen{.ID = "x", .Naam = "X", .Statussen = {{"open", "in_behandeling"}}, .Prioriteiten = {{"p1", 1}}};
    EXPECT_EQ(Status(eigen, false, " Open "), "in_behandeling");
    EXPECT_EQ(Prioriteit(eigen, "P1"), 1);

    // The last two cases differ from "nee" only in the second flag: "y" and an empty cell are not
    // recognised, so their false carries no meaning.
    const std::tuple<std::string, bool, bool> woorden[] = {
        {"Ja", true, true},        {" enabled ", true, true}, {"WAAR", true, true}, {"nee", false, true},
        {"Inactief", false, true}, {"0", false, true},        {"y", false, false},  {"", false, false},
    };
    for (const auto& [tekst, waarde, herkend] : woorden)
        EXPECT_EQ(janee(tekst), std::make_pair(waarde, herkend)) << tekst;
}

TEST(Woorden, NaamEnAdres) {
    const std::tuple<std::string, std::string, std::string> gevallen[] = {
        {"\"de Vries, An\" <An.de.Vries@Example.COM>", "de Vries, An", "an.de.vries@example.com"},
        {"jan@x.nl", "", "jan@x.nl"},
        {" Jan Jansen ", "Jan Jansen", ""},
        {"n.v.t.", "n.v.t.", ""},
        {"Jan (jan@x.nl), Piet <piet@y.nl>", "Jan (), Piet <piet@y.nl", "jan@x.nl"},
        {"o'brien+it@sub.x-y.org.", ".", "o'brien+it@sub.x-y.org"},
        {"a@b.c", "a@b.c", ""},  // one letter after the point is no domain
        {"x@@y.nl q@r.nl", "x@@y.nl", "q@r.nl"},
    };
    for (const auto& [tekst, naam, adres] : gevallen)
        EXPECT_EQ(splitsNaamAdres(tekst), std::make_pair(naam, adres)) << tekst;
}

TEST(GebruikersUit, Rijen) {
    // The first user's address comes from the name cell, the second's name from the first and last
    // name columns, and the third has no address and is skipped.
    const Tabel t = lees(
        "Name;Mail;First name;Last name;Active;Department\n"
        "\"An <an@x.nl>\";n.v.t.;;;Ja;IT\n"
        ";JAN@X.NL;Jan;Jansen;y;\n"
        "Zonder Adres;;;;ja;\n");
    const auto uit = GebruikersUit(t, Koppel(t, "gebruikers", {}, Algemeen()));
    EXPECT_EQ(uit.Overgeslagen, 1);
    ASSERT_EQ(uit.Lijst.size(), 2u);
    EXPECT_EQ(uit.Lijst[0].Email, "an@x.nl");
    EXPECT_EQ(uit.Lijst[0].Naam, "An");
    EXPECT_EQ(uit.Lijst[0].Actief, true);
    EXPECT_EQ(uit.Lijst[0].Afdeling, "IT");
    EXPECT_EQ(uit.Lijst[1].Email, "jan@x.nl");
    EXPECT_EQ(uit.Lijst[1].Naam, "Jan Jansen");
    EXPECT_EQ(uit.Lijst[1].Voornaam, "Jan");
    // "y" is no known yes-word, so the field stays unset rather than false.
    EXPECT_FALSE(uit.Lijst[1].Actief.has_value());
}

TEST(ApparatenUit, Rijen) {
    // 13/01/2024 in the first row makes the file day-first, and the second row depends on it: dot
    // dates are read only then, which makes 01.02.2024 the first of February. The year-first
    // warranty date is not affected.
    const Tabel t = lees(
        "Name,Serial,Manufacturer,Model,Purchase date,Warranty,Notes,Kleur\n"
        "PC-1,S1,Dell,Latitude 5440,13/01/2024,2027-01-13,Bureau 3,grijs\n"
        ",S2,HP,hp EliteBook,01.02.2024,,,\n"
        ",S3,Lenovo,,,,,\n"
        ",,Dell,,,,,zwart\n");
    const auto uit = ApparatenUit(t, Koppel(t, "apparaten", {}, Algemeen()), amsterdam());
    EXPECT_TRUE(uit.DagEerst);
    EXPECT_EQ(uit.Overgeslagen, 1);
    ASSERT_EQ(uit.Lijst.size(), 3u);
    EXPECT_EQ(uit.Lijst[0].Model, "Dell Latitude 5440");
    EXPECT_EQ(uit.Lijst[0].Aankoop, "2024-01-13");
    EXPECT_EQ(uit.Lijst[0].Garantie, "2027-01-13");
    EXPECT_EQ(uit.Lijst[0].Notities, "Bureau 3\n\n— Overige velden —\nKleur: grijs");
    EXPECT_EQ(uit.Lijst[1].Naam, "S2");  // named after its serial number
    EXPECT_EQ(uit.Lijst[1].Model, "hp EliteBook");
    EXPECT_EQ(uit.Lijst[1].Aankoop, "2024-02-01");
    // The model cell is empty, so the maker stands alone, without a trailing space.
    EXPECT_EQ(uit.Lijst[2].Model, "Lenovo");
}

}  // namespace
}  // namespace orvanta::csvimport
