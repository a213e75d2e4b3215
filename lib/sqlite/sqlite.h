// A thin wrapper over the SQLite C API.
//
// `Database` owns one connection; `Statement` one prepared statement of it;
// `Transaction` a BEGIN ... COMMIT that rolls back on every way out unless
// committed; `ReadPool` a few read-only connections to borrow.
//
// Threads: a Database and its statements belong to one task at a time; the
// caller that shares a connection between threads holds one lock around it
// (the SQLite library is built thread-safe, so this only keeps statements of
// different tasks from interleaving). A ReadPool may be used from any thread.
//
// Errors: every failure is a Fout whose text is SQLite's own message followed
// by the extended result code, e.g. "UNIQUE constraint failed: t.naam (code 2067)".
// The kind says what a caller may want to test:
//   bestaatAl    a UNIQUE or PRIMARY KEY constraint refused the write
//   geenRijen    a query that must give one row (queryOne and friends) gave none
//   geweigerd    a write on a read-only connection or database file
//   tijdslimiet  the database stayed busy or locked past the busy time-out
//   algemeen     anything else
//
// Bytes (blobs) travel in std::string / std::string_view, as text does.
#pragma once

#include <chrono>
#include <concepts>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "fout/fout.h"

struct sqlite3;
struct sqlite3_stmt;

namespace orvanta::sqlite {

struct OpenOptions {
    // Open without write access (SQLITE_OPEN_READONLY); the file must exist.
    // A "file:...?mode=ro" URI as path does the same.
    bool readOnly = false;
    // How long a statement waits for a lock held by another connection
    // before it fails as busy (kind tijdslimiet).
    std::chrono::milliseconds busyTimeout{5000};
};

// Marks a value to bind as a BLOB rather than TEXT.
struct Blob {
    std::string_view bytes;
};

// Binds SQL NULL: stmt.bind(1, Null{}).
struct Null {};

class Database;

// A row about to change through a connection, as Database::onRowValues shows it.
class RowImage {
  public:
    enum class Op { insert, update, remove };
    std::string_view table;
    Op op = Op::update;
    // The column's value as text (columns numbered from 0 as the table declares
    // them) before or after the change; nullopt for NULL, and for the side a change
    // has not (no row before an insert, none after a removal).
    std::optional<std::string_view> oldText(int column) const { return text(column, false); }
    std::optional<std::string_view> newText(int column) const { return text(column, true); }

  private:
    friend class Database;
    std::optional<std::string_view> text(int column, bool after) const;
    sqlite3* db_ = nullptr;
};

// How many statements and exec calls failed on the calling thread, on any
// connection, since it started. A task that counts rows as it changes them
// compares it before and after: a failed statement may have undone changes it
// already counted.
std::uint64_t FailuresOnThisThread();

// Whether `text` matches `pattern` as SQL's "text LIKE pattern" does (no escape).
bool Like(std::string_view pattern, std::string_view text);

namespace detail {
class StatementCache;
}

// A prepared statement. Move-only. When destroyed it goes back, reset and
// without bindings, to its connection's cache of prepared statements (or is
// finalized when the cache is full or gone). Use it only while its Database
// is open (the connection itself is freed only after its last statement is
// finalized, so a late destruction is harmless).
//
// A statement that has stepped onto a row keeps its read snapshot (and, on
// the write connection, the connection itself busy for other tasks) until it
// is done, reset or destroyed: read what you need, then let it go.
//
// Binding never fails on the spot: a bad index or name is remembered and
// returned by the next step(), so binds chain: st.bind(1, id).bind(2, naam).
class Statement {
  public:
    Statement() = default;
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Parameters are numbered from 1 (as in SQLite). Names include their
    // prefix: ":naam", "@naam" or "$naam".
    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, double value);
    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
    Statement& bind(int index, Blob blob);
    Statement& bind(int index, Null);
    Statement& bind(int index, std::nullopt_t) { return bind(index, Null{}); }
    // Every integer type and bool (as 0 or 1).
    template <class T>
    requires std::integral<T> &&(!std::same_as<T, std::int64_t>)Statement& bind(int index, T value) {
        return bind(index, static_cast<std::int64_t>(value));
    }
    Statement& bind(int index, float value) { return bind(index, static_cast<double>(value)); }
    // An empty optional binds NULL.
    template <class T>
    Statement& bind(int index, const std::optional<T>& value) {
        return value ? bind(index, *value) : bind(index, Null{});
    }
    template <class T>
    Statement& bind(std::string_view name, T&& value) {
        return bind(parameterIndex(name), std::forward<T>(value));
    }

    // Binds the arguments to parameters 1, 2, ... in order.
    template <class... A>
    Statement& bindAll(A&&... args) {
        int i = 0;
        (bind(++i, std::forward<A>(args)), ...);
        return *this;
    }
    // Sets every parameter back to NULL.
    Statement& clearBindings();

    // Runs the statement to its next row: true when a row is ready to read,
    // false when the statement is done.
    [[nodiscard]] Uitkomst<bool> step();
    // Steps until done, ignoring any rows (for INSERT, UPDATE, DELETE, DDL).
    [[nodiscard]] Leeg run();
    // Calls `row` for each row until done or until it returns an error,
    // which is then returned unchanged.
    // `row` returns Leeg or nothing.
    template <class F>
    [[nodiscard]] Leeg each(F&& row) {
        if constexpr (std::is_void_v<std::invoke_result_t<F&, const Statement&>>) {
            return eachRow([&](const Statement& s) -> Leeg {
                row(s);
                return {};
            });
        } else {
            return eachRow(std::function<Leeg(const Statement&)>(std::ref(row)));
        }
    }
    // Makes the statement ready to run again; the bindings stay.
    Statement& reset();

    // Column reads of the current row, numbered from 0. NULL reads as 0, 0.0
    // or "". A text view is valid until the next step, reset or destruction.
    int columnCount() const;
    std::string_view columnName(int column) const;
    bool isNull(int column) const;
    std::int64_t columnInt(int column) const;
    bool columnBool(int column) const { return columnInt(column) != 0; }
    double columnDouble(int column) const;
    std::string_view columnTextView(int column) const;
    std::string columnText(int column) const { return std::string(columnTextView(column)); }
    std::string columnBlob(int column) const;
    // NULL reads as an empty optional.
    std::optional<std::int64_t> columnOptionalInt(int column) const;
    std::optional<std::string> columnOptionalText(int column) const;

    // The statement's SQL text as prepared.
    std::string_view sql() const;
    bool valid() const { return stmt_ != nullptr; }
    sqlite3_stmt* handle() const { return stmt_; }

  private:
    friend class Database;
    Statement(sqlite3* db, sqlite3_stmt* stmt, std::weak_ptr<detail::StatementCache> cache)
        : db_(db), stmt_(stmt), cache_(std::move(cache)) {}
    // Hands the statement back to the cache, or finalizes it.
    void release();
    int parameterIndex(std::string_view name);
    Leeg eachRow(const std::function<Leeg(const Statement&)>& row);
    void noteBindResult(int rc, int index);

    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    std::weak_ptr<detail::StatementCache> cache_;
    std::optional<Fout> bindError_;
};

// One connection. Move-only; closed when destroyed.
class Database {
  public:
    // Opens or creates the database at `path` (a plain file path, ":memory:",
    // or a "file:" URI). Checks once per process that the library has FTS5.
    [[nodiscard]] static Uitkomst<Database> Open(const std::string& path, const OpenOptions& options = {});

    Database() = default;
    Database(Database&& other) noexcept;
    Database& operator=(Database&& other) noexcept;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();

    // Runs one or more statements separated by semicolons (scripts, pragmas).
    [[nodiscard]] Leeg exec(std::string_view sql);
    // Prepares one statement; text after the first statement is an error.
    // A statement of the same text that is not in use is taken from the
    // connection's cache instead of being compiled again.
    [[nodiscard]] Uitkomst<Statement> prepare(std::string_view sql);

    // Prepare, bind the arguments in order and run to done.
    template <class... A>
    [[nodiscard]] Leeg run(std::string_view sql, A&&... args) {
        auto st = PROBEER(prepare(sql));
        st.bindAll(std::forward<A>(args)...);
        return st.run();
    }
    // Prepare and bind; the caller steps.
    template <class... A>
    [[nodiscard]] Uitkomst<Statement> query(std::string_view sql, A&&... args) {
        auto st = PROBEER(prepare(sql));
        st.bindAll(std::forward<A>(args)...);
        return st;
    }
    // Prepare, bind and step once: the statement stands on its first row.
    // No row is an error of kind geenRijen.
    template <class... A>
    [[nodiscard]] Uitkomst<Statement> queryOne(std::string_view sql, A&&... args) {
        auto st = PROBEER(query(sql, std::forward<A>(args)...));
        PROBEER(firstRow(st));
        return st;
    }
    // The first column of the first row; no row is geenRijen.
    template <class... A>
    [[nodiscard]] Uitkomst<std::int64_t> queryInt(std::string_view sql, A&&... args) {
        auto st = PROBEER(queryOne(sql, std::forward<A>(args)...));
        return st.columnInt(0);
    }
    template <class... A>
    [[nodiscard]] Uitkomst<std::string> queryText(std::string_view sql, A&&... args) {
        auto st = PROBEER(queryOne(sql, std::forward<A>(args)...));
        return st.columnText(0);
    }

    // Rows changed by the last INSERT, UPDATE or DELETE on this connection.
    std::int64_t changes() const;
    // Rows changed by every INSERT, UPDATE or DELETE on this connection since it
    // was opened, those of triggers included.
    std::int64_t totalChanges() const;
    // Row id of the last successful INSERT on this connection.
    std::int64_t lastInsertId() const;
    void setBusyTimeout(std::chrono::milliseconds timeout);
    bool readOnly() const { return readOnly_; }
    // False inside an explicit transaction.
    bool autocommit() const;
    const std::string& path() const { return path_; }
    sqlite3* handle() const { return db_; }
    // How many statements prepare has compiled on this connection (rather than
    // taken from its cache); shows whether the cache holds what is used.
    std::uint64_t compiledCount() const { return compiled_; }
    // Calls `f` with the table's name for every row inserted, updated or deleted
    // through this connection, before the change is committed. Not called for an
    // unconditional DELETE that SQLite runs as a truncation, nor for tables
    // WITHOUT ROWID. Replaces an earlier callback; an empty `f` removes it.
    void onRowChange(std::function<void(std::string_view table)> f);
    // Calls `f` for every row about to be inserted, updated or deleted through this
    // connection, with the values before and after. Unlike onRowChange it also
    // sees rows of an unconditional DELETE (which it keeps from running as a
    // truncation) and rows a REPLACE removes. A rollback of a whole transaction is
    // told through onRollback; a statement or savepoint undone within one is not
    // told (see FailuresOnThisThread). Replaces an earlier callback; empty removes it.
    void onRowValues(std::function<void(const RowImage&)> f);
    // Calls `f` when a transaction of this connection is rolled back. Replaces an
    // earlier callback; an empty `f` removes it.
    void onRollback(std::function<void()> f);

    // Calls `f` after every commit of this connection in write-ahead-log mode, with the
    // pages the log then holds; when `f` returns true, the log is checkpointed at once on
    // this connection (PASSIVE; a checkpoint that cannot finish is left to a later one).
    // This replaces SQLite's own checkpoint past 1,000 pages: the caller decides when and
    // where the log goes back into the file. An empty `f` brings SQLite's own back.
    void onWalCommit(std::function<bool(int pages)> f);

    // Closes the connection now (the destructor does the same and drops the
    // result). Statements still in use are finalized when they are destroyed,
    // and the connection is freed after the last of them. Harmless when closed.
    [[nodiscard]] Leeg close();

  private:
    explicit Database(sqlite3* db, std::string path, bool readOnly)
        : db_(db), path_(std::move(path)), readOnly_(readOnly) {}
    static Leeg firstRow(Statement& st);

    sqlite3* db_ = nullptr;
    std::string path_;
    bool readOnly_ = false;
    std::uint64_t compiled_ = 0;
    // On the heap, so that SQLite's pointer to it survives a move of the Database.
    std::unique_ptr<std::function<void(std::string_view)>> rowChange_;
    std::unique_ptr<std::function<void(const RowImage&)>> rowValues_;
    std::unique_ptr<std::function<void()>> rollback_;
    std::unique_ptr<std::function<bool(int)>> walCommit_;
    // Prepared statements not in use, by their text; emptied when the connection closes.
    std::shared_ptr<detail::StatementCache> cache_;
};

// How a transaction takes its locks (BEGIN DEFERRED / IMMEDIATE / EXCLUSIVE).
enum class TransactionKind { Deferred, Immediate, Exclusive };

// BEGIN on construction through Begin(); ROLLBACK when destroyed unless
// commit() succeeded. So an error return, an early return or an exception
// all leave the database as it was.
class Transaction {
  public:
    [[nodiscard]] static Uitkomst<Transaction> Begin(Database& db, TransactionKind kind = TransactionKind::Immediate);

    Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();

    // COMMIT. After a failed commit the transaction is rolled back.
    [[nodiscard]] Leeg commit();
    // ROLLBACK now rather than at destruction.
    void rollback();
    bool active() const { return db_ != nullptr; }
    Database& db() const { return *db_; }

  private:
    explicit Transaction(Database& db) : db_(&db) {}
    Database* db_ = nullptr;
};

struct ReadPoolOptions {
    // Most connections open at once; a borrow waits when all are lent out.
    int maxOpen = 4;
    // Most connections kept open while nobody borrows them; the rest are
    // closed when returned.
    int maxIdle = 1;
    // An idle connection older than this is closed at the next borrow or
    // return (zero: kept however long it idles).
    std::chrono::milliseconds idleTimeout{0};
    std::chrono::milliseconds busyTimeout{5000};
    // Runs on every new connection (e.g. "PRAGMA cache_size = -1024").
    std::function<Leeg(Database&)> onOpen;
};

// A small pool of read-only connections to one database file, made when
// first needed. Borrow with Get(); the handle gives the connection back when
// it goes out of scope. The pool must outlive every handle.
class ReadPool {
  public:
    class Handle {
      public:
        Handle(Handle&& other) noexcept : pool_(std::exchange(other.pool_, nullptr)), db_(std::move(other.db_)) {}
        Handle& operator=(Handle&&) = delete;
        Handle(const Handle&) = delete;
        ~Handle();
        Database& operator*() const { return *db_; }
        Database* operator->() const { return db_.get(); }

      private:
        friend class ReadPool;
        Handle(ReadPool* pool, std::unique_ptr<Database> db) : pool_(pool), db_(std::move(db)) {}
        ReadPool* pool_;
        std::unique_ptr<Database> db_;
    };

    // Opens one connection at once, so a missing file or a bad path fails here.
    [[nodiscard]] static Uitkomst<std::unique_ptr<ReadPool>> Open(const std::string& path,
                                                                  ReadPoolOptions options = {});

    ReadPool(const ReadPool&) = delete;
    ReadPool& operator=(const ReadPool&) = delete;
    ~ReadPool();

    // Waits for a free connection (or opens a new one while under maxOpen).
    [[nodiscard]] Uitkomst<Handle> Get();
    // As Get, but gives up after `timeout` with kind tijdslimiet.
    [[nodiscard]] Uitkomst<Handle> Get(std::chrono::milliseconds timeout);

    int openCount() const;
    int idleCount() const;

  private:
    ReadPool(std::string path, ReadPoolOptions options) : path_(std::move(path)), options_(std::move(options)) {}
    Uitkomst<std::unique_ptr<Database>> openOne();
    void giveBack(std::unique_ptr<Database> db);
    Uitkomst<Handle> get(std::optional<std::chrono::milliseconds> timeout);
    struct Idle {
        std::unique_ptr<Database> db;
        std::chrono::steady_clock::time_point since;
    };
    // Moves connections idle past idleTimeout out of idle_ (mu_ held), so the
    // caller closes them after unlocking.
    std::vector<Idle> takeExpired();

    const std::string path_;
    const ReadPoolOptions options_;
    mutable std::mutex mu_;
    std::condition_variable freed_;  // guarded by mu_
    std::vector<Idle> idle_;         // guarded by mu_, oldest first
    int open_ = 0;                   // guarded by mu_: lent out plus idle
};

// Turns an SQLite result code with the connection's message into a Fout.
[[nodiscard]] Fout ErrorFrom(sqlite3* db, int rc);

}  // namespace orvanta::sqlite
