// The database layout: the schema objects and the column-migration list.
//
// Internal to the store (Open runs them); tests read them to check a database
// against the layout.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace orvanta::store::schema {

// The layout version this program writes and the highest it can read. Raise it
// whenever a change makes stored rows mean something an older program would misread.
inline constexpr std::int64_t Versie = 1;

// Why a data folder of a newer layout is not opened (followed by the versions).
inline constexpr std::string_view NieuwereIndelingTekst =
    "de gegevensmap is geschreven door een nieuwere versie van Orvanta en wordt niet geopend; start die versie, "
    "of zet een back-up van deze versie terug";

enum class Soort { tabel, index, trigger };

// One object of the schema, created "IF NOT EXISTS".
struct Object {
    Soort soort;
    std::string_view naam;
    std::string_view sql;
    // An index whose build on a large desk is slow: when an existing database lacks it,
    // Open leaves it out and BouwLateIndexen (lateindexen.h) builds it after ready. The
    // queries that use it must also work without it.
    bool naKlaar = false;
};

// Every table, index and trigger in script order: each table before its
// indexes and triggers, each full-text table before the triggers that fill it.
// Open runs the tables first, then the column migrations, then the indexes and
// triggers, so that an older database gains its columns before an index or
// trigger names them.
std::span<const Object> Objecten();

// Fills the index of user searches (users_zoek) from every user, as its triggers would.
std::string_view VulGebruikersZoek();

// One row of the column-migration list: added by "ALTER TABLE <tabel> ADD
// COLUMN <kolom> <type>" when the table lacks the column.
struct Kolom {
    std::string_view tabel;
    std::string_view kolom;
    std::string_view type;
    // Run once, right after the column is added to an older database, so that its
    // rows mean what the new column says of them.
    std::string_view vullen = {};
};

// The list in the order in which Open applies it. Some of these columns exist
// only through the list (they are in no CREATE TABLE), so their position at
// the end of their table follows this order.
std::span<const Kolom> KolomMigraties();

}  // namespace orvanta::store::schema
