/*
 * Runs the chat and channel passes on background threads, and holds the small text and cut-off
 * rules that the workers use. Each start function hands its pass to a Werker, whose single thread
 * waits for the planned moment, runs the pass and plans the next one until the object is
 * destroyed. The store is captured by reference, so it must outlive the returned worker.
 */
#include "teams/intake.h"

#include <condition_variable>
#include <mutex>
#include <vector>

#include "log/log.h"
#include "net/outside.h"
#include "store/tijd.h"
#include "store/toestand.h"
#include "teams/intake_intern.h"
#include "text/text.h"

namespace orvanta::teams {

namespace {

using namespace std::chrono_literals;

constexpr size_t kOnderwerpLengte = 120;

std::chrono::nanoseconds ofStandaard(std::chrono::nanoseconds interval) {
    return interval <= std::chrono::nanoseconds::zero() ? std::chrono::nanoseconds(60s) : interval;
}

}  // namespace

namespace intern {

void zet(store::Store& st, const store::InstellingDef& def, std::string_view waarde) {
    store::LogBijFout(st.ZetInstelling(def, waarde), std::string(def.sleutel) + " bewaren");
}

}  // namespace intern

store::Moment koppelGrens(store::Store& st, const store::InstellingDef& def) {
    if (auto t = store::LeesTijd(st.Instelling(def))) return *t;
    // Storing the moment fixes the cut-off: later calls read the same time back, while a failed
    // write gives the next call a later one.
    const store::Moment nu = st.NuMoment();
    intern::zet(st, def, store::TijdTekst(nu));
    return nu;
}

std::string eersteRegel(std::string_view tekst) {
    size_t begin = 0;
    // With <=, an empty text still gets one turn, after which begin is 1 and the loop ends. For
    // "\nHi" the first turn finds a blank line and the second starts at 1 and returns "Hi".
    while (begin <= tekst.size()) {
        size_t eind = tekst.find('\n', begin);
        if (eind == std::string_view::npos) eind = tekst.size();
        const std::string_view regel = text::TrimUnicode(tekst.substr(begin, eind - begin));
        if (!regel.empty()) return text::Truncate(regel, kOnderwerpLengte);
        begin = eind + 1;
    }
    return "(geen onderwerp)";
}

std::string eerstNietLeeg(std::initializer_list<std::string_view> teksten) {
    for (std::string_view t : teksten)
        if (const std::string_view s = text::TrimUnicode(t); !s.empty()) return std::string(s);
    return {};
}

std::string kanaalNaamLabel(std::string_view kanaal, std::string_view team) {
    const std::string_view k = text::Trim(kanaal), t = text::Trim(team);
    if (k.empty()) return std::string(t);
    if (t.empty()) return "#" + std::string(k);
    return "#" + std::string(k) + " (" + std::string(t) + ")";
}

std::string_view kanaalFoutCode(const Fout& f) {
    // Goes by the error's wording, so rewording a message that holds " 403" changes the code
    // recorded.
    return f.tekst().find(" 403") == std::string::npos ? store::CodeVoorFout(f) : KanaalGeenToegang;
}

Werker::Werker(std::function<void()> ronde, std::chrono::nanoseconds interval, std::chrono::nanoseconds eerst) {
    draad_ = std::jthread([ronde = std::move(ronde), interval, eerst](std::stop_token stop) {
        net::StopOutsideCalls eindigt(stop);
        std::mutex m;
        std::condition_variable_any wacht;
        auto volgende = std::chrono::steady_clock::now() + eerst;
        while (!stop.stop_requested()) {
            {
                std::unique_lock slot(m);
                // The predicate is constantly false, so a spurious wake-up starts no pass; the
                // wait ends at volgende or on a stop.
                wacht.wait_until(slot, stop, volgende, [] { return false; });
            }
            // Without this check a stop during the wait would still start one more pass.
            if (stop.stop_requested()) break;
            ronde();
            // A pass that overran the interval is followed by the next at once, never by two.
            volgende = std::max(volgende + interval, std::chrono::steady_clock::now());
        }
    });
}

Werker::~Werker() {
    draad_.request_stop();
    if (draad_.joinable()) draad_.join();
}

std::unique_ptr<Werker> StartWorker(store::Store& st, std::chrono::nanoseconds interval, NieuwTicketHaak gemaakt) {
    return std::make_unique<Werker>([&st, gemaakt = std::move(gemaakt)] { Ronde(st, gemaakt); }, ofStandaard(interval),
                                    std::chrono::nanoseconds::zero());
}

std::unique_ptr<Werker> StartKanaalWorker(store::Store& st, std::chrono::nanoseconds interval,
                                          NieuwTicketHaak gemaakt) {
    const auto i = ofStandaard(interval);
    // At 60 s this worker is planned at 30, 90 and 150, between the passes of a chat worker
    // started at the same moment.
    return std::make_unique<Werker>([&st, gemaakt = std::move(gemaakt)] { RondeKanaal(st, gemaakt); }, i, i / 2);
}

}  // namespace orvanta::teams
