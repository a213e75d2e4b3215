// The mail worker: delivers the mails pages put in the desk's mail queue (store/postrij.h),
// oldest first, one at a time, each through the desk's plain-text route (`stuurMail`). A
// failure that a later attempt may mend (the server out of reach, too slow, refusing for a
// while) is tried again after a wait that grows with each attempt, up to kPogingen attempts;
// a failure no wait mends (no way out set up, an address refused) gives up at once. Every
// outcome is kept in the status record `verzenden` for the administrator's notice.
//
// Threads: one thread of its own, woken when a page queues a mail and at the next due
// retry. A stop lets the mail being sent finish; the rest waits in the table for the next
// start, so a stop loses none (a mail cut off mid-send is sent again, never dropped).
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "notify/rapport.h"

namespace orvanta::store {
class Store;
}

namespace orvanta::notify {

class Postrij {
  public:
    static constexpr int kPogingen = 3;

    struct Opties {
        Verzender stuur = stuurMail;
        std::chrono::seconds wachtNaFout{60};  // before the second attempt; doubled for each further one
    };

    Postrij(store::Store& st, Opties opties);
    explicit Postrij(store::Store& st) : Postrij(st, Opties{}) {}
    ~Postrij();
    Postrij(const Postrij&) = delete;
    Postrij& operator=(const Postrij&) = delete;

    // Wakes the thread to look for due mails. Any thread.
    void Wek();
    // Unsets the store's wake-up and ends the thread after the mail being sent.
    void Stop();

  private:
    void loop(std::stop_token stop);
    // Sends the next due mail; false when none was due.
    bool werkEen(const std::stop_token& stop);

    store::Store& st_;
    const Opties opties_;
    std::mutex mu_;
    std::condition_variable_any cv_;
    bool gewekt_ = false;    // guarded by mu_
    bool leesFout_ = false;  // the thread's own: the last read of the queue failed
    std::jthread draad_;     // declared last: started once the rest stands
};

}  // namespace orvanta::notify
