// Bulk actions on tickets, the shared confirmation page and the emptying of the trash.
#include "web/tickets/bulk.h"

#include <algorithm>
#include <map>

#include "log/log.h"
#include "store/teams.h"
#include "store/tickets.h"
#include "store/ticketstatus.h"
#include "web/gebieden.h"
#include "web/kader.h"
#include "web/melderbericht.h"
#include "web/render.h"
#include "web/storefout.h"
#include "web/tickets/wachtrij.h"
#include "web/web.h"

namespace orvanta::web {

namespace {

constexpr std::string_view kMidden = " · ";
constexpr size_t kVoorbeelden = 8;

bool isAfgerond(const store::Ticket& t) {
    return store::StatusIn(t.Status, store::AfgerondeStatussen);
}

// An answer of the rights store that cannot be read counts as "no": the ticket is passed by.
bool jaVoorBulk(const Uitkomst<bool>& u, std::string_view wat) {
    if (!u) log::Line("bulkactie: " + std::string(wat) + " lezen: " + u.error().tekst());
    return u && *u;
}

struct Uitslag {
    int64_t gedaan = 0;
    int64_t overgeslagen = 0;
    std::vector<int64_t> prullenbak;  // collected, moved together at the end
    store::PrullenbakTelling weg;     // what the move to the trash did
};

// One bulk run as the form asked for it.
struct BulkOpdracht {
    BulkActie actie;
    std::string reden;     // the history line's reason
    bool melders = false;  // the callers get their usual message
    bool meldersWeg = false;
};

// The caller's usual message, at once, after a good change.
void meldMelder(const Server& s, std::string_view actie, int64_t ticketID) {
    if (actie != "opgelost" && actie != "sluiten") return;
    auto t = store::HaalID(s.db(), ticketID);
    if (!t) {
        store::LogBijFout(t, "ticket " + std::to_string(ticketID) + " na bulkactie");
        return;
    }
    if (actie == "opgelost")
        melderOpgelost(s, *t);
    else
        melderMelding(s, "gesloten", "", *t);
}

void verwerk(const Server& s, const store::Gebruiker& g, const BulkActie& actie, const store::Ticket& t,
             const std::string& reden, bool melders, Uitslag& u) {
    if (!jaVoorBulk(s.magTicket(g, t), "zicht op ticket " + t.Nummer) || bulkOverslaan(actie.code, t)) {
        ++u.overgeslagen;
        return;
    }
    if (actie.code == "prullenbak") {
        if (!jaVoorBulk(store::MagInTeam(s.db(), "ticket.verwijderen", t.TeamID, g), "recht ticket.verwijderen"))
            ++u.overgeslagen;
        else
            u.prullenbak.push_back(t.ID);
        return;
    }
    if (auto z = store::Wijzig(s.db(), t.ID, g.ID, bulkWijziging(actie.code, g.ID, reden)); !z) {
        log::Line("bulkactie " + std::string(actie.code) + " op " + t.Nummer + ": " + z.error().tekst());
        ++u.overgeslagen;
        return;
    }
    if (melders) meldMelder(s, actie.code, t.ID);
    ++u.gedaan;
}

// Runs the action on the listed tickets (the filter scope) or on the ticked ids. The ids
// are read one by one while the run goes, so a ticket ticked twice is judged again by its
// changed state. Each ticket is changed on its own: one that may not or cannot be changed
// is passed by and counted; the trash move comes last, for all at once.
Uitkomst<Uitslag> voerBulkUit(const Server& s, const store::Gebruiker& g, const BulkOpdracht& o,
                              const std::optional<std::vector<store::Ticket>>& lijst, const std::vector<int64_t>& ids) {
    Uitslag u;
    if (lijst) {
        for (const store::Ticket& t : *lijst) verwerk(s, g, o.actie, t, o.reden, o.melders, u);
    } else {
        for (int64_t id : ids) {
            auto t = store::HaalID(s.db(), id);
            if (!t) {
                // A ticket that is gone is no error; a read that failed is logged and passed by.
                if (!t.error().is(FoutSoort::geenRijen)) {
                    store::LogBijFout(t, "ticket " + std::to_string(id) + " voor bulkactie");
                    ++u.overgeslagen;
                }
                continue;
            }
            verwerk(s, g, o.actie, *t, o.reden, o.melders, u);
        }
    }
    if (u.prullenbak.empty()) return u;
    u.weg = PROBEER(store::NaarPrullenbak(s.db(), u.prullenbak, o.meldersWeg));
    u.gedaan += u.weg.Verplaatst;
    return u;
}

std::string voorbeeld(const store::Ticket& t) {
    return t.Nummer + std::string(kMidden) + t.Onderwerp + std::string(kMidden) + t.MelderEmail;
}

}  // namespace

// ---- ticket actions --------------------------------------------------------------------------

std::optional<BulkActie> bulkActie(std::string_view code) {
    for (const BulkActie& a : kBulkActies)
        if (a.code == code) return a;
    return std::nullopt;
}

bool bulkOverslaan(std::string_view actie, const store::Ticket& t) {
    if (actie == "nieuw" || actie == "in_behandeling" || actie == "wacht")
        return store::LeesTicketStatus(actie) == t.Status;
    if (actie == "opgelost") return isAfgerond(t);
    if (actie == "sluiten") return t.Status == store::TicketStatus::gesloten;
    if (actie == "heropenen") return !isAfgerond(t);
    return false;
}

store::Wijziging bulkWijziging(std::string_view actie, int64_t gebruiker, std::string reden) {
    store::Wijziging wz;
    wz.Reden = std::move(reden);
    if (actie == "mij")
        wz.Toegewezen = gebruiker;
    else if (actie == "sluiten")
        wz.Status = "gesloten";
    else if (actie == "heropenen")
        wz.Status = "in_behandeling";
    else if (actie != "prullenbak")
        wz.Status = std::string(actie);
    return wz;
}

std::vector<std::pair<std::string, std::string>> bulkTerugWaarden(const http::Values& form) {
    std::vector<std::pair<std::string, std::string>> paren;
    for (std::string_view naam : kMeegenomenVelden) {
        if (auto v = form.Get(naam); !v.empty()) paren.emplace_back(naam, v);
    }
    return paren;
}

void ticketsBulk(const Server& s, http::Request& r, http::ResponseWriter& w) {
    store::Store& db = s.db();
    const store::Gebruiker g = s.gebruikerUit(r);
    const http::Form* form = leesFormulier(r, w);
    if (!form) return;
    const http::Values& v = form->values;
    const std::string taal = s.taalVan(r, g.ID);
    auto terug = bulkTerugWaarden(v);

    const auto actie = bulkActie(v.Get("actie"));
    if (!actie) {
        terug.emplace_back("melding", "bulkgeen");
        return naar(w, r, "/?" + bulkQuery(std::move(terug)));
    }
    const std::string label = s.talen().T(taal, actie->label);
    const bool meldersWeg = v.Get("melders_weg") == "on";

    // The filter scope works on the list as it is now.
    std::optional<std::vector<store::Ticket>> lijst;
    if (v.Get("bereik") == "filter") {
        store::Filter f = wachtrijFilter(db, v, g);
        f.Alles = true;
        auto gevonden = store::Lijst(db, f);
        if (!gevonden) return storeFout(w, gevonden.error(), "tickets");
        if (v.Get("bevestigd") != "1") {
            bulkBevestiging b;
            b.Actie = actie->code;
            b.ActieLabel = label;
            b.Aantal = static_cast<int64_t>(gevonden->size());
            b.Gevaarlijk = actie->code == "prullenbak";
            b.Terug = "/wachtrij?" + bulkQuery(terug);
            for (size_t i = 0; i < gevonden->size() && i < kVoorbeelden; ++i)
                b.Voorbeelden.push_back(voorbeeld((*gevonden)[i]));
            if (actie->code == "prullenbak" && meldersWeg)
                b.Opmerking = s.talen().T(taal, "bulk.opmerking_melders_weg");
            return bulkBevestigen(s, r, w, b);
        }
        lijst = std::move(*gevonden);
    }

    const BulkOpdracht opdracht{*actie, s.talen().T(taal, "bulk.reden"), v.Get("melders_bericht") == "on", meldersWeg};
    auto uitslag = voerBulkUit(s, g, opdracht, lijst, bulkIDs(v));
    if (!uitslag) return storeFout(w, uitslag.error(), "bulkactie naar de prullenbak");
    const Uitslag& u = *uitslag;

    s.audit(r, "tickets.bulk", "ticket", 0, std::string(actie->code) + ": " + std::to_string(u.gedaan));
    s.hub().stuur(0);
    terug.emplace_back("melding", "bulk");
    terug.emplace_back("aantal", std::to_string(u.gedaan));
    terug.emplace_back("overgeslagen", std::to_string(u.overgeslagen));
    terug.emplace_back("melders", std::to_string(u.weg.Verwijderd));
    terug.emplace_back("blijven", std::to_string(u.weg.Behouden));
    naar(w, r, "/?" + bulkQuery(std::move(terug)));
}

void prullenbakLegen(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r)) return;
    auto gewist = store::LeegPrullenbakHelemaal(s.db());
    if (!gewist) {
        return storeFout(w, gewist.error(), "prullenbak legen");
    }
    s.audit(r, "prullenbak.geleegd", "ticket", 0, std::to_string(*gewist) + " tickets");
    naar(w, r, "/prullenbak?melding=geleegd&aantal=" + std::to_string(*gewist));
}

void routesBulk(Server& s) {
    moet(s.route("POST /wachtrij/bulk", Bewaking::alsAgent, Baan::mail, op(s, ticketsBulk)));
    moet(s.route("POST /prullenbak/legen", Bewaking::alsAgent, Baan::onderhoud, DeurRecht{"beheerder"},
                 op(s, prullenbakLegen)));
}

}  // namespace orvanta::web
