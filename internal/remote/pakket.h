// Fetching the agent's Debian package from the release feed and proving it
// against the release's checksum file before anything installs it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "fout/fout.h"

namespace orvanta::remote {

struct Feed {
    // The release list of the agent's repository; "/latest" or "/tags/<tag>" follows.
    std::string basis = "https://api.github.com/repos/netbirdio/netbird/releases";
    // The only hosts that any address of the feed, its files or their
    // redirects may name; every address must be https.
    std::vector<std::string> hosts = {"api.github.com", "github.com", "objects.githubusercontent.com",
                                      "release-assets.githubusercontent.com"};
    std::string caFile;  // roots to trust in place of the system's (tests)
};

struct Pakket {
    std::string pad;
    std::string tag;
};

// Downloads the 64-bit Debian package of the release (the latest when `tag` is
// empty) into `map`, which is made for the service alone (0700), as a 0600 file,
// and keeps it only when its SHA-256 matches the release's checksum file.
[[nodiscard]] Uitkomst<Pakket> HaalPakket(const Feed& feed, const std::string& map, std::string_view tag = "");

}  // namespace orvanta::remote
