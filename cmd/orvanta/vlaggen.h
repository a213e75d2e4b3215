// The command line of the main program.
//
// Flags take one leading dash (two are accepted too); a value follows after
// "=" or as the next argument; a switch stands bare or with an explicit truth
// value after "=". Parsing stops at the first argument that is not a flag, or
// after "--". A flag given twice keeps its last value.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace orvanta::app {

struct Vlaggen {
    std::int64_t port = 8484;
    std::string data;
    bool install = false;
    bool remove = false;
    std::string import;
    std::string wachtwoord;
    bool open = false;
    std::string taalExport;
    std::string taalControle;
    std::string service;
    bool uitVak = false;

    // "port" stood on the command line (even with its default value): only
    // then does it win over the stored port setting.
    bool poortVast = false;
};

struct Ontleding {
    enum Soort { ok, hulp, fout } soort = ok;
    Vlaggen vlaggen;
    // For fout: the line that says what was wrong ("flag provided but not defined: -x").
    std::string melding;
};

// `args` are the arguments after the program name.
Ontleding ontleedVlaggen(std::span<const std::string> args);

// The flag list that "-h" prints and that follows a command-line error.
std::string gebruik(std::string_view programma);

}  // namespace orvanta::app
