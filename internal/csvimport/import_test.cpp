// From file bytes to the store: the keys derived for rows without a reference let a
// second import of the same file find the tickets of the first.
#include <gtest/gtest.h>

#include "csvimport/rijen.h"
#include "store/testhulp.h"

namespace orvanta::csvimport {
namespace {

class BestandNaarStore : public store::test::StoreTest {};

TEST_F(BestandNaarStore, ZelfdeBestandTweemaalGeeftGeenNieuweTickets) {
    const auto tabel = LeesTekst(
        "Subject;Requester;Created;Status\n"
        "Printer kapot;An <an@x.nl>;05/03/2024 10:00;Open\n"
        "Printer kapot;An <an@x.nl>;05/03/2024 10:00;Open\n"
        "Scherm zwart;Bob <bob@x.nl>;25/03/2024 09:15;Closed\n");
    ASSERT_TRUE(tabel);
    const auto zone = *sla::Zone::Zoek("Europe/Amsterdam");
    const auto tickets = TicketsUit(*tabel, Koppel(*tabel, "tickets", {}, Algemeen()), Algemeen(), zone).Lijst;

    const auto eerste = store::ImporteerTickets(*store_, "csv", "import", tickets, true);
    EXPECT_EQ(eerste.Nieuw, 2);
    EXPECT_EQ(eerste.Dubbel, 1);  // the repeated row has the same derived key
    EXPECT_EQ(eerste.Mislukt, 0) << (eerste.Fouten.empty() ? "" : eerste.Fouten.front().Detail);

    const auto tweede = store::ImporteerTickets(*store_, "csv", "import", tickets, true);
    EXPECT_EQ(tweede.Nieuw, 0);
    EXPECT_EQ(tweede.Ongewijzigd + tweede.Bijgewerkt, 2);
}

}  // namespace
}  // namespace orvanta::csvimport
