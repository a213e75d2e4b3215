/*
 * Serves the AI card of the integrations page: it stores the form, refreshes the model list,
 * re-indexes solved tickets and gathers what the card shows. The outcome of a button travels
 * through the database and not through the response: a handler writes settings and states,
 * redirects, and aiData reads them back when the page is built. Both form handlers save through
 * aiBewaren before they contact the model server, so the listing works with the values just
 * posted. A form that cannot be read or saved stops the request with an error; a later failure is
 * logged and the redirect still follows.
 */
#include "web/koppelingen/ai.h"

#include "ai/config.h"
#include "ai/index.h"
#include "ai/modellen.h"
#include "ai/toestemming.h"
#include "log/log.h"
#include "store/gebruikers.h"
#include "store/toestand.h"
#include "text/text.h"
#include "web/gebieden.h"
#include "web/kader.h"
#include "web/render.h"
#include "web/storefout.h"

namespace orvanta::web {
namespace {

namespace inst = store::inst;

constexpr std::string_view kTerug = "/koppelingen?melding=ai#ai";

// Save button: the form, then a model choice from the cached list, then a fresh list
// when an endpoint is stored. A listing that fails keeps its error on the card.
void aiOpslaan(const Server& s, http::Request& r, http::ResponseWriter& w) {
    // On false, and on a null form below, the answer has already been written, so the handler must
    // return without writing anything more.
    if (!alleenBeheerder(s, w, r)) return;
    const http::Form* f = leesFormulier(r, w);
    if (!f) return;
    if (auto b = aiBewaren(s.db(), f->values); !b) return storeFout(w, b.error(), "AI-instellingen bewaren");
    store::LogBijFout(ai::zorgVoorAIModel(s.db()), "AI-model kiezen");
    if (!s.db().Instelling(inst::AiEndpoint).empty())
        store::LogBijFout(ai::aiModellenOphalen(s.db()), "AI-modellen ophalen");
    naar(w, r, kTerug);
}

// Refresh button: like the save, but the list is fetched also with the default endpoint.
void aiModellenVernieuwen(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r)) return;
    const http::Form* f = leesFormulier(r, w);
    if (!f) return;
    if (auto b = aiBewaren(s.db(), f->values); !b) return storeFout(w, b.error(), "AI-instellingen bewaren");
    // No model is chosen here; aiData does that from the new list when the card is next built.
    store::LogBijFout(ai::aiModellenOphalen(s.db()), "AI-modellen ophalen");
    naar(w, r, kTerug);
}

// Re-index button: every solved ticket anew; the count and time, or the error, go on the card.
void aiTicketsIndexeren(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r)) return;
    store::Store& db = s.db();
    auto aantal = ai::HerindexeerTickets(db);
    // The count is stored as text, so one solved ticket gives "1", which aiData turns back into a
    // number. A failure takes the other branch and does not touch that count.
    store::LogBijFout(aantal ? store::ZetToestand(db, store::toestand::AiTickets, store::ToestandSoort::ok, "",
                                                  std::to_string(*aantal))
                             : store::ZetToestandFout(db, store::toestand::AiTickets, aantal.error()),
                      "toestand van de ticketindex");
    naar(w, r, "/koppelingen#ai");
}

tmpl::List modellenLijst(const std::vector<ai::Model>& modellen) {
    tmpl::List uit;
    for (const ai::Model& m : modellen)
        uit.emplace_back(tmpl::Map{
            {"Naam", m.Naam}, {"GrootteMB", m.GrootteMB}, {"Parameters", m.Parameters}, {"Embedding", m.Embedding}});
    return uit;
}

}  // namespace

// Fields are written in turn and PROBEER hands the first error to the caller, so the fields after
// a failing one are not stored.
Leeg aiBewaren(store::Store& db, const http::Values& form) {
    PROBEER(db.ZetInstelling(inst::AiProvider, form.Get("provider")));
    PROBEER(db.ZetInstelling(inst::AiEndpoint, text::Trim(form.Get("endpoint"))));
    PROBEER(db.ZetInstelling(inst::AiModel, text::Trim(form.Get("model"))));
    // Text that is no number, or a missing field, skips the write: "abc" leaves a stored 300 as it
    // is. A number goes through ai::Wachttijd first, which turns 0 into 120.
    if (auto wacht = text::ParseInt(text::Trim(form.Get("wachttijd"))))
        PROBEER(db.ZetInstelling(inst::AiTimeout, std::to_string(ai::Wachttijd(*wacht))));
    if (const std::string_view denken = form.Get("denken"); denken == "aan" || denken == "uit")
        PROBEER(db.ZetInstelling(inst::AiDenken, denken));
    // A browser sends nothing for an unticked box, so a missing field means off. A caller that
    // posts part of the form therefore switches suggestions and ticket use off.
    if (form.Get("voorstel") == "on") {
        // Read before the write below; afterwards the setting is "1" in either case and the moment
        // of switching on could not be recognised.
        const bool wasAan = db.Instelling(inst::AiVoorstel) == "1";
        PROBEER(db.ZetInstelling(inst::AiVoorstel, "1"));
        if (!wasAan) PROBEER(db.ZetInstelling(inst::AiVoorstelVanaf, db.Nu()));
    } else {
        PROBEER(db.ZetInstelling(inst::AiVoorstel, "0"));
    }
    if (const std::string_view sleutel = form.Get("sleutel"); !sleutel.empty())
        PROBEER(db.ZetGeheim(inst::AiSleutel, sleutel));
    PROBEER(db.ZetInstelling(inst::AiTickets, form.Get("tickets") == "on" ? "1" : "0"));
    std::string agents;
    // The field occurs once per ticked agent. Ids that are not numbers are dropped and the rest
    // keep their order: "7", "x", "3" become "7" and "3" on two lines.
    for (std::string_view id : form.GetAll("server_agent")) {
        if (!store::LeesGeheelGetal(id)) continue;
        agents += (agents.empty() ? "" : "\n") + std::string(id);
    }
    PROBEER(db.ZetInstelling(inst::AiExternAgents, agents));
    // With no agent ticked this setting gets "0", while AiExternAgents above gets the empty text.
    return db.ZetInstelling(inst::AiServerAgents, agents.empty() ? "0" : agents);
}

void aiData(store::Store& db, tmpl::Map& data) {
    // Comes before the reads below, so that a model chosen at this moment is already on the card
    // being built.
    store::LogBijFout(ai::zorgVoorAIModel(db), "AI-model kiezen");
    const std::set<int64_t> toegestaan = ai::serverAIAgenten(db);
    auto agents = store::LijstAgents(db);
    store::LogBijFout(agents, "agents voor de AI-kaart");
    tmpl::List lijst;
    int64_t aantal = 0;
    // When the agents cannot be read, the error is logged and the card is built with an empty
    // list.
    for (const store::Gebruiker& g : agents.value_or(std::vector<store::Gebruiker>{})) {
        const bool aan = toegestaan.contains(g.ID);
        aantal += aan;
        lijst.emplace_back(tmpl::Map{{"ID", g.ID}, {"Naam", g.Naam}, {"Aan", aan}});
    }
    const ai::Config c = ai::LeesConfig(db);
    const ai::ModellenLijst modellen = ai::aiModellenLijst(db);
    data["AIAgenten"] = std::move(lijst);
    data["AIAantal"] = aantal;
    data["AIWacht"] = int64_t{c.Timeout};
    data["AIModel"] = db.Instelling(inst::AiModel);
    // Trimmed first, so a setting of nothing but spaces counts as no model.
    data["AIModelGezet"] = !text::Trim(db.Instelling(inst::AiModel)).empty();
    data["AIExtern"] = c.Extern();
    data["AIBuitenNetwerk"] = c.BuitenEigenNetwerk();
    data["AIProvider"] = c.Provider;
    data["AIEndpoint"] = db.Instelling(inst::AiEndpoint);
    data["AIDenkenAan"] = db.Instelling(inst::AiDenken) == "aan";
    data["AIVoorstelAan"] = db.Instelling(inst::AiVoorstel) == "1";
    data["AITicketsAan"] = db.Instelling(inst::AiTickets) == "1";
    // A failed re-index leaves the count and moment of the last one that worked.
    const store::Toestand index = store::HaalToestand(db, store::toestand::AiTickets).value_or(store::Toestand{});
    // A state that was not stored yet has an empty value, which does not read as a number and
    // shows as 0.
    data["AITicketsAantal"] = store::LeesGeheelGetal(index.Waarde).value_or(0);
    data["AITicketsOp"] = index.GeluktOp;
    data["AIModellen"] = modellenLijst(modellen.modellen);
    data["AIModelOnbekend"] = modellen.onbekend;
    data["AIModellenOp"] = store::HaalToestand(db, store::toestand::AiModellen).value_or(store::Toestand{}).Op;
    // The time of the last attempt is shown as "fetched" only when that attempt gave a list.
    data["AIModellenMislukt"] = !store::ToestandFoutCode(db, store::toestand::AiModellen).empty();
}

// The role is asked for at the route and again by alleenBeheerder in each handler, so a change of
// who may use the card has to be made in both places. The re-index runs in the lane `kennis`,
// apart from the two buttons that talk to the model server.
void routesAI(Server& s) {
    moet(s.route("POST /koppelingen/ai", Bewaking::agent, Baan::ai, DeurRecht{"beheerder"}, op(s, aiOpslaan)));
    moet(s.route("POST /koppelingen/ai/modellen", Bewaking::agent, Baan::ai, DeurRecht{"beheerder"},
                 op(s, aiModellenVernieuwen)));
    moet(s.route("POST /koppelingen/ai/tickets", Bewaking::agent, Baan::kennis, DeurRecht{"beheerder"},
                 op(s, aiTicketsIndexeren)));
}

}  // namespace orvanta::web
