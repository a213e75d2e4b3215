// First names and the local-model-server preference of a user.
#include <string>

#include "store/gebruikers.h"
#include "store/store.h"
#include "store/tekstbewerking.h"

namespace orvanta::store {

namespace {

// One first-name column of the user, trimmed; geenRijen for no such user.
Uitkomst<std::string> voornaamKolom(Store& opslag, std::string_view sql, std::int64_t userID) {
    // The queries turn NULL into an empty text, so a user without a name gives "" while an unknown
    // user gives an error.
    return trimSpatie(PROBEER(opslag.Lees([&](sqlite::Database& db) { return db.queryText(sql, userID); })));
}

}  // namespace

Uitkomst<std::string> Voornaam(Store& opslag, std::int64_t userID) {
    // The directory's first name wins over the user's own.
    std::string uitEntra = PROBEER(VoornaamUitEntra(opslag, userID));
    // Already trimmed, so a directory name of only spaces counts as absent too. An error in the
    // first lookup has returned by now and does not fall back to the own name.
    if (!uitEntra.empty()) return uitEntra;
    return EigenVoornaam(opslag, userID);
}

Uitkomst<std::string> VoornaamUitEntra(Store& opslag, std::int64_t userID) {
    return voornaamKolom(opslag, "SELECT coalesce(voornaam_entra, '') FROM users WHERE id = ?", userID);
}

Uitkomst<std::string> EigenVoornaam(Store& opslag, std::int64_t userID) {
    return voornaamKolom(opslag, "SELECT coalesce(voornaam, '') FROM users WHERE id = ?", userID);
}

// A name of only spaces leaves waarde without a value, so clearing the field does not store an
// empty text. Writes only the user's own column: a directory name, if there is one, still wins in
// Voornaam.
Leeg ZetVoornaam(Store& opslag, std::int64_t userID, std::string_view voornaam) {
    std::optional<std::string> waarde;
    if (std::string schoon = trimSpatie(voornaam); !schoon.empty()) waarde = std::move(schoon);
    return opslag.Schrijf(
        [&](sqlite::Database& db) { return db.run("UPDATE users SET voornaam = ? WHERE id = ?", waarde, userID); });
}

// Without a first name, the first word of the full name serves: "Jan de Vries" gives "Jan". A name
// that begins with initials gives an empty text, since an initial is no name to call someone by.
Uitkomst<std::string> Roepnaam(Store& opslag, const store::Gebruiker& g) {
    if (std::string voornaam = PROBEER(Voornaam(opslag, g.ID)); !voornaam.empty()) return voornaam;
    if (BeginMetVoorletters(g.Naam)) return std::string();
    std::string naam = trimSpatie(g.Naam);
    // For a name of one word find gives npos, and substr then returns the whole name.
    return naam.substr(0, naam.find(' '));
}

// Puts the first name in place of the leading initials: with "Jan", the name "J. P. de Vries"
// becomes "Jan de Vries". A name without initials, or a user without a first name, keeps the
// trimmed name as it is.
Uitkomst<std::string> VolledigeNaam(Store& opslag, const store::Gebruiker& g) {
    std::string naam = trimSpatie(g.Naam);
    std::string voornaam = PROBEER(Voornaam(opslag, g.ID));
    if (voornaam.empty() || !BeginMetVoorletters(naam)) return naam;
    auto woorden = woordenVan(naam);
    // Skip leading initials, but never the last word.
    std::size_t i = 0;
    while (i + 1 < woorden.size() && IsVoorletters(woorden[i])) ++i;
    // Rebuilt from the separate words, so they end up joined by single spaces.
    std::string uit = voornaam;
    for (; i < woorden.size(); ++i) {
        uit += ' ';
        uit += woorden[i];
    }
    return uit;
}

// An unknown user is an error here, not a set of defaults.
Uitkomst<AILokaal> AILokaalVan(Store& opslag, std::int64_t userID) {
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<AILokaal> {
        auto st = PROBEER(db.queryOne(
            "SELECT coalesce(ai_lokaal, 0), ai_lokaal_adres, ai_lokaal_model FROM users WHERE id = ?", userID));
        // Only exactly 1 counts as on. The standard address is filled in first and replaced only
        // when the user's own is not blank; the model has no such default.
        AILokaal ai{st.columnInt(0) == 1, std::string(StandaardAIAdres), st.columnText(2)};
        if (std::string adres = st.columnText(1); nietLeeg(adres)) ai.Adres = std::move(adres);
        return ai;
    });
}

// Touches only the flag, so address and model survive switching off and on again.
Leeg ZetAILokaalToegestaan(Store& opslag, std::int64_t userID, bool aan) {
    return opslag.Schrijf(
        [&](sqlite::Database& db) { return db.run("UPDATE users SET ai_lokaal = ? WHERE id = ?", aan, userID); });
}

// Leaves the flag alone. The address is stored as given; a blank one makes AILokaalVan return the
// standard address.
Leeg ZetAILokaalVoorkeur(Store& opslag, std::int64_t userID, std::string_view adres, std::string_view model) {
    return opslag.Schrijf([&](sqlite::Database& db) {
        return db.run("UPDATE users SET ai_lokaal_adres = ?, ai_lokaal_model = ? WHERE id = ?", adres, model, userID);
    });
}

// One UPDATE for all three columns, so a reader never sees a new flag beside an old address.
Leeg ZetAILokaal(Store& opslag, std::int64_t userID, const AILokaal& ai) {
    return opslag.Schrijf([&](sqlite::Database& db) {
        return db.run("UPDATE users SET ai_lokaal = ?, ai_lokaal_adres = ?, ai_lokaal_model = ? WHERE id = ?", ai.Aan,
                      ai.Adres, ai.Model, userID);
    });
}

}  // namespace orvanta::store
