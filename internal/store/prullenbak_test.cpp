/*
 * Puts tickets in the trash, takes them out and wipes them, then reads the tables back to see what
 * each step left behind. The fixture makes callers, tickets and upload files; the store functions
 * under test do the rest. A caller's account goes with his last wiped ticket when the move to the
 * trash asked for it, so several tests follow that mark from the move to the wipe. The clock `nu`
 * moves when a test advances it, which lets trash moments be compared exactly.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "store/event.h"
#include "store/gebruikers.h"
#include "store/reacties.h"
#include "store/store.h"
#include "store/tickets.h"
#include "store/tickettest.h"

namespace orvanta::store {
namespace {

namespace chr = std::chrono;
namespace fs = std::filesystem;
using test::TicketTest;

class PrullenbakTest : public TicketTest {
  protected:
    // A caller with one ticket of his own; with a password when asked.
    std::pair<int64_t, Ticket> melderMetTicket(const std::string& email, bool wachtwoord = false) {
        const int64_t id = store::ZoekOfMaakMelder(*store_, "", email).value();
        if (wachtwoord) {
            // A password is a reason to keep an account: a move with the switch on counts such a
            // caller under `Behouden`, even when no ticket of his is left outside the trash.
            EXPECT_TRUE(store::WijzigWachtwoord(*store_, id, "geheim-wachtwoord"));
        }
        NieuwTicket n = test::nieuwTicket("van " + email);
        n.MelderID = id;
        n.MelderEmail = email;
        return {id, store::Maak(*store_, n).value()};
    }
    // The folders come first, since an ofstream makes a file but not the directories above it.
    void bestand(const fs::path& pad) {
        fs::create_directories(pad.parent_path());
        std::ofstream(pad) << "x";
    }
    bool bestaatGebruiker(int64_t id) {
        return tel("SELECT count(*) FROM users WHERE id = " + std::to_string(id)) == 1;
    }
};

TEST_F(PrullenbakTest, NaarDePrullenbakEnTerug) {
    auto a = maak("a");
    auto b = maak("b");
    ASSERT_TRUE(store::ZetTicketVerwijderd(*store_, a.ID, 1));
    // Without a step of the clock both tickets would carry the same moment, and the order of the
    // list below would prove nothing.
    nu += chr::minutes{1};
    ASSERT_TRUE(store::ZetTicketVerwijderd(*store_, b.ID, 1));
    EXPECT_EQ(store::AantalVerwijderd(*store_), 2);
    auto lijst = store::LijstVerwijderd(*store_).value();
    ASSERT_EQ(lijst.size(), 2u);
    EXPECT_EQ(lijst[0].ID, b.ID);  // most recently trashed first
    EXPECT_TRUE(store::Lijst(*store_, Filter{}).value().empty());
    EXPECT_EQ(store::Haal(*store_, a.Nummer).value().Verwijderd, TijdTekst(nu - chr::minutes{1}));

    // Trashed again: a new moment and a second event.
    nu += chr::minutes{1};
    ASSERT_TRUE(store::ZetTicketVerwijderd(*store_, a.ID, 1));
    EXPECT_EQ(lees(a.ID).Verwijderd, TijdTekst(nu));
    // Both moves must show: the second one is logged although the ticket was already in the trash.
    EXPECT_EQ(regels(a.ID), (std::vector<std::string>{CodeRegel({"aangemaakt", {{"kanaal", "portaal"}}}),
                                                      CodeRegel({"prullenbak", {}}), CodeRegel({"prullenbak", {}})}));
    ASSERT_TRUE(store::HerstelTicket(*store_, a.ID, 1));
    EXPECT_EQ(lees(a.ID).Verwijderd, "");
    EXPECT_EQ(laatsteRegel(a.ID), CodeRegel({"uit_prullenbak", {}}));
    // Only a came back; b is still in the trash.
    EXPECT_EQ(store::Lijst(*store_, Filter{}).value().size(), 1u);
}

TEST_F(PrullenbakTest, VeelTicketsTegelijk) {
    sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1200) "
        "INSERT INTO tickets (nummer, onderwerp) SELECT 'X-' || i, 'massa' FROM n");
    sql("UPDATE tickets SET verwijderd_op = '2026-01-01T00:00:00.000Z' WHERE nummer = 'X-7'");
    std::vector<int64_t> ids;
    // Relies on the mass insert having given the rows ids 1 to 1200.
    for (int64_t i = 1; i <= 1200; ++i) ids.push_back(i);
    auto t = store::NaarPrullenbak(*store_, ids, false).value();
    // 1200 ids less X-7, which was in the trash already. The move in bulk skips such a ticket and
    // leaves its old moment, where `ZetTicketVerwijderd` gives it a new one.
    EXPECT_EQ(t.Verplaatst, 1199);
    EXPECT_EQ(t.Verwijderd, 0);
    EXPECT_EQ(tekst("SELECT verwijderd_op FROM tickets WHERE nummer = 'X-7'"), "2026-01-01T00:00:00.000Z");
    EXPECT_EQ(tel("SELECT count(*) FROM tickets WHERE verwijderd_op = '" + TijdTekst(nu) + "'"), 1199);
    EXPECT_EQ(store::NaarPrullenbak(*store_, {}, true).value().Verplaatst, 0);
    // Nothing moved: no caller is looked at.
    auto nogmaals = store::NaarPrullenbak(*store_, ids, true).value();
    EXPECT_EQ(nogmaals.Verplaatst + nogmaals.Verwijderd + nogmaals.Behouden, 0);
}

TEST_F(PrullenbakTest, MeldersGaanPasMetHetLaatsteGewisteTicket) {
    auto [los, losTicket] = melderMetTicket("los@x.nl");
    auto [actief, actiefTicket] = melderMetTicket("actief@x.nl");
    auto [metWachtwoord, wwTicket] = melderMetTicket("ww@x.nl", true);
    // A second ticket that stays outside the trash; this is what keeps the account of `actief`.
    // Its `MelderID` alone ties it to the caller.
    auto nogEen = store::Maak(*store_,
                              [&] {
                                  NieuwTicket n = test::nieuwTicket("nog een");
                                  n.MelderID = actief;
                                  return n;
                              }())
                      .value();
    (void)nogEen;
    EXPECT_EQ(store::MeldersZonderTickets(*store_), (std::set<int64_t>{}));

    auto t = store::NaarPrullenbak(*store_, {losTicket.ID, actiefTicket.ID, wwTicket.ID}, true).value();
    EXPECT_EQ(t.Verplaatst, 3);
    // Counts callers marked to go, not accounts already gone: los has no other ticket. The two
    // kept ones are actief, who still has `nogEen`, and the caller with a password.
    EXPECT_EQ(t.Verwijderd, 1);
    EXPECT_EQ(t.Behouden, 2);
    // The trash can still be undone, so every account is still there.
    EXPECT_TRUE(bestaatGebruiker(los));
    EXPECT_EQ(store::MeldersZonderTickets(*store_), (std::set<int64_t>{los}));

    // Restored and trashed again without the switch: the caller stays when it is wiped.
    ASSERT_TRUE(store::HerstelTicket(*store_, losTicket.ID, 1));
    ASSERT_TRUE(store::ZetTicketVerwijderd(*store_, losTicket.ID, 1));
    ASSERT_TRUE(store::WisTicket(*store_, losTicket.ID, losTicket.Nummer));
    EXPECT_TRUE(bestaatGebruiker(los));

    // With the switch, wiping the caller's last ticket removes the caller; the kept ones stay.
    auto tweede = melderMetTicket("los@x.nl").second;
    nu += chr::minutes{1};
    ASSERT_EQ(store::NaarPrullenbak(*store_, {tweede.ID}, true).value().Verwijderd, 1);
    // The tickets of actief and ww from the first move, plus `tweede`; the first ticket of los was
    // wiped on its own before.
    EXPECT_EQ(store::LeegPrullenbakHelemaal(*store_), 3);
    EXPECT_FALSE(bestaatGebruiker(los));
    EXPECT_TRUE(bestaatGebruiker(actief));
    EXPECT_TRUE(bestaatGebruiker(metWachtwoord));
    EXPECT_EQ(store::AantalVerwijderd(*store_), 0);
    sql("UPDATE users SET bron = 'entra' WHERE id = " + std::to_string(actief));
    EXPECT_EQ(store::GebruikersUitEntra(*store_), (std::set<int64_t>{actief}));
}

// Restoring and wiping each change several tables: a step that fails leaves the
// ticket as it was, so a restored ticket never keeps the mark that would take its
// caller along, and a wiped one never leaves its drafts behind.
TEST_F(PrullenbakTest, HerstellenEnWissenGaanHeelOfNiet) {
    auto [melder, ticket] = melderMetTicket("los@x.nl");
    ASSERT_EQ(store::NaarPrullenbak(*store_, {ticket.ID}, true).value().Verwijderd, 1);
    // The mark is an event of kind melder_opruimen. Blocking its deletion makes the restore fail
    // at that step, so a restore not done as a whole would show here as a ticket out of the trash
    // with its mark still on.
    sql("CREATE TRIGGER houd_merk BEFORE DELETE ON events WHEN old.soort = 'melder_opruimen' "
        "BEGIN SELECT RAISE(ABORT, 'merk blijft'); END");
    EXPECT_FALSE(store::HerstelTicket(*store_, ticket.ID, 1));
    EXPECT_NE(lees(ticket.ID).Verwijderd, "") << "still in the trash";
    sql("DROP TRIGGER houd_merk");

    sql("INSERT INTO ai_drafts (ticket_id, tekst) VALUES (" + std::to_string(ticket.ID) + ", 'concept')");
    sql("CREATE TRIGGER houd_concept BEFORE DELETE ON ai_drafts BEGIN SELECT RAISE(ABORT, 'concept blijft'); END");
    EXPECT_FALSE(store::WisTicket(*store_, ticket.ID, ticket.Nummer));
    EXPECT_EQ(lees(ticket.ID).ID, ticket.ID) << "the ticket stays with its draft";
    EXPECT_TRUE(bestaatGebruiker(melder));
    sql("DROP TRIGGER houd_concept");

    // With both triggers gone the same restore succeeds and takes the mark along, so no caller is
    // left waiting for removal.
    ASSERT_TRUE(store::HerstelTicket(*store_, ticket.ID, 1));
    EXPECT_EQ(lees(ticket.ID).Verwijderd, "");
    EXPECT_EQ(store::MeldersZonderTickets(*store_), (std::set<int64_t>{}));
}

TEST_F(PrullenbakTest, WissenMetBestanden) {
    auto t = maak();
    const fs::path data = store_->Data();
    bestand(data / "uploads" / t.Nummer / "foto.png");
    // A neighbour of the ticket's own folder, there to show that a wipe takes no more than that
    // one folder.
    bestand(data / "uploads" / "ander" / "blijft.txt");
    ASSERT_TRUE(store::VoegComment(*store_, t.ID, 0, "", "x", false));
    sql("INSERT INTO ticket_tekst (ticket_id, tekst) VALUES (" + std::to_string(t.ID) + ", 'x')");
    sql("INSERT INTO ai_drafts (ticket_id, tekst) VALUES (" + std::to_string(t.ID) + ", 'x')");
    ASSERT_TRUE(store::WisTicket(*store_, t.ID, t.Nummer));
    EXPECT_FALSE(fs::exists(data / "uploads" / t.Nummer));
    EXPECT_TRUE(fs::exists(data / "uploads" / "ander" / "blijft.txt"));
    // Whole tables can be counted because t is the only ticket at this point.
    for (const char* tabel : {"tickets", "comments", "events", "ticket_tekst", "ai_drafts"}) {
        EXPECT_EQ(tel(std::string("SELECT count(*) FROM ") + tabel), 0) << tabel;
    }
    EXPECT_EQ(tel("SELECT count(*) FROM ticket_zoek WHERE ticket_zoek MATCH 'printer'"), 0);

    // A number that is no plain folder name removes the row but no folder.
    for (const std::string nummer : {"..", ".", "", "ander/..", "x\\y"}) {
        auto u = maak();
        // The row is found by id, the folder by the number passed in. Joined to the uploads
        // folder, "" and "." mean that folder itself, "ander/.." leads back to it and ".." to the
        // data folder above; removing any of these would take blijft.txt too.
        ASSERT_TRUE(store::WisTicket(*store_, u.ID, nummer)) << nummer;
        EXPECT_TRUE(fs::exists(data / "uploads" / "ander" / "blijft.txt")) << nummer;
        EXPECT_TRUE(store::HaalID(*store_, u.ID).error().is(FoutSoort::geenRijen));
    }
}

TEST_F(PrullenbakTest, LegenOpLeeftijd) {
    auto oud = maak("oud");
    auto jong = maak("jong");
    auto actief = maak("actief");
    // 31 and 29 days lie on either side of the limit of 30 set below, so one ticket goes and the
    // other stays.
    zetKolom(oud.ID, "verwijderd_op = '" + TijdTekst(nu - chr::hours{24 * 31}) + "'");
    zetKolom(jong.ID, "verwijderd_op = '" + TijdTekst(nu - chr::hours{24 * 29}) + "'");
    EXPECT_EQ(store::LeegPrullenbak(*store_), 0);  // not set: off
    zet("prullenbak_legen_dagen", "0");
    // Zero means off as well, not "older than zero days", which would empty the trash at once.
    EXPECT_EQ(store::LeegPrullenbak(*store_), 0);
    zet("prullenbak_legen_dagen", "30");
    EXPECT_EQ(store::LeegPrullenbak(*store_), 1);
    EXPECT_FALSE(store::HaalID(*store_, oud.ID).has_value());
    EXPECT_TRUE(store::HaalID(*store_, jong.ID).has_value());
    // Emptying wholly ignores age and takes `jong`; `actief` was never in the trash and stays.
    EXPECT_EQ(store::LeegPrullenbakHelemaal(*store_), 1);
    EXPECT_TRUE(store::HaalID(*store_, actief.ID).has_value());
}

}  // namespace
}  // namespace orvanta::store
