#include "store/instellingcatalogus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <set>

#include "store/archief.h"
#include "store/audit.h"
#include "store/entra.h"
#include "store/gebruikers.h"
#include "store/testgegevens.h"
#include "store/tickets.h"
#include "text/text.h"

namespace orvanta::store::test {
namespace {

using namespace std::chrono;

// Values an administrator or an old database may hold for a number, and whether
// they lie in the setting's range.
std::vector<std::pair<std::string, bool>> waardenVoor(const InstellingDef& def) {
    const auto in = [&](int64_t n) { return n >= def.min && n <= def.max; };
    std::vector<std::pair<std::string, bool>> uit;
    for (const int64_t n :
         {int64_t{0}, int64_t{-1}, def.min, def.max, def.min - 1, def.max + 1, int64_t{1} << 31, INT64_MAX, INT64_MIN})
        uit.emplace_back(std::to_string(n), in(n));
    for (const char* onzin : {"1e308", "abc", "12abc", "99999999999999999999"}) uit.emplace_back(onzin, false);
    return uit;
}

// A desk with rows of every age that the daily runs look at: callers made by hand,
// closed, archived and trashed tickets, audit entries, events, notifications,
// handled mails and a session.
class BuitenBereik : public GegevensTest {
  protected:
    void SetUp() override {
        GegevensTest::SetUp();
        agent_ = gebruiker("Ada Agent", "ada@x.nl");
        for (const int dagen : {1, 40, 400, 4000, 40000}) {
            const std::string d = std::to_string(dagen), t = terug(dagen);
            sql("INSERT INTO users (naam, email, rol, created_at) VALUES ('m" + d + "', 'm" + d +
                "@x.nl', 'melder', '" + t + "')");
            sql("INSERT INTO users (naam, email, rol, actief, uitgezet_op) VALUES ('u" + d + "', 'u" + d +
                "@x.nl', 'melder', 0, '" + t + "')");
            sql("INSERT INTO tickets (nummer, onderwerp, status, gesloten_op, updated_at) VALUES ('G" + d +
                "', 'x', 'gesloten', '" + t + "', '" + t + "')");
            sql("INSERT INTO tickets (nummer, onderwerp, status, verwijderd_op) VALUES ('P" + d + "', 'x', 'nieuw', '" +
                t + "')");
            sql("INSERT INTO tickets_archief (id, nummer, onderwerp, gearchiveerd_op) VALUES (" +
                std::to_string(900 + dagen) + ", 'A" + d + "', 'x', '" + t + "')");
            sql("INSERT INTO audit (op, created_at) VALUES ('a', '" + t + "')");
            sql("INSERT INTO events (soort, created_at) VALUES ('e', '" + t + "')");
            sql("INSERT INTO notificaties (user_id, ticket_id, soort, tekst, created_at) SELECT " +
                std::to_string(agent_) + ", id, 'n', 'n', '" + t + "' FROM tickets WHERE nummer = 'G" + d + "'");
        }
        token_ = MaakSessie(*store_, agent_, 30).value();
    }

    std::string terug(int dagen) { return TijdTekst(nu - hours(24) * dagen); }

    // What the daily runs leave standing.
    std::map<std::string, int64_t> stand() {
        std::map<std::string, int64_t> s;
        s["melders aan"] = tel("SELECT count(*) FROM users WHERE rol = 'melder' AND actief = 1");
        s["melders"] = tel("SELECT count(*) FROM users WHERE rol = 'melder'");
        s["tickets"] = tel("SELECT count(*) FROM tickets");
        s["archief"] = tel("SELECT count(*) FROM tickets_archief");
        s["audit"] = tel("SELECT count(*) FROM audit");
        s["events"] = tel("SELECT count(*) FROM events");
        s["notificaties"] = tel("SELECT count(*) FROM notificaties");
        s["sessie"] = Sessie(*store_, token_).has_value();
        s["nummerlengte"] = HaalNummerFormaat(*store_).Lengte;
        return s;
    }

    void draai() {
        RuimOp(*store_);
        ASSERT_TRUE(ArchiveerTickets(*store_));
        ASSERT_TRUE(LeegPrullenbak(*store_));
        ASSERT_TRUE(RuimAuditOp(*store_));
        ASSERT_TRUE(RuimOudeRegelsOp(*store_));
        ASSERT_TRUE(RuimVerlopenCodesOp(*store_));
    }

    int64_t agent_ = 0;
    std::string token_;
};

// Every number of the catalogue, stored straight into the database with values out of
// its range or no number at all, reads as its default; and the daily runs then delete,
// archive, switch off or renumber nothing that the default keeps.
TEST_F(BuitenBereik, ElkGetalLeestAlsZijnStandaardEnDeRondesSparenWatDieSpaart) {
    draai();
    const std::map<std::string, int64_t> naStandaard = stand();
    for (const InstellingDef* def : Catalogus()) {
        if (def->soort != InstellingSoort::getal) continue;
        for (const auto& [waarde, inBereik] : waardenVoor(*def)) {
            SCOPED_TRACE(std::string(def->sleutel) + " = " + waarde);
            ASSERT_TRUE(test::ZetRuw(*store_, def->sleutel, waarde));
            if (inBereik) {
                EXPECT_EQ(store_->Getal(*def), std::stoll(waarde));
                continue;
            }
            const auto getal = text::ParseInt(waarde);
            const int64_t verwacht =
                def->klem && getal ? std::clamp(*getal, def->min, def->max) : def->standaardGetal();
            EXPECT_EQ(store_->Getal(*def), verwacht);
            if (!def->klem) {
                draai();
                EXPECT_EQ(stand(), naStandaard);
            }
        }
        ASSERT_TRUE(store_->ZetInstelling(def->sleutel, def->standaard));
    }
}

}  // namespace
}  // namespace orvanta::store::test

namespace orvanta::store::test {
namespace {

// A family takes its prefix followed by an id, never the bare prefix.
TEST(Catalogus, FamiliesTakeTheirPrefixAndAnID) {
    const struct {
        const char* sleutel;
        const InstellingDef* def;
    } gevallen[] = {
        {"organisatie_naam", &inst::OrganisatieNaam},
        {"mail_vanaf_3", &inst::MailVanaf},
        {"wachtrij_volgorde_12", &inst::WachtrijVolgorde},
        {"nummer_reeks_2026", &inst::NummerReeks},
        {"mail_vanaf_", nullptr},
        {"mail_vanaf", nullptr},
        {"organisatie_naam_2", nullptr},
        {"", nullptr},
    };
    for (const auto& g : gevallen) {
        EXPECT_EQ(ZoekInstelling(g.sleutel), g.def) << g.sleutel;
        EXPECT_EQ(IsGedeclareerd(g.sleutel), g.def != nullptr) << g.sleutel;
    }
    EXPECT_EQ(inst::MailVanaf.lid(int64_t{7}), "mail_vanaf_7");
}

class CatalogusStore : public GegevensTest {};

// The sealed secrets are the catalogue's own: the start-up pass seals exactly those,
// and the generic readers never hand one out, not even a plain one from an older version.
TEST_F(CatalogusStore, SecretsAreDeclaredSealedAndNeverReadAsText) {
    std::vector<std::string> geheim;
    for (const InstellingDef* def : Catalogus())
        if (def->soort == InstellingSoort::geheim) geheim.emplace_back(def->sleutel);
    std::vector<std::string> gesorteerd = Store::GeheimeSleutels();
    std::sort(geheim.begin(), geheim.end());
    std::sort(gesorteerd.begin(), gesorteerd.end());
    EXPECT_EQ(geheim, gesorteerd);

    ASSERT_TRUE(store_->ZetInstelling(inst::SmtpGeheim, "klare-tekst"));
    ASSERT_TRUE(store_->ZetGeheim(inst::AiSleutel, "sk-123"));
    EXPECT_EQ(store_->Tekst(inst::SmtpGeheim), "");
    EXPECT_EQ(store_->Tekst(inst::AiSleutel), "");
    EXPECT_EQ(store_->Geheim(inst::AiSleutel), "sk-123");
    EXPECT_EQ(store_->VersleutelGeheimen(), 1);
    EXPECT_NE(store_->Instelling(inst::SmtpGeheim), "klare-tekst");
    EXPECT_EQ(store_->Geheim(inst::SmtpGeheim), "klare-tekst");
}

// A key outside the catalogue is noted (and logged once) when read or written.
TEST_F(CatalogusStore, KeysOutsideTheCatalogueAreNoted) {
    (void)store_->Instelling(inst::OrganisatieNaam);
    ASSERT_TRUE(store_->ZetInstelling(inst::MailVanaf.lid(4), "2026-01-01"));
    EXPECT_TRUE(store_->OngedeclareerdeSleutels().empty());
    (void)store_->Instelling("niet_gedeclareerd");
    ASSERT_TRUE(store_->ZetInstelling("ook_niet", "1"));
    EXPECT_EQ(store_->OngedeclareerdeSleutels(), (std::set<std::string, std::less<>>{"niet_gedeclareerd", "ook_niet"}));
}

}  // namespace
}  // namespace orvanta::store::test
