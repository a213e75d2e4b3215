// One GET of the update component over libcurl, streamed to a callback. Internal.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "fout/fout.h"
#include "update/feed.h"

namespace orvanta::update::intern {

struct Ophaal {
    std::string url;
    std::chrono::milliseconds tijd{10000};
    std::string versie;        // for the User-Agent "Orvanta/<versie>"
    bool volgDoor = true;      // follow redirects
    bool alleenHttps = false;  // refuse plain HTTP, also after a redirect
    // Receives the answer's bytes with its status; false stops reading, which is no error.
    std::function<bool(long status, std::string_view stuk)> ontvang;
};

// The answer's status; transport failures as curl names them.
[[nodiscard]] Uitkomst<long> Haal(const Bron& bron, const Ophaal& o);

// Scheme and host of an address (lower case); empty parts when it does not parse.
struct Adres {
    std::string schema, host;
};
Adres LeesAdres(std::string_view url);

}  // namespace orvanta::update::intern
