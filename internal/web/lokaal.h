// Whether a request comes from this machine itself: what the first sign-in, the
// local browser's shortcut and the tray's requests rely on.
#pragma once

#include <string_view>

#include "http/http.h"

namespace orvanta::web {

// Whether a proxy header carries a value: "Forwarded", any "X-Forwarded-*"
// that proxies set, "X-Real-Ip", "X-Client-Ip", "True-Client-Ip",
// "Cf-Connecting-Ip", "X-Original-Url" or "Via".
bool doorgestuurd(const http::Headers& koppen);

// Whether a Host header names this machine: "localhost" or a loopback address
// (127.0.0.0/8, ::1), with or without a port or brackets, in any case.
bool lokaleHost(std::string_view host);

// The request comes from this machine: a loopback peer, no proxy header with a
// value (`doorgestuurd`) and a Host that names this machine (`lokaleHost`). A
// local forwarder that adds no such header and passes Host "localhost" still
// makes a remote request look local: operators must not put one in front.
bool vanafDezeServer(const http::Request& r);

}  // namespace orvanta::web
