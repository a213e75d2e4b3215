// First names and the local-model-server preference of a user.
#include <string>

#include "store/gebruikers.h"
#include "store/store.h"
#include "store/tekstbewerking.h"

namespace orvanta::store {

std::string Voornaam(Store& opslag, std::int64_t userID) {
    auto [entra, eigen] = opslag.Schrijf([&](sqlite::Database& db) {
        std::pair<std::string, std::string> namen;
        auto st = db.queryOne("SELECT voornaam_entra, voornaam FROM users WHERE id = ?", userID);
        if (st) namen = {st->columnText(0), st->columnText(1)};
        return namen;
    });
    // The directory's first name wins over the user's own.
    std::string uitEntra = trimSpatie(entra);
    return uitEntra.empty() ? trimSpatie(eigen) : uitEntra;
}

std::string VoornaamUitEntra(Store& opslag, std::int64_t userID) {
    return trimSpatie(opslag.Schrijf([&](sqlite::Database& db) {
        return db.queryText("SELECT voornaam_entra FROM users WHERE id = ?", userID).value_or("");
    }));
}

std::string EigenVoornaam(Store& opslag, std::int64_t userID) {
    return trimSpatie(opslag.Schrijf([&](sqlite::Database& db) {
        return db.queryText("SELECT voornaam FROM users WHERE id = ?", userID).value_or("");
    }));
}

Leeg ZetVoornaam(Store& opslag, std::int64_t userID, std::string_view voornaam) {
    std::optional<std::string> waarde;
    if (std::string schoon = trimSpatie(voornaam); !schoon.empty()) waarde = std::move(schoon);
    return opslag.Schrijf(
        [&](sqlite::Database& db) { return db.run("UPDATE users SET voornaam = ? WHERE id = ?", waarde, userID); });
}

std::string Roepnaam(Store& opslag, const store::Gebruiker& g) {
    if (std::string voornaam = Voornaam(opslag, g.ID); !voornaam.empty()) return voornaam;
    if (BeginMetVoorletters(g.Naam)) return "";
    std::string naam = trimSpatie(g.Naam);
    return naam.substr(0, naam.find(' '));
}

std::string VolledigeNaam(Store& opslag, const store::Gebruiker& g) {
    std::string naam = trimSpatie(g.Naam);
    std::string voornaam = Voornaam(opslag, g.ID);
    if (voornaam.empty() || !BeginMetVoorletters(naam)) return naam;
    auto woorden = woordenVan(naam);
    // Skip leading initials, but never the last word.
    std::size_t i = 0;
    while (i + 1 < woorden.size() && IsVoorletters(woorden[i])) ++i;
    std::string uit = voornaam;
    for (; i < woorden.size(); ++i) {
        uit += ' ';
        uit += woorden[i];
    }
    return uit;
}

AILokaal AILokaalVan(Store& opslag, std::int64_t userID) {
    AILokaal ai{false, std::string(StandaardAIAdres), ""};
    opslag.Schrijf([&](sqlite::Database& db) {
        auto st = db.queryOne("SELECT coalesce(ai_lokaal, 0), ai_lokaal_adres, ai_lokaal_model FROM users WHERE id = ?",
                              userID);
        if (!st) return;
        ai.Aan = st->columnInt(0) == 1;
        if (std::string adres = st->columnText(1); nietLeeg(adres)) ai.Adres = std::move(adres);
        ai.Model = st->columnText(2);
    });
    return ai;
}

Leeg ZetAILokaalToegestaan(Store& opslag, std::int64_t userID, bool aan) {
    return opslag.Schrijf(
        [&](sqlite::Database& db) { return db.run("UPDATE users SET ai_lokaal = ? WHERE id = ?", aan, userID); });
}

Leeg ZetAILokaalVoorkeur(Store& opslag, std::int64_t userID, std::string_view adres, std::string_view model) {
    return opslag.Schrijf([&](sqlite::Database& db) {
        return db.run("UPDATE users SET ai_lokaal_adres = ?, ai_lokaal_model = ? WHERE id = ?", adres, model, userID);
    });
}

Leeg ZetAILokaal(Store& opslag, std::int64_t userID, const AILokaal& ai) {
    return opslag.Schrijf([&](sqlite::Database& db) {
        return db.run("UPDATE users SET ai_lokaal = ?, ai_lokaal_adres = ?, ai_lokaal_model = ? WHERE id = ?", ai.Aan,
                      ai.Adres, ai.Model, userID);
    });
}

}  // namespace orvanta::store
