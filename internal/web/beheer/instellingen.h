// The settings pages: the overview with the start checklist, the topic cards
// and the search over every section, and the eight topic pages; beside them the
// big save of the settings form, the backup buttons and the key download.
//
// Both pages are built by instellingenMet, which gathers the
// data of every section at once: the overview holds all sections, hidden, as
// the source of its search. Other areas that render a topic page themselves
// call it with their extra data.
//
// Every function may be called from any handler thread; nothing here keeps state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/http.h"
#include "i18n/catalogus.h"
#include "store/gebruiker.h"
#include "template/template.h"

namespace orvanta::store {
class Store;
}

namespace orvanta::web {

class Server;

void routesInstellingen(Server& s);

// The topics, in the order of the overview's cards.
inline constexpr std::string_view Onderwerpen[] = {"organisatie", "tickets",     "berichten",   "meldingen",
                                                   "mensen",      "koppelingen", "beveiliging", "gegevens"};
bool isOnderwerp(std::string_view onderwerp);

// The settings overview, or the topic page when `extra` (laid over the gathered
// data) holds a non-empty "Onderwerp". Answers 403 itself, before reading
// anything, to a user without the right instellingen.beheren.
void instellingenMet(const Server& s, http::ResponseWriter& w, const http::Request& r, tmpl::Map extra = {},
                     int status = 200);

// The data of every section of the settings pages for the request's user, before
// the common frame is added; the query's "team" and "bericht_team" choose the team
// whose rules, rights and texts are shown.
tmpl::Map instellingenData(const Server& s, const http::Request& r);
// The one-time text under query parameter `naam` for the settings pages. The overview
// ("/instellingen") only reads it: in a browser its script moves on at once to the topic
// page with the same address, which takes it.
std::string instellingenEenmalig(const Server& s, const http::Request& r, std::string_view naam);

// Per priority 1 to 3: Waarde, Naam (in `taal`), ReactieUren and OplossingUren, the
// terms in working minutes rounded up to whole hours.
tmpl::List termijnen(store::Store& db, const i18n::Catalogus& talen, std::string_view taal);

// The four message moments (nieuw, antwoord, opgelost, gesloten) of a team (0: the
// general texts), each with its caller templates and message texts.
tmpl::List tekstMomenten(store::Store& db, int64_t team);

// GET "/instellingen", GET "/instellingen/{onderwerp}", GET "/instellingen/soevereiniteit".
void instellingenScherm(const Server& s, http::Request& r, http::ResponseWriter& w);
void instellingenOnderwerp(const Server& s, http::Request& r, http::ResponseWriter& w);
void soevereiniteitScherm(const Server& s, http::Request& r, http::ResponseWriter& w);

// ---- the save (instellingen_opslaan.cpp)

// What one save did: where the browser goes next, and whether a write failed
// (the page then says so instead of "saved").
struct OpslagUitslag {
    std::string doel;
    bool schrijfFout = false;
};

// Stores what a topic page posted: only the fields present in `body`, switches
// as "0" only when their marker is present. `team` is the query's team for the
// notification rules. Audit entries are written through `s`.
OpslagUitslag bewaarInstellingen(const Server& s, const http::Request& r, const http::Values& body, int64_t team);

// One line per posted field whose value its setting refuses (out of range, not a
// number, too long, not one of the choices) or that `g` changes without the
// setting's right, naming the field; no lines when all fit.
struct Weigeringen {
    std::vector<std::string> regels;
    bool geenRecht = false;  // a line is for a missing right
};
Weigeringen weigeringen(const i18n::Catalogus& talen, std::string_view taal, store::Store& db,
                        const store::Gebruiker& g, const http::Values& body);

// Stores the backup fields of a posted form. Empty when all went well, else the
// code for the page: "backupmap", "backuprecht", "backupwachtwoord_recht",
// "backupwachtwoord_kort", "backupwachtwoord_ongelijk" or "opslaan" (a failed write).
std::string bewaarBackupInstellingen(const Server& s, const http::Request& r, const http::Values& body,
                                     const store::Gebruiker& g);

// POST "/instellingen", "/instellingen/backup", "/instellingen/backup/terugzetten", "/instellingen/sleutel".
void instellingenOpslaan(const Server& s, http::Request& r, http::ResponseWriter& w);
void backupNu(const Server& s, http::Request& r, http::ResponseWriter& w);
void backupTerugzetten(const Server& s, http::Request& r, http::ResponseWriter& w);
void sleutelDownload(const Server& s, http::Request& r, http::ResponseWriter& w);
// POST kHerstelIntrekken: withdraws a waiting restore.
void backupIntrekken(const Server& s, http::Request& r, http::ResponseWriter& w);

}  // namespace orvanta::web
