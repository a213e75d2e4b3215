// A mark on the threads that must not wait on an outside service: the web's
// request threads, while they run a route that has no lane of its own. A
// connection (Conn::Dial) or an outgoing HTTP call started under the mark is a
// fault of the route: it is logged, and refused at once with kind `geweigerd`
// where refusal is switched on (the tests of the desk), so that such a route
// fails in its tests instead of holding a request thread in production.
#pragma once

#include <string_view>

#include "fout/fout.h"

namespace orvanta::net {

// Marks the current thread for as long as it lives; marks nest.
class NoOutsideCalls {
  public:
    NoOutsideCalls();
    ~NoOutsideCalls();
    NoOutsideCalls(const NoOutsideCalls&) = delete;
    NoOutsideCalls& operator=(const NoOutsideCalls&) = delete;
};

// Whether a call under the mark is refused (true) or only logged (false, the default).
void RefuseMarkedOutsideCalls(bool refuse);

// Checks a call to `peer` (a host, never a path or query that may hold a secret):
// under the mark it is logged, and refused when refusal is on.
[[nodiscard]] Leeg OutsideCallAllowed(std::string_view peer);

}  // namespace orvanta::net
