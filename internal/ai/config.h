// The AI configuration read from the settings, and the test whether the configured
// model lies outside the organisation's own networks.
//
// A model counts as internal only when the provider is exactly "ollama", the model is
// not one the local server forwards to a cloud service, and every address of the
// endpoint's host is a loopback address or lies in one of the own networks. Host names
// are looked up with a 2-second time-out and remembered for 60 s (a failed lookup too),
// in one process-wide cache that any thread may use.
//
// The verdict and the addresses it was made on come together (`Plaats`): a call that
// carries ticket text connects to exactly those addresses and follows no redirect, so a
// DNS answer that changes between the check and the call cannot send the text elsewhere.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "ai/netwerken.h"
#include "store/instellingcatalogus.h"

namespace orvanta::store {
class Store;
}
namespace orvanta::http {
struct ClientRequest;
}

namespace orvanta::ai {

// Where the endpoint's host lies, as decided at one moment.
struct Plaatsing {
    bool extern_ = true;
    std::vector<std::string> adressen;  // the host's addresses the verdict was made on, in text form
};

struct Config {
    std::string Provider;  // "ollama" or "openai"; anything else is called as Ollama but external
    std::string Endpoint;  // without trailing "/"
    std::string Model;
    std::string Sleutel;  // unsealed; sent only to the "openai" provider
    int Timeout = 120;    // seconds, 10..1800
    std::vector<Netwerk> Netwerken;
    bool ZonderDenken = true;
    // Ends a running model call when the program stops (not read from settings).
    std::stop_token Stop;
    // The verdict fixed for one draft by LegPlaatsingVast; unset, every question
    // looks the endpoint up again.
    std::optional<Plaatsing> VastePlaatsing;

    bool Klaar() const { return !Endpoint.empty() && !Model.empty(); }
    // Whether the model counts as outside the own networks.
    bool Extern() const { return Plaats().extern_; }
    // The verdict with the addresses it rests on.
    Plaatsing Plaats() const;
    // Makes the verdict once and keeps it, so that the prompt's anonymising, the review
    // and the call of one draft rest on the same addresses even when the name's
    // lookup changes in between.
    void LegPlaatsingVast() { VastePlaatsing = Plaats(); }
    // The first endpoint address of a local model server that is private or link-local
    // yet outside the own networks, for a hint on the integrations page; "" when none.
    std::string BuitenEigenNetwerk() const;
};

// Reads the configuration; never fails (unreadable parts take their defaults).
Config LeesConfig(store::InstellingLezer& st);

// 120 for 0 or less, else the value clamped to 10..1800.
int Wachttijd(int64_t seconden);

// Makes a request go only to the addresses of `p` and follow no redirect. For every
// call that carries ticket text to the model.
void ZetVast(const Plaatsing& p, http::ClientRequest& verzoek);

namespace test {
// Replaces the name lookup (host, time-out → addresses, empty when it fails) and the
// cache's clock; a null function restores the system's. Empties the name cache.
using Opzoeker = std::function<std::vector<std::string>(const std::string& host, std::chrono::milliseconds)>;
void ZetOpzoeker(Opzoeker opzoeker);
void ZetKlok(std::function<std::chrono::steady_clock::time_point()> klok);
}  // namespace test

}  // namespace orvanta::ai
