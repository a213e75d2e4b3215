// The Teams bot endpoint: a relayed message becomes a ticket.
#include "web/api/bot.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "crypto/crypto.h"
#include "log/log.h"
#include "store/gebruikers.h"
#include "store/store.h"
#include "store/tickets.h"
#include "teams/bot.h"
#include "text/text.h"
#include "web/api/api_intern.h"
#include "web/gebieden.h"
#include "web/melderbericht.h"
#include "web/web.h"

namespace orvanta::web {

namespace {

// 1 << 20 is 1,048,576 bytes, one MiB. The bound covers the whole JSON body, not just the text in
// it.
constexpr uint64_t kBotBerichtMax = 1u << 20;
constexpr size_t kOnderwerpLetters = 120;

// At most `max` bytes of the body: a message whose JSON ends beyond them does not decode.
std::string leesBegrensd(const http::Request& r, uint64_t max) {
    http::BodyReader bron = r.Body();
    std::string uit;
    char buf[64 * 1024];
    while (uit.size() < max) {
        // The room left caps the last read: with 1,000,000 bytes gathered, 48,576 are asked for
        // although the buffer holds 65,536. So `uit` never grows past `max`, and the subtraction
        // cannot wrap below zero.
        size_t n = bron.Read(buf, std::min<uint64_t>(sizeof buf, max - uit.size()));
        if (n == 0) break;
        uit.append(buf, n);
    }
    return uit;
}

// A refusal: plain text with a line feed.
void weiger(http::ResponseWriter& w, std::string_view tekst, int status) {
    http::Error(w, tekst, status);
}

// The secret is settled before the body is read, and the message passes every check before the
// first write to the store, so a refused message leaves neither a caller nor a ticket behind.
void botBerichtEndpoint(const Server& s, http::Request& r, http::ResponseWriter& w) {
    const std::string geheim = s.db().Geheim(store::inst::BotGeheim);
    if (geheim.empty()) return weiger(w, "de bot is niet ingesteld", 403);
    std::string_view kop = r.headers.Get("X-Orvanta-Secret");
    // The older header counts only when the first is absent or empty. A wrong value in the first
    // is not rescued by a right one in the second.
    if (kop.empty()) kop = r.headers.Get("X-Brennick-Secret");
    if (!botGeheimKlopt(kop, geheim)) return weiger(w, "geen toegang", 401);
    auto b = leesBotBericht(leesBegrensd(r, kBotBerichtMax));
    if (!b) return weiger(w, "ongeldig bericht", 400);
    // Trimming serves this test only; the ticket's description keeps the text with its outer
    // spaces.
    if (text::TrimUnicode(b->tekst).empty()) return weiger(w, "leeg bericht", 400);
    // An empty address passes, since the relay may leave it out; the ticket then stores it empty.
    if (!b->serviceURL.empty() && !teams::BotServiceAdresToegestaan(b->serviceURL))
        return weiger(w, "ongeldig service-adres", 400);

    store::NieuwTicket n;
    // A failed lookup costs the link to a caller, not the ticket: the name and address from the
    // message are stored on it either way.
    if (auto melder = store::ZoekOfMaakMelder(s.db(), b->vanNaam, b->vanEmail))
        n.MelderID = *melder;
    else
        log::Line("bot: melder " + b->vanEmail + " zoeken of maken: " + melder.error().tekst());
    n.Soort = store::SoortTekst(store::TicketSoort::vraag);
    n.Onderwerp = botOnderwerp(b->tekst);
    n.Beschrijving = b->tekst;
    n.MelderNaam = b->vanNaam;
    n.MelderEmail = b->vanEmail;
    n.Prioriteit = 2;
    n.Kanaal = "teams";
    n.BotConversationID = b->conversationID;
    n.BotServiceURL = b->serviceURL;
    auto t = store::Maak(s.db(), n);
    if (!t) {
        log::Line("bot: ticket aanmaken: " + t.error().tekst());
        return weiger(w, "ticket aanmaken mislukt", 500);
    }
    melderMelding(s, "nieuw", t->Beschrijving, *t);
    w.Header().Set("Content-Type", "application/json");
    w.WriteHeader(200);
    // By default dump throws on invalid UTF-8; the replace handler substitutes such bytes. It also
    // supplies the quotes around the number.
    w.Write("{\"nummer\":" + nlohmann::json(t->Nummer).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
            "}");
}

}  // namespace

std::optional<BotBericht> leesBotBericht(std::string_view body) {
    auto j = leesJSONObject(body);
    if (!j) return std::nullopt;
    BotBericht b;
    const std::array<std::pair<const char*, std::string*>, 5> velden{{{"conversation_id", &b.conversationID},
                                                                      {"service_url", &b.serviceURL},
                                                                      {"van_naam", &b.vanNaam},
                                                                      {"van_email", &b.vanEmail},
                                                                      {"tekst", &b.tekst}}};
    for (auto [sleutel, veld] : velden) {
        auto it = j->find(sleutel);
        // Missing and null both leave the member empty, while {"tekst":5} rejects the whole
        // message. Keys outside the table are ignored.
        if (it == j->end() || it->is_null()) continue;
        if (!it->is_string()) return std::nullopt;
        *veld = it->get<std::string>();
    }
    return b;
}

bool botGeheimKlopt(std::string_view kop, std::string_view geheim) {
    // Without the first test an empty header would equal an unset secret and pass.
    return !geheim.empty() && crypto::ConstantTimeEqual(kop, geheim);
}

std::string botOnderwerp(std::string_view tekst) {
    return text::Truncate(tekst, kOnderwerpLetters);
}

void routesBot(Server& s) {
    // The route is open because the relay has no session; the handler checks the secret itself.
    moet(s.route("POST /api/bot/messages", Bewaking::open, Baan::mail, op(s, botBerichtEndpoint)));
}

}  // namespace orvanta::web
