// The mail intake over a real store, with a reader that hands out scripted
// raw messages and records which of them the pass settled.
#include "mail/intake.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>

#include "store/adressen.h"
#include "store/bijlagen.h"
#include "store/gebruikers.h"
#include "store/postvakken.h"
#include "store/reacties.h"
#include "store/teksten.h"
#include "store/testhulp.h"
#include "store/tickets.h"
#include "store/toestand.h"

namespace orvanta::mail {
namespace {

// A mailbox in memory: every pass offers the messages not yet settled.
class Speelbus : public Lezer {
  public:
    Uitkomst<Ophaling> Haal(store::Store&, const store::MailAccount&, const std::string& wachtwoord,
                            store::Moment) const override {
        wachtwoorden.push_back(wachtwoord);
        if (weigering) return std::unexpected(*weigering);
        std::vector<RuwBericht> nu;
        for (std::uint32_t i = 0; i < berichten.size(); ++i) {
            if (afgerond.contains(i + 1)) continue;
            ++aangeboden;
            if (teGroot.contains(i + 1)) {
                nu.push_back({i + 1, {}, true, kMaxBericht + 1, "pop3-uidl:groot" + std::to_string(i + 1)});
            } else if (auto f = onderbroken.find(i + 1); f != onderbroken.end()) {
                RuwBericht b{i + 1, {}, false, 0, "pop3-uidl:breekt" + std::to_string(i + 1)};
                b.Onderbroken = f->second;
                nu.push_back(std::move(b));
            } else {
                nu.push_back({i + 1, berichten[i], false, berichten[i].size(), {}});
            }
        }
        return Ophaling(
            std::move(nu),
            [this](std::span<const std::uint32_t> klaar, std::span<const std::uint32_t> houden) -> Leeg {
                afgerond.insert(klaar.begin(), klaar.end());
                bewaard.insert(houden.begin(), houden.end());
                return {};
            },
            [] {});
    }
    std::vector<std::string> berichten;
    std::set<std::uint32_t> teGroot;            // offered as too large, not downloaded
    std::map<std::uint32_t, Fout> onderbroken;  // the connection breaks while reading these
    mutable std::set<std::uint32_t> afgerond;   // settled
    mutable std::set<std::uint32_t> bewaard;    // settled, to stay on a POP3 server
    mutable int aangeboden = 0;
    mutable std::vector<std::string> wachtwoorden;
    std::optional<Fout> weigering;  // the server's refusal of every pass
};

class Intake : public store::test::StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        ASSERT_FALSE(HasFailure());
        ZetLezer("imap", bus_);
        store::PostbusVelden v{"servicedesk@desk.nl", "imap", "localhost", 993, true, false, "servicedesk"};
        auto id = store::VoegPostbusToe(*store_, v, " geheim met spaties ");
        ASSERT_TRUE(id) << id.error().tekst();
        postbus_ = *id;
    }
    void TearDown() override {
        ZetLezer("imap", nullptr);
        StoreTest::TearDown();
    }

    // A mail dated at the store's clock; `koppen` are extra header lines.
    std::string mail(std::string_view van, std::string_view onderwerp, std::string_view tekst, std::string_view id = "",
                     std::string_view koppen = "") {
        std::string m = "From: " + std::string(van) +
                        "\r\nTo: servicedesk@desk.nl\r\nSubject: " + std::string(onderwerp) +
                        "\r\nDate: Mon, 02 Mar 2026 09:00:00 +0000\r\n";
        if (!id.empty()) m += "Message-ID: " + std::string(id) + "\r\n";
        m += std::string(koppen) + "\r\n" + std::string(tekst) + "\r\n";
        return m;
    }
    std::vector<store::Ticket> tickets() {
        auto l = store::Lijst(*store_, store::Filter{});
        EXPECT_TRUE(l) << l.error().tekst();
        return l.value_or(std::vector<store::Ticket>{});
    }
    store::MailAccount postbus() {
        auto p = store::HaalMailAccount(*store_, postbus_);
        EXPECT_TRUE(p);
        return p.value_or(store::MailAccount{});
    }
    std::vector<store::Comment> reacties(int64_t ticket) {
        auto c = store::Comments(*store_, ticket);
        EXPECT_TRUE(c);
        return c.value_or(std::vector<store::Comment>{});
    }

    std::shared_ptr<Speelbus> bus_ = std::make_shared<Speelbus>();
    int64_t postbus_ = 0;
};

TEST_F(Intake, NewMailBecomesATicketWithItsAttachmentUnderASafeName) {
    const std::string pdf = "%PDF-1.4 inhoud";
    bus_->berichten.push_back(
        "From: Piet <piet@klant.nl>\r\nSubject: Printer kapot\r\nMessage-ID: <a1@klant.nl>\r\n"
        "Date: Mon, 02 Mar 2026 09:00:00 +0000\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"g\"\r\n\r\n--g\r\nContent-Type: text/plain\r\n\r\n"
        "Hij doet niets.\r\n--g\r\nContent-Type: application/pdf\r\n"
        "Content-Disposition: attachment; filename=\"../../etc/\x01pass..wd.pdf\"\r\n\r\n" +
        pdf + "\r\n--g--\r\n");
    std::vector<store::Ticket> bevestigd;
    ASSERT_TRUE(Ronde(*store_, [&](const store::Ticket& t) { bevestigd.push_back(t); }));
    auto l = tickets();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].Onderwerp, "Printer kapot");
    EXPECT_EQ(l[0].MelderEmail, "piet@klant.nl");
    EXPECT_EQ(l[0].Kanaal, "mail");
    EXPECT_EQ(l[0].MailAccountID, postbus_);
    EXPECT_EQ(bus_->wachtwoorden, std::vector<std::string>{" geheim met spaties "});
    EXPECT_EQ(bus_->afgerond, (std::set<std::uint32_t>{1}));
    ASSERT_EQ(bevestigd.size(), 1u);
    EXPECT_EQ(bevestigd[0].Nummer, l[0].Nummer);

    auto bijlagen = store::Bijlagen(*store_, l[0].ID);
    ASSERT_TRUE(bijlagen);
    ASSERT_EQ(bijlagen->size(), 1u);
    EXPECT_EQ((*bijlagen)[0].Bestandsnaam, "pass_wd.pdf");
    auto bestand = store::BijlageVan(*store_, (*bijlagen)[0].ID);
    ASSERT_TRUE(bestand);
    EXPECT_TRUE(bestand->Pad.starts_with("uploads/" + l[0].Nummer + "/")) << bestand->Pad;
    EXPECT_TRUE(bestand->Pad.ends_with("-pass_wd.pdf")) << bestand->Pad;
    std::ifstream in(std::filesystem::path(store_->Data()) / bestand->Pad, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), pdf);
    EXPECT_EQ(postbus().LaatsteFout, "");
    EXPECT_FALSE(postbus().LaatsteControle.empty());

    // Offered again (not marked read), the recorded message is only settled.
    bus_->afgerond.clear();
    ASSERT_TRUE(Ronde(*store_));
    EXPECT_EQ(tickets().size(), 1u);
    EXPECT_EQ(bus_->afgerond, (std::set<std::uint32_t>{1}));
}

TEST_F(Intake, SubjectOfOnlyAReplyPrefixStillBecomesATicket) {
    bus_->berichten = {mail("a@klant.nl", "Re:", "x", "<r1@klant.nl>"), mail("b@klant.nl", "", "y", "<r2@klant.nl>"),
                       mail("c@klant.nl", "RE: Fwd: " + std::string(200, 'k'), "z", "<r3@klant.nl>")};
    ASSERT_TRUE(Ronde(*store_));
    std::set<std::string> onderwerpen;
    for (const auto& t : tickets()) onderwerpen.insert(t.Onderwerp);
    EXPECT_EQ(onderwerpen, (std::set<std::string>{"(geen onderwerp)", std::string(120, 'k')}));
    EXPECT_EQ(tickets().size(), 3u);
    EXPECT_EQ(postbus().LaatsteFout, "");
}

// One message that cannot be stored does not hold up the others: they are settled, it stays
// and becomes a ticket once the fault is gone. Nothing of it is kept meanwhile.
TEST_F(Intake, AFailingMessageStaysAndTheOthersAreSettled) {
    sql("CREATE TRIGGER stuk BEFORE INSERT ON tickets WHEN NEW.onderwerp = 'boem' "
        "BEGIN SELECT RAISE(ABORT, 'schijf vol'); END");
    bus_->berichten = {mail("a@klant.nl", "een", "1", "<f1@x>"), mail("nieuw@klant.nl", "boem", "2", "<f2@x>"),
                       mail("c@klant.nl", "drie", "3")};
    ASSERT_TRUE(Ronde(*store_));
    EXPECT_EQ(tickets().size(), 2u);
    EXPECT_EQ(bus_->afgerond, (std::set<std::uint32_t>{1, 3}));
    EXPECT_EQ(postbus().LaatsteFout, "toestand.fout_algemeen");
    EXPECT_FALSE(store::GebruikerVoorEmail(*store_, "nieuw@klant.nl")) << "the caller made for it was rolled back";
    auto bekend = store::BerichtBekend(*store_, postbus_, "<f2@x>");
    ASSERT_TRUE(bekend);
    EXPECT_FALSE(*bekend);

    sql("DROP TRIGGER stuk");
    ASSERT_TRUE(Ronde(*store_));
    EXPECT_EQ(tickets().size(), 3u);
    EXPECT_EQ(bus_->afgerond, (std::set<std::uint32_t>{1, 2, 3}));
    EXPECT_EQ(postbus().LaatsteFout, "");
}

// A mailbox that cannot be read keeps the kind of its failure as a catalogue code (the
// server's own words go to the log), and the pass says it did not end well.
TEST_F(Intake, AFailedMailboxKeepsTheKindOfItsFailure) {
    struct Geval {
        Fout weigering;
        std::string code;
    } gevallen[] = {
        {Fout("connect 127.0.0.1:1: Connection refused", FoutSoort::verbinding), "toestand.fout_verbinding"},
        {Fout("LOGIN: [AUTHENTICATIONFAILED] Authentication failed.", FoutSoort::aanmelding),
         "toestand.fout_aanmelding"},
        {Fout("TLS handshake: certificate verify failed", FoutSoort::certificaat), "toestand.fout_certificaat"},
        {Fout("geen antwoord binnen 30000 ms", FoutSoort::tijdslimiet), "toestand.fout_tijdslimiet"},
        {Fout("Graph geeft 403: {\"error\":{}}", FoutSoort::extern_, 403), "toestand.fout_weigering"},
    };
    for (const auto& g : gevallen) {
        bus_->weigering = g.weigering;
        const RondeUitslag uitslag = Ronde(*store_);
        ASSERT_TRUE(uitslag);
        ASSERT_TRUE(uitslag.fout) << g.code;
        EXPECT_EQ(uitslag.fout->soort(), g.weigering.soort()) << g.code;
        EXPECT_EQ(postbus().LaatsteFout, g.code);
    }
    bus_->weigering.reset();
    EXPECT_FALSE(Ronde(*store_).fout);
    EXPECT_EQ(postbus().LaatsteFout, "");
}

// A full disk: no mail can be stored, and the pass says so rather than "fetched"; the mail
// stays on the server for the next pass.
TEST_F(Intake, AFullDiskIsAFailedPass) {
    bus_->berichten = {mail("a@klant.nl", "een", std::string(64 * 1024, 'x'), "<v1@x>")};
    auto paginas = store_->Schrijf([](sqlite::Database& d) { return d.queryInt("PRAGMA page_count"); });
    ASSERT_TRUE(paginas);
    sql("PRAGMA max_page_count = " + std::to_string(*paginas));
    const RondeUitslag uitslag = Ronde(*store_);
    ASSERT_TRUE(uitslag.fout);
    EXPECT_TRUE(uitslag.fout->is(FoutSoort::schijfVol)) << uitslag.fout->tekst();
    EXPECT_TRUE(bus_->afgerond.empty());
    EXPECT_TRUE(tickets().empty());
}

// The ticket and the record of its message are one write: when the record fails, no ticket stays.
TEST_F(Intake, TicketAndRecordAreKeptTogether) {
    sql("CREATE TRIGGER stuk BEFORE INSERT ON mail_messages BEGIN SELECT RAISE(ABORT, 'kapot'); END");
    bus_->berichten = {
        mail("a@klant.nl", "een", "1", "<k1@x>", "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=g\r\n") +
        "--g\r\nContent-Type: text/plain\r\n\r\ntekst\r\n--g\r\nContent-Type: application/pdf; "
        "name=scan.pdf\r\n\r\npdf\r\n--g--\r\n"};
    ASSERT_TRUE(Ronde(*store_));
    EXPECT_TRUE(tickets().empty());
    EXPECT_TRUE(bus_->afgerond.empty());
    // The attachment written for the rolled-back ticket is gone again.
    std::size_t bestanden = 0;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(std::filesystem::path(store_->Data()) / "uploads", ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        bestanden += it->is_regular_file() ? 1 : 0;
    EXPECT_EQ(bestanden, 0u);
}

TEST_F(Intake, FirstReadLeavesOlderMailAloneAndRecordsPerMailbox) {
    std::string oud = mail("a@klant.nl", "oud", "1", "<o1@x>");
    oud.replace(oud.find("09:00:00"), 8, "08:49:00");
    bus_->berichten = {oud, mail("b@klant.nl", "nieuw", "2", "<n1@x>")};
    ASSERT_TRUE(Ronde(*store_));
    auto l = tickets();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].Onderwerp, "nieuw");
    EXPECT_EQ(bus_->afgerond, (std::set<std::uint32_t>{1, 2}));
    EXPECT_EQ(store::TijdTekst(Vanaf(*store_, postbus_)), store::TijdTekst(nu - std::chrono::minutes(10)));
    // The cut-off does not move on later passes.
    nu += std::chrono::hours(5);
    EXPECT_EQ(store::TijdTekst(Vanaf(*store_, postbus_)),
              store::TijdTekst(nu - std::chrono::hours(5) - std::chrono::minutes(10)));

    // The same message in a second mailbox is handled there.
    store::PostbusVelden v{"tweede@desk.nl", "imap", "localhost", 993, true, false, "tweede"};
    ASSERT_TRUE(store::VoegPostbusToe(*store_, v, ""));
    ASSERT_TRUE(store::ZetPostbusActief(*store_, postbus_, false));  // the scripted mailbox is shared
    nu -= std::chrono::hours(5);
    bus_->afgerond.clear();
    bus_->berichten = {mail("b@klant.nl", "nieuw", "2", "<n1@x>")};
    ASSERT_TRUE(Ronde(*store_));
    EXPECT_EQ(tickets().size(), 2u);
}

// Replies by ticket number: the caller's and CC's mail is a public comment and wakes a waiting
// ticket; an agent's address counts only when the receiving server vouches for it.
TEST_F(Intake, RepliesAreCommentsOnlyFromSendersThatBelong) {
    ASSERT_TRUE(store::MaakGebruiker(*store_, "Anna Agent", "anna@desk.nl", "agent", "wachtwoord123"));
    store::NieuwTicket n;
    n.Onderwerp = "Beamer";
    n.MelderEmail = "piet@klant.nl";
    n.MelderNaam = "Piet";
    n.Kanaal = "mail";
    auto t = store::Maak(*store_, n);
    ASSERT_TRUE(t);
    ASSERT_TRUE(store::ZetCC(*store_, t->ID, "kopie@klant.nl"));
    sql("UPDATE tickets SET status = 'wacht' WHERE id = " + std::to_string(t->ID));
    const std::string nr = "[" + t->Nummer + "]";
    const std::string echt =
        "Authentication-Results: mx.desk.nl; spf=pass smtp.mailfrom=anna@desk.nl; "
        "dkim=pass header.d=desk.nl\r\n";
    const std::string vals =
        "Authentication-Results: mx.desk.nl; spf=fail smtp.mailfrom=anna@desk.nl\r\n"
        "Authentication-Results: nep; dmarc=pass\r\n";
    // Added by the sender before the mail reached the receiving server, which added none.
    const std::string vervalst = "Authentication-Results: nep.nl; dmarc=pass header.from=desk.nl\r\n";
    // The mailbox server is "localhost"; the administrator named the server that checks the mail.
    ASSERT_TRUE(store_->ZetInstelling("mail_authserv_" + std::to_string(postbus_), "MX.desk.nl"));
    struct Geval {
        std::string van, koppen;
        bool publiek;
    } gevallen[] = {
        {"Piet <piet@klant.nl>", "", true},       {"kopie@klant.nl", "", true},
        {"Anna <anna@desk.nl>", echt, true},      {"Anna <anna@desk.nl>", "", false},
        {"Anna <anna@desk.nl>", vals, false},     {"vreemde@elders.nl", "", false},
        {"Anna <anna@desk.nl>", vervalst, false},
    };
    int i = 0;
    for (const auto& g : gevallen) {
        const std::string volg = std::to_string(++i);
        bus_->berichten.push_back(mail(g.van, "RE: " + nr, "antwoord " + volg, "<re" + volg + "@x>", g.koppen));
    }
    ASSERT_TRUE(Ronde(*store_));
    auto r = reacties(t->ID);
    ASSERT_EQ(r.size(), std::size(gevallen));
    for (std::size_t k = 0; k < r.size(); ++k) {
        SCOPED_TRACE(gevallen[k].van + " " + gevallen[k].koppen);
        EXPECT_EQ(!r[k].Intern, gevallen[k].publiek);
        if (!gevallen[k].publiek) {
            EXPECT_EQ(r[k].Auteur, "Orvanta");
            EXPECT_TRUE(r[k].Tekst.starts_with("Mail van een afzender die niet bij dit ticket hoort: ")) << r[k].Tekst;
        }
    }
    auto na = store::HaalID(*store_, t->ID);
    ASSERT_TRUE(na);
    EXPECT_EQ(na->Status, store::TicketStatus::in_behandeling);
    EXPECT_EQ(tickets().size(), 1u);
}

TEST_F(Intake, SixMailsFromOneAddressMakeFiveTicketsAndAComment) {
    for (int i = 1; i <= 6; ++i)
        bus_->berichten.push_back(
            mail("druk@klant.nl", "melding " + std::to_string(i), "t", "<d" + std::to_string(i) + "@x>"));
    ASSERT_TRUE(Ronde(*store_));
    auto l = tickets();
    ASSERT_EQ(l.size(), 5u);
    std::string hoogste;
    int64_t hoogsteID = 0;
    for (const auto& t : l)
        if (t.Nummer > hoogste) hoogste = t.Nummer, hoogsteID = t.ID;
    auto r = reacties(hoogsteID);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].Tekst, "melding 6\n\nt");
}

TEST_F(Intake, AttachmentsTooLargeToKeepAreNamedInANote) {
    std::string groot(kMaxBijlage + 10, 'a');
    bus_->berichten.push_back(
        "From: a@klant.nl\r\nSubject: grote bijlage\r\nMessage-ID: <g1@x>\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"g\"\r\n\r\n--g\r\nContent-Type: text/plain\r\n\r\nzie bijlage\r\n"
        "--g\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; "
        "filename=\"film.mp4\"\r\n\r\n" +
        groot + "\r\n--g--\r\n");
    ASSERT_TRUE(Ronde(*store_));
    auto l = tickets();
    ASSERT_EQ(l.size(), 1u);
    auto r = reacties(l[0].ID);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_TRUE(r[0].Intern);
    EXPECT_NE(r[0].Tekst.find("film.mp4"), std::string::npos) << r[0].Tekst;
}

TEST_F(Intake, OwnMailBouncesAndFiltersMakeNoTicket) {
    ASSERT_TRUE(store_->ZetInstelling("smtp_van", "Desk@Desk.nl"));
    auto t = store::Maak(*store_, {.Onderwerp = "x", .MelderEmail = "a@klant.nl", .Kanaal = "mail"});
    ASSERT_TRUE(t);
    bus_->berichten = {mail("desk@desk.nl", "eigen", "1", "<e1@x>"),
                       mail("MAILER-DAEMON@elders.nl", "Undeliverable: [" + t->Nummer + "]", "niet bezorgd", "<e2@x>")};
    ASSERT_TRUE(Ronde(*store_));
    EXPECT_EQ(tickets().size(), 1u);
    auto r = reacties(t->ID);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].Auteur, "Mailserver");
    EXPECT_EQ(r[0].Tekst, "Mail kon niet worden afgeleverd (bericht van MAILER-DAEMON@elders.nl).\n\nniet bezorgd");
    EXPECT_EQ(bus_->afgerond, (std::set<std::uint32_t>{1, 2}));
}

TEST_F(Intake, MailWithoutMessageIdIsRecordedByItsDigest) {
    bus_->berichten = {mail("a@klant.nl", "zonder id", "1")};
    ASSERT_TRUE(Ronde(*store_));
    bus_->afgerond.clear();  // the server offers it again, as after a crash before settling
    ASSERT_TRUE(Ronde(*store_));
    EXPECT_EQ(tickets().size(), 1u);
    EXPECT_EQ(bus_->afgerond, (std::set<std::uint32_t>{1}));
}

// Mail that cannot be read or is too large is settled in its first pass: recorded, named in one
// notice with a count, never offered again, and the mail behind it still becomes a ticket.
TEST_F(Intake, UnreadableAndTooLargeMailIsSetAsideOnceAndHoldsNothingUp) {
    for (int i = 1; i <= 60; ++i) {
        bus_->berichten.push_back(mail("a@klant.nl", "onleesbaar " + std::to_string(i), "x",
                                       "<o" + std::to_string(i) + "@x>",
                                       "Content-Type: text/plain; charset=x-onbekend\r\n"));
    }
    bus_->berichten.push_back("");  // the same for a reader that is not even sure it is a mail
    bus_->berichten.push_back(mail("groot@klant.nl", "groot", "x", "<g@x>"));
    bus_->teGroot = {62};
    bus_->berichten.push_back(mail("b@klant.nl", "goed", "x", "<goed@x>"));
    ASSERT_TRUE(Ronde(*store_));
    auto l = tickets();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].Onderwerp, "goed");
    EXPECT_EQ(bus_->afgerond.size(), 63u);
    EXPECT_EQ(bus_->bewaard.size(), 62u);  // all but the ticket's stay on a POP3 server
    EXPECT_FALSE(bus_->bewaard.contains(63));
    EXPECT_EQ(store::LeesWaarden(postbus().LaatsteFout), (store::ToestandWaarden{{"code", "mail.opzij_melding"},
                                                                                 {"n", "62"},
                                                                                 {"mail.opzij.onleesbaar", "61"},
                                                                                 {"mail.opzij.te_groot", "1"}}));
    for (std::string_view sleutel : {"<o60@x>", "pop3-uidl:groot62"}) {
        auto bekend = store::BerichtBekend(*store_, postbus_, sleutel);
        ASSERT_TRUE(bekend);
        EXPECT_TRUE(*bekend) << sleutel;
    }

    bus_->aangeboden = 0;
    ASSERT_TRUE(Ronde(*store_));
    EXPECT_EQ(bus_->aangeboden, 0);
    EXPECT_EQ(postbus().LaatsteFout, "");
}

// A mail that breaks the reading every pass fails the pass (its class on the mailbox's row) and
// stays on the server, until it failed the same way in three passes in a row: then it is set
// aside and stops coming back. A failure of another kind starts the count again. The mail
// behind it became a ticket in the first pass.
TEST_F(Intake, MailFailingTheSameWayInThreePassesIsSetAside) {
    bus_->berichten = {"", mail("b@klant.nl", "goed", "x", "<goed@x>")};
    const FoutSoort soorten[] = {FoutSoort::tijdslimiet, FoutSoort::verbinding, FoutSoort::verbinding,
                                 FoutSoort::verbinding};
    for (std::size_t pas = 0; pas < std::size(soorten); ++pas) {
        SCOPED_TRACE(pas);
        bus_->onderbroken.insert_or_assign(1, Fout("read 127.0.0.1:110: weg", soorten[pas]));
        ASSERT_TRUE(Ronde(*store_));
        EXPECT_EQ(tickets().size(), 1u);
        const bool opzij = pas == 3;
        EXPECT_EQ(bus_->afgerond.contains(1), opzij);
        if (!opzij) {
            EXPECT_EQ(postbus().LaatsteFout, pas == 0 ? "toestand.fout_tijdslimiet" : "toestand.fout_verbinding");
        }
    }
    EXPECT_EQ(store::LeesWaarden(postbus().LaatsteFout),
              (store::ToestandWaarden{{"code", "mail.opzij_melding"}, {"n", "1"}, {"mail.opzij.herhaald", "1"}}));
    EXPECT_TRUE(bus_->bewaard.contains(1));
    auto bekend = store::BerichtBekend(*store_, postbus_, "pop3-uidl:breekt1");
    EXPECT_TRUE(bekend && *bekend);
    // Nothing is left to count once the mailbox had a good pass.
    ASSERT_TRUE(Ronde(*store_));
    EXPECT_TRUE(store::HaalToestandWaarden(*store_, store::toestand::MailPogingen).empty());
}

// Only mail that made a ticket, comment or note may be deleted from a POP3 server: mail from
// before the cut-off, own mail, filtered mail and bounces without a ticket stay.
TEST_F(Intake, OnlyMailThatMadeSomethingMayBeDeleted) {
    ASSERT_TRUE(store_->ZetInstelling("smtp_van", "desk@desk.nl"));
    auto t = store::Maak(*store_, {.Onderwerp = "x", .MelderEmail = "a@klant.nl", .Kanaal = "mail"});
    ASSERT_TRUE(t);
    ASSERT_TRUE(store::MaakMailFilter(*store_, "*@reclame.nl", "", "test", ""));
    std::string oud = mail("a@klant.nl", "oud", "1", "<p1@x>");
    oud.replace(oud.find("09:00:00"), 8, "08:00:00");
    bus_->berichten = {oud,
                       mail("desk@desk.nl", "eigen", "2", "<p2@x>"),
                       mail("x@reclame.nl", "aanbieding", "3", "<p3@x>"),
                       mail("MAILER-DAEMON@elders.nl", "Undeliverable: zomaar", "4", "<p4@x>"),
                       mail("MAILER-DAEMON@elders.nl", "Undeliverable: [" + t->Nummer + "]", "5", "<p5@x>"),
                       mail("a@klant.nl", "Re: [" + t->Nummer + "]", "6", "<p6@x>"),
                       mail("n@klant.nl", "nieuw", "7", "<p7@x>")};
    ASSERT_TRUE(Ronde(*store_));
    EXPECT_EQ(bus_->afgerond, (std::set<std::uint32_t>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(bus_->bewaard, (std::set<std::uint32_t>{1, 2, 3, 4}));
}

// A pass that runs holds the lock: a second one (the "fetch now" button) returns at once.
TEST_F(Intake, PassesNeverOverlap) {
    class Traag : public Lezer {
      public:
        Uitkomst<Ophaling> Haal(store::Store&, const store::MailAccount&, const std::string&,
                                store::Moment) const override {
            if (keer++ == 0) {
                binnen.set_value();
                los.get_future().wait();
            }
            return Ophaling(
                {}, [](std::span<const std::uint32_t>, std::span<const std::uint32_t>) -> Leeg { return {}; }, [] {});
        }
        mutable std::promise<void> binnen, los;
        mutable std::atomic<int> keer = 0;
    };
    auto traag = std::make_shared<Traag>();
    ZetLezer("imap", traag);
    std::future<RondeUitslag> eerste = std::async(std::launch::async, [&] { return Ronde(*store_); });
    traag->binnen.get_future().wait();
    EXPECT_FALSE(Ronde(*store_));
    traag->los.set_value();
    EXPECT_TRUE(eerste.get());
    EXPECT_TRUE(Ronde(*store_)) << "free again";
}

TEST(IntakeRegels, AttachmentNames) {
    struct {
        std::string in, uit;
    } gevallen[] = {
        {"rapport.pdf", "rapport.pdf"},
        {"../../etc/passwd", "passwd"},
        {"C:\\Users\\x\\..\\scan.png", "scan.png"},
        {"a..b..c", "a_b_c"},
        {"regel\r\nKop: x.txt", "regelKop: x.txt"},
        {"..", "_"},
        {"map/", "bijlage"},
        {"", "bijlage"},
        {".", "bijlage"},
        {"\xff\xfe.bin", "bijlage"},
        {std::string(300, 'x'), std::string(120, 'x')},
    };
    for (const auto& g : gevallen) EXPECT_EQ(veiligeBijlageNaam(g.in), g.uit) << g.in;
}

TEST(IntakeRegels, TicketNumberAndSubject) {
    EXPECT_EQ(ticketNummerUit("RE: Printer [2026-000012]"), "2026-000012");
    EXPECT_EQ(ticketNummerUit("[EXTERN] RE: Printer [2026-000012]"), "EXTERN");
    EXPECT_EQ(ticketNummerUit("[ab] geen"), "");
    EXPECT_EQ(ticketOnderwerp("  Re: Fw: Printer  "), "Printer");
    EXPECT_EQ(ticketOnderwerp("Re:"), "(geen onderwerp)");
}

TEST(IntakeRegels, ReceivingServerVerdict) {
    const std::string ruw =
        "Received: x\r\nAuthentication-Results: mx.desk.nl;\r\n dmarc=pass header.from=desk.nl\r\n"
        "Authentication-Results: nep; spf=pass\r\nSubject: s\r\n\r\nAuthentication-Results: body\r\n";
    EXPECT_EQ(eersteKop(ruw, "authentication-results"), "mx.desk.nl; dmarc=pass header.from=desk.nl");
    EXPECT_EQ(eersteKop(ruw, "X-Nergens"), "");
    struct {
        std::string echtheid, van;
        bool ja;
    } gevallen[] = {
        {"mx; dmarc=pass header.from=desk.nl", "anna@desk.nl", true},
        {"mx; dmarc=fail header.from=desk.nl", "anna@desk.nl", false},
        {"mx; dkim=pass header.d=mail.desk.nl", "anna@desk.nl", true},
        {"mx; dkim=pass header.d=aanvaller.nl", "anna@desk.nl", false},
        {"mx; dkim=pass header.d=nietdesk.nl", "anna@desk.nl", false},
        {"mx; spf=pass smtp.mailfrom=anna@desk.nl", "anna@desk.nl", true},
        {"mx; spf=softfail smtp.mailfrom=anna@desk.nl", "anna@desk.nl", false},
        {"mx.desk.nl", "anna@desk.nl", false},  // only the server's id, no result
        // Exchange Online writes no authserv-id.
        {"spf=pass (sender IP is 192.0.2.1) smtp.mailfrom=desk.nl; dkim=none;dmarc=pass action=none "
         "header.from=desk.nl;compauth=pass reason=100",
         "anna@desk.nl", true},
        {"", "anna@desk.nl", false},
    };
    for (const auto& g : gevallen) EXPECT_EQ(AfzenderBevestigd(g.echtheid, g.van), g.ja) << g.echtheid;
}

TEST(IntakeRegels, OnlyTheReceivingServersVerdictCounts) {
    const std::string ruw =
        "Authentication-Results: mx.desk.nl 1; spf=fail\r\nAuthentication-Results: nep;\r\n dmarc=pass\r\n"
        "Subject: s\r\nAuthentication-Results: mx.desk.nl; dmarc=pass\r\n\r\nAuthentication-Results: body\r\n";
    const auto waarden = alleKoppen(ruw, "authentication-results");
    ASSERT_EQ(waarden.size(), 3u);
    EXPECT_EQ(waarden[1], "nep; dmarc=pass");
    const std::string microsoft = "spf=pass smtp.mailfrom=desk.nl;dmarc=pass header.from=desk.nl";
    struct {
        std::vector<std::string> waarden;
        std::string ontvanger, oordeel;
    } gevallen[] = {
        {waarden, "mx.desk.nl", "mx.desk.nl 1; spf=fail"},  // the topmost of that server, not a later one
        {waarden, "NEP", "nep; dmarc=pass"},
        {waarden, "imap.desk.nl", ""},
        {{"nep; dmarc=pass", "mx.desk.nl; spf=fail"}, "mx.desk.nl", "mx.desk.nl; spf=fail"},
        {{microsoft, "nep; dmarc=pass"}, "", microsoft},
        {{"nep; dmarc=pass", microsoft}, "", ""},  // Exchange's own is always on top
        {{}, "", ""},
        {{}, "mx.desk.nl", ""},
    };
    for (const auto& g : gevallen) EXPECT_EQ(OordeelVanOntvanger(g.waarden, g.ontvanger), g.oordeel) << g.ontvanger;
}

TEST_F(Intake, TheMailboxServerIsTrustedUnlessAnotherIsNamed) {
    auto postbus = store::HaalMailAccount(*store_, postbus_);
    ASSERT_TRUE(postbus);
    EXPECT_EQ(VerwachteOntvanger(*store_, *postbus), "localhost");
    ASSERT_TRUE(store_->ZetInstelling("mail_authserv_" + std::to_string(postbus_), " mx.desk.nl "));
    EXPECT_EQ(VerwachteOntvanger(*store_, *postbus), "mx.desk.nl");
    postbus->Protocol = "graph";
    postbus->ID = 0;
    EXPECT_EQ(VerwachteOntvanger(*store_, *postbus), "");
}

}  // namespace
}  // namespace orvanta::mail
