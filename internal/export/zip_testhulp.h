// For the tests that read archives back with the standard tools.
#pragma once

#include <stdio.h>

#include <string>

namespace orvanta::export_::test {

// The output (standard error included) of a shell command, or "rc <n>: <output>" when it fails.
inline std::string draai(const std::string& opdracht) {
    std::string uit;
    FILE* p = ::popen((opdracht + " 2>&1").c_str(), "r");
    if (!p) return "popen mislukt";
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) uit.append(buf, n);
    const int rc = ::pclose(p);
    return rc == 0 ? uit : "rc " + std::to_string(rc) + ": " + uit;
}

}  // namespace orvanta::export_::test
