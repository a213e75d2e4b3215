/*
 * Lets administrators add, read, view and remove knowledge sources and index a single uploaded
 * document. The handlers pass the work to the knowledge and store code and redirect to the sources
 * card. What a read or a failed add has to say is kept in the one status record Kennisbron,
 * written before the redirect because the page reads it on the next request. A later outcome
 * replaces the earlier one, whichever source it came from.
 */
#include "web/koppelingen/bronnen.h"

#include "knowledge/bronnen.h"
#include "log/log.h"
#include "store/adressen.h"
#include "store/instellingcatalogus.h"
#include "store/kennisbronnen.h"
#include "store/toestand.h"
#include "text/text.h"
#include "web/gebieden.h"
#include "web/kader.h"
#include "web/render.h"
#include "web/storefout.h"

namespace orvanta::web {
namespace {

namespace inst = store::inst;

// What an uploaded document may hold; more is not read.
constexpr uint64_t kMaxUpload = 12ull << 20;

// A failed add or read, for the card's message.
void meldMislukt(store::Store& db, const Fout& f) {
    // Failing to record the failure is only logged: the user is still sent back to the card, and
    // the handler has no second error to answer with.
    store::LogBijFout(store::ZetToestandFout(db, store::toestand::Kennisbron, f), "toestand van de kennisbron");
}

// A read's outcome for the card: its summary, or its reason.
void bewaarUitkomst(store::Store& db, const Uitkomst<knowledge::Resultaat>& gelezen) {
    if (gelezen) {
        const bool overgeslagen = !gelezen->overgeslagen.empty();
        // Numbers are stored as text values beside a message code, so the sentence is built in the
        // reader's language when the page is shown. Three documents in 40 pieces with none skipped
        // give n=3, documenten=3, brokken=40, overgeslagen=0 and the plain summary; one skipped
        // item selects the other code.
        const std::string waarden =
            store::SchrijfWaarden({{"n", std::to_string(gelezen->documenten)},
                                   {"documenten", std::to_string(gelezen->documenten)},
                                   {"brokken", std::to_string(gelezen->brokken)},
                                   {"overgeslagen", std::to_string(gelezen->overgeslagen.size())}});
        store::LogBijFout(
            store::ZetToestand(
                db, store::toestand::Kennisbron, store::ToestandSoort::ok,
                overgeslagen ? "koppelingen.bron_samenvatting_overgeslagen" : "koppelingen.bron_samenvatting", waarden),
            "toestand van de kennisbron");
    } else {
        meldMislukt(db, gelezen.error());
    }
}

void naarKaart(http::ResponseWriter& w, const http::Request& r, std::string_view melding) {
    // The message name goes into the address unescaped, which works because the callers pass fixed
    // words: "bron" gives /koppelingen?melding=bron#kennisbron.
    naar(w, r, "/koppelingen?melding=" + std::string(melding) + "#kennisbron");
}

void bronToevoegen(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r)) return;
    const http::Form* form = leesFormulier(r, w);
    if (!form) return;
    const auto& v = form->values;
    auto id = knowledge::VoegBronToe(s.db(), v.Get("soort"), v.Get("pad"), v.Get("gebruiker"), v.Get("wachtwoord"));
    // The full error text goes to the log and the record feeds the card; the redirect carries only
    // the general message.
    if (!id) {
        log::Line("kennisbron toevoegen: " + id.error().tekst());
        meldMislukt(s.db(), id.error());
        return naarKaart(w, r, "bronfout");
    }
    // The audit line holds the trimmed path, and leaves out the user name and password of the
    // source.
    s.audit(r, "bron.toegevoegd", "bron", *id, std::string(text::Trim(v.Get("pad"))));
    naarKaart(w, r, "bron");
}

void indexeerBron(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r)) return;
    auto id = atoi(r.PathValue("id"));
    // An id that is no number stops before any read, so the status record keeps its earlier
    // outcome.
    if (!id) return naarKaart(w, r, "bronfout");
    auto gelezen = knowledge::IndexeerBron(s.db(), *id);
    bewaarUitkomst(s.db(), gelezen);
    naarKaart(w, r, gelezen ? "geindexeerd" : "bronfout");
}

void bronVerwijderen(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r)) return;
    auto id = atoi(r.PathValue("id"));
    if (!id) return http::NotFound(w);
    // A failed removal is answered as an error instead of a redirect, and the audit line below is
    // written only for a source that was removed.
    if (auto weg = store::VerwijderKennisbron(s.db(), *id); !weg) return storeFout(w, weg.error(), "bron verwijderen");
    s.audit(r, "bron.verwijderd", "bron", *id, "");
    naarKaart(w, r, "bronweg");
}

void bronTekst(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r)) return;
    auto id = atoi(r.PathValue("id"));
    if (!id) return http::NotFound(w);
    auto teksten = knowledge::BronTeksten(s.db(), *id);
    if (!teksten) return storeFout(w, teksten.error(), "brontekst");
    w.Header().Set("Content-Type", "text/plain; charset=utf-8");
    w.Header().Set("Cache-Control", "no-store");
    std::string body;
    // The separator depends on what has been gathered so far, not on the position: "A" and "B" are
    // joined by a dashed line, while empty texts at the start add none.
    for (const std::string& t : *teksten) body += (body.empty() ? "" : "\n\n----\n\n") + t;
    w.Write(body);
}

void kennisUpload(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r)) return;
    auto form = r.ParseForm(kMaxUpload);
    // A form that cannot be parsed and a form without a file both end as null and get the same
    // answer.
    const http::FormFile* bestand = form ? (*form)->File("bestand") : nullptr;
    if (!bestand) return naarKaart(w, r, "bronfout");
    // A document cut short would be read wrongly or not at all: a larger one is refused whole.
    auto inhoud = bestand->ReadAll(kMaxUpload);
    if (!inhoud) {
        // The size only chooses the wording: a file of exactly 12,582,912 bytes is within the
        // limit, so a failure there is reported as unreadable. The error is passed as a failed
        // read, which sends it down the same recording path as an indexing failure.
        bewaarUitkomst(s.db(), fout(bestand->size > kMaxUpload ? "het bestand is groter dan 12 MB"
                                                               : "het bestand kon niet gelezen worden"));
        return naarKaart(w, r, "bronfout");
    }
    // Only the last part of the name sent by the browser is used, without any directories in it.
    auto gelezen = knowledge::IndexeerUpload(s.db(), text::BaseName(bestand->fileName), *inhoud);
    bewaarUitkomst(s.db(), gelezen);
    naarKaart(w, r, gelezen ? "geindexeerd" : "bronfout");
}

}  // namespace

void bronnenData(store::Store& db, tmpl::Map& data) {
    auto bronnen = store::LijstBronnen(db);
    store::LogBijFout(bronnen, "kennisbronnen");
    tmpl::List lijst;
    // An unreadable list has been logged and shows as an empty card rather than failing the whole
    // page.
    for (const store::Bron& b : bronnen.value_or(std::vector<store::Bron>{}))
        lijst.emplace_back(tmpl::Map{{"ID", b.ID},
                                     {"Type", b.Type},
                                     {"Pad", b.Pad},
                                     {"Status", b.Status},
                                     {"LaatsteIndex", b.LaatsteIndex},
                                     {"Fout", b.Fout},
                                     {"Brokken", b.Brokken}});
    data["Bronnen"] = std::move(lijst);
}

void routesBronnen(Server& s) {
    // Adding, indexing and uploading run in the kennis lane with the role checked at the door;
    // viewing and removing stay in the request lane. The handlers check the administrator role in
    // both cases.
    moet(
        s.route("POST /koppelingen/bron", Bewaking::agent, Baan::kennis, DeurRecht{"beheerder"}, op(s, bronToevoegen)));
    moet(s.route("POST /koppelingen/bron/{id}/indexeren", Bewaking::agent, Baan::kennis, DeurRecht{"beheerder"},
                 op(s, indexeerBron)));
    moet(s.route("GET /koppelingen/bron/{id}/tekst", Bewaking::agent, Baan::verzoek, op(s, bronTekst)));
    moet(s.route("POST /koppelingen/bron/{id}/verwijderen", Bewaking::agent, Baan::verzoek, op(s, bronVerwijderen)));
    moet(s.route("POST /koppelingen/upload", Bewaking::agent, Baan::kennis, DeurRecht{"beheerder"},
                 op(s, kennisUpload)));
}

}  // namespace orvanta::web
