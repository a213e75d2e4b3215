// The connections of the store. It keeps one write connection and a small pool of
// read-only connections (write-ahead logging lets readers run beside the
// writer and see the last committed state). Operations reach them only through
// three helpers, which every file of the store uses in the same way:
//
//   Schrijf(f)     f(sqlite::Database&) on the write connection, under its lock.
//                  For every write, and for reads that must see the task's own
//                  writes. Returns what f returns.
//   Transactie(f)  BEGIN IMMEDIATE, f(db), COMMIT, holding the write lock for the
//                  whole run. f returns Leeg or Uitkomst<T>; an error from f (or
//                  from COMMIT) rolls everything back and is returned unchanged.
//                  Every statement of f goes through the `db` it is given.
//   Lees(f)        f(sqlite::Database&) on a read-only connection of the pool. For
//                  every plain read: pool connections run side by side, while the
//                  write connection serves one task at a time. Sees the last
//                  committed data; nothing may write through it. On a thread that
//                  holds the write connection (inside Schrijf or Transactie), and
//                  when there is no pool, f runs on the write connection instead,
//                  so a read inside a transaction sees that transaction's writes.
//
// The write lock is recursive: a helper called from inside f on the same thread
// (Instelling, Verzegel, ...) runs on the same connection, inside the running
// transaction. A Transactie inside a Transactie is a savepoint of the running
// one: its writes join the outer whole, and its failure undoes only its own.
// f given to Lees must not wait for the write connection.
//
// Below, their bodies: the write lock with its holder, the savepoint of a nested
// Transactie, and the borrowed pool connection of a nested Lees. Included by store.h alone.
#pragma once

#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

#include "sqlite/sqlite.h"
#include "store/store.h"

namespace orvanta::store {

class Store::SchrijfSlot {
  public:
    explicit SchrijfSlot(Store& store) : store_(store) {
        store_.schrijfMu_.lock();
        neem();
    }
    // Takes the lock only when it is free at once; see houdt().
    SchrijfSlot(Store& store, std::try_to_lock_t) : store_(store) {
        if (store_.schrijfMu_.try_lock()) neem();
    }
    ~SchrijfSlot() {
        if (!houdt_) return;
        if (buitenste_) store_.schrijver_.store(std::thread::id{});
        store_.schrijfMu_.unlock();
    }
    bool houdt() const { return houdt_; }
    // Whether this thread held the write connection already (a nested use).
    bool genest() const { return !buitenste_; }
    SchrijfSlot(const SchrijfSlot&) = delete;
    SchrijfSlot& operator=(const SchrijfSlot&) = delete;

  private:
    void neem() {
        houdt_ = true;
        buitenste_ = !store_.houdtSchrijfverbinding();
        if (!buitenste_) return;
        store_.schrijver_.store(std::this_thread::get_id());
        store_.rijenBijBegin_ = store_.db_.totalChanges();
    }
    Store& store_;
    bool houdt_ = false;
    bool buitenste_ = false;
};

// The pool connection this thread has borrowed inside Lees, and of which store.
struct Store::Geleend {
    const Store* store;
    sqlite::Database* db;
};
inline thread_local Store::Geleend Store::geleend_{nullptr, nullptr};

struct Store::NaSchrijven {
    Store& store;
    const SchrijfSlot& slot;
    ~NaSchrijven() { store.naSchrijven(!slot.genest()); }
};

template <class F>
auto Store::Schrijf(F&& f) -> std::invoke_result_t<F&, sqlite::Database&> {
    SchrijfSlot slot{*this};
    NaSchrijven na{*this, slot};
    return f(db_);
}

template <class F>
auto Store::Transactie(F&& f) -> std::invoke_result_t<F&, sqlite::Database&> {
    using R = std::invoke_result_t<F&, sqlite::Database&>;
    SchrijfSlot slot{*this};
    NaSchrijven na{*this, slot};
    if (!db_.autocommit()) return binnenTransactie(f);
    auto tx = sqlite::Transaction::Begin(db_);
    if (!tx) return R(std::unexpect, std::move(tx).error());
    R uitkomst = f(db_);
    if (!uitkomst.has_value()) return uitkomst;  // the guard rolls back
    if (auto c = tx->commit(); !c) return R(std::unexpect, std::move(c).error());
    return uitkomst;
}

// A Transactie called while this thread's Transactie runs: a savepoint in the
// running transaction, so that an operation that keeps its own writes together
// can also be one step of a larger whole. On an error only its own writes are
// undone, and the error goes to the caller.
template <class F>
auto Store::binnenTransactie(F& f) -> std::invoke_result_t<F&, sqlite::Database&> {
    using R = std::invoke_result_t<F&, sqlite::Database&>;
    if (auto b = db_.exec("SAVEPOINT binnen"); !b) return R(std::unexpect, std::move(b).error());
    R uitkomst = f(db_);
    if (!uitkomst.has_value()) {
        // Undoing a savepoint fails only when the connection is lost, and then the
        // outer transaction is rolled back as a whole anyway.
        telOnzeker();  // the undone rows are not told
        if (auto terug = db_.exec("ROLLBACK TO binnen; RELEASE binnen"); !terug)
            return R(std::unexpect, std::move(terug).error());
        return uitkomst;
    }
    if (auto vrij = db_.exec("RELEASE binnen"); !vrij) return R(std::unexpect, std::move(vrij).error());
    return uitkomst;
}

template <class F>
auto Store::Lees(F&& f) -> std::invoke_result_t<F&, sqlite::Database&> {
    if (lees_ && !houdtSchrijfverbinding()) {
        // A read inside a read keeps the connection (and snapshot) it has, so
        // that nested readers never wait for a second one from a lent-out pool.
        if (geleend_.store == this) return f(*geleend_.db);
        if (auto verbinding = lees_->Get()) {
            Geleend vorige = std::exchange(geleend_, Geleend{this, &**verbinding});
            struct Terug {
                Geleend vorige;
                ~Terug() { geleend_ = vorige; }
            } terug{vorige};
            return f(**verbinding);
        }
    }
    SchrijfSlot slot{*this};
    NaSchrijven na{*this, slot};
    return f(db_);
}

}  // namespace orvanta::store
