// Name look-ups a caller can leave. The system resolver (getaddrinfo) gives no way to
// stop a look-up: with silent name servers it waits its own time-outs, tens of seconds.
// So the look-up runs on a thread of its own, and the caller waits for it only until
// its deadline or until the current thread's outside calls are asked to stop
// (StopOutsideCalls); then the look-up is abandoned: it runs on to the resolver's own
// end on its thread, and its answer is dropped.
#pragma once

#include <netdb.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "fout/fout.h"

namespace orvanta::net {

struct FreeAddresses {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};
using Addresses = std::unique_ptr<addrinfo, FreeAddresses>;

// getaddrinfo within `deadline` (an empty `service` asks for none). A name (not an address literal) is a wait the
// request threads' mark refuses. Errors: the resolver's text (kind `verbinding`), or a
// time-out or stop (kind `tijdslimiet`).
[[nodiscard]] Uitkomst<Addresses> LookUp(const std::string& host, const std::string& service, const addrinfo& hints,
                                         std::chrono::steady_clock::time_point deadline);

// Runs `work` on a thread of its own and waits for it until `deadline` or a stop of the
// current thread's outside calls; then it is left running and this returns a
// `tijdslimiet` error naming `what`. `work` must own everything it touches.
[[nodiscard]] Leeg RunLeavable(std::function<void()> work, std::chrono::steady_clock::time_point deadline,
                               std::string_view what);

}  // namespace orvanta::net
