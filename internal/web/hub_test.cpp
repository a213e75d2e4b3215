#include "web/hub.h"

#include <gtest/gtest.h>

#include <charconv>
#include <memory>
#include <string>
#include <vector>

#include "http/server.h"
#include "http/test_support.h"
#include "text/text.h"

namespace orvanta::web {
namespace {

using namespace std::chrono_literals;
using http::testing::RawClient;

// "1,5" -> {1, 5}; "" -> every team.
std::vector<int64_t> teamsUit(std::string_view tekst) {
    std::vector<int64_t> uit;
    while (!tekst.empty()) {
        size_t komma = tekst.find(',');
        std::string_view deel = tekst.substr(0, komma);
        int64_t v = 0;
        std::from_chars(deel.data(), deel.data() + deel.size(), v);
        uit.push_back(v);
        tekst = komma == std::string_view::npos ? std::string_view() : tekst.substr(komma + 1);
    }
    return uit;
}

// A real HTTP server on 127.0.0.1 whose only route opens a stream for the teams in the query.
class HubTest : public ::testing::Test {
  protected:
    void start(HubOpties opties) {
        hub_ = std::make_unique<Hub>(opties);
        server_ = std::make_unique<http::Server>([this](http::Request& r, http::ResponseWriter& w) {
            const int64_t wie = text::ParseInt(r.query.Get("wie")).value_or(0);
            hub_->events(r, w, wie, teamsUit(r.query.Get("teams")));
        });
        auto poort = server_->Listen("127.0.0.1", 0);
        ASSERT_TRUE(poort.has_value()) << poort.error().tekst();
        poort_ = *poort;
    }
    void TearDown() override {
        if (server_) server_->Stop(1s);
        server_.reset();
        hub_.reset();
    }

    // A client whose stream has started (its "retry" line arrived).
    std::unique_ptr<RawClient> open(std::string_view teams = "", int64_t wie = 0) {
        auto c = std::make_unique<RawClient>(poort_);
        EXPECT_TRUE(c->Connected());
        c->Send("GET /events?teams=" + std::string(teams) + "&wie=" + std::to_string(wie) +
                " HTTP/1.1\r\nHost: x\r\n\r\n");
        std::string ontvangen = c->ReadUntil("retry: 3000\n\n");
        EXPECT_NE(ontvangen.find("retry: 3000\n\n"), std::string::npos) << ontvangen;
        return c;
    }

    // Waits (bounded) until the hub holds `n` registrations.
    bool wachtOpAantal(size_t n) {
        auto eind = std::chrono::steady_clock::now() + 5s;
        while (hub_->aantal() != n) {
            if (std::chrono::steady_clock::now() > eind) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    std::unique_ptr<Hub> hub_;
    std::unique_ptr<http::Server> server_;
    uint16_t poort_ = 0;
};

size_t tel(const std::string& tekst, std::string_view stuk) {
    size_t n = 0;
    for (size_t p = tekst.find(stuk); p != std::string::npos; p = tekst.find(stuk, p + stuk.size())) ++n;
    return n;
}

// Reads until `n` refresh events arrived (or a time-out) and returns all that was received.
std::string leesVervers(RawClient& c, size_t n) {
    auto eind = std::chrono::steady_clock::now() + 5s;
    std::string buf = c.ReadUntil("", 0ms);
    while (tel(buf, "event: ververs\ndata: 1\n\n") < n && std::chrono::steady_clock::now() < eind)
        buf = c.ReadUntil("\x01", 20ms);  // a marker that never comes: reads what arrives
    return buf;
}

TEST_F(HubTest, StreamHeadersRetryAndPing) {
    start({.ping = 30ms});
    auto c = open();
    std::string ontvangen = c->ReadUntil(": ping\n\n");
    EXPECT_EQ(ontvangen.rfind("HTTP/1.1 200", 0), 0u) << ontvangen;
    for (auto kop : {"Content-Type: text/event-stream", "Cache-Control: no-cache", "X-Accel-Buffering: no"})
        EXPECT_NE(ontvangen.find(kop), std::string::npos) << kop << "\n" << ontvangen;
    EXPECT_LT(ontvangen.find("retry: 3000\n\n"), ontvangen.find(": ping\n\n"));
    EXPECT_NE(ontvangen.find(": ping\n\n"), std::string::npos);
}

TEST_F(HubTest, SignalReachesOnlyStreamsThatMaySeeTheTeam) {
    start({.zelfBezorgen = false});
    auto alle = open(""), vijf = open("3,5"), drie = open("3"), geen = open("-1");
    ASSERT_EQ(hub_->aantal(), 4u);

    hub_->stuur(5);
    hub_->bezorg();
    hub_->stuur(0);
    hub_->bezorg();
    // Every stream hears the signal for all teams; only those that may see team 5 heard it before.
    EXPECT_EQ(tel(leesVervers(*alle, 2), "event: ververs"), 2u);
    EXPECT_EQ(tel(leesVervers(*vijf, 2), "event: ververs"), 2u);
    EXPECT_EQ(tel(leesVervers(*drie, 1), "event: ververs"), 1u);
    EXPECT_EQ(tel(leesVervers(*geen, 1), "event: ververs"), 1u);
}

TEST_F(HubTest, BurstGivesOneRefreshAndDeliveryThreadSends) {
    start({.zelfBezorgen = false});
    auto c = open();
    for (int i = 0; i < 10; ++i) hub_->stuur(7);
    hub_->bezorg();
    hub_->bezorg();  // nothing left to deliver
    hub_->stuur(0);
    hub_->bezorg();
    EXPECT_EQ(tel(leesVervers(*c, 2), "event: ververs"), 2u);

    // With the hub's own thread, a signal goes out without anyone calling bezorg.
    TearDown();
    start({});
    auto d = open("4");
    hub_->stuur(4);
    EXPECT_EQ(tel(leesVervers(*d, 1), "event: ververs"), 1u);
}

TEST_F(HubTest, FiftyFirstStreamRefusedAndClosedClientsFreeTheirPlace) {
    start({});
    // Streams opened and closed one after another leave no slot behind.
    for (int i = 0; i < 200; ++i) open()->Close();
    ASSERT_TRUE(wachtOpAantal(0)) << hub_->aantal();

    std::vector<std::unique_ptr<RawClient>> open50;
    for (int i = 0; i < 50; ++i) open50.push_back(open());
    ASSERT_EQ(hub_->aantal(), 50u);

    RawClient te(poort_);
    te.Send("GET /events HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string antwoord = te.ReadResponse();
    EXPECT_EQ(antwoord.rfind("HTTP/1.1 503", 0), 0u) << antwoord;
    EXPECT_EQ(http::testing::BodyOf(antwoord), "te veel open verbindingen\n");

    // One stream going away makes room for the next.
    open50.front()->Close();
    ASSERT_TRUE(wachtOpAantal(49));
    open50.push_back(open());
    EXPECT_EQ(hub_->aantal(), 50u);
}

// One user's sixth stream closes their oldest; another user's streams stay, and the
// hub's own limit still holds over all users.
TEST_F(HubTest, EachUserHoldsAtMostFiveStreams) {
    start({.max = 8});
    std::vector<std::unique_ptr<RawClient>> eigen;
    for (int i = 0; i < 5; ++i) eigen.push_back(open("", 7));
    auto ander = open("", 8);
    ASSERT_EQ(hub_->aantal(), 6u);
    eigen.push_back(open("", 7));
    EXPECT_TRUE(eigen.front()->ClosedByPeer());
    ASSERT_TRUE(wachtOpAantal(6));
    hub_->stuur(0);
    for (size_t i = 1; i < eigen.size(); ++i)
        EXPECT_NE(eigen[i]->ReadUntil("ververs").find("ververs"), std::string::npos) << i;
    EXPECT_NE(ander->ReadUntil("ververs").find("ververs"), std::string::npos);
    // Others fill the hub; then even a user with few streams finds it full.
    auto b = open("", 9), c = open("", 10);
    RawClient te(poort_);
    te.Send("GET /events?wie=11 HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(te.ReadResponse().rfind("HTTP/1.1 503", 0), 0u);
}

TEST_F(HubTest, ServerStopEndsStreamsAndEmptiesTheHub) {
    start({});
    auto a = open(), b = open("2");
    server_->Stop(100ms);
    EXPECT_TRUE(a->ClosedByPeer());
    EXPECT_TRUE(b->ClosedByPeer());
    EXPECT_EQ(hub_->aantal(), 0u);
}

}  // namespace
}  // namespace orvanta::web
