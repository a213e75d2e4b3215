/*
 * Ties a CSV's header row to the system it was exported from and to the fields it fills, for
 * tickets, users ("gebruikers") and devices ("apparaten"). The tests follow the order of an
 * import: headers are weighed against the known profiles, a profile is looked up by id, its column
 * map turns a header into a role, and the template is read back through the same parsing and
 * mapping. Expected profile lists are compared in order, so moving a profile changes the outcome.
 */
#include <gtest/gtest.h>

#include "csvimport/csvimport.h"
#include "csvimport/testhulp.h"

namespace orvanta::csvimport {
namespace {

using test::metKoppen;

std::vector<std::string> ids(const std::vector<Profiel>& profielen) {
    std::vector<std::string> uit;
    for (const auto& p : profielen) uit.push_back(p.ID);
    return uit;
}

// One matching tell-tale leaves a file at "algemeen", which is also the answer without headers.
// The kind narrows the candidates, so user headers in a ticket file match nothing.
TEST(Raad, KenmerkendeKoppen) {
    struct Geval {
        std::string naam;
        Soort soort;
        std::vector<std::string> koppen;
        std::string profiel;
    };
    // The last two device cases differ by one header. "Last Seen" and "First Seen" tie with
    // "Inventory Number" and "Entity" at two each, so the earlier profile wins; "Alternate
    // username" makes it three to two for glpi.
    const Geval gevallen[] = {
        {"spiceworks tickets", "tickets", {"Ticket", "Summary", "Creator", "Status"}, "spiceworks"},
        {"spiceworks devices", "apparaten", {"Name", "Last Seen", "IP Address"}, "spiceworks"},
        {"zendesk", "tickets", {"Subject", "Requester id", "Requester domain", "Via"}, "zendesk"},
        {"one tell-tale is not enough", "tickets", {"Subject", "Via"}, "algemeen"},
        {"freshservice", "tickets", {"Subject", "Due by Time", "Resolved Time"}, "freshservice"},
        {"jira, six tell-tales",
         "tickets",
         {"Summary", "Issue key", "Issue id", "Issue Type", "Reporter", "Project key", "Resolution"},
         "jira"},
        {"topdesk", "tickets", {"Korte omschrijving", "Aanmelder", "Operatorgroep"}, "topdesk"},
        {"topdesk devices", "apparaten", {"Object ID", "Objecttype"}, "topdesk"},
        {"glpi", "tickets", {"Title", "Opening date", "Entity"}, "glpi"},
        {"intune", "apparaten", {"Device name", "Primary user UPN", "Last check-in"}, "intune"},
        {"entra", "gebruikers", {"userPrincipalName", "accountEnabled", "displayName"}, "entra"},
        {"a user profile guesses no ticket file", "tickets", {"userPrincipalName", "accountEnabled"}, "algemeen"},
        {"snipeit", "apparaten", {"Asset Tag", "Checked Out To", "Serial"}, "snipeit"},
        {"tie: the earlier profile",
         "apparaten",
         {"Last Seen", "First Seen", "Inventory Number", "Entity"},
         "spiceworks"},
        {"more tell-tales win over order",
         "apparaten",
         {"Last Seen", "First Seen", "Inventory Number", "Entity", "Alternate username"},
         "glpi"},
        {"no headers", "tickets", {}, "algemeen"},
    };
    for (const auto& g : gevallen) EXPECT_EQ(Raad(metKoppen(g.koppen), g.soort).ID, g.profiel) << g.naam;
}

TEST(Profielen, OpIDEnPerSoort) {
    EXPECT_EQ(Profielen.size(), 10u);
    // Addresses are compared: the general profile must be the first list element itself, not an
    // equal copy.
    EXPECT_EQ(&Algemeen(), &Profielen.front());
    EXPECT_EQ(Algemeen().Naam, "Orvanta-sjabloon of een andere CSV");
    EXPECT_EQ(ProfielMet("jira").Naam, "Jira Service Management");
    // Lookup has no failure result; an unknown id falls back to the general profile.
    EXPECT_EQ(ProfielMet("bestaat-niet").ID, "algemeen");
    EXPECT_EQ(ProfielMet("").ID, "algemeen");
    EXPECT_EQ(ProfielMet("Jira").ID, "algemeen");  // exact ids only

    using L = std::vector<std::string>;
    EXPECT_EQ(ids(ProfielenVoor("tickets")),
              (L{"algemeen", "spiceworks", "zendesk", "freshservice", "jira", "topdesk", "glpi"}));
    EXPECT_EQ(ids(ProfielenVoor("gebruikers")),
              (L{"algemeen", "spiceworks", "zendesk", "topdesk", "entra", "snipeit"}));
    EXPECT_EQ(ids(ProfielenVoor("apparaten")), (L{"algemeen", "spiceworks", "topdesk", "glpi", "intune", "snipeit"}));
}

// The expected roles are the keys under which the row producers ask for values, such as
// "melder_naam" or "kantoor", so renaming one touches the profile maps and the producers together.
TEST(Profielen, KolomMappenWinnen) {
    struct Geval {
        std::string profiel;
        Soort soort;
        std::string kop, rol;
    };
    const Geval gevallen[] = {
        {"snipeit", "apparaten", "Serial", "serienummer"},  {"snipeit", "apparaten", "Asset Tag", "extra"},
        {"snipeit", "gebruikers", "Username", "overslaan"}, {"zendesk", "tickets", "Submitter", "extra"},
        {"zendesk", "tickets", "Requester", "melder_naam"}, {"topdesk", "tickets", "Korte omschrijving", "onderwerp"},
        {"topdesk", "gebruikers", "Vestiging", "kantoor"},  {"intune", "apparaten", "OS version", "extra"},
        {"entra", "gebruikers", "Mail", "email"},           {"glpi", "apparaten", "Inventory number", "extra"},
    };
    for (const auto& g : gevallen)
        EXPECT_EQ(herken(g.soort, g.kop, ProfielMet(g.profiel)), g.rol) << g.profiel << " " << g.kop;
}

TEST(Sjabloon, KopregelPerSoort) {
    // A literal of its own, because directly before "E-mail" in one literal the E would be read as
    // another hex digit of the last escape.
    const std::string bom = "\xEF\xBB\xBF";
    EXPECT_EQ(Sjabloon("tickets"),
              bom +
                  "Referentie;Onderwerp;Beschrijving;Status;Prioriteit;Categorie;Locatie;Melder;"
                  "Melder e-mail;Behandelaar;Behandelaar e-mail;Aangemaakt;Bijgewerkt;Gesloten\r\n");
    EXPECT_EQ(Sjabloon("gebruikers"), bom + "E-mail;Naam;Voornaam;Achternaam;Afdeling;Functie;Kantoor;Actief\r\n");
    // An unknown kind gives the byte order mark and an empty header line, not an error.
    EXPECT_EQ(Sjabloon("iets"), bom + "\r\n");
}

TEST(Sjabloon, TerugGelezenKoppeltElkeKolomAanZijnVeld) {
    for (const auto& soort : Soorten) {
        const std::string bestand = Sjabloon(soort);
        const auto& velden = Velden.at(soort);
        std::string rij;
        // Three fields give "x;x;x": one filled cell under each template column.
        for (size_t i = 0; i < velden.size(); ++i) rij += (i ? ";" : "") + std::string("x");
        const auto tabel = LeesTekst(bestand + rij + "\r\n");
        ASSERT_TRUE(tabel) << soort;
        const auto kolommen = Koppel(*tabel, soort, {}, Algemeen());
        // The loop below indexes both lists by the field count, so a size mismatch has to stop the
        // test here.
        ASSERT_EQ(kolommen.size(), velden.size()) << soort;
        for (size_t i = 0; i < velden.size(); ++i) EXPECT_EQ(kolommen[i].Rol, velden[i].Sleutel) << soort;
    }
}

}  // namespace
}  // namespace orvanta::csvimport
