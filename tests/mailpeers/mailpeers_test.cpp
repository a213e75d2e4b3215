// The mail clients against real servers: dovecot (IMAP, POP3) and postfix
// (SMTP), started on loopback by run.sh, which exports their ports as
// MAILPEERS_* variables.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "mail/bericht.h"
#include "mail/intake.h"
#include "mail/ophalen.h"
#include "mail/smtp.h"
#include "mail/store_omgeving.h"
#include "mail/verbinding.h"
#include "mailpeers/peerhulp.h"
#include "store/adressen.h"
#include "store/postvakken.h"
#include "store/testhulp.h"
#include "store/tickets.h"
#include "store/toestand.h"
#include "text/text.h"

namespace orvanta::mail {
namespace {

namespace fs = std::filesystem;
using peers::bytes;
using peers::env;
using peers::Gelezen;
using peers::leesTerug;
using peers::maildir;
using peers::vertrouwCa;
using peers::wachtOp;

// The port comes from the environment as text. atoi reports no errors, so a value that is not a
// number turns into port 0 and shows up later as a connection failure.
int poort(const char* naam) {
    return std::atoi(env(naam).c_str());
}

// Fixture for the client tests. SetUp trusts the test CA before each test, so a test that calls
// vertrouwCa(false) cannot pass that state on to the next one. The helpers return ready-made
// clients by value, and a test changes just the field it is about.
class MailPeers : public ::testing::Test {
  protected:
    void SetUp() override { vertrouwCa(true); }
    // Removes a dial function that a test installed. It runs even when an ASSERT ended the test
    // early, so a later test cannot dial through a leftover one.
    void TearDown() override { ZetImpliciteTls(nullptr); }

    static Smtp smtp(int p, std::string host = "localhost") {
        Smtp s;
        s.Host = std::move(host);
        s.Poort = p;
        s.Gebruiker = "afzender@test.local";
        s.Wachtwoord = env("MAILPEERS_PASSWORD");
        s.Van = "desk@test.local";
        s.VanNaam = "Servicedesk Zuid";
        return s;
    }
    static Imap imap(const std::string& gebruiker, bool ssl, int p) {
        return Imap{"localhost", p, ssl, gebruiker + "@test.local", env("MAILPEERS_PASSWORD"), false};
    }
    static Pop3 pop3(const std::string& gebruiker, bool ssl, int p) {
        return Pop3{"localhost", p, ssl, gebruiker + "@test.local", env("MAILPEERS_PASSWORD"), false, {}};
    }
};

// Checks one delivered copy twice: with leesTerug, which looks at the MIME structure, and with the
// desk's own Parse. The IMAP and POP3 copies both go through here, so the two protocols must yield
// the same content. An ASSERT here leaves just this helper; the calling test runs on.
void controleerLogoMail(const RuwBericht& b, const Logo& logo, const std::vector<Bijlage>& bijlagen) {
    Gelezen g = leesTerug(b.Data);
    EXPECT_EQ(g.onderwerp, "Uw melding – bijlagen");
    EXPECT_EQ(g.van, "Servicedesk Zuid <desk@test.local>");
    EXPECT_EQ(g.cc, "kopie@test.local");
    // Containers come before their parts: mixed wraps everything, related holds the HTML and its
    // logo, and the two attachments follow. The second attachment was sent with an empty type and
    // must arrive as application/octet-stream.
    EXPECT_EQ(g.soorten, (std::vector<std::string>{"multipart/mixed", "multipart/related", "text/html", "image/png",
                                                   "application/pdf", "application/octet-stream"}));
    EXPECT_EQ(g.logoId, "logo@brennick");
    EXPECT_EQ(g.logo, logo.Bytes);
    // Fatal, because the next lines index both entries.
    ASSERT_EQ(g.bijlagen.size(), 2u);
    EXPECT_EQ(g.bijlagen[0], std::make_pair(std::string("verslag.pdf"), bijlagen[0].Data));
    // The name was given with double quotes around "ruw"; they arrive as single quotes, since a
    // double quote would end the quoted file name in the header.
    EXPECT_EQ(g.bijlagen[1], std::make_pair(std::string("meting 'ruw'.bin"), bijlagen[1].Data));

    // The desk's own parser reads the delivered mail back the same way.
    auto p = Parse(b.Data);
    ASSERT_TRUE(p) << p.error().tekst();
    EXPECT_EQ(p->Onderwerp, "Uw melding – bijlagen");
    EXPECT_EQ(p->Van, "desk@test.local");
    EXPECT_EQ(p->VanNaam, "Servicedesk Zuid");
    EXPECT_NE(p->Tekst.find("Zie de bijlagen."), std::string::npos) << p->Tekst;
    // With the logo at index 0, the sent attachments move up one place: bijlagen[0] is compared
    // with p->Bijlagen[1], and bijlagen[1] with p->Bijlagen[2].
    ASSERT_EQ(p->Bijlagen.size(), 3u);  // the inline logo counts as an attachment
    EXPECT_EQ(p->Bijlagen[0].Data, logo.Bytes);
    EXPECT_EQ(p->Bijlagen[1].Naam, "verslag.pdf");
    EXPECT_EQ(p->Bijlagen[1].Mime, "application/pdf");
    EXPECT_EQ(p->Bijlagen[1].Data, bijlagen[0].Data);
    EXPECT_EQ(p->Bijlagen[2].Naam, "meting 'ruw'.bin");
    EXPECT_EQ(p->Bijlagen[2].Data, bijlagen[1].Data);
}

// Reduces a fetch result to success or error, so that IMAP and POP3 fetches fit the same function
// type as an SMTP send. The fetched messages are dropped; an error is passed on unchanged.
Leeg alsLeeg(Uitkomst<Ophaling> r) {
    if (!r) return std::unexpected(r.error());
    return {};
}

// A port on 127.0.0.1 that nothing listens on.
int vrijePoort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed struct leaves sin_port at 0, which makes bind pick a free port; getsockname then
    // tells which one. The socket never calls listen and is closed again, so a connection to the
    // port is refused.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // getsockname reads this as the size of the buffer and writes back the size used, so it must
    // be set before the call.
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    // The kernel fills in the port in network byte order; callers want a plain number.
    return ntohs(a.sin_port);
}

// A message straight into a user's maildir, as a delivery agent would leave it; `volgorde`
// orders the messages.
void legNeer(const std::string& gebruiker, int volgorde, std::string_view bericht) {
    fs::path map = maildir(gebruiker);
    // The maildir is handed to this user. Giving a directory to another user takes privileges;
    // without them the ASSERT on chown ends the helper before the message is written.
    passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    // The empty entry is the maildir itself, which has to come first so that it gets the right
    // owner as well. Directories that already exist are no error, so the helper can be called many
    // times for one user.
    for (const char* sub : {"", "/new", "/cur", "/tmp"}) {
        fs::create_directories(map.string() + sub);
        ASSERT_EQ(chown((map.string() + sub).c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    char naam[64];
    // Maildir names start with a time in seconds, and padding to six digits keeps them the same
    // length. Order 7 gives 1700000007.M1P1.peers and order 12 gives 1700000012.M1P1.peers, so a
    // higher number counts as later both as text and as time.
    std::snprintf(naam, sizeof naam, "1700%06d.M1P1.peers", volgorde);
    // A file in new/ is mail that no client has seen yet. The temporary stream closes at the end
    // of the statement, so the whole message is on disk when the helper returns.
    std::ofstream(map / "new" / naam, std::ios::binary) << bericht;
}

// ---- tests -----------------------------------------------------------------------

TEST_F(MailPeers, MailWithLogoAndAttachmentsArrivesWholeOverImapAndPop3) {
    Logo logo{"logo.png", "image/png", bytes(700, 1)};
    // The second attachment is the awkward one: quotes in its name and no MIME type.
    // controleerLogoMail expects both to be replaced by something a mail header can carry.
    std::vector<Bijlage> bijlagen = {{"verslag.pdf", "application/pdf", bytes(5000, 2)},
                                     {"meting \"ruw\".bin", "", bytes(100, 3)}};
    Smtp s = smtp(poort("MAILPEERS_SMTP_PORT"));
    s.Bijlagen = bijlagen;
    s.CC = {"kopie@test.local"};
    auto verstuurd = s.verstuur("melder@test.local", "Uw melding – bijlagen", "Zie de bijlagen.\n", "", logo);
    ASSERT_TRUE(verstuurd) << verstuurd.error().tekst();
    // The SMTP server accepts a message before it has delivered it, so both mailboxes are waited
    // for before the first fetch. Without this the fetch could find an empty mailbox.
    wachtOp("melder", 1);
    wachtOp("kopie", 1);

    // IMAP over implicit TLS, certificate checked.
    auto pas = imap("melder", true, poort("MAILPEERS_IMAPS_PORT")).Haal();
    ASSERT_TRUE(pas) << pas.error().tekst();
    ASSERT_EQ(pas->Berichten.size(), 1u);
    controleerLogoMail(pas->Berichten[0], logo, bijlagen);
    // Not finished: the message stays unseen and comes again.
    pas->Sluiten();
    // This fetch goes over the plain port without TLS, which the client allows because the host is
    // localhost.
    auto nogmaals = imap("melder", false, poort("MAILPEERS_IMAP_PORT")).Haal();
    ASSERT_TRUE(nogmaals) << nogmaals.error().tekst();
    ASSERT_EQ(nogmaals->Berichten.size(), 1u);
    // Nummer identifies the message to Afronden. The span below views this local variable, so it
    // must outlive the call.
    std::uint32_t uid = nogmaals->Berichten[0].Nummer;
    ASSERT_TRUE(nogmaals->Afronden(std::span(&uid, 1)));
    // A third sign-in shows the effect on the server: the finished message is no longer offered.
    auto daarna = imap("melder", true, poort("MAILPEERS_IMAPS_PORT")).Haal();
    ASSERT_TRUE(daarna);
    EXPECT_TRUE(daarna->Berichten.empty());
    // An empty list is valid: the session ends and no message is marked as handled.
    ASSERT_TRUE(daarna->Afronden({}));

    // The CC copy over POP3, plain.
    auto pop = pop3("kopie", false, poort("MAILPEERS_POP3_PORT")).Haal();
    ASSERT_TRUE(pop) << pop.error().tekst();
    ASSERT_EQ(pop->Berichten.size(), 1u);
    controleerLogoMail(pop->Berichten[0], logo, bijlagen);
}

TEST_F(MailPeers, Pop3DeletesOnlyWhatTheIntakeHandled) {
    for (int i = 1; i <= 3; ++i) {
        Smtp s = smtp(poort("MAILPEERS_SMTP_PORT"));
        // Both body lines start with a dot, which SMTP and POP3 treat specially: a line with a
        // lone dot ends the message, and a leading dot is doubled in transit.
        ASSERT_TRUE(s.verstuur("pop@test.local", "bericht " + std::to_string(i), ".regel met punt\n..twee\n", "",
                               std::nullopt));
        // Waiting after each send fixes the order of arrival. The checks below rely on it: index 0
        // is "bericht 1" and index 2 is "bericht 3".
        wachtOp("pop", static_cast<std::size_t>(i));
    }
    auto pas = pop3("pop", true, poort("MAILPEERS_POP3S_PORT")).Haal();
    ASSERT_TRUE(pas) << pas.error().tekst();
    ASSERT_EQ(pas->Berichten.size(), 3u);
    // The sender encodes a dot at the start of a line as =2E, so no line on the wire begins with
    // one. Just the first dot is encoded: "..twee" becomes "=2E.twee".
    EXPECT_NE(pas->Berichten[0].Data.find("\r\n=2Eregel met punt\r\n=2E.twee\r\n"), std::string::npos)
        << pas->Berichten[0].Data;
    // Leaving without finishing deletes nothing.
    pas->Sluiten();
    pas = pop3("pop", true, poort("MAILPEERS_POP3S_PORT")).Haal();
    ASSERT_TRUE(pas);
    ASSERT_EQ(pas->Berichten.size(), 3u);
    // The first and the third are finished, with a gap between them. A client that deleted by
    // count or up to the highest number would lose "bericht 2".
    std::uint32_t verwerkt[] = {pas->Berichten[0].Nummer, pas->Berichten[2].Nummer};
    ASSERT_TRUE(pas->Afronden(verwerkt));
    // A new session is needed to see the result, as POP3 servers carry out deletions when a
    // session ends properly. The plain port serves the same mailbox.
    pas = pop3("pop", false, poort("MAILPEERS_POP3_PORT")).Haal();
    ASSERT_TRUE(pas);
    ASSERT_EQ(pas->Berichten.size(), 1u);
    EXPECT_EQ(leesTerug(pas->Berichten[0].Data).onderwerp, "bericht 2");
    ASSERT_TRUE(pas->Afronden({}));

    // An empty mailbox is a success with no messages, not an error.
    auto leeg = pop3("popleeg", false, poort("MAILPEERS_POP3_PORT")).Haal();
    ASSERT_TRUE(leeg) << leeg.error().tekst();
    EXPECT_TRUE(leeg->Berichten.empty());
}

TEST_F(MailPeers, ImapTakesAllWaitingMailInOneLoginOldestFirst) {
    for (int i = 1; i <= 120; ++i)
        legNeer("stapel", i,
                "From: a@example.org\r\nTo: stapel@test.local\r\nSubject: nummer " + std::to_string(i) +
                    "\r\n\r\ntekst\r\n");
    // perPas holds the number of messages per pass and gezien the distinct subjects. Together they
    // show that the first pass took all 120 and that none came twice: a repeated message would
    // leave fewer than 120 subjects.
    std::vector<std::size_t> perPas;
    std::set<std::string> gezien;
    for (int pas = 0; pas < 2; ++pas) {
        auto r = imap("stapel", true, poort("MAILPEERS_IMAP_PORT")).Haal();  // SSL on a plain port: STARTTLS
        ASSERT_TRUE(r) << r.error().tekst();
        std::vector<std::uint32_t> uids;
        for (const auto& b : r->Berichten) {
            uids.push_back(b.Nummer);
            gezien.insert(leesTerug(b.Data).onderwerp);
        }
        perPas.push_back(r->Berichten.size());
        // Only the first pass has messages, so only there may index 0 be read.
        if (pas == 0) {
            EXPECT_EQ(leesTerug(r->Berichten[0].Data).onderwerp, "nummer 1");
        }
        // Finishing the first pass is what empties the second. In the second pass uids is empty
        // and the call just ends the session.
        ASSERT_TRUE(r->Afronden(uids));
    }
    EXPECT_EQ(perPas, (std::vector<std::size_t>{120, 0}));
    EXPECT_EQ(gezien.size(), 120u);
}

TEST_F(MailPeers, PasswordWithQuoteBackslashAndAccentSignsIn) {
    // The quote and the backslash have a meaning inside an IMAP quoted string and must be escaped
    // or sent another way; the accented letter is outside ASCII. POP3 has no such quoting and
    // needs the same bytes unchanged.
    const std::string wachtwoord = "Sleutel-\"é\\x";
    Imap i = imap("uni", true, poort("MAILPEERS_IMAPS_PORT"));
    i.Wachtwoord = wachtwoord;
    auto r = i.Haal();
    EXPECT_TRUE(r) << r.error().tekst();
    Pop3 p = pop3("uni", true, poort("MAILPEERS_POP3S_PORT"));
    p.Wachtwoord = wachtwoord;
    auto q = p.Haal();
    EXPECT_TRUE(q) << q.error().tekst();
}

// The check before a mailbox is saved: a real server takes it, the waiting mail stays unread
// and undeleted, and a wrong password is refused with the stage named.
TEST_F(MailPeers, TestSignsInWithoutTouchingTheMail) {
    legNeer("proef", 1, "From: a@example.org\r\nTo: proef@test.local\r\nSubject: blijft\r\n\r\ntekst\r\n");
    Imap i = imap("proef", true, poort("MAILPEERS_IMAPS_PORT"));
    Pop3 p = pop3("proef", true, poort("MAILPEERS_POP3S_PORT"));
    // Both checks run before the fetch. The fetch then shows that neither marked the message as
    // seen nor removed it.
    auto ti = i.Test();
    ASSERT_TRUE(ti) << ti.error().tekst();
    auto tp = p.Test();
    ASSERT_TRUE(tp) << tp.error().tekst();
    auto r = i.Haal();
    ASSERT_TRUE(r) << r.error().tekst();
    ASSERT_EQ(r->Berichten.size(), 1u);
    EXPECT_EQ(leesTerug(r->Berichten[0].Data).onderwerp, "blijft");
    r->Sluiten();

    // Both clients get the wrong password in one go; everything else stays as in the check that
    // succeeded, so the password is the sole cause of the refusal.
    i.Wachtwoord = p.Wachtwoord = "fout";
    auto fi = i.Test();
    ASSERT_FALSE(fi);
    EXPECT_TRUE(fi.error().tekst().starts_with("aanmelden bij IMAP mislukt")) << fi.error().tekst();
    auto fp = p.Test();
    ASSERT_FALSE(fp);
    EXPECT_TRUE(fp.error().tekst().starts_with("POP3-wachtwoord geweigerd")) << fp.error().tekst();
}

TEST_F(MailPeers, SslOnAPlainImapPortUpgradesWithTheSameCertificateRules) {
    auto ok = imap("tls", true, poort("MAILPEERS_IMAP_PORT")).Haal();
    ASSERT_TRUE(ok) << ok.error().tekst();
    ok->Sluiten();
    // The upgrade checks the certificate like any TLS connection: an untrusted
    // one ends the attempt, which shows the fallback went through STARTTLS.
    vertrouwCa(false);
    auto geweigerd = imap("tls", true, poort("MAILPEERS_IMAP_PORT")).Haal();
    ASSERT_FALSE(geweigerd);
    EXPECT_TRUE(
        geweigerd.error().tekst().starts_with("IMAP-server niet bereikbaar: TLS handshake: certificate verify "
                                              "failed"))
        << geweigerd.error().tekst();
    Imap overslaan = imap("tls", true, poort("MAILPEERS_IMAP_PORT"));
    // The certificate is still untrusted here. The fetch now succeeds because the host is
    // localhost, where the switch is honoured.
    overslaan.CertOverslaan = true;
    auto toch = overslaan.Haal();
    ASSERT_TRUE(toch) << toch.error().tekst();
}

TEST_F(MailPeers, SkippingCertificateChecksOnlyForThisComputer) {
    vertrouwCa(false);  // the server's certificate is now self-signed as far as we know
    struct Case {
        const char* hostNaam;
        bool overslaan;
        bool lukt;
    } cases[] = {
        {"localhost", true, true},   {"127.0.0.1", true, true},         {"[::1]", true, true},
        {"localhost", false, false}, {"mail.example.org", true, false},  // the switch has no effect for another host
    };
    for (const auto& c : cases) {
        auto conn =
            tlsDialer("127.0.0.1", static_cast<std::uint16_t>(poort("MAILPEERS_IMAPS_PORT")), c.hostNaam, c.overslaan);
        EXPECT_EQ(conn.has_value(), c.lukt) << c.hostNaam << (conn ? "" : ": " + conn.error().tekst());
    }
    // With the CA trusted, the name must still match the certificate.
    vertrouwCa(true);
    // The switch is on here too, yet the name is checked, because the name is not this computer.
    // The CA is trusted again, so the mismatch is the one thing left to fail on.
    auto verkeerd =
        tlsDialer("127.0.0.1", static_cast<std::uint16_t>(poort("MAILPEERS_IMAPS_PORT")), "mail.example.org", true);
    ASSERT_FALSE(verkeerd);
    EXPECT_NE(verkeerd.error().tekst().find("hostname mismatch"), std::string::npos) << verkeerd.error().tekst();
}

TEST_F(MailPeers, SmtpOverImplicitTlsWithAndWithoutSignIn) {
    // Port 465 means TLS from the first byte; the dial function sends it to the server's real port.
    std::uint16_t echt = static_cast<std::uint16_t>(poort("MAILPEERS_SMTPS_PORT"));
    // The port is captured by value because the function stays installed until TearDown, after the
    // locals of this test are gone.
    ZetImpliciteTls([echt](std::string_view host, std::uint16_t p, std::string_view naam, bool overslaan) {
        EXPECT_EQ(p, 465);
        return tlsDialer(host, echt, naam, overslaan);
    });
    Smtp met = smtp(465);
    ASSERT_TRUE(met.verstuur("melder@test.local", "via 465", "t", "", std::nullopt));
    Smtp zonder = smtp(465);
    // An empty user name makes the client send without signing in. Mail for a local address is
    // still accepted.
    zonder.Gebruiker.clear();
    ASSERT_TRUE(zonder.verstuur("melder@test.local", "via 465 zonder", "t", "", std::nullopt));
    // Without a sign-in, mail for elsewhere is refused at RCPT and the refusal comes back as it is.
    auto relay = zonder.verstuur("iemand@elders.example", "s", "t", "", std::nullopt);
    ASSERT_FALSE(relay);
    EXPECT_TRUE(relay.error().tekst().starts_with("554 5.7.1 <iemand@elders.example>: Relay access denied"))
        << relay.error().tekst();
    // 535 is the SMTP reply for refused credentials. The client puts its own stage in front and
    // keeps the server's code and text.
    met.Wachtwoord = "fout";
    auto fout = met.verstuur("melder@test.local", "s", "t", "", std::nullopt);
    ASSERT_FALSE(fout);
    EXPECT_TRUE(fout.error().tekst().starts_with("aanmelden bij de mailserver: 535 ")) << fout.error().tekst();
}

// One rule for IMAP, POP3 and SMTP: a password goes without TLS only to this computer (any
// loopback address); to another computer the sign-in is refused before it is sent.
TEST_F(MailPeers, PasswordTravelsInTheClearOnlyToThisComputer) {
    // A server that offers AUTH but no STARTTLS, on loopback addresses.
    for (const char* host : {"127.0.0.2", "127.0.0.1"}) {
        // Each loopback address has its own server port. The name is compared as a std::string
        // because comparing two const char pointers would compare addresses, not text.
        Smtp lokaal = smtp(
            poort(host == std::string("127.0.0.2") ? "MAILPEERS_SMTP_PLAIN_PORT" : "MAILPEERS_SMTP_PLAIN_LOCAL_PORT"),
            host);
        auto l = lokaal.verstuur("melder@test.local", "s", "t", "", std::nullopt);
        EXPECT_TRUE(l) << host << ": " << l.error().tekst();
    }
    // The full text is compared, not a beginning, so nothing from a server can be in it. Each
    // protocol puts its own stage in front, while FoutCode gives the same code for both.
    const std::string geweigerd =
        "onversleutelde verbinding naar een andere computer: het wachtwoord wordt niet verstuurd";
    Imap i = imap("melder", false, poort("MAILPEERS_IMAP_PORT"));
    i.Host = "mail.example.org";
    Pop3 p = pop3("melder", false, poort("MAILPEERS_POP3_PORT"));
    p.Host = "mail.example.org";
    auto ri = i.Haal();
    ASSERT_FALSE(ri);
    EXPECT_EQ(ri.error().tekst(), "aanmelden bij IMAP mislukt: " + geweigerd);
    EXPECT_EQ(FoutCode(ri.error()), "mail.fout_onversleuteld");
    // IMAP was tried through Haal and POP3 goes through Test, so the rule is seen to hold for
    // fetching as well as for the check before saving.
    auto rp = p.Test();
    ASSERT_FALSE(rp);
    EXPECT_EQ(rp.error().tekst(), "POP3-wachtwoord geweigerd: " + geweigerd);
    EXPECT_EQ(FoutCode(rp.error()), "mail.fout_onversleuteld");
}

TEST_F(MailPeers, EachStageHasItsOwnError) {
    int dicht = vrijePoort();
    std::string d = std::to_string(dicht);
    // doe makes one attempt and begin is how its error must start; the rest of the text may vary.
    // SSL on the plain POP3 port must fail in the handshake, whereas the IMAP client upgrades such
    // a connection with STARTTLS.
    struct Case {
        std::function<Leeg()> doe;
        std::string begin;
    } cases[] = {
        {[&] { return smtp(dicht, "127.0.0.1").verstuur("melder@test.local", "s", "t", "", std::nullopt); },
         "mailserver niet bereikbaar: connect 127.0.0.1:" + d + ": Connection refused"},
        {[&] {
             // Trust is withdrawn for this one attempt. The result is kept in r so that trust can
             // be restored before returning; the later case with a wrong IMAP password needs a
             // working TLS connection to reach the sign-in.
             vertrouwCa(false);
             auto r = smtp(poort("MAILPEERS_SMTP_PORT")).verstuur("melder@test.local", "s", "t", "", std::nullopt);
             vertrouwCa(true);
             return r;
         },
         "TLS: TLS handshake: certificate verify failed"},
        {[&] { return alsLeeg(imap("melder", false, dicht).Haal()); },
         "IMAP-server niet bereikbaar: connect localhost:" + d},
        {[&] {
             Imap i = imap("melder", true, poort("MAILPEERS_IMAPS_PORT"));
             i.Wachtwoord = "fout";
             return alsLeeg(i.Haal());
         },
         "aanmelden bij IMAP mislukt: [AUTHENTICATIONFAILED]"},
        {[&] { return alsLeeg(pop3("melder", false, dicht).Haal()); },
         "POP3-server niet bereikbaar: connect localhost:" + d},
        {[&] { return alsLeeg(pop3("melder", true, poort("MAILPEERS_POP3_PORT")).Haal()); },
         "POP3-server niet bereikbaar: TLS handshake: "},
        {[&] {
             Pop3 p = pop3("melder", false, poort("MAILPEERS_POP3_PORT"));
             p.Wachtwoord = "fout";
             return alsLeeg(p.Haal());
         },
         "POP3-wachtwoord geweigerd: -ERR "},
    };
    // The cases run in order, and an attempt that unexpectedly succeeds ends the test, since there
    // is then no error to read.
    for (auto& c : cases) {
        auto r = c.doe();
        ASSERT_FALSE(r) << c.begin;
        EXPECT_TRUE(r.error().tekst().starts_with(c.begin)) << r.error().tekst();
    }
}

TEST_F(MailPeers, TicketReplyFromTheSeededMessageTextReachesTheCaller) {
    // Declared before the store, so it is destroyed after it and the directory outlives the open
    // database.
    store::test::TijdelijkeMap map;
    auto geopend = store::Store::Open((map.pad() / "desk.db").string());
    ASSERT_TRUE(geopend) << geopend.error().tekst();
    store::Store& st = **geopend;
    ASSERT_TRUE(st.Seed());
    // The helper can fail with an ASSERT of its own, which would leave only the helper; this
    // wrapper ends the test as well.
    ASSERT_NO_FATAL_FAILURE(peers::zetMailserver(st));
    ASSERT_TRUE(st.ZetInstelling("organisatie_naam", "Servicedesk Zuid"));
    // The password is stored sealed.
    ASSERT_NE(st.Instelling("smtp_geheim"), env("MAILPEERS_PASSWORD"));

    store::Ticket ticket;
    ticket.Nummer = "T-2026-0042";
    ticket.Onderwerp = "Printer kapot – derde verdieping";
    ticket.MelderEmail = "ticket@test.local";
    ticket.MelderNaam = "Jan de Vries";
    // The reply has a line that starts with a dot, to show that it reaches the caller with exactly
    // that one dot.
    auto r = stuurTicketMail(st, "mail_antwoord", "Wij komen morgen.\n.Met vriendelijke groet", {}, ticket,
                             "In behandeling", {});
    ASSERT_TRUE(r) << r.error().tekst();
    wachtOp("ticket", 1);

    auto pas = imap("ticket", true, poort("MAILPEERS_IMAPS_PORT")).Haal();
    ASSERT_TRUE(pas) << pas.error().tekst();
    ASSERT_EQ(pas->Berichten.size(), 1u);
    Gelezen g = leesTerug(pas->Berichten[0].Data);
    // The ticket number goes in brackets before the subject, and the dash outside ASCII must
    // survive the header encoding.
    EXPECT_EQ(g.onderwerp, "[T-2026-0042] Printer kapot – derde verdieping");
    EXPECT_EQ(g.van, "Servicedesk Zuid <desk@test.local>");
    EXPECT_EQ(g.soorten, std::vector<std::string>{"text/plain"});  // no logo set: plain text
    EXPECT_EQ(g.tekst, "Wij komen morgen.\n.Met vriendelijke groet\n\n--\nServicedesk Zuid\n");
    ASSERT_TRUE(pas->Afronden({}));
    (void)st.Close();
}

// ---- the intake against dovecot ----------------------------------------------------

class IntakeOverPeers : public store::test::StoreTest {
  protected:
    // Adds a mailbox on the plain port of its protocol; anything other than "pop3" gets the IMAP
    // port. A failure is recorded and gives id 0.
    int64_t postbus(const std::string& gebruiker, const std::string& protocol) {
        const char* poortNaam = protocol == "pop3" ? "MAILPEERS_POP3_PORT" : "MAILPEERS_IMAP_PORT";
        store::PostbusVelden v{gebruiker + "@test.local", protocol, "localhost", poort(poortNaam), false, false,
                               gebruiker + "@test.local"};
        auto id = store::VoegPostbusToe(*store_, v, env("MAILPEERS_PASSWORD"));
        EXPECT_TRUE(id) << id.error().tekst();
        return id.value_or(0);
    }
    // A failed query gives an empty list, so the callers' checks on the size catch it.
    std::vector<store::Ticket> tickets() {
        return store::Lijst(*store_, store::Filter{}).value_or(std::vector<store::Ticket>{});
    }
    std::string fout(int64_t id) {
        return store::HaalMailAccount(*store_, id).value_or(store::MailAccount{}).LaatsteFout;
    }
};

// Builds a raw message without encoding anything, so a test can put invalid bytes in a header or
// the body. Each line in koppen must end with its own CRLF, because the blank line that starts the
// body follows directly. The default date lies a month after the one used for the old mails.
std::string mailVan(std::string_view van, std::string_view onderwerp, std::string_view id, std::string_view koppen,
                    std::string_view tekst, std::string_view datum = "Mon, 02 Mar 2026 09:00:00 +0000") {
    return "From: " + std::string(van) + "\r\nTo: desk@test.local\r\nSubject: " + std::string(onderwerp) +
           "\r\nDate: " + std::string(datum) + "\r\nMessage-ID: " + std::string(id) + "\r\n" + std::string(koppen) +
           "\r\n" + std::string(tekst) + "\r\n";
}

// Sixty mails the desk cannot read, one too large to fetch, one with a line of 10 MB and two from
// before the mailbox's cut-off wait ahead of a good one: the good one is a ticket after the first pass, the others are
// named once and never fetched again, and POP3 deletes only the mail that became a ticket.
TEST_F(IntakeOverPeers, MailThatCannotBeReadHoldsUpNothingAndIsNamedOnce) {
    for (const std::string protocol : {"imap", "pop3"}) {
        SCOPED_TRACE(protocol);
        const std::string gebruiker = protocol == "imap" ? "opzij" : "opzijpop";
        // One counter runs through all the mails, so the good one gets the highest number, 65, and
        // waits behind the other 64.
        int n = 0;
        for (int i = 1; i <= 60; ++i)
            legNeer(gebruiker, ++n,
                    mailVan("a@klant.nl", "onleesbaar", "<o" + std::to_string(i) + "@klant.nl>",
                            "Content-Type: text/plain; charset=x-niemand-kent-het\r\n", "x"));
        // 42u << 20 is 42 MiB, which is over the size the intake will fetch.
        legNeer(gebruiker, ++n, mailVan("g@klant.nl", "groot", "<groot@klant.nl>", "", std::string(42u << 20, 'g')));
        // 10 MB without a line break, as badly made HTML mail has.
        legNeer(gebruiker, ++n, mailVan("l@klant.nl", "lang", "<lang@klant.nl>", "", std::string(10u << 20, 'l')));
        for (int i = 1; i <= 2; ++i)
            legNeer(gebruiker, ++n,
                    mailVan("oud@klant.nl", "oud", "<oud" + std::to_string(i) + "@klant.nl>", "", "x",
                            "Mon, 02 Feb 2026 09:00:00 +0000"));
        legNeer(gebruiker, ++n, mailVan("b@klant.nl", "goed", "<goed@klant.nl>", "", "Het werkt niet."));
        const int64_t id = postbus(gebruiker, protocol);
        ASSERT_NO_FATAL_FAILURE();

        ASSERT_TRUE(Ronde(*store_));
        auto l = tickets();
        ASSERT_EQ(l.size(), 1u);
        EXPECT_EQ(l[0].Onderwerp, "goed");
        // n is the sum of the reasons: 60 + 1 + 1 = 62. The two mails from before the cut-off are
        // skipped without being counted.
        EXPECT_EQ(store::LeesWaarden(fout(id)), (store::ToestandWaarden{{"code", "mail.opzij_melding"},
                                                                        {"n", "62"},
                                                                        {"mail.opzij.onleesbaar", "60"},
                                                                        {"mail.opzij.regel_te_lang", "1"},
                                                                        {"mail.opzij.te_groot", "1"}}));
        const std::size_t overOpServer = peers::bestanden(gebruiker).size();
        // 65 files were laid down. IMAP leaves them all on the server; POP3 deletes the one that
        // became a ticket, which leaves 64.
        EXPECT_EQ(overOpServer, protocol == "imap" ? 65u : 64u);

        // A second pass finds nothing new: no notice, no ticket, nothing deleted.
        ASSERT_TRUE(Ronde(*store_));
        EXPECT_EQ(fout(id), "");
        EXPECT_EQ(tickets().size(), 1u);
        EXPECT_EQ(peers::bestanden(gebruiker).size(), overOpServer);
        // The next round of the loop uses the same store. The mailbox is switched off so that
        // Ronde no longer visits it, and the tickets are removed so that the count starts at zero
        // again.
        ASSERT_TRUE(store::ZetPostbusActief(*store_, id, false));
        sql("DELETE FROM tickets");
    }
}

// Mail whose character sets are missing, wrong or split over encoded words becomes tickets whose
// every text is valid UTF-8 and reads as the sender meant it where that can be known.
TEST_F(IntakeOverPeers, MailInAnyCharsetBecomesTicketsOfValidUtf8) {
    // The first four fields go into the mail and the last three are what the ticket must show.
    // verwachtOnderwerp is also the key for finding the ticket, so it must be unique. Bytes
    // without a usable charset are read as Windows-1252: \x93 and \x94 become curly quotes. In the
    // third case one letter is split over two encoded words, so these must be joined before
    // decoding.
    struct Geval {
        std::string van, onderwerp, koppen, tekst, verwachtOnderwerp, verwachtNaam, verwachtTekst;
    } gevallen[] = {
        {"\xB2\xE2\xCA\xD4 <a1@klant.nl>", "\xB2\xE2 kaal", "", "x", "²â kaal", "²âÊÔ", "x"},
        {"a2@klant.nl", "=?utf-8?B?UHJpbnRlciBrYXBvdA===?=", "", "x", "Printer kapot", "", "x"},
        {"a3@klant.nl", "=?utf-8?B?Y2Fmw6?= =?utf-8?B?k=?= dicht", "", "x", "café dicht", "", "x"},
        {"a4@klant.nl", "utf-8 dat het niet is", "Content-Type: text/plain; charset=utf-8\r\n", "Caf\xE9",
         "utf-8 dat het niet is", "", "Café"},
        {"a5@klant.nl", "geen tekenset", "", "\x93ja\x94", "geen tekenset", "", "“ja”"},
        {"=?gb2312?B?suLK1A==?= <a6@klant.nl>", "=?gb2312?B?suLK1A==?=", "", "x", "测试", "测试", "x"},
    };
    int n = 0;
    for (const auto& g : gevallen) {
        ++n;
        // The number sets the order in the maildir and also makes each Message-ID unique.
        legNeer("tekens", n, mailVan(g.van, g.onderwerp, "<t" + std::to_string(n) + "@klant.nl>", g.koppen, g.tekst));
    }
    postbus("tekens", "imap");
    ASSERT_NO_FATAL_FAILURE();
    ASSERT_TRUE(Ronde(*store_));
    auto l = tickets();
    // Each mail must give exactly one ticket; a wrong charset label may not cost a message.
    ASSERT_EQ(l.size(), std::size(gevallen));
    for (const auto& g : gevallen) {
        auto t = std::find_if(l.begin(), l.end(),
                              [&](const store::Ticket& x) { return x.Onderwerp == g.verwachtOnderwerp; });
        // Fatal, because t is dereferenced below.
        ASSERT_NE(t, l.end()) << g.verwachtOnderwerp;
        EXPECT_EQ(t->MelderNaam, g.verwachtNaam);
        EXPECT_EQ(t->Beschrijving, g.verwachtTekst);
        // The address has no expected value in the table, but it too must be valid UTF-8.
        for (const std::string& tekst : {t->Onderwerp, t->MelderNaam, t->Beschrijving, t->MelderEmail})
            EXPECT_TRUE(text::ValidUtf8(tekst)) << tekst;
    }
}

}  // namespace
}  // namespace orvanta::mail
