// Problems: the cause behind several tickets. The list and the problem page, saving with
// the staff notice when the status becomes known or solved, closing the open tickets at
// once, turning the texts into a knowledge article, and linking tickets from the ticket page.
//
// Viewing and linking need no right; recording, saving, closing and the article need
// `problemen.beheren`. Every function may be called from any handler thread; none keeps state.
#pragma once

#include <string>
#include <vector>

#include "http/http.h"
#include "store/kennis.h"
#include "store/postrij.h"

namespace orvanta::web {

class Server;

// The Markdown of the article made from a problem: "## Wat je ziet" with the description,
// then the cause, workaround and solution under their headings, each only when not empty.
std::string probleemKennisTekst(const store::Probleem& p);

// Tells the staff of the problem's open tickets that it is known or solved, under the
// notification rule "probleem_bekend": in the app and/or by mail as the rule says. Callers are
// never told. Makes the in-app notices and returns the mails, which the caller queues in the
// desk's mail queue with its save (under probleemMailSleutel), so that the page's save and its
// mails stand or fall together. Failures to read the rule, the tickets or the recipients are logged.
std::vector<store::NieuweMail> probleemMelding(const Server& s, const store::Probleem& p);
// The key under which the mail queue keeps a problem's mails.
std::string probleemMailSleutel(int64_t probleemID);

// GET /problemen
void problemenLijst(const Server& s, http::Request& r, http::ResponseWriter& w);
// POST /problemen
void probleemNieuw(const Server& s, http::Request& r, http::ResponseWriter& w);
// GET /problemen/{id}
void probleemScherm(const Server& s, http::Request& r, http::ResponseWriter& w);
// POST /problemen/{id}
void probleemOpslaan(const Server& s, http::Request& r, http::ResponseWriter& w);
// POST /problemen/{id}/sluiten
void probleemSluitTickets(const Server& s, http::Request& r, http::ResponseWriter& w);
// POST /problemen/{id}/kennis
void probleemNaarKennis(const Server& s, http::Request& r, http::ResponseWriter& w);
// POST /tickets/{nummer}/probleem
void koppelProbleem(const Server& s, http::Request& r, http::ResponseWriter& w);
// POST /tickets/{nummer}/probleem/weg
void probleemOntkoppelen(const Server& s, http::Request& r, http::ResponseWriter& w);

void routesProblemen(Server& s);

}  // namespace orvanta::web
