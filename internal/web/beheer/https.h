// The HTTPS page under "/instellingen/https": a wizard with three roads (own
// certificate authority, Let's Encrypt, an uploaded certificate), each ending in
// the status step, plus renewing, turning off, and the own root and its
// installer for one Windows PC of the organisation.
//
// The roads keep no state between requests: every choice goes into settings, and
// the HTTPS listener starts from them. Handlers run on the request threads.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "http/http.h"
#include "tlscert/tlscert.h"

namespace orvanta::web {

class Server;

void routesHTTPS(Server& s);

// One name choice of the own road.
struct naamKeuze {
    std::string Naam;
    bool Aan = false;
};

// The stored names followed by the found ones, each once; a choice is ticked when it
// is stored, or when nothing is stored at all.
std::vector<naamKeuze> namenVoorWizard(const tlscert::Namen& opgeslagen, const tlscert::Namen& gevonden);

// The names the reverse lookups of `adressen` give, all looked up at once and together
// given at most `limiet`: a lookup that takes longer adds nothing.
std::vector<std::string> omgekeerdeNamen(const std::vector<std::string>& adressen, std::chrono::milliseconds limiet);

// A text for an "echo" line of a Windows batch file: line feeds become spaces, "%"
// is doubled and "^ & | < > ( )" each get a "^" in front, in one pass.
std::string cmdTekst(std::string_view tekst);

// The installer for one PC: writes `caPem` to a temporary file and adds it to the
// current user's trusted roots. Lines end in CR LF.
std::string installatieScript(std::string_view caPem, std::string_view titel, std::string_view klaar,
                              std::string_view mislukt);

}  // namespace orvanta::web
