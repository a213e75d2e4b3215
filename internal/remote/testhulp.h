// Small helpers of the tests that put stand-in programs on PATH.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace orvanta::remote::test {

// An executable shell script at `pad`.
inline void schrijfScript(const std::filesystem::path& pad, const std::string& tekst) {
    std::ofstream(pad) << "#!/bin/sh\n" << tekst;
    std::filesystem::permissions(pad, std::filesystem::perms::owner_all);
}

// The whole file; empty when it is missing.
inline std::string lees(const std::filesystem::path& pad) {
    std::stringstream ss;
    ss << std::ifstream(pad).rdbuf();
    return ss.str();
}

}  // namespace orvanta::remote::test
