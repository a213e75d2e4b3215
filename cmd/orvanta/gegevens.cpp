#include "orvanta/gegevens.h"

#include <cstdio>

#include "sqlite/sqlite.h"

namespace orvanta::app {
namespace {

// The number of columns named `kolom` in `tabel`; nothing when it cannot be read.
std::optional<std::int64_t> telKolom(sqlite::Database& db, std::string_view tabel, std::string_view kolom) {
    auto st = db.queryOne("SELECT count(*) FROM pragma_table_info(?1) WHERE name = ?2", tabel, kolom);
    if (!st) return std::nullopt;
    return st->columnInt(0);
}

}  // namespace

std::optional<std::filesystem::path> isOudeDatabase(const std::filesystem::path& pad) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(pad, ec)) return std::nullopt;
    auto db = sqlite::Database::Open(pad.string(), {.readOnly = true});
    if (!db) return std::nullopt;
    auto sleutel = telKolom(*db, "settings", "sleutel");
    if (!sleutel || *sleutel == 0) return std::nullopt;
    auto melderNaam = telKolom(*db, "tickets", "melder_naam");
    if (!melderNaam || *melderNaam != 0) return std::nullopt;
    return pad.parent_path() / "brennick-oud.db";
}

bool zetOudeDatabaseOpzij(const std::filesystem::path& pad, const std::filesystem::path& doel) {
    bool verplaatst = std::rename(pad.c_str(), doel.c_str()) == 0;
    for (const char* staart : {"-wal", "-shm"}) {
        std::string van = pad.string() + staart;
        std::string naar = doel.string() + staart;
        (void)std::rename(van.c_str(), naar.c_str());
    }
    return verplaatst;
}

}  // namespace orvanta::app
