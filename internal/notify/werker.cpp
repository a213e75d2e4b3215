#include "notify/werker.h"

#include "csvimport/uploads.h"
#include "log/log.h"
#include "net/outside.h"
#include "store/store.h"

namespace orvanta::notify {

namespace {

constexpr auto kStandaardInterval = std::chrono::seconds(300);

}  // namespace

// ---- assignment notices ----------------------------------------------------------------------

Toewijzingen::Toewijzingen(store::Store& st, std::filesystem::path dataMap)
    : st_(st), dataMap_(std::move(dataMap)), draad_([this](std::stop_token stop) { loop(stop); }) {}

Toewijzingen::~Toewijzingen() {
    Stop();
}

bool Toewijzingen::Zet(int64_t ticketID, int64_t userID) {
    {
        std::lock_guard lock(mu_);
        if (gestopt_) return false;
        if (rij_.size() >= kMax) {
            log::Line("toewijzingsmelding voor ticket " + std::to_string(ticketID) +
                      " overgeslagen: de wachtrij is vol");
            return false;
        }
        rij_.emplace_back(ticketID, userID);
        ++gezet_;
    }
    cv_.notify_all();
    return true;
}

void Toewijzingen::Stop() {
    {
        std::lock_guard lock(mu_);
        gestopt_ = true;
        gedaan_ += rij_.size();
        rij_.clear();
    }
    draad_.request_stop();
    cv_.notify_all();
    if (draad_.joinable() && draad_.get_id() != std::this_thread::get_id()) draad_.join();
}

void Toewijzingen::Wacht() {
    std::unique_lock lock(mu_);
    const std::uint64_t doel = gezet_;
    cv_.wait(lock, [&] { return gedaan_ >= doel || gestopt_; });
}

void Toewijzingen::loop(std::stop_token stop) {
    while (true) {
        std::vector<std::pair<int64_t, int64_t>> partij;
        {
            std::unique_lock lock(mu_);
            if (!cv_.wait(lock, stop, [&] { return !rij_.empty(); })) return;
            partij.swap(rij_);
        }
        // One catalogue and one digest per address for everything that came in together.
        i18n::Catalogus catalogus(dataMap_);
        catalogus.Herlaad();
        {
            // A stop ends the batch's mails and calls at once instead of after each one's time-out.
            net::StopOutsideCalls eindigt(stop);
            Toegewezen(st_, catalogus, partij);
        }
        {
            std::lock_guard lock(mu_);
            gedaan_ += partij.size();
        }
        cv_.notify_all();
    }
}

// ---- the pass worker -------------------------------------------------------------------------

Werker::Werker(store::Store& st, const std::filesystem::path& dataMap, std::chrono::nanoseconds interval)
    : st_(st), toewijzingen_(std::make_shared<Toewijzingen>(st, dataMap)) {
    if (interval <= std::chrono::nanoseconds::zero()) interval = kStandaardInterval;
    // The hook holds its own share of the queue: a call that read the hook just before it
    // was unset finds the queue stopped, never gone.
    st.ZetBijToewijzing([rij = toewijzingen_](int64_t ticket, int64_t gebruiker) { rij->Zet(ticket, gebruiker); });
    draad_ = std::jthread([&st, dataMap, interval](std::stop_token stop) {
        std::mutex mu;
        std::condition_variable_any cv;
        while (!stop.stop_requested()) {
            i18n::Catalogus catalogus(dataMap);
            catalogus.Herlaad();
            {
                // A stop ends the pass's mails and calls at once instead of after each one's time-out.
                net::StopOutsideCalls eindigt(stop);
                Ronde(st, catalogus);
            }
            // CSV uploads left waiting on the import page go after a day.
            csvimport::RuimUploadsOp(dataMap.string(), std::chrono::system_clock::now());
            std::unique_lock lock(mu);
            cv.wait_for(lock, stop, interval, [] { return false; });
        }
    });
}

Werker::~Werker() {
    st_.ZetBijToewijzing(nullptr);
    toewijzingen_->Stop();
    draad_.request_stop();
    if (draad_.joinable()) draad_.join();
}

std::unique_ptr<Werker> StartWorker(store::Store& st, const std::filesystem::path& dataMap,
                                    std::chrono::nanoseconds interval) {
    return std::make_unique<Werker>(st, dataMap, interval);
}

}  // namespace orvanta::notify
