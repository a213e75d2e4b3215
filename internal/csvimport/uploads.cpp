/*
 * Names the waiting uploads, checks their keys and deletes the old ones. RuimUploadsOp recognises
 * files by the same prefix and suffix that UploadNaam writes, so the two must change together.
 */
#include "csvimport/uploads.h"

#include <filesystem>

namespace orvanta::csvimport {

namespace fs = std::filesystem;

std::string ImportMap(std::string_view dataMap) {
    return (fs::path(dataMap) / "import").string();
}

std::string UploadNaam(std::string_view sleutel) {
    return "csv-" + std::string(sleutel) + ".csv";
}

bool GeldigeSleutel(std::string_view sleutel) {
    if (sleutel.size() != 32) return false;
    for (char c : sleutel)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

void RuimUploadsOp(std::string_view dataMap, std::chrono::system_clock::time_point nu) {
    std::error_code fout;
    // A folder that cannot be opened sets `fout`, and the loop ends before its first round.
    for (fs::directory_iterator it(ImportMap(dataMap), fout), eind; !fout && it != eind; it.increment(fout)) {
        const std::string naam = it->path().filename().string();
        if (!naam.starts_with("csv-") || !naam.ends_with(".csv") || !it->is_regular_file(fout)) continue;
        const auto gewijzigd = it->last_write_time(fout);
        if (fout) {
            fout.clear();
            continue;
        }
        const auto wanneer = std::chrono::file_clock::to_sys(gewijzigd);
        // The comparison is strict: a file of exactly 24 hours stays.
        if (nu - wanneer > kUploadBewaartijd) fs::remove(it->path(), fout);
        fout.clear();
    }
}

}  // namespace orvanta::csvimport
