// Bringing the desk up and down: the start-up order and the stop function.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "fout/fout.h"
#include "http/server.h"
#include "orvanta/omgeving.h"

namespace orvanta::store {
class Store;
}
namespace orvanta::http {
class Server;
}

namespace orvanta::app {

// The program's version, as the start line of the log and the unit show it.
std::string versie();

struct StartOpties {
    // The listening address: every IPv4 address of the machine.
    std::string adres = "0.0.0.0";
    // The port taken when the stored one cannot be opened.
    int terugvalPoort = 8484;
    Procesgrenzen grenzen = leesProcesgrenzen();
    // Where the address file may go; empty: next to the program (adresMappen).
    std::vector<std::filesystem::path> adresMappen;
    // The restart behind the settings page's button (herstartHaak, dienst.h); empty on the
    // console, where no restart is offered.
    std::function<void()> herstart;
};

struct Draaiend {
    // Stops the desk in the reverse of its start order: the workers, 10 s for
    // running requests, the web object, the store, "gestopt" in the log and the
    // log file. Call once, from the thread that started it; dropping the last
    // copy stops the desk the same way.
    std::function<void()> stop;
    int poort = 0;
};

// Opens "brennick.db" in the data folder and seeds it. A database of the
// previous layout is moved aside first and a new one is made in its place;
// its data is taken over when that is possible (a failed take-over is logged
// and still gives the new store).
[[nodiscard]] Uitkomst<std::unique_ptr<store::Store>> openData(const std::filesystem::path& dataMap);

// Listens for the desk: the command line's port when `poortVast`, else the
// setting `poort` when it lies in 1..65535, else `poort`. When a port that was
// not fixed cannot be opened, falls back once to the fallback port and records
// why in the status record toestand::Poort (code PoortTerugvalCode, values poort,
// terug and the failure's kind as a code in "fout"); a port that opens clears that
// record. Returns the port in use.
inline constexpr std::string_view PoortTerugvalCode = "melding.poort_terugval";
[[nodiscard]] Uitkomst<int> openPoort(http::Server& server, store::Store& db, std::int64_t poort, bool poortVast,
                                      const StartOpties& opties);

// Raises the soft limit of open descriptors to the hard one and logs both.
// Returns the limit now in force.
std::uint64_t verhoogDescriptorLimiet();

// The HTTP server's settings for these process caps and this many
// descriptors: the handler pool is the thread cap itself (the threads that
// run the desk's code), and connections get what the store, the logs and the
// workers leave, two descriptors each (a socket and a spooled body).
http::ServerOptions serverOpties(const Procesgrenzen& grenzen, std::uint64_t descriptors);

// Brings the whole desk up in its fixed order. On success the HTTP server is
// already accepting connections.
[[nodiscard]] Uitkomst<Draaiend> startServer(const std::filesystem::path& dataMap, std::int64_t poort, bool poortVast,
                                             const StartOpties& opties = {});

}  // namespace orvanta::app
