// The whole installation as data: read in one consistent state for an export, and
// loaded back into a fresh installation in one transaction. Table and column names
// come from the export's own list or from an archive; they are always quoted.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <memory>

#include "fout/fout.h"

namespace orvanta::sqlite {
class Database;
class Statement;
}  // namespace orvanta::sqlite

namespace orvanta::store {

class Store;

// One column's value as stored or to be stored: NULL, a whole number, a real number
// or text (the bytes of a blob travel as text).
using Veldwaarde = std::variant<std::monostate, int64_t, double, std::string_view>;

// Every read through it sees the same committed state. Valid only inside the
// callback of LeesMomentopname; the texts of a row only during its callback.
class Momentopname {
  public:
    // The table's columns in their declared order; empty when there is no such table.
    [[nodiscard]] Uitkomst<std::vector<std::string>> Kolommen(std::string_view tabel);
    // The values of `kolommen` of every row, in rowid order. An error of `perRij` ends
    // the walk and is returned.
    [[nodiscard]] Leeg Rijen(std::string_view tabel, const std::vector<std::string>& kolommen,
                             const std::function<Leeg(const std::vector<Veldwaarde>&)>& perRij);
    // Every setting as stored (secrets still sealed), by key.
    [[nodiscard]] Leeg Instellingen(const std::function<void(std::string sleutel, std::string waarde)>& elk);

  private:
    friend Leeg LeesMomentopname(Store&, const std::function<Leeg(Momentopname&)>&);
    explicit Momentopname(sqlite::Database& db) : db_(db) {}
    sqlite::Database& db_;
};

// Runs `lees` inside one read transaction on a read connection, so the desk works on
// meanwhile; returns what `lees` returns.
[[nodiscard]] Leeg LeesMomentopname(Store& st, const std::function<Leeg(Momentopname&)>& lees);

// Inserts rows of one table; valid only inside the callback of LaadInstallatie.
class Invoeger {
  public:
    Invoeger(Invoeger&&) noexcept;
    Invoeger& operator=(Invoeger&&) noexcept;
    ~Invoeger();
    // One row, its values in the order of the columns given; std::monostate stores NULL.
    [[nodiscard]] Leeg Voeg(const std::vector<Veldwaarde>& rij);

  private:
    friend class Lader;
    explicit Invoeger(std::unique_ptr<sqlite::Statement> st);
    std::unique_ptr<sqlite::Statement> st_;
};

struct Aanmeldgegevens;

class Lader {
  public:
    // An inserter for `tabel` with these columns; the database's error when the table or
    // a column does not exist.
    [[nodiscard]] Uitkomst<Invoeger> Invoegen(std::string_view tabel, const std::vector<std::string>& kolommen);
    // Sets each loaded user's sign-in data, as ZetAanmeldgegevens does, inside the load.
    [[nodiscard]] Leeg ZetAanmeldgegevens(const std::vector<Aanmeldgegevens>& gebruikers);

  private:
    friend Leeg LaadInstallatie(Store&, const std::vector<std::string>&, bool, const std::function<Leeg(Lader&)>&);
    explicit Lader(sqlite::Database& db) : db_(db) {}
    sqlite::Database& db_;
};

// Replaces the contents of an installation that holds no ticket and at most its first
// administrator: empties the rows that refer to users, then `tabellen` (given in load
// order, emptied in reverse; a table that does not exist is passed over), and calls
// `laad`. All of it is one transaction with foreign keys off (on again on every way
// out). Before the commit the loaded installation must be usable: no reference to a
// missing row (foreign_key_check), an active administrator, and with `metWachtwoorden`
// (the archive brought the passwords) such an administrator with a password. An error
// of `laad` or of these checks changes nothing, the first administrator included.
// Loaded rows keep their numbers.
// The refusals of LaadInstallatie, each the start of its error's text.
inline constexpr std::string_view NietLeegTekst =
    "deze installatie is niet leeg; importeren kan alleen in een nieuwe installatie";
inline constexpr std::string_view VerwijzingenTekst = "het exportbestand verwijst naar rijen die er niet in staan";
inline constexpr std::string_view GeenGebruikersTekst =
    "het exportbestand bevat geen gebruikers; na het importeren kan niemand meer inloggen";
inline constexpr std::string_view GeenBeheerderTekst =
    "het exportbestand bevat geen actieve beheerder die kan inloggen (met een e-mailadres en niet "
    "verlopen); na het importeren kan niemand de desk beheren";
inline constexpr std::string_view GeenAanmeldingTekst =
    "geen beheerder uit het exportbestand heeft een wachtwoord of kan met Microsoft 365 inloggen; na het "
    "importeren kan niemand inloggen";

// Errors: a non-empty installation or an unusable load (kind ongeldig), the error of
// `laad` unchanged, or the database's.
[[nodiscard]] Leeg LaadInstallatie(Store& st, const std::vector<std::string>& tabellen, bool metWachtwoorden,
                                   const std::function<Leeg(Lader&)>& laad);

// Rebuilds the full-text indexes from their tables, as after a load. Every index is
// tried; the first error is returned.
[[nodiscard]] Leeg HerbouwZoekindexen(Store& st);

// How one user signs in, as stored: the password hash and the second factor, its secret
// sealed under this installation's key.
struct Aanmeldgegevens {
    int64_t GebruikerID = 0;
    std::string WachtwoordHash;
    std::string TotpGeheim;
    bool TotpAan = false;
};
// The users with a password hash or a second-factor secret, by id.
[[nodiscard]] Uitkomst<std::vector<Aanmeldgegevens>> LeesAanmeldgegevens(Store& st);
// Sets each user's sign-in data, all or none: an empty hash or secret stores NULL, and
// the second factor is on only with a secret.
[[nodiscard]] Leeg ZetAanmeldgegevens(Store& st, const std::vector<Aanmeldgegevens>& gebruikers);

}  // namespace orvanta::store
