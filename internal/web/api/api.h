// The REST API under "/api/v1/": tickets, comments, teams, users, health and
// attachments for scripts and integrations, every route behind the token guard
// `apiAuth` (web.h). Every answer is JSON: a value written by `apiJSON`, a refusal
// by `apiFout` as {"error": {"code": ..., "message": ...}}.
//
// The JSON bytes are a contract with programs outside the desk: records (a ticket, an
// attachment) keep their field order, objects built as key tables keep their keys in
// ascending order, "<" ">" "&" are written as \u003c \u003e \u0026, an empty list is
// [], and every answer ends with one line feed.
//
// A team token (TeamID above 0) reaches only its own team: another team's ticket, list
// or attachment answers as the Part of the route says (403 "team" or the same 404 as
// one that does not exist). The token's role plays no part.
//
// Handlers run on any handler thread and keep no state; the limiter of the guard is
// the only shared state.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "fout/fout.h"
#include "http/http.h"
#include "store/apitoken.h"
#include "store/ticket.h"
#include "web/apiantwoord.h"

namespace orvanta::web {

class Server;

// Registers the API routes (tickets, comments, teams, users, health, attachments).
void routesAPI(Server& s);

// ---- answers (apiTekst, apiJSON and apiFout: apiantwoord.h)

// The ticket as a record, fields in their fixed order.
nlohmann::ordered_json apiTicket(const store::Ticket& t);

// ---- rules (plain functions, tested without HTTP)

// A team token may touch only tickets, lists and files of its own team.
bool tokenMagTeam(const store::APIToken& token, int64_t teamID);

// The "limiet" of a list: a whole number 1..500, else 100.
int apiLimiet(std::string_view waarde);

// A refusal decided by a rule, answered by the handler with apiFout.
struct APIWeigering {
    int status = 400;
    std::string code;
    std::string bericht;
    bool operator==(const APIWeigering&) const = default;
};

// The list filter from the query and the token.
std::expected<store::Filter, APIWeigering> apiFilter(const http::Values& query, const store::APIToken& token);

// A change as sent: every member optional; absent and null leave that part alone.
struct APIWijziging {
    store::Wijziging wijziging;
    std::optional<int64_t> team;
    std::optional<std::string> onderwerp;  // only when not blank
};
// Nothing when the body is no JSON object or a member has the wrong type.
std::optional<APIWijziging> leesAPIWijziging(std::string_view body);

// The body of a new ticket; nothing on the same faults.
std::optional<store::NieuwTicket> leesAPINieuwTicket(std::string_view body);

}  // namespace orvanta::web
