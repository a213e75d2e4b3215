// The routes that wait on an outside service or on long work (a model's draft, a
// knowledge source, Microsoft 365, Let's Encrypt, the update server) and the lane
// of threads each waits in beside the request threads. However many of them wait,
// every other page is served by the request threads at once; a kind's requests
// beyond its threads wait their turn in its lane.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace orvanta::web {

// A lane's number is its place in kBaanDraden, counted from 1; 0 is the request threads.
enum class Baan : std::size_t { verzoek = 0, ai = 1, kennis = 2, koppeling = 3 };

// Threads per lane, in the order of Baan from 1.
inline const std::vector<std::size_t> kBaanDraden = {4, 2, 4};

// The lane of a registered route pattern ("POST /koppelingen/ms/test"); none for
// a route the request threads serve.
std::optional<Baan> baanVan(std::string_view patroon);

// Every pattern with a lane, for the check that each is registered.
std::vector<std::string_view> patronenMetBaan();

}  // namespace orvanta::web
