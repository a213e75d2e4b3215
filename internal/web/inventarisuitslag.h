// The device inventory's last run as the pages show it, in the reader's language:
// the step a running run is at, the last success's moment and counts, its advice or
// the last failure, and what Intune matched.
#pragma once

#include <string>

#include "http/http.h"

namespace orvanta::web {

class Server;

struct InventarisUitslag {
    std::string stap;       // empty when no run goes on
    std::string laatst;     // the last success's moment, stored-time form; empty when none
    std::string resultaat;  // the last success's counts
    std::string fout;       // the last failure, or the last success's advice
    std::string intune;     // what the last success matched in Intune
    std::string serienummers;  // how many of the last success's devices have a serial number
};

InventarisUitslag inventarisUitslag(const Server& s, const http::Request& r);

}  // namespace orvanta::web
