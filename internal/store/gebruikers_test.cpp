#include <gtest/gtest.h>

#include <string>

#include "store/apparaten.h"
#include "store/gebruikers.h"
#include "store/store.h"
#include "store/testgegevens.h"

namespace orvanta::store {
namespace {

using test::GegevensTest;

TEST_F(GegevensTest, MaakGebruikerWeigertEnNormaliseert) {
    struct Geval {
        std::string naam, email, rol, wachtwoord;
        std::string fout;  // empty: accepted
        std::string rolOpgeslagen;
    };
    const Geval gevallen[] = {
        {"  ", "a@x.nl", "agent", "", "naam en e-mailadres zijn verplicht", ""},
        {"Anna", " \t", "agent", "", "naam en e-mailadres zijn verplicht", ""},
        {"Anna", "anna@x.nl", "agent", "1234567", "het wachtwoord moet minstens 8 tekens hebben", ""},
        {"Anna", "anna@x.nl", "agent", std::string(73, 'a'), "bcrypt: password length exceeds 72 bytes", ""},
        {"Bert", "bert@x.nl", "Beheerder", "", "", "agent"},
        {"Cees", "cees@x.nl", " melder", "", "", "agent"},
        {"Dirk", "dirk@x.nl", "beheerder", "12345678", "", "beheerder"},
        {"Els", "els@x.nl", "melder", "éééé", "", "melder"},  // 4 characters, 8 bytes
        {"Fien", "fien@x.nl", "agent", std::string(72, 'a'), "", "agent"},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.naam + " " + g.email);
        auto id = store::MaakGebruiker(*store_, g.naam, g.email, g.rol, g.wachtwoord);
        if (!g.fout.empty()) {
            ASSERT_FALSE(id.has_value());
            EXPECT_EQ(id.error().tekst(), g.fout);
            continue;
        }
        ASSERT_TRUE(id.has_value()) << id.error().tekst();
        auto gb = store::HaalGebruiker(*store_, *id);
        ASSERT_TRUE(gb.has_value());
        EXPECT_EQ(gb->Rol, g.rolOpgeslagen);
        EXPECT_EQ(gb->Rollen, g.rolOpgeslagen);
        EXPECT_TRUE(gb->Actief);
        EXPECT_EQ(store::HeeftWachtwoord(*store_, *id).value(), !g.wachtwoord.empty());
    }
    EXPECT_EQ(tel("SELECT count(*) FROM users WHERE naam = 'Anna'"), 0);
}

TEST_F(GegevensTest, AdressenKleineLettersOokBuitenAscii) {
    int64_t id = gebruiker("Émile", "  ÉMILE@Voorbeeld.NL ");
    EXPECT_EQ(tekst("SELECT email FROM users WHERE id = " + std::to_string(id)), "émile@voorbeeld.nl");
    for (const char* vorm : {"émile@voorbeeld.nl", "ÉMILE@VOORBEELD.NL", " Émile@voorbeeld.nl"}) {
        auto g = store::GebruikerVoorEmail(*store_, vorm);
        ASSERT_TRUE(g.has_value()) << vorm;
        EXPECT_EQ(g->ID, id);
    }
    auto dubbel = store::MaakGebruiker(*store_, "Ander", "émile@VOORBEELD.nl", "agent", "");
    ASSERT_FALSE(dubbel.has_value());
    EXPECT_EQ(dubbel.error().tekst(), "het adres émile@voorbeeld.nl is al in gebruik");
    EXPECT_EQ(store::ZoekOfMaakMelder(*store_, "", "ÉMILE@voorbeeld.nl").value_or(0), id);

    int64_t ander = gebruiker("Ander", "ander@x.nl");
    auto w = store::WijzigProfiel(*store_, ander, "Ander", "Émile@voorbeeld.nl");
    ASSERT_FALSE(w.has_value());
    EXPECT_EQ(w.error().tekst(), "het adres émile@voorbeeld.nl is al in gebruik");

    auto geen = store::GebruikerVoorEmail(*store_, "niemand@x.nl");
    ASSERT_FALSE(geen.has_value());
    EXPECT_TRUE(geen.error().is(FoutSoort::geenRijen));
}

TEST_F(GegevensTest, ZoekOfMaakMelder) {
    EXPECT_EQ(store::ZoekOfMaakMelder(*store_, "Iemand", "  ").value_or(-1), 0);
    EXPECT_EQ(tel("SELECT count(*) FROM users"), 0);

    int64_t agent = gebruiker("Agent", "agent@x.nl");
    EXPECT_EQ(store::ZoekOfMaakMelder(*store_, "Wie dan ook", "Agent@X.nl").value_or(0), agent);

    int64_t t1 = ticket("T-1", std::nullopt, "Piet@Klant.nl");
    int64_t t2 = ticket("T-2", std::nullopt, "ander@klant.nl");
    auto melder = store::ZoekOfMaakMelder(*store_, "   ", "piet@klant.nl");
    ASSERT_TRUE(melder.has_value());
    auto g = store::HaalGebruiker(*store_, *melder);
    ASSERT_TRUE(g.has_value());
    EXPECT_EQ(g->Naam, "piet");
    EXPECT_EQ(g->Rol, "melder");
    EXPECT_EQ(g->Rollen, "melder");
    EXPECT_EQ(tel("SELECT melder_id FROM tickets WHERE id = " + std::to_string(t1)), *melder);
    EXPECT_EQ(tel("SELECT count(*) FROM tickets WHERE melder_id IS NULL AND id = " + std::to_string(t2)), 1);
}

TEST_F(GegevensTest, RollenWijzigen) {
    int64_t id = gebruiker("Gerrit", "gerrit@x.nl", "agent");
    ASSERT_TRUE(store::ZetRollen(*store_, id, {"agent", " manager ", "servicemanager", "beheerder"}));
    auto rollen = [&] {
        return tekst("SELECT group_concat(rol, ',') FROM (SELECT rol FROM user_rollen WHERE user_id = " +
                     std::to_string(id) + " ORDER BY rol)");
    };
    EXPECT_EQ(rollen(), "agent,manager");
    EXPECT_TRUE(store::HaalGebruiker(*store_, id)->IsManager());

    // Base role agent -> beheerder: the extra agent row goes, manager stays.
    ASSERT_TRUE(store::WijzigGebruiker(*store_, id, "Gerrit", "gerrit@x.nl", "beheerder", " "));
    EXPECT_EQ(rollen(), "beheerder,manager");
    EXPECT_EQ(store::HaalGebruiker(*store_, id)->Verloopt, "");

    ASSERT_TRUE(store::WijzigGebruiker(*store_, id, "Gerrit", "gerrit@x.nl", "agent", "2026-12-31T23:59:59.000Z"));
    EXPECT_EQ(store::HaalGebruiker(*store_, id)->Verloopt, "2026-12-31T23:59:59.000Z");

    // MaakAgent changes callers only.
    int64_t melder = store::ZoekOfMaakMelder(*store_, "", "m@x.nl").value();
    ASSERT_TRUE(store::MaakAgent(*store_, melder));
    EXPECT_EQ(store::HaalGebruiker(*store_, melder)->Rollen, "agent");
    ASSERT_TRUE(store::MaakAgent(*store_, id));
    EXPECT_EQ(store::HaalGebruiker(*store_, id)->Rol, "agent");
}

TEST_F(GegevensTest, LijstenEnTellingen) {
    int64_t b = gebruiker("Zeger", "z@x.nl", "beheerder");
    gebruiker("anna", "a@x.nl", "agent");
    gebruiker("Bob", "b@x.nl", "agent");
    int64_t m = store::ZoekOfMaakMelder(*store_, "Carla", "c@x.nl").value();
    ASSERT_TRUE(store::ZetRollen(*store_, m, {"agent"}));
    int64_t uit = gebruiker("Uit", "uit@x.nl", "agent");
    ASSERT_TRUE(store::ZetActief(*store_, uit, false));

    auto namenVan = [](const Uitkomst<std::vector<store::Gebruiker>>& lijst) {
        std::vector<std::string> namen;
        for (const auto& g : lijst.value()) namen.push_back(g.Naam);
        return namen;
    };
    auto namen = namenVan(store::LijstGebruikers(*store_));
    // By base role as text, then by name in byte order (capitals first).
    EXPECT_EQ(namen, (std::vector<std::string>{"Bob", "Uit", "anna", "Zeger", "Carla"}));

    EXPECT_EQ(namenVan(store::LijstAgents(*store_)), (std::vector<std::string>{"Bob", "Zeger", "anna"}));

    EXPECT_TRUE(store::BestaatBeheerder(*store_).value());
    EXPECT_EQ(store::TelBeheerders(*store_).value(), 1);
    EXPECT_EQ(store::TelOperationeel(*store_).value(), 3);  // anna, Bob, and the caller with an extra agent role
    (void)b;
}

TEST_F(GegevensTest, VerwijderGebruiker) {
    int64_t b1 = gebruiker("Beheer Een", "b1@x.nl", "beheerder");
    int64_t b2 = gebruiker("Beheer Twee", "b2@x.nl", "beheerder");
    ASSERT_TRUE(store::VerwijderGebruiker(*store_, b1));
    auto laatste = store::VerwijderGebruiker(*store_, b2);
    ASSERT_FALSE(laatste.has_value());
    EXPECT_EQ(laatste.error().tekst(), "dit is de laatste beheerder");
    EXPECT_TRUE(store::HaalGebruiker(*store_, b2).has_value());
    EXPECT_TRUE(store::VerwijderGebruiker(*store_, 9999).has_value());

    // A deleted owner's devices do not pass to the next user with the same id.
    int64_t piet = gebruiker("Piet", "piet@x.nl");
    ASSERT_TRUE(store::BewaarApparaat(*store_, {"dev-1", "Laptop", "SN1", "", "", true, "", "piet@x.nl", ""}));
    EXPECT_EQ(store::ApparatenVanGebruiker(*store_, piet).value().size(), 1u);
    ASSERT_TRUE(store::VerwijderGebruiker(*store_, piet));
    int64_t nieuw = gebruiker("Nieuw", "nieuw@x.nl");
    EXPECT_EQ(nieuw, piet);
    EXPECT_TRUE(store::ApparatenVanGebruiker(*store_, nieuw).value().empty());
}

TEST_F(GegevensTest, FotoToestanden) {
    nu = std::chrono::system_clock::now();
    int64_t id = gebruiker("Foto", "foto@x.nl");
    sql("UPDATE users SET entra_id = 'e-1' WHERE id = " + std::to_string(id));
    auto kandidaten = [&] {
        return store::FotoKandidaten(*store_, nu - std::chrono::hours(24 * 7), 300).value().size();
    };
    EXPECT_EQ(kandidaten(), 1u);

    store::ZetFotoUitEntra(*store_, id, "avatars/1.jpg", "image/jpeg");
    EXPECT_EQ(kandidaten(), 0u);  // tried just now
    nu += std::chrono::hours(24 * 8);
    EXPECT_EQ(kandidaten(), 1u);
    store::ZetFotoUitEntra(*store_, id, "", "");  // the directory has none any more: cleared, still "entra"
    EXPECT_EQ(store::HaalGebruiker(*store_, id)->Foto, "");
    EXPECT_EQ(tekst("SELECT foto_bron FROM users"), "entra");

    ASSERT_TRUE(store::ZetFoto(*store_, id, "avatars/eigen.png", "image/png"));
    nu += std::chrono::hours(24 * 8);
    EXPECT_EQ(kandidaten(), 0u);
    store::ZetFotoUitEntra(*store_, id, "", "");
    EXPECT_EQ(store::HaalGebruiker(*store_, id)->Foto, "avatars/eigen.png");

    ASSERT_TRUE(store::VerwijderFoto(*store_, id));
    EXPECT_EQ(tekst("SELECT foto_bron FROM users"), "weg");
    EXPECT_EQ(kandidaten(), 0u);

    ASSERT_TRUE(store::ZetTaal(*store_, id, "en"));
    EXPECT_EQ(store::TaalVan(*store_, id).value(), "en");
    ASSERT_TRUE(store::ZetTaal(*store_, id, ""));
    EXPECT_EQ(tel("SELECT count(*) FROM users WHERE taal IS NULL"), 1);
}

}  // namespace
}  // namespace orvanta::store
