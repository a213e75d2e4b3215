// Small helpers of the backup tests: a folder that goes away (the store's),
// whole files, and the output of a command.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "store/testhulp.h"
#include "testhulp/bestand.h"

namespace orvanta::backup {

using store::test::TijdelijkeMap;

using ::orvanta::testhulp::leesBestand;
using ::orvanta::testhulp::schrijfBestand;

// Every regular file under `map` by its relative path with "/", with its contents.
inline std::map<std::string, std::string> bestandenIn(const std::filesystem::path& map) {
    std::map<std::string, std::string> uit;
    for (auto& e : std::filesystem::recursive_directory_iterator(map))
        if (e.is_regular_file()) uit[std::filesystem::relative(e.path(), map).generic_string()] = leesBestand(e.path());
    return uit;
}

// The standard output of a shell command; a failing command fails the test.
inline std::string voerUit(const std::string& opdracht) {
    std::string uit;
    FILE* p = ::popen(opdracht.c_str(), "r");
    if (!p) return uit;
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) uit.append(buf, n);
    EXPECT_EQ(::pclose(p), 0) << opdracht;
    return uit;
}

}  // namespace orvanta::backup
