/*
 * Recognises a database file of the previous layout, moves it out of the way and copies its data
 * into the current store. isOudeDatabase only picks a free name and changes nothing on disk;
 * zetOudeDatabaseOpzij does the renames to such a name. Both treat the SQLite file and its
 * companions as one set, since the write-ahead log can hold committed data that the main file
 * lacks. neemOudeDatabaseOver is a separate step that fills an opened store, and importVerslag
 * turns its result into text for the console.
 */
#include "orvanta/gegevens.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "log/log.h"
#include "store/store.h"

namespace orvanta::app {
namespace {

// The empty ending stands for the database file itself. zetOudeDatabaseOpzij relies on that to
// tell it from the companions, and moves it first.
constexpr const char* kMetgezellen[] = {"", "-wal", "-shm"};

std::filesystem::path metStaart(const std::filesystem::path& p, const char* staart) {
    return std::filesystem::path(p.string() + staart);
}

// True when neither the file nor one of its companions exists at `doel`.
bool vrij(const std::filesystem::path& doel) {
    for (const char* staart : kMetgezellen) {
        std::error_code ec;
        // symlink_status does not follow links, so a dangling symlink also counts as taken.
        if (std::filesystem::exists(std::filesystem::symlink_status(metStaart(doel, staart), ec))) return false;
    }
    return true;
}

// A rename that refuses to replace an existing file. File systems without the
// no-replace flag get a hard link and an unlink, which refuse the same way.
int verplaatsZonderVervangen(const std::filesystem::path& van, const std::filesystem::path& naar) {
    if (::renameat2(AT_FDCWD, van.c_str(), AT_FDCWD, naar.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // EINVAL and ENOSYS mean the flag or the call is not supported, which the hard link can get
    // round. Other errors, EEXIST among them, are a real answer and go back as they are.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (::link(van.c_str(), naar.c_str()) != 0) return errno;
    if (::unlink(van.c_str()) != 0) {
        // Kept first, because the unlink below may overwrite errno.
        const int fout = errno;
        ::unlink(naar.c_str());  // the original is still in place: drop the second name
        return fout;
    }
    return 0;
}

}  // namespace

std::optional<std::filesystem::path> isOudeDatabase(const std::filesystem::path& pad) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(pad, ec)) return std::nullopt;
    if (!store::HeeftOudeIndeling(pad.string())) return std::nullopt;
    const std::filesystem::path map = pad.parent_path();
    std::filesystem::path doel = map / "brennick-oud.db";
    // With "brennick-oud.db" and "brennick-oud-2.db-shm" present the answer is
    // "brennick-oud-3.db". The name is free only at this moment; a file that appears later makes
    // the move fail.
    for (int n = 2; !vrij(doel); ++n) doel = map / ("brennick-oud-" + std::to_string(n) + ".db");
    return doel;
}

Leeg zetOudeDatabaseOpzij(const std::filesystem::path& pad, const std::filesystem::path& doel) {
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> verplaatst;
    for (const char* staart : kMetgezellen) {
        const std::filesystem::path van = metStaart(pad, staart);
        const std::filesystem::path naar = metStaart(doel, staart);
        std::error_code ec;
        // A missing companion is normal, but a missing main file goes on to the rename and comes
        // back as its error.
        if (*staart != '\0' && !std::filesystem::exists(std::filesystem::symlink_status(van, ec))) continue;
        if (const int fout = verplaatsZonderVervangen(van, naar); fout != 0) {
            std::string tekst = van.string() + " verplaatsen naar " + naar.string() + ": " + std::strerror(fout);
            // Back in reverse order; the names just left are free, so this only
            // fails when the folder itself changed under us, and then says so.
            for (auto it = verplaatst.rbegin(); it != verplaatst.rend(); ++it) {
                if (const int terug = verplaatsZonderVervangen(it->second, it->first); terug != 0)
                    tekst += "; " + it->second.string() + " terugzetten: " + std::strerror(terug);
            }
            return orvanta::fout(tekst);
        }
        verplaatst.emplace_back(van, naar);
    }
    return {};
}

Uitkomst<store::OudeImport> neemOudeDatabaseOver(store::Store& db, const std::filesystem::path& pad) {
    auto uit = PROBEER(store::Import(db, pad.string()));
    if (int n = db.VersleutelGeheimen(); n > 0)
        log::Line("[gegevens] " + std::to_string(n) + " overgenomen geheimen zijn versleuteld");
    // A table that failed does not fail the take-over: it is logged here and stays in the result
    // for importVerslag.
    for (const auto& [tabel, tekst] : uit.Fouten)
        log::Line("[gegevens] tabel " + tabel + " niet overgenomen: " + tekst);
    for (const auto& [tabel, aantal] : uit.Onleesbaar)
        log::Line("[gegevens] tabel " + tabel + ": " + std::to_string(aantal) + " onleesbare regels overgeslagen");
    return uit;
}

std::string importVerslag(const store::OudeImport& uit) {
    std::string regels;
    for (const char* tabel : {"users", "categories", "locations", "settings", "tickets", "comments", "knowledge",
                              "mail_accounts", "sources"}) {
        std::string naam = tabel;
        // Pads to 14 characters: "users" gets nine spaces. The max keeps a longer name from being
        // cut off.
        naam.resize(std::max<std::size_t>(naam.size(), 14), ' ');
        regels += naam + " " + std::to_string(uit.Aantal(tabel)) + "\n";
    }
    for (const auto& [tabel, tekst] : uit.Fouten) regels += tabel + " niet overgenomen: " + tekst + "\n";
    for (const auto& [tabel, aantal] : uit.Onleesbaar)
        regels += tabel + ": " + std::to_string(aantal) + " onleesbare regels overgeslagen\n";
    return regels;
}

}  // namespace orvanta::app
