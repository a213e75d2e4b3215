// The callers page, changing and deleting one caller, and the bulk actions on users.
#include "web/beheer/melders.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string_view>

#include "log/log.h"
#include "store/accountbeheer.h"
#include "store/adressen.h"
#include "store/apparaten.h"
#include "store/entra.h"
#include "store/gebruikers.h"
#include "store/teams.h"
#include "store/tickets.h"
#include "text/text.h"
#include "web/beheer/agenten.h"
#include "web/bulkbevestiging.h"
#include "web/gebieden.h"
#include "web/kader.h"
#include "web/paginabericht.h"
#include "web/render.h"
#include "web/storefout.h"
#include "web/web.h"

namespace orvanta::web {

namespace {

struct GebruikersActie {
    std::string_view code;
    std::string_view label;
};
constexpr GebruikersActie kActies[] = {
    {"aanzetten", "melders.weer_aanzetten"},        {"uitzetten", "bulk.gebruiker_uitzetten"},
    {"handmatig", "melders.markeer_als_handmatig"}, {"vrijgeven", "melders.markering_weghalen"},
    {"promoveer", "melders.promoveer_naar_agent"},  {"verwijderen", "algemeen.verwijderen"},
};

// The codes are string views on literals in static storage, so the returned copy stays valid for
// the whole request. An empty or unknown code gives std::nullopt, which gebruikersBulk answers
// before it selects anyone. The code is also what SelecteerMelders and VoerMelderActieUit receive,
// so a new row here must be an action that both of them know.
std::optional<GebruikersActie> gebruikersActie(std::string_view code) {
    for (const auto& a : kActies)
        if (a.code == code) return a;
    return std::nullopt;
}

// The filter values to carry back: each only when set.
std::vector<std::pair<std::string, std::string>> bewaardFilter(const http::Values& v) {
    // The values go back as typed, not trimmed or lowered; melderFilter does that again on the
    // next request. With "zoek=Bert" and an empty "status" the result holds the one pair
    // zoek/Bert.
    std::vector<std::pair<std::string, std::string>> paren;
    for (std::string_view veld : {"zoek", "status"})
        if (!v.Get(veld).empty()) paren.emplace_back(std::string(veld), std::string(v.Get(veld)));
    return paren;
}

// The caller of a single-caller route: base role melder, else 404. An administrator's
// account gets the refusal that points to the staff page. Writes the answer when it
// returns std::nullopt.
std::optional<store::Gebruiker> melderVoorRoute(const Server& s, http::Request& r, http::ResponseWriter& w,
                                                std::string_view weigering) {
    // An id that is no number, such as "x1", is answered with 404 just like a caller of another
    // base role, so the address tells nothing more.
    auto id = atoi(r.PathValue("id"));
    if (!id) {
        http::NotFound(w);
        return std::nullopt;
    }
    auto g = store::HaalGebruiker(s.db(), *id);
    if (!g) {
        storeFout(w, g.error(), "gebruiker");
        return std::nullopt;
    }
    // This test has to come before the one on the base role: an account with base role beheerder
    // would otherwise get a bare 404 and not the words that point to the staff page.
    if (g->IsBeheerder()) {
        http::Error(w, weigering, 403);
        return std::nullopt;
    }
    // Rol is the base role alone. A caller who also holds the extra role agent still passes here
    // and can be changed or deleted through these routes.
    if (g->Rol != store::RolMelder) {
        http::NotFound(w);
        return std::nullopt;
    }
    return std::move(*g);
}

tmpl::Map melderRij(const store::Gebruiker& g, const std::set<int64_t>& systeem,
                    const std::map<int64_t, std::vector<store::Apparaat>>& apparaten) {
    tmpl::List lijst;
    // A caller without devices may have no entry in the map; the list then stays empty and the
    // count is 0.
    if (auto a = apparaten.find(g.ID); a != apparaten.end()) {
        for (const auto& ap : a->second)
            lijst.push_back(tmpl::Map{{"Naam", ap.Naam},
                                      {"Actief", ap.Actief},
                                      {"Model", ap.Model},
                                      {"OS", ap.OS},
                                      {"Serienummer", ap.Serienummer},
                                      {"EntraID", ap.EntraID}});
    }
    // Counted before the list is moved into the map below, since a list that was moved from no
    // longer tells its size.
    const int64_t aantal = static_cast<int64_t>(lijst.size());
    return tmpl::Map{{"ID", g.ID},
                     {"Naam", g.Naam},
                     {"Email", g.Email},
                     {"Actief", g.Actief},
                     {"Handmatig", g.Uitgesloten},
                     {"Systeem", systeem.contains(g.ID)},
                     {"Apparaten", std::move(lijst)},
                     {"AantalApparaten", aantal}};
}

// Why erasing a person failed: the reason the address names by its code, else the
// desk's general words.
std::string wisFoutTekst(const Server& s, const http::Request& r) {
    std::string tekst = codeTekst(s, r, "melders.wissen_fout_", r.query.Get("reden"));
    // A reason without a text of its own yields an empty string, and then the general words are
    // shown. The value of "reden" itself is never put on the page.
    return tekst.empty() ? codeTekst(s, r, "", "toestand.fout_algemeen") : tekst;
}

// A count from the address of a bulk action's outcome; anything but digits shows nothing.
std::string alleenCijfers(const http::Request& r, std::string_view naam) {
    const std::string_view waarde = r.query.Get(naam);
    // Nine digits at most: "205" is shown as it stands, while "-1", "1 0" and a number of ten
    // digits all give an empty string.
    if (waarde.empty() || waarde.size() > 9 || waarde.find_first_not_of("0123456789") != std::string_view::npos)
        return {};
    return std::string(waarde);
}

}  // namespace

// "  ÉMILE " becomes "émile". The status is not checked here, so an unknown one goes on to the
// store as given. Both the page and the bulk action must build their filter through this function,
// or the confirmed set could differ from the list on the screen.
MelderFilter melderFilter(const http::Values& v) {
    return {text::ToLower(text::TrimUnicode(v.Get("zoek"))), std::string(v.Get("status"))};
}

namespace {

// The key of a row at a page's edge, from the address of a neighbouring page.
std::optional<store::MelderSleutel> sleutelUit(const http::Values& q, std::string_view naamVeld,
                                               std::string_view idVeld) {
    // Both halves are needed for a key. The id takes no sign, and the name only has to be present,
    // because it may be empty; the id then still tells rows with equal names apart.
    auto id = text::ParseInt(q.Get(idVeld), text::Sign::none);
    if (!id || !q.Has(naamVeld)) return std::nullopt;
    return store::MelderSleutel{std::string(q.Get(naamVeld)), *id};
}

// The place the address asks for: "pagina" (from 1), with the key of the row beside it
// when it came from the link of a neighbouring page.
store::MelderPlek melderPlek(const http::Values& q) {
    // A missing or unreadable page number becomes 1, and so does 0; a huge one is cut to
    // 1,000,000,000. The upper end of the list is not known yet at this point: MeldersOpPagina
    // settles which page is really shown.
    return {std::clamp<int64_t>(text::ParseInt(q.Get("pagina")).value_or(1), 1, 1'000'000'000),
            sleutelUit(q, "na", "na_id"), sleutelUit(q, "voor", "voor_id")};
}

// The address of a neighbouring page, with the filter kept and the key of the row at the
// shown page's edge (`richting` "na" or "voor").
std::string paginaAdres(const http::Request& r, int64_t pagina, std::string_view richting,
                        const store::Gebruiker& rand) {
    // For the next page after "reeks 0200" the pairs are zoek, pagina=2, na=reeks 0200 and na_id
    // with that row's id. melderPlek reads the same names back, so the two functions must change
    // together.
    auto paren = bewaardFilter(r.query);
    paren.emplace_back("pagina", std::to_string(pagina));
    paren.emplace_back(std::string(richting), rand.Naam);
    paren.emplace_back(std::string(richting) + "_id", std::to_string(rand.ID));
    return "/gebruikers?" + bulkQuery(std::move(paren));
}

}  // namespace

// Everything is read before anything is written: each failed read ends in storeFout with no
// half-built page. The order matters too, since the devices are asked for by the ids of the rows
// that the first read returned.
void meldersScherm(const Server& s, http::Request& r, http::ResponseWriter& w) {
    store::Store& db = s.db();
    auto gelezen = store::MeldersOpPagina(db, melderFilter(r.query), melderPlek(r.query), kMeldersPerPagina);
    if (!gelezen) return storeFout(w, gelezen.error(), "melders");
    const store::MelderPagina& melders = *gelezen;
    // The page number comes from the store's answer and not from the address. A request for page
    // 99 of 2 shows page 2, and the links must be worked out from that 2.
    const int64_t pagina = melders.pagina;
    auto totaal = store::TelGebruikers(db);
    if (!totaal) return storeFout(w, totaal.error(), "gebruikers tellen");
    auto systeem = store::SysteemadresIDs(db);
    if (!systeem) return storeFout(w, systeem.error(), "systeemadressen");
    // The ids of the shown rows are gathered first, so that the devices come in one call for the
    // whole page and not one call for each row.
    std::vector<int64_t> ids;
    for (const auto& g : melders.melders) ids.push_back(g.ID);
    auto apparaten = store::ApparatenVan(db, ids);
    if (!apparaten) return storeFout(w, apparaten.error(), "apparaten");
    tmpl::List rijen;
    for (const auto& g : melders.melders) rijen.push_back(melderRij(g, *systeem, *apparaten));
    tmpl::Map filterVelden;
    for (auto& [k, waarde] : bewaardFilter(r.query)) filterVelden[k] = waarde;
    const int64_t paginas = melders.paginas;
    // The test on an empty list guards front() and back() below, which may not be called on an
    // empty vector. The conditional expressions there call them only when the link is wanted.
    const bool vorige = pagina > 1 && !melders.melders.empty();
    const bool volgende = pagina < paginas && !melders.melders.empty();
    basis(s, w, r, "melders",
          tmpl::Map{
              {"Melders", std::move(rijen)},
              {"Zoek", std::string(r.query.Get("zoek"))},
              {"Status", std::string(r.query.Get("status"))},
              {"FilterVelden", std::move(filterVelden)},
              {"Totaal", *totaal},
              {"Gevonden", melders.gevonden},
              {"PaginaNr", pagina},
              {"Paginas", paginas},
              {"Vorige", vorige ? paginaAdres(r, pagina - 1, "voor", melders.melders.front()) : std::string()},
              {"Volgende", volgende ? paginaAdres(r, pagina + 1, "na", melders.melders.back()) : std::string()},
              {"Melding", std::string(r.query.Get("melding"))},
              {"Aantal", alleenCijfers(r, "aantal")},
              {"Entra", alleenCijfers(r, "entra")},
              {"Overgeslagen", alleenCijfers(r, "overgeslagen")},
              {"Fout", std::string(r.query.Get("fout"))},
              {"AvgFout", wisFoutTekst(s, r)},
          });
}

void melderWijzigen(const Server& s, http::Request& r, http::ResponseWriter& w) {
    // The right is asked before the form is read and before the caller is looked up, so someone
    // without it learns nothing about which ids exist. magGebruikersBeheren has already answered
    // when it returns false.
    if (!magGebruikersBeheren(s, w, r)) return;
    const http::Form* form = leesFormulier(r, w);
    if (!form) return;
    auto g = melderVoorRoute(s, r, w, "Een beheerder wijzig je onder Agents.");
    if (!g) return;
    const http::Values& v = form->values;
    // The base role is passed as a constant and not taken from the form, so a posted role field
    // has no effect here. The store's reason for a refusal goes to the log; the page gets only
    // fout=1.
    if (auto gewijzigd = store::WijzigGebruiker(s.db(), g->ID, v.Get("naam"), v.Get("email"), store::RolMelder, "");
        !gewijzigd) {
        log::Line("melder wijzigen: " + gewijzigd.error().tekst());
        return naar(w, r, "/gebruikers?fout=1");
    }
    naar(w, r, "/gebruikers?melding=opgeslagen");
}

// Follows the same order as melderWijzigen, right first and then the caller, but needs no form
// values: the id in the path is all it uses.
void melderVerwijderen(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!magGebruikersBeheren(s, w, r)) return;
    auto g = melderVoorRoute(s, r, w, "Een beheerder verwijder je onder Agents.");
    if (!g) return;
    if (auto weg = store::VerwijderGebruiker(s.db(), g->ID); !weg) {
        log::Line("melder verwijderen: " + weg.error().tekst());
        return naar(w, r, "/gebruikers?fout=1");
    }
    naar(w, r, "/gebruikers?melding=verwijderd");
}

// One handler serves two rounds. A post on ticked ids runs at once; a post on the filter first
// gets a confirmation page, and runs when it comes back with bevestigd=1. Both rounds go through
// the same selection, so what the question counts and what the action touches follow the same
// rules.
void gebruikersBulk(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!magGebruikersBeheren(s, w, r)) return;
    const http::Form* form = leesFormulier(r, w);
    if (!form) return;
    const http::Values& v = form->values;
    store::Store& db = s.db();
    const store::Gebruiker ik = s.gebruikerUit(r);
    const std::string taal = s.taalVan(r, ik.ID);
    auto terug = bewaardFilter(v);

    const auto actie = gebruikersActie(v.Get("actie"));
    // No known action chosen: the browser returns to the list with its filter intact, and nothing
    // has been read or changed in the store.
    if (!actie) {
        terug.emplace_back("melding", "bulkgeen");
        return naar(w, r, "/gebruikers?" + bulkQuery(std::move(terug)));
    }
    const bool opFilter = v.Get("bereik") == "filter";
    store::MelderKeuze gekozen;
    // With the filter scope the ticked ids are not read at all, so a box ticked outside the filter
    // cannot add anyone to the set.
    if (opFilter) {
        gekozen.filter = melderFilter(v);
    } else {
        gekozen.ids = bulkIDs(v);
    }
    // The store decides who may be acted on, given the person acting and the action, and counts
    // separately who was left out. The selection is made anew on the confirmed post, so a caller
    // added or changed in between counts as it stands then.
    auto keuze = store::SelecteerMelders(db, ik, actie->code, gekozen);
    if (!keuze) return storeFout(w, keuze.error(), "gebruikers kiezen");
    const int64_t overgeslagen = keuze->overgeslagen, uitEntra = keuze->uitEntra;
    const std::vector<int64_t>& ids = keuze->ids;

    const std::string label = s.talen().T(taal, actie->label);
    if (opFilter && v.Get("bevestigd") != "1") {
        bulkBevestiging b;
        b.Actie = actie->code;
        b.ActieLabel = label;
        b.Aantal = static_cast<int64_t>(ids.size());
        for (const auto& g : keuze->voorbeelden) b.Voorbeelden.push_back(g.Naam + " · " + g.Email);
        if (uitEntra > 0)
            b.Opmerking = s.talen().T(taal, "bulk.opmerking_entra", {{"aantal", std::to_string(uitEntra)}});
        // Appended to the note on directory users, with a space only when that note is there, so
        // either note can also stand alone.
        if (overgeslagen > 0)
            b.Opmerking += (b.Opmerking.empty() ? "" : " ") +
                           s.talen().T(taal, "bulk.opmerking_geen_melders", {{"aantal", std::to_string(overgeslagen)}});
        b.Gevaarlijk = actie->code == "verwijderen";
        // Passed as a copy without the outcome pairs: this address carries the filter alone, as
        // nothing has been done yet.
        b.Terug = "/gebruikers?" + bulkQuery(terug);
        return bulkBevestigen(s, r, w, b);
    }

    // An empty set is also handed over, and ends in a redirect with aantal=0. The count reported
    // below is the size of the selection, such as 1 with overgeslagen=1 when one of two ticked ids
    // was an agent.
    if (auto gedaan = store::VoerMelderActieUit(db, actie->code, ids); !gedaan)
        return storeFout(w, gedaan.error(), "bulkactie op gebruikers");
    terug.emplace_back("melding", "bulk");
    terug.emplace_back("aantal", std::to_string(ids.size()));
    if (uitEntra > 0) terug.emplace_back("entra", std::to_string(uitEntra));
    if (overgeslagen > 0) terug.emplace_back("overgeslagen", std::to_string(overgeslagen));
    naar(w, r, "/gebruikers?" + bulkQuery(std::move(terug)));
}

// The guard lets in agents, which is enough to read the list; the three posts ask for the right to
// manage users inside their handlers.
void routesMelders(Server& s) {
    moet(s.route("GET /gebruikers", Bewaking::agent, Baan::verzoek, op(s, meldersScherm)));
    moet(s.route("POST /gebruikers/{id}", Bewaking::agent, Baan::verzoek, op(s, melderWijzigen)));
    moet(s.route("POST /gebruikers/{id}/verwijderen", Bewaking::agent, Baan::verzoek, op(s, melderVerwijderen)));
    // This path also fits the {id} pattern above, so it relies on the router preferring the
    // literal segment. In the {id} handler "bulk" would be no number and end in a 404.
    moet(s.route("POST /gebruikers/bulk", Bewaking::agent, Baan::verzoek, op(s, gebruikersBulk)));
}

}  // namespace orvanta::web
