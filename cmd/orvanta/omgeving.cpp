/*
 * Turns environment variables, the given folder and the hardware thread count into the program's
 * settings. Numbers and durations that do not read fall back to a default instead of stopping the
 * start; only kiesDataMap returns an error. The readers leave the process as it is, while
 * stelProcesgrenzenIn takes the caps from leesProcesgrenzen and also tunes the allocator with
 * them.
 */
#include "orvanta/omgeving.h"

#include <cstdlib>
#include <thread>

#include "platform/system.h"
#include "store/databasebestand.h"

namespace orvanta::app {
namespace {

// Unset and empty both give an empty view. The view points into the environment itself, so it must
// not be kept across a setenv or unsetenv of that name.
std::string_view env(const char* naam) {
    const char* v = std::getenv(naam);
    return v ? std::string_view(v) : std::string_view();
}

// Takes digits only, so a sign, space or unit gives nothing. The limit of 12 characters keeps n
// from overflowing. Zero does pass, so callers test for it themselves.
std::optional<long long> leesPositief(std::string_view s) {
    if (s.empty() || s.size() > 12) return std::nullopt;
    long long n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return n;
}

}  // namespace

std::string standaardDataMap(const DataMapBasis& basis) {
    if (auto v = env("SERVICEDESK_DATA"); !v.empty()) return std::string(v);
    std::error_code ec;
    // The error_code overloads do not throw; a check that fails counts as not found.
    if (!std::filesystem::exists(basis.nieuw, ec) &&
        std::filesystem::is_regular_file(basis.oud / store::kDatabaseBestand, ec))
        return basis.oud.string();
    return basis.nieuw.string();
}

Uitkomst<std::string> kiesDataMap(std::string_view gegeven, const DataMapBasis& basis) {
    const std::filesystem::path map = gegeven.empty() ? standaardDataMap(basis) : std::string(gegeven);
    std::error_code ec;
    const std::filesystem::path absoluut = std::filesystem::absolute(map, ec);
    if (ec) return fout("gegevensmap " + map.string() + ": " + ec.message());
    // Cleaning works on the text alone and resolves no symbolic links: from /srv, "./a/../data/"
    // becomes "/srv/data/" and the loop drops the last slash. The size test keeps "/" itself
    // intact.
    std::string uit = absoluut.lexically_normal().string();
    // "a/b/" cleans to "a/b/"; the folder is named without the separator.
    while (uit.size() > 1 && uit.back() == '/') uit.pop_back();
    return uit;
}

std::optional<std::chrono::nanoseconds> leesDuur(std::string_view s) {
    // Sums number-unit pairs in nanoseconds, with the fraction kept exact
    // enough for every unit (at most 18 fraction digits are looked at).
    bool negatief = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negatief = s[0] == '-';
        s.remove_prefix(1);
    }
    // The sign is already gone here, so "-0" is zero too. No other number is accepted without a
    // unit.
    if (s == "0") return std::chrono::nanoseconds(0);
    if (s.empty()) return std::nullopt;
    long double totaal = 0;
    // Each round takes one number with its unit: for "1h2m3.5s" the total grows to 3600e9, 3720e9
    // and 3723.5e9.
    while (!s.empty()) {
        size_t i = 0;
        unsigned long long heel = 0;
        bool cijfers = false;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            // Tested before the multiplication, so that ten times the value plus a digit still
            // fits in 64 unsigned bits.
            if (heel > (1ull << 63) / 10) return std::nullopt;
            heel = heel * 10 + static_cast<unsigned>(s[i] - '0');
            cijfers = true;
            ++i;
        }
        long double breuk = 0, schaal = 1;
        if (i < s.size() && s[i] == '.') {
            ++i;
            while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
                schaal /= 10;
                breuk += (s[i] - '0') * schaal;
                cijfers = true;
                ++i;
            }
        }
        // A digit on either side of the point is enough: ".5s" and "5.ms" read, ".ms" does not.
        if (!cijfers) return std::nullopt;
        // The unit runs up to the next digit or point, so "1msms" gives the unknown unit "msms"
        // and is refused.
        size_t eenheidBegin = i;
        while (i < s.size() && s[i] != '.' && !(s[i] >= '0' && s[i] <= '9')) ++i;
        std::string_view eenheid = s.substr(eenheidBegin, i - eenheidBegin);
        long double per;
        if (eenheid == "ns") {
            per = 1;
        } else if (eenheid == "us" || eenheid == "\xC2\xB5s" || eenheid == "\xCE\xBCs") {
            per = 1e3L;
        } else if (eenheid == "ms") {
            per = 1e6L;
        } else if (eenheid == "s") {
            per = 1e9L;
        } else if (eenheid == "m") {
            per = 60e9L;
        } else if (eenheid == "h") {
            per = 3600e9L;
        } else {
            return std::nullopt;
        }
        totaal += (static_cast<long double>(heel) + breuk) * per;
        // Must come before the cast below: converting a value outside the range of long long is
        // undefined behaviour.
        if (totaal > 9.2233720368547758e18L) return std::nullopt;
        s.remove_prefix(i);
    }
    // Rounds to the nearest nanosecond. The sign is applied afterwards, so "1.5ns" gives 2 and
    // "-1.5ns" gives -2.
    auto ns = static_cast<long long>(totaal + 0.5L);
    return std::chrono::nanoseconds(negatief ? -ns : ns);
}

std::chrono::nanoseconds mailInterval() {
    if (const char* v = std::getenv("SERVICEDESK_MAIL_MS")) {
        // An empty value becomes just "ms", which has no digits and so ends at the 60 s below.
        if (auto d = leesDuur(std::string(v) + "ms")) return *d;
    }
    return std::chrono::seconds(60);
}

Procesgrenzen leesProcesgrenzen() {
    Procesgrenzen g;
    unsigned cpus = std::thread::hardware_concurrency();
    // hardware_concurrency returns 0 when the count is unknown. Otherwise 2 gives 2 and 16 gives
    // 4.
    g.draden = static_cast<int>(cpus == 0 ? 4 : std::min(cpus, 4u));
    // The override may exceed four, up to 1024; "0", "2000" or plain text leaves the computed cap
    // standing.
    if (auto n = leesPositief(env("ORVANTA_THREADS")); n && *n > 0 && *n <= 1024) g.draden = static_cast<int>(*n);
    std::string_view limiet = env("ORVANTA_MEMORY_LIMIT");
    if (limiet == "off" || limiet == "0") {
        g.geheugen = 0;
    } else if (auto mib = leesPositief(limiet); mib && *mib > 0) {
        g.geheugen = static_cast<std::size_t>(*mib) << 20;
    }
    return g;
}

// The memory ceiling is only returned, for the caller to act on; the calls here touch just the
// allocator.
Procesgrenzen stelProcesgrenzenIn() {
    Procesgrenzen g = leesProcesgrenzen();
    bool eigenInstelling = !env("MALLOC_ARENA_MAX").empty() ||
                           env("GLIBC_TUNABLES").find("glibc.malloc.arena_max") != std::string_view::npos;
    if (!eigenInstelling) {
        // One arena per running thread at most: more only fragment the heap
        // and keep freed memory from going back to the system.
        platform::LimitMallocArenas(g.draden);
        g.arenasBegrensd = true;
    }
    const std::string_view tunables = env("GLIBC_TUNABLES");
    // Setting either threshold in the environment, by variable or tunable, leaves both of them
    // alone.
    if (env("MALLOC_MMAP_THRESHOLD_").empty() && env("MALLOC_TRIM_THRESHOLD_").empty() &&
        tunables.find("glibc.malloc.mmap_threshold") == std::string_view::npos &&
        tunables.find("glibc.malloc.trim_threshold") == std::string_view::npos) {
        // A queue page is built in a few hundred kilobytes; the memory watch gives
        // the heap back when the process nears its ceiling.
        platform::SetMallocThresholds(4u << 20, 8u << 20);
    }
    return g;
}

}  // namespace orvanta::app
