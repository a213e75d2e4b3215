// What the REST API's handler files share; internal to the web module.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

#include "http/http.h"
#include "store/apitoken.h"
#include "store/ticket.h"

namespace orvanta::web {

class Server;

inline constexpr std::string_view kAlleenEigenTeamZien = "Dit token mag alleen zijn eigen team zien.";

// The ticket of the path value "nummer" when the token may reach it. Otherwise the request
// is answered (404 "niet_gevonden", 403 "team" with `teamBericht`, or a logged 500).
std::optional<store::Ticket> apiTicketVoor(const Server& s, http::ResponseWriter& w, const http::Request& r,
                                           const store::APIToken& token, std::string_view teamBericht);

// An audit entry of the token on ticket `objectID` (written only while audit_aan is "1").
void apiAudit(const Server& s, const http::Request& r, const store::APIToken& token, std::string_view op,
              int64_t objectID, std::string_view detail);

// The first JSON value of `body` when it is an object (null counts as an empty one).
std::optional<nlohmann::json> leesJSONObject(std::string_view body);

// A counted list answer: {"aantal": its length, <sleutel>: the list}; `sleutel` sorts after "aantal".
nlohmann::ordered_json apiTelLijst(std::string_view sleutel, nlohmann::ordered_json lijst);

void apiLijstBijlagen(const Server& s, http::Request& r, http::ResponseWriter& w, const store::APIToken& token);
void apiUploadBijlage(const Server& s, http::Request& r, http::ResponseWriter& w, const store::APIToken& token);
void apiDownloadBijlage(const Server& s, http::Request& r, http::ResponseWriter& w, const store::APIToken& token);

}  // namespace orvanta::web
