// The ticket page, the access guard's rule, the standard answers and the
// ticket's files.
//
// The handlers run behind the guards their routes name (routesTicket) on a
// handler thread; none keeps state. The helpers below are pure functions of
// their arguments (the catalogue, a ticket, "now"), so the page's texts are
// tested without HTTP; the reply and change handlers use the shared ones
// (bewaarBijlage, vulMelderEmail, magMeldingenUit, standaardVoor).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fout/fout.h"
#include "http/http.h"
#include "i18n/catalogus.h"
#include "store/gebruiker.h"
#include "store/intake.h"
#include "store/store.h"
#include "store/ticket.h"
#include "web/tickets/ticket_logica.h"

namespace orvanta::web {

class Server;

void routesTicket(Server& s);

// GET /tickets/{nummer}: the page "ticket".
void ticketScherm(const Server& s, http::Request& r, http::ResponseWriter& w);
// GET /tickets/{nummer}/melders?q= and GET /nieuw/melders?q=: the users a caller field offers
// for the typed text (store::ZoekMelders) as a JSON array of {id, naam, email}; a missing ticket
// is a 404. A failed search is logged and answers an empty list, so the field stays usable for typing.
void melderZoek(const Server& s, http::Request& r, http::ResponseWriter& w);
// POST /tickets/{nummer}/bijlage: one file "bestand" added to the ticket.
void bijlageToevoegen(const Server& s, http::Request& r, http::ResponseWriter& w);
// GET /bijlagen/{id}: a stored file, shown in the browser when its type allows.
void bijlage(const Server& s, http::Request& r, http::ResponseWriter& w);
// POST /instellingen/standaardantwoord: save or delete one standard answer.
void standaardAntwoordBeheer(const Server& s, http::Request& r, http::ResponseWriter& w);

// ---- files of a ticket

// The most one file of a ticket may hold, in bytes.
inline constexpr uint64_t kBijlageCap = 10ull << 20;

struct BewaardeBijlage {
    std::string Naam;  // the uploaded base name
    std::string Mime;  // the part's Content-Type as sent
    std::string Pad;   // absolute path of the stored file
    uint64_t Grootte = 0;
};

// Stores an uploaded file in the ticket's folder under "uploads" and records it (commentID 0
// or less: added on its own). A file over kBijlageCap gives the error that isTeGroot
// recognises; a ticket number that is no plain folder name is refused (kind ongeldig) before
// anything is written. On any error no file and no row are left.
Uitkomst<BewaardeBijlage> bewaarBijlage(const Server& s, const http::FormFile& f, int64_t commentID,
                                        const store::Ticket& t);

// ---- rules and fill-ins shared with the reply and change handlers

// The user may switch the ticket's staff notifications off and make a mail filter from it:
// administrators, and the service managers of the ticket's team.
Uitkomst<bool> magMeldingenUit(store::Store& db, const store::Gebruiker& g, const store::Ticket& t);

// Fills a blank caller address on this copy (never in the store) from the caller's own
// account, and the caller name when that is empty too. Only the caller id counts: a name
// alone never picks an account, because two people may share one.
void vulMelderEmail(store::Store& db, store::Ticket& t);

// The store's reads for kiesMelder (a read that fails counts as no user), with
// `maakMelder` for a new caller account, which differs per form.
MelderBron melderBron(store::Store& db,
                      std::function<std::optional<int64_t>(std::string_view naam, std::string_view email)> maakMelder);

// Every standard answer with its placeholders filled for this ticket and signed-in user;
// an empty list when none can be read.
std::vector<store::StandaardAntwoord> standaardVoor(store::Store& db, const store::Ticket& t,
                                                    const store::Gebruiker& g);

// ---- texts of the page (each in `taal`)

// A duration in the page's short words: "1 minuut", "%d minuten", "1 uur", "%d uur", "1 dag",
// "%d dagen"; whole units, always truncated.
std::string duurKort(const i18n::Catalogus& cat, std::string_view taal, std::chrono::nanoseconds duur);

struct KortTekst {
    std::string tekst;  // empty: nothing to show
    bool rood = false;  // urgent
};
// A deadline: "%s te laat" once passed, "over %s" within 24 hours, else nothing.
KortTekst restKort(const i18n::Catalogus& cat, std::string_view taal, std::string_view opgeslagen, store::Moment nu);
// A planned date: "te laat" when its UTC date lies before today's local date, "vandaag" (urgent)
// or "morgen" by whole days ahead, else nothing.
KortTekst geplandKort(const i18n::Catalogus& cat, std::string_view taal, std::string_view gepland, store::Moment nu,
                      const sla::Zone& zone);

// Where the ticket came from: "mail van %s", "Teams-chat met %s", "Teams-kanaal %s", "portaal".
std::string herkomstLabel(const i18n::Catalogus& cat, std::string_view taal, const store::Ticket& t);

// The reply target and the refusal of the reply route, both in Dutch (empty when none).
struct AntwoordDoel {
    std::string doel;
    std::string weigering;
};
AntwoordDoel antwoordDoel(const store::Ticket& t, bool kanaalPosten);

// The reply route the form preselects: the stored preference, with "melder" kept only for
// Teams tickets and an empty one chosen by channel.
std::string antwoordVoorkeur(const store::Ticket& t);

// The label of a channel ("E-mail", "Teams-chat", ..., "Onbekend").
std::string_view kanaalLabel(std::string_view kanaal);

// One entry of the conversation as the page shows it.
struct GeschiedenisRegel {
    int64_t UserID = 0;  // 0 when no user is known
    std::string Auteur;
    std::string Tekst;
    std::string CreatedAt;
    bool Intern = false;
    bool Eerste = false;  // the ticket's own description
};
// The conversation: the description first (unless it only repeats the subject), then every
// comment; mail replies by the caller get the caller's id so that the picture shows.
std::vector<GeschiedenisRegel> bouwGeschiedenis(const std::vector<store::Comment>& comments, const store::Ticket& t);

}  // namespace orvanta::web
