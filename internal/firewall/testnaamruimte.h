// For tests only: a private network namespace held open by a sleeping process,
// with `nft` run inside it through nsenter, so the machine's own rule set is
// never touched. Without root a user namespace of its own gives the rights inside.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "firewall/firewall.h"

namespace orvanta::firewall::test {

// Whether a TCP connection from `adres` to `adres`:`poort`, made inside the network
// namespace at `nsPad` (a /proc/<pid>/ns/net or /run/netns/<name> file), is accepted
// within a second; a dropped one times out. Runs on a thread of its own, which alone
// enters the namespace.
inline bool VerbindtInNaamruimte(const std::string& nsPad, const std::string& adres, int poort) {
    bool gelukt = false;
    std::thread([&] {
        const int ns = ::open(nsPad.c_str(), O_RDONLY | O_CLOEXEC);
        if (ns < 0 || ::setns(ns, CLONE_NEWNET) != 0) return;
        ::close(ns);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(poort));
        ::inet_pton(AF_INET, adres.c_str(), &a.sin_addr);
        const int luister = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int klant = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const int ja = 1;
        ::setsockopt(luister, SOL_SOCKET, SO_REUSEADDR, &ja, sizeof ja);
        if (::bind(luister, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(luister, 4) == 0) {
            (void)::connect(klant, reinterpret_cast<sockaddr*>(&a), sizeof a);
            pollfd p{klant, POLLOUT, 0};
            int fout = -1;
            socklen_t n = sizeof fout;
            if (::poll(&p, 1, 1000) == 1) ::getsockopt(klant, SOL_SOCKET, SO_ERROR, &fout, &n);
            gelukt = fout == 0;
        }
        ::close(klant);
        ::close(luister);
    }).join();
    return gelukt;
}

class NftNaamruimte {
  public:
    // `naam` keeps the folders of tests running at once apart.
    explicit NftNaamruimte(const std::string& naam) {
        namespace fs = std::filesystem;
        if (!platform::FindExecutable("nft") || !platform::FindExecutable("nsenter")) {
            overslaan = "nft of nsenter ontbreekt";
            return;
        }
        map = fs::temp_directory_path() / ("orvanta-fw-" + std::to_string(::getpid()) + "-" + naam);
        fs::create_directories(map);
        root = ::geteuid() == 0;
        houder_ = ::fork();
        if (houder_ == 0) {
            if (root)
                ::execlp("unshare", "unshare", "-n", "sleep", "600", nullptr);
            else
                ::execlp("unshare", "unshare", "-rn", "sleep", "600", nullptr);
            ::_exit(127);
        }
        if (houder_ < 0) {
            overslaan = "fork mislukte";
            return;
        }
        // unshare replaces itself with sleep once the namespace exists.
        const std::string eigen = fs::read_symlink("/proc/self/ns/net").string();
        const std::string proc = "/proc/" + std::to_string(houder_);
        bool eigenRuimte = false;
        for (int i = 0; i < 500 && !eigenRuimte; ++i) {
            std::error_code ec;
            auto ns = fs::read_symlink(proc + "/ns/net", ec);
            auto exe = fs::read_symlink(proc + "/exe", ec);
            eigenRuimte = !ec && ns.string() != eigen && exe.filename() == "sleep";
            if (!eigenRuimte) ::usleep(10000);
        }
        if (!eigenRuimte) {
            overslaan = "geen eigen netwerknaamruimte";
            return;
        }
        const std::string enter = std::string("exec nsenter ") + (root ? "" : "-U --preserve-credentials ") + "-n -t " +
                                  std::to_string(houder_) + " ";
        schrijfScript(map / "nft", enter + "nft \"$@\"\n");
        schrijfScript(map / "nft-gebruiker", enter + "setpriv --reuid=65534 --regid=65534 --clear-groups nft \"$@\"\n");
        schrijfScript(map / "ip", enter + "ip \"$@\"\n");
        opties.nft = (map / "nft").string();
        opties.firewallCmd = (map / "geen-firewall-cmd").string();
        opties.ufw = (map / "geen-ufw").string();
        opties.bewaarBestaat = std::chrono::milliseconds(0);
    }
    ~NftNaamruimte() {
        if (houder_ > 0) {
            ::kill(houder_, SIGKILL);
            ::waitpid(houder_, nullptr, 0);
        }
        if (!map.empty()) std::filesystem::remove_all(map);
    }
    NftNaamruimte(const NftNaamruimte&) = delete;
    NftNaamruimte& operator=(const NftNaamruimte&) = delete;

    nlohmann::json regelset() const {
        auto run = voerUit({opties.nft, "-j", "list", "ruleset"}, std::chrono::seconds(10));
        EXPECT_TRUE(run.ok()) << run.output;
        return nlohmann::json::parse(run.output, nullptr, false);
    }
    std::vector<nlohmann::json> regels() const {
        std::vector<nlohmann::json> uit;
        const nlohmann::json alles = regelset();
        if (alles.contains("nftables"))
            for (const auto& item : alles["nftables"])
                if (item.contains("rule")) uit.push_back(item["rule"]);
        return uit;
    }
    void nft(const std::string& opdracht) const {
        auto run = voerUit({opties.nft, opdracht}, std::chrono::seconds(10));
        EXPECT_TRUE(run.ok()) << run.output;
    }

    // Traffic, for root only: `adres` on the namespace's loopback (no kernel module needed),
    // so that a connection from that address to itself enters through the input hook as
    // one from a machine with that address would.
    void zetAdres(const std::string& adres) const {
        for (std::vector<std::string> argv :
             {std::vector<std::string>{"link", "set", "lo", "up"}, {"addr", "add", adres + "/32", "dev", "lo"}}) {
            argv.insert(argv.begin(), (map / "ip").string());
            auto run = voerUit(argv, std::chrono::seconds(10));
            EXPECT_TRUE(run.ok()) << run.output;
        }
    }
    // Whether a TCP connection from `adres` to `adres`:`poort` inside the namespace is
    // accepted within a second; a dropped one times out.
    bool verbindt(const std::string& adres, int poort) const {
        return VerbindtInNaamruimte("/proc/" + std::to_string(houder_) + "/ns/net", adres, poort);
    }

    std::string overslaan;  // why the namespace could not be made; empty when it was
    bool root = false;
    std::filesystem::path map;
    Opties opties;  // `nft` inside the namespace; "nft-gebruiker" in `map` runs it as nobody

  private:
    static void schrijfScript(const std::filesystem::path& pad, const std::string& tekst) {
        std::ofstream(pad) << "#!/bin/sh\n" << tekst;
        std::filesystem::permissions(pad, std::filesystem::perms::owner_all);
    }
    pid_t houder_ = -1;
};

}  // namespace orvanta::firewall::test
