// For tests only: a private network namespace held open by a sleeping process,
// with `nft` run inside it through nsenter, so the machine's own rule set is
// never touched. Without root a user namespace of its own gives the rights inside.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "firewall/firewall.h"

namespace orvanta::firewall::test {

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
