// Reply drafts by AI on the ticket page.
#include "web/tickets/concept.h"

#include <nlohmann/json.hpp>

#include "ai/concept.h"
#include "ai/config.h"
#include "ai/prompt.h"
#include "ai/toestemming.h"
#include "i18n/schermteksten.h"
#include "i18n/servertekst.h"
#include "log/log.h"
#include "store/adressen.h"
#include "store/reacties.h"
#include "store/tickets.h"
#include "store/toestand.h"
#include "template/template.h"
#include "text/text.h"
#include "web/gebieden.h"
#include "web/kader.h"
#include "web/paginabericht.h"
#include "web/render.h"
#include "web/storefout.h"
#include "web/tickets/tickets_intern.h"
#include "web/tickets/ticketscherm.h"
#include "web/web.h"

namespace orvanta::web {

namespace {

namespace foutmelding = i18n::foutmelding;
namespace tekst = i18n::tekst;

constexpr std::string_view kEigenComputer = " (eigen computer)";

void stuurVak(http::ResponseWriter& w, const std::string& html) {
    w.Header().Set("Content-Type", "text/html; charset=utf-8");
    w.WriteHeader(200);
    w.Write(html);
}

// The ticket of the path with the caller's address filled in from their account, or
// the 404 answered.
std::optional<store::Ticket> ticketVan(const Server& s, http::Request& r, http::ResponseWriter& w) {
    auto t = store::Haal(s.db(), r.PathValue("nummer"));
    if (!t) {
        storeFout(w, t.error(), "ticket");
        return std::nullopt;
    }
    vulMelderEmail(s.db(), *t);
    return std::move(*t);
}

// Refuses a ticket whose caller is a system account (answered 403); false when refused
// or unreadable.
bool geenSysteemadres(const Server& s, http::ResponseWriter& w, const store::Ticket& t) {
    auto systeem = store::IsSysteemadres(s.db(), t.MelderEmail);
    if (!systeem) {
        storeFout(w, systeem.error(), "systeemadres van " + t.Nummer);
        return false;
    }
    if (*systeem) {
        http::Error(w, foutmelding::AiSysteemaccount, 403);
        return false;
    }
    return true;
}

bool magEigenModel(const Server& s, const http::Request& r, http::ResponseWriter& w) {
    if (ai::aiLokaalVoor(s.db(), s.gebruikerUit(r)).Aan) return true;
    http::Error(w, foutmelding::AiLokaalUit, 403);
    return false;
}

// The failure waits for the ticket page as a one-time text; its reference for the address.
std::string bewaarVerzendFout(const Server& s, const http::Request& r, std::string tekst) {
    store::LogBijFout(store::ZetToestand(s.db(), store::toestand::Verzenden, store::ToestandSoort::fout,
                                         "toestand.fout_algemeen", {}, tekst),
                      "verzendfout bewaren");
    return eenmaligBewaren(s, r, std::move(tekst));
}

// What the agent reads of a failed draft, in his language: the desk's own sentence for
// its kind; a model's or the network's words go to the log.
std::string conceptFout(const Server& s, const http::Request& r, const Fout& f) {
    if (!f.is(FoutSoort::ongeldig)) log::Line("[ai] concept: " + f.tekst());
    const std::string taal = s.taalVan(r, s.gebruikerUit(r).ID);
    if (f.kern() == ai::kLeegAntwoord) return s.talen().T(taal, "ticket.concept_leeg");
    if (const auto codes = ai::Bevindingen(f); !codes.empty()) {
        std::string bevindingen;
        for (const std::string& code : codes)
            bevindingen += (bevindingen.empty() ? "" : "; ") + s.talen().T(taal, "ai_controle.bevinding." + code);
        return s.talen().T(taal, "ticket.concept_tegengehouden_om", {{"bevindingen", bevindingen}});
    }
    return i18n::VertaalFout(s.talen(), taal, FoutTekst(f));
}

// The reply box in the language of the request.
std::string vak(const Server& s, const http::Request& r, std::string_view voorstel, std::string_view fout) {
    return conceptVak(s.talen(), s.taalVan(r, s.gebruikerUit(r).ID), voorstel, fout);
}

}  // namespace

std::string conceptVak(const i18n::Catalogus& talen, std::string_view taal, std::string_view voorstel,
                       std::string_view fout) {
    std::string html = R"(<div class="concept-vak" id="concept-vak">)";
    if (!fout.empty()) {
        html += R"(<p class="melding ernstig klein" role="alert">)" + tmpl::EscapeHtml(fout) + "</p>";
        html += R"(<textarea id="reactie-tekst" name="tekst" rows="4" required placeholder=")" +
                tmpl::EscapeHtml(talen.T(taal, "ticket.typ_je_antwoord")) + R"("></textarea>)";
    } else if (!voorstel.empty()) {
        html += R"(<p class="zacht klein">)" + tmpl::EscapeHtml(talen.T(taal, "ticket.concept_noot")) + "</p>";
        html += R"(<textarea id="reactie-tekst" name="tekst" rows="6" required>)" + tmpl::EscapeHtml(voorstel) +
                "</textarea>";
    } else {
        html += R"(<textarea id="reactie-tekst" name="tekst" rows="4" required></textarea>)";
    }
    return html + "</div>";
}

void conceptMaak(const Server& s, http::Request& r, http::ResponseWriter& w) {
    store::Store& db = s.db();
    auto t = ticketVan(s, r, w);
    if (!t) return;
    if (!ai::magServerAI(db, s.gebruikerUit(r))) return http::Error(w, foutmelding::AiServerUit, 403);
    if (!geenSysteemadres(s, w, *t)) return;
    ai::Config c = ai::LeesConfig(db);
    c.LegPlaatsingVast();
    if (c.Extern()) {
        // Nothing leaves the desk before the agent has read and confirmed the text.
        const ai::PromptTekst p = ai::BouwPrompt(db, true, *t, c);
        tmpl::Map ticket{{"Nummer", t->Nummer}, {"Onderwerp", t->Onderwerp}};
        tmpl::Map data{
            {"Ticket", std::move(ticket)}, {"Systeem", p.systeem},
            {"Payload", p.gebruiker},      {"AantalBronnen", static_cast<int64_t>(p.bronnen.size())},
            {"Provider", c.Provider},      {"Model", c.Model},
        };
        return basis(s, w, r, "ai_controle", std::move(data));
    }
    // A draft whose agent has left is not waited for: the model call ends with the request.
    auto gemaakt = ai::Voorstel(db, *t, r.StopToken());
    stuurVak(w, gemaakt ? vak(s, r, gemaakt->Tekst, "") : vak(s, r, "", conceptFout(s, r, gemaakt.error())));
}

void conceptVerstuur(const Server& s, http::Request& r, http::ResponseWriter& w) {
    store::Store& db = s.db();
    auto t = ticketVan(s, r, w);
    if (!t) return;
    if (!ai::magServerAI(db, s.gebruikerUit(r))) return http::Error(w, foutmelding::AiExtern, 403);
    if (!r.ParseForm()) return http::Error(w, foutmelding::OngeldigFormulier, 400);
    const std::string terug = ticketPad(t->Nummer);
    if (r.FormValue("nagekeken") != "on") return naar(w, r, terug);
    // The page offers no draft for a system account; a hand-made post gets none either.
    if (!geenSysteemadres(s, w, *t)) return;
    const std::string gebruiker = r.FormValue("user");
    if (text::TrimUnicode(gebruiker).empty()) {
        const std::string leeg = i18n::ZegIn(s.talen(), s.taalVan(r, s.gebruikerUit(r).ID), tekst::DeTekstNaarDeAiWas);
        return naar(w, r, terug + "?verzendfout=" + bewaarVerzendFout(s, r, leeg));
    }
    // The fixed instruction is built here again rather than taken from the form, so a
    // post can change only the text the agent was shown as editable.
    // One verdict for the instruction, the audit line and the call.
    ai::Config c = ai::LeesConfig(db);
    c.LegPlaatsingVast();
    const std::string systeem = ai::BouwPrompt(db, true, *t, c).systeem;
    if (c.Extern())
        s.audit(r, "ai.extern", "ticket", t->ID,
                store::CodeRegel({"naar_model", {{"nummer", t->Nummer}, {"model", c.Model}}}));
    c.Stop = r.StopToken();
    auto gemaakt = ai::Verstuur(db, systeem, gebruiker, {}, c, *t);
    if (!gemaakt) {
        return naar(w, r, terug + "?verzendfout=" + bewaarVerzendFout(s, r, conceptFout(s, r, gemaakt.error())));
    }
    naar(w, r, terug);
}

void conceptWeg(const Server& s, http::Request& r, http::ResponseWriter& w) {
    auto t = ticketVan(s, r, w);
    if (!t) return;
    if (auto weg = store::WisAIConcepten(s.db(), t->ID); !weg)
        return storeFout(w, weg.error(), "concepten van " + t->Nummer);
    stuurVak(w, vak(s, r, "", ""));
}

void conceptOpdracht(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!magEigenModel(s, r, w)) return;
    auto t = ticketVan(s, r, w);
    if (!t) return;
    if (!geenSysteemadres(s, w, *t)) return;
    const ai::PromptTekst p = ai::BouwPromptLokaal(s.db(), true, *t);
    w.Header().Set("Content-Type", "application/json");
    w.Header().Set("Cache-Control", "no-store");
    w.WriteHeader(200);
    w.Write(nlohmann::json{{"system", p.systeem}, {"user", p.gebruiker}}.dump() + "\n");
}

void conceptLokaal(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!magEigenModel(s, r, w)) return;
    auto t = ticketVan(s, r, w);
    if (!t) return;
    // As the export: no draft for a system account, also from a hand-made post.
    if (!geenSysteemadres(s, w, *t)) return;
    if (!r.ParseForm()) return http::Error(w, foutmelding::OngeldigFormulier, 400);
    const std::string model(text::TrimUnicode(r.FormValue("model")));
    if (model.empty() || ai::IsCloudModel(model)) return http::Error(w, foutmelding::LokaalModel, 400);
    const ai::PromptTekst p = ai::BouwPromptLokaal(s.db(), true, *t);
    auto bewaard = ai::BewaarConcept(s.db(), r.FormValue("tekst"), model + std::string(kEigenComputer), p.bronnen, *t);
    // The text came from the agent's own computer: what is wrong with it is said in the desk's words.
    stuurVak(w, bewaard ? vak(s, r, bewaard->Tekst, "") : vak(s, r, "", conceptFout(s, r, bewaard.error())));
}

void routesConcept(Server& s) {
    moet(s.route("POST /tickets/{nummer}/concept", Bewaking::ticket, Baan::ai, op(s, conceptMaak)));
    moet(s.route("POST /tickets/{nummer}/concept/verstuur", Bewaking::ticket, Baan::ai, op(s, conceptVerstuur)));
    moet(s.route("POST /tickets/{nummer}/concept/weg", Bewaking::ticket, Baan::verzoek, op(s, conceptWeg)));
    moet(s.route("GET /tickets/{nummer}/concept/opdracht", Bewaking::ticket, Baan::verzoek, op(s, conceptOpdracht)));
    moet(s.route("POST /tickets/{nummer}/concept/lokaal", Bewaking::ticket, Baan::verzoek, op(s, conceptLokaal)));
}

}  // namespace orvanta::web
