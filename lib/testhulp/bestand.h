// Reading and writing whole files in tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace orvanta::testhulp {

// The file's bytes; empty when it cannot be read.
inline std::string leesBestand(const std::filesystem::path& pad) {
    std::ifstream in(pad, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Writes `inhoud` as the whole file, making its folders first.
inline void schrijfBestand(const std::filesystem::path& pad, std::string_view inhoud) {
    if (pad.has_parent_path()) std::filesystem::create_directories(pad.parent_path());
    std::ofstream(pad, std::ios::binary).write(inhoud.data(), static_cast<std::streamsize>(inhoud.size()));
}

}  // namespace orvanta::testhulp
