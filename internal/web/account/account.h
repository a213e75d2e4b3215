// Sign-in by mailed code, invitations and password reset; the second sign-in
// factor (authenticator app, mailed code, recovery codes); the own profile and
// the users' photos.
//
// Handlers are registered by routesAccount with the guards of the route table;
// every function may be called from any handler thread. The only state outside
// the database is the per-server table of second-step marks and accepted
// authenticator steps (memory only, guarded by their own locks).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "fout/fout.h"
#include "http/http.h"
#include "store/gebruiker.h"
#include "web/mailen.h"

namespace orvanta::web {

class Server;

void routesAccount(Server& s);

// ---- shared by the sign-in paths

// Runs `taak` (making a code and mailing it) on the sign-in mail queue, after
// the answer: the time of an answer never tells whether an address has an
// account, and a slow mail server holds no handler. One task at a time, in
// order; a task whose server has gone is dropped, as are tasks past a queue
// of 1,000 (logged). The task logs its own failures.
void naHetAntwoord(const Server& s, std::function<void(const Server&)> taak);
// Returns once every task queued so far has run (tests).
void wachtOpMailwachtrij();

// The second-step decision after an accepted first step: starts the session (and
// lands on "/" or "/welkom") or opens a pending sign-in and goes to "/login/2fa".
// `perMail`: the first step was a code mailed to the user. Writes the answer.
void naFactor(const Server& s, http::Request& r, http::ResponseWriter& w, const store::Gebruiker& g, bool perMail);
// 303 to "/" when the user chose a sign-in method, else to "/welkom".
void naarWelkomOfHome(http::ResponseWriter& w, const http::Request& r, const store::Gebruiker& g);

// Makes an onboarding code (7 days) and mails the invitation. `basis` is the
// address the link starts with; empty: the store's own address.
[[nodiscard]] Leeg stuurUitnodiging(const Server& s, std::string_view basis, const store::Gebruiker& g);
// Invites the users a directory import just made agents (active agents only);
// failures are logged and the next id follows.
void nieuweAgentsUitnodigen(const Server& s, const std::vector<int64_t>& ids);

// ---- sign-in by mailed code, reset, onboarding, welcome page (open unless stated)
void loginCodeScherm(const Server& s, http::Request& r, http::ResponseWriter& w);
void loginCodeSturen(const Server& s, http::Request& r, http::ResponseWriter& w);
void loginCodeVerifieren(const Server& s, http::Request& r, http::ResponseWriter& w);
void wachtwoordScherm(const Server& s, http::Request& r, http::ResponseWriter& w);
void wachtwoordSturen(const Server& s, http::Request& r, http::ResponseWriter& w);
void wachtwoordOpslaan(const Server& s, http::Request& r, http::ResponseWriter& w);
void aanmeldenScherm(const Server& s, http::Request& r, http::ResponseWriter& w);
void aanmeldenVerifieer(const Server& s, http::Request& r, http::ResponseWriter& w);
// A post to a code page past the request limit: `pagina` ("login_code", "wachtwoord",
// "aanmelden") again with status 429 and the notice, at the step that was posted (the code
// step when a code came with it), the typed address filled in. No code or password is kept.
void codeTeVeel(const Server& s, http::Request& r, http::ResponseWriter& w, std::string_view pagina);
void welkomScherm(const Server& s, http::Request& r, http::ResponseWriter& w);  // requireAgent
void welkomKiezen(const Server& s, http::Request& r, http::ResponseWriter& w);  // requireAgent
void uitnodigen(const Server& s, http::Request& r, http::ResponseWriter& w);    // requireAgent, administrators

// ---- second factor (the pending cookie "or_2fa" is the guard of the first five)
void tfaScherm(const Server& s, http::Request& r, http::ResponseWriter& w);
void tfaControleren(const Server& s, http::Request& r, http::ResponseWriter& w);
void tfaKlaar(const Server& s, http::Request& r, http::ResponseWriter& w);
void tfaOpnieuw(const Server& s, http::Request& r, http::ResponseWriter& w);
void tfaKies(const Server& s, http::Request& r, http::ResponseWriter& w);
void profielTfa(const Server& s, http::Request& r, http::ResponseWriter& w);     // requireAgent
void agentTfaReset(const Server& s, http::Request& r, http::ResponseWriter& w);  // requireAgent, administrators

// ---- own profile and photos (requireAgent)
void profielScherm(const Server& s, http::Request& r, http::ResponseWriter& w);
void profielOpslaan(const Server& s, http::Request& r, http::ResponseWriter& w);
void profielWachtwoord(const Server& s, http::Request& r, http::ResponseWriter& w);
// POST /profiel/ai: the address and model of the agent's own model server.
void profielAI(const Server& s, http::Request& r, http::ResponseWriter& w);
void profielTaal(const Server& s, http::Request& r, http::ResponseWriter& w);
void profielFoto(const Server& s, http::Request& r, http::ResponseWriter& w);
void profielFotoVerwijderen(const Server& s, http::Request& r, http::ResponseWriter& w);
void avatarServe(const Server& s, http::Request& r, http::ResponseWriter& w);

}  // namespace orvanta::web
