// Where uploaded CSV files wait for their import: the folder "import" of the data
// folder, one file "csv-<key>.csv" per upload, kept for at most a day.
//
// Unlike the rest of this package these touch the file system. Safe from any thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace orvanta::csvimport {

// An upload that stood this long is removed.
inline constexpr std::chrono::hours kUploadBewaartijd{24};

// The folder of the waiting uploads.
std::string ImportMap(std::string_view dataMap);
// The stored file's name for `sleutel`.
std::string UploadNaam(std::string_view sleutel);
// A key as the upload makes it: 32 lower-case hexadecimal digits.
bool GeldigeSleutel(std::string_view sleutel);
// Removes every "csv-*.csv" in the folder last changed more than a day before `nu`;
// errors are ignored (the next run tries again).
void RuimUploadsOp(std::string_view dataMap, std::chrono::system_clock::time_point nu);

}  // namespace orvanta::csvimport
