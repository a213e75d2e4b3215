// The REST API: answers, the rules of its requests, and the ticket, comment, team,
// user and health routes. The attachment routes are in api_bijlagen.cpp.
#include "web/api/api.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "i18n/schermteksten.h"
#include "i18n/servertekst.h"
#include "log/log.h"
#include "store/apigegevens.h"
#include "store/audit.h"
#include "store/gebruikers.h"
#include "store/reacties.h"
#include "store/store.h"
#include "store/teams.h"
#include "store/tickets.h"
#include "text/text.h"
#include "web/api/api_intern.h"
#include "web/gebieden.h"
#include "web/melderbericht.h"
#include "web/storefout.h"
#include "web/web.h"

namespace orvanta::web {

using json = nlohmann::ordered_json;

// ---- answers ------------------------------------------------------------------------------

json apiTicket(const store::Ticket& t) {
    // `json` is the ordered kind here, so members appear in the answer in the order they are set
    // below.
    json j;
    j["id"] = t.ID;
    j["nummer"] = t.Nummer;
    j["onderwerp"] = t.Onderwerp;
    j["beschrijving"] = t.Beschrijving;
    j["status"] = store::StatusTekst(t.Status);
    j["prioriteit"] = t.Prioriteit;
    j["team"] = t.Team;
    j["team_id"] = t.TeamID;
    j["categorie"] = t.Categorie;
    j["locatie"] = t.Locatie;
    j["melder"] = t.MelderNaam;
    j["melder_email"] = t.MelderEmail;
    j["toegewezen"] = t.Toegewezen;
    j["kanaal"] = t.Kanaal;
    j["gepland_op"] = t.GeplandOp;
    j["deadline"] = t.OplossingVervalt;
    j["created_at"] = t.CreatedAt;
    j["updated_at"] = t.UpdatedAt;
    j["opgelost_op"] = t.OpgelostOp;
    j["gesloten_op"] = t.GeslotenOp;
    return j;
}

// ---- rules --------------------------------------------------------------------------------

bool tokenMagTeam(const store::APIToken& token, int64_t teamID) {
    // A token with team 0 or lower is bound to no team and may reach them all; one with team 3 may
    // reach only team 3.
    return token.TeamID <= 0 || token.TeamID == teamID;
}

int apiLimiet(std::string_view waarde) {
    // Out of range falls back to the default instead of the nearest bound: "500" gives 500, but
    // "501", "0" and "abc" all give 100.
    auto n = text::ParseInt(waarde);
    return n && *n >= 1 && *n <= 500 ? static_cast<int>(*n) : 100;
}

std::expected<store::Filter, APIWeigering> apiFilter(const http::Values& q, const store::APIToken& token) {
    store::Filter f;
    f.Status = q.Get("status");
    f.Zoek = q.Get("zoek");
    // Set before the query is read, so a bound token stays within its own team when the request
    // names none.
    if (token.TeamID > 0) f.TeamIDs = {token.TeamID};
    // A team that is missing, unreadable, zero or negative is ignored and leaves the line above in
    // force. For a token of team 3, `team=0` still lists team 3, while `team=4` is refused with
    // 403.
    if (auto team = text::ParseInt(q.Get("team")); team && *team > 0) {
        if (!tokenMagTeam(token, *team))
            return std::unexpected(APIWeigering{403, "team", std::string(kAlleenEigenTeamZien)});
        f.TeamIDs = {*team};
    }
    // Text that is not a number becomes 0 here; it does not fail the request.
    f.Toegewezen = text::ParseInt(q.Get("toegewezen")).value_or(0);
    f.Prioriteit = text::ParseInt(q.Get("prioriteit")).value_or(0);
    return f;
}

std::optional<nlohmann::json> leesJSONObject(std::string_view body) {
    // Only the first value counts; what follows it is not read, as with a streaming decoder.
    nlohmann::json j;
    try {
        std::istringstream in{std::string(body)};
        in >> j;
    } catch (const nlohmann::json::exception&) {
        // An empty body ends here too, since the parser finds no value in it.
        return std::nullopt;
    }
    // A bare `null` counts as an object without members, so the callers treat it like `{}`; an
    // array, text or number is refused.
    if (j.is_null()) return nlohmann::json::object();
    if (!j.is_object()) return std::nullopt;
    return j;
}

namespace {

// The member readers: an absent or null member leaves `uit` alone; a member of another
// type gives false.
bool lid(const nlohmann::json& j, const char* naam, std::optional<std::string>& uit) {
    auto it = j.find(naam);
    if (it == j.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    uit = it->get<std::string>();
    return true;
}

bool lid(const nlohmann::json& j, const char* naam, std::optional<int64_t>& uit) {
    auto it = j.find(naam);
    if (it == j.end() || it->is_null()) return true;
    // The parser keeps numbers without a minus sign as unsigned, so 9223372036854775808 would
    // arrive whole and turn negative in the conversion below. It is refused instead. Fractions,
    // 1.0 included, fail the integer test.
    if (it->is_number_unsigned()) {
        if (it->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    } else if (!it->is_number_integer()) {
        return false;
    }
    uit = it->get<int64_t>();
    return true;
}

bool lid(const nlohmann::json& j, const char* naam, std::optional<bool>& uit) {
    auto it = j.find(naam);
    if (it == j.end() || it->is_null()) return true;
    // Strict: 0, 1 and "true" are not taken as a boolean.
    if (!it->is_boolean()) return false;
    uit = it->get<bool>();
    return true;
}

bool blanco(std::string_view s) {
    return text::TrimUnicode(s).empty();
}

}  // namespace

std::optional<APIWijziging> leesAPIWijziging(std::string_view body) {
    // Turns a PATCH body into a change without touching the store. A member that is absent or null
    // means "not asked for", and unknown members are ignored.
    auto j = leesJSONObject(body);
    if (!j) return std::nullopt;
    std::optional<std::string> status, deadline, gepland, onderwerp;
    std::optional<int64_t> prioriteit, toegewezen, team;
    // One member of the wrong type refuses the whole body, so a request is never half applied.
    if (!lid(*j, "status", status) || !lid(*j, "prioriteit", prioriteit) || !lid(*j, "toegewezen_id", toegewezen) ||
        !lid(*j, "team_id", team) || !lid(*j, "deadline", deadline) || !lid(*j, "gepland_op", gepland) ||
        !lid(*j, "onderwerp", onderwerp))
        return std::nullopt;
    APIWijziging uit;
    // Status and priority lose the difference between absent and empty: both become "" or 0. The
    // assignee, the two times and the team stay optional, so an explicit 0 or "" still reaches the
    // store as a request of its own.
    uit.wijziging.Status = status.value_or("");
    uit.wijziging.Prioriteit = prioriteit.value_or(0);
    uit.wijziging.Toegewezen = toegewezen;
    uit.wijziging.Deadline = deadline;
    uit.wijziging.GeplandOp = gepland;
    uit.team = team;
    // A subject of only blanks is dropped, as if it had not been sent. Any other subject is passed
    // on untrimmed.
    if (onderwerp && !blanco(*onderwerp)) uit.onderwerp = onderwerp;
    return uit;
}

std::optional<store::NieuwTicket> leesAPINieuwTicket(std::string_view body) {
    // Reads types only; absent members become "" or 0. Whether the subject is filled in and the
    // team allowed is for `apiMaakTicket` to check, which also sets the caller's id and the
    // channel.
    auto j = leesJSONObject(body);
    if (!j) return std::nullopt;
    std::optional<std::string> onderwerp, beschrijving, email, naam, soort;
    std::optional<int64_t> team, prioriteit, categorie, locatie;
    if (!lid(*j, "onderwerp", onderwerp) || !lid(*j, "beschrijving", beschrijving) || !lid(*j, "melder_email", email) ||
        !lid(*j, "melder_naam", naam) || !lid(*j, "soort", soort) || !lid(*j, "team_id", team) ||
        !lid(*j, "prioriteit", prioriteit) || !lid(*j, "categorie_id", categorie) || !lid(*j, "locatie_id", locatie))
        return std::nullopt;
    store::NieuwTicket n;
    n.Soort = soort.value_or("");
    n.Onderwerp = onderwerp.value_or("");
    n.Beschrijving = beschrijving.value_or("");
    n.MelderNaam = naam.value_or("");
    n.MelderEmail = email.value_or("");
    n.CategorieID = categorie.value_or(0);
    n.LocatieID = locatie.value_or(0);
    n.TeamID = team.value_or(0);
    n.Prioriteit = prioriteit.value_or(0);
    return n;
}

// ---- shared by the handlers ---------------------------------------------------------------

std::optional<store::Ticket> apiTicketVoor(const Server& s, http::ResponseWriter& w, const http::Request& r,
                                           const store::APIToken& token, std::string_view teamBericht) {
    // Fetches the ticket named in the path and checks the token's team. On failure the answer has
    // already been written, so a caller that gets nothing must return without writing more.
    auto t = store::Haal(s.db(), r.PathValue("nummer"));
    if (!t) {
        // Only "no rows" means that the ticket does not exist; any other store error is reported
        // as a failure of the store.
        if (t.error().is(FoutSoort::geenRijen))
            apiFout(w, 404, "niet_gevonden", "Ticket bestaat niet.");
        else
            apiStoreFout(s, r, w, t.error(), "ticket " + std::string(r.PathValue("nummer")) + " lezen");
        return std::nullopt;
    }
    if (!tokenMagTeam(token, t->TeamID)) {
        apiFout(w, 403, "team", teamBericht);
        return std::nullopt;
    }
    return std::move(*t);
}

json apiTelLijst(std::string_view sleutel, json lijst) {
    json j;
    // Counted before the move on the next line; afterwards `lijst` is empty and the count would be
    // 0.
    j["aantal"] = lijst.size();
    j[std::string(sleutel)] = std::move(lijst);
    return j;
}

void apiAudit(const Server& s, const http::Request& r, const store::APIToken& token, std::string_view op,
              int64_t objectID, std::string_view detail) {
    // The token stands in for a person: one named "koppeling" is written as "api:koppeling". The
    // object is always a ticket, so a new comment is logged under its ticket's id and not its own.
    store::SchrijfAudit(s.db(), op, 0, "api:" + token.Naam, s.clientIP(r), "ticket", objectID, detail);
}

namespace {

// The body of a JSON request; a body over the request's cap fails here like bad JSON.
std::optional<std::string> jsonBody(const http::Request& r) {
    auto body = r.ReadBody(kCapIngelogd);
    if (!body) return std::nullopt;
    return std::move(*body);
}

// ---- tickets ------------------------------------------------------------------------------

void apiHealthV1(const Server& s, http::Request&, http::ResponseWriter& w, const store::APIToken&) {
    const std::string nu = store::TijdTekst(s.db().NuMoment());  // "...T12:34:56.789Z"
    json j;
    j["status"] = "ok";
    // The first 19 characters are the date (10), the T and the time (8). This drops the fraction:
    // "...T12:34:56.789Z" becomes "...T12:34:56Z".
    j["tijd"] = nu.substr(0, 19) + "Z";
    j["versie"] = s.versie();
    apiJSON(w, 200, j);
}

void apiLijstTickets(const Server& s, http::Request& r, http::ResponseWriter& w, const store::APIToken& token) {
    auto filter = apiFilter(r.query, token);
    if (!filter) return apiFout(w, filter.error().status, filter.error().code, filter.error().bericht);
    filter->Limiet = apiLimiet(r.query.Get("limiet"));  // the store reads no more than that
    auto lijst = store::Lijst(s.db(), *filter);
    if (!lijst) return apiStoreFout(s, r, w, lijst.error(), "ticketlijst lezen");
    json tickets = json::array();
    for (const auto& t : *lijst) tickets.push_back(apiTicket(t));
    // The count is of the tickets in this answer, not of all that match: with 250 matches and a
    // limit of 100 it says 100.
    apiJSON(w, 200, apiTelLijst("tickets", std::move(tickets)));
}

void apiHaalTicket(const Server& s, http::Request& r, http::ResponseWriter& w, const store::APIToken& token) {
    auto t = apiTicketVoor(s, w, r, token, kAlleenEigenTeamZien);
    if (t) apiJSON(w, 200, apiTicket(*t));
}

void apiMaakTicket(const Server& s, http::Request& r, http::ResponseWriter& w, const store::APIToken& token) {
    // Everything that can refuse the request comes before the first write, so a 400 or 403 leaves
    // neither a caller nor a ticket behind.
    auto body = jsonBody(r);
    auto n = body ? leesAPINieuwTicket(*body) : std::nullopt;
    if (!n) return apiFout(w, 400, "json", "Ongeldige JSON.");
    if (blanco(n->Onderwerp)) return apiFout(w, 400, "onderwerp", "Het veld onderwerp is verplicht.");
    if (token.TeamID > 0) {
        // A bound token fills in its own team when the body names none. For team 3, no team or 0
        // becomes 3, while 4 is refused on the next line.
        if (n->TeamID <= 0) n->TeamID = token.TeamID;
        if (n->TeamID != token.TeamID)
            return apiFout(w, 403, "team", "Dit token mag alleen tickets in zijn eigen team maken.");
    }
    // Without a caller the ticket is still made: the caller's record is a convenience.
    if (auto melder = store::ZoekOfMaakMelder(s.db(), n->MelderNaam, n->MelderEmail))
        n->MelderID = *melder;
    else
        log::Line("api: melder " + n->MelderEmail + " zoeken of maken: " + melder.error().tekst());
    // Set by the server; the body reader has no member for it, so the sender cannot pick another
    // channel.
    n->Kanaal = "api";
    auto t = store::Maak(s.db(), *n);
    if (!t) return apiStoreFout(s, r, w, t.error(), "ticket maken", "aanmaken");
    // The message and the audit entry come after the ticket is stored, so neither can speak of a
    // ticket that was not made.
    melderMelding(s, "nieuw", t->Beschrijving, *t);
    apiAudit(s, r, token, "api.ticket", t->ID, t->Nummer);
    apiJSON(w, 201, apiTicket(*t));
}

// A refused "team_id" leaves the ticket as it was: both checks come before any write.
std::optional<APIWeigering> teamWeigering(const Server& s, const store::APIToken& token, int64_t team) {
    // The token is checked first, which decides the answer for team 0 or lower: a bound token gets
    // 403, an unbound one passes here and gets 400 on the next check.
    if (!tokenMagTeam(token, team))
        return APIWeigering{403, "team", "Dit token mag alleen tickets in het eigen team zetten."};
    if (team <= 0) return APIWeigering{400, "team", "Dit team bestaat niet."};
    auto gevonden = store::HaalTeam(s.db(), team);
    if (gevonden) return std::nullopt;
    // A team that is not there is the sender's mistake and gives 400. Other store errors are
    // logged in full, and the sender sees only the general message with a 500.
    if (gevonden.error().is(FoutSoort::geenRijen)) return APIWeigering{400, "team", "Dit team bestaat niet."};
    log::Line("api: team " + std::to_string(team) + " lezen: " + gevonden.error().tekst());
    return APIWeigering{500, "database", std::string(i18n::foutmelding::Intern)};
}

void apiWijzigTicket(const Server& s, http::Request& r, http::ResponseWriter& w, const store::APIToken& token) {
    // The ticket's current team is checked here and the new one in `teamWeigering`, so a bound
    // token can neither change another team's ticket nor move its own out of the team.
    auto t = apiTicketVoor(s, w, r, token, "Dit token mag alleen zijn eigen team wijzigen.");
    if (!t) return;
    auto body = jsonBody(r);
    auto wz = body ? leesAPIWijziging(*body) : std::nullopt;
    if (!wz) return apiFout(w, 400, "json", "Ongeldige JSON.");
    if (wz->team) {
        if (auto weigering = teamWeigering(s, token, *wz->team))
            return apiFout(w, weigering->status, weigering->code,
                           i18n::VertaalFout(s.talen(), s.taalVan(r, 0), weigering->bericht));
    }
    // Fields, team and subject go to the store in one call, together with the ticket as it was
    // read above.
    if (auto z = store::WijzigVanAPI(s.db(), *t, wz->wijziging, wz->team, wz->onderwerp); !z)
        return apiStoreFout(s, r, w, z.error(), "ticket " + t->Nummer + " wijzigen", "wijzigen");
    // `t` still holds the values from before the change, so the ticket is read again for the audit
    // entry and the answer.
    auto nieuw = store::Haal(s.db(), t->Nummer);
    if (!nieuw) return apiStoreFout(s, r, w, nieuw.error(), "ticket " + t->Nummer + " lezen");
    apiAudit(s, r, token, "api.ticket.gewijzigd", nieuw->ID, nieuw->Nummer);
    apiJSON(w, 200, apiTicket(*nieuw));
}

// ---- comments -----------------------------------------------------------------------------

void apiLijstReacties(const Server& s, http::Request& r, http::ResponseWriter& w, const store::APIToken& token) {
    auto t = apiTicketVoor(s, w, r, token, kAlleenEigenTeamZien);
    if (!t) return;
    auto comments = store::Comments(s.db(), t->ID);
    if (!comments) return apiStoreFout(s, r, w, comments.error(), "reacties van " + t->Nummer + " lezen");
    json lijst = json::array();
    for (const auto& c : *comments) {
        json j;
        j["auteur"] = c.Auteur;
        j["created_at"] = c.CreatedAt;
        j["id"] = c.ID;
        // No comment is skipped in this loop; this flag is how the reader tells internal ones
        // apart.
        j["intern"] = c.Intern;
        j["tekst"] = c.Tekst;
        lijst.push_back(std::move(j));
    }
    apiJSON(w, 200, apiTelLijst("reacties", std::move(lijst)));
}

void apiMaakReactie(const Server& s, http::Request& r, http::ResponseWriter& w, const store::APIToken& token) {
    auto t = apiTicketVoor(s, w, r, token, kAlleenEigenTeamZien);
    if (!t) return;
    auto body = jsonBody(r);
    auto j = body ? leesJSONObject(*body) : std::nullopt;
    std::optional<std::string> tekst;
    std::optional<bool> intern;
    // Unreadable JSON, a member of the wrong type and a missing or blank text share one answer.
    // Past this check `tekst` surely has a value, which the `*tekst` below relies on.
    if (!j || !lid(*j, "tekst", tekst) || !lid(*j, "intern", intern) || blanco(tekst.value_or("")))
        return apiFout(w, 400, "tekst", "Het veld tekst is verplicht.");
    // Without the member `intern` the comment is not internal; a sender has to ask for that. The
    // author is the token's name, as in the audit entry.
    auto id = store::VoegComment(s.db(), t->ID, 0, "api:" + token.Naam, *tekst, intern.value_or(false));
    if (!id) return apiStoreFout(s, r, w, id.error(), "reactie bij " + t->Nummer + " opslaan", "opslaan");
    apiAudit(s, r, token, "api.reactie", t->ID, t->Nummer);
    json ok;
    ok["ok"] = true;
    apiJSON(w, 201, ok);
}

// ---- teams and users ----------------------------------------------------------------------

void apiTeams(const Server& s, http::Request& r, http::ResponseWriter& w, const store::APIToken& token) {
    auto teams = store::LijstTeamsZonderTellingen(s.db());
    if (!teams) return apiStoreFout(s, r, w, teams.error(), "teams lezen");
    json lijst = json::array();
    for (const auto& t : *teams) {
        // The store gives every team, so the token's limit is applied here. Inactive teams are not
        // filtered out; `actief` marks them.
        if (token.TeamID > 0 && t.ID != token.TeamID) continue;
        json j;
        j["actief"] = t.Actief;
        j["id"] = t.ID;
        j["naam"] = t.Naam;
        lijst.push_back(std::move(j));
    }
    json j;
    j["teams"] = std::move(lijst);
    apiJSON(w, 200, j);
}

void apiGebruikers(const Server& s, http::Request& r, http::ResponseWriter& w, const store::APIToken& token) {
    auto gebruikers = store::LijstGebruikers(s.db());
    if (!gebruikers) return apiStoreFout(s, r, w, gebruikers.error(), "gebruikers lezen");
    // Three cases: no set means an unbound token, which sees all users; a filled set limits the
    // list to those members; an empty set, from a team without active members, gives an empty
    // list.
    std::optional<std::set<int64_t>> leden;
    if (token.TeamID > 0) {
        auto l = store::ActieveTeamleden(s.db(), token.TeamID);
        // A failed read of the members must stop here: with `leden` left unset, the loop below
        // would list every user to a bound token.
        if (!l) return apiStoreFout(s, r, w, l.error(), "leden van team " + std::to_string(token.TeamID) + " lezen");
        leden = std::move(*l);
    }
    json lijst = json::array();
    for (const auto& g : *gebruikers) {
        if (leden && !leden->contains(g.ID)) continue;
        json j;
        j["actief"] = g.Actief;
        j["email"] = g.Email;
        j["id"] = g.ID;
        j["naam"] = g.Naam;
        j["rollen"] = g.RolNamen();
        lijst.push_back(std::move(j));
    }
    json j;
    j["gebruikers"] = std::move(lijst);
    apiJSON(w, 200, j);
}

}  // namespace

// ---- routes -------------------------------------------------------------------------------

void routesAPI(Server& s) {
    using Functie = void (*)(const Server&, http::Request&, http::ResponseWriter&, const store::APIToken&);
    // Wraps a handler so that it gets the server and the token `apiRoute` hands over. The route
    // keeps a reference to `s`, so the server must outlive its routes; `f` is copied, since this
    // lambda's parameters are gone by the time a request comes in.
    auto api = [&s](std::string_view patroon, Functie f, Baan baan = Baan::verzoek) {
        moet(s.apiRoute(patroon, baan, [&s, f](http::Request& r, http::ResponseWriter& w, const store::APIToken& t) {
            f(s, r, w, t);
        }));
    };
    api("GET /api/v1/health", apiHealthV1);
    api("GET /api/v1/tickets", apiLijstTickets);
    api("POST /api/v1/tickets", apiMaakTicket, Baan::mail);  // confirms to the caller by mail
    api("GET /api/v1/tickets/{nummer}", apiHaalTicket);
    api("PATCH /api/v1/tickets/{nummer}", apiWijzigTicket);
    api("GET /api/v1/tickets/{nummer}/reacties", apiLijstReacties);
    api("POST /api/v1/tickets/{nummer}/reacties", apiMaakReactie);
    api("GET /api/v1/teams", apiTeams);
    api("GET /api/v1/gebruikers", apiGebruikers);
    api("GET /api/v1/tickets/{nummer}/bijlagen", apiLijstBijlagen);
    api("POST /api/v1/tickets/{nummer}/bijlagen", apiUploadBijlage);
    api("GET /api/v1/bijlagen/{id}", apiDownloadBijlage);
}

}  // namespace orvanta::web
