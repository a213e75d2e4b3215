// Errors as values for the whole desk.
//
// A `Fout` has a kind from a small closed set, the text of its own step, and
// the error it wraps. Wrapping with a context phrase keeps the kind, so a caller
// can still test "no rows" or "not found" after several layers added their step:
//
//     return std::unexpected(wikkel(fout, "database openen"));
//     // tekst(): "database openen: <text of the cause>"
//
// `Uitkomst<T>` is the result of every operation that can fail. Propagate with
// PROBEER (value or early return), or PROBEER_WIKKEL to add a step on the way out.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace orvanta {

enum class FoutSoort {
    algemeen,      // anything without a more useful kind
    geenRijen,     // a query that must find one row found none
    nietGevonden,  // a named thing (file, user, ticket) does not exist
    ongeldig,      // bad input: the message is meant for the person who gave it
    bestaatAl,     // a uniqueness rule refused the write
    geweigerd,     // not allowed for this user or caller
    tijdslimiet,   // a time-out or a cancelled wait
    extern_,       // an outside service or peer answered with an error (its status, when it gave one)
    // What went wrong on the way to an outside service, each told to a reader in its own words.
    verbinding,   // the peer could not be reached: nothing listens, no route, an unknown name
    aanmelding,   // the peer refused the sign-in (a wrong user name, password or token)
    certificaat,  // the peer's certificate was not accepted
    schijfVol,    // the disk is full: nothing more can be written
};

class Fout {
  public:
    explicit Fout(std::string tekst, FoutSoort soort = FoutSoort::algemeen, int status = 0)
        : soort_(soort), status_(status), eigen_(std::move(tekst)) {}

    FoutSoort soort() const { return soort_; }
    bool is(FoutSoort soort) const { return soort_ == soort; }
    // The outside service's own status for its refusal (an HTTP status, a mail server's
    // reply code); 0 when it gave none. Wrapping keeps it.
    int status() const { return status_; }

    // The whole text: every context phrase, outermost first, then the cause.
    std::string tekst() const;
    // Only the innermost text, without context phrases.
    const std::string& kern() const;
    // The wrapped error, or null for the innermost one.
    const Fout* oorzaak() const { return oorzaak_.get(); }

    friend Fout wikkel(Fout oorzaak, std::string_view context);

  private:
    FoutSoort soort_;
    int status_;
    std::string eigen_;
    std::shared_ptr<const Fout> oorzaak_;
};

// "context: <cause>", keeping the kind of the cause.
[[nodiscard]] Fout wikkel(Fout oorzaak, std::string_view context);

template <class T>
using Uitkomst = std::expected<T, Fout>;
using Leeg = Uitkomst<void>;

// Shorthand for `return fout(...)` in functions returning any Uitkomst.
[[nodiscard]] inline std::unexpected<Fout> fout(std::string tekst, FoutSoort soort = FoutSoort::algemeen,
                                                int status = 0) {
    return std::unexpected(Fout(std::move(tekst), soort, status));
}
[[nodiscard]] inline std::unexpected<Fout> fout(Fout f) {
    return std::unexpected(std::move(f));
}

}  // namespace orvanta

// g++ 12 takes the value of a std::expected<bool or integer> read after the
// has_value() check for one that may be uninitialized (its flow analysis loses
// the union's active member across the early return). The read is sound, so the
// warning is off for these two macros alone; it stays on for all other code.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// Evaluates an Uitkomst; on error returns it from the enclosing function,
// otherwise yields the value (nothing for Leeg). Not for coroutines.
#define PROBEER(expr)                                                     \
    ({                                                                    \
        auto probeer_uitkomst_ = (expr);                                  \
        if (!probeer_uitkomst_.has_value()) [[unlikely]]                  \
            return std::unexpected(std::move(probeer_uitkomst_).error()); \
        *std::move(probeer_uitkomst_);                                    \
    })

// As PROBEER, adding a context phrase to the error on the way out.
#define PROBEER_WIKKEL(expr, context)                                                                   \
    ({                                                                                                  \
        auto probeer_uitkomst_ = (expr);                                                                \
        if (!probeer_uitkomst_.has_value()) [[unlikely]]                                                \
            return std::unexpected(::orvanta::wikkel(std::move(probeer_uitkomst_).error(), (context))); \
        *std::move(probeer_uitkomst_);                                                                  \
    })

#pragma GCC diagnostic pop
