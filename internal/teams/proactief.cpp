// Finding or making the one-on-one chat between the service account and a person.
#include <nlohmann/json.hpp>

#include "graph/graph.h"
#include "log/log.h"
#include "store/gebruikers.h"
#include "store/meldingen.h"
#include "teams/chat.h"
#include "teams/intern.h"
#include "teams/opmaak.h"
#include "text/text.h"

namespace orvanta::teams {

namespace {

using namespace intern;

constexpr int kZoekPaginas = 8;

json lid(std::string_view id) {
    return {{"@odata.type", "#microsoft.graph.aadUserConversationMember"},
            {"roles", {"owner"}},
            {"user@odata.bind", std::string(graph::kStandaardGraph) + "/users('" + std::string(id) + "')"}};
}

// A one-on-one chat of the service account and the user, both named by their directory id.
std::string chatAanmaakJson(std::string_view eigenID, std::string_view entraID) {
    json body{{"chatType", "oneOnOne"}, {"members", {lid(eigenID), lid(entraID)}}};
    return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The user's directory id: the stored one, else Graph's answer for the address. A failed
// lookup is no error of its own (the caller reports the person as not found); a failed read
// of the store is.
Uitkomst<std::string> entraID(const ChatConfig& c, const std::string& tok, store::Store& db,
                              const store::Gebruiker& g) {
    auto opgeslagen = store::EntraIDVan(db, g.ID);
    if (!opgeslagen && !opgeslagen.error().is(FoutSoort::geenRijen)) return fout(opgeslagen.error());
    if (opgeslagen && !text::Trim(*opgeslagen).empty()) return std::string(text::Trim(*opgeslagen));
    const std::string_view adres = text::Trim(g.Email);
    if (adres.empty()) return std::string();
    auto antwoord = c.vraag(tok, c.Basis + "/users/" + PadSegment(adres) + "?$select=id");
    if (!antwoord) return std::string();
    return tekstVeld(json::parse(*antwoord, nullptr, false), "id");
}

}  // namespace

std::vector<Lid> ChatConfig::chatLeden(const std::string& tok, std::string_view chatID) const {
    auto antwoord = vraag(tok, Basis + "/chats/" + PadSegment(chatID) + "/members?$select=email,userId,displayName");
    if (!antwoord) return {};
    std::vector<Lid> uit;
    for (const auto& l : waarden(json::parse(*antwoord, nullptr, false)))
        uit.push_back({tekstVeld(l, "email"), tekstVeld(l, "userId"), tekstVeld(l, "displayName")});
    return uit;
}

std::string ChatConfig::zoekChat(const std::string& tok, std::string_view email) const {
    const std::string gezocht = text::ToLower(text::Trim(email));
    if (gezocht.empty()) return {};
    std::string adres = Basis + "/me/chats?$top=50&$select=id,chatType";
    for (int pagina = 0; pagina < kZoekPaginas && !adres.empty(); ++pagina) {
        auto antwoord = vraag(tok, adres);
        if (!antwoord) return {};
        json j = json::parse(*antwoord, nullptr, false);
        if (!j.is_object()) return {};
        for (const auto& chat : waarden(j)) {
            // Only a chat of the two of them: a group chat would show the message to others too.
            if (tekstVeld(chat, "chatType") != "oneOnOne") continue;
            const std::string id = tekstVeld(chat, "id");
            for (const auto& l : chatLeden(tok, id))
                if (text::ToLower(text::Trim(l.Email)) == gezocht) return id;
        }
        adres = tekstVeld(j, "@odata.nextLink");
    }
    return {};
}

Uitkomst<std::string> ChatConfig::maakChat(const std::string& tok, std::string_view entra) const {
    // Graph makes a one-on-one chat only with both people named, the account itself included.
    auto ik = PROBEER(vraag(tok, Basis + "/me?$select=id"));
    const std::string eigenID = tekstVeld(json::parse(ik, nullptr, false), "id");
    if (eigenID.empty()) return fout("onleesbaar antwoord van Microsoft", FoutSoort::extern_);
    json j = json::parse(PROBEER(post(tok, Basis + "/chats", chatAanmaakJson(eigenID, entra))), nullptr, false);
    if (!j.is_object()) return fout("onleesbaar antwoord van Microsoft", FoutSoort::extern_);
    std::string id = tekstVeld(j, "id");
    if (id.empty()) return fout("geen chat-id teruggekregen", FoutSoort::extern_);
    return id;
}

Uitkomst<std::string> ChatVoorGebruiker(store::Store& db, const store::Gebruiker& gebruiker) {
    std::string bewaard = PROBEER(store::TeamsChatVan(db, gebruiker.ID));
    if (!bewaard.empty()) return bewaard;
    const ChatConfig c = ChatUitInstellingen(db);
    if (c.Tenant.empty() || c.Refresh.empty())
        return fout("de Teams-koppeling is nog niet ingesteld", FoutSoort::ongeldig);
    const std::string tok = PROBEER(c.token());
    const std::string entra = PROBEER(entraID(c, tok, db, gebruiker));
    if (entra.empty()) return fout("dit contact is niet gevonden in Microsoft 365", FoutSoort::nietGevonden);
    auto gemaakt = c.maakChat(tok, entra);
    if (gemaakt) {
        PROBEER(store::ZetTeamsChat(db, gebruiker.ID, *gemaakt));
        return gemaakt;
    }
    std::string gevonden = c.zoekChat(tok, gebruiker.Email);
    if (gevonden.empty()) return gemaakt;
    // The chat is known either way; a failed write only costs a new search next time.
    if (auto z = store::ZetTeamsChat(db, gebruiker.ID, gevonden); !z)
        log::Line("[teams] chat van gebruiker " + std::to_string(gebruiker.ID) + " bewaren: " + z.error().tekst());
    return gevonden;
}

}  // namespace orvanta::teams
