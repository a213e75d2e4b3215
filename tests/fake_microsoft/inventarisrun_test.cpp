// The device inventory against the fake directory and Intune: groups, serial numbers,
// owners, the stored assets and outcome settings, the busy switch, and the clean-up that
// never deletes on a failed, cut-off or briefly empty read.
#include "inventaris/inventaris.h"

#include <gmock/gmock.h>

#include "fake_microsoft/fakehulp.h"
#include "graph/graph.h"
#include "store/apparaten.h"
#include "store/testgegevens.h"
#include "store/tijd.h"
#include "store/toestand.h"

namespace orvanta {
namespace {

using nlohmann::json;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

using fake::kDirectoryScopes;

// Each test works between two stateful sides: the fake, reached over HTTP, and the store that the
// base fixture provides as store_. A test first describes the directory and Intune to the fake,
// lets a run go by, and then reads back the assets table and the inventory's own status record.
class Inventaris : public store::test::GegevensTest {
  protected:
    // The address is checked before anything else, because every later step talks to the fake. The
    // base set-up must come before the settings are written, since zet uses store_.
    void SetUp() override {
        ASSERT_FALSE(fake::adres().empty()) << "start this program with tests/fake_microsoft/run.sh";
        GegevensTest::SetUp();
        zet("graph_basis", fake::adres() + "/v1.0/");
        zet("graph_login", fake::adres());
        koppel();
    }
    // A fresh fake with the desk linked to its account and Intune knowing no device.
    void koppel() {
        // The reset goes first, as the account and the refresh token made below have to survive
        // it. NotesAndAdvice calls koppel again for each case for this reason.
        fake::stuur("reset");
        fake::stuur("account", {{"tid", "72f988bf-86f1-41af-91ab-2d7cd011db47"}, {"oid", "o-1"}, {"upn", "a@c.nl"}});
        std::string t = fake::stuur("refresh_token", {{"client_id", graph::kPubliekeClient},
                                                      {"scope", "User.Read offline_access"}})["refresh_token"];
        ASSERT_TRUE(store_->ZetGeheim("ms_refresh", t).has_value());
        // An empty list is still an answer: the run then advises that no serial numbers were
        // found, whereas a refused read gives a different advice. NotesAndAdvice tells the two
        // apart.
        intune(json::array());
    }
    void TearDown() override {
        // A run goes on after Start has returned and holds a reference to the store, so it has to
        // end before the base fixture takes the store down.
        inventaris::Stop();
        GegevensTest::TearDown();
    }
    // A failed ASSERT in a void helper leaves only that helper; the calling test is marked failed
    // but runs on.
    void zet(std::string_view k, std::string_view w) { ASSERT_TRUE(store_->ZetInstelling(k, w).has_value()); }
    std::string inst(const store::InstellingDef& def) { return store_->Instelling(def); }
    std::optional<store::Toestand> stand() { return store::HaalToestand(*store_, store::toestand::Inventaris); }
    // The last success's counts, as the page words them in Dutch; empty before any success.
    std::string resultaat() {
        auto t = stand();
        // GeluktOp keeps the time of the last success when a later run fails, so a non-empty text
        // here does not prove that the latest run went well. Read fout() beside it.
        if (!t || t->GeluktOp.empty()) return "";
        auto w = store::LeesWaarden(t->Waarde);
        return w["nieuw"] + " nieuw, " + w["bijgewerkt"] + " bijgewerkt, " + w["uitgezet"] + " uitgezet, " +
               w["verwijderd"] + " verwijderd";
    }
    // A failure as "code | detail"; a success's advice as its code and the values it names.
    std::string fout() {
        auto t = stand();
        if (!t) return "";
        if (t->Soort == store::ToestandSoort::fout) return t->Code + " | " + t->Detail;
        auto w = store::LeesWaarden(t->Waarde);
        // A success without advice has no such value and gives an empty text, which is what
        // RunOverTwoGroups expects after a run that found devices.
        std::string uit = w["advies"];
        // The names are added in this fixed order and only when present, so the expected texts
        // stay predictable: an empty group with two direct members reads
        // "inventaris.advies_lege_groep_leden groep=Kantoor leden=2".
        for (const char* naam : {"groep", "leden", "totaal"})
            if (w.contains(naam)) uit += std::string(" ") + naam + "=" + w[naam];
        if (w.contains("afgekapt")) uit += " afgekapt";
        return uit;
    }
    // As a success at `moment`.
    void zetLaatst(store::Moment moment) {
        // The record is stamped with the fixture's clock, so the clock is moved for this one write
        // and then put back; the rest of the test continues at its own time.
        const store::Moment bewaard = nu;
        nu = moment;
        ASSERT_TRUE(store::ZetToestand(*store_, store::toestand::Inventaris, store::ToestandSoort::ok,
                                       inventaris::ToestandKlaar));
        nu = bewaard;
    }
    static void collectie(const std::string& pad, const json& items, std::string_view scope = kDirectoryScopes) {
        fake::stuur("collectie", {{"path", pad}, {"scope", scope}, {"items", items}});
    }
    // Members are given as bare ids, without saying whether they are devices. That follows from
    // /devices: u1 in RunOverTwoGroups is a member but is not listed there, and gets no asset.
    static void leden(const std::string& groep, const std::vector<std::string>& ids) {
        json items = json::array();
        for (const auto& id : ids) items.push_back({{"id", id}});
        collectie("/groups/" + groep + "/transitiveMembers", items);
    }
    // An Intune entry points to a directory device through azureADDeviceId, which equals the
    // device's deviceId and not the object id used in group membership.
    static void intune(const json& items) {
        collectie("/deviceManagement/managedDevices", items, "DeviceManagementManagedDevices.Read.All");
    }
    // The source is stored first and only then switched off by SQL, because the store call used
    // here takes no active flag.
    void groep(const std::string& id, const std::string& naam, bool actief = true) {
        ASSERT_TRUE(store::ZetInventarisBron(*store_, id, naam).has_value());
        if (!actief) sql("UPDATE inventaris_bronnen SET actief = 0 WHERE groep_id = '" + id + "'");
    }
    // One run through the worker's own entry, waited for.
    void draai() {
        // Start only sets the run going, so the wait must come before any reading. A failed run
        // passes these checks too: they prove that it ended and left no step or busy record, and
        // the caller judges the outcome.
        ASSERT_TRUE(inventaris::Start(*store_));
        inventaris::WachtOpRun();
        EXPECT_FALSE(inventaris::Bezig());
        EXPECT_EQ(inventaris::HuidigeStap(), "");
        ASSERT_TRUE(stand());
        EXPECT_NE(stand()->Soort, store::ToestandSoort::bezig);
    }
    // NULL comes back as the text NULL, so that it differs from an empty column. The row is found
    // by its present object id, so an asset that moved to a new id must be asked for under that
    // one.
    std::string veld(const std::string& entraID, const std::string& kolom) {
        return tekst("SELECT coalesce(" + kolom + ", 'NULL') FROM assets WHERE entra_id = '" + entraID + "'");
    }
};

// The id is the object id that groups refer to; registratie becomes the deviceId that Intune
// refers to. Left empty, it leaves only the device name to match an Intune entry by.
json apparaat(const std::string& id, const std::string& naam, bool aan = true, const std::string& registratie = "") {
    return {{"id", id},
            {"displayName", naam},
            {"accountEnabled", aan},
            {"deviceId", registratie},
            {"operatingSystem", "Windows"}};
}

// The groups hold five different members, u1, d1, d2, 0123456789abcdef and d4, with d2 in two
// groups. Without u1, which is no device, four assets remain, and that four returns in the steps
// and the counts.
TEST_F(Inventaris, RunOverTwoGroups) {
    groep("g1", "Laptops");
    groep("g2", "Leeg");
    groep("g3", "Oud", false);
    groep("g4", "Tablets");
    // The last id belongs to the device with an empty display name below. Its asset is named after
    // the first eight characters of the id, giving "Apparaat 01234567".
    leden("g1", {"u1", "d1", "d2", "0123456789abcdef"});
    leden("g2", {});
    leden("g3", {"d9"});
    leden("g4", {"d2", "d4"});
    collectie("/devices", {apparaat("d1", "PC-1", true, "REG-1"), apparaat("d2", "PC-2", false, "reg-2"),
                           apparaat("0123456789abcdef", ""), apparaat("d4", "Tab-4"), apparaat("d9", "Oud-9")});
    // Both matches differ in case on purpose: reg-1 against REG-1 for the id, TAB-4 against Tab-4
    // for the name. The second entry's id belongs to no device, so only its name can lead to d4.
    intune({{{"azureADDeviceId", "reg-1"},
             {"serialNumber", "SER-1"},
             {"deviceName", "PC-1"},
             {"userPrincipalName", "Piet@C.nl"},
             {"userDisplayName", "Piet"}},
            {{"azureADDeviceId", "elders"}, {"serialNumber", "SER-4"}, {"deviceName", "TAB-4"}}});
    // All four devices get a registered owner, d1 included. That makes the missing request for d1
    // meaningful: an owner was there to be found, but Intune's primary user had already settled
    // it.
    for (const char* id : {"d1", "d2", "0123456789abcdef", "d4"})
        collectie(std::string("/devices/") + id + "/registeredOwners",
                  {{{"id", "o"}, {"displayName", "Jan"}, {"mail", "jan@c.nl"}}});

    std::vector<std::string> stappen;
    // VoerUit is called directly instead of through Start, so that the step texts can be collected
    // and the result inspected without waiting for a worker.
    auto telling = inventaris::VoerUit(*store_, [&](const std::string& s) { stappen.push_back(s); });
    ASSERT_TRUE(telling.has_value()) << telling.error().tekst();
    // The order matters: all reading is done before the first asset is written, and clean-up comes
    // last. The owner steps count d1 as well, although no request is made for it, so they run to
    // 4.
    EXPECT_THAT(stappen, ElementsAreArray<std::string>({
                             "Apparaten ophalen uit Laptops...",
                             "Apparaten ophalen uit Leeg...",
                             "Apparaten ophalen uit Tablets...",
                             "Serienummers ophalen uit Intune...",
                             "Eigenaren opzoeken...",
                             "Eigenaren opzoeken: 1 van 4",
                             "Eigenaren opzoeken: 2 van 4",
                             "Eigenaren opzoeken: 3 van 4",
                             "Eigenaren opzoeken: 4 van 4",
                             "Apparaten wegschrijven: 1 van 4",
                             "Apparaten wegschrijven: 2 van 4",
                             "Apparaten wegschrijven: 3 van 4",
                             "Apparaten wegschrijven: 4 van 4",
                             "Opruimen...",
                         }));
    EXPECT_EQ(tel("SELECT count(*) FROM assets"), 4) << "the device in two groups once, the inactive group's none";
    // Intune's primary user is the owner, matched by registration id; the registered owner is not asked.
    EXPECT_EQ(veld("d1", "serienummer"), "SER-1");
    EXPECT_EQ(veld("d1", "eigenaar"), "Piet");
    EXPECT_TRUE(fake::verzoeken("/devices/d1/registeredOwners").empty());
    EXPECT_EQ(veld("d2", "eigenaar"), "Jan");
    EXPECT_EQ(veld("d2", "actief"), "0") << "switched off in the directory";
    EXPECT_EQ(veld("d4", "serienummer"), "SER-4") << "matched by name";
    EXPECT_EQ(veld("0123456789abcdef", "naam"), "Apparaat 01234567");
    // The one switched off is d2, which is disabled in the directory but still a group member.
    EXPECT_EQ(resultaat(), "4 nieuw, 0 bijgewerkt, 1 uitgezet, 0 verwijderd");
    const auto waarden = store::LeesWaarden(stand()->Waarde);
    EXPECT_EQ(waarden.at("intune_id"), "1");
    EXPECT_EQ(waarden.at("intune_naam"), "1");
    EXPECT_EQ(waarden.at("met_serie"), "2") << "two of the four have a serial number";
    EXPECT_EQ(waarden.at("apparaten"), "4");
    EXPECT_EQ(fout(), "") << "devices were found, so the empty group's note is not shown";
    EXPECT_EQ(stand()->GeluktOp, store_->Nu());

    draai();
    // d2 is counted as switched off again, so for a disabled device the count tells the state
    // found. A device missing from its groups is counted only on the run that first misses it, as
    // VanishedDevicesGetARespite shows.
    EXPECT_EQ(resultaat(), "0 nieuw, 4 bijgewerkt, 1 uitgezet, 0 verwijderd");
}

// The outcome texts of runs that find no devices, or no serial numbers.
TEST_F(Inventaris, NotesAndAdvice) {
    // Each case's opzet runs against a freshly linked fake and emptied tables. The fields fout and
    // resultaat are compared with the helpers of the same name, so an empty resultaat means that
    // no run has succeeded yet.
    struct Geval {
        const char* naam;
        std::function<void()> opzet;
        std::string fout, resultaat;
    } gevallen[] = {
        {"no groups", [] {}, "inventaris.fout_geen_groepen | er zijn nog geen groepen gekozen", ""},
        {"only inactive groups", [&] { groep("g1", "Uit", false); }, "",
         "0 nieuw, 0 bijgewerkt, 0 uitgezet, 0 verwijderd"},
        {"empty group, facts unreadable",
         [&] {
             // The quotes in the name check that it comes back from the status record unchanged.
             // The group's own facts are not set up here, so the advice uses the name stored with
             // the source.
             groep("g1", "Leeg \"A\"");
             leden("g1", {});
         },
         "inventaris.advies_lege_groep groep=Leeg \"A\"", "0 nieuw, 0 bijgewerkt, 0 uitgezet, 0 verwijderd"},
        {"empty group with facts",
         [&] {
             groep("g1", "Leeg");
             leden("g1", {});
             // The directory's name differs from the stored one, so the advice shows which of the
             // two it took: Kantoor, not Leeg.
             fake::stuur("script",
                         {{"method", "GET"}, {"path", "/v1.0/groups/g1"}, {"body", R"({"displayName":"Kantoor"})"}});
             // The direct members are two while the transitive list is empty; the advice reports
             // these two as leden=2.
             collectie("/groups/g1/members", {{{"id", "u1"}}, {{"id", "u2"}}});
         },
         "inventaris.advies_lege_groep_leden groep=Kantoor leden=2", "0 nieuw, 0 bijgewerkt, 0 uitgezet, 0 verwijderd"},
        {"Intune knows none",
         [&] {
             groep("g1", "Laptops");
             leden("g1", {"d1"});
             collectie("/devices", json::array({apparaat("d1", "PC-1")}));
         },
         "inventaris.advies_geen_serienummers totaal=1", "1 nieuw, 0 bijgewerkt, 0 uitgezet, 0 verwijderd"},
        {"Intune refused",
         [&] {
             groep("g1", "Laptops");
             leden("g1", {"d1"});
             collectie("/devices", json::array({apparaat("d1", "PC-1")}));
             // A refusal by Intune does not fail the run: the device is stored without a serial
             // number and the refusal becomes advice.
             fake::stuur("script", {{"method", "GET"},
                                    {"path", "/v1.0/deviceManagement/managedDevices"},
                                    {"status", 403},
                                    {"body", "{}"}});
         },
         "inventaris.advies_geen_certificaat", "1 nieuw, 0 bijgewerkt, 0 uitgezet, 0 verwijderd"},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.naam);
        koppel();
        // Without removing the assets, d1 from one case would count as updated in the next instead
        // of as new.
        sql("DELETE FROM inventaris_bronnen; DELETE FROM assets");
        ASSERT_TRUE(store::WisToestand(*store_, store::toestand::Inventaris));
        g.opzet();
        draai();
        EXPECT_EQ(fout(), g.fout);
        EXPECT_EQ(resultaat(), g.resultaat);
    }
}

// A device that leaves the groups is switched off, keeps its ticket links, and is deleted
// only after three runs over three days; an empty or inactive group deletes nothing at once.
TEST_F(Inventaris, VanishedDevicesGetARespite) {
    groep("g1", "Laptops");
    leden("g1", {"d1", "d2"});
    collectie("/devices", {apparaat("d1", "PC-1"), apparaat("d2", "PC-2")});
    draai();
    const std::string d2 = veld("d2", "id");
    // The ticket link is the witness of this test: it must stay for as long as d2's asset does,
    // however often d2 is missed.
    sql("INSERT INTO ticket_assets (ticket_id, asset_id) VALUES (" + std::to_string(ticket("T-1")) + ", " + d2 + ")");

    // The steps build on each other: every one starts from the assets, groups and clock that the
    // one before it left. The time in later is added just before the step's run.
    struct Stap {
        const char* naam;
        std::function<void()> opzet;
        std::chrono::hours later;
        std::string resultaat;
        int64_t assets;
    } stappen[] = {
        {"the group briefly empty", [&] { leden("g1", {}); }, 0h, "0 nieuw, 0 bijgewerkt, 0 uitgezet, 0 verwijderd", 2},
        {"the group switched inactive", [&] { sql("UPDATE inventaris_bronnen SET actief = 0"); }, 0h,
         "0 nieuw, 0 bijgewerkt, 0 uitgezet, 0 verwijderd", 2},
        {"d2 left the group",
         [&] {
             sql("UPDATE inventaris_bronnen SET actief = 1");
             leden("g1", {"d1"});
         },
         0h, "0 nieuw, 1 bijgewerkt, 1 uitgezet, 0 verwijderd", 2},
        {"a day later", [] {}, 24h, "0 nieuw, 1 bijgewerkt, 0 uitgezet, 0 verwijderd", 2},
        {"two days later", [] {}, 24h, "0 nieuw, 1 bijgewerkt, 0 uitgezet, 0 verwijderd", 2},
        {"three days later", [] {}, 24h, "0 nieuw, 1 bijgewerkt, 0 uitgezet, 1 verwijderd", 1},
    };
    for (const auto& s : stappen) {
        SCOPED_TRACE(s.naam);
        s.opzet();
        // d2 is first missed at hour 0, then at 24, 48 and 72. At 48 hours three runs have missed
        // it but only two days have passed, so it stays; the run at 72 hours deletes it.
        nu += s.later;
        draai();
        EXPECT_EQ(resultaat(), s.resultaat);
        EXPECT_EQ(tel("SELECT count(*) FROM assets"), s.assets);
        if (s.assets == 2) {
            EXPECT_EQ(tel("SELECT count(*) FROM ticket_assets WHERE asset_id = " + d2), 1);
        }
    }
    EXPECT_EQ(veld("d1", "actief"), "1");
    // Deleting the asset takes its ticket link along.
    EXPECT_EQ(tel("SELECT count(*) FROM ticket_assets"), 0);
}

// A device registered again in the directory comes back under a new object id with the
// same serial number: its asset, ticket links and all, follows it and stays on.
TEST_F(Inventaris, ReRegisteredDeviceKeepsItsAsset) {
    groep("g1", "Laptops");
    leden("g1", {"d1"});
    collectie("/devices", json::array({apparaat("d1", "PC-1", true, "reg-1")}));
    intune(json::array({{{"azureADDeviceId", "reg-1"}, {"serialNumber", "SER-1"}, {"deviceName", "PC-1"}}}));
    draai();
    ASSERT_EQ(resultaat(), "1 nieuw, 0 bijgewerkt, 0 uitgezet, 0 verwijderd") << fout();
    const std::string asset = veld("d1", "id");
    sql("INSERT INTO ticket_assets (ticket_id, asset_id) VALUES (" + std::to_string(ticket("T-1")) + ", " + asset +
        ")");

    // To the directory this looks like one device gone and another arrived: both the object id and
    // the registration id change, while the serial number stays SER-1.
    leden("g1", {"d7"});
    collectie("/devices", json::array({apparaat("d7", "PC-1", true, "reg-7")}));
    intune(json::array({{{"azureADDeviceId", "reg-7"}, {"serialNumber", "SER-1"}, {"deviceName", "PC-1"}}}));
    // The first run moves the asset to d7; the second must find it there as an ordinary known
    // device, with no trace of d1 counting towards its removal.
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        draai();
        EXPECT_EQ(resultaat(), "0 nieuw, 1 bijgewerkt, 0 uitgezet, 0 verwijderd");
        EXPECT_EQ(tel("SELECT count(*) FROM assets"), 1);
        EXPECT_EQ(veld("d7", "id"), asset);
        EXPECT_EQ(veld("d7", "actief"), "1");
        EXPECT_EQ(veld("d7", "verdwenen_keren"), "0");
    }
    EXPECT_EQ(tel("SELECT count(*) FROM ticket_assets WHERE asset_id = " + asset), 1);
}

// A failed or cut-off read never removes or switches off anything.
TEST_F(Inventaris, FailedAndPartialReadsRemoveNothing) {
    groep("g1", "Laptops");
    std::vector<std::string> ids;
    json devices = json::array();
    for (int i = 1; i <= 10; ++i) {
        std::string id = "d" + std::to_string(i);
        ids.push_back(id);
        // The names are padded so that their text order equals their number order: Dev 10 follows
        // Dev 09, whereas the id d10 would sort before d2. Dev 03 is therefore third in the list
        // and by name alike.
        devices.push_back(apparaat(id, "Dev " + std::string(i < 10 ? "0" : "") + std::to_string(i)));
    }
    leden("g1", ids);
    collectie("/devices", devices);
    // This device is active but in no group, so a complete read would switch it off. That it stays
    // active shows that each run below skipped its clean-up.
    ASSERT_TRUE(store::BewaarApparaat(*store_, {"weg", "Oud", "", "", "", true, "", "", ""}).has_value());
    // A known earlier success makes it visible that the failed run leaves GeluktOp alone.
    zetLaatst(*store::LeesTijd("2026-01-01T00:00:00.000Z"));

    // A store failure on the third of ten devices: two stored, nothing removed.
    sql("CREATE TRIGGER stuk BEFORE INSERT ON assets WHEN NEW.naam = 'Dev 03' BEGIN SELECT RAISE(ABORT, 'stuk'); "
        "END");
    draai();
    EXPECT_THAT(fout(), HasSubstr(" | het apparaat \"Dev 03\" kon niet worden opgeslagen; de eerdere zijn bewaard"));
    EXPECT_EQ(tel("SELECT count(*) FROM assets WHERE entra_id LIKE 'd%'"), 2);
    EXPECT_EQ(veld("weg", "actief"), "1");
    EXPECT_EQ(stand()->GeluktOp, "2026-01-01T00:00:00.000Z");
    sql("DROP TRIGGER stuk");

    // An error answer for the group stops the run before anything is written.
    fake::stuur("script", {{"method", "GET"},
                           {"path", "/v1.0/groups/g1/transitiveMembers"},
                           {"status", 403},
                           {"body", "{}"},
                           {"keer", 1}});
    draai();
    EXPECT_THAT(fout(), HasSubstr(" | Laptops: "));
    EXPECT_EQ(tel("SELECT count(*) FROM assets WHERE entra_id LIKE 'd%'"), 2);

    // A member list that never ends is cut off at the paging limit: what was read is stored,
    // but nothing missing from it is switched off or removed.
    const std::string zelf = fake::adres() + "/v1.0/groups/g1/transitiveMembers?$top=999";
    // The next link points back to the same page, so each page holds d1 and promises another. d1
    // is still counted once, and d2 and weg, absent from what was read, stay active.
    fake::stuur("script", {{"method", "GET"},
                           {"path", "/v1.0/groups/g1/transitiveMembers"},
                           {"body", json{{"value", {{{"id", "d1"}}}}, {"@odata.nextLink", zelf}}.dump()}});
    draai();
    EXPECT_EQ(resultaat(), "0 nieuw, 1 bijgewerkt, 0 uitgezet, 0 verwijderd");
    EXPECT_TRUE(fout().ends_with(" afgekapt")) << fout();
    EXPECT_EQ(veld("weg", "actief"), "1");
    EXPECT_EQ(veld("d2", "actief"), "1");
}

// One run at a time: a second Start while one goes on is refused and writes nothing.
TEST_F(Inventaris, StartWhileARunGoesOn) {
    groep("g1", "Laptops");
    leden("g1", {"d1"});
    collectie("/devices", json::array({apparaat("d1", "PC-1")}));
    // The slow token answer keeps the run going while the checks below are made; otherwise it
    // could end before the second Start and there would be nothing to refuse.
    fake::stuur("instellingen", {{"token_vertraging_ms", 800}});
    ASSERT_TRUE(inventaris::Start(*store_));
    EXPECT_TRUE(inventaris::Bezig());
    // The busy record is already there when Start returns, so a page read straight afterwards
    // shows the run.
    EXPECT_EQ(stand()->Soort, store::ToestandSoort::bezig);
    // The run writes its record only at its end; a refused Start would mark it again.
    sql("UPDATE toestand SET code = 'gezet door de test' WHERE onderwerp = 'inventaris'");
    EXPECT_FALSE(inventaris::Start(*store_));
    EXPECT_EQ(stand()->Code, "gezet door de test");
    inventaris::WachtOpRun();
    EXPECT_FALSE(inventaris::Bezig());
    EXPECT_EQ(resultaat(), "1 nieuw, 0 bijgewerkt, 0 uitgezet, 0 verwijderd");
    EXPECT_EQ(inventaris::HuidigeStap(), "");
}

}  // namespace
}  // namespace orvanta
