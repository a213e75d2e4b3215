// The attacks on a root unit's work in the service's folder, as one table that the
// tests of each root unit run: a link or a hard link planted at every name root
// reads or writes, at the data folder and at the service's folder, and the folder
// swapped for a link while root works. The service's folders belong to another
// account (nobody), as on an installed machine; the links lead into a folder of
// root's ("buiten", a stand-in for /etc/bash_completion.d) holding a root-only file.
// After each case nothing in "buiten" may have changed and no file of the service's
// may hold a line of the root-only file.
#pragma once

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace orvanta::platform::test {

namespace fs = std::filesystem;

inline constexpr std::string_view kGeheim = "geheime-regel-een\ngeheime-regel-twee\ngeheime-regel-drie\n";

// One root unit's names in the service's folder.
struct RootNamen {
    std::string map;        // "updates", "remote"
    std::string verzoek;    // the request file
    std::string uitkomst;   // the outcome file
    std::string tijdelijk;  // the outcome's temporary name
    std::string verzoekInhoud;
    std::vector<std::string> gelezen;  // further files root reads there (the package)
};

struct RootOpzet {
    fs::path basis, data, map, buiten;
    uid_t uid = 0;
    gid_t gid = 0;
    RootNamen namen;

    // The shell command that swaps the service's folder for a link into "buiten".
    std::string WisselCommando() const {
        return "mv '" + map.string() + "' '" + map.string() + ".weg' && ln -s '" + buiten.string() + "' '" +
               map.string() + "'";
    }
};

struct RootAanval {
    std::string naam;
    std::function<void(const RootOpzet&)> plant;  // nothing: the folder is swapped during the work
    bool opVerzoek = false;                       // planted as the request: refused, not read
};

inline void schrijf(const fs::path& p, std::string_view inhoud) {
    std::ofstream(p, std::ios::binary) << inhoud;
}

// The data folder and the service's folder of account nobody, holding the request and
// what root reads; "buiten" of root with the root-only file, an existing file and a
// copy of the service's folder (the target of a folder link). False when not root.
inline bool MaakRootOpzet(RootOpzet& o, const fs::path& basis, const RootNamen& n,
                          const std::map<std::string, std::string>& bestanden) {
    if (::geteuid() != 0) return false;
    const passwd* pw = ::getpwnam("nobody");
    if (!pw) return false;
    o.uid = pw->pw_uid;
    o.gid = pw->pw_gid;
    o.namen = n;
    o.basis = basis;
    o.data = basis / "data";
    o.map = o.data / n.map;
    o.buiten = basis / "buiten";
    fs::remove_all(o.data);
    fs::remove_all(o.buiten);
    fs::create_directories(o.map);
    fs::create_directories(o.buiten / n.map);
    fs::permissions(o.data, fs::perms::owner_all);
    fs::permissions(o.map, fs::perms::owner_all);
    schrijf(o.map / n.verzoek, n.verzoekInhoud);
    fs::permissions(o.map / n.verzoek, fs::perms::owner_read | fs::perms::owner_write);  // as the service writes it
    schrijf(o.buiten / n.map / n.verzoek, n.verzoekInhoud);
    for (const auto& [naam, inhoud] : bestanden) {
        schrijf(o.map / naam, inhoud);
        schrijf(o.buiten / n.map / naam, inhoud);
    }
    schrijf(o.buiten / "geheim", kGeheim);
    fs::permissions(o.buiten / "geheim", fs::perms::owner_read | fs::perms::owner_write);
    schrijf(o.buiten / "bestaand", "blijft zoals het is\n");
    for (const auto& e : fs::recursive_directory_iterator(o.data))
        if (::lchown(e.path().c_str(), o.uid, o.gid) != 0) return false;
    return ::lchown(o.data.c_str(), o.uid, o.gid) == 0;
}

inline std::vector<RootAanval> RootAanvallen(const RootNamen& n) {
    auto link = [](std::string naam, std::string doel) {
        return [naam, doel](const RootOpzet& o) {
            fs::remove(o.map / naam);
            fs::create_symlink(o.buiten / doel, o.map / naam);
        };
    };
    auto hardeLink = [](std::string naam, std::string doel) {
        return [naam, doel](const RootOpzet& o) {
            fs::remove(o.map / naam);
            fs::create_hard_link(o.buiten / doel, o.map / naam);
        };
    };
    std::vector<RootAanval> a = {
        {"a link as the request file", link(n.verzoek, "geheim"), true},
        {"a hard link as the request file", hardeLink(n.verzoek, "geheim"), true},
        {"a link at the outcome's name", link(n.uitkomst, "bestaand")},
        {"a hard link at the outcome's name", hardeLink(n.uitkomst, "bestaand")},
        {"a link at the outcome's temporary name", link(n.tijdelijk, "nieuw")},
        {"a hard link at the outcome's temporary name", hardeLink(n.tijdelijk, "bestaand")},
        {"the data folder is a link",
         [](const RootOpzet& o) {
             fs::rename(o.data, o.basis / "data.weg");
             fs::create_symlink(o.buiten, o.data);
         }},
        {"the service's folder is a link",
         [](const RootOpzet& o) {
             fs::rename(o.map, o.data / "weg");
             fs::create_symlink(o.buiten / o.namen.map, o.map);
         }},
        {"the service's folder is swapped for a link during the work", nullptr},
    };
    for (const std::string& g : n.gelezen) {
        a.push_back({"a link as " + g, link(g, "geheim")});
        a.push_back({"a hard link as " + g, hardeLink(g, "geheim")});
    }
    return a;
}

// Every file and folder under `map`, links not followed: its kind, owner, mode and content.
inline std::map<std::string, std::string> Momentopname(const fs::path& map) {
    std::map<std::string, std::string> uit;
    for (const auto& e : fs::recursive_directory_iterator(map)) {
        struct stat st {};
        if (::lstat(e.path().c_str(), &st) != 0) continue;
        std::ostringstream s;
        s << st.st_mode << " " << st.st_uid << ":" << st.st_gid;
        if (S_ISREG(st.st_mode)) s << " " << std::ifstream(e.path(), std::ios::binary).rdbuf();
        if (S_ISLNK(st.st_mode)) s << " -> " << fs::read_symlink(e.path()).string();
        uit[fs::relative(e.path(), map).string()] = s.str();
    }
    return uit;
}

// After a case: "buiten" as it was, no file of the service's but the planted hard link
// that echoes the secret, and what root wrote, if anything, is a file of the service's
// account in its own folder.
inline void ControleerNaAanval(const RootOpzet& o, const RootAanval& a,
                               const std::map<std::string, std::string>& voor) {
    if (!a.plant) {
        EXPECT_TRUE(fs::is_directory(o.map.string() + ".weg")) << "the work never reached the swap";
    }
    EXPECT_EQ(Momentopname(o.buiten), voor) << "root changed a file outside the service's folder";
    for (const fs::path& uitkomst : {o.map / o.namen.uitkomst, fs::path(o.map.string() + ".weg") / o.namen.uitkomst}) {
        struct stat st {};
        if (::lstat(uitkomst.c_str(), &st) != 0) continue;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << uitkomst;
        EXPECT_EQ(st.st_uid, o.uid) << uitkomst;
        if (a.opVerzoek) {
            std::ostringstream inhoud;
            inhoud << std::ifstream(uitkomst, std::ios::binary).rdbuf();
            EXPECT_TRUE(inhoud.str().starts_with("FOUT ") &&
                        inhoud.str().substr(0, inhoud.str().find('\n')).find(o.namen.verzoek) != std::string::npos)
                << "the request file was read, not refused: " << inhoud.str();
        }
    }
    struct stat geheim {};
    ::stat((o.buiten / "geheim").c_str(), &geheim);
    for (const fs::path& wortel : {o.data, o.basis / "data.weg"}) {
        std::error_code ec;
        if (fs::is_symlink(wortel) || !fs::is_directory(wortel, ec)) continue;
        for (const auto& e : fs::recursive_directory_iterator(wortel)) {
            struct stat st {};
            if (::lstat(e.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_ino == geheim.st_ino) continue;
            std::ostringstream inhoud;
            inhoud << std::ifstream(e.path(), std::ios::binary).rdbuf();
            EXPECT_EQ(inhoud.str().find("geheime-regel"), std::string::npos)
                << e.path() << " holds a line of a root-only file: " << inhoud.str();
        }
    }
}

}  // namespace orvanta::platform::test
