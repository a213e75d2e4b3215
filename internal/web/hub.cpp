#include "web/hub.h"

#include <algorithm>
#include <functional>
#include <string_view>
#include <utility>

namespace orvanta::web {
namespace {

constexpr std::string_view kVervers = "event: ververs\ndata: 1\n\n";

}  // namespace

Hub::Hub(HubOpties opties) : opties_(opties) {
    if (opties_.zelfBezorgen) draad_ = std::jthread([this](std::stop_token stop) { bezorger(stop); });
}

Hub::~Hub() {
    if (draad_.joinable()) {
        draad_.request_stop();
        draad_.join();
    }
    std::map<Sleutel, Client> weg;
    {
        std::lock_guard lock(mu_);
        weg.swap(clients_);
    }
    for (auto& [sleutel, c] : weg) {
        c.bijEinde.reset();  // may wait for a callback that is running; it finds nothing left
        if (c.stream && !c.stream->StopToken().stop_requested()) c.stream->Close();
    }
}

std::optional<Hub::Sleutel> Hub::aanmelden(int64_t gebruiker, std::vector<int64_t> teams) {
    // Destroyed after the lock is released (see Client::bijEinde).
    std::map<Sleutel, Client>::node_type oudste;
    std::optional<Sleutel> s;
    {
        std::lock_guard lock(mu_);
        if (gebruiker > 0) {
            // Keys grow, so the first of the user's entries is their oldest stream.
            const auto eigen = [&](const auto& paar) { return paar.second.gebruiker == gebruiker; };
            if (static_cast<size_t>(std::ranges::count_if(clients_, eigen)) >= opties_.perGebruiker)
                oudste = clients_.extract(std::ranges::find_if(clients_, eigen));
        }
        if (clients_.size() < opties_.max) {
            s = volgende_++;
            clients_[*s].gebruiker = gebruiker;
            clients_[*s].teams = std::move(teams);
        }
    }
    if (!oudste.empty()) {
        Client& c = oudste.mapped();
        if (c.stream && !c.stream->StopToken().stop_requested()) c.stream->Close();
    }
    return s;
}

void Hub::afmelden(Sleutel sleutel) {
    std::map<Sleutel, Client>::node_type weg;
    {
        std::lock_guard lock(mu_);
        weg = clients_.extract(sleutel);
    }
    if (weg.empty()) return;
    // Outside the lock: when the stream's own end calls us, this is that callback's own
    // destruction, which the standard library allows and which does not wait.
    Client& c = weg.mapped();
    if (c.stream && !c.stream->StopToken().stop_requested()) c.stream->Close();
}

void Hub::stuur(int64_t team) {
    std::lock_guard lock(mu_);
    bool nieuw = false;
    for (auto& [sleutel, c] : clients_) {
        bool raak = team <= 0 || c.teams.empty() || std::ranges::find(c.teams, team) != c.teams.end();
        if (!raak || c.wachtend) continue;  // one pending signal at most: the rest is dropped
        c.wachtend = true;
        nieuw = true;
    }
    if (nieuw) {
        iets_ = true;
        wakker_.notify_one();
    }
}

void Hub::bezorg() {
    std::vector<std::shared_ptr<http::EventStream>> naar;
    {
        std::lock_guard lock(mu_);
        iets_ = false;
        for (auto& [sleutel, c] : clients_) {
            // A stream that has not started yet keeps its signal until it has.
            if (!c.wachtend || !c.stream) continue;
            c.wachtend = false;
            naar.push_back(c.stream);
        }
    }
    // A failed write ends the stream in the HTTP layer, which deregisters it.
    for (auto& s : naar) s->Write(kVervers);
}

size_t Hub::aantal() const {
    std::lock_guard lock(mu_);
    return clients_.size();
}

void Hub::bezorger(std::stop_token stop) {
    while (true) {
        {
            std::unique_lock lock(mu_);
            if (!wakker_.wait(lock, stop, [this] { return iets_; })) return;
        }
        bezorg();
    }
}

void Hub::events(http::Request& r, http::ResponseWriter& w, int64_t gebruiker, std::vector<int64_t> teams) {
    auto sleutel = aanmelden(gebruiker, std::move(teams));
    if (!sleutel) {
        http::Error(w, "te veel open verbindingen", 503);
        return;
    }
    auto& h = w.Header();
    h.Set("Content-Type", "text/event-stream");
    h.Set("Cache-Control", "no-cache");
    h.Set("Connection", "keep-alive");
    h.Set("X-Accel-Buffering", "no");
    w.WriteHeader(200);
    // The stream belongs to the connection from here on: no handler thread waits for it, and
    // the connection's read time-out no longer applies.
    auto stream = w.StartStream();
    if (!stream || r.StopToken().stop_requested()) {
        afmelden(*sleutel);
        if (stream) stream->Close();
        return;
    }
    // Runs at once when the stream has ended already; then the entry is gone before we store it.
    auto bijEinde = std::make_unique<std::stop_callback<std::function<void()>>>(
        stream->StopToken(), std::function<void()>([this, s = *sleutel] { afmelden(s); }));
    bool bewaard = false;
    {
        std::lock_guard lock(mu_);
        if (auto it = clients_.find(*sleutel); it != clients_.end()) {
            // Under the lock, so that no signal can go out before the reconnect advice.
            stream->Write("retry: 3000\n\n");
            it->second.stream = stream;
            it->second.bijEinde = std::move(bijEinde);
            bewaard = true;
            if (it->second.wachtend) {
                iets_ = true;
                wakker_.notify_one();
            }
        }
    }
    if (!bewaard) {
        bijEinde.reset();
        return;
    }
    stream->KeepAlive(opties_.ping, ": ping\n\n");
}

}  // namespace orvanta::web
