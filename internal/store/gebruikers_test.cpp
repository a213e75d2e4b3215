/*
 * Checks the store's user functions against a real SQLite store that the fixture opens: searching
 * and paging callers, creating and changing users, roles, lists, deletion, photos and language.
 * Each test builds its users through the fixture's helpers, calls the store, and then reads the
 * result back, through the store or by SQL on the tables when the stored form itself matters. The
 * search tests set two routes side by side: gezocht asks the paged search, doorScan works out the
 * same answer in C++ from the whole user list. Ids carry over between steps within a test, so the
 * order of the steps matters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/apparaten.h"
#include "store/gebruikers.h"
#include "store/store.h"
#include "store/testgegevens.h"
#include "text/text.h"

namespace orvanta::store {
namespace {

using test::GegevensTest;

// The ids of the callers a search keeps, as the list reads them (by name, then id).
std::vector<int64_t> gezocht(Store& st, std::string_view zoek, MelderPlek plek = {}, int64_t perPagina = 1000) {
    // The search is trimmed and lowered here, before the call, just as doorScan does it. The
    // default page size of 1000 is far above the number of users in these tests, so one page holds
    // the whole result.
    auto pagina = MeldersOpPagina(st, {text::ToLower(text::TrimUnicode(zoek)), ""}, plek, perPagina);
    EXPECT_TRUE(pagina.has_value()) << pagina.error().tekst();
    std::vector<int64_t> ids;
    // EXPECT_TRUE does not stop the function, so a failed search must not be dereferenced; it
    // gives an empty list beside the reported failure.
    if (pagina)
        for (const auto& g : pagina->melders) ids.push_back(g.ID);
    return ids;
}

// The search's own definition, over every caller: name, a space and address, lowered,
// contain the lowered search.
std::vector<int64_t> doorScan(Store& st, std::string_view zoek) {
    // A search of spaces only becomes empty here, and since each string contains the empty string
    // it keeps every caller.
    const std::string deel = text::ToLower(text::TrimUnicode(zoek));
    std::vector<int64_t> ids;
    const std::vector<Gebruiker> alle = LijstGebruikers(st).value();
    for (const auto& g : alle)
        if (g.Rol == RolMelder && text::ToLower(g.Naam + " " + g.Email).contains(deel)) ids.push_back(g.ID);
    // The order has to match the paged list, because the two results are compared as vectors.
    // Names compare by byte, so "ZOLA Fan" comes before "zola fan"; the id settles equal names.
    std::ranges::sort(ids, [&](int64_t a, int64_t b) {
        const auto ga = HaalGebruiker(st, a).value(), gb = HaalGebruiker(st, b).value();
        return std::pair(ga.Naam, a) < std::pair(gb.Naam, b);
    });
    return ids;
}

// Searches of three Latin characters or more go through the index of user searches, the
// others read every caller; both must keep exactly the callers the definition keeps, also
// after names change, callers go, and the index is filled anew at the next start.
TEST_F(GegevensTest, ZoekenInMeldersViaIndexEnScanGelijk) {
    for (const auto& [naam, email] : std::vector<std::pair<std::string, std::string>>{
             {"Émile Zola", "emile@example.nl"},
             {"İbrahim Kaya", "ik@example.nl"},
             {"ǅemal Hodžić", "dh@example.nl"},
             {"ÅSA Ström", "asa@example.se"},
             {"Σοφία Παπαδοπούλου", "sofia@example.gr"},
             {"Ꮳꮃꭹ Cherokee", "ch@example.org"},
             {"O\"Brien \"q\"", "ob@example.ie"},
             {"ZOLA Fan", "fan@example.nl"},
             {"zola fan", "fan2@example.nl"},
         })
        gebruiker(naam, email, "melder");
    // An agent whose name and address both contain "zola". Only callers may be found, so this user
    // must stay out of the results.
    gebruiker("Zola Agent", "zola.agent@example.nl", "agent", "wachtwoord1");
    // Besides upper and lower case in several scripts, the list holds quotes that must be taken
    // literally, "a f" that runs across the space in "Zola Fan", "zo" and "é" that are shorter
    // than three characters, "xyz" that matches nobody, and "  " that matches every caller.
    const std::vector<std::string> zoekopdrachten = {
        "émile", "ÉMILE",  "EMILE", "zola",  "ZOLA f", "ibra",  "İBRA",  "ǆem",         "Ǆem",
        "ǅEMAL", "hodžić", "åsa",   "ström", "STRÖM",  "σοφία", "ΣΟΦΊΑ", "ꮳꮃꭹ",   "ᏣᏃᎩ",
        "\"q\"", "n \"q",  "a f",   "zo",    "é",      "xyz",   "@EXAM", "example.nl ", "  ",
    };
    // The moment is passed along so that a failure tells both the search and the stage at which
    // the two routes differed.
    auto vergelijk = [&](const std::string& wanneer) {
        for (const std::string& z : zoekopdrachten)
            EXPECT_EQ(gezocht(*store_, z), doorScan(*store_, z)) << wanneer << ": " << z;
    };
    vergelijk("nieuw");
    // A fixed number beside the comparison, which would also pass if both routes were wrong in the
    // same way. The three are Émile Zola, ZOLA Fan and zola fan; the agent does not count.
    EXPECT_EQ(gezocht(*store_, "zola").size(), 3u);

    // These changes go past the store's functions, straight to the table, so the search has to
    // follow the rows themselves. Émile Dreyfus drops out of "zola", the second fan now matches by
    // address as well, and İbrahim is gone.
    sql("UPDATE users SET naam = 'Émile Dreyfus' WHERE email = 'emile@example.nl'");
    sql("UPDATE users SET email = 'zola@example.nl' WHERE email = 'fan2@example.nl'");
    sql("DELETE FROM users WHERE email = 'ik@example.nl'");
    vergelijk("na wijzigen");
    EXPECT_TRUE(gezocht(*store_, "ibra").empty());

    // A desk from before the index, or one whose index was emptied, has it filled at start.
    sql("DELETE FROM users_zoek");
    // The path is read while the store is still open; the same file is then closed and opened
    // again, so the start-up work runs on existing data.
    const std::string pad = store_->Pad();
    ASSERT_TRUE(store_->Close().has_value());
    auto opnieuw = Store::Open(pad);
    ASSERT_TRUE(opnieuw.has_value()) << opnieuw.error().tekst();
    store_ = std::move(*opnieuw);
    // The counts are compared over all users, the agent included: the index is not limited to
    // callers.
    EXPECT_EQ(tel("SELECT count(*) FROM users_zoek"), tel("SELECT count(*) FROM users"));
    vergelijk("na opnieuw openen");
}

// Pages follow each other by the key of the row at their edge, also across equal names,
// and a page by number gives the same rows read from either end.
TEST_F(GegevensTest, MeldersBladerenPerSleutelEnPerNummer) {
    // Users 0, 3 and 6 share the name "Gelijk", so among them the id alone decides the order. The
    // others are Naam 1, 2, 4, 5 and 7, which sort after them.
    for (int i = 0; i < 8; ++i)
        gebruiker(i % 3 == 0 ? "Gelijk" : "Naam " + std::to_string(i), "p" + std::to_string(i) + "@example.nl",
                  "melder");
    const std::vector<int64_t> alle = gezocht(*store_, "");
    // Stops the test here on a wrong count, since alle[0] and alle.begin() + 6 below rely on eight
    // rows.
    ASSERT_EQ(alle.size(), 8u);
    // Eight rows at three a page make pages of 3, 3 and 2.
    constexpr int64_t per = 3;
    auto pagina = [&](MelderPlek plek) { return MeldersOpPagina(*store_, {}, plek, per).value(); };
    // The key of a row is its name with its id; the name alone would not tell the three equal
    // names apart.
    auto sleutel = [&](int64_t id) { return MelderSleutel{HaalGebruiker(*store_, id).value().Naam, id}; };

    std::vector<int64_t> vooruit, achteruit;
    MelderPlek plek;
    // Walks forward. The first round uses the default place; each later one passes the key of the
    // last row seen, in the second field, to ask for the rows after it.
    for (int64_t nr = 1; nr <= 3; ++nr) {
        const MelderPagina p = pagina(plek);
        EXPECT_EQ(p.pagina, nr);
        EXPECT_EQ(p.paginas, 3);
        EXPECT_EQ(p.gevonden, 8);
        std::vector<int64_t> ids;
        for (const auto& g : p.melders) ids.push_back(g.ID);
        // The same page asked for by number alone, without a key, must hold the same rows.
        EXPECT_EQ(gezocht(*store_, "", {nr, std::nullopt, std::nullopt}, per), ids) << nr;
        vooruit.insert(vooruit.end(), ids.begin(), ids.end());
        if (!ids.empty()) plek = {nr + 1, sleutel(ids.back()), std::nullopt};
    }
    // Joined together the pages are the full list, so no row is skipped or repeated at an edge.
    EXPECT_EQ(vooruit, alle);

    // The way back starts at page 3 by number, as there is no key yet. From there the first row's
    // key goes in the third field, to ask for the rows before it.
    plek = {3, std::nullopt, std::nullopt};
    for (int64_t nr = 3; nr >= 1; --nr) {
        const MelderPagina p = pagina(plek);
        EXPECT_EQ(p.pagina, nr);
        std::vector<int64_t> ids;
        for (const auto& g : p.melders) ids.push_back(g.ID);
        // Pages arrive last to first but each is itself in ascending order, so a page goes in
        // whole at the front.
        achteruit.insert(achteruit.begin(), ids.begin(), ids.end());
        if (!ids.empty()) plek = {nr - 1, std::nullopt, sleutel(ids.front())};
    }
    EXPECT_EQ(achteruit, alle);
    // The count kept for a filter follows a new caller and a changed name.
    const int64_t nieuw = gebruiker("Nieuw", "nieuw@example.nl", "melder");
    EXPECT_EQ(pagina({}).gevonden, 9);
    // This filter has a count of its own, apart from the 9 of the unfiltered list.
    EXPECT_EQ(MeldersOpPagina(*store_, {"nieuw", ""}, {}, per).value().gevonden, 1);
    sql("UPDATE users SET naam = 'Anders' WHERE id = " + std::to_string(nieuw));
    EXPECT_EQ(MeldersOpPagina(*store_, {"nieuw", ""}, {}, per).value().gevonden, 1);  // the address
    sql("UPDATE users SET email = 'anders@example.nl' WHERE id = " + std::to_string(nieuw));
    // Neither the name nor the address contains "nieuw" any more, so the count must drop although
    // no row was added or removed.
    EXPECT_EQ(MeldersOpPagina(*store_, {"nieuw", ""}, {}, per).value().gevonden, 0);
    // Back to the eight callers that `alle` describes, on which the checks below depend.
    sql("DELETE FROM users WHERE id = " + std::to_string(nieuw));
    // Past the last page is the last page, whatever key came along.
    EXPECT_EQ(pagina({99, sleutel(alle[0]), std::nullopt}).pagina, 3);
    // Had the key of the first row been followed, the rows after it would come back. Instead the
    // last page appears: 8 rows less two pages of 3 leaves alle[6] and alle[7].
    EXPECT_EQ(gezocht(*store_, "", {99, sleutel(alle[0]), std::nullopt}, per),
              std::vector<int64_t>(alle.begin() + 6, alle.end()));
}

// Runs a table of inputs through MaakGebruiker: a refused one must give the exact error text and
// leave no row, an accepted one is read back to see what was stored.
TEST_F(GegevensTest, MaakGebruikerWeigertEnNormaliseert) {
    struct Geval {
        std::string naam, email, rol, wachtwoord;
        std::string fout;  // empty: accepted
        // Both the base role and the role list are expected to equal this.
        std::string rolOpgeslagen;
    };
    // The password cases sit on both sides of each limit: 7 is refused and 8 accepted, 72 bytes
    // accepted and 73 refused. An empty password is allowed and means none is set. A role must
    // match exactly, so "Beheerder" and " melder" fall back to agent.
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
            // A refused case has no id, so there is nothing to read back.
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
    // The refused attempts that used this name must not have left a row behind.
    EXPECT_EQ(tel("SELECT count(*) FROM users WHERE naam = 'Anna'"), 0);
}

// Addresses are trimmed and lowered beyond ASCII both when stored and when looked up, so that
// spellings differing in case or outer spaces mean one user.
TEST_F(GegevensTest, AdressenKleineLettersOokBuitenAscii) {
    int64_t id = gebruiker("Émile", "  ÉMILE@Voorbeeld.NL ");
    EXPECT_EQ(tekst("SELECT email FROM users WHERE id = " + std::to_string(id)), "émile@voorbeeld.nl");
    for (const char* vorm : {"émile@voorbeeld.nl", "ÉMILE@VOORBEELD.NL", " Émile@voorbeeld.nl"}) {
        auto g = store::GebruikerVoorEmail(*store_, vorm);
        ASSERT_TRUE(g.has_value()) << vorm;
        EXPECT_EQ(g->ID, id);
    }
    // Calls the store directly, because here the refusal is the result wanted.
    auto dubbel = store::MaakGebruiker(*store_, "Ander", "émile@VOORBEELD.nl", "agent", "");
    ASSERT_FALSE(dubbel.has_value());
    EXPECT_EQ(dubbel.error().tekst(), "het adres émile@voorbeeld.nl is al in gebruik");
    // An existing address gives that user's id instead of a duplicate error, and the empty name is
    // no obstacle.
    EXPECT_EQ(store::ZoekOfMaakMelder(*store_, "", "ÉMILE@voorbeeld.nl").value_or(0), id);

    int64_t ander = gebruiker("Ander", "ander@x.nl");
    // Changing a profile meets the same uniqueness rule as creating a user, and the message names
    // the address in its lowered form.
    auto w = store::WijzigProfiel(*store_, ander, "Ander", "Émile@voorbeeld.nl");
    ASSERT_FALSE(w.has_value());
    EXPECT_EQ(w.error().tekst(), "het adres émile@voorbeeld.nl is al in gebruik");

    auto geen = store::GebruikerVoorEmail(*store_, "niemand@x.nl");
    ASSERT_FALSE(geen.has_value());
    // Nobody found is told apart by the kind of error, not by its text.
    EXPECT_TRUE(geen.error().is(FoutSoort::geenRijen));
}

// Covers the three outcomes of ZoekOfMaakMelder: nothing for a blank address, the existing user
// whatever the role, or a new caller who takes over the tickets sent from that address.
TEST_F(GegevensTest, ZoekOfMaakMelder) {
    // A blank address is no error but id 0; the fallback of -1 keeps a failure from looking like
    // that 0.
    EXPECT_EQ(store::ZoekOfMaakMelder(*store_, "Iemand", "  ").value_or(-1), 0);
    EXPECT_EQ(tel("SELECT count(*) FROM users"), 0);

    int64_t agent = gebruiker("Agent", "agent@x.nl");
    EXPECT_EQ(store::ZoekOfMaakMelder(*store_, "Wie dan ook", "Agent@X.nl").value_or(0), agent);

    // Both tickets have no caller. The address of T-1 differs from the one looked up below only in
    // its capitals and must still match.
    int64_t t1 = ticket("T-1", std::nullopt, "Piet@Klant.nl");
    int64_t t2 = ticket("T-2", std::nullopt, "ander@klant.nl");
    auto melder = store::ZoekOfMaakMelder(*store_, "   ", "piet@klant.nl");
    ASSERT_TRUE(melder.has_value());
    auto g = store::HaalGebruiker(*store_, *melder);
    ASSERT_TRUE(g.has_value());
    // With a blank name, the part of the address before the @ serves as the name.
    EXPECT_EQ(g->Naam, "piet");
    EXPECT_EQ(g->Rol, "melder");
    EXPECT_EQ(g->Rollen, "melder");
    EXPECT_EQ(tel("SELECT melder_id FROM tickets WHERE id = " + std::to_string(t1)), *melder);
    // A ticket from another address stays without a caller.
    EXPECT_EQ(tel("SELECT count(*) FROM tickets WHERE melder_id IS NULL AND id = " + std::to_string(t2)), 1);
}

TEST_F(GegevensTest, RollenWijzigen) {
    int64_t id = gebruiker("Gerrit", "gerrit@x.nl", "agent");
    // Four roles go in and two come out: " manager " is trimmed and kept, while servicemanager and
    // beheerder are dropped without an error.
    ASSERT_TRUE(store::ZetRollen(*store_, id, {"agent", " manager ", "servicemanager", "beheerder"}));
    // Reads the role rows themselves, sorted so that the joined text can be compared. The base
    // role has a row here too.
    auto rollen = [&] {
        return tekst("SELECT group_concat(rol, ',') FROM (SELECT rol FROM user_rollen WHERE user_id = " +
                     std::to_string(id) + " ORDER BY rol)");
    };
    EXPECT_EQ(rollen(), "agent,manager");
    EXPECT_TRUE(store::HaalGebruiker(*store_, id)->IsManager());

    // Base role agent -> beheerder: the extra agent row goes, manager stays.
    ASSERT_TRUE(store::WijzigGebruiker(*store_, id, "Gerrit", "gerrit@x.nl", "beheerder", " "));
    EXPECT_EQ(rollen(), "beheerder,manager");
    // A blank expiry is stored as no expiry.
    EXPECT_EQ(store::HaalGebruiker(*store_, id)->Verloopt, "");

    ASSERT_TRUE(store::WijzigGebruiker(*store_, id, "Gerrit", "gerrit@x.nl", "agent", "2026-12-31T23:59:59.000Z"));
    EXPECT_EQ(store::HaalGebruiker(*store_, id)->Verloopt, "2026-12-31T23:59:59.000Z");

    // MaakAgent changes callers only.
    int64_t melder = store::ZoekOfMaakMelder(*store_, "", "m@x.nl").value();
    // The caller's own role is replaced rather than added to: the list becomes "agent", without
    // melder.
    ASSERT_TRUE(store::MaakAgent(*store_, melder));
    EXPECT_EQ(store::HaalGebruiker(*store_, melder)->Rollen, "agent");
    // For someone who is not a caller the call succeeds and changes nothing.
    ASSERT_TRUE(store::MaakAgent(*store_, id));
    EXPECT_EQ(store::HaalGebruiker(*store_, id)->Rol, "agent");
}

// One set of users seen through each list and count. Carla, a caller with an extra agent role, and
// Uit, an agent switched off, are the ones on which these differ.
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

    // Sorted by name alone. Zeger is included as beheerder; Uit is left out as inactive, and Carla
    // because her base role is melder.
    EXPECT_EQ(namenVan(store::LijstAgents(*store_)), (std::vector<std::string>{"Bob", "Zeger", "anna"}));

    EXPECT_TRUE(store::BestaatBeheerder(*store_).value());
    EXPECT_EQ(store::TelBeheerders(*store_).value(), 1);
    // Unlike the list above, this count takes in Carla and leaves out Zeger.
    EXPECT_EQ(store::TelOperationeel(*store_).value(), 3);  // anna, Bob, and the caller with an extra agent role
    (void)b;
}

// The last beheerder cannot be deleted, and nothing of a deleted user may reach a later one.
TEST_F(GegevensTest, VerwijderGebruiker) {
    int64_t b1 = gebruiker("Beheer Een", "b1@x.nl", "beheerder");
    int64_t b2 = gebruiker("Beheer Twee", "b2@x.nl", "beheerder");
    ASSERT_TRUE(store::VerwijderGebruiker(*store_, b1));
    auto laatste = store::VerwijderGebruiker(*store_, b2);
    ASSERT_FALSE(laatste.has_value());
    EXPECT_EQ(laatste.error().tekst(), "dit is de laatste beheerder");
    EXPECT_TRUE(store::HaalGebruiker(*store_, b2).has_value());
    // Deleting an id that does not exist counts as success.
    EXPECT_TRUE(store::VerwijderGebruiker(*store_, 9999).has_value());

    // A deleted owner's devices do not pass to the next user with the same id.
    int64_t piet = gebruiker("Piet", "piet@x.nl");
    // The device names its owner by address; the next line shows that it is found by that user's
    // id.
    ASSERT_TRUE(store::BewaarApparaat(*store_, {"dev-1", "Laptop", "SN1", "", "", true, "", "piet@x.nl", ""}));
    EXPECT_EQ(store::ApparatenVanGebruiker(*store_, piet).value().size(), 1u);
    ASSERT_TRUE(store::VerwijderGebruiker(*store_, piet));
    int64_t nieuw = gebruiker("Nieuw", "nieuw@x.nl");
    // SQLite hands out the highest id plus one, so the id freed by Piet comes back. The check that
    // follows means something only if this holds.
    EXPECT_EQ(nieuw, piet);
    EXPECT_TRUE(store::ApparatenVanGebruiker(*store_, nieuw).value().empty());
}

// Follows the source of a photo through its states, from the directory to the user's own and then
// removed, and checks at each one whether the user is offered for a new fetch.
TEST_F(GegevensTest, FotoToestanden) {
    nu = std::chrono::system_clock::now();
    int64_t id = gebruiker("Foto", "foto@x.nl");
    sql("UPDATE users SET entra_id = 'e-1' WHERE id = " + std::to_string(id));
    // A user is a candidate when the last attempt lies before the cutoff, seven days before `nu`.
    // Moving `nu` eight days on therefore makes an attempt old enough.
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

    // A photo the user chose takes precedence: after eight more days there is still no candidate,
    // and an empty answer from the directory does not clear it.
    ASSERT_TRUE(store::ZetFoto(*store_, id, "avatars/eigen.png", "image/png"));
    nu += std::chrono::hours(24 * 8);
    EXPECT_EQ(kandidaten(), 0u);
    store::ZetFotoUitEntra(*store_, id, "", "");
    EXPECT_EQ(store::HaalGebruiker(*store_, id)->Foto, "avatars/eigen.png");

    ASSERT_TRUE(store::VerwijderFoto(*store_, id));
    // Removal leaves a mark of its own instead of an empty source, and a user with that mark is
    // not offered for fetching.
    EXPECT_EQ(tekst("SELECT foto_bron FROM users"), "weg");
    EXPECT_EQ(kandidaten(), 0u);

    ASSERT_TRUE(store::ZetTaal(*store_, id, "en"));
    EXPECT_EQ(store::TaalVan(*store_, id).value(), "en");
    ASSERT_TRUE(store::ZetTaal(*store_, id, ""));
    // An empty language is stored as NULL, not as empty text.
    EXPECT_EQ(tel("SELECT count(*) FROM users WHERE taal IS NULL"), 1);
}

}  // namespace
}  // namespace orvanta::store
