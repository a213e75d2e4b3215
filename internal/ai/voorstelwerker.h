// Reply drafts prepared in advance: while the setting is on, new tickets nobody has
// answered get a draft from the internal model, two per pass, oldest first. A model
// that fails pauses the drafts for five minutes; a refused draft is recorded and that
// ticket is not tried again. With an external model nothing is ever sent.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "fout/fout.h"
#include "store/instellingcatalogus.h"
#include "store/ticket.h"

namespace orvanta::store {
class Store;
}

namespace orvanta::ai {

// Whether the setting `ai_voorstel` is exactly "1".
bool VoorstelAan(store::InstellingLezer& st);

// The qualifying tickets of a pass: open, created from `ai_voorstel_vanaf` on, without any
// comment, draft or refused attempt, and not from a system address; at most two, oldest first.
std::vector<store::Ticket> openstaand(store::Store& st);

// Records a refused attempt for the ticket; forgets its attempts.
void meldMisluktePoging(store::Store& st, int64_t ticketID, const Fout& f);
void wisPoging(store::Store& st, int64_t ticketID);

// The passes with their pause, which lives only in memory. A pass that finds another
// running ends at once.
class Voorsteller {
  public:
    using Klok = std::function<std::chrono::steady_clock::time_point()>;
    explicit Voorsteller(Klok klok = std::chrono::steady_clock::now) : klok_(std::move(klok)) {}
    // One pass; the number of drafts made. A stop ends it within about a second,
    // also during a model call.
    int VerwerkVoorstellen(store::Store& st, std::stop_token stop = {});

  private:
    Klok klok_;
    std::mutex mu_;
    std::chrono::steady_clock::time_point pauzeTot_{};  // guarded by mu_
};

// The background task: a pass every `periode` (45 s), the first one period after
// start. Stops and joins when destroyed, after a running pass.
class VoorstelWerker {
  public:
    VoorstelWerker(store::Store& st, std::chrono::milliseconds periode);

  private:
    Voorsteller voorsteller_;
    std::jthread draad_;
};
std::unique_ptr<VoorstelWerker> StartVoorstelWorker(store::Store& st,
                                                    std::chrono::milliseconds periode = std::chrono::seconds(45));

}  // namespace orvanta::ai
