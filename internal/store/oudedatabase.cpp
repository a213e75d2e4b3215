// Taking over the database of the desk's former layout, table by table.
#include <sqlite3.h>

#include <filesystem>
#include <set>

#include "store/importeren.h"
#include "store/store.h"
#include "text/text.h"

namespace orvanta::store {

namespace {

// In this order: each table comes after the copied tables it refers to.
constexpr const char* kOudeTabellen[] = {"users",           "categories",    "locations",     "suppliers", "settings",
                                         "tickets",         "comments",      "knowledge",     "problems",  "assets",
                                         "problem_tickets", "ticket_assets", "mail_accounts", "sources"};

// The only columns whose names changed: those of the old settings table.
std::string doelNaam(std::string_view tabel, const std::string& oud) {
    if (tabel == "settings") {
        const std::string klein = text::ToLower(oud);
        if (klein == "sleutel") return "key";
        if (klein == "waarde") return "value";
    }
    return oud;
}

std::string citeer(std::string_view naam) {
    std::string uit = "\"";
    for (char c : naam) {
        if (c == '"') uit += '"';
        uit += c;
    }
    return uit + "\"";
}

// The column names of a table in their order; empty for a table that is not there.
Uitkomst<std::vector<std::string>> kolommenVan(sqlite::Database& db, std::string_view tabel) {
    std::vector<std::string> kolommen;
    auto st = PROBEER(db.query("SELECT name FROM pragma_table_info(?)", tabel));
    PROBEER(st.each([&](const sqlite::Statement& r) { kolommen.push_back(r.columnText(0)); }));
    return kolommen;
}

std::string samen(const std::vector<std::string>& namen, bool alsVraagtekens) {
    std::string uit;
    for (const auto& n : namen) {
        if (!uit.empty()) uit += ", ";
        uit += alsVraagtekens ? "?" : citeer(n);
    }
    return uit;
}

// Copies one table inside the running transaction and returns the rows really
// written. A row that fails (a missing parent, a bad value) or that OR IGNORE
// leaves out is not counted; a row that cannot be read (a damaged page) is counted
// in `onleesbaar` and the rest of the table still comes over. A failure of the table
// as a whole is its error.
Uitkomst<int64_t> kopieerTabel(sqlite::Database& doel, sqlite::Database& oud, std::string_view tabel,
                               int64_t& onleesbaar) {
    if (PROBEER(oud.queryInt("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?", tabel)) == 0)
        return fout("de tabel ontbreekt in de oude database");
    std::set<std::string> doelKolommen;
    for (const auto& k : PROBEER(kolommenVan(doel, tabel))) doelKolommen.insert(text::ToLower(k));
    std::vector<std::string> selectie, invoer;
    for (const auto& k : PROBEER(kolommenVan(oud, tabel))) {
        std::string naar = doelNaam(tabel, k);
        if (!doelKolommen.contains(text::ToLower(naar))) continue;
        selectie.push_back(k);
        invoer.push_back(naar);
    }
    if (selectie.empty()) return fout("geen kolom gemeen met de nieuwe tabel");

    // Row by row through their rowids: a row that cannot be read fails alone.
    auto rijen = PROBEER(oud.query("SELECT rowid FROM " + citeer(tabel)));
    auto lees = PROBEER(oud.prepare("SELECT " + samen(selectie, false) + " FROM " + citeer(tabel) + " WHERE rowid = ?"));
    const std::string werkwoord = tabel == "settings" ? "INSERT OR REPLACE" : "INSERT OR IGNORE";
    auto schrijf = PROBEER(doel.prepare(werkwoord + " INTO " + citeer(tabel) + " (" + samen(invoer, false) +
                                        ") VALUES (" + samen(invoer, true) + ")"));
    int64_t geschreven = 0;
    while (PROBEER(rijen.step())) {
        lees.reset().clearBindings();
        lees.bind(1, rijen.columnInt(0));
        if (auto gelezen = lees.step(); !gelezen || !*gelezen) {
            ++onleesbaar;
            continue;
        }
        schrijf.reset().clearBindings();
        // Each value as it is stored, whatever its type.
        for (int i = 0; i < static_cast<int>(selectie.size()); ++i)
            sqlite3_bind_value(schrijf.handle(), i + 1, sqlite3_column_value(lees.handle(), i));
        if (schrijf.run() && doel.changes() > 0) ++geschreven;
    }
    return geschreven;
}

}  // namespace

int64_t OudeImport::Aantal(const std::string& tabel) const {
    auto it = Aantallen.find(tabel);
    return it == Aantallen.end() ? 0 : it->second;
}

Uitkomst<OudeImport> Import(Store& opslag, const std::string& pad) {
    // An absolute, cleaned path is never read as a "file:" address with options of its own.
    std::error_code ec;
    const std::filesystem::path schoon = std::filesystem::absolute(pad, ec).lexically_normal();
    if (ec) return fout(wikkel(Fout(ec.message()), "oude database openen"));
    // Read-only: a missing file fails here and is never created; a file that is no
    // database fails at the first statement.
    auto oud = sqlite::Database::Open(schoon.string(), {.readOnly = true});
    if (oud) {
        if (auto gelezen = oud->queryInt("SELECT count(*) FROM sqlite_master"); !gelezen) oud = fout(gelezen.error());
    }
    if (!oud) return fout(wikkel(std::move(oud).error(), "oude database niet leesbaar"));

    auto uit = opslag.Transactie([&](sqlite::Database&) -> Uitkomst<OudeImport> {
        OudeImport gedaan;
        for (const char* tabel : kOudeTabellen) {
            // A savepoint per table: a table that fails leaves nothing of itself behind.
            int64_t onleesbaar = 0;
            auto aantal =
                opslag.Transactie([&](sqlite::Database& t) { return kopieerTabel(t, *oud, tabel, onleesbaar); });
            if (!aantal)
                gedaan.Fouten[tabel] = aantal.error().tekst();
            else if (*aantal > 0)
                gedaan.Aantallen[tabel] = *aantal;
            if (aantal && onleesbaar > 0) gedaan.Onleesbaar[tabel] = onleesbaar;
        }
        return gedaan;
    });
    opslag.VergeetInstellingen();  // the old settings replaced seeded ones behind the cache
    return uit;
}

namespace {

// The number of columns named `kolom` in `tabel`; nothing when it cannot be read.
std::optional<int64_t> telOudeKolom(sqlite::Database& db, std::string_view tabel, std::string_view kolom) {
    auto n = db.queryInt("SELECT count(*) FROM pragma_table_info(?1) WHERE name = ?2", tabel, kolom);
    if (!n) return std::nullopt;
    return *n;
}

}  // namespace

bool HeeftOudeIndeling(const std::string& pad) {
    auto db = sqlite::Database::Open(pad, {.readOnly = true});
    if (!db) return false;
    auto sleutel = telOudeKolom(*db, "settings", "sleutel");
    if (!sleutel || *sleutel == 0) return false;
    auto melderNaam = telOudeKolom(*db, "tickets", "melder_naam");
    return melderNaam && *melderNaam == 0;
}

}  // namespace orvanta::store
