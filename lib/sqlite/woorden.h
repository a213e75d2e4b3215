// Words as the full-text index sees them, for code that must decide a match
// outside the index, and scalar predicates written in C++ for SQL.
//
//     auto tk = PROBEER(sqlite::Tokenizer::Of(db));          // the index's default tokenizer
//     tk.Tokenize("Printer kapot", [](std::string_view w) {   // "printer", "kapot"
//         ...; return true;                                   // false stops early
//     });
//     PROBEER(sqlite::DefinePredicate(db, "heeft", 2, [](std::span<const std::string_view> a) -> Uitkomst<bool>
//     {...}));
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "fout/fout.h"
#include "sqlite/sqlite.h"

namespace orvanta::sqlite {

namespace detail {
struct TokenizerImpl;
}

// A tokenizer of a connection's FTS5 module (by default "unicode61" without
// options, the one a table without a tokenize option uses): the tokens it
// gives are those the index stores, folded the same way. Use it on the
// thread that uses its connection, and not after the connection is closed.
class Tokenizer {
  public:
    [[nodiscard]] static Uitkomst<Tokenizer> Of(Database& db, const char* name = "unicode61");

    Tokenizer(Tokenizer&&) noexcept;
    Tokenizer& operator=(Tokenizer&&) noexcept;
    ~Tokenizer();

    // Calls f(token) for each token of `text` in order, until f returns false.
    template <class F>
    Leeg Tokenize(std::string_view text, F&& f) const {
        return tokenize(
            text,
            [](void* ctx, std::string_view token) { return (*static_cast<std::remove_reference_t<F>*>(ctx))(token); },
            &f);
    }

  private:
    using Sink = bool (*)(void* ctx, std::string_view token);
    explicit Tokenizer(std::unique_ptr<detail::TokenizerImpl> impl);
    Leeg tokenize(std::string_view text, Sink sink, void* ctx) const;
    std::unique_ptr<detail::TokenizerImpl> impl_;
};

// Defines `name(arg1, ...)` on the connection as a deterministic SQL function
// of `nArgs` text arguments (NULL reads as empty text, at most 16) that
// answers 1 or 0; an error of f fails the statement with its text.
using Predicate = std::function<Uitkomst<bool>(std::span<const std::string_view>)>;
[[nodiscard]] Leeg DefinePredicate(Database& db, const char* name, int nArgs, Predicate f);

}  // namespace orvanta::sqlite
