// The program run as the installed unit runs it: as an ordinary user with exactly
// the unit's capabilities (setpriv does what systemd does with the unit's lines).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "orvanta/dienst.h"
#include "orvanta/programma_testhulp.h"
#include "orvanta/start.h"
#include "store/store.h"
#include "store/toestand.h"
#include "text/text.h"

namespace orvanta::app {
namespace {

namespace fs = std::filesystem;
constexpr uid_t kNiemand = 65534;

// "CAP_NET_BIND_SERVICE,CAP_NET_ADMIN" as setpriv writes it: "+net_bind_service,+net_admin".
std::string alsSetpriv(bool metRechten) {
    std::string uit = "-all";
    if (metRechten)
        for (std::string_view r : dienstRechten) uit += ",+" + text::ToLower(r.substr(4));
    return uit;
}

// Whether something accepts a TCP connection on 127.0.0.1:`poort` (HTTP or TLS alike).
bool luistert(int poort) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(poort));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return open;
}

class AlsDienst : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to change user";
        if (luistert(80) || luistert(443)) GTEST_SKIP() << "port 80 or 443 is in use on this machine";
        data = fs::temp_directory_path() / ("alsdienst-" + std::to_string(::getpid()));
        fs::remove_all(data);
        // HTTPS with its own certificate, on its default port 443.
        auto db = openData(data);
        ASSERT_TRUE(db) << db.error().tekst();
        ASSERT_TRUE((*db)->ZetInstelling(store::inst::HttpsBron, "eigen"));
        ASSERT_TRUE((*db)->ZetInstelling(store::inst::HttpsNamen, "localhost"));
        ASSERT_TRUE((*db)->Close());
        for (const auto& e : fs::recursive_directory_iterator(data))
            ASSERT_EQ(::chown(e.path().c_str(), kNiemand, kNiemand), 0);
        ASSERT_EQ(::chown(data.c_str(), kNiemand, kNiemand), 0);
    }
    void TearDown() override {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (!data.empty() && !std::getenv("ORVANTA_BEWAAR")) fs::remove_all(data);
    }

    void start(bool metRechten, int poort = 80) {
        const std::string caps = alsSetpriv(metRechten);
        pid = ::fork();
        if (pid == 0) {
            const int niets = ::open("/dev/null", O_WRONLY);
            ::dup2(niets, STDOUT_FILENO);
            ::dup2(niets, STDERR_FILENO);
            ::execlp("setpriv", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                     ("--inh-caps=" + caps).c_str(), ("--ambient-caps=" + caps).c_str(),
                     ("--bounding-set=" + caps).c_str(), "--no-new-privs", ORVANTA_PROGRAM, "-data", data.c_str(),
                     "-port", std::to_string(poort).c_str(), nullptr);
            _exit(127);
        }
    }
    // Waits until `poort` answers or the program ended; whether it answers.
    bool wachtOp(int poort = 80) {
        for (int i = 0; i < 600; ++i) {
            if (test::vraag(poort, "/api/health").find(" 200 ") != std::string::npos) return true;
            if (::waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = 0;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    std::string status() {
        std::ifstream in("/proc/" + std::to_string(pid) + "/status");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path data;
    pid_t pid = 0;
};

// One test for both, since both use the machine's port 80: first the control, in which the
// same user without the capabilities cannot open it, then the unit's own capabilities.
TEST_F(AlsDienst, TheServiceUserOpensPorts80And443WithTheUnitsCapabilitiesAndNotWithout) {
    start(false);
    EXPECT_FALSE(wachtOp());
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = 0;
    }
    start(true);
    ASSERT_TRUE(wachtOp());
    for (int i = 0; i < 100 && !luistert(443); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(luistert(443));
    const std::string s = status();
    EXPECT_NE(s.find("\nUid:\t65534\t65534\t65534\t65534\n"), std::string::npos) << s;
    // CAP_NET_BIND_SERVICE is bit 10, CAP_NET_ADMIN bit 12: nothing else is in effect.
    EXPECT_NE(s.find("\nCapEff:\t0000000000001400\n"), std::string::npos) << s;
    EXPECT_NE(s.find("\nNoNewPrivs:\t1\n"), std::string::npos) << s;

    const auto begin = std::chrono::steady_clock::now();
    ::kill(pid, SIGTERM);
    int st = 0;
    ::waitpid(pid, &st, 0);
    pid = 0;
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
}

// Without the right to ports below 1024 HTTPS falls back from 443 to 8443, and the record
// behind the administrator's notice names the missing right, not a port in use.
TEST_F(AlsDienst, WithoutThePortRightHTTPSFallsBackAndTheNoticeSaysWhy) {
    if (luistert(8443) || luistert(18484)) GTEST_SKIP() << "port 8443 or 18484 is in use on this machine";
    start(false, 18484);
    ASSERT_TRUE(wachtOp(18484));
    bool reserve = false;
    for (int i = 0; i < 100 && !(reserve = luistert(8443)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(reserve);
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    pid = 0;
    auto db = openData(data);
    ASSERT_TRUE(db) << db.error().tekst();
    const auto terugval = store::HaalToestand(**db, store::toestand::HttpsTerugval);
    ASSERT_TRUE(terugval);
    EXPECT_EQ(terugval->Code, "https.poort_geen_recht");
    EXPECT_EQ(store::LeesWaarden(terugval->Waarde)["poort"], "443");
    EXPECT_TRUE((*db)->Close());
}

// The root unit's command as its path unit starts it: the program, as root, answers the
// request the service user left in its folder, and hands the outcome to that user. What
// the service wrote is not trusted: a release that would change the feed's address is
// refused before anything is fetched, and a request planted as a link is not followed.
TEST(NetbirdEenheid, TheProgramAnswersTheServicesRequestAsRoot) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, as the root unit has";
    const fs::path data = fs::temp_directory_path() / ("netbird-eenheid-" + std::to_string(::getpid()));
    const fs::path map = data / "remote";
    fs::remove_all(data);
    fs::create_directories(map);
    for (const fs::path& p : {data, map}) ASSERT_EQ(::chown(p.c_str(), kNiemand, kNiemand), 0);
    struct Geval {
        const char* naam;
        std::function<void(const fs::path&)> verzoek;
        std::string uitkomstBegin;
    } gevallen[] = {
        {"a release that would change the feed's address",
         [](const fs::path& p) {
             std::ofstream(p) << "installeren ../../elders\n";
             fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);  // as the service writes it
         },
         "FOUT NetBird installeren mislukte: ongeldige release\n"},
        {"a request planted as a link", [](const fs::path& p) { fs::create_symlink("/etc/shadow", p); },
         "FOUT " + (map / "agent.verzoek").string() + ": "},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.naam);
        g.verzoek(map / "agent.verzoek");
        ASSERT_EQ(::lchown((map / "agent.verzoek").c_str(), kNiemand, kNiemand), 0);
        const std::string opdracht = std::string(ORVANTA_PROGRAM) + " -data " + data.string() + " -service " +
                                     std::string(netbirdEenheid.opdracht) + " >/dev/null 2>&1";
        EXPECT_EQ(std::system(opdracht.c_str()), 0);
        EXPECT_FALSE(fs::exists(fs::symlink_status(map / "agent.verzoek")));
        std::ifstream in(map / "agent.uitkomst");
        std::stringstream uitkomst;
        uitkomst << in.rdbuf();
        EXPECT_TRUE(uitkomst.str().starts_with(g.uitkomstBegin)) << uitkomst.str();
        struct stat st {};
        ASSERT_EQ(::stat((map / "agent.uitkomst").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, kNiemand);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        fs::remove(map / "agent.uitkomst");
    }
    fs::remove_all(data);
}

}  // namespace
}  // namespace orvanta::app
