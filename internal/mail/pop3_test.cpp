// POP3 answers that a real server seldom gives (a refused greeting, a STAT
// without fields, a refused RETR), from a scripted peer on 127.0.0.1; and a
// mail no desk can read ahead of an ordinary one, through the intake and the
// real POP3 and IMAP readers against small peers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <set>

#include <sstream>
#include <thread>

#include "mail/intake.h"
#include "mail/ophalen.h"
#include "store/postvakken.h"
#include "store/testhulp.h"
#include "store/tickets.h"
#include "store/toestand.h"

namespace orvanta::mail {
namespace {

// A listening socket on 127.0.0.1 with a free port.
int luister(int& poort) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 4);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    poort = ntohs(a.sin_port);
    return fd;
}

// The next line the client sent, without its line end; false once it closed.
bool leesRegel(int fd, std::string& regel) {
    regel.clear();
    for (char c; ::recv(fd, &c, 1, 0) == 1;) {
        if (c == '\n') {
            if (!regel.empty() && regel.back() == '\r') regel.pop_back();
            return true;
        }
        regel += c;
    }
    return false;
}

// Sends `begroeting`, then answers each line the client sends with the next
// answer of the script, recording the lines; stops when the client closes.
class ScriptPeer {
  public:
    ScriptPeer(std::string begroeting, std::vector<std::string> antwoorden) {
        listener_ = luister(poort_);
        thread_ = std::thread([this, begroeting = std::move(begroeting), antwoorden = std::move(antwoorden)] {
            int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) return;
            stuur(fd, begroeting);
            std::string buf;
            std::size_t volgende = 0;
            while (leesRegel(fd, buf)) {
                regels.push_back(buf);
                stuur(fd, volgende < antwoorden.size() ? antwoorden[volgende++] : "-ERR script ended\r\n");
            }
            ::close(fd);
        });
    }
    ~ScriptPeer() {
        ::shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }
    int poort() const { return poort_; }
    // The lines the client sent, once it has closed the connection.
    std::vector<std::string> ontvangen() {
        thread_.join();
        return regels;
    }

  private:
    static void stuur(int fd, const std::string& s) { (void)!::send(fd, s.data(), s.size(), MSG_NOSIGNAL); }
    int listener_ = -1;
    int poort_ = 0;
    std::vector<std::string> regels;
    std::thread thread_;
};

Pop3 naar(const ScriptPeer& peer) {
    return Pop3{"127.0.0.1", peer.poort(), false, "u", "p", false, {}};
}

TEST(Pop3, RefusalsEndThePassWithTheirOwnText) {
    struct Case {
        std::string begroeting;
        std::vector<std::string> antwoorden;
        std::string fout;
    } cases[] = {
        {"-ERR too busy\r\n", {}, "-ERR too busy"},
        {"+OK\r\n", {"-ERR no such user\r\n"}, "POP3-gebruiker geweigerd: -ERR no such user"},
        {"+OK\r\n", {"+OK\r\n", "-ERR [AUTH] nope\r\n"}, "POP3-wachtwoord geweigerd: -ERR [AUTH] nope"},
        {"+OK\r\n", {"+OK\r\n", "+OK\r\n", "-ERR [IN-USE] locked\r\n"}, "-ERR [IN-USE] locked"},
        {"+OK\r\n", {"+OK\r\n", "+OK\r\n", "+OK   \r\n"}, "onverwacht antwoord van de POP3-server"},
    };
    Pop3 injectie{"127.0.0.1", 1, false, "u\r\nDELE 1", "p", false, {}};
    auto geweigerd = injectie.Haal();
    ASSERT_FALSE(geweigerd);
    EXPECT_EQ(geweigerd.error().tekst(), "POP3-gebruiker geweigerd: ongeldig teken in de gebruikersnaam");
    for (const auto& c : cases) {
        std::optional<ScriptPeer> peer;
        peer.emplace(c.begroeting, c.antwoorden);
        auto r = naar(*peer).Haal();
        ASSERT_FALSE(r) << c.fout;
        EXPECT_EQ(r.error().tekst(), c.fout);
    }
}

TEST(Pop3, TakesReadableMessagesAndDeletesOnlyTheHandledOnes) {
    std::optional<ScriptPeer> peer;
    peer.emplace(
        "+OK POP3 server ready <1.2@host>\r\n",
        std::vector<std::string>{"+OK\r\n", "+OK\r\n", "+OK 3 300\r\n", "+OK\r\n1 100\r\n2 100\r\n3 100\r\n.\r\n",
                                 "-ERR no UIDL here\r\n", "+OK 20 octets\r\nSubject: een\r\n\r\n..punt\r\n...\r\n.\r\n",
                                 "-ERR message 2 is gone\r\n", "+OK\r\nSubject: drie\r\n\r\ntekst\r\n.\r\n",
                                 "+OK deleted\r\n", "+OK bye\r\n"});
    auto pas = naar(*peer).Haal();
    ASSERT_TRUE(pas) << pas.error().tekst();
    ASSERT_EQ(pas->Berichten.size(), 2u);
    EXPECT_EQ(pas->Berichten[0].Nummer, 1u);
    EXPECT_EQ(pas->Berichten[0].Data, "Subject: een\r\n\r\n.punt\r\n..\r\n");
    EXPECT_EQ(pas->Berichten[1].Nummer, 3u);
    std::uint32_t verwerkt[] = {3};
    ASSERT_TRUE(pas->Afronden(verwerkt));
    EXPECT_FALSE(pas->Afronden(verwerkt));  // once only
    EXPECT_EQ(peer->ontvangen(), (std::vector<std::string>{"USER u", "PASS p", "STAT", "LIST", "UIDL", "RETR 1",
                                                           "RETR 2", "RETR 3", "DELE 3", "QUIT"}));
}

// The check before a mailbox is saved signs in and quits: it neither reads nor deletes, and
// a refusal names its stage as a pass would.
TEST(Pop3, TestSignsInAndQuitsWithoutTouchingMail) {
    std::optional<ScriptPeer> peer;
    peer.emplace("+OK ready\r\n", std::vector<std::string>{"+OK\r\n", "+OK\r\n", "+OK bye\r\n"});
    auto r = naar(*peer).Test();
    ASSERT_TRUE(r) << r.error().tekst();
    EXPECT_EQ(peer->ontvangen(), (std::vector<std::string>{"USER u", "PASS p", "QUIT"}));

    peer.emplace("+OK ready\r\n", std::vector<std::string>{"+OK\r\n", "-ERR [AUTH] nope\r\n"});
    r = naar(*peer).Test();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().tekst(), "POP3-wachtwoord geweigerd: -ERR [AUTH] nope");
    Pop3 zonderPoort{"127.0.0.1", 0, false, "u", "p", false, {}};
    EXPECT_EQ(zonderPoort.Test().error().tekst(), "POP3-server niet bereikbaar: ongeldige poort 0");
}

// A refused DELE is reported, and the other handled messages are still deleted (QUIT follows).
TEST(Pop3, RefusedDeleteIsReportedAndTheOthersStillGo) {
    std::optional<ScriptPeer> peer;
    peer.emplace("+OK\r\n", std::vector<std::string>{"+OK\r\n", "+OK\r\n", "+OK 2 40\r\n", "-ERR\r\n", "-ERR\r\n",
                                                     "+OK\r\nSubject: een\r\n\r\nx\r\n.\r\n",
                                                     "+OK\r\nSubject: twee\r\n\r\ny\r\n.\r\n",
                                                     "-ERR message 1 locked\r\n", "+OK deleted\r\n", "+OK bye\r\n"});
    auto pas = naar(*peer).Haal();
    ASSERT_TRUE(pas) << pas.error().tekst();
    std::uint32_t verwerkt[] = {1, 2};
    auto r = pas->Afronden(verwerkt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().tekst(), "POP3-server weigerde het verwijderen van bericht 1");
    EXPECT_EQ(peer->ontvangen(), (std::vector<std::string>{"USER u", "PASS p", "STAT", "LIST", "UIDL", "RETR 1",
                                                           "RETR 2", "DELE 1", "DELE 2", "QUIT"}));
}

// A message settled before (known by its UIDL) is not fetched again, one over the size limit is
// not downloaded, and a message to keep is not deleted.
TEST(Pop3, KnownAndTooLargeMessagesAreNotDownloadedAndKeptOnesStay) {
    ScriptPeer peer("+OK\r\n",
                    {"+OK\r\n", "+OK\r\n", "+OK 4 50000000\r\n", "+OK\r\n1 10\r\n2 45000000\r\n3 10\r\n4 10\r\n.\r\n",
                     "+OK\r\n1 aa\r\n2 bb\r\n3 cc\r\n4 dd\r\n.\r\n", "+OK\r\nSubject: drie\r\n\r\nx\r\n.\r\n",
                     "+OK\r\nSubject: vier\r\n\r\ny\r\n.\r\n", "+OK deleted\r\n", "+OK bye\r\n"});
    Pop3 p = naar(peer);
    p.Bekend = [](std::string_view sleutel) { return sleutel == "pop3-uidl:aa"; };
    auto pas = p.Haal();
    ASSERT_TRUE(pas) << pas.error().tekst();
    ASSERT_EQ(pas->Berichten.size(), 3u);
    EXPECT_TRUE(pas->Berichten[0].TeGroot);
    EXPECT_EQ(pas->Berichten[0].Grootte, 45000000u);
    EXPECT_EQ(pas->Berichten[0].Sleutel, "pop3-uidl:bb");
    EXPECT_TRUE(pas->Berichten[0].Data.empty());
    EXPECT_EQ(pas->Berichten[2].Sleutel, "pop3-uidl:dd");
    std::uint32_t afgehandeld[] = {2, 3, 4}, bewaren[] = {2, 4};
    ASSERT_TRUE(pas->Afronden(afgehandeld, bewaren));
    EXPECT_EQ(peer.ontvangen(), (std::vector<std::string>{"USER u", "PASS p", "STAT", "LIST", "UIDL", "RETR 3",
                                                          "RETR 4", "DELE 3", "QUIT"}));
}

TEST(Pop3, EmptyOrUnreadableCountDeletesNothing) {
    for (const char* stat : {"+OK 0 0\r\n", "+OK many\r\n"}) {
        ScriptPeer peer("+OK\r\n", {"+OK\r\n", "+OK\r\n", stat, "+OK bye\r\n"});
        auto pas = naar(peer).Haal();
        ASSERT_TRUE(pas) << pas.error().tekst();
        EXPECT_TRUE(pas->Berichten.empty());
        ASSERT_TRUE(pas->Afronden({}));
        EXPECT_EQ(peer.ontvangen(), (std::vector<std::string>{"USER u", "PASS p", "STAT", "QUIT"})) << stat;
    }
}

// Without UIDL a message left on the server is known again by its headers (TOP n 0) and
// size, so a later pass does not download it again; a server that refuses TOP is asked once
// and every message is fetched as before.
TEST(Pop3, WithoutUidlKeptMessagesAreKnownByTheirHeaders) {
    const std::vector<std::string> begin = {"+OK\r\n", "+OK\r\n", "+OK 2 40\r\n", "+OK\r\n1 20\r\n2 20\r\n.\r\n",
                                            "-ERR no UIDL\r\n"};
    auto script = [&](std::vector<std::string> rest) {
        std::vector<std::string> alles = begin;
        alles.insert(alles.end(), rest.begin(), rest.end());
        return alles;
    };
    const std::string kop1 = "+OK\r\nSubject: een\r\n\r\n.\r\n", kop2 = "+OK\r\nSubject: twee\r\n\r\n.\r\n";
    std::set<std::string> vastgelegd;
    std::vector<std::string> gevraagd;
    {
        ScriptPeer peer("+OK\r\n", script({kop1, "+OK\r\nSubject: een\r\n\r\nx\r\n.\r\n", kop2,
                                           "+OK\r\nSubject: twee\r\n\r\ny\r\n.\r\n", "+OK bye\r\n"}));
        Pop3 p = naar(peer);
        p.Bekend = [&](std::string_view s) { return gevraagd.emplace_back(s), vastgelegd.contains(std::string(s)); };
        auto pas = p.Haal();
        ASSERT_TRUE(pas) << pas.error().tekst();
        ASSERT_EQ(pas->Berichten.size(), 2u);
        EXPECT_TRUE(pas->Berichten[0].Sleutel.starts_with("pop3-kop:"));
        EXPECT_NE(pas->Berichten[0].Sleutel, pas->Berichten[1].Sleutel);
        vastgelegd.insert(pas->Berichten[0].Sleutel);  // the first was settled and kept
        std::uint32_t afgehandeld[] = {1}, bewaren[] = {1};
        ASSERT_TRUE(pas->Afronden(afgehandeld, bewaren));
        EXPECT_EQ(peer.ontvangen(), (std::vector<std::string>{"USER u", "PASS p", "STAT", "LIST", "UIDL", "TOP 1 0",
                                                              "RETR 1", "TOP 2 0", "RETR 2", "QUIT"}));
    }
    {
        ScriptPeer peer("+OK\r\n", script({kop1, kop2, "+OK\r\nSubject: twee\r\n\r\ny\r\n.\r\n", "+OK bye\r\n"}));
        Pop3 p = naar(peer);
        p.Bekend = [&](std::string_view s) { return vastgelegd.contains(std::string(s)); };
        auto pas = p.Haal();
        ASSERT_TRUE(pas) << pas.error().tekst();
        ASSERT_EQ(pas->Berichten.size(), 1u);
        EXPECT_EQ(pas->Berichten[0].Nummer, 2u);
        std::uint32_t niets[] = {0};
        ASSERT_TRUE(pas->Afronden(std::span<const std::uint32_t>(niets, 0)));
        EXPECT_EQ(peer.ontvangen(), (std::vector<std::string>{"USER u", "PASS p", "STAT", "LIST", "UIDL", "TOP 1 0",
                                                              "TOP 2 0", "RETR 2", "QUIT"}));
    }
    {
        ScriptPeer peer("+OK\r\n", script({"-ERR no TOP\r\n", "+OK\r\nSubject: een\r\n\r\nx\r\n.\r\n",
                                           "+OK\r\nSubject: twee\r\n\r\ny\r\n.\r\n", "+OK bye\r\n"}));
        Pop3 p = naar(peer);
        p.Bekend = [](std::string_view) { return false; };
        auto pas = p.Haal();
        ASSERT_TRUE(pas) << pas.error().tekst();
        EXPECT_EQ(pas->Berichten.size(), 2u);
        EXPECT_TRUE(pas->Berichten[0].Sleutel.empty());
        std::uint32_t niets[] = {0};
        ASSERT_TRUE(pas->Afronden(std::span<const std::uint32_t>(niets, 0)));
        EXPECT_EQ(peer.ontvangen(), (std::vector<std::string>{"USER u", "PASS p", "STAT", "LIST", "UIDL", "TOP 1 0",
                                                              "RETR 1", "RETR 2", "QUIT"}));
    }
}

// A small IMAP server on 127.0.0.1 for one mailbox: any sign-in passes, SEARCH UNSEEN gives
// the messages not marked seen, FETCH gives their sizes and bodies (as literals, as real
// servers send them), and UID STORE marks them seen. One connection after the other. With
// `breekBij`, every connection breaks off halfway through that message's body.
class ImapPeer {
  public:
    explicit ImapPeer(std::vector<std::string> berichten, std::size_t breekBij = 0)
        : berichten_(std::move(berichten)), breekBij_(breekBij) {
        listener_ = luister(poort_);
        thread_ = std::thread([this] {
            for (;;) {
                int fd = ::accept(listener_, nullptr, nullptr);
                if (fd < 0) return;
                dien(fd);
                ::close(fd);
            }
        });
    }
    ~ImapPeer() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    int poort() const { return poort_; }
    std::set<std::size_t> gezien;  // UIDs marked seen; read once the readers are done

  private:
    void dien(int fd) {
        stuur(fd, "* OK ready\r\n");
        for (std::string regel; leesRegel(fd, regel);) {
            const std::string tag = regel.substr(0, regel.find(' '));
            const std::string opdracht = regel.substr(tag.size() + 1);
            std::string antwoord;
            if (opdracht.starts_with("SEARCH")) {
                antwoord = "* SEARCH";
                for (std::size_t i = 1; i <= berichten_.size(); ++i)
                    if (!gezien.contains(i)) antwoord += " " + std::to_string(i);
                antwoord += "\r\n";
            } else if (opdracht.starts_with("FETCH") || opdracht.starts_with("UID FETCH")) {
                const bool body = opdracht.find("BODY") != std::string::npos;
                for (std::size_t i = 1; i <= berichten_.size(); ++i) {
                    if (gezien.contains(i)) continue;
                    const std::string n = std::to_string(i), lengte = std::to_string(berichten_[i - 1].size());
                    if (body && i == breekBij_) {
                        stuur(fd, antwoord + "* " + n + " FETCH (UID " + n + " BODY[] {" + lengte + "}\r\n" +
                                      berichten_[i - 1].substr(0, berichten_[i - 1].size() / 2));
                        return;
                    }
                    antwoord += "* " + n + " FETCH (UID " + n +
                                (body ? " BODY[] {" + lengte + "}\r\n" + berichten_[i - 1] + ")\r\n"
                                      : " RFC822.SIZE " + lengte + ")\r\n");
                }
            } else if (opdracht.starts_with("UID STORE")) {
                // "1:2" and "1,2" both name each message here, as the peer holds two.
                std::string reeks = opdracht.substr(10, opdracht.find(' ', 10) - 10);
                for (char& t : reeks)
                    if (t == ',' || t == ':') t = ' ';
                std::istringstream getallen(reeks);
                for (std::size_t uid = 0; getallen >> uid;) gezien.insert(uid);
            } else if (opdracht.starts_with("LOGOUT")) {
                antwoord = "* BYE\r\n";
            }
            stuur(fd, antwoord + tag + " OK\r\n");
        }
    }
    static void stuur(int fd, const std::string& s) { (void)!::send(fd, s.data(), s.size(), MSG_NOSIGNAL); }

    std::vector<std::string> berichten_;
    std::size_t breekBij_;
    int listener_ = -1;
    int poort_ = 0;
    std::thread thread_;
};

class Lezers : public store::test::StoreTest {
  protected:
    int64_t postbus(const std::string& protocol, int poort) {
        store::PostbusVelden v{"desk@desk.nl", protocol, "127.0.0.1", poort, false, false, "u"};
        auto id = store::VoegPostbusToe(*store_, v, "p");
        EXPECT_TRUE(id) << id.error().tekst();
        return id.value_or(0);
    }
    std::vector<store::Ticket> tickets() {
        return store::Lijst(*store_, store::Filter{}).value_or(std::vector<store::Ticket>{});
    }
    store::ToestandWaarden melding(int64_t id) {
        return store::LeesWaarden(store::HaalMailAccount(*store_, id).value_or(store::MailAccount{}).LaatsteFout);
    }

    // One pass: the ordinary mail is the one ticket, the long one is set aside for its line.
    void eenPas(int64_t id) {
        ASSERT_TRUE(Ronde(*store_));
        auto l = tickets();
        ASSERT_EQ(l.size(), 1u);
        EXPECT_EQ(l[0].Onderwerp, "gewoon");
        EXPECT_EQ(melding(id), opzij);
    }

    // 10 MB without a line break, as badly made HTML mail has, and then an ordinary mail.
    const std::string lang = "From: a@klant.nl\r\nSubject: lang\r\nMessage-ID: <lang@klant.nl>\r\n\r\n" +
                             std::string(10u << 20, 'x') + "\r\n";
    const std::string gewoon = "From: b@klant.nl\r\nSubject: gewoon\r\nMessage-ID: <gewoon@klant.nl>\r\n\r\nHallo\r\n";
    const store::ToestandWaarden opzij{
        {"code", std::string(OpzijMelding)}, {"n", "1"}, {std::string(OpzijRegelTeLang), "1"}};
};

// The mail with the overlong line is set aside with its reason and the ordinary mail behind it
// becomes a ticket in the same pass; POP3 deletes only the ticket's mail.
TEST_F(Lezers, AnOverlongLineIsSetAsideOverPop3AndTheNextMailIsATicket) {
    ScriptPeer peer("+OK\r\n", {"+OK\r\n", "+OK\r\n", "+OK 2 10485900\r\n",
                                "+OK\r\n1 " + std::to_string(lang.size()) + "\r\n2 80\r\n.\r\n",
                                "+OK\r\n1 uid-lang\r\n2 uid-gewoon\r\n.\r\n", "+OK\r\n" + lang + ".\r\n",
                                "+OK\r\n" + gewoon + ".\r\n", "+OK deleted\r\n", "+OK bye\r\n"});
    const int64_t id = postbus("pop3", peer.poort());
    ASSERT_NO_FATAL_FAILURE(eenPas(id));
    auto bekend = store::BerichtBekend(*store_, id, "pop3-uidl:uid-lang");
    EXPECT_TRUE(bekend && *bekend);  // never fetched again
    EXPECT_EQ(peer.ontvangen(), (std::vector<std::string>{"USER u", "PASS p", "STAT", "LIST", "UIDL", "RETR 1",
                                                          "RETR 2", "DELE 2", "QUIT"}));
}

TEST_F(Lezers, AnOverlongLineIsSetAsideOverImapAndTheNextMailIsATicket) {
    ImapPeer peer({lang, gewoon});
    const int64_t id = postbus("imap", peer.poort());
    ASSERT_NO_FATAL_FAILURE(eenPas(id));
    // Both are settled: the next pass finds nothing, and the mailbox's row is clear.
    ASSERT_TRUE(Ronde(*store_));
    EXPECT_EQ(tickets().size(), 1u);
    EXPECT_EQ(store::HaalMailAccount(*store_, id).value_or(store::MailAccount{}).LaatsteFout, "");
    EXPECT_EQ(peer.gezien, (std::set<std::size_t>{1, 2}));
}

// A connection that breaks off while a mail is read: the mail before it is a ticket and marked
// seen over a new connection; the one it broke on fails its pass, three passes in a row, and is
// then set aside and marked seen, so that it holds up the mailbox no longer.
TEST_F(Lezers, AReadThatBreaksOffKeepsTheMailBeforeItAndSetsItsMailAsideInTheThirdPass) {
    ImapPeer peer({gewoon, "From: c@klant.nl\r\nSubject: breekt\r\n\r\n" + std::string(4000, 'y') + "\r\n"}, 2);
    const int64_t id = postbus("imap", peer.poort());
    for (int pas = 1; pas <= 2; ++pas) {
        ASSERT_TRUE(Ronde(*store_));
        EXPECT_EQ(tickets().size(), 1u);
        EXPECT_EQ(store::HaalMailAccount(*store_, id).value_or(store::MailAccount{}).LaatsteFout,
                  "toestand.fout_extern");
        EXPECT_EQ(peer.gezien, (std::set<std::size_t>{1}));
    }
    ASSERT_TRUE(Ronde(*store_));
    EXPECT_EQ(tickets().size(), 1u);
    EXPECT_EQ(melding(id), (store::ToestandWaarden{
                               {"code", std::string(OpzijMelding)}, {"n", "1"}, {std::string(OpzijHerhaald), "1"}}));
    EXPECT_EQ(peer.gezien, (std::set<std::size_t>{1, 2}));
}

}  // namespace
}  // namespace orvanta::mail
