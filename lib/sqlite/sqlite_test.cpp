#include "sqlite/sqlite.h"

#include "sqlite/origin.h"
#include "sqlite/woorden.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include <unistd.h>

namespace orvanta::sqlite {
namespace {

namespace fs = std::filesystem;

class SqliteTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("sqlite_test_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        path_ = (dir_ / "test.db").string();
        auto db = Database::Open(path_);
        ASSERT_TRUE(db) << db.error().tekst();
        db_ = std::move(*db);
        ASSERT_TRUE(
            db_.exec("PRAGMA journal_mode = WAL;"
                     "CREATE TABLE t (id INTEGER PRIMARY KEY, naam TEXT UNIQUE, n INTEGER NOT NULL DEFAULT 0,"
                     " data BLOB, x REAL)"));
    }
    void TearDown() override {
        db_ = Database();
        fs::remove_all(dir_);
    }
    std::int64_t count() { return *db_.queryInt("SELECT count(*) FROM t"); }

    fs::path dir_;
    std::string path_;
    Database db_;
};

// Two inserts inside a transaction; the second one fails or the function
// leaves early, depending on `how`.
enum class Exit { error, earlyReturn, exception, commit };
Leeg twoInserts(Database& db, Exit how) {
    auto tx = PROBEER(Transaction::Begin(db));
    PROBEER(db.run("INSERT INTO t (naam) VALUES (?)", "eerste"));
    if (how == Exit::earlyReturn) return {};
    if (how == Exit::exception) throw std::runtime_error("weg");
    PROBEER(db.run("INSERT INTO t (naam) VALUES (?)", how == Exit::error ? "eerste" : "tweede"));
    return tx.commit();
}

TEST_F(SqliteTest, TransactionRollsBackOnEveryWayOutButCommit) {
    EXPECT_FALSE(twoInserts(db_, Exit::error));
    EXPECT_EQ(count(), 0);
    EXPECT_TRUE(db_.autocommit());

    EXPECT_TRUE(twoInserts(db_, Exit::earlyReturn));
    EXPECT_EQ(count(), 0);

    EXPECT_THROW((void)twoInserts(db_, Exit::exception), std::runtime_error);
    EXPECT_EQ(count(), 0);
    EXPECT_TRUE(db_.autocommit());

    ASSERT_TRUE(twoInserts(db_, Exit::commit));
    EXPECT_EQ(count(), 2);
}

TEST_F(SqliteTest, ErrorKinds) {
    ASSERT_TRUE(db_.run("INSERT INTO t (id, naam) VALUES (1, 'a')"));

    auto unique = db_.run("INSERT INTO t (naam) VALUES ('a')");
    ASSERT_FALSE(unique);
    EXPECT_TRUE(unique.error().is(FoutSoort::bestaatAl));
    EXPECT_EQ(unique.error().tekst(), "UNIQUE constraint failed: t.naam (code 2067)");

    auto primary = db_.run("INSERT INTO t (id, naam) VALUES (1, 'b')");
    ASSERT_FALSE(primary);
    EXPECT_TRUE(primary.error().is(FoutSoort::bestaatAl)) << primary.error().tekst();

    // A database that cannot grow is a full disk, as SQLite reports both.
    ASSERT_TRUE(db_.exec("PRAGMA max_page_count = 1"));
    auto vol = db_.run("INSERT INTO t (naam) VALUES (?)", std::string(64 * 1024, 'x'));
    ASSERT_FALSE(vol);
    EXPECT_TRUE(vol.error().is(FoutSoort::schijfVol)) << vol.error().tekst();
    ASSERT_TRUE(db_.exec("PRAGMA max_page_count = 1073741823"));

    auto notNull = db_.run("INSERT INTO t (naam, n) VALUES ('c', NULL)");
    ASSERT_FALSE(notNull);
    EXPECT_TRUE(notNull.error().is(FoutSoort::algemeen)) << notNull.error().tekst();

    ASSERT_TRUE(
        db_.exec("CREATE TABLE k (id INTEGER PRIMARY KEY, t_id INTEGER REFERENCES t(id), "
                 "soort TEXT CHECK (soort IN ('a', 'b'))); PRAGMA foreign_keys = ON;"));
    for (std::string_view sql : {"INSERT INTO k (t_id) VALUES (99)", "INSERT INTO k (soort) VALUES ('c')"}) {
        auto refused = db_.run(sql);
        ASSERT_FALSE(refused) << sql;
        EXPECT_TRUE(refused.error().is(FoutSoort::ongeldig)) << refused.error().tekst();
        EXPECT_TRUE(IsFromDatabase(wikkel(refused.error(), "opslaan"))) << sql;
    }
    EXPECT_FALSE(IsFromDatabase(Fout("een onderwerp is verplicht", FoutSoort::ongeldig)));

    auto none = db_.queryOne("SELECT naam FROM t WHERE id = ?", 99);
    ASSERT_FALSE(none);
    Fout wrapped = wikkel(none.error(), "ticket lezen");
    EXPECT_TRUE(wrapped.is(FoutSoort::geenRijen));
    EXPECT_EQ(wrapped.tekst(), "ticket lezen: no rows in result set");
    EXPECT_TRUE(db_.queryInt("SELECT n FROM t WHERE id = 5").error().is(FoutSoort::geenRijen));

    auto syntax = db_.prepare("SELEC 1");
    ASSERT_FALSE(syntax);
    EXPECT_NE(syntax.error().tekst().find("syntax error"), std::string::npos);
    EXPECT_FALSE(db_.prepare("SELECT 1; SELECT 2"));
    EXPECT_FALSE(db_.prepare("  "));
}

TEST_F(SqliteTest, BindAndRead) {
    const std::string blob("a\0b\xff", 4);
    auto ins = db_.prepare("INSERT INTO t (naam, n, data, x) VALUES (:naam, :n, :data, :x)");
    ASSERT_TRUE(ins);
    ins->bind(":naam", std::string("Zoë")).bind(":n", 7u).bind(":data", Blob{blob}).bind(":x", 2.5);
    ASSERT_TRUE(ins->run());
    EXPECT_EQ(db_.changes(), 1);
    const auto id = db_.lastInsertId();

    // The same statement again after reset, with a NULL text and no blob.
    ins->reset().bind(":naam", std::optional<std::string>()).bind(":data", Null{});
    ASSERT_TRUE(ins->run());

    auto row = db_.queryOne("SELECT naam, n, data, x FROM t WHERE id = ?", id);
    ASSERT_TRUE(row) << row.error().tekst();
    EXPECT_EQ(row->columnText(0), "Zoë");
    EXPECT_EQ(row->columnInt(1), 7);
    EXPECT_EQ(row->columnBlob(2), blob);
    EXPECT_DOUBLE_EQ(row->columnDouble(3), 2.5);
    EXPECT_EQ(row->columnName(0), "naam");

    auto nulls = db_.queryOne("SELECT naam, data, x, NULL FROM t WHERE id = ?", id + 1);
    ASSERT_TRUE(nulls);
    EXPECT_TRUE(nulls->isNull(0));
    EXPECT_EQ(nulls->columnText(0), "");
    EXPECT_EQ(nulls->columnBlob(1), "");
    EXPECT_EQ(nulls->columnDouble(2), 2.5);  // bindings stay after reset
    EXPECT_EQ(nulls->columnInt(3), 0);
    EXPECT_EQ(nulls->columnOptionalText(0), std::nullopt);
    EXPECT_EQ(nulls->columnOptionalInt(3), std::nullopt);

    // Binding mistakes surface at the first step, not as a crash.
    auto badName = db_.query("SELECT * FROM t WHERE id = :id");
    ASSERT_TRUE(badName);
    badName->bind(":ID2", 1);
    EXPECT_FALSE(badName->step());
    auto badIndex = db_.query("SELECT * FROM t WHERE id = ?", 1, 2);
    ASSERT_TRUE(badIndex);
    EXPECT_FALSE(badIndex->step());

    std::vector<std::string> names;
    auto all = db_.query("SELECT naam FROM t ORDER BY id");
    ASSERT_TRUE(all);
    ASSERT_TRUE(all->each([&](const Statement& r) { names.push_back(r.columnText(0)); }));
    EXPECT_EQ(names, (std::vector<std::string>{"Zoë", ""}));

    // An error from the row callback ends the loop and comes back unchanged.
    int seen = 0;
    auto stopped = all->reset().each([&](const Statement&) -> Leeg {
        ++seen;
        return fout("stop", FoutSoort::ongeldig);
    });
    ASSERT_FALSE(stopped);
    EXPECT_TRUE(stopped.error().is(FoutSoort::ongeldig));
    EXPECT_EQ(seen, 1);
}

TEST_F(SqliteTest, ReadOnlyRefusesWrites) {
    ASSERT_TRUE(db_.run("INSERT INTO t (naam) VALUES ('a')"));
    OpenOptions ro;
    ro.readOnly = true;
    for (const auto& [path, options] :
         std::vector<std::pair<std::string, OpenOptions>>{{path_, ro}, {"file:" + path_ + "?mode=ro", OpenOptions{}}}) {
        auto db = Database::Open(path, options);
        ASSERT_TRUE(db) << db.error().tekst();
        EXPECT_TRUE(db->readOnly());
        EXPECT_EQ(*db->queryText("SELECT naam FROM t"), "a");
        auto write = db->run("INSERT INTO t (naam) VALUES ('b')");
        ASSERT_FALSE(write);
        EXPECT_TRUE(write.error().is(FoutSoort::geweigerd)) << write.error().tekst();
    }
    EXPECT_EQ(count(), 1);
    EXPECT_FALSE(Database::Open((dir_ / "missing.db").string(), ro));
    EXPECT_FALSE(fs::exists(dir_ / "missing.db"));
}

// A statement given back to the cache is reset and loses its bindings: the next
// user of the same text starts afresh, a statement of that text still in use is
// not handed out twice, and one left on a row does not pin its read snapshot.
TEST_F(SqliteTest, CachedStatementsStartAfresh) {
    ASSERT_TRUE(db_.run("INSERT INTO t (naam, n) VALUES ('a', 1), ('b', 2), ('c', 3)"));
    constexpr const char* vraag = "SELECT naam FROM t WHERE n >= ? ORDER BY n";
    const sqlite3_stmt* eerste = nullptr;
    const sqlite3_stmt* teruggegeven = nullptr;  // the first one back: tweede, destroyed first
    {
        auto st = db_.query(vraag, 2);
        ASSERT_TRUE(st);
        eerste = st->handle();
        ASSERT_TRUE(*st->step());
        EXPECT_EQ(st->columnText(0), "b");
        // The same text while the first is on a row: another statement, its own cursor.
        auto tweede = db_.query(vraag, 3);
        ASSERT_TRUE(tweede);
        EXPECT_NE(tweede->handle(), eerste);
        teruggegeven = tweede->handle();
        ASSERT_TRUE(*tweede->step());
        EXPECT_EQ(tweede->columnText(0), "c");
        ASSERT_TRUE(*st->step());
        EXPECT_EQ(st->columnText(0), "c");
    }
    auto opnieuw = db_.prepare(vraag);
    ASSERT_TRUE(opnieuw);
    EXPECT_EQ(opnieuw->handle(), teruggegeven);  // taken from the cache, not compiled again
    // No binding carried over: NULL matches no row.
    EXPECT_FALSE(*opnieuw->step());

    // A reader dropped on a row: its snapshot ends, so it sees a later write.
    auto lezer = Database::Open(path_);
    ASSERT_TRUE(lezer);
    {
        auto st = lezer->query("SELECT count(*) FROM t");
        ASSERT_TRUE(st && *st->step());
        EXPECT_EQ(st->columnInt(0), 3);
    }
    ASSERT_TRUE(db_.run("INSERT INTO t (naam) VALUES ('d')"));
    EXPECT_EQ(*lezer->queryInt("SELECT count(*) FROM t"), 4);

    // A statement that outlives its connection is finalized, not kept.
    auto laat = lezer->prepare("SELECT 1");
    ASSERT_TRUE(laat);
    *lezer = Database();
    laat = Statement();
}

// A full cache makes room by dropping the statement idle the longest: a text used
// again and again between many one-off texts keeps being served without compiling.
TEST_F(SqliteTest, CacheKeepsWhatIsUsedAfterItFills) {
    constexpr const char* heet = "SELECT count(*) FROM t";
    ASSERT_TRUE(db_.queryInt(heet));
    const auto voor = db_.compiledCount();
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(db_.queryInt("SELECT " + std::to_string(i)));
        ASSERT_TRUE(db_.queryInt(heet));
    }
    EXPECT_EQ(db_.compiledCount() - voor, 1000u);  // only the one-off texts

    // The one-off texts were pushed out in turn: the first of them is compiled again.
    const auto na = db_.compiledCount();
    ASSERT_TRUE(db_.queryInt("SELECT 0"));
    EXPECT_EQ(db_.compiledCount(), na + 1);
}

TEST_F(SqliteTest, BusyTimeoutGivesTijdslimiet) {
    auto other = Database::Open(path_, OpenOptions{.busyTimeout = std::chrono::milliseconds(20)});
    ASSERT_TRUE(other);
    auto held = Transaction::Begin(db_);
    ASSERT_TRUE(held);
    auto blocked = Transaction::Begin(*other);
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().is(FoutSoort::tijdslimiet)) << blocked.error().tekst();
    held->rollback();
    EXPECT_TRUE(Transaction::Begin(*other));
}

TEST_F(SqliteTest, Fts5Present) {
    ASSERT_TRUE(
        db_.exec("CREATE VIRTUAL TABLE z USING fts5(tekst);"
                 "INSERT INTO z (tekst) VALUES ('printer kapot op de tweede verdieping')"));
    EXPECT_EQ(*db_.queryInt("SELECT count(*) FROM z WHERE z MATCH '\"print\"*'"), 1);
}

// Connections take no lock of their own (the caller keeps one task per
// connection), and the library counts no memory: both cost a lock per call.
TEST_F(SqliteTest, NoLocksOfTheLibraryOnTheReadPath) {
    ASSERT_TRUE(db_.run("INSERT INTO t (naam) VALUES (?)", "een"));
    ASSERT_EQ(count(), 1);
    EXPECT_EQ(sqlite3_db_mutex(db_.handle()), nullptr);
    EXPECT_EQ(sqlite3_memory_used(), 0);
}

// The tokenizer gives the index's own tokens (folded, split at punctuation) and
// stops when asked; a predicate answers 1 or 0, and its error fails the statement.
TEST_F(SqliteTest, TokenizerAndPredicate) {
    auto tk = Tokenizer::Of(db_);
    ASSERT_TRUE(tk) << tk.error().tekst();
    std::vector<std::string> tokens;
    ASSERT_TRUE(tk->Tokenize("Émile's e-MAIL, café", [&](std::string_view t) {
        tokens.emplace_back(t);
        return true;
    }));
    EXPECT_EQ(tokens, (std::vector<std::string>{"emile", "s", "e", "mail", "cafe"}));
    tokens.clear();
    ASSERT_TRUE(tk->Tokenize("een twee drie", [&](std::string_view t) {
        tokens.emplace_back(t);
        return tokens.size() < 2;
    }));
    EXPECT_EQ(tokens.size(), 2u);
    EXPECT_FALSE(Tokenizer::Of(db_, "bestaat_niet"));

    ASSERT_TRUE(DefinePredicate(db_, "gelijk", 2, [](std::span<const std::string_view> a) -> Uitkomst<bool> {
        if (a[0] == "fout") return fout("bewust mis");
        return a[0] == a[1];
    }));
    EXPECT_EQ(db_.queryInt("SELECT gelijk('a', 'a') + gelijk('a', 'b') * 10 + gelijk(NULL, '') * 100").value(), 101);
    auto mis = db_.queryInt("SELECT gelijk('fout', 'x')");
    ASSERT_FALSE(mis);
    EXPECT_NE(mis.error().tekst().find("bewust mis"), std::string::npos);
    EXPECT_FALSE(DefinePredicate(db_, "te_veel", 17, [](auto) -> Uitkomst<bool> { return true; }));
}

TEST_F(SqliteTest, ReadPoolLendsReturnsAndWaits) {
    std::atomic<int> opened = 0;
    auto pool = ReadPool::Open(path_, {.maxOpen = 2, .maxIdle = 1, .onOpen = [&](Database& db) -> Leeg {
                                           ++opened;
                                           return db.exec("PRAGMA cache_size = -1024");
                                       }});
    ASSERT_TRUE(pool) << pool.error().tekst();
    ReadPool& p = **pool;
    EXPECT_EQ(opened, 1);
    ASSERT_TRUE(db_.run("INSERT INTO t (naam) VALUES ('na opening')"));
    {
        auto a = p.Get();
        auto b = p.Get();
        ASSERT_TRUE(a && b);
        EXPECT_EQ(opened, 2);
        EXPECT_EQ(*(*a)->queryText("SELECT naam FROM t"), "na opening");
        EXPECT_EQ(*(*b)->queryInt("PRAGMA cache_size"), -1024);
        EXPECT_FALSE((*a)->run("DELETE FROM t"));

        auto none = p.Get(std::chrono::milliseconds(10));
        ASSERT_FALSE(none);
        EXPECT_TRUE(none.error().is(FoutSoort::tijdslimiet));

        // A waiting borrower gets the connection as soon as one comes back.
        std::atomic<bool> got = false;
        std::thread waiter([&] {
            auto c = p.Get();
            got = c.has_value();
        });
        { auto released = std::move(*a); }
        waiter.join();
        EXPECT_TRUE(got);
    }
    // Only maxIdle connections stay open once all are back.
    EXPECT_EQ(p.openCount(), 1);
    EXPECT_EQ(p.idleCount(), 1);
    EXPECT_FALSE(ReadPool::Open((dir_ / "missing.db").string()));
}

TEST_F(SqliteTest, ReadPoolClosesConnectionsIdleTooLong) {
    int opened = 0;
    auto pool = ReadPool::Open(
        path_,
        {.maxOpen = 3, .maxIdle = 2, .idleTimeout = std::chrono::milliseconds(20), .onOpen = [&](Database&) -> Leeg {
             ++opened;
             return {};
         }});
    ASSERT_TRUE(pool);
    ReadPool& p = **pool;
    {
        auto a = p.Get();
        auto b = p.Get();
        ASSERT_TRUE(a && b);
    }
    EXPECT_EQ(p.idleCount(), 2);
    EXPECT_EQ(opened, 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    auto c = p.Get();
    ASSERT_TRUE(c);
    EXPECT_EQ(opened, 3);  // both idle ones were too old and closed
    EXPECT_EQ(p.idleCount(), 0);
    EXPECT_EQ(p.openCount(), 1);
}

}  // namespace
}  // namespace orvanta::sqlite
