/*
 * Holds the fixed list of rights and answers which of them a role gets by default. `zaaiRechten`
 * walks the catalogue for each matrix role and asks `StandaardRecht` for the value of each cell.
 * Seeding ignores rows that already exist, so a changed default here reaches only cells that have
 * no row yet.
 */
#include "store/recht.h"

#include <algorithm>
#include <array>

namespace orvanta::store {

namespace {

// The array size is part of the type: a seventeenth entry does not compile until it is raised, and
// one entry too few leaves a right with an empty key, which would be seeded as well.
const std::array<Recht, 16>& catalogus() {
    // Static, because callers get a span onto these elements and not a copy.
    static const std::array<Recht, 16> rechten = {{
        {"ticket.verwijderen", "Tickets verwijderen", "Een ticket naar de prullenbak doen."},
        {"ticket.toewijzen", "Tickets toewijzen", "Een ticket op naam van iemand anders zetten."},
        {"kennis.wijzigen", "Kennisartikelen direct wijzigen",
         "Zonder tussenkomst van een service manager publiceren."},
        {"kennis.goedkeuren", "Kennis goedkeuren", "Bestanden en artikelwijzigingen van agents goedkeuren."},
        {"prullenbak.herstellen", "Prullenbak herstellen", "Een verwijderd ticket terugzetten."},
        {"prullenbak.wissen", "Prullenbak definitief wissen", "Een ticket echt uit de database halen."},
        {"team.beheren", "Teams beheren", "Teams aanmaken, leden en mailboxen koppelen."},
        {"meldingen.instellen", "Meldingsregels instellen", "Bepalen wanneer en naar wie meldingen gaan."},
        {"koppelingen.beheren", "Koppelingen beheren", "Microsoft 365, mail, Teams, NetBird en AI."},
        {"instellingen.beheren", "Instellingen beheren", "Organisatie, nummering, SLA en opruimen."},
        {"gebruikers.beheren", "Gebruikers beheren", "Accounts, rollen en de synchronisatie."},
        {"mededeling.instellen", "Mededeling instellen", "Het bericht op het overzicht van de medewerkers."},
        {"audit.bekijken", "Auditlog bekijken", "Zien wie welke beheerhandeling heeft gedaan."},
        {"rapportage.bekijken", "Rapportage bekijken", "Cijfers over aantallen en doorlooptijd zien en exporteren."},
        {"archief.bekijken", "Archief bekijken", "Gearchiveerde tickets lezen."},
        {"problemen.beheren", "Problemen beheren",
         "Problemen aanmaken en wijzigen, en de gekoppelde tickets (van je eigen teams) sluiten."},
    }};
    return rechten;
}

// Rights that each role holds in the seeded matrix; "gebruiker" holds none.
constexpr std::string_view agentRechten[] = {"ticket.verwijderen", "ticket.toewijzen", "problemen.beheren"};
// Keys are matched as exact text with the catalogue. A key that is spelled differently there is
// not found, and the right is seeded as off.
constexpr std::string_view serviceManagerRechten[] = {
    "ticket.verwijderen",    "ticket.toewijzen",    "kennis.wijzigen",  "kennis.goedkeuren",
    "prullenbak.herstellen", "rapportage.bekijken", "archief.bekijken", "problemen.beheren"};
// The service manager's eight rights plus "audit.bekijken".
constexpr std::string_view managerRechten[] = {"ticket.verwijderen",  "ticket.toewijzen",      "kennis.wijzigen",
                                               "kennis.goedkeuren",   "prullenbak.herstellen", "audit.bekijken",
                                               "rapportage.bekijken", "archief.bekijken",      "problemen.beheren"};

template <std::size_t N>
bool bevat(const std::string_view (&lijst)[N], std::string_view recht) {
    // The array length N is deduced from the argument, so lists of different lengths share this
    // search.
    return std::find(std::begin(lijst), std::end(lijst), recht) != std::end(lijst);
}

}  // namespace

std::span<const Recht> RechtenCatalogus() {
    return catalogus();
}

// For example, "agent" with "ticket.toewijzen" gives true and with "audit.bekijken" false.
bool StandaardRecht(std::string_view rol, std::string_view recht) {
    if (rol == "agent") return bevat(agentRechten, recht);
    if (rol == "servicemanager") return bevat(serviceManagerRechten, recht);
    if (rol == "manager") return bevat(managerRechten, recht);
    // Reached by "gebruiker", by unknown roles and by "beheerder", whose rights come from the
    // checks themselves and not from the matrix.
    return false;
}

}  // namespace orvanta::store
