// The outgoing HTTP client (REST APIs of outside services).
//
// Every call has a time-out and a cap on the bytes read from the answer; an
// answer over the cap is an error, never a silently cut body. TLS certificates
// are verified unless a call asks otherwise. Calls block; any thread may make
// them, each with its own connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "fout/fout.h"
#include "http/http.h"

namespace orvanta::http {

struct ClientRequest {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::string body;
    std::chrono::milliseconds timeout = std::chrono::seconds(30);
    size_t maxAnswerBytes = 1u << 20;
    bool followRedirects = true;
    // Only for a peer on this machine that a setting allows to go unverified.
    bool skipTlsVerify = false;
    // A PEM file of roots to trust in place of the system's; empty for the system's.
    std::string caFile;
    // Connect only to these addresses for the URL's host and port ("10.0.0.5",
    // "fd00::7"), never to what a fresh lookup of the name would give; empty for
    // an ordinary lookup. For callers that decided on the addresses themselves.
    std::vector<std::string> pinnedAddresses;
    // Ends the exchange within about a second once requested (kind `tijdslimiet`),
    // so that a stop of the program does not wait for the time-out.
    std::stop_token stop;

    // Sets the body and its content type.
    ClientRequest& Form(const Values& fields);
    ClientRequest& Json(std::string json);
};

struct ClientResponse {
    int status = 0;
    std::string statusText;  // the status line less its protocol: "502 Bad Gateway"
    Headers headers;
    std::string body;
    bool Ok() const { return status >= 200 && status < 300; }
};

// Sends the request. Fails on transport errors (kind `tijdslimiet` for a
// time-out) and on an answer longer than the cap; any HTTP status is a result.
[[nodiscard]] Uitkomst<ClientResponse> Send(const ClientRequest& request);

// The error for a non-2xx answer, in the shape "<step>: status 502: <start of
// the answer>", the answer cut to 200 bytes with its white space folded.
Fout StatusError(std::string_view step, const ClientResponse& response);

// Send, then StatusError for anything but 2xx; every error begins with `step`.
[[nodiscard]] Uitkomst<ClientResponse> SendChecked(std::string_view step, const ClientRequest& request);

}  // namespace orvanta::http
