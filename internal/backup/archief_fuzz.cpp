// Tar streams from a backup archive: unpacking never crashes and never writes
// anything but "brennick.db", "secret.key" and regular files under "uploads/"
// inside the target folder.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "backup/archief.h"
#include "store/databasebestand.h"

namespace fs = std::filesystem;

namespace {

// Judges a path relative to the target folder. The type counts too: "uploads" must be a folder,
// the database and the key must not be.
bool toegestaan(const fs::path& rel, bool isMap) {
    const std::string naam = rel.generic_string();
    if (naam == "uploads") return isMap;
    if (naam == orvanta::store::kDatabaseBestand || naam == "secret.key") return !isMap;
    return naam.starts_with("uploads/");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Made once per process and shared by all inputs.
    static const fs::path basis = [] {
        std::string sjabloon = (fs::temp_directory_path() / "archief-fuzz-XXXXXX").string();
        if (!::mkdtemp(sjabloon.data())) std::abort();
        return fs::path(sjabloon);
    }();
    const fs::path doel = basis / "doel";
    std::error_code ec;
    // Files are created with O_EXCL, so leftovers of an earlier input would make this one fail
    // early.
    fs::remove_all(doel, ec);

    std::string_view rest(reinterpret_cast<const char*>(data), size);
    // The input is the plaintext tar itself, so no password or sealing stands between the fuzzer
    // and the tar reader. An error is a fine outcome; only what lands on disk is judged.
    auto uitkomst = orvanta::backup::pakStroomUit(
        [&](char* p, std::size_t n) -> orvanta::Uitkomst<std::size_t> {
            std::size_t stuk = std::min(n, rest.size());
            rest.copy(p, stuk);
            rest.remove_prefix(stuk);
            return stuk;
        },
        doel);
    (void)uitkomst;

    // Walks the parent of the target, so a file written beside it is found too: its relative path
    // starts with "..".
    for (auto it = fs::recursive_directory_iterator(basis); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path rel = fs::relative(it->path(), doel);
        if (it->path() == doel) continue;
        // symlink_status does not follow links, so a link is caught as a link.
        auto soort = it->symlink_status().type();
        if (soort != fs::file_type::regular && soort != fs::file_type::directory) std::abort();
        if (rel.empty() || *rel.begin() == ".." || !toegestaan(rel, soort == fs::file_type::directory)) std::abort();
    }
    fs::remove_all(doel, ec);
    return 0;
}
