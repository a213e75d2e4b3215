// A mark on the threads that must not wait: the web's request threads, while
// they run a route that has no lane of its own. Everything that may wait checks
// it: a connection (Conn::Dial), an outgoing HTTP call, a program
// (platform::RunCommand), a name look-up (LookUp) and a long disk job (a backup,
// the archive run, emptying the trash). Such a wait started under the mark is a
// fault of the route: it is logged, and refused at once with kind `geweigerd`
// where refusal is switched on (the tests of the desk), so that such a route
// fails in its tests instead of holding a request thread in production.
#pragma once

#include <stop_token>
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

// Ends the outside calls of the current thread once `stop` fires or the program
// stops (StopAllOutsideCalls), for as long as it lives (the web's lanes give each
// handler its request's stop token, workers their own): a connection's wait ends
// within a quarter of a second as a time-out, an outgoing HTTP call that has no stop
// token of its own within about a second, a look-up is left, a program killed.
class StopOutsideCalls {
  public:
    explicit StopOutsideCalls(std::stop_token stop);
    ~StopOutsideCalls();
    StopOutsideCalls(const StopOutsideCalls&) = delete;
    StopOutsideCalls& operator=(const StopOutsideCalls&) = delete;

  private:
    struct Fire {
        std::stop_source* source;
        void operator()() const { source->request_stop(); }
    };
    std::stop_source own_;
    std::stop_callback<Fire> onStop_;
    std::stop_callback<Fire> onProgramStop_;
    std::stop_token previous_;
};

// Stops the outside calls of every StopOutsideCalls scope, running or begun later, as
// the program begins to stop: a lane's request would otherwise end its calls only when
// the listener cuts it after its grace time.
void StopAllOutsideCalls();
// Lets scopes begun from now on call out again: for a desk started anew in the same
// process (the program's tests).
void ResumeOutsideCalls();

// The stop token of the current thread's outside calls; none outside a StopOutsideCalls.
const std::stop_token& OutsideCallStop();

// Whether a call under the mark is refused (true) or only logged (false, the default).
void RefuseMarkedOutsideCalls(bool refuse);

// What a marked thread may not start.
enum class Wait {
    connection,  // to a peer: a host and port
    program,     // an outside program: its name
    lookup,      // a name look-up: the name
    diskJob,     // long work on the disk: what it is
};

// Checks a wait of `kind` on `what` (never a path, query or argument that may hold
// a secret): under the mark it is logged, and refused when refusal is on.
[[nodiscard]] Leeg WaitAllowed(Wait kind, std::string_view what);

// WaitAllowed for a connection to `peer`.
[[nodiscard]] Leeg OutsideCallAllowed(std::string_view peer);

}  // namespace orvanta::net
