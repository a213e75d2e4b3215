// The state of the HTTPS listener inside the web server object, and the helpers
// its parts share. Only the web core's own files include this.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "http/server.h"
#include "tlscert/tlscert.h"

namespace orvanta::web {

struct httpsDienst {
    std::mutex mu;  // guards server, poort80 and the writes of poort; held for a whole start or stop
    std::shared_ptr<http::Server> server;
    // The port of `server`, 0 when none runs. Written under `mu`, read without it: a
    // stop holds `mu` while it waits for running requests, and a request that asked
    // for the port under `mu` would keep that stop waiting for ever.
    std::atomic<int> poort{0};
    std::shared_ptr<http::Server> poort80;
    // The certificate every new TLS connection gets; replaced whole, never changed in place.
    std::atomic<std::shared_ptr<const tlscert::PemPaar>> cert;
    std::atomic<bool> actief{false};  // the TLS listener runs; read per request by the redirect

    // The certificate handed to the running TLS server always follows `cert`, also
    // when a renewal swaps it while a start is making a new server.
    std::mutex wisselMu;  // guards doel
    std::shared_ptr<http::Server> doel;

    std::once_flag lus;
    std::jthread vernieuwer;  // the renewal round; stopped and joined with the object
};

// The host of a Host header without its port and brackets ("[::1]:8443" gives "::1").
std::string hostZonderPoort(std::string_view host);

// The base address "https://host/" or "https://host:port/"; an IPv6 host in brackets.
std::string httpsBasis(std::string_view host, int poort);

}  // namespace orvanta::web
