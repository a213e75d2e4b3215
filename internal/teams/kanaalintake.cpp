// The channel worker: new top-level posts in the desk's channel become tickets of
// channel "teams-kanaal"; replies in their threads become comments.
#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "log/log.h"
#include "store/gebruikers.h"
#include "store/postvakken.h"
#include "store/reacties.h"
#include "store/teamsgesprek.h"
#include "store/teamsgezien.h"
#include "store/tickets.h"
#include "store/toestand.h"
#include "teams/intake.h"
#include "teams/intake_intern.h"
#include "teams/kanaal.h"
#include "text/text.h"

namespace orvanta::teams {

namespace {

constexpr int kPostsPerRonde = 10;
constexpr int kOpenDraden = 25;

// One channel pass at a time in the whole process: the worker's and one asked for by hand
// would otherwise both find a post unseen and both make its ticket.
std::mutex rondeSlot;

// What one pass knows: the channel, the service account and the addresses Graph gave.
struct Pas {
    store::Store& st;
    const NieuwTicketHaak& gemaakt;
    KanaalConfig kanaal;
    ChatConfig chat;
    std::string ik;       // the service account's id
    std::string sleutel;  // the seen log's key: team "/" channel
    store::Moment grens;
    std::map<std::string, std::string> adressen;  // sender id -> address, for this pass
    std::optional<Fout> mislukt;
    int nieuw = 0, eigen = 0, agent = 0;

    bool vanMij(const KanaalBericht& b) const { return !ik.empty() && ik == b.VanID; }
    bool teOud(const KanaalBericht& b) const {
        return b.Tijd != std::chrono::system_clock::time_point{} && b.Tijd < grens;
    }
    void markeer(const KanaalBericht& b) {
        store::LogBijFout(store::MarkeerTeamsGezien(st, sleutel, b.ID), "[teams-kanaal] bericht vastleggen");
    }
    void faal(const Fout& f, std::string_view wat) {
        log::Line("[teams-kanaal] " + std::string(wat) + ": " + f.tekst());
        mislukt = wikkel(f, wat);
    }
};

// The address Graph gives for a sender id, once per pass; empty when it gives none.
std::string adresVan(Pas& r, const std::string& id) {
    if (auto it = r.adressen.find(id); it != r.adressen.end()) return it->second;
    auto adres = r.chat.Email(id);
    if (!adres) log::Line("[teams-kanaal] adres van afzender " + id + ": " + adres.error().tekst());
    return r.adressen[id] = adres.value_or("");
}

// The agent who sent the message: the active administrator or agent with the sender's
// directory id, else with the address Graph gives for that id. The display name is not
// asked: anyone in the channel can take an agent's name.
Uitkomst<std::optional<store::Gebruiker>> agentVan(Pas& r, const KanaalBericht& b) {
    const std::string id(text::Trim(b.VanID));
    if (id.empty()) return std::nullopt;
    if (auto g = PROBEER(store::AgentVoorEntraID(r.st, id))) return g;
    const std::string adres = text::ToLower(text::Trim(adresVan(r, id)));
    if (adres.empty()) return std::nullopt;
    for (auto& g : PROBEER(store::LijstAgents(r.st)))
        if (text::ToLower(text::Trim(g.Email)) == adres) return std::optional<store::Gebruiker>(std::move(g));
    return std::nullopt;
}

Uitkomst<std::optional<store::Ticket>> maakKanaalTicket(Pas& r, const KanaalBericht& b, std::string_view tekst) {
    store::NieuwTicket n;
    n.Soort = store::SoortTekst(store::TicketSoort::vraag);
    n.Onderwerp = eersteRegel(tekst);
    n.Beschrijving = std::string(tekst);
    n.MelderNaam = b.VanNaam;
    n.Prioriteit = 2;
    n.Kanaal = "teams-kanaal";
    n.BotConversationID = r.kanaal.KanaalID;
    n.BotServiceURL = r.kanaal.TeamID;
    n.BotMessageID = b.GesprekID;
    n.HerkomstNaam = kanaalNaamLabel(r.st.Instelling(store::inst::TeamsKanaalKanaalNaam),
                                     r.st.Instelling(store::inst::TeamsKanaalTeamNaam));
    return std::optional<store::Ticket>(PROBEER(store::Maak(r.st, n)));
}

// A reply in the thread of `root` as a comment on its ticket; nothing when the thread has
// none. An agent's reply is the agent's answer and sets "wacht"; a caller's resumes the ticket.
Uitkomst<std::optional<store::Ticket>> verwerkKanaalReply(Pas& r, const std::string& root, std::string_view tekst,
                                                          const KanaalBericht& b,
                                                          const std::optional<store::Gebruiker>& agent) {
    auto t = PROBEER(store::KanaalTicket(r.st, root));
    if (!t) return std::nullopt;
    if (agent) {
        PROBEER(store::VoegComment(r.st, t->ID, agent->ID, agent->Naam, tekst, false));
        PROBEER(store::ZetTicketWacht(r.st, t->ID));
    } else {
        PROBEER(store::VoegComment(r.st, t->ID, 0, b.VanNaam, tekst, false));
        PROBEER(store::HervatTicket(r.st, t->ID));
    }
    return std::nullopt;
}

// Whether the message is new: not in the seen log. A failed look is no answer: the
// message waits for the next pass.
bool nieuwBericht(Pas& r, const KanaalBericht& b) {
    auto gezien = store::TeamsGezien(r.st, r.sleutel, b.ID);
    if (!gezien) {
        r.faal(gezien.error(), "Teams-bericht opzoeken");
        return false;
    }
    return !*gezien;
}

// A new message of someone else, to be handled: its trimmed text and its sender as agent.
struct Nieuw {
    std::string tekst;
    std::optional<store::Gebruiker> agent;
};

// Nothing when the message needs no more: seen before, recorded now as too old or blank, or
// left for the next pass because a read failed.
std::optional<Nieuw> teBehandelen(Pas& r, const KanaalBericht& b) {
    if (!nieuwBericht(r, b)) return std::nullopt;
    std::string tekst(text::TrimUnicode(b.Tekst));
    if (r.teOud(b) || tekst.empty()) {
        r.markeer(b);
        return std::nullopt;
    }
    auto agent = agentVan(r, b);
    if (!agent) {
        r.faal(agent.error(), "agenten lezen");
        return std::nullopt;
    }
    return Nieuw{std::move(tekst), std::move(*agent)};
}

// The top-level posts. False when the pass stopped at the limit of new tickets.
bool posts(Pas& r, const std::vector<KanaalBericht>& berichten) {
    for (const KanaalBericht& b : berichten) {
        if (r.vanMij(b)) {
            if (!r.teOud(b) && nieuwBericht(r, b)) {
                r.markeer(b);
                ++r.eigen;
            }
            continue;
        }
        const auto n = teBehandelen(r, b);
        if (!n) continue;
        if (n->agent) {
            r.markeer(b);
            ++r.agent;
            continue;
        }
        if (r.nieuw == kPostsPerRonde) {
            store::LogBijFout(
                store::ZetToestand(r.st, store::toestand::TeamsKanaal, store::ToestandSoort::fout, RemKanaal),
                "toestand van het Teams-kanaal");
            return false;
        }
        auto gemaakt = intern::verwerkEnMarkeer(r.st, r.sleutel, b.ID, r.gemaakt,
                                                [&] { return maakKanaalTicket(r, b, n->tekst); });
        if (!gemaakt) {
            r.faal(gemaakt.error(), "een kanaalbericht kon geen ticket worden");
            continue;
        }
        ++r.nieuw;
    }
    return true;
}

// The threads to read: the roots of the posts on the first page, then those of the newest
// open channel tickets, each once.
std::vector<std::string> replyBerichten(Pas& r, const std::vector<KanaalBericht>& berichten) {
    std::vector<std::string> draden;
    auto voegToe = [&](const std::string& id) {
        if (!id.empty() && std::find(draden.begin(), draden.end(), id) == draden.end()) draden.push_back(id);
    };
    for (const auto& b : berichten) voegToe(b.GesprekID);
    auto open = store::OpenKanaalDraden(r.st, kOpenDraden);
    if (!open) {
        log::Line("[teams-kanaal] open kanaaltickets lezen: " + open.error().tekst());
        return draden;
    }
    for (const auto& id : *open) voegToe(id);
    return draden;
}

void replies(Pas& r, const std::string& root) {
    auto antwoorden = r.kanaal.Replies(r.kanaal.TeamID, r.kanaal.KanaalID, root);
    if (!antwoorden) return;
    for (const KanaalBericht& b : *antwoorden) {
        if (r.vanMij(b)) continue;
        const auto n = teBehandelen(r, b);
        if (!n) continue;
        auto z = intern::verwerkEnMarkeer(r.st, r.sleutel, b.ID, r.gemaakt,
                                          [&] { return verwerkKanaalReply(r, root, n->tekst, b, n->agent); });
        if (!z) r.faal(z.error(), "een antwoord in het kanaal kon niet bij het ticket");
    }
}

void rondeOnderSlot(store::Store& st, const NieuwTicketHaak& gemaakt) {
    const KanaalConfig k = KanaalUitInstellingen(st);
    if (!k.Compleet() || !k.Lezen) return;
    // Who the service account is, asked with the channel's own sign-in and no stored account.
    const ChatConfig c = k.chat();
    auto standNa = [&](const Fout& f, std::string_view code) {
        store::LogBijFout(store::ZetToestandFout(st, store::toestand::TeamsKanaal, f, code),
                          "toestand van het Teams-kanaal");
    };
    auto wie = c.Wie();
    if (!wie) return standNa(wie.error(), {});
    auto berichten = k.Berichten(k.TeamID, k.KanaalID);
    if (!berichten) return standNa(berichten.error(), kanaalFoutCode(berichten.error()));

    Pas r{st, gemaakt, k, c, wie->id, k.TeamID + "/" + k.KanaalID, koppelGrens(st, store::inst::TeamsKanaalSinds),
          {}, {},      0, 0, 0};
    const bool helemaal = posts(r, *berichten);
    for (const auto& root : replyBerichten(r, *berichten)) replies(r, root);

    // Every pass ends in the channel's record, whose moment is the pass's: a pass cut short
    // recorded the limit's notice already.
    if (helemaal)
        store::LogBijFout(r.mislukt
                              ? store::ZetToestandFout(st, store::toestand::TeamsKanaal, *r.mislukt)
                              : store::ZetToestand(st, store::toestand::TeamsKanaal, store::ToestandSoort::ok, ""),
                          "toestand van het Teams-kanaal");
    if (r.nieuw > 0 || r.eigen > 0 || r.agent > 0) {
        store::LogBijFout(store::ZetToestand(st, store::toestand::TeamsKanaalUitkomst, store::ToestandSoort::ok, "",
                                             store::SchrijfWaarden({{"nieuw", std::to_string(r.nieuw)},
                                                                    {"eigen", std::to_string(r.eigen)},
                                                                    {"agent", std::to_string(r.agent)}})),
                          "uitkomst van het Teams-kanaal");
    }
}

}  // namespace

void RondeKanaal(store::Store& st, const NieuwTicketHaak& gemaakt) {
    std::lock_guard slot(rondeSlot);
    rondeOnderSlot(st, gemaakt);
}

Leeg StuurKanaalAntwoord(store::Store& st, std::string_view tekst, const store::Ticket& t) {
    if (st.Instelling(store::inst::MsKanaalPosten) != "1")
        return fout("posten in het kanaal staat uit", FoutSoort::ongeldig);
    const std::string_view kanaal = text::Trim(t.BotConversationID), team = text::Trim(t.BotServiceURL);
    if (kanaal.empty() || team.empty()) return fout("dit ticket hoort niet bij een Teams-kanaal", FoutSoort::ongeldig);
    const KanaalConfig k = KanaalUitInstellingen(st);
    if (const std::string_view root = text::Trim(t.BotMessageID); !root.empty())
        return k.Antwoord(team, kanaal, root, tekst);
    return k.Post(team, kanaal, "messages", tekst);
}

}  // namespace orvanta::teams
