/*
 * Turns a prompt into a stored reply draft. Genereer sends the two texts to the configured
 * provider and returns the trimmed answer; BewaarConcept renders that answer as plain text, checks
 * it, and stores it with the origins of its sources. Verstuur joins those two, and Voorstel puts
 * the settings and the placement verdict in front. Failures travel back as Uitkomst errors. A
 * refusal is recognised afterwards by its kind and its text, so BewaarConcept, Tegengehouden and
 * Bevindingen depend on the same wording.
 */
#include "ai/concept.h"

#include <nlohmann/json.hpp>

#include "ai/anonimiseer.h"
#include "ai/prompt.h"
#include "htmltekst/htmltekst.h"
#include "http/client.h"
#include "store/aiindex.h"
#include "store/store.h"
#include "text/text.h"

namespace orvanta::ai {
namespace {

using Json = nlohmann::json;

// 2 MiB (2,097,152 bytes), handed to the HTTP client as the ceiling for one answer.
constexpr size_t kMaxConceptAntwoord = 2u << 20;
constexpr size_t kKortFout = 200;
// Token budgets sent as num_predict. ollama() uses both, and ZonderDenken decides which comes
// first.
constexpr int kBudgetZonderDenken = 600;
constexpr int kBudgetMetDenken = 4000;

// Invalid UTF-8 in a prompt or origin becomes the replacement character; with the default handler
// dump() would throw on it.
std::string alsTekst(const Json& j) {
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The first `n` bytes at most, cut back to a whole character.
std::string kort(std::string_view s, size_t n) {
    if (s.size() <= n) return std::string(s);
    // s[eind] is the first byte that is dropped. While it is a UTF-8 continuation byte the cut
    // lies inside a character, so it moves left: "é" with n = 1 sees 0xA9 and yields an empty
    // string. The index is in range because the text is longer than n.
    size_t eind = n;
    while (eind > 0 && (static_cast<unsigned char>(s[eind]) & 0xC0) == 0x80) --eind;
    return std::string(s.substr(0, eind));
}

// One POST of a JSON body to the model, held to the checked addresses.
Uitkomst<std::string> post(const std::string& adres, const Json& body, std::string_view sleutel, const Config& c) {
    http::ClientRequest v;
    v.method = "POST";
    v.url = adres;
    v.Json(alsTekst(body));
    v.timeout = std::chrono::seconds(Wachttijd(c.Timeout));
    v.maxAnswerBytes = kMaxConceptAntwoord;
    v.stop = c.Stop;
    if (!sleutel.empty()) v.headers.Set("Authorization", "Bearer " + std::string(sleutel));
    // Plaats() returns the fixed verdict when there is one and works out a new one otherwise.
    // Callers that need prompt and call to share a verdict must therefore fix it beforehand.
    ZetVast(c.Plaats(), v);
    auto a = http::Send(v);
    if (!a) {
        // The sentence repeats the clamped time the request really had: a Timeout of 5 is reported
        // as 10 seconds.
        if (a.error().is(FoutSoort::tijdslimiet))
            return fout("de AI gaf binnen " + std::to_string(Wachttijd(c.Timeout)) +
                            " seconden geen antwoord; verhoog zo nodig de wachttijd bij Koppelingen → AI-assistent",
                        FoutSoort::tijdslimiet);
        return fout(wikkel(a.error(), "de AI-server is niet bereikbaar"));
    }
    // An answer with an error status still arrives as a successful Send. The start of its body
    // goes into the error text, which ollamaStap searches for "think".
    if (a->status >= 400)
        return fout("de AI-server gaf " + std::to_string(a->status) + ": " + kort(text::Trim(a->body), kKortFout),
                    FoutSoort::extern_);
    return std::move(a->body);
}

struct OllamaAntwoord {
    std::string tekst;
    bool uitgeput = false;  // empty because the budget ran out
};

Json ollamaVraag(std::string_view systeem, std::string_view gebruiker, const Config& c, int budget, bool zonderDenken) {
    // With streaming off the answer is one JSON object, which is what leesOllama parses.
    Json body = {{"model", c.Model},
                 {"stream", false},
                 {"keep_alive", "2m"},
                 {"options", {{"temperature", 0.2}, {"num_predict", budget}}},
                 {"messages", Json::array({{{"role", "system"}, {"content", systeem}},
                                           {{"role", "user"}, {"content", gebruiker}}})}};
    // The member is sent as false or left out, but not sent as true; the repeat in ollamaStap
    // needs the form without it.
    if (zonderDenken) body["think"] = false;
    return body;
}

Uitkomst<OllamaAntwoord> leesOllama(const std::string& body) {
    // Parsing without exceptions gives a discarded value for broken JSON. That value is not an
    // object, so it ends in the same error as a wrong shape.
    const Json j = Json::parse(body, nullptr, false);
    const auto bericht = j.is_object() ? j.find("message") : j.end();
    if (!j.is_object() || bericht == j.end() || !bericht->is_object())
        return fout("onleesbaar antwoord van Ollama: geen \"message\"", FoutSoort::extern_);
    const auto inhoud = bericht->find("content");
    if (inhoud == bericht->end() || !inhoud->is_string())
        return fout("onleesbaar antwoord van Ollama: geen \"content\"", FoutSoort::extern_);
    const auto reden = j.find("done_reason");
    OllamaAntwoord a{.tekst = std::string(text::Trim(inhoud->get<std::string>()))};
    // Only an empty text that stopped on "length" asks for the other budget. A text cut off
    // halfway counts as an answer, and an empty text with reason "stop" is returned as it is.
    a.uitgeput = a.tekst.empty() && reden != j.end() && reden->is_string() && *reden == "length";
    return a;
}

// One step of the ladder. Without thinking, a server that does not know the "think"
// member gets the same request once more without it, with the same budget.
Uitkomst<OllamaAntwoord> ollamaStap(std::string_view systeem, std::string_view gebruiker, const Config& c, int budget,
                                    bool zonderDenken) {
    const std::string adres = c.Endpoint + "/api/chat";
    auto body = post(adres, ollamaVraag(systeem, gebruiker, c, budget, zonderDenken), "", c);
    // The match is on the lower-cased error text, which includes the start of the server's body.
    // Other failures are passed on without a second request.
    if (!body && zonderDenken && text::ToLower(body.error().tekst()).find("think") != std::string::npos)
        body = post(adres, ollamaVraag(systeem, gebruiker, c, budget, false), "", c);
    if (!body) return fout(body.error());
    return leesOllama(*body);
}

// The key is never sent to a local model server.
Uitkomst<std::string> ollama(std::string_view systeem, std::string_view gebruiker, const Config& c) {
    const bool eerstZonder = c.ZonderDenken;
    // A failed request ends the ladder here; only an exhausted budget leads to the second step.
    // With the repeat in ollamaStap one call makes at most three requests, each with its own
    // time-out.
    auto eerste =
        PROBEER(ollamaStap(systeem, gebruiker, c, eerstZonder ? kBudgetZonderDenken : kBudgetMetDenken, eerstZonder));
    if (!eerste.uitgeput) return eerste.tekst;
    // The second step swaps both settings: 600 tokens without thinking is followed by 4000 with
    // it, or the reverse.
    auto tweede =
        PROBEER(ollamaStap(systeem, gebruiker, c, eerstZonder ? kBudgetMetDenken : kBudgetZonderDenken, !eerstZonder));
    if (!tweede.uitgeput) return tweede.tekst;
    return fout("het model " + c.Model +
                    " gebruikte al zijn ruimte om na te denken en schreef geen antwoord; probeer het opnieuw of kies "
                    "bij Koppelingen → AI-assistent een ander model",
                FoutSoort::extern_);
}

// The chat address uses the same base as the model listing: an endpoint that already
// ends in "/v1" does not get a second one.
std::string openaiChatAdres(std::string basis) {
    while (basis.ends_with('/')) basis.pop_back();
    if (basis.ends_with("/v1")) basis.resize(basis.size() - 3);
    return basis + "/v1/chat/completions";
}

Uitkomst<std::string> openai(std::string_view systeem, std::string_view gebruiker, const Config& c) {
    const Json vraag = {{"model", c.Model},
                        {"temperature", 0.2},
                        {"messages", Json::array({{{"role", "system"}, {"content", systeem}},
                                                  {{"role", "user"}, {"content", gebruiker}}})}};
    const std::string body = PROBEER(post(openaiChatAdres(c.Endpoint), vraag, c.Sleutel, c));
    const Json j = Json::parse(body, nullptr, false);
    if (!j.is_object()) return fout("onleesbaar antwoord van de provider: geen object", FoutSoort::extern_);
    const auto keuzes = j.find("choices");
    // The empty test must come before front(), which is undefined on an empty array.
    if (keuzes == j.end() || !keuzes->is_array() || keuzes->empty())
        return fout("de provider gaf geen antwoord", FoutSoort::extern_);
    const Json& eerste = keuzes->front();
    const auto bericht = eerste.is_object() ? eerste.find("message") : eerste.end();
    // contains() guards the lookups after it: operator[] on a const object requires the key to
    // exist.
    if (bericht == eerste.end() || !bericht->is_object() || !bericht->contains("content") ||
        !(*bericht)["content"].is_string())
        return fout("onleesbaar antwoord van de provider: geen \"content\"", FoutSoort::extern_);
    return std::string(text::Trim((*bericht)["content"].get<std::string>()));
}

}  // namespace

namespace {

// The refusal by the check in the error or one it wraps; null for any other error.
const Fout* tegengehoudenIn(const Fout& f) {
    // A wrapped refusal no longer starts with the fixed words at the outer level, so each cause is
    // tried. The kind alone is not enough, since the kNuExtern refusal is also geweigerd. The
    // pointer lives no longer than f.
    for (const Fout* e = &f; e; e = e->oorzaak())
        if (e->is(FoutSoort::geweigerd) && e->kern().starts_with(kTegengehouden)) return e;
    return nullptr;
}

}  // namespace

bool Tegengehouden(const Fout& f) {
    return tegengehoudenIn(f) != nullptr;
}

std::vector<std::string> Bevindingen(const Fout& f) {
    std::vector<std::string> codes;
    // The codes are read back from the sentences in the error text, so changing a sentence in one
    // place only would lose its code.
    if (const Fout* e = tegengehoudenIn(f))
        for (const Bevinding& b : kBevindingen)
            if (e->kern().find(b.zin) != std::string::npos) codes.emplace_back(b.code);
    return codes;
}

Uitkomst<std::string> Genereer(std::string_view systeem, std::string_view gebruiker, const Config& c) {
    if (!c.Klaar()) return fout("er is nog geen model gekozen", FoutSoort::ongeldig);
    // Any provider name other than "openai" takes the Ollama route.
    return c.Provider == "openai" ? openai(systeem, gebruiker, c) : ollama(systeem, gebruiker, c);
}

std::vector<std::string> ControleerConcept(store::Store& st, std::string_view antwoord, const store::Ticket& t) {
    std::vector<std::string> bevindingen;
    // Translates a code to its sentence; a code missing from kBevindingen would add nothing.
    auto gevonden = [&](std::string_view code) {
        for (const Bevinding& b : kBevindingen)
            if (b.code == code) bevindingen.emplace_back(b.zin);
    };
    const Persoonsgegevens g = ZoekPersoonsgegevens(st, antwoord);
    if (g.email) gevonden("email");
    if (g.telefoon) gevonden("telefoon");
    if (g.ticket) gevonden("ticketnummer");
    if (g.rekening) gevonden("rekeningnummer");
    // A model may echo a citizen service number it read; none may reach a reply.
    if (g.bsn) gevonden("burgerservicenummer");
    const std::string klein = text::ToLower(antwoord);
    const std::string melder = text::ToLower(text::Trim(t.MelderNaam));
    for (const std::string& naam : gebruikerNamen(st)) {
        const std::string n = text::ToLower(naam);
        // The requester may be addressed by name. The comparison covers the whole name, ignoring
        // case, so a user with only the same first name still counts as someone else.
        if (n == melder) continue;
        // A plain substring on purpose: "Ans" also stops "gans".
        if (klein.find(n) != std::string::npos) {
            gevonden("andere_naam");
            // One name is enough: the sentence appears once and does not say whose name it was.
            break;
        }
    }
    return bevindingen;
}

Uitkomst<Concept> BewaarConcept(store::Store& st, std::string_view antwoord, std::string_view model,
                                const std::vector<Bron>& bronnen, const store::Ticket& t) {
    // The draft goes into a plain-text reply: the model's Markdown is read as the page would show it.
    Concept c{.Tekst = htmltekst::VanMarkdown(antwoord), .Model = std::string(model), .ZonderBronnen = bronnen.empty()};
    // Tested after rendering, so an answer of nothing but white space is refused before the store
    // is touched.
    if (c.Tekst.empty()) return fout(std::string(kLeegAntwoord), FoutSoort::extern_);
    // The check reads the rendered text, the same text that is stored. Emphasis marks inside a
    // name or number are gone by then and cannot hide it.
    if (auto bevindingen = ControleerConcept(st, c.Tekst, t); !bevindingen.empty()) {
        std::string samen;
        for (const std::string& b : bevindingen) samen += (samen.empty() ? "" : "; ") + b;
        return fout(std::string(kTegengehouden) + ": " + samen + ". Probeer het opnieuw of schrijf zelf.",
                    FoutSoort::geweigerd);
    }
    Json herkomst = Json::array();
    // Only the origin of a source is kept with the draft, not the text the model read. Without
    // sources the stored list is "[]".
    for (const Bron& b : bronnen) {
        c.Bronnen.push_back(b.Herkomst);
        herkomst.push_back(b.Herkomst);
    }
    auto bewaard = store::BewaarAIConcept(st, t.ID, c.Tekst, alsTekst(herkomst), c.Model);
    if (!bewaard) return fout(wikkel(bewaard.error(), "concept bewaren"));
    return c;
}

Uitkomst<Concept> Verstuur(store::Store& st, std::string_view systeem, std::string_view gebruiker,
                           const std::vector<Bron>& bronnen, const Config& c, const store::Ticket& t) {
    const std::string antwoord = PROBEER(Genereer(systeem, gebruiker, c));
    return BewaarConcept(st, antwoord, c.Model, bronnen, t);
}

Uitkomst<Concept> Voorstel(store::Store& st, const store::Ticket& t, std::stop_token stop) {
    Config c = LeesConfig(st);
    c.Stop = std::move(stop);
    if (!c.Klaar()) return fout("er is nog geen model gekozen bij Koppelingen", FoutSoort::ongeldig);
    // Only a model inside the own networks gets a draft unasked; the one verdict holds
    // for the prompt and the call.
    c.LegPlaatsingVast();
    // Refused before BouwPrompt runs, so no prompt is built for an external model.
    if (c.Extern()) return fout(std::string(kNuExtern), FoutSoort::geweigerd);
    const PromptTekst p = BouwPrompt(st, true, t, c);
    return Verstuur(st, p.systeem, p.gebruiker, p.bronnen, c, t);
}

}  // namespace orvanta::ai
