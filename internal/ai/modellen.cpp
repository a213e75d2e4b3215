#include "ai/modellen.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "http/client.h"
#include "store/store.h"
#include "store/toestand.h"
#include "text/text.h"

namespace orvanta::ai {
namespace {

constexpr size_t kMaxModellijstAntwoord = 4u << 20;
constexpr std::string_view kGeenEndpoint = "vul eerst een endpoint in";
constexpr std::string_view kOnbereikbaar = "Ollama is niet bereikbaar op ";
constexpr std::string_view kOnleesbaar = "Ollama gaf geen leesbare lijst";
constexpr std::string_view kGeenModellen = "de provider gaf geen modellen";

// The catalogue code that tells the administrator which way a listing failed.
std::string_view codeVoorLijstfout(const Fout& f) {
    const std::string& t = f.tekst();
    if (t.starts_with(kGeenEndpoint)) return "koppelingen.modellen_fout_endpoint";
    // The way to the server failed: said as its kind, so an answer of the server (a 500, a
    // refused key) is not called unreachable.
    if (t.starts_with(kOnbereikbaar))
        return f.is(FoutSoort::verbinding) ? "koppelingen.modellen_fout_onbereikbaar" : store::CodeVoorFout(f);
    if (t.starts_with(kOnleesbaar)) return "koppelingen.modellen_fout_onleesbaar";
    if (t.starts_with(kGeenModellen)) return "koppelingen.modellen_fout_geen";
    return {};
}

// The pieces of `tekst` between the separators, empty pieces included.
std::vector<std::string_view> splits(std::string_view tekst, char scheiding) {
    std::vector<std::string_view> uit;
    for (size_t begin = 0;;) {
        const size_t eind = tekst.find(scheiding, begin);
        uit.push_back(tekst.substr(begin, eind == std::string_view::npos ? std::string_view::npos : eind - begin));
        if (eind == std::string_view::npos) return uit;
        begin = eind + 1;
    }
}

// A name or parameter size fit for one field of a cache line: it holds no "|" and no
// control character (a line feed would start a forged line), and reads back the same
// after the cache's trim.
bool veiligVeld(std::string_view veld) {
    constexpr size_t kMaxVeld = 256;
    if (veld.size() > kMaxVeld || veld != text::Trim(veld)) return false;
    return std::none_of(veld.begin(), veld.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return c == '|' || b < 0x20 || b == 0x7f;
    });
}

// Models whose name cannot be kept are left out; a parameter size that cannot is dropped.
void voegToe(std::vector<Model>& modellen, Model m) {
    if (m.Naam.empty() || !veiligVeld(m.Naam)) return;
    if (!veiligVeld(m.Parameters)) m.Parameters.clear();
    modellen.push_back(std::move(m));
}

bool isEmbedding(std::string_view naam, std::string_view familie) {
    const std::string n = text::ToLower(naam);
    const std::string f = text::ToLower(familie);
    return n.find("embed") != std::string::npos || f.find("bert") != std::string::npos ||
           f.find("embed") != std::string::npos;
}

bool minder(const Model& a, const Model& b) {
    if (a.Embedding != b.Embedding) return !a.Embedding;
    return text::ToLower(a.Naam) < text::ToLower(b.Naam);
}

void sorteren(std::vector<Model>& modellen) {
    std::stable_sort(modellen.begin(), modellen.end(), minder);
}

// GET with the JSON accept header and, when given, the key; the answer's body. Redirects
// are followed; the key is a custom header, which the client never carries to another host.
Uitkomst<std::string> haal(const std::string& adres, std::string_view sleutel) {
    http::ClientRequest v;
    v.url = adres;
    v.timeout = std::chrono::seconds(4);
    v.maxAnswerBytes = kMaxModellijstAntwoord;
    v.headers.Set("Accept", "application/json");
    if (!sleutel.empty()) v.headers.Set("Authorization", "Bearer " + std::string(sleutel));
    auto a = http::Send(v);
    if (!a) return std::unexpected(a.error());
    if (a->status != 200) return fout("status " + std::to_string(a->status), FoutSoort::extern_, a->status);
    return std::move(a->body);
}

Uitkomst<nlohmann::json> leesJson(std::string_view body) {
    auto json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded()) return fout("ongeldige JSON", FoutSoort::extern_);
    return json;
}

std::string tekstVeld(const nlohmann::json& o, const char* naam) {
    auto it = o.find(naam);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Uitkomst<std::vector<Model>> ollamaModellen(const Config& c) {
    auto body = haal(c.Endpoint + "/api/tags", "");
    if (!body) return fout(wikkel(body.error(), std::string(kOnbereikbaar) + c.Endpoint));
    // A server that answered but not with a list is reachable: its answer is the fault.
    auto json = leesJson(*body);
    if (!json) return fout(wikkel(json.error(), kOnleesbaar));
    auto lijst = json->is_object() ? json->find("models") : json->end();
    if (!json->is_object() || lijst == json->end() || !(lijst->is_array() || lijst->is_null()))
        return fout(std::string(kOnleesbaar) + ": geen lijst \"models\"", FoutSoort::extern_);
    std::vector<Model> modellen;
    for (const auto& m : lijst->is_array() ? *lijst : nlohmann::json::array()) {
        if (!m.is_object()) return fout(std::string(kOnleesbaar) + ": model is geen object", FoutSoort::extern_);
        Model model;
        model.Naam = tekstVeld(m, "name");
        if (auto g = m.find("size"); g != m.end() && g->is_number_integer())
            model.GrootteMB = g->get<int64_t>() / 1048576;
        std::string familie;
        if (auto d = m.find("details"); d != m.end() && d->is_object()) {
            model.Parameters = tekstVeld(*d, "parameter_size");
            familie = tekstVeld(*d, "family");
        }
        model.Embedding = isEmbedding(model.Naam, familie);
        voegToe(modellen, std::move(model));
    }
    sorteren(modellen);
    return modellen;
}

Uitkomst<std::vector<Model>> openaiModellen(const Config& c) {
    std::string basis = c.Endpoint;
    while (basis.ends_with('/')) basis.pop_back();
    std::vector<std::string> bases{basis};
    if (!basis.ends_with("/v1")) bases.push_back(basis + "/v1");
    Fout laatste("geen modellen gevonden");
    for (const std::string& b : bases) {
        auto body = haal(b + "/models", c.Sleutel);
        Uitkomst<nlohmann::json> json = body ? leesJson(*body) : std::unexpected(body.error());
        if (!json) {
            laatste = json.error();
            continue;
        }
        auto data = json->is_object() ? json->find("data") : json->end();
        if (!json->is_object() || data == json->end() || !data->is_array()) {
            laatste = Fout("geen lijst \"data\"", FoutSoort::extern_);
            continue;
        }
        std::vector<Model> modellen;
        for (const auto& m : *data) {
            std::string id = m.is_object() ? tekstVeld(m, "id") : std::string();
            voegToe(modellen, Model{.Naam = id, .Embedding = isEmbedding(id, "")});
        }
        if (!modellen.empty()) {
            sorteren(modellen);
            return modellen;
        }
        laatste = Fout("geen modellen gevonden", FoutSoort::extern_);
    }
    return fout(wikkel(laatste, std::string(kGeenModellen)));
}

// The model list is the value of the listing's record: a failed listing keeps the list
// of the last one that worked, and the record's moment is that of the last attempt.
std::string gecachteModellen(store::Store& st) {
    auto t = store::HaalToestand(st, store::toestand::AiModellen);
    return t ? std::move(t->Waarde) : std::string();
}

}  // namespace

Uitkomst<std::vector<Model>> Modellen(const Config& c) {
    if (text::Trim(c.Endpoint).empty()) return fout(std::string(kGeenEndpoint), FoutSoort::ongeldig);
    return c.Provider == "openai" ? openaiModellen(c) : ollamaModellen(c);
}

std::string ModellenTekst(const std::vector<Model>& modellen) {
    std::string uit;
    for (const Model& m : modellen) {
        if (!uit.empty()) uit += '\n';
        uit += m.Naam + "|" + std::to_string(m.GrootteMB) + "|" + m.Parameters + "|" + (m.Embedding ? "1" : "0");
    }
    return uit;
}

std::vector<Model> LeesModellenTekst(std::string_view tekst) {
    std::vector<Model> uit;
    for (std::string_view regel : splits(tekst, '\n')) {
        regel = text::Trim(regel);
        if (regel.empty()) continue;
        std::vector<std::string_view> velden = splits(regel, '|');
        Model m;
        m.Naam = std::string(velden[0]);
        if (velden.size() > 1) m.GrootteMB = store::LeesGeheelGetal(velden[1]).value_or(0);
        if (velden.size() > 2) m.Parameters = std::string(velden[2]);
        m.Embedding = velden.size() > 3 && velden[3] == "1";
        uit.push_back(std::move(m));
    }
    return uit;
}

Leeg aiModellenOphalen(store::Store& st) {
    auto modellen = Modellen(LeesConfig(st));
    if (!modellen) {
        PROBEER(store::ZetToestandFout(st, store::toestand::AiModellen, modellen.error(),
                                       codeVoorLijstfout(modellen.error())));
        return std::unexpected(modellen.error());
    }
    PROBEER(
        store::ZetToestand(st, store::toestand::AiModellen, store::ToestandSoort::ok, "", ModellenTekst(*modellen)));
    return zorgVoorAIModel(st);
}

Leeg zorgVoorAIModel(store::Store& st) {
    if (!text::Trim(st.Instelling(store::inst::AiModel)).empty()) return {};
    for (const Model& m : LeesModellenTekst(gecachteModellen(st)))
        if (!m.Embedding) return st.ZetInstelling(store::inst::AiModel, m.Naam);
    return {};
}

ModellenLijst aiModellenLijst(store::Store& st) {
    ModellenLijst l{.modellen = LeesModellenTekst(gecachteModellen(st))};
    const std::string gekozen = st.Instelling(store::inst::AiModel);
    l.onbekend = !gekozen.empty() &&
                 std::none_of(l.modellen.begin(), l.modellen.end(), [&](const Model& m) { return m.Naam == gekozen; });
    return l;
}

}  // namespace orvanta::ai
