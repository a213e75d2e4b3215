#include "store/checkpoint.h"

#include "log/log.h"

namespace orvanta::store {

Uitkomst<std::unique_ptr<Checkpointer>> Checkpointer::Open(const std::string& pad) {
    auto db = PROBEER_WIKKEL(sqlite::Database::Open(pad), "checkpointverbinding openen");
    std::unique_ptr<Checkpointer> c(new Checkpointer(std::move(db)));
    c->draad_ = std::jthread([p = c.get()](std::stop_token stop) { p->loop(stop); });
    return c;
}

Checkpointer::~Checkpointer() {
    draad_.request_stop();
    if (draad_.joinable()) draad_.join();
    if (auto r = db_.close(); !r) log::Line("checkpointverbinding sluiten: " + r.error().tekst());
}

bool Checkpointer::NaCommit(int paginas) {
    if (paginas < kPaginas) {
        volgende_ = kPaginas;  // the log started again
        return false;
    }
    if (paginas < volgende_) return paginas >= kPaginasZelf;
    volgende_ = paginas + kPaginas;
    {
        std::lock_guard slot(mu_);
        gevraagd_ = true;
    }
    wekker_.notify_one();
    return paginas >= kPaginasZelf;
}

void Checkpointer::loop(std::stop_token stop) {
    for (;;) {
        {
            std::unique_lock slot(mu_);
            if (!wekker_.wait(slot, stop, [&] { return gevraagd_; })) return;
            gevraagd_ = false;
        }
        // PASSIVE never waits for the writer or the readers: it copies what it may now,
        // and the next request copies the rest. Busy means another checkpoint runs (the
        // writer's own, while this thread fell behind), which does the same work.
        auto r = db_.exec("PRAGMA wal_checkpoint(PASSIVE)");
        if (!r && !r.error().is(FoutSoort::tijdslimiet)) log::Line("checkpoint van de database: " + r.error().tekst());
    }
}

}  // namespace orvanta::store
