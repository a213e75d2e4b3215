// Reply drafts by AI on the ticket page: a draft from the desk's own model (at once for
// a model inside the own networks, after the agent's review for an external one), a
// draft made by a model on the agent's own computer and posted back by the page, and
// discarding the stored draft.
//
// Every route runs behind requireAgent, alsAgent and ticketToegang on a handler thread;
// a draft from the desk's model holds its request for up to the AI time-out. Nothing
// here sends anything to the caller: a draft only fills the reply box.
#pragma once

#include <string>
#include <string_view>

#include "http/http.h"

namespace orvanta::i18n {
class Catalogus;
}

namespace orvanta::web {

class Server;

void routesConcept(Server& s);

// POST /tickets/{nummer}/concept ("concept" itself is a keyword): the draft box, or the review page for an external
// model.
void conceptMaak(const Server& s, http::Request& r, http::ResponseWriter& w);
// POST /tickets/{nummer}/concept/verstuur: the reviewed text to the external model.
void conceptVerstuur(const Server& s, http::Request& r, http::ResponseWriter& w);
// POST /tickets/{nummer}/concept/weg: every stored draft of the ticket removed.
void conceptWeg(const Server& s, http::Request& r, http::ResponseWriter& w);
// GET /tickets/{nummer}/concept/opdracht: the prompt for the agent's own model, as JSON.
void conceptOpdracht(const Server& s, http::Request& r, http::ResponseWriter& w);
// POST /tickets/{nummer}/concept/lokaal: a draft made on the agent's own computer, checked and stored.
void conceptLokaal(const Server& s, http::Request& r, http::ResponseWriter& w);

// The reply box as the draft actions answer it, replacing the page's box (the element
// with id "concept-vak"): with a draft a muted note and the draft, with an error a red
// note and an empty box; both empty gives the plain empty box. Every text in it is
// escaped, so a draft's markup shows as the characters it is. The box's own words are in `taal`.
std::string conceptVak(const i18n::Catalogus& talen, std::string_view taal, std::string_view voorstel,
                       std::string_view fout);

}  // namespace orvanta::web
