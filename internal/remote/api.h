// The calls to the NetBird management API that the remote-access card needs:
// the mesh's groups and one-time setup keys. No state; every call its own client.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "fout/fout.h"

namespace orvanta::remote {

// NetBird's cloud management service, used when no address is given.
inline constexpr std::string_view CloudBeheer = "https://api.netbird.io";

struct Groep {
    std::string ID;
    std::string Naam;
};

// The groups of the mesh, in the order of the answer.
[[nodiscard]] Uitkomst<std::vector<Groep>> Groepen(std::string_view token, std::string_view beheer);

struct SetupKey {
    std::string key;
    std::string id;
};

// Creates a one-time setup key, valid for `uren` hours (0 or less: 24); an empty
// group creates a key without automatic group.
[[nodiscard]] Uitkomst<SetupKey> MaakSetupKey(std::string_view token, std::string_view beheer, std::string_view naam,
                                              std::string_view groep, int uren);

namespace intern {
// The API base of a management address: with "/api" once, the cloud when empty.
std::string apiBron(std::string_view beheer);
// An answer shortened for an error text: at most 200 bytes, then "…".
std::string kort(std::string_view antwoord);
// The request body of a setup key, members sorted by name.
std::string setupKeyVerzoek(std::string_view naam, std::string_view groep, int uren);
}  // namespace intern

}  // namespace orvanta::remote
