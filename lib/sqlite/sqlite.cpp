#include "sqlite/sqlite.h"

#include "sqlite/origin.h"

// The pre-update hook is declared only for a library built with it (Debian's is).
#define SQLITE_ENABLE_PREUPDATE_HOOK 1
#include <sqlite3.h>

#include <list>
#include <map>
#include <mutex>
#include <string>

namespace orvanta::sqlite {

namespace {

thread_local std::uint64_t failuresOnThread = 0;

FoutSoort kindOf(int extended) {
    switch (extended) {
        case SQLITE_CONSTRAINT_UNIQUE:
        case SQLITE_CONSTRAINT_PRIMARYKEY:
        case SQLITE_CONSTRAINT_ROWID:
            return FoutSoort::bestaatAl;
        // A value the schema refuses (an unknown reference, a word outside its list) is bad input.
        case SQLITE_CONSTRAINT_CHECK:
        case SQLITE_CONSTRAINT_FOREIGNKEY:
            return FoutSoort::ongeldig;
        default:
            break;
    }
    switch (extended & 0xff) {
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_AUTH:
            return FoutSoort::geweigerd;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return FoutSoort::tijdslimiet;
        case SQLITE_FULL:
            return FoutSoort::schijfVol;
        default:
            return FoutSoort::algemeen;
    }
}

constexpr std::string_view kCodeMarker = " (code ";

Fout errorWithCode(std::string message, int extended) {
    message += std::string(kCodeMarker) + std::to_string(extended) + ")";
    return Fout(std::move(message), kindOf(extended));
}

// Sets the library up once per process, before its first connection, and tells
// whether it can make FTS5 tables. Memory is not counted: the count takes a lock
// shared by every thread at each allocation, and it can only be switched off
// before the library's first use. FTS5 is tried on a throwaway in-memory
// database, because a compile option alone does not show a module that was left
// out at load time.
Leeg prepareLibrary() {
    static std::once_flag once;
    static std::optional<Fout> missing;
    std::call_once(once, [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        sqlite3* db = nullptr;
        int rc = sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr);
        if (rc == SQLITE_OK) {
            char* msg = nullptr;
            rc = sqlite3_exec(db, "CREATE VIRTUAL TABLE temp.fts5_probe USING fts5(x)", nullptr, nullptr, &msg);
            if (rc != SQLITE_OK) {
                missing.emplace(std::string("the SQLite library has no FTS5 full-text module (") +
                                (msg ? msg : sqlite3_errstr(rc)) + "); install an SQLite 3 built with FTS5");
            }
            sqlite3_free(msg);
        } else {
            missing.emplace(std::string("cannot open an in-memory database: ") + sqlite3_errstr(rc));
        }
        sqlite3_close(db);
    });
    if (missing) return fout(*missing);
    return {};
}

}  // namespace

bool IsFromDatabase(const Fout& f) {
    const std::string& text = f.kern();
    const size_t marker = text.rfind(kCodeMarker);
    if (marker == std::string::npos || !text.ends_with(')')) return false;
    const std::string_view code(text.data() + marker + kCodeMarker.size(),
                                text.size() - marker - kCodeMarker.size() - 1);
    return !code.empty() && code.find_first_not_of("0123456789") == std::string_view::npos;
}

Fout ErrorFrom(sqlite3* db, int rc) {
    if (db == nullptr) return errorWithCode(sqlite3_errstr(rc), rc);
    int extended = sqlite3_extended_errcode(db);
    // The connection's code may be stale when rc came from elsewhere.
    if ((extended & 0xff) != (rc & 0xff)) extended = rc;
    return errorWithCode(sqlite3_errmsg(db), extended);
}

// ---- Statement ---------------------------------------------------------------

namespace detail {

// The prepared statements of one connection that are not in use, by their
// SQL text. A statement is taken out while in use, so two users never share
// one. Compiling the long list queries cost more than running them. When full,
// the statement idle the longest is finalized to make room, so the texts a
// long-running desk uses often stay while rare ones come and go.
class StatementCache {
  public:
    sqlite3_stmt* take(std::string_view sql) {
        std::lock_guard lock(mu_);
        auto it = idle_.find(sql);
        if (it == idle_.end()) return nullptr;
        sqlite3_stmt* stmt = it->second.stmt;
        recency_.erase(it->second.place);
        idle_.erase(it);
        return stmt;
    }

    // Keeps `stmt` for its text, reset and without bindings, as the most
    // recently used; false when it is not kept (the cache is closed, or holds
    // that text already).
    bool keep(sqlite3_stmt* stmt) {
        sqlite3_stmt* evicted = nullptr;
        {
            std::lock_guard lock(mu_);
            const char* text = sqlite3_sql(stmt);
            if (closed_ || text == nullptr || idle_.contains(std::string_view(text))) return false;
            if (idle_.size() >= maxIdle) {
                auto oldest = idle_.find(recency_.back());
                evicted = oldest->second.stmt;
                idle_.erase(oldest);
                recency_.pop_back();
            }
            sqlite3_reset(stmt);
            sqlite3_clear_bindings(stmt);
            auto [it, added] = idle_.emplace(text, Kept{stmt, {}});
            recency_.push_front(it->first);
            it->second.place = recency_.begin();
        }
        if (evicted != nullptr) sqlite3_finalize(evicted);
        return true;
    }

    // Finalizes what is kept; statements still in use are finalized when
    // they are destroyed.
    void close() {
        std::lock_guard lock(mu_);
        closed_ = true;
        for (auto& [text, kept] : idle_) sqlite3_finalize(kept.stmt);
        idle_.clear();
        recency_.clear();
    }

  private:
    // The queries of a desk are a few hundred texts, and a statement takes a
    // few kilobytes; texts built with a varying number of placeholders make
    // more, and those push out the ones used least lately.
    static constexpr std::size_t maxIdle = 256;
    struct Kept {
        sqlite3_stmt* stmt;
        std::list<std::string_view>::iterator place;  // in recency_
    };
    std::mutex mu_;
    bool closed_ = false;                            // guarded by mu_
    std::map<std::string, Kept, std::less<>> idle_;  // guarded by mu_
    // The keys of idle_ (views of its own strings), most recently kept first.
    std::list<std::string_view> recency_;  // guarded by mu_
};

}  // namespace detail

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      cache_(std::move(other.cache_)),
      bindError_(std::move(other.bindError_)) {
    other.bindError_.reset();
}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        release();
        db_ = std::exchange(other.db_, nullptr);
        stmt_ = std::exchange(other.stmt_, nullptr);
        cache_ = std::move(other.cache_);
        bindError_ = std::move(other.bindError_);
        other.bindError_.reset();
    }
    return *this;
}

Statement::~Statement() {
    release();
}

void Statement::release() {
    if (stmt_ == nullptr) return;
    if (auto cache = cache_.lock(); !cache || !cache->keep(stmt_)) sqlite3_finalize(stmt_);
    stmt_ = nullptr;
}

void Statement::noteBindResult(int rc, int index) {
    if (rc == SQLITE_OK || bindError_) return;
    if (rc == SQLITE_RANGE) {
        bindError_.emplace("no SQL parameter " + std::to_string(index) + " in: " + std::string(sql()));
    } else {
        bindError_.emplace(ErrorFrom(db_, rc));
    }
}

int Statement::parameterIndex(std::string_view name) {
    if (stmt_ == nullptr) return 0;
    int index = sqlite3_bind_parameter_index(stmt_, std::string(name).c_str());
    if (index == 0 && !bindError_) {
        bindError_.emplace("no SQL parameter " + std::string(name) + " in: " + std::string(sql()));
    }
    return index;
}

Statement& Statement::bind(int index, std::int64_t value) {
    if (index > 0) noteBindResult(sqlite3_bind_int64(stmt_, index, value), index);
    return *this;
}

Statement& Statement::bind(int index, double value) {
    if (index > 0) noteBindResult(sqlite3_bind_double(stmt_, index, value), index);
    return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
    if (index > 0) {
        noteBindResult(sqlite3_bind_text64(stmt_, index, text.data() ? text.data() : "", text.size(), SQLITE_TRANSIENT,
                                           SQLITE_UTF8),
                       index);
    }
    return *this;
}

Statement& Statement::bind(int index, Blob blob) {
    if (index > 0) {
        // A zero-length blob with a null pointer would bind NULL.
        noteBindResult(sqlite3_bind_blob64(stmt_, index, blob.bytes.data() ? blob.bytes.data() : "", blob.bytes.size(),
                                           SQLITE_TRANSIENT),
                       index);
    }
    return *this;
}

Statement& Statement::bind(int index, Null) {
    if (index > 0) noteBindResult(sqlite3_bind_null(stmt_, index), index);
    return *this;
}

Statement& Statement::clearBindings() {
    sqlite3_clear_bindings(stmt_);
    return *this;
}

Uitkomst<bool> Statement::step() {
    if (stmt_ == nullptr) return fout("statement not prepared");
    if (bindError_) return fout(*bindError_);
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    ++failuresOnThread;
    Fout f = ErrorFrom(db_, rc);
    // Leave the statement ready to run again and keep nothing locked.
    sqlite3_reset(stmt_);
    return fout(std::move(f));
}

Leeg Statement::run() {
    while (PROBEER(step())) {
    }
    return {};
}

Leeg Statement::eachRow(const std::function<Leeg(const Statement&)>& row) {
    while (PROBEER(step())) {
        Leeg r = row(*this);
        if (!r) {
            sqlite3_reset(stmt_);
            return r;
        }
    }
    return {};
}

Statement& Statement::reset() {
    if (stmt_ != nullptr) sqlite3_reset(stmt_);
    return *this;
}

int Statement::columnCount() const {
    return sqlite3_column_count(stmt_);
}

std::string_view Statement::columnName(int column) const {
    const char* name = sqlite3_column_name(stmt_, column);
    return name ? std::string_view(name) : std::string_view();
}

bool Statement::isNull(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::int64_t Statement::columnInt(int column) const {
    return sqlite3_column_int64(stmt_, column);
}

double Statement::columnDouble(int column) const {
    return sqlite3_column_double(stmt_, column);
}

std::string_view Statement::columnTextView(int column) const {
    const unsigned char* text = sqlite3_column_text(stmt_, column);
    if (text == nullptr) return {};
    return std::string_view(reinterpret_cast<const char*>(text),
                            static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::string Statement::columnBlob(int column) const {
    const void* data = sqlite3_column_blob(stmt_, column);
    if (data == nullptr) return {};
    return std::string(static_cast<const char*>(data), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::optional<std::int64_t> Statement::columnOptionalInt(int column) const {
    if (isNull(column)) return std::nullopt;
    return columnInt(column);
}

std::optional<std::string> Statement::columnOptionalText(int column) const {
    if (isNull(column)) return std::nullopt;
    return columnText(column);
}

std::string_view Statement::sql() const {
    const char* text = stmt_ ? sqlite3_sql(stmt_) : nullptr;
    return text ? std::string_view(text) : std::string_view();
}

// ---- Database ----------------------------------------------------------------

Uitkomst<Database> Database::Open(const std::string& path, const OpenOptions& options) {
    PROBEER(prepareLibrary());
    // No lock of SQLite's own per connection: a connection serves one task at a
    // time (see the header), and that lock cost a lock and an unlock on every
    // step and every column read.
    int flags = SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX |
                (options.readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        Fout f = ErrorFrom(db, rc);
        sqlite3_close(db);
        return fout(std::move(f));
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, static_cast<int>(options.busyTimeout.count()));
    // A "file:...?mode=ro" URI is read-only without the flag.
    bool readOnly = sqlite3_db_readonly(db, "main") == 1;
    Database opened(db, path, readOnly);
    opened.cache_ = std::make_shared<detail::StatementCache>();
    return opened;
}

Database::Database(Database&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      path_(std::move(other.path_)),
      readOnly_(other.readOnly_),
      compiled_(other.compiled_),
      rowChange_(std::move(other.rowChange_)),
      rowValues_(std::move(other.rowValues_)),
      rollback_(std::move(other.rollback_)),
      walCommit_(std::move(other.walCommit_)),
      cache_(std::move(other.cache_)) {}

Database& Database::operator=(Database&& other) noexcept {
    if (this != &other) {
        (void)close();
        db_ = std::exchange(other.db_, nullptr);
        path_ = std::move(other.path_);
        readOnly_ = other.readOnly_;
        compiled_ = other.compiled_;
        rowChange_ = std::move(other.rowChange_);
        rowValues_ = std::move(other.rowValues_);
        rollback_ = std::move(other.rollback_);
        walCommit_ = std::move(other.walCommit_);
        cache_ = std::move(other.cache_);
    }
    return *this;
}

Database::~Database() {
    (void)close();
}

Leeg Database::close() {
    if (db_ == nullptr) return {};
    if (cache_) cache_->close();
    cache_.reset();
    if (rowChange_) sqlite3_update_hook(db_, nullptr, nullptr);
    if (rowValues_) sqlite3_preupdate_hook(db_, nullptr, nullptr);
    if (rollback_) sqlite3_rollback_hook(db_, nullptr, nullptr);
    if (walCommit_) sqlite3_wal_hook(db_, nullptr, nullptr);
    // close_v2 defers the close until forgotten statements are finalized,
    // rather than failing and leaking the connection.
    const int rc = sqlite3_close_v2(db_);
    Leeg uitkomst;
    if (rc != SQLITE_OK) uitkomst = fout(ErrorFrom(db_, rc));
    db_ = nullptr;
    rowChange_.reset();
    rowValues_.reset();
    rollback_.reset();
    walCommit_.reset();
    return uitkomst;
}

std::uint64_t FailuresOnThisThread() {
    return failuresOnThread;
}

bool Like(std::string_view pattern, std::string_view text) {
    return sqlite3_strlike(std::string(pattern).c_str(), std::string(text).c_str(), 0) == 0;
}

std::optional<std::string_view> RowImage::text(int column, bool after) const {
    if (after ? op == Op::remove : op == Op::insert) return std::nullopt;
    sqlite3_value* v = nullptr;
    const int rc = after ? sqlite3_preupdate_new(db_, column, &v) : sqlite3_preupdate_old(db_, column, &v);
    if (rc != SQLITE_OK || v == nullptr || sqlite3_value_type(v) == SQLITE_NULL) return std::nullopt;
    const auto* tekst = reinterpret_cast<const char*>(sqlite3_value_text(v));
    if (tekst == nullptr) return std::nullopt;
    return std::string_view(tekst, static_cast<std::size_t>(sqlite3_value_bytes(v)));
}

void Database::onRowValues(std::function<void(const RowImage&)> f) {
    if (db_ == nullptr) return;
    if (!f) {
        sqlite3_preupdate_hook(db_, nullptr, nullptr);
        rowValues_.reset();
        return;
    }
    auto nieuw = std::make_unique<std::function<void(const RowImage&)>>(std::move(f));
    sqlite3_preupdate_hook(
        db_,
        [](void* doel, sqlite3* db, int op, const char*, const char* table, sqlite3_int64, sqlite3_int64) {
            RowImage rij;
            rij.db_ = db;
            rij.table = table;
            rij.op = op == SQLITE_INSERT   ? RowImage::Op::insert
                     : op == SQLITE_DELETE ? RowImage::Op::remove
                                           : RowImage::Op::update;
            (*static_cast<std::function<void(const RowImage&)>*>(doel))(rij);
        },
        nieuw.get());
    rowValues_ = std::move(nieuw);
}

void Database::onWalCommit(std::function<bool(int pages)> f) {
    if (db_ == nullptr) return;
    if (!f) {
        sqlite3_wal_autocheckpoint(db_, 1000);  // the library's default
        walCommit_.reset();
        return;
    }
    auto nieuw = std::make_unique<std::function<bool(int)>>(std::move(f));
    sqlite3_wal_hook(
        db_,
        [](void* doel, sqlite3* db, const char* schema, int pages) {
            // As SQLite's own checkpoint after a commit: its failure is not the commit's.
            if ((*static_cast<std::function<bool(int)>*>(doel))(pages))
                (void)sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
            return SQLITE_OK;
        },
        nieuw.get());
    walCommit_ = std::move(nieuw);
}

void Database::onRollback(std::function<void()> f) {
    if (db_ == nullptr) return;
    if (!f) {
        sqlite3_rollback_hook(db_, nullptr, nullptr);
        rollback_.reset();
        return;
    }
    auto nieuw = std::make_unique<std::function<void()>>(std::move(f));
    sqlite3_rollback_hook(
        db_, [](void* doel) { (*static_cast<std::function<void()>*>(doel))(); }, nieuw.get());
    rollback_ = std::move(nieuw);
}

void Database::onRowChange(std::function<void(std::string_view table)> f) {
    if (db_ == nullptr) return;
    if (!f) {
        sqlite3_update_hook(db_, nullptr, nullptr);
        rowChange_.reset();
        return;
    }
    auto nieuw = std::make_unique<std::function<void(std::string_view)>>(std::move(f));
    sqlite3_update_hook(
        db_,
        [](void* doel, int, const char*, const char* table, sqlite3_int64) {
            (*static_cast<std::function<void(std::string_view)>*>(doel))(table);
        },
        nieuw.get());
    rowChange_ = std::move(nieuw);
}

Leeg Database::exec(std::string_view sql) {
    if (db_ == nullptr) return fout("database not open");
    std::string text(sql);
    int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        ++failuresOnThread;
        return fout(ErrorFrom(db_, rc));
    }
    return {};
}

Uitkomst<Statement> Database::prepare(std::string_view sql) {
    if (db_ == nullptr) return fout("database not open");
    if (cache_) {
        if (sqlite3_stmt* kept = cache_->take(sql)) return Statement(db_, kept, cache_);
    }
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    ++compiled_;
    int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, &tail);
    if (rc != SQLITE_OK) return fout(ErrorFrom(db_, rc));
    if (stmt == nullptr) return fout("empty SQL statement");
    std::string_view rest(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail));
    if (rest.find_first_not_of(" \t\r\n;") != std::string_view::npos) {
        sqlite3_finalize(stmt);
        return fout("more than one SQL statement in: " + std::string(sql));
    }
    return Statement(db_, stmt, cache_);
}

Leeg Database::firstRow(Statement& st) {
    if (!PROBEER(st.step())) return fout("no rows in result set", FoutSoort::geenRijen);
    return {};
}

std::int64_t Database::changes() const {
    return sqlite3_changes64(db_);
}

std::int64_t Database::totalChanges() const {
    return db_ ? sqlite3_total_changes64(db_) : 0;
}

std::int64_t Database::lastInsertId() const {
    return sqlite3_last_insert_rowid(db_);
}

void Database::setBusyTimeout(std::chrono::milliseconds timeout) {
    sqlite3_busy_timeout(db_, static_cast<int>(timeout.count()));
}

bool Database::autocommit() const {
    return sqlite3_get_autocommit(db_) != 0;
}

// ---- Transaction ---------------------------------------------------------------

Uitkomst<Transaction> Transaction::Begin(Database& db, TransactionKind kind) {
    const char* sql = kind == TransactionKind::Immediate   ? "BEGIN IMMEDIATE"
                      : kind == TransactionKind::Exclusive ? "BEGIN EXCLUSIVE"
                                                           : "BEGIN DEFERRED";
    PROBEER(db.exec(sql));
    return Transaction(db);
}

Transaction::~Transaction() {
    rollback();
}

Leeg Transaction::commit() {
    if (db_ == nullptr) return fout("transaction already ended");
    Database* db = std::exchange(db_, nullptr);
    Leeg r = db->exec("COMMIT");
    // A failed COMMIT (e.g. busy) leaves the transaction open: end it here so
    // the connection is usable and nothing half-done stays pending.
    if (!r && !db->autocommit()) (void)db->exec("ROLLBACK");
    return r;
}

void Transaction::rollback() {
    Database* db = std::exchange(db_, nullptr);
    // SQLite may already have rolled back by itself (e.g. after SQLITE_FULL). A
    // ROLLBACK that fails has no one left to tell: the caller's own error stands.
    if (db != nullptr && !db->autocommit()) (void)db->exec("ROLLBACK");
}

// ---- ReadPool -------------------------------------------------------------------

Uitkomst<std::unique_ptr<ReadPool>> ReadPool::Open(const std::string& path, ReadPoolOptions options) {
    if (options.maxOpen < 1) options.maxOpen = 1;
    if (options.maxIdle < 0) options.maxIdle = 0;
    std::unique_ptr<ReadPool> pool(new ReadPool(path, std::move(options)));
    auto first = PROBEER(pool->openOne());
    std::lock_guard lock(pool->mu_);
    if (pool->options_.maxIdle > 0) {
        pool->idle_.push_back({std::move(first), std::chrono::steady_clock::now()});
        pool->open_ = 1;
    }
    return pool;
}

ReadPool::~ReadPool() = default;

Uitkomst<std::unique_ptr<Database>> ReadPool::openOne() {
    OpenOptions o;
    o.readOnly = true;
    o.busyTimeout = options_.busyTimeout;
    auto db = std::make_unique<Database>(PROBEER(Database::Open(path_, o)));
    if (options_.onOpen) PROBEER(options_.onOpen(*db));
    return db;
}

Uitkomst<ReadPool::Handle> ReadPool::Get() {
    return get(std::nullopt);
}

Uitkomst<ReadPool::Handle> ReadPool::Get(std::chrono::milliseconds timeout) {
    return get(timeout);
}

std::vector<ReadPool::Idle> ReadPool::takeExpired() {
    std::vector<Idle> expired;
    if (options_.idleTimeout.count() <= 0) return expired;
    const auto limit = std::chrono::steady_clock::now() - options_.idleTimeout;
    while (!idle_.empty() && idle_.front().since < limit) {
        expired.push_back(std::move(idle_.front()));
        idle_.erase(idle_.begin());
        --open_;
    }
    return expired;
}

Uitkomst<ReadPool::Handle> ReadPool::get(std::optional<std::chrono::milliseconds> timeout) {
    std::vector<Idle> expired;  // closed once the lock is released
    std::unique_lock lock(mu_);
    expired = takeExpired();
    auto ready = [&] { return !idle_.empty() || open_ < options_.maxOpen; };
    if (timeout) {
        if (!freed_.wait_for(lock, *timeout, ready)) {
            return fout("no free read connection within the time-out", FoutSoort::tijdslimiet);
        }
    } else {
        freed_.wait(lock, ready);
    }
    if (!idle_.empty()) {
        // The most recently used one, so the others can age out.
        auto db = std::move(idle_.back().db);
        idle_.pop_back();
        return Handle(this, std::move(db));
    }
    // Reserve the place, then open outside the lock: opening touches the disk.
    ++open_;
    lock.unlock();
    auto db = openOne();
    if (!db) {
        lock.lock();
        --open_;
        freed_.notify_one();
        return fout(std::move(db).error());
    }
    return Handle(this, std::move(*db));
}

void ReadPool::giveBack(std::unique_ptr<Database> db) {
    std::unique_ptr<Database> closing;
    std::vector<Idle> expired;
    {
        std::lock_guard lock(mu_);
        expired = takeExpired();
        // A connection left inside a transaction would pin an old snapshot.
        if (static_cast<int>(idle_.size()) < options_.maxIdle && db->autocommit()) {
            idle_.push_back({std::move(db), std::chrono::steady_clock::now()});
        } else {
            closing = std::move(db);
            --open_;
        }
    }
    freed_.notify_one();
}

ReadPool::Handle::~Handle() {
    if (pool_ != nullptr && db_) pool_->giveBack(std::move(db_));
}

int ReadPool::openCount() const {
    std::lock_guard lock(mu_);
    return open_;
}

int ReadPool::idleCount() const {
    std::lock_guard lock(mu_);
    return static_cast<int>(idle_.size());
}

}  // namespace orvanta::sqlite
