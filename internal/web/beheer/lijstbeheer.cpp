/*
 * Handles the posts that change the two reference lists and import locations. One shared handler
 * carries out the actions for both lists and takes what differs between them from a constant
 * record of names and function pointers. The right to manage is checked before the body is read,
 * and a handled action ends in a redirect to the list's section of the settings page. The import
 * has a path of its own: the body gives a list text, the text gives names, and one store call
 * turns the names into two counts for the notice.
 */
#include "web/beheer/lijstbeheer.h"

#include <string>

#include "store/categorie.h"
#include "store/categorieen.h"
#include "store/store.h"
#include "store/teams.h"
#include "text/text.h"
#include "web/gebieden.h"
#include "web/kader.h"
#include "web/paginabericht.h"
#include "web/storefout.h"
#include "web/web.h"

namespace orvanta::web {

namespace {

constexpr std::string_view kLijstWeigering = "Je mag dit niet beheren.";

// On false the refusal has already been written to w, so the caller must return without writing
// anything more.
bool magLijstenBeheren(const Server& s, http::Request& r, http::ResponseWriter& w) {
    return magOfWeiger(w, store::Mag(s.db(), "instellingen.beheren", s.gebruikerUit(r)), kLijstWeigering);
}

// The operations of one list; both lists take the same actions.
struct Lijst {
    // Names the table for Verplaats and opens the log text of each action.
    std::string_view tabel;
    std::string_view anker;
    // Gets a trimmed name that is not empty; beheer makes no call otherwise.
    Leeg (*maak)(store::Store&, std::string_view);
    Leeg (*hernoem)(store::Store&, int64_t, std::string_view);
    Leeg (*verwijder)(store::Store&, int64_t);
};

// Fits MaakLocatie to the maak pointer: the new id is dropped and an error is passed on.
Leeg maakLocatie(store::Store& db, std::string_view naam) {
    auto id = store::MaakLocatie(db, naam);
    if (!id) return std::unexpected(std::move(id).error());
    return {};
}

// Filled by position. The three function signatures differ, so swapping those fails to compile,
// but tabel and anker are both string views and would swap silently.
const Lijst kCategorieen{store::TabelCategorieen, "categorieen", store::MaakCategorie, store::HernoemCategorie,
                         store::VerwijderCategorie};
const Lijst kLocaties{store::TabelLocaties, "locaties", maakLocatie, store::HernoemLocatie, store::VerwijderLocatie};

void beheer(const Server& s, http::Request& r, http::ResponseWriter& w, const Lijst& lijst) {
    if (!magLijstenBeheren(s, r, w)) return;
    const http::Form* form = leesFormulier(r, w);
    if (!form) return;
    const std::string actie(form->values.Get("actie"));
    // A missing or non-numeric id becomes 0 and still goes to the store; it is not refused here.
    const int64_t id = atoi(form->values.Get("id")).value_or(0);
    const std::string naam(text::TrimUnicode(form->values.Get("naam")));
    store::Store& db = s.db();
    // A failed write is logged only: the list on the page shows what was stored.
    const std::string wat = std::string(lijst.tabel) + " " + actie + " (" + std::to_string(id) + ")";
    // A name of white space only is empty by now, so adding and renaming then match no branch and
    // no store call is made.
    if (actie == "nieuw" && !naam.empty()) {
        store::LogBijFout(lijst.maak(db, naam), wat);
    } else if (actie == "hernoem" && !naam.empty()) {
        store::LogBijFout(lijst.hernoem(db, id, naam), wat);
    } else if (actie == "omhoog" || actie == "omlaag") {
        // Both directions share one call: true moves the entry up, false moves it down.
        store::LogBijFout(store::Verplaats(db, lijst.tabel, id, actie == "omhoog"), wat);
    } else if (actie == "verwijder") {
        store::LogBijFout(lijst.verwijder(db, id), wat);
    }
    naar(w, r, "/instellingen?melding=opgeslagen#" + std::string(lijst.anker));
}

// The list text of the import: the file when it holds more than white space, else the
// pasted text. Nothing when the file is too large or cannot be read.
std::optional<std::string> lijstTekst(const http::Form& form) {
    if (const http::FormFile* f = form.File("lijst")) {
        auto tekst = f->ReadAll(kMaxLocatieLijst);
        if (!tekst) return std::nullopt;
        if (!text::TrimUnicode(*tekst).empty()) return tekst;
    }
    // Empty pasted text is a valid list without names, unlike nullopt, which the import answers
    // with an error.
    return std::string(form.values.Get("plak"));
}

}  // namespace

std::vector<std::string> locatieNamen(std::string_view tekst) {
    std::vector<std::string> namen;
    size_t begin = 0;
    // With "<=" the text after the last line break is read too. For "A\n" (size 2) begin goes 0,
    // 2, 3: the second round sees an empty line, the third ends the loop.
    while (begin <= tekst.size()) {
        size_t eind = tekst.find('\n', begin);
        if (eind == std::string_view::npos) eind = tekst.size();
        std::string_view regel = tekst.substr(begin, eind - begin);
        begin = eind + 1;
        // Removed before the trim, so that white space behind the mark goes as well.
        if (regel.starts_with("\xEF\xBB\xBF")) regel.remove_prefix(3);
        regel = text::TrimUnicode(regel);
        std::string_view naam;
        // Skips empty fields: ";;,Zwolle,Kampen" drops three, stops at "Zwolle" and leaves
        // "Kampen" unread. Without a separator the whole rest is the field and regel becomes
        // empty, which ends the loop.
        while (!regel.empty() && naam.empty()) {
            size_t sep = regel.find_first_of(";,");
            naam = text::TrimUnicode(regel.substr(0, sep));
            regel = sep == std::string_view::npos ? std::string_view{} : regel.substr(sep + 1);
        }
        while (!naam.empty() && (naam.front() == '"' || naam.front() == '\'')) naam.remove_prefix(1);
        while (!naam.empty() && (naam.back() == '"' || naam.back() == '\'')) naam.remove_suffix(1);
        // Quotes go after the field is chosen, so a line "\"\";x" gives no name: "x" is not tried
        // in its place.
        if (!naam.empty()) namen.emplace_back(naam);
    }
    return namen;
}

void categorieBeheer(const Server& s, http::Request& r, http::ResponseWriter& w) {
    beheer(s, r, w, kCategorieen);
}

void locatieBeheer(const Server& s, http::Request& r, http::ResponseWriter& w) {
    beheer(s, r, w, kLocaties);
}

void locatiesImporteren(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!magLijstenBeheren(s, r, w)) return;
    auto form = r.ParseForm(kMaxLocatieLijst);
    // A plain form post may parse well but is still refused, because the import takes multipart
    // bodies only.
    if (!form || r.headers.Get("Content-Type").find("multipart/") == std::string_view::npos)
        return naar(w, r, "/instellingen?fout=import#locaties");
    auto tekst = lijstTekst(**form);
    if (!tekst) return naar(w, r, "/instellingen?fout=lijstgroot#locaties");
    // The pair holds added and already present, in that order. A name repeated within the list
    // counts as present the second time.
    auto telling = store::ImporteerLocaties(s.db(), locatieNamen(*tekst));
    if (!telling) {
        store::LogBijFout(telling, "locaties importeren");
        return naar(w, r, "/instellingen?fout=import#locaties");
    }
    const std::string uitslag =
        std::to_string(telling->first) + " toegevoegd, " + std::to_string(telling->second) + " bestonden al";
    naar(w, r, "/instellingen?melding=locaties&bericht=" + eenmaligBewaren(s, r, uitslag) + "#locaties");
}

// Bewaking::agent is only the outer gate. Sessions without the right to manage still reach the
// handlers, so each handler has to make its own check.
void routesLijstbeheer(Server& s) {
    moet(s.route("POST /instellingen/categorie", Bewaking::agent, Baan::verzoek, op(s, categorieBeheer)));
    moet(s.route("POST /instellingen/locatie", Bewaking::agent, Baan::verzoek, op(s, locatieBeheer)));
    moet(s.route("POST /instellingen/locaties/import", Bewaking::agent, Baan::verzoek, op(s, locatiesImporteren)));
}

}  // namespace orvanta::web
