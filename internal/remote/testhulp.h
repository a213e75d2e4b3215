// Small helpers of the tests that put stand-in programs on PATH.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "testhulp/bestand.h"

namespace orvanta::remote::test {

// An executable shell script at `pad`.
inline void schrijfScript(const std::filesystem::path& pad, const std::string& tekst) {
    std::ofstream(pad) << "#!/bin/sh\n" << tekst;
    std::filesystem::permissions(pad, std::filesystem::perms::owner_all);
}

using ::orvanta::testhulp::leesBestand;

}  // namespace orvanta::remote::test
