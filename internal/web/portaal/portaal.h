// The caller's side of the desk, open to anyone: the public report form
// ("/meld") with its confirmation page, and the private follow page of one
// ticket ("/volg/{nummer}/{sleutel}") where the caller reads the public
// conversation, downloads the desk's files and replies.
//
// The routes have no sign-in guard. What protects them: the security layer's
// limiter rows and form token (which also parses the form before these
// handlers run), the follow key (a keyed digest of the ticket number, compared
// in constant time) and the switch `melder_volglink`, without which every
// follow link is unknown. Handlers run on any handler thread and keep no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/http.h"
#include "store/ticket.h"

namespace orvanta::store {
class Store;
}

namespace orvanta::web {

class Server;

// GET "/meld": the form. POST "/meld": makes the ticket and sends the caller the "nieuw"
// message. GET "/meld/klaar/{nummer}?k=<key>": the confirmation, with the follow button only
// for the right key while the follow page is on.
void portaalScherm(const Server& s, http::Request& r, http::ResponseWriter& w);
void portaalMelden(const Server& s, http::Request& r, http::ResponseWriter& w);
void portaalKlaar(const Server& s, http::Request& r, http::ResponseWriter& w);
// A browser's post over the limit of reports per address: the form again with what was typed (429).
void portaalTeVeel(const Server& s, http::Request& r, http::ResponseWriter& w);

// GET and POST "/volg/{nummer}/{sleutel}" and GET ".../bijlage/{id}". An unknown number, a
// wrong key, a trashed ticket or a switched-off follow page all give the same 404 page.
void volgScherm(const Server& s, http::Request& r, http::ResponseWriter& w);
void volgReactie(const Server& s, http::Request& r, http::ResponseWriter& w);
void volgBijlage(const Server& s, http::Request& r, http::ResponseWriter& w);

// ---- the rules behind the handlers

// Whether a key from a link equals the expected one: equal length and every byte compared
// without an early exit. An empty key never matches.
bool zelfdeSleutel(std::string_view verwacht, std::string_view gegeven);

// Whether a comment is the caller's own: his user id, or failing that his name ignoring case.
bool vanMelder(const store::Comment& c, const store::Ticket& t);

// The kind of a reported ticket: "aanvraag" and "vraag" as sent, anything else "storing".
std::string portaalSoort(std::string_view soort);

// What the confirmation page may promise of the mail that follows a report: "met_link" when the
// confirmation is sent and carries a follow link, "zonder_link" when it is sent without one, "geen"
// when none is sent.
std::string bevestigingBelofte(store::Store& db, std::string_view nummer);

// The key of the status explanation on the follow page: "volg.uitleg." + the status for
// nieuw, in_behandeling, wacht and opgelost, "volg.uitleg.gesloten" for anything else.
std::string volgUitleg(std::string_view status);

// Whether a caller's reply text may be stored: 1 to 5000 characters (not bytes) after trimming.
bool geldigeReactie(std::string_view tekst);

}  // namespace orvanta::web
