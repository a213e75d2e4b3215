/*
 * Puts a deadline and a stop on work that cannot be interrupted, and applies that to getaddrinfo.
 * LookUp keeps the answer in shared ownership and hands names to RunLeavable, whose detached
 * thread reports back through a flag guarded by a mutex. Address literals are handled on the
 * caller's own thread instead.
 */
#include "net/lookup.h"

#include <arpa/inet.h>

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>

#include "net/outside.h"

namespace orvanta::net {

namespace {

bool isAddressLiteral(const std::string& host) {
    in6_addr a6{};
    in_addr a4{};
    return ::inet_pton(AF_INET, host.c_str(), &a4) == 1 || ::inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

}  // namespace

Leeg RunLeavable(std::function<void()> work, std::chrono::steady_clock::time_point deadline, std::string_view what) {
    struct Shared {
        std::mutex mu;
        std::condition_variable cv;
        bool done = false;  // guarded by mu
    };
    const std::stop_token stop = OutsideCallStop();
    if (stop.stop_requested()) return fout(std::string(what) + ": gestopt", FoutSoort::tijdslimiet);
    auto shared = std::make_shared<Shared>();
    try {
        std::thread([shared, work = std::move(work)] {
            work();
            std::lock_guard lock(shared->mu);
            shared->done = true;
            shared->cv.notify_all();
        }).detach();
    } catch (const std::system_error& e) {
        return fout(std::string(what) + ": " + e.what());
    }
    // Taking the lock before notifying: a stop between the check and the wait is not lost.
    std::stop_callback wake(stop, [&shared] {
        std::lock_guard lock(shared->mu);
        shared->cv.notify_all();
    });
    // Declared after `wake` so that the lock is released first on return: the destructor of `wake`
    // waits for a callback running on another thread, and that callback needs `mu`.
    std::unique_lock lock(shared->mu);
    shared->cv.wait_until(lock, deadline, [&] { return shared->done || stop.stop_requested(); });
    // Finished work counts as success even when the deadline or a stop came at the same moment.
    if (shared->done) return {};
    return fout(std::string(what) + (stop.stop_requested() ? ": gestopt" : ": time-out"), FoutSoort::tijdslimiet);
}

Uitkomst<Addresses> LookUp(const std::string& host, const std::string& service, const addrinfo& hints,
                           std::chrono::steady_clock::time_point deadline) {
    struct Answer {
        int rc = EAI_AGAIN;
        addrinfo* list = nullptr;
        // Runs on whichever thread drops the last reference, so a list that arrives after the
        // caller has left is still freed.
        ~Answer() {
            if (list) ::freeaddrinfo(list);
        }
    };
    auto answer = std::make_shared<Answer>();
    auto ask = [answer, host, service, hints] {
        answer->rc = ::getaddrinfo(host.c_str(), service.empty() ? nullptr : service.c_str(), &hints, &answer->list);
    };
    if (isAddressLiteral(host)) {
        ask();  // no resolver is asked
    } else {
        PROBEER(WaitAllowed(Wait::lookup, host));
        PROBEER(RunLeavable(ask, deadline, host + " opzoeken"));
    }
    if (answer->rc != 0) return fout(::gai_strerror(answer->rc), FoutSoort::verbinding);
    // Emptied here so that ~Answer does not free the list that Addresses now owns.
    return Addresses(std::exchange(answer->list, nullptr));
}

}  // namespace orvanta::net
