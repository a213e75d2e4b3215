// The remote-access card against a stand-in management API on loopback and stand-in
// agent and package tools on PATH.
#include "web/koppelingen/remote.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "http/router.h"
#include "http/server.h"
#include "remote/agentverzoek.h"
#include "remote/testhulp.h"
#include "store/toestand.h"
#include "web/desk_testhulp.h"

namespace orvanta::web {
namespace {

namespace fs = std::filesystem;
using test::V;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

const std::string kKey = "8C1F5A0E-6B2D-4F0A-9D3E-7A1B2C3D4E5F";

using remote::test::leesBestand;
using remote::test::schrijfScript;

class RemoteKaart : public test::DeskTest {
  protected:
    void SetUp() override {
        DeskTest::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function. Without this check
        // the lines below would go on with a desk that was not set up.
        ASSERT_FALSE(HasFailure());
        beheer_ = sessie("Beheer", "beheer@desk.nl", "beheerder");
        // The join derives its host name from this: "Facilitair Bedrijf (Noord)" becomes
        // "facilitair-bedrijf-noord", with the space and brackets reduced to single hyphens and
        // none left at the end.
        ASSERT_TRUE(db_->ZetInstelling("organisatie_naam", "Facilitair Bedrijf (Noord)"));

        auto api = [this](http::Request& r, http::ResponseWriter& w) {
            std::lock_guard slot(mu_);
            verzoeken_.push_back(r.method + " " + r.path);
            // Both branches are members of the same type, so this binds to the member itself
            // without a copy. The lock above must therefore last until the body is written,
            // because `antwoord` may replace it from the test's thread.
            const auto& [status, body] = r.path == "/api/groups" ? groepen_ : sleutel_;
            w.WriteHeader(status);
            w.Write(body);
        };
        ASSERT_TRUE(router_.Handle("/api/groups", api));
        ASSERT_TRUE(router_.Handle("/api/setup-keys", api));
        // Port 0 lets the system pick a free one, so the address is known only after Listen. The
        // routes are registered first, so no request can arrive before them.
        beheerAdres_ = "http://127.0.0.1:" + std::to_string(nepApi_.Listen("127.0.0.1", 0).value());

        // The process id keeps two checkouts' runs on one machine out of each other's way.
        nep_ = fs::path(::testing::TempDir()) /
               ("remote-kaart-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                "-" + std::to_string(::getpid()));
        fs::remove_all(nep_);
        fs::create_directories(nep_ / "bin");
        // The agent: records each call with the key it saw and answers "status" from a file.
        // A file "faal" with shell text lets it fail as the real one does.
        schrijfScript(nep_ / "netbird.klaar", "echo \"$* key=$NB_SETUP_KEY\" >> " + (nep_ / "agent").string() +
                                                  "\n[ -f " + (nep_ / "faal").string() + " ] && . " +
                                                  (nep_ / "faal").string() +
                                                  "\ncase \"$1\" in version) echo 0.36.5;; status) cat " +
                                                  (nep_ / "status.json").string() + ";; esac\n");
        std::ofstream(nep_ / "status.json") << R"({"netbirdIp":"100.91.4.7/16","fqdn":"desk.netbird.cloud"})";
        // Installing the package puts the agent on PATH.
        schrijfScript(nep_ / "bin" / "apt-get", "echo \"apt-get $*\" >> " + (nep_ / "pakket").string() + "\ncp " +
                                                    (nep_ / "netbird.klaar").string() + " " +
                                                    (nep_ / "bin" / "netbird").string() + "\n");
        // An empty rule set when asked for it, as nft gives one.
        schrijfScript(nep_ / "bin" / "nft", "echo \"$*\" >> " + (nep_ / "nft").string() +
                                                "\n[ \"$1\" = -j ] && echo '{\"nftables\": []}'\nexit 0\n");
        // Copied into a string before the setenv below, which may invalidate the pointer getenv
        // gave. TearDown puts this value back.
        const char* pad = std::getenv("PATH");
        oudPad_ = pad ? pad : "/usr/bin:/bin";
        ::setenv("PATH", ((nep_ / "bin").string() + ":" + oudPad_).c_str(), 1);
        RemoteOpties& o = opties_;
        o.machine.systemdMap = (nep_ / "geen-systemd").string();
        o.machine.firewall.nft = "nft";
        o.machine.firewall.firewallCmd = (nep_ / "geen-firewall-cmd").string();
        o.machine.firewall.ufw = (nep_ / "geen-ufw").string();
        o.feed.basis = "https://127.0.0.1:1/geen-feed";  // a join that downloads fails at once
        // The default depends on the effective user, so it is fixed here to make the tests run
        // alike as root and as a normal user. Tests of the root unit turn it on themselves.
        o.viaRoot = false;
        zetRemoteOpties(o);
    }
    void TearDown() override {
        DeskTest::TearDown();  // waits for a join still running
        ::setenv("PATH", oudPad_.c_str(), 1);
        zetRemoteOpties({});
        // With an error code remove_all does not throw, so a folder that cannot be cleared does
        // not fail the test.
        std::error_code weg;
        fs::remove_all(nep_, weg);
    }
    // copy_file throws when the target exists, so call this only while no agent is in `bin`; a
    // test that wants it back removes it first.
    void agentAanwezig() { fs::copy_file(nep_ / "netbird.klaar", nep_ / "bin" / "netbird"); }
    // The root unit: answers each request in the data folder with the root side itself,
    // and counts them in `beantwoord_`.
    std::jthread rootKant(remote::AgentRootOpties o = {}) {
        // Copies `o`, because the parameter is gone by the time the thread runs. The jthread's
        // destructor asks for the stop and joins, so the loop ends with the variable that holds
        // it.
        return std::jthread([this, o](std::stop_token klaar) {
            const fs::path verzoek = nep_ / "remote" / remote::AgentVerzoekBestand;
            while (!klaar.stop_requested()) {
                if (fs::exists(verzoek)) {
                    EXPECT_TRUE(remote::VoerAgentVerzoekUit(nep_, o));
                    ++beantwoord_;
                } else {
                    std::this_thread::sleep_for(5ms);
                }
            }
        });
    }
    std::atomic<int> beantwoord_{0};
    // Swaps the answer for later requests, under the lock the API handler holds while it writes.
    // `wat` is `groepen_` or `sleutel_`.
    void antwoord(std::pair<int, std::string>& wat, int status, std::string body) {
        std::lock_guard slot(mu_);
        wat = {status, std::move(body)};
    }
    // A value of the card's state in its status record.
    std::string staat(const std::string& naam) {
        // A missing value and an empty one both give "", so a check against "" also passes when
        // the record was wiped.
        const auto w = store::HaalToestandWaarden(*db_, store::toestand::Remote);
        return w.contains(naam) ? w.at(naam) : std::string();
    }
    void zetStaat(const std::string& naam, const std::string& waarde) {
        ASSERT_TRUE(store::WijzigToestandWaarden(*db_, store::toestand::Remote,
                                                 [&](store::ToestandWaarden& w) { w[naam] = waarde; }));
    }
    std::string status() { return staat("status"); }
    // Waits for the background join to store its outcome.
    void wachtOpJoin() {
        // Waits at most 500 times 20 ms, so 10 seconds. This relies on "bezig" being stored before
        // the route answers; otherwise the loop could end before the join had begun.
        for (int i = 0; i < 500 && status() == "bezig"; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_NE(status(), "bezig");
    }
    // The translation puts the code in square brackets, so a test can see which text was asked for
    // without depending on the catalogue. The data folder is `nep_` here, while the routes use the
    // desk's own.
    RemoteOmgeving omgeving() {
        return {*db_, nep_.string(), 8484, [](std::string_view k) { return "[" + std::string(k) + "]"; }};
    }
    std::string pagina(std::string_view pad = "/koppelingen") {
        auto r = get(pad, beheer_);
        // EXPECT and not ASSERT, as ASSERT cannot be used in a function that returns a value.
        EXPECT_EQ(r.status, 200);
        return r.body;
    }

    // zetRemoteOpties takes its argument by value, so a test that changes this has to pass it on
    // again before the change counts.
    RemoteOpties opties_;
    std::string beheer_;
    // Guards `groepen_`, `sleutel_` and `verzoeken_`, which the API's handler uses while the test
    // runs.
    std::mutex mu_;
    std::pair<int, std::string> groepen_{200,
                                         R"({"groups":[{"id":"g1","name":"Servers"},{"id":"g2","name":"Support"}]})"};
    std::pair<int, std::string> sleutel_{200, R"({"id":"k1","key":")" + kKey + R"("})"};
    std::vector<std::string> verzoeken_;  // guarded by mu_
    http::Router router_;
    // Declared after the lock, the answers and the router, so it is destroyed before them and its
    // handler cannot outlive what it uses.
    http::Server nepApi_{[this](http::Request& r, http::ResponseWriter& w) { router_.Serve(r, w); }};
    std::string beheerAdres_;
    fs::path nep_;
    std::string oudPad_;
};

TEST_F(RemoteKaart, FromTokenToLink) {
    // A refused token is not stored and the card says why.
    antwoord(groepen_, 401, "");
    auto r = post("/koppelingen/remote/token", V({{"token", "nbp_fout"}, {"management", beheerAdres_}}), beheer_);
    EXPECT_EQ(r.status, 303);
    // The success redirect carries `groepen=1`, which makes the page fetch the groups. A refused
    // token has none to list, so that part is absent here.
    EXPECT_EQ(r.headers.Get("Location"), "/koppelingen");
    EXPECT_EQ(db_->Geheim("remote_netbird_token"), "");
    // The page names the kind of failure in the reader's language; NetBird's answer goes to the log.
    EXPECT_THAT(pagina(), HasSubstr(web_->talen().T("nl", store::ToestandFoutCode(*db_, store::toestand::Remote))));
    EXPECT_THAT(pagina(), Not(HasSubstr("het NetBird-token werd geweigerd")));

    antwoord(groepen_, 200, R"({"groups":[{"id":"g1","name":"Servers"},{"id":"g2","name":"Support"}]})");
    // The spaces around the token test the trimming: " nbp_goed " is stored as "nbp_goed".
    r = post("/koppelingen/remote/token", V({{"token", " nbp_goed "}, {"management", beheerAdres_}}), beheer_);
    EXPECT_EQ(r.headers.Get("Location"), "/koppelingen?groepen=1#remote");
    EXPECT_EQ(db_->Geheim("remote_netbird_token"), "nbp_goed");
    // Instelling reads the same name without Geheim's decoding, which shows that the token is not
    // stored as plain text.
    EXPECT_THAT(db_->Instelling("remote_netbird_token"), Not(HasSubstr("nbp_goed")));
    EXPECT_EQ(store::ToestandFoutCode(*db_, store::toestand::Remote), "");
    EXPECT_THAT(pagina("/koppelingen?groepen=1"), HasSubstr(R"(<option value="g2">Support</option>)"));

    ASSERT_EQ(post("/koppelingen/remote/groep", V({{"groep", " g2 "}}), beheer_).status, 303);
    // The form sends only the id, so the name has to come from the API's group list: "g2" gives
    // "Support".
    EXPECT_EQ(db_->Instelling("remote_netbird_groep_naam"), "Support");
    r = post("/koppelingen/remote/key", V({}), beheer_);
    EXPECT_EQ(r.headers.Get("Location"), "/koppelingen#remote");
    EXPECT_EQ(db_->Geheim("remote_key_nieuw"), kKey);
    EXPECT_THAT(pagina(), HasSubstr(kKey));

    // The join runs in the background: install from the administrator's own package, up, status, rule.
    const fs::path deb = fs::path(web_->dataMap()) / "netbird.deb";
    // The temporary stream closes at the end of the statement, so the package is complete before
    // the post. The feed is unreachable in these tests, so the install can succeed only from this
    // file.
    std::ofstream(deb) << "pakket";
    // An empty key field makes the join take the stored `remote_key_nieuw`. That setting is empty
    // once the join has succeeded, as checked below.
    r = post("/koppelingen/remote/aan", V({{"key", ""}}), beheer_);
    EXPECT_EQ(r.headers.Get("Location"), "/koppelingen#remote");
    wachtOpJoin();
    EXPECT_EQ(status(), "gekoppeld");
    EXPECT_EQ(staat("ip"), "100.91.4.7");
    EXPECT_EQ(staat("peer"), "facilitair-bedrijf-noord");
    EXPECT_EQ(staat("versie"), "0.36.5");
    EXPECT_EQ(db_->Geheim("remote_key_nieuw"), "");
    EXPECT_TRUE(fs::exists(deb));  // the administrator's package stays
    // Compares the whole file, so a second apt-get call would fail the test as well.
    EXPECT_EQ(leesBestand(nep_ / "pakket"),
              "apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=120 " + deb.string() + "\n");
    EXPECT_THAT(leesBestand(nep_ / "agent"),
                HasSubstr("up --hostname facilitair-bedrijf-noord --management-url " + beheerAdres_ + " key=" + kKey));
    // The rule accepts traffic for the NetBird address on the desk's port only.
    EXPECT_THAT(leesBestand(nep_ / "nft"), HasSubstr("ip daddr 100.91.4.7 tcp dport " + std::to_string(poort_) +
                                                     " accept comment \"Orvanta (NetBird)\""));
    const std::string kaart = pagina();
    EXPECT_THAT(kaart, HasSubstr("http://100.91.4.7:" + std::to_string(poort_)));
    EXPECT_THAT(kaart, HasSubstr("gekoppeld op 100.91.4.7"));
    EXPECT_THAT(kaart, HasSubstr("installeren vanaf " + deb.string()));
}

TEST_F(RemoteKaart, ImplausibleKeysAreRefusedWithoutAJoin) {
    // With the agent present, a missing call log further down means that the key was refused and
    // not that there was nothing to call.
    agentAanwezig();
    for (const std::string& key :
         std::vector<std::string>{std::string(19, 'A'), "ABCDEFGHIJ KLMNOPQRSTU", "ABCDEFGHIJ\tKLMNOPQRSTU", ""}) {
        SCOPED_TRACE(key);
        // Wiped in each round, so the code and the empty status checked below come from this key
        // and not from the one before.
        ASSERT_TRUE(store::WisToestand(*db_, store::toestand::Remote));
        // The starter reports success, so false can only come from the refusal. The empty key has
        // nothing to fall back on, as no new key is stored in this test.
        EXPECT_FALSE(remoteAanzetten(omgeving(), key, [](auto) { return true; }));
        EXPECT_EQ(store::ToestandFoutCode(*db_, store::toestand::Remote), "koppelingen.remote_key_ongeldig");
        EXPECT_EQ(status(), "");
    }
    EXPECT_FALSE(fs::exists(nep_ / "agent"));
}

TEST_F(RemoteKaart, OneJoinAtATimeAndAStaleOneShownAsFailed) {
    std::mutex werkMu;
    std::vector<std::function<void()>> werk;  // guarded by werkMu; run at the end
    // Keeps the work and does not run it, so the join stays "bezig" for as long as the test needs.
    auto start = [&](std::function<void()> w) {
        std::lock_guard slot(werkMu);
        werk.push_back(std::move(w));
        return true;
    };
    // Two posts at once: only one passes.
    std::barrier samen(2);
    auto poging = [&] {
        // Holds both threads until each has arrived, so that the two attempts really compete.
        samen.arrive_and_wait();
        (void)remoteAanzetten(omgeving(), kKey, start);
    };
    std::jthread a(poging), b(poging);
    // Joined explicitly, because `werk` is read without its lock from here on.
    a.join();
    b.join();
    EXPECT_EQ(werk.size(), 1u);
    EXPECT_EQ(status(), "bezig");
    EXPECT_FALSE(remoteAanzetten(omgeving(), kKey, start));

    // Past 600 s the card shows the join as failed, while the stored state still refuses a new one.
    const store::Moment later = db_->NuMoment() + std::chrono::seconds(601);
    // Moves the desk's clock 601 seconds ahead, one past the limit, so nothing has to wait.
    db_->ZetKlok([later] { return later; });
    tmpl::Map data;
    remoteData(
        *db_, 8484, true, false, [](std::string_view k) { return "[" + std::string(k) + "]"; }, data);
    EXPECT_EQ(data["RemoteStatus"].ToText(), "fout");
    EXPECT_EQ(data["RemoteFout"].ToText(), "[koppelingen.remote_afgebroken]");
    // The failure is worked out only for display. The stored state is untouched, because the work
    // may still be going on and a second join must not start beside it.
    EXPECT_EQ(status(), "bezig");
    EXPECT_FALSE(remoteAanzetten(omgeving(), kKey, start));
    // The refused attempts queued nothing, and the call below may use index 0.
    ASSERT_EQ(werk.size(), 1u);

    // Its own outcome replaces the shown one when it ends (here: no agent and no package to fetch).
    werk[0]();
    EXPECT_EQ(status(), "fout");
    EXPECT_THAT(store::HaalToestand(*db_, store::toestand::Remote)->Detail,
                HasSubstr("NetBird-release ophalen mislukte"));
}

TEST_F(RemoteKaart, AJoinWithoutAddressFailsAndARefreshLaterLinks) {
    agentAanwezig();
    // The status does hold an address here, but a 192.168 one does not count as a NetBird address,
    // so the join ends without one.
    std::ofstream(nep_ / "status.json") << R"({"netbirdIp":"192.168.1.10/24"})";
    // Runs the work on the spot, so the outcome is stored once the call returns. True means that a
    // join was started, not that it succeeded.
    ASSERT_TRUE(remoteAanzetten(omgeving(), kKey, [](std::function<void()> werk) {
        werk();
        return true;
    }));
    EXPECT_EQ(status(), "fout");
    EXPECT_EQ(store::HaalToestand(*db_, store::toestand::Remote)->Detail,
              "NetBird is aangemeld maar heeft nog geen adres; probeer Vernieuwen");
    // Without an address there is nothing to open, so the firewall tool is not called.
    EXPECT_FALSE(fs::exists(nep_ / "nft"));

    // The other form of the status: the address sits nested under "netbird", is IPv6 and has no
    // prefix length.
    std::ofstream(nep_ / "status.json") << R"({"netbird":{"ip":"fd7a:115c:a1e0::1"}})";
    remoteVernieuwen(omgeving());
    EXPECT_EQ(status(), "gekoppeld");
    EXPECT_THAT(leesBestand(nep_ / "nft"), HasSubstr("ip6 daddr fd7a:115c:a1e0::1 tcp dport 8484"));
    tmpl::Map data;
    remoteData(
        *db_, 8484, true, false, [](std::string_view k) { return std::string(k); }, data);
    // An IPv6 address needs square brackets in a URL, or its colons would run into the port.
    EXPECT_EQ(data["RemoteURL"].ToText(), "http://[fd7a:115c:a1e0::1]:8484");

    remoteLos(omgeving());
    EXPECT_EQ(status(), "los");
    EXPECT_EQ(staat("ip"), "");
    // The rules live in a table of their own, so disconnecting deletes that table and leaves the
    // machine's other rules alone.
    EXPECT_THAT(leesBestand(nep_ / "nft"), HasSubstr("delete table inet orvanta_netbird"));
}

// The installed service asks its root unit to install or remove the agent: whatever the
// unit answers, or its silence, or the desk stopping, is what the card shows.
TEST_F(RemoteKaart, TheRootUnitsOutcomeIsWhatTheCardShows) {
    opties_.viaRoot = true;
    // The first case has to sit out `taken` in full, so it is kept at 300 ms.
    opties_.wachten = {.taken = 300ms, .done = 5s, .step = 10ms};
    zetRemoteOpties(opties_);
    const fs::path verzoek = nep_ / "remote" / "agent.verzoek", uitkomst = nep_ / "remote" / "agent.uitkomst";
    // The root unit's stand-in: takes the request and gives `antwoord`; nothing when empty.
    auto rootEenheid = [&](std::string antwoord, std::function<void()> daarna = nullptr) {
        // `antwoord` and `daarna` are captured by value, as these parameters are gone once the
        // function returns. The paths are captured by reference and outlive the thread.
        return std::jthread([&, antwoord, daarna](std::stop_token klaar) {
            while (!klaar.stop_requested() && !fs::exists(verzoek)) std::this_thread::sleep_for(5ms);
            // With no answer the request stays where it is, which is how the service notices that
            // nobody took it.
            if (klaar.stop_requested() || antwoord.empty()) return;
            // Removing the request tells the service that it was taken; from then on `done` limits
            // the wait. `daarna` runs before the answer is written, so its effects are there when
            // the service goes on.
            fs::remove(verzoek);
            if (daarna) daarna();
            std::ofstream(nep_ / "remote" / "agent.uitkomst.nieuw") << antwoord << "\n";
            // The rename makes the outcome appear in one step, so the polling service cannot read
            // half a line.
            fs::rename(nep_ / "remote" / "agent.uitkomst.nieuw", uitkomst);
        });
    };
    auto koppel = [&](std::stop_token t) {
        RemoteOmgeving o = omgeving();
        o.stop = t;
        ASSERT_TRUE(remoteAanzetten(o, kKey, [](std::function<void()> werk) {
            werk();
            return true;
        }));
    };
    // An empty `antwoord` leaves the request untaken, "stop" ends the desk while it waits, and
    // other text is written as the unit's outcome. In `detail` the leading "FOUT " is gone.
    struct Geval {
        const char* naam;
        std::string antwoord;
        std::string detail;
    } mislukt[] = {
        {"nobody takes the request", "",
         "NetBird installeren mislukte: de NetBird-eenheid nam het verzoek niet aan (orvanta-netbird.path niet "
         "actief?)"},
        {"the unit reports a failure", "FOUT NetBird installeren mislukte: exit status 100: E: pakket kapot",
         "NetBird installeren mislukte: exit status 100: E: pakket kapot"},
        {"the desk stops", "stop", "NetBird installeren mislukte: de service stopt"},
    };
    for (const auto& g : mislukt) {
        SCOPED_TRACE(g.naam);
        std::stop_source bron;
        auto eenheid = g.antwoord == "stop" ? std::jthread([&] {
            while (!fs::exists(verzoek)) std::this_thread::sleep_for(5ms);
            bron.request_stop();
        })
                                            : rootEenheid(g.antwoord);
        koppel(bron.get_token());
        eenheid.join();
        // Clears a request that was left untaken, so that the next case's unit does not answer the
        // old one.
        fs::remove(verzoek);
        EXPECT_EQ(status(), "fout");
        EXPECT_EQ(store::HaalToestand(*db_, store::toestand::Remote)->Detail, g.detail);
        const std::string code = store::ToestandFoutCode(*db_, store::toestand::Remote);
        // An empty code has no sentence of its own, and a search for an empty text would match any
        // page.
        ASSERT_FALSE(code.empty());
        EXPECT_THAT(pagina(), HasSubstr(web_->talen().T("nl", code)));
        EXPECT_FALSE(fs::exists(nep_ / "agent"));  // no join without the agent
    }
    EXPECT_FALSE(fs::exists(nep_ / "pakket"));  // the service never ran apt-get itself

    {
        // The unit installs, then answers the join's requests itself.
        std::jthread daarna;
        // The first unit handles one request only. Its callback puts the agent on PATH and starts
        // the second thread before the outcome is written, so the join's next request finds
        // someone to answer it.
        auto eenheid = rootEenheid("OK 0.36.5", [&] {
            agentAanwezig();
            daarna = rootKant();
        });
        koppel({});
    }
    EXPECT_EQ(status(), "gekoppeld");
    EXPECT_THAT(pagina(), HasSubstr("NetBird 0.36.5 geïnstalleerd"));

    {
        auto eenheid = rootEenheid("FOUT NetBird verwijderen mislukte: exit status 2: dpkg: kan niet");
        remoteVerwijderen(omgeving());
    }
    EXPECT_EQ(status(), "fout");
    EXPECT_EQ(store::HaalToestand(*db_, store::toestand::Remote)->Detail,
              "NetBird verwijderen mislukte: exit status 2: dpkg: kan niet");
    // A failed removal keeps the address, as the agent is still there.
    EXPECT_EQ(staat("ip"), "100.91.4.7");
    // Empties the log, so the table deletion found below belongs to the removal that succeeds.
    fs::remove(nep_ / "nft");
    {
        auto eenheid = rootEenheid("OK ");
        remoteVerwijderen(omgeving());
    }
    EXPECT_EQ(status(), "");
    EXPECT_THAT(leesBestand(nep_ / "nft"), HasSubstr("delete table inet orvanta_netbird"));
    EXPECT_FALSE(fs::exists(nep_ / "pakket"));
}

// The installed service cannot reach the agent's socket: joining, refreshing and
// disconnecting go through the root unit, the key in its environment only, and every
// way the agent fails there (an exit status, a time-out, no agent) is what the card shows.
TEST_F(RemoteKaart, TheAgentsCommandsGoThroughTheRootUnit) {
    opties_.viaRoot = true;
    // `done` is longer than the root side's 2 seconds for status. In the hanging case the agent
    // sleeps for 30 seconds, the root side gives up after 2 and its time-out is reported before
    // the service's own 10 have passed.
    opties_.wachten = {.taken = 2s, .done = 10s, .step = 10ms};
    zetRemoteOpties(opties_);
    agentAanwezig();
    auto eenheid = rootKant({.tijden = {.up = 10s, .status = 2s, .down = 10s}});
    ASSERT_TRUE(remoteAanzetten(omgeving(), kKey, [](std::function<void()> werk) {
        werk();
        return true;
    }));
    EXPECT_EQ(status(), "gekoppeld");
    EXPECT_EQ(staat("ip"), "100.91.4.7");
    // The version is known although only two requests were answered, so it needs no third one.
    EXPECT_EQ(staat("versie"), "0.36.5");
    EXPECT_THAT(leesBestand(nep_ / "agent"), HasSubstr("up --hostname facilitair-bedrijf-noord key=" + kKey + "\n"));
    EXPECT_EQ(beantwoord_, 2);  // up and status, both by the root side
    EXPECT_FALSE(fs::exists(nep_ / "remote" / remote::AgentVerzoekBestand));

    struct Geval {
        const char* naam;
        std::string faal;  // shell text the agent runs first; "weg": no agent
        std::function<void()> actie;
        std::string detail;
    } gevallen[] = {
        {"status refused", "[ \"$1\" = status ] && { echo 'daemon is not running'; exit 1; }",
         [this] { remoteVernieuwen(omgeving()); }, "status ophalen mislukte: exit status 1: daemon is not running"},
        {"status hangs", "[ \"$1\" = status ] && sleep 30", [this] { remoteVernieuwen(omgeving()); },
         "status ophalen mislukte: netbird deed er te lang over"},
        {"down without an agent", "weg", [this] { remoteLos(omgeving()); }, "NetBird is niet geïnstalleerd"},
    };
    // The failing texts test for "status" first, so the agent's other commands still work while
    // the file is there.
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.naam);
        if (g.faal == "weg")
            fs::remove(nep_ / "bin" / "netbird");
        else
            std::ofstream(nep_ / "faal") << g.faal << "\n";
        g.actie();
        EXPECT_EQ(status(), "fout");
        const auto uitkomst = store::HaalToestand(*db_, store::toestand::Remote);
        EXPECT_EQ(uitkomst->Detail, g.detail);
        ASSERT_FALSE(uitkomst->Code.empty());
        EXPECT_THAT(pagina(), HasSubstr(web_->talen().T("nl", uitkomst->Code)));
        // The agent's own words stay in the stored detail; the page shows only the sentence that
        // belongs to the code.
        EXPECT_THAT(pagina(), Not(HasSubstr(g.detail)));
        fs::remove(nep_ / "faal");
    }
    // The last case ran without an agent, so its code is the one for something not found.
    EXPECT_EQ(store::HaalToestand(*db_, store::toestand::Remote)->Code, "toestand.fout_niet_gevonden");
    agentAanwezig();
    remoteLos(omgeving());
    EXPECT_EQ(status(), "los");
    // The key is empty here: it goes along with the join and not with later commands.
    EXPECT_THAT(leesBestand(nep_ / "agent"), HasSubstr("down key=\n"));
    // Two for the join, one for each of the three failing cases and one for this disconnect, so
    // six. A failure counts too, since the root side did answer the request.
    EXPECT_EQ(beantwoord_, 2 + 3 + 1);
}

TEST_F(RemoteKaart, TheLogKeepsTheLastTwelveLines) {
    // The line break inside the name checks that a value cannot split a log line in two.
    for (int i = 1; i <= 14; ++i) remoteLog(*db_, {"groep", {{"naam", "regel\n" + std::to_string(i)}}});
    const std::string log = staat("log");
    // Twelve lines have eleven breaks between them and none at the end. Of the 14 added, 1 and 2
    // have dropped out and 3 is the oldest left.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 11);
    const auto engels = [this](std::string_view k) { return web_->talen().T("en", k); };
    const std::string tekst = remoteLogTekst(log, engels);
    EXPECT_THAT(tekst, Not(HasSubstr("regel 2\n")));
    EXPECT_TRUE(tekst.ends_with("  group chosen: regel 14")) << tekst;
    EXPECT_THAT(tekst, HasSubstr("  group chosen: regel 3\n"));
}

// Lines read in the reader's language, a failure by the desk's own sentence; a line
// stored before lines were codes shows as it was stored.
TEST_F(RemoteKaart, TheLogReadsInTheReadersLanguage) {
    zetStaat("log", "01-03-2026 10:00  losgekoppeld");
    remoteLog(*db_, {"gekoppeld", {{"ip", "100.64.0.7"}}});
    // The reason is itself a catalogue code, so it has to be translated before it is filled into
    // the line.
    remoteLog(*db_, {"fout", {{"reden", "toestand.fout_algemeen"}}});
    const std::string log = staat("log");
    // The same stored text is read once for each language, so the difference comes from reading
    // and not from storing.
    const auto in = [&](std::string_view taal) {
        return remoteLogTekst(log, [&](std::string_view k) { return web_->talen().T(taal, k); });
    };
    for (const auto& [taal, gekoppeld] :
         {std::pair{"en", "  connected at 100.64.0.7\n"}, {"nl", "  gekoppeld op 100.64.0.7\n"}}) {
        const std::string tekst = in(taal);
        EXPECT_TRUE(tekst.starts_with("01-03-2026 10:00  losgekoppeld\n")) << tekst;
        EXPECT_THAT(tekst, HasSubstr(gekoppeld));
        EXPECT_THAT(tekst, HasSubstr(web_->talen().T(taal, "toestand.fout_algemeen")));
        // A brace left over would mean a placeholder that was not filled in, or a stored code
        // shown raw.
        EXPECT_THAT(tekst, Not(HasSubstr("{"))) << tekst;
    }
}

TEST_F(RemoteKaart, EveryRouteIsForAdministratorsAndKeysAreShownOnlyToThem) {
    ASSERT_TRUE(db_->ZetGeheim("remote_key_support", kKey));
    zetStaat("status", "gekoppeld");
    const std::string agent = sessie("Agent", "agent@desk.nl", "agent");
    for (const char* route :
         {"token", "token/wissen", "groep", "key", "aan", "vernieuw", "supportkey", "los", "verwijder"}) {
        SCOPED_TRACE(route);
        // The fields are filled in, so the 403 is about the role and not about missing input.
        auto r = post(std::string("/koppelingen/remote/") + route, V({{"token", "x"}, {"key", kKey}}), agent);
        EXPECT_EQ(r.status, 403);
    }
    EXPECT_EQ(status(), "gekoppeld");
    // The lock is held to the end of the test. That works because the page below does not ask for
    // the groups and no token is stored, so the API's handler, which needs the same lock, is not
    // called.
    std::lock_guard slot(mu_);
    EXPECT_TRUE(verzoeken_.empty());
    tmpl::Map data;
    // Asks for the groups but not as an administrator: the support key has to stay empty even
    // though it is stored.
    remoteData(
        *db_, 8484, false, true, [](std::string_view k) { return std::string(k); }, data);
    EXPECT_EQ(data["RemoteKeySupport"].ToText(), "");
    EXPECT_THAT(pagina(), HasSubstr(kKey));
}

}  // namespace
}  // namespace orvanta::web
