// The import of tickets from another desk's files: each ticket of a source is made
// once (table extern_import remembers it) and later only brought up to date.
#include <set>

#include "store/categorieen.h"
#include "store/event.h"
#include "store/gebruikers.h"
#include "store/importeren_intern.h"
#include "store/meldingen.h"
#include "store/reacties.h"
#include "store/store.h"
#include "store/tekstbewerking.h"
#include "store/tickets.h"
#include "store/ticketstatus.h"
#include "text/text.h"

namespace orvanta::store {

namespace {

using std::chrono::seconds;

std::string bronNaam(std::string_view bron) {
    if (bron == "import" || bron == "algemeen") return "een CSV-import";
    if (bron == "spiceworks") return "Spiceworks";
    return std::string(bron);
}

std::string iso(const std::optional<Moment>& t, Moment terugval) {
    return TijdTekst(t.value_or(terugval));
}

// The first known moment of the list, else `nu`.
Moment eersteBekend(std::initializer_list<std::optional<Moment>> momenten, Moment nu) {
    for (const auto& m : momenten)
        if (m) return *m;
    return nu;
}

// Resolution and closing times for a status: the moment of closing (else of the
// last change, else of creation, else now) for a finished ticket, none for an open one.
std::pair<std::optional<std::string>, std::optional<std::string>> sluitTijden(std::string_view status,
                                                                              const ExternTicket& r, Moment nu) {
    const std::string moment = TijdTekst(eersteBekend({r.Gesloten, r.Bijgewerkt, r.Aangemaakt}, nu));
    if (IsStatus(status, TicketStatus::gesloten)) return {moment, moment};
    if (IsStatus(status, TicketStatus::opgelost)) return {moment, std::nullopt};
    return {std::nullopt, std::nullopt};
}

// 0: never imported; the ticket's id while it exists; -1 once it is archived or deleted.
// The ticket is known by its id and its number together: ids of purged tickets come
// back, numbers never do, so a reused id never makes another ticket the imported one.
Uitkomst<int64_t> geimporteerdIn(sqlite::Database& db, std::string_view bron, std::string_view externID) {
    auto rij = db.queryOne("SELECT coalesce(ticket_id, 0), coalesce(nummer, '') FROM extern_import "
                           "WHERE bron = ? AND extern_id = ?",
                           bron, externID);
    if (!rij) return rij.error().is(FoutSoort::geenRijen) ? Uitkomst<int64_t>(0) : fout(rij.error());
    const int64_t ticket = rij->columnInt(0);
    if (PROBEER(db.queryInt("SELECT count(*) FROM tickets WHERE id = ? AND nummer = ?", ticket,
                            rij->columnText(1))) == 0)
        return -1;
    return ticket;
}

int64_t geimporteerdTicket(Store& opslag, std::string_view bron, std::string_view externID) {
    auto id = opslag.Schrijf([&](sqlite::Database& db) { return geimporteerdIn(db, bron, externID); });
    return id ? *id : 0;
}

// What one run keeps between its rows.
struct Run {
    Store& opslag;
    std::string bron;
    std::string kanaal;
    bool schrijven;
    Moment nu;
    std::vector<Gebruiker> agents;
    std::unordered_map<std::string, int64_t> categorieen, locaties;
    std::set<std::string> nieuweCategorieen, nieuweLocaties, onbekendeAgenten, nieuweMelders;
    ImportUitkomst u{.Soort = "tickets"};

    std::optional<Gebruiker> agentVan(const ExternTicket& r);
    int64_t referentie(std::string_view ruw, std::string_view tabel);
    void nieuwTicket(const ExternTicket& r, const std::string& status, const std::optional<Gebruiker>& agent);
    void bijwerken(int64_t id, const ExternTicket& r, const std::string& status, const std::optional<Gebruiker>& agent);
};

std::optional<Gebruiker> Run::agentVan(const ExternTicket& r) {
    if (r.AgentID != 0) {
        for (const auto& a : agents)
            if (a.ID == r.AgentID) return a;
        return std::nullopt;
    }
    const std::string naam = trimSpatie(r.Toegewezen), email = trimSpatie(r.ToegewezenEmail);
    std::optional<Gebruiker> agent;
    if (!email.empty()) agent = agentOp(agents, email);
    if (!agent && !naam.empty()) {
        agent = agentOp(agents, naam);
        if (!agent) onbekendeAgenten.insert(naam);
    }
    if (!agent && naam.empty() && !email.empty()) onbekendeAgenten.insert(email);
    return agent;
}

// The id of a category or location by name; an unknown one is listed and, in a
// writing run, added. 0 for none.
int64_t Run::referentie(std::string_view ruw, std::string_view tabel) {
    const std::string naam = trimSpatie(ruw);
    if (naam.empty()) return 0;
    const bool categorie = tabel == "categories";
    auto& namen = categorie ? categorieen : locaties;
    if (auto it = namen.find(text::ToLower(naam)); it != namen.end()) return it->second;
    (categorie ? nieuweCategorieen : nieuweLocaties).insert(naam);
    if (!schrijven) return 0;
    Leeg toegevoegd;
    if (categorie) {
        toegevoegd = MaakCategorie(opslag, naam);
    } else if (auto l = ImporteerLocaties(opslag, {naam}); !l) {
        toegevoegd = fout(l.error());
    }
    LogBijFout(toegevoegd, (categorie ? "categorie " : "locatie ") + naam + " toevoegen");
    if (!toegevoegd) return 0;
    namen = namenNaarID(opslag, tabel);
    auto it = namen.find(text::ToLower(naam));
    return it == namen.end() ? 0 : it->second;
}

void Run::nieuwTicket(const ExternTicket& r, const std::string& status, const std::optional<Gebruiker>& agent) {
    const int64_t categorieID = referentie(r.Categorie, "categories");
    const int64_t locatieID = referentie(r.Locatie, "locations");
    const std::string adres = adresVorm(r.MelderEmail);
    const bool dicht = IsStatus(status, TicketStatus::gesloten) || IsStatus(status, TicketStatus::opgelost);
    // The counts of a ticket this run makes (or would make).
    const auto tel = [&] {
        if (adres.empty())
            ++u.ZonderMelder;
        else if (!GebruikerVoorEmail(opslag, adres) && nieuweMelders.insert(adres).second)
            ++u.NieuweMelders;
        if (agent) ++u.Toegewezen;
        ++(dicht ? u.Dicht : u.Open);
    };
    if (!schrijven) {
        tel();
        ++u.Nieuw;
        return;
    }

    std::string beschrijving = r.Beschrijving;
    if (!agent && nietLeeg(r.Toegewezen)) {
        // The old assignee stays readable on the ticket.
        while (!beschrijving.empty() && beschrijving.back() == '\n') beschrijving.pop_back();
        beschrijving += "\n\nBehandelaar in " + bronNaam(bron) + ": " + trimSpatie(r.Toegewezen);
    }
    const std::string gemaakt = iso(r.Aangemaakt, nu);
    const std::string bijgewerkt = iso(r.Bijgewerkt, eersteBekend({r.Gesloten, r.Aangemaakt}, nu));
    const auto [opgelost, gesloten] = sluitTijden(status, r, nu);

    // The ticket with everything that makes it an imported one, or nothing: a ticket
    // without its extern_import row would be made again by the next run. The check for
    // an earlier import is repeated inside, where no other run can come between it and
    // the write; its id when another run made the ticket meanwhile, else 0.
    auto gemaaktTicket = opslag.Transactie([&](sqlite::Database& db) -> Uitkomst<int64_t> {
        if (const int64_t eerder = PROBEER(geimporteerdIn(db, bron, r.ExternID)); eerder != 0) return eerder;
        tel();
        int64_t melderID = 0;
        if (!adres.empty()) {
            melderID = ZoekOfMaakMelder(opslag, r.MelderNaam, adres).value_or(0);
        } else if (auto g = GebruikerVoorNaam(opslag, r.MelderNaam)) {
            melderID = g->ID;
        }
        const Ticket t = PROBEER(Maak(opslag, NieuwTicket{.Onderwerp = r.Onderwerp,
                                                          .Beschrijving = beschrijving,
                                                          .MelderID = melderID,
                                                          .MelderNaam = r.MelderNaam,
                                                          .MelderEmail = adres,
                                                          .CategorieID = categorieID,
                                                          .LocatieID = locatieID,
                                                          .Prioriteit = r.Prioriteit,
                                                          .Kanaal = kanaal}));
        // Set directly, so that no assignment hook announces a ticket of the past.
        PROBEER(db.run(
            "UPDATE tickets SET status = ?, toegewezen_id = ?, created_at = ?, updated_at = ?, "
            "opgelost_op = ?, gesloten_op = ? WHERE id = ?",
            status, agent ? std::optional(agent->ID) : std::nullopt, gemaakt, bijgewerkt, opgelost, gesloten, t.ID));
        PROBEER(db.run("UPDATE events SET created_at = ? WHERE ticket_id = ? AND soort = 'aangemaakt'", gemaakt, t.ID));
        if (r.ZonderMeldingen) PROBEER(ZetMeldingenUit(opslag, t.ID, true));
        PROBEER(db.run("INSERT INTO events (soort, ticket_id, tekst) VALUES ('import', ?, ?)", t.ID,
                       CodeRegel({"overgenomen", {{"bron", std::string(bron)}, {"extern", r.ExternID}}})));
        // A plain insert: should the key be taken after all, the whole ticket goes back.
        PROBEER(db.run("INSERT INTO extern_import (bron, extern_id, ticket_id, nummer) VALUES (?, ?, ?, ?)", bron,
                       r.ExternID, t.ID, t.Nummer));
        return int64_t{0};
    });
    if (!gemaaktTicket)
        u.mislukt(r.ExternID, gemaaktTicket.error());
    else if (*gemaaktTicket != 0)
        bijwerken(*gemaaktTicket, r, status, agent);
    else
        ++u.Nieuw;
}

void Run::bijwerken(int64_t id, const ExternTicket& r, const std::string& status,
                    const std::optional<Gebruiker>& agent) {
    if (id < 0) {  // archived or deleted since: left alone
        ++u.Ongewijzigd;
        return;
    }
    struct Opgeslagen {
        std::string status, bijgewerkt;
        int64_t prioriteit = 0, toegewezen = 0;
    };
    auto opgeslagen = opslag.Schrijf([&](sqlite::Database& db) -> Uitkomst<Opgeslagen> {
        auto rij = PROBEER(db.queryOne(
            "SELECT status, updated_at, prioriteit, coalesce(toegewezen_id, 0) FROM tickets WHERE id = ?", id));
        return Opgeslagen{rij.columnText(0), rij.columnText(1), rij.columnInt(2), rij.columnInt(3)};
    });
    // Only a change in the source more than a second after the stored one counts.
    const std::optional<Moment> bronMoment = r.Bijgewerkt ? r.Bijgewerkt : r.Gesloten;
    const std::optional<Moment> vorige = opgeslagen ? LeesTijd(opgeslagen->bijgewerkt) : std::nullopt;
    if (!bronMoment || !vorige || *bronMoment - *vorige <= seconds{1}) {
        ++u.Ongewijzigd;
        return;
    }
    wijziging w;
    if (status != opgeslagen->status) {
        const auto [opgelost, gesloten] = sluitTijden(status, r, nu);
        w.zet("status", "status", status);
        w.zet("opgelost_op", "", opgelost ? wijziging::Waarde{*opgelost} : wijziging::Waarde{});
        w.zet("gesloten_op", "", gesloten ? wijziging::Waarde{*gesloten} : wijziging::Waarde{});
    }
    if (r.Prioriteit != opgeslagen->prioriteit) w.zet("prioriteit", "prioriteit", r.Prioriteit);
    if (agent && agent->ID != opgeslagen->toegewezen) w.zet("toegewezen_id", "behandelaar", agent->ID);
    if (!w.toewijzingen.empty()) w.zet("updated_at", "", TijdTekst(*bronMoment));
    if (w.toepassen(opslag, "tickets", id, u, schrijven) && schrijven)
        LogGebeurtenis(opslag, id, "import", CodeRegel({"bijgewerkt_uit", {{"bron", std::string(bron)}}}));
}

}  // namespace

ImportUitkomst ImporteerTickets(Store& opslag, std::string_view bron, std::string_view kanaal,
                                const std::vector<ExternTicket>& rijen, bool schrijven) {
    Run run{.opslag = opslag,
            .bron = std::string(bron),
            .kanaal = std::string(kanaal),
            .schrijven = schrijven,
            .nu = opslag.NuMoment()};
    auto agents = LijstAgents(opslag);
    LogBijFout(agents, "agents lezen voor de ticketimport");
    if (agents) run.agents = MetVoornamen(opslag, std::move(*agents));
    run.categorieen = namenNaarID(opslag, "categories");
    run.locaties = namenNaarID(opslag, "locations");

    std::set<std::string> gezien;
    for (const auto& r : rijen) {
        if (!gezien.insert(r.ExternID).second) {
            ++run.u.Dubbel;
            continue;
        }
        const std::optional<Gebruiker> agent = run.agentVan(r);
        std::string status = r.Status.empty() ? std::string(StatusTekst(TicketStatus::nieuw)) : r.Status;
        if (agent && IsStatus(status, TicketStatus::nieuw)) status = StatusTekst(TicketStatus::in_behandeling);
        if (const int64_t id = geimporteerdTicket(opslag, bron, r.ExternID); id != 0)
            run.bijwerken(id, r, status, agent);
        else
            run.nieuwTicket(r, status, agent);
    }
    run.u.NieuweCategorieen.assign(run.nieuweCategorieen.begin(), run.nieuweCategorieen.end());
    run.u.NieuweLocaties.assign(run.nieuweLocaties.begin(), run.nieuweLocaties.end());
    run.u.OnbekendeAgenten.assign(run.onbekendeAgenten.begin(), run.onbekendeAgenten.end());
    return std::move(run.u);
}

}  // namespace orvanta::store
