// The export of one person.
#include "store/persoonexport.h"

#include <nlohmann/json.hpp>

#include "log/log.h"
#include "store/gebruikers.h"
#include "store/lezen_intern.h"
#include "store/store.h"
#include "text/text.h"

namespace orvanta::store {

using json = nlohmann::json;

// Each section's objects have their keys in alphabetical order; a section without rows
// stays empty and is written as null.
struct PersoonSecties {
    // A default json is null; starting as an object makes an account that was never filled come
    // out as {}.
    json Account = json::object();
    std::vector<json> Tickets, Reacties;
    std::vector<json> InCC, Apparaten, Tijdlijn, Meldingen, Auditlog;
};

namespace {

// Every row of the query as an object of the given keys, in column order, each value a
// text (NULL as empty). A failing query leaves the section as it was: it is logged.
template <class... A>
void verzamel(sqlite::Database& db, std::vector<json>& sectie, const std::vector<std::string>& sleutels,
              const std::string& sql, A&&... args) {
    // The extra arguments are the values for the query's placeholders, in order.
    auto rijen = alleRijen(
        db, sql,
        [&](const sqlite::Statement& r) {
            json o = json::object();
            // sleutels[i] names column i, so the keys and the selected columns must be listed in
            // the same order and the query must return at least as many columns as there are keys.
            for (size_t i = 0; i < sleutels.size(); ++i) o[sleutels[i]] = r.columnText(static_cast<int>(i));
            return o;
        },
        std::forward<A>(args)...);
    if (!rijen) {
        log::Line("export van een persoon: " + rijen.error().tekst());
        return;
    }
    // Appends instead of assigning, because InCC, Tijdlijn and Auditlog are each filled by two
    // calls.
    sectie.insert(sectie.end(), rijen->begin(), rijen->end());
}

// Gives every key a value first and then overwrites the defaults from two separate queries. If one
// of them yields nothing, its keys keep their blank or false value, the other half is still filled
// and the export goes on.
void vulAccount(sqlite::Database& db, const Gebruiker& g, PersoonExport& e) {
    json& a = e.Secties->Account;
    a["naam"] = g.Naam;
    a["email"] = g.Email;
    a["rol"] = g.Rol;
    a["rollen"] = g.Rollen;
    a["actief"] = g.Actief;
    for (const char* k : {"afdeling", "functie", "kantoor", "aangemaakt", "herkomst", "laatst_gezien", "laatst_contact",
                          "taal", "inloggen_via"})
        a[k] = "";
    a["gekoppeld_aan_microsoft_365"] = false;
    a["tweestapsverificatie"] = false;
    // The account only tells whether there is a photo; the photo itself travels in e.Foto.
    a["heeft_foto"] = !g.Foto.empty();
    auto st = db.queryOne(
        "SELECT coalesce(afdeling, ''), coalesce(functie, ''), coalesce(kantoor, ''), coalesce(created_at, '') "
        "FROM users WHERE id = ?",
        g.ID);
    if (st) {
        a["afdeling"] = st->columnText(0);
        a["functie"] = st->columnText(1);
        a["kantoor"] = st->columnText(2);
        a["aangemaakt"] = st->columnText(3);
    }
    auto st2 = db.queryOne(
        "SELECT coalesce(bron, ''), coalesce(laatst_gezien, ''), coalesce(laatst_contact, ''), coalesce(taal, ''), "
        "coalesce(login_wijze, ''), coalesce(entra_id, ''), coalesce(totp_aan, 0) FROM users WHERE id = ?",
        g.ID);
    if (st2) {
        a["herkomst"] = st2->columnText(0);
        a["laatst_gezien"] = st2->columnText(1);
        a["laatst_contact"] = st2->columnText(2);
        a["taal"] = st2->columnText(3);
        a["inloggen_via"] = st2->columnText(4);
        // Only the existence of the link is exported, not the identifier behind it.
        a["gekoppeld_aan_microsoft_365"] = !st2->columnText(5).empty();
        a["tweestapsverificatie"] = st2->columnInt(6) == 1;
    }
    e.Foto = g.Foto;
}

// Adds the person's tickets, their conversations and their attachments from either the live or the
// archive tables. SQL lowers only the stored address, so `adres` must arrive in lower case. A
// failing ticket query is returned as an error; a failing conversation query is logged and costs
// that ticket only its "gesprek".
Leeg vulTickets(sqlite::Database& db, int64_t p, const std::string& adres, bool archief, PersoonExport& e) {
    const std::string tickets = archief ? "tickets_archief" : "tickets";
    const std::string comments = archief ? "comments_archief" : "comments";
    const std::string attachments = archief ? "attachments_archief" : "attachments";
    // The id is needed for the follow-up queries but is not part of the exported ticket, so it
    // stays beside the json.
    struct Rij {
        int64_t id;
        json t;
    };
    // The test on ?2 matters for a person without an address: an empty text would otherwise equal
    // every empty melder_email and pull in tickets of others.
    auto rijen = PROBEER(alleRijen(
        db,
        "SELECT id, nummer, onderwerp, coalesce(beschrijving, ''), status, coalesce(created_at, '') FROM " + tickets +
            " WHERE melder_id = ?1 OR (?2 <> '' AND lower(melder_email) = ?2)",
        [&](const sqlite::Statement& r) {
            json t = json::object();
            t["nummer"] = r.columnText(1);
            t["onderwerp"] = r.columnText(2);
            t["beschrijving"] = r.columnText(3);
            t["status"] = r.columnText(4);
            t["gemaakt"] = r.columnText(5);
            t["archief"] = archief;
            return Rij{r.columnInt(0), std::move(t)};
        },
        p, adres));
    for (auto& r : rijen) {
        std::vector<json> gesprek;
        // Internal notes stay out of the conversation; a NULL in intern counts as not internal.
        auto g = alleRijen(
            db,
            "SELECT coalesce(auteur, ''), tekst, coalesce(created_at, '') FROM " + comments +
                " WHERE ticket_id = ? AND coalesce(intern, 0) = 0 ORDER BY id",
            [](const sqlite::Statement& c) {
                return json{{"van", c.columnText(0)}, {"tekst", c.columnText(1)}, {"gemaakt", c.columnText(2)}};
            },
            r.id);
        // A ticket without public replies gets an empty array, whereas a failed query leaves the
        // key out.
        if (g)
            r.t["gesprek"] = *g;
        else
            log::Line("export van een persoon: " + g.error().tekst());
        // Copied, not moved: the loop below still reads the number from r.t.
        e.Secties->Tickets.push_back(r.t);
    }
    for (const auto& r : rijen) {
        // Each attachment carries its ticket's number, so that it can be matched to the ticket in
        // the export.
        auto b = alleRijen(
            db, "SELECT bestandsnaam, pad FROM " + attachments + " WHERE ticket_id = ? ORDER BY id",
            [&](const sqlite::Statement& s) {
                return ExportBijlage{r.t["nummer"].get<std::string>(), s.columnText(0), s.columnText(1)};
            },
            r.id);
        if (b) e.Bijlagen.insert(e.Bijlagen.end(), b->begin(), b->end());
    }
    return {};
}

// Collects what the person wrote, on any ticket and without a filter on intern, so a public reply
// on their own ticket appears both here and in that ticket's "gesprek". The LEFT JOIN keeps a
// comment whose ticket is not in the matching table; its number is then empty and ticket_id still
// identifies it.
Leeg vulReacties(sqlite::Database& db, int64_t p, bool archief, PersoonExport& e) {
    const std::string tickets = archief ? "tickets_archief" : "tickets";
    const std::string comments = archief ? "comments_archief" : "comments";
    auto rijen = PROBEER(alleRijen(
        db,
        "SELECT c.ticket_id, coalesce(t.nummer, ''), c.tekst, coalesce(c.created_at, '') FROM " + comments +
            " c LEFT JOIN " + tickets + " t ON t.id = c.ticket_id WHERE c.user_id = ?",
        [](const sqlite::Statement& r) {
            return json{{"ticket_id", r.columnInt(0)},
                        {"ticket", r.columnText(1)},
                        {"tekst", r.columnText(2)},
                        {"gemaakt", r.columnText(3)}};
        },
        p));
    e.Secties->Reacties.insert(e.Secties->Reacties.end(), rijen.begin(), rijen.end());
    return {};
}

// Tickets of others with the address as a whole entry of their cc list. The list is
// normalised (";" as ",", no spaces, a "," at both ends) and searched with instr: a LIKE
// would take the "_" common in addresses as a wildcard and bring in other people's tickets.
void vulCC(sqlite::Database& db, int64_t p, const std::string& adres, PersoonExport& e) {
    // Without this, the search text would be ",," and so would the normalised form of an empty cc
    // list, so tickets without any cc would match.
    if (adres.empty()) return;
    // A cc of "A; b" becomes ",a,b,", in which the address "b" is looked for as ",b,". Tickets the
    // person reported are left out, as vulTickets already has them; the coalesce calls keep rows
    // with a NULL there, since a comparison with NULL would drop them.
    for (const char* tabel : {"tickets", "tickets_archief"})
        verzamel(db, e.Secties->InCC, {"nummer", "onderwerp", "gemaakt"},
                 std::string("SELECT nummer, onderwerp, coalesce(created_at, '') FROM ") + tabel +
                     " WHERE instr(',' || replace(replace(lower(coalesce(cc, '')), ';', ','), ' ', '') || ',', "
                     "',' || ?1 || ',') > 0 AND coalesce(melder_id, 0) <> ?2 AND "
                     "lower(coalesce(melder_email, '')) <> ?1 ORDER BY id",
                 adres, p);
}

}  // namespace

// Rewrites the free text of the timeline and the audit log through `leesbaar`, which is told the
// section's name. It needs an export whose Secties is set, as ExporteerPersoon returns it, and
// must run before ExportJSON to have effect on the output.
void MaakLeesbaar(PersoonExport& e,
                  const std::function<std::string(std::string_view sectie, std::string_view tekst)>& leesbaar) {
    // The audit rows about actions by others have no "details" key, so the field is looked up and
    // skipped when absent.
    for (auto [sectie, rijen, veld] : {std::tuple{"tijdlijn", &e.Secties->Tijdlijn, "tekst"},
                                       std::tuple{"auditlog", &e.Secties->Auditlog, "details"}})
        for (json& rij : *rijen)
            if (auto w = rij.find(veld); w != rij.end() && w->is_string()) {
                // The text in place: assigning a new json value would move through nlohmann's swap.
                auto& tekst = w->get_ref<std::string&>();
                // `leesbaar` gets a view of the very string that is replaced; that works because
                // its result is a separate string, complete before the assignment.
                tekst = leesbaar(sectie, tekst);
            }
}

// Gathers everything about one user. The user record, the tickets and the comments are required:
// an error there ends the export. The sections filled through verzamel only log a failure and may
// therefore be incomplete in a successful export.
Uitkomst<PersoonExport> ExporteerPersoon(Store& opslag, int64_t userID) {
    PersoonExport e;
    e.Gemaakt = opslag.Nu();
    // Has to exist before the first section is filled, as the helpers write through this pointer.
    e.Secties = std::make_shared<PersoonSecties>();
    const Gebruiker g = PROBEER(HaalGebruiker(opslag, userID));
    // Trimmed and lowered once here, because the queries compare these values with lowered
    // columns.
    const std::string adres = text::ToLower(text::Trim(g.Email));
    const std::string naam = text::ToLower(text::TrimUnicode(g.Naam));
    auto klaar = opslag.Lees([&](sqlite::Database& db) -> Leeg {
        vulAccount(db, g, e);
        PROBEER(vulTickets(db, userID, adres, false, e));
        PROBEER(vulTickets(db, userID, adres, true, e));
        PROBEER(vulReacties(db, userID, false, e));
        PROBEER(vulReacties(db, userID, true, e));
        vulCC(db, userID, adres, e);
        // A device counts by its owner's id or by an owner text that equals the address or the
        // name. The check for an empty owner text keeps ownerless devices out when the person's
        // address or name is empty.
        verzamel(db, e.Secties->Apparaten,
                 {"naam", "soort", "serienummer", "model", "besturingssysteem", "laatste_contact"},
                 "SELECT naam, coalesce(soort, ''), coalesce(serienummer, ''), coalesce(model, ''), coalesce(os, ''), "
                 "coalesce(laatste_contact, '') FROM assets WHERE eigenaar_id = ?1 OR (coalesce(eigenaar, '') <> '' "
                 "AND (lower(eigenaar) = ?2 OR lower(eigenaar) = ?3)) ORDER BY id",
                 userID, adres, naam);
        // Live events are joined to live tickets and archived events to archived ones; an event
        // without its ticket stays, with an empty number.
        for (const auto& [events, tickets] : {std::pair{"events", "tickets"}, {"events_archief", "tickets_archief"}})
            verzamel(db, e.Secties->Tijdlijn, {"ticket", "soort", "tekst", "gemaakt"},
                     std::string("SELECT coalesce(t.nummer, ''), e.soort, coalesce(e.tekst, ''), "
                                 "coalesce(e.created_at, '') FROM ") +
                         events + " e LEFT JOIN " + tickets +
                         " t ON t.id = e.ticket_id WHERE e.user_id = ? ORDER BY e.id",
                     userID);
        verzamel(db, e.Secties->Meldingen, {"soort", "tekst", "gemaakt"},
                 "SELECT soort, tekst, coalesce(created_at, '') FROM notificaties WHERE user_id = ? ORDER BY id",
                 userID);
        verzamel(db, e.Secties->Auditlog, {"handeling", "ip", "details", "gemaakt"},
                 "SELECT op, ip, details, created_at FROM audit WHERE user_id = ? ORDER BY id", userID);
        // What others did to this account, placed after the person's own actions. Entries without
        // a user count as done by others, and what the person did to their own account is
        // excluded, since the query above already has it. The ip and details of these entries are
        // not selected.
        verzamel(db, e.Secties->Auditlog, {"handeling", "gemaakt"},
                 "SELECT op || ' (door de desk)', created_at FROM audit WHERE object_soort = 'gebruiker' AND "
                 "object_id = ?1 AND coalesce(user_id, 0) <> ?1 ORDER BY id",
                 userID);
        return {};
    });
    // On an error the partly filled export is dropped and only the error is returned.
    PROBEER(std::move(klaar));
    return e;
}

// The ordered json keeps the top-level keys in the order they are set here, so moving an
// assignment changes the layout of the output.
std::string ExportJSON(const PersoonExport& e) {
    using ordered = nlohmann::ordered_json;
    const auto lijst = [](const std::vector<json>& sectie) { return sectie.empty() ? json() : json(sectie); };
    // Stands in when the export has no sections: the account is then {} and the lists are null.
    static const PersoonSecties geen;
    const PersoonSecties& secties = e.Secties ? *e.Secties : geen;
    ordered uit = ordered::object();
    uit["gemaakt"] = e.Gemaakt;
    uit["account"] = secties.Account;
    uit["tickets"] = lijst(secties.Tickets);
    uit["reacties"] = lijst(secties.Reacties);
    if (e.Bijlagen.empty()) {
        // The same null that `lijst` gives for an empty section.
        uit["bijlagen"] = nullptr;
    } else {
        ordered b = ordered::array();
        // Only the ticket number and the file name are written; the stored path stays in the
        // export object.
        for (const auto& x : e.Bijlagen) b.push_back(ordered{{"ticket", x.Ticket}, {"naam", x.Naam}});
        uit["bijlagen"] = b;
    }
    uit["in_cc"] = lijst(secties.InCC);
    uit["apparaten"] = lijst(secties.Apparaten);
    uit["tijdlijn"] = lijst(secties.Tijdlijn);
    uit["meldingen"] = lijst(secties.Meldingen);
    uit["auditlog"] = lijst(secties.Auditlog);
    return uit.dump(2) + "\n";
}

}  // namespace orvanta::store
