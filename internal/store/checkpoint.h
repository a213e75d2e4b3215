// Copies the write-ahead log back into the database file on a thread of its own.
//
// A checkpoint writes the logged pages into the file and syncs both, which on a busy
// disk takes tens of milliseconds. SQLite's own runs in the commit that takes the log
// past 1,000 pages, so a task writing many small transactions (the mail intake) waited
// for the disk every few dozen commits. Here that commit only wakes this thread, which
// checkpoints beside the writer on a connection of its own, once for every kPaginas the
// log grows. The log starts again from its beginning only once a checkpoint has copied
// all of it; under a steady stream of commits this thread stays just behind, so at
// kPaginasZelf pages the committing connection checkpoints itself as before (copying
// the little that is left), which keeps the log bounded.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "fout/fout.h"
#include "sqlite/sqlite.h"

namespace orvanta::store {

class Checkpointer {
  public:
    // The log size at which the thread is woken, and at which the writer checkpoints itself.
    static constexpr int kPaginas = 1000;
    static constexpr int kPaginasZelf = 8 * kPaginas;

    // Opens its connection to the database file at `pad` and starts the thread.
    [[nodiscard]] static Uitkomst<std::unique_ptr<Checkpointer>> Open(const std::string& pad);
    // Stops the thread (a running checkpoint ends first) and closes the connection.
    ~Checkpointer();
    Checkpointer(const Checkpointer&) = delete;
    Checkpointer& operator=(const Checkpointer&) = delete;

    // Called by the write connection after each commit with the log's pages: whether
    // that connection must checkpoint now itself (see above).
    bool NaCommit(int paginas);

  private:
    explicit Checkpointer(sqlite::Database db) : db_(std::move(db)) {}
    void loop(std::stop_token stop);

    sqlite::Database db_;      // the thread's alone
    int volgende_ = kPaginas;  // the write connection's: the log size that wakes the thread next
    std::mutex mu_;
    std::condition_variable_any wekker_;
    bool gevraagd_ = false;  // guarded by mu_
    std::jthread draad_;     // declared last: stopped and joined first
};

}  // namespace orvanta::store
