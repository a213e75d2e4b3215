// The chat worker: new messages in the service account's chats become tickets of
// channel "teams" or comments on the chat's open ticket.
#include <optional>

#include "log/log.h"
#include "mail/afzender.h"
#include "store/gebruikers.h"
#include "store/postvakken.h"
#include "store/reacties.h"
#include "store/teamsgesprek.h"
#include "store/teamsgezien.h"
#include "store/teksten.h"
#include "store/tickets.h"
#include "store/toestand.h"
#include "teams/chat.h"
#include "teams/intake.h"
#include "teams/intake_intern.h"
#include "text/text.h"

namespace orvanta::teams {

namespace {

constexpr int kChatsPerRonde = 10;

// The caller's address: the one the message carries, else what Graph gives for the sender
// id. Never looked up by display name: two people may share one.
std::string adresVan(const ChatConfig& c, const Bericht& b) {
    if (!text::Trim(b.VanEmail).empty()) return text::ToLower(text::Trim(b.VanEmail));
    auto adres = c.Email(b.VanID);
    if (!adres) {
        log::Line("[teams] adres van afzender " + b.VanID + ": " + adres.error().tekst());
        return {};
    }
    return text::ToLower(text::Trim(*adres));
}

// Whether a mail filter drops the message; the hit is counted.
Uitkomst<bool> gefilterd(store::Store& st, std::string_view adres, std::string_view tekst) {
    const auto filters = PROBEER(store::LijstMailFilters(st));
    if (filters.empty()) return false;
    const std::string onderwerp = eersteRegel(tekst);
    for (const auto& f : filters) {
        if (mail::FilterRaakt(adres, onderwerp, f)) {
            store::TelTreffer(st, f.ID);
            return true;
        }
    }
    return false;
}

// A comment on the chat's open ticket, or a new ticket. Runs inside the message's transaction.
Uitkomst<std::optional<store::Ticket>> verwerk(store::Store& st, const Chat& chat, std::string_view tekst,
                                               const Bericht& b, std::string_view adres) {
    if (PROBEER(gefilterd(st, adres, tekst))) return std::nullopt;
    const int64_t melder = PROBEER(store::ZoekOfMaakMelder(st, b.VanNaam, adres));
    if (auto open = PROBEER(store::OpenChatTicket(st, chat.ID))) {
        PROBEER(store::VoegComment(st, open->ID, melder, b.VanNaam, tekst, false));
        PROBEER(store::HervatTicket(st, open->ID));
        return std::nullopt;
    }
    store::NieuwTicket n;
    n.Soort = store::SoortTekst(store::TicketSoort::vraag);
    n.Onderwerp = eersteRegel(tekst);
    n.Beschrijving = std::string(tekst);
    n.MelderID = melder;
    n.MelderNaam = b.VanNaam;
    n.MelderEmail = std::string(adres);
    n.Prioriteit = 2;
    n.Kanaal = "teams";
    n.BotConversationID = chat.ID;
    n.HerkomstNaam = eerstNietLeeg({chat.Titel, b.VanNaam});
    return std::optional<store::Ticket>(PROBEER(store::Maak(st, n)));
}

// A finished pass: its outcome in the status record, whose moment is the pass's.
void zetStand(store::Store& st, const std::optional<Fout>& fout) {
    store::LogBijFout(fout ? store::ZetToestandFout(st, store::toestand::TeamsChat, *fout)
                           : store::ZetToestand(st, store::toestand::TeamsChat, store::ToestandSoort::ok, ""),
                      "toestand van de Teams-chat");
}

}  // namespace

void Ronde(store::Store& st, const NieuwTicketHaak& gemaakt) {
    const ChatConfig c = ChatUitInstellingen(st);
    if (c.Tenant.empty() || c.Refresh.empty()) return;
    if (st.Instelling(store::inst::TeamsActief) != "1") return;
    auto wie = c.Wie();
    if (!wie) return zetStand(st, wie.error());
    auto chats = c.Chats();
    if (!chats) return zetStand(st, chats.error());

    int verwerkt = 0;
    std::optional<Fout> mislukt;
    for (const Chat& chat : *chats) {
        auto berichten = c.Berichten(chat.ID);
        if (!berichten) {
            log::Line("[teams] berichten van chat " + chat.ID + ": " + berichten.error().tekst());
            continue;
        }
        const store::Moment grens = koppelGrens(st, store::inst::MsGekoppeldOp);
        for (const Bericht& b : *berichten) {
            // Own messages are never recorded, so they cost a look at every pass and nothing more.
            if (b.VanMij || (!wie->id.empty() && wie->id == b.VanID)) continue;
            auto gezien = store::TeamsGezien(st, chat.ID, b.ID);
            if (!gezien) {
                mislukt = wikkel(gezien.error(), "Teams-bericht opzoeken");
                continue;
            }
            if (*gezien) continue;
            const std::string tekst(text::TrimUnicode(b.Tekst));
            const bool teOud = b.Tijd != std::chrono::system_clock::time_point{} && b.Tijd < grens;
            if (teOud || tekst.empty()) {
                store::LogBijFout(store::MarkeerTeamsGezien(st, chat.ID, b.ID), "[teams] bericht vastleggen");
                continue;
            }
            // A throttled pass says so; the next pass goes on where this one stopped.
            if (verwerkt == kChatsPerRonde)
                return store::LogBijFout(
                    store::ZetToestand(st, store::toestand::TeamsChat, store::ToestandSoort::fout, RemChats),
                    "toestand van de Teams-chat");
            ++verwerkt;
            const std::string adres = adresVan(c, b);
            auto r = intern::verwerkEnMarkeer(st, chat.ID, b.ID, gemaakt,
                                              [&] { return verwerk(st, chat, tekst, b, adres); });
            if (!r) {
                // Left unseen: the next pass tries it again.
                log::Line("[teams] bericht " + b.ID + " van chat " + chat.ID + ": " + r.error().tekst());
                mislukt = wikkel(r.error(), "een Teams-bericht kon geen ticket worden");
            }
        }
    }
    zetStand(st, mislukt);
}

Leeg StuurAntwoord(store::Store& st, std::string_view tekst, const store::Ticket& t) {
    const std::string_view chat = text::Trim(t.BotConversationID);
    if (chat.empty()) return fout("dit ticket hoort niet bij een Teams-chat", FoutSoort::ongeldig);
    return ChatUitInstellingen(st).Stuur(chat, tekst);
}

}  // namespace orvanta::teams
