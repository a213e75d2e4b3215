/*
 * Reaches SQLite's FTS5 tokenizers from C++ and registers C++ callables as SQL functions. Of asks
 * the connection for the FTS5 interface, looks a tokenizer up by name and creates one instance of
 * it, which the returned Tokenizer owns. Each tokenize call passes a small struct through SQLite's
 * untyped context pointer, so that the C callback can reach the caller's sink and note an early
 * stop. DefinePredicate hands a heap copy of the callable to SQLite, which keeps it as the
 * function's user data and deletes it through a callback.
 */
#include "sqlite/woorden.h"

#include <sqlite3.h>

#include <string>
#include <vector>

namespace orvanta::sqlite {

namespace {

// Passed to xTokenize as its reason: the text is split as a document for the index, not as a
// query.
constexpr int kTokenizeDocument = 0x0004;
// Size of the argument array on the callback's stack; DefinePredicate refuses larger counts before
// it registers anything.
constexpr int kMaxArgs = 16;

}  // namespace

namespace detail {

// SQLite's FTS5 extension interface (version 2 and later begin with these
// members), as its documentation describes it; Debian ships no header for it. Outside
// the anonymous namespace because TokenizerImpl, which has linkage, holds them.
struct Fts5Tokenizer;
// SQLite fills and calls this table by position, so the order and the signatures of the members
// must stay as they are.
struct Fts5TokenizerModule {
    int (*xCreate)(void*, const char** azArg, int nArg, Fts5Tokenizer** ppOut);
    void (*xDelete)(Fts5Tokenizer*);
    int (*xTokenize)(Fts5Tokenizer*, void* pCtx, int flags, const char* pText, int nText,
                     int (*xToken)(void* pCtx, int tflags, const char* pToken, int nToken, int iStart, int iEnd));
};
struct Fts5Api {
    int iVersion;
    int (*xCreateTokenizer)(Fts5Api*, const char* zName, void* pContext, Fts5TokenizerModule* pTokenizer,
                            void (*xDestroy)(void*));
    int (*xFindTokenizer)(Fts5Api*, const char* zName, void** ppContext, Fts5TokenizerModule* pTokenizer);
};

struct TokenizerImpl {
    Fts5TokenizerModule module{};
    Fts5Tokenizer* instance = nullptr;
    // The instance stays null when Of returns before xCreate, and then there is nothing to delete.
    ~TokenizerImpl() {
        if (instance != nullptr && module.xDelete != nullptr) module.xDelete(instance);
    }
};
}  // namespace detail

Uitkomst<Tokenizer> Tokenizer::Of(Database& db, const char* name) {
    sqlite3* h = db.handle();
    detail::Fts5Api* api = nullptr;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h, "SELECT fts5(?1)", -1, &st, nullptr) != SQLITE_OK)
        return fout(std::string("FTS5 niet bereikbaar: ") + sqlite3_errmsg(h));
    // The type string must match exactly, or fts5() does not accept the pointer. Stepping the
    // statement makes fts5() write the interface's address into api, which stays null otherwise.
    sqlite3_bind_pointer(st, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    sqlite3_step(st);
    sqlite3_finalize(st);
    if (api == nullptr || api->iVersion < 2) return fout("FTS5 geeft geen tokenizer-interface");

    auto impl = std::make_unique<detail::TokenizerImpl>();
    void* context = nullptr;
    if (api->xFindTokenizer(api, name, &context, &impl->module) != SQLITE_OK)
        return fout(std::string("FTS5 kent geen tokenizer ") + name);
    // No arguments means the tokenizer's default options.
    if (impl->module.xCreate(context, nullptr, 0, &impl->instance) != SQLITE_OK)
        return fout(std::string("tokenizer ") + name + " niet te maken");
    return Tokenizer(std::move(impl));
}

// The constructor, moves and destructor are defined here because unique_ptr needs the complete
// TokenizerImpl to delete it.
Tokenizer::Tokenizer(std::unique_ptr<detail::TokenizerImpl> impl) : impl_(std::move(impl)) {}
Tokenizer::Tokenizer(Tokenizer&&) noexcept = default;
Tokenizer& Tokenizer::operator=(Tokenizer&&) noexcept = default;
Tokenizer::~Tokenizer() = default;

Leeg Tokenizer::tokenize(std::string_view text, Sink sink, void* ctx) const {
    struct Doorgeven {
        Sink sink;
        void* ctx;
        bool gestopt = false;
    } d{sink, ctx};
    // The tokenizer stops at the first non-zero answer; SQLITE_DONE marks our own stop.
    const int rc =
        impl_->module.xTokenize(impl_->instance, &d, kTokenizeDocument, text.data(), static_cast<int>(text.size()),
                                [](void* p, int, const char* token, int n, int, int) -> int {
                                    auto& door = *static_cast<Doorgeven*>(p);
                                    if (door.sink(door.ctx, std::string_view(token, static_cast<std::size_t>(n))))
                                        return SQLITE_OK;
                                    // Tells our own stop from a SQLITE_DONE that the tokenizer
                                    // might return by itself.
                                    door.gestopt = true;
                                    return SQLITE_DONE;
                                });
    if (rc != SQLITE_OK && !(rc == SQLITE_DONE && d.gestopt))
        return fout("tekst niet in woorden te delen: " + std::string(sqlite3_errstr(rc)));
    return {};
}

Leeg DefinePredicate(Database& db, const char* name, int nArgs, Predicate f) {
    if (nArgs < 0 || nArgs > kMaxArgs) return fout(std::string("functie ") + name + ": 0 tot 16 argumenten");
    // Must outlive this call: SQLite uses it until the function is replaced or the connection
    // closes.
    auto* eigen = new Predicate(std::move(f));
    const int rc = sqlite3_create_function_v2(
        db.handle(), name, nArgs, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, eigen,
        [](sqlite3_context* c, int n, sqlite3_value** v) {
            std::string_view args[kMaxArgs];
            for (int i = 0; i < n; ++i) {
                // The text is fetched before its byte count, because the conversion to UTF-8 can
                // change the length. The views are valid only during this call.
                const auto* tekst = reinterpret_cast<const char*>(sqlite3_value_text(v[i]));
                args[i] = tekst ? std::string_view(tekst, static_cast<std::size_t>(sqlite3_value_bytes(v[i])))
                                : std::string_view();
            }
            const auto& p = *static_cast<Predicate*>(sqlite3_user_data(c));
            const Uitkomst<bool> ja = p(std::span<const std::string_view>(args, static_cast<std::size_t>(n)));
            if (ja) {
                sqlite3_result_int(c, *ja ? 1 : 0);
            } else {
                sqlite3_result_error(c, ja.error().tekst().c_str(), -1);
            }
        },
        nullptr, nullptr, [](void* p) { delete static_cast<Predicate*>(p); });
    // On failure SQLite has already called the destructor on `eigen`.
    if (rc != SQLITE_OK) return fout(std::string("functie ") + name + ": " + sqlite3_errstr(rc));
    return {};
}

}  // namespace orvanta::sqlite
