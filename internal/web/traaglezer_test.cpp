// The whole desk under clients that ask for a large attachment and never read
// it: the sign-in page keeps answering at once.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "http/test_support.h"
#include "store/audit.h"
#include "store/bijlagen.h"
#include "web/desk_testhulp.h"

namespace orvanta::web {
namespace {

using namespace std::chrono_literals;

class TraagLezer : public test::DeskTest {};

TEST_F(TraagLezer, TwentyNonReadersOfATenMegabyteAttachmentLeaveTheSignInPageFast) {
    ASSERT_TRUE(db_->ZetInstelling("audit_aan", "1"));
    const int64_t werkplek = team("Werkplek");
    const std::string cookie = sessie("Anna Agent", "anna@example.nl", "agent", {werkplek});
    store::NieuwTicket n;
    n.TeamID = werkplek;
    n.MelderNaam = "Carla Melder";
    n.MelderEmail = "carla@example.nl";
    store::Ticket t = ticket(n);
    const std::string relatief = "uploads/" + t.Nummer + "/groot.bin";
    std::filesystem::create_directories(map_.pad() / "uploads" / t.Nummer);
    {
        std::ofstream uit(map_.pad() / relatief, std::ios::binary);
        uit << std::string(10u << 20, 'x');
    }
    auto id = store::VoegBijlage(*db_, t.ID, 0, "groot.bin", relatief, "application/octet-stream", 10 << 20);
    ASSERT_TRUE(id) << id.error().tekst();

    auto proef = get("/bijlagen/" + std::to_string(*id), cookie);
    ASSERT_EQ(proef.status, 200) << proef.body;
    ASSERT_EQ(proef.body.size(), 10u << 20);

    const std::string verzoek =
        "GET /bijlagen/" + std::to_string(*id) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie + "\r\n\r\n";
    std::vector<int> lezers;
    for (int i = 0; i < 20; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int klein = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &klein, sizeof klein);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(poort_));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(::send(fd, verzoek.data(), verzoek.size(), MSG_NOSIGNAL), static_cast<ssize_t>(verzoek.size()));
        lezers.push_back(fd);
    }
    // Every download was answered by the handlers (each writes an audit line, the first read one too) ...
    auto tot = std::chrono::steady_clock::now() + 20s;
    while (store::LijstAudit(*db_, "bijlage.gedownload", 100).value().size() < 21 &&
           std::chrono::steady_clock::now() < tot)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(store::LijstAudit(*db_, "bijlage.gedownload", 100).value().size(), 21u);

    // ... and the sign-in page answers at once while none of them is read.
    std::vector<std::chrono::steady_clock::duration> tijden;
    for (int i = 0; i < 5; ++i) {
        auto begin = std::chrono::steady_clock::now();
        auto a = get("/login");
        tijden.push_back(std::chrono::steady_clock::now() - begin);
        EXPECT_EQ(a.status, 200);
    }
    std::sort(tijden.begin(), tijden.end());
    EXPECT_LT(tijden[2], 100ms);
    for (int fd : lezers) ::close(fd);
}

// Reports from one address, each a body just under the cap with its last byte held back:
// once the address holds its share of the disk, the next one is refused before a byte of
// it is read, with the desk's own page in the reader's language. A signed-in user's
// body has room of its own, and the sign-in page is served at once throughout.
TEST_F(TraagLezer, ReportsWithTheLastByteHeldBackParkLittleOnDisk) {
    const std::string cookie = sessie("Anna Agent", "anna@example.nl", "agent", {team("Werkplek")});
    const uint64_t lengte = kCapMeld - 1;
    auto meld = [&](std::string_view extra) {
        auto c = std::make_unique<http::testing::RawClient>(poort_);
        c->Send("POST /meld HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/html\r\nAccept-Language: en\r\n" +
                std::string(extra) + "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                std::to_string(lengte) + "\r\n\r\nonderwerp=");
        return c;
    };
    // One more than the share: whichever the desk takes last is answered at once, the others wait.
    std::vector<std::unique_ptr<http::testing::RawClient>> meldingen;
    std::vector<pollfd> wachten;
    for (uint64_t i = 0; i <= kOpslagPerAdresAnoniem / lengte; ++i) {
        meldingen.push_back(meld(""));
        wachten.push_back({meldingen.back()->Fd(), POLLIN, 0});
    }
    ASSERT_EQ(::poll(wachten.data(), wachten.size(), 10000), 1);
    const auto antwoord = std::ranges::find_if(wachten, [](const pollfd& p) { return p.revents != 0; });
    const std::string geweigerd = meldingen[static_cast<size_t>(antwoord - wachten.begin())]->ReadResponse();
    EXPECT_TRUE(geweigerd.starts_with("HTTP/1.1 503 ")) << geweigerd.substr(0, 200);
    EXPECT_NE(geweigerd.find("Retry-After: 30"), std::string::npos);
    EXPECT_NE(geweigerd.find("<html"), std::string::npos) << "the desk's page, not a plain text";
    EXPECT_NE(geweigerd.find("It is too busy for this request right now."), std::string::npos) << geweigerd;

    // A signed-in user is not held to the anonymous share: the head is taken and the body waited for.
    auto ingelogd = meld("Cookie: " + cookie + "\r\n");
    EXPECT_FALSE(ingelogd->ClosedByPeer(std::chrono::milliseconds(200)));
    EXPECT_EQ(get("/login").status, 200);
}

}  // namespace
}  // namespace orvanta::web
