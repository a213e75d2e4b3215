/*
 * Checks that the shipped Dutch and English language files, the text tables in the code, the C++
 * sources and the templates agree with each other. The file tests load bundles through Controleer
 * and compare keys, plural forms and format verbs. The source tests work in stages: a
 * regular-expression scanner lists the texts or keys that have no entry, a test on a small sample
 * shows that it finds them, and a further test runs it over the real tree, where the list must be
 * empty.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <set>

#include "i18n/catalogus.h"
#include "i18n/schermteksten.h"
#include "i18n/testhulp.h"

namespace orvanta::i18n {
namespace {

using testhulp::bronMap;
using testhulp::leesBestand;

// Loads a shipped file without a reference bundle. If the check yields no bundle, the test is
// marked as failed but goes on with an empty one.
Bundel shipped(const char* code) {
    auto c = Controleer(code, leesBestand(bronMap() / "talen" / (std::string(code) + ".json")), {});
    EXPECT_TRUE(c.bundel) << code;
    return c.bundel.value_or(Bundel{});
}

// Pins the derived keys, in table order. Language files refer to texts by these keys, so a changed
// Dutch text can change its key and detach the translations stored under the old one. No key here
// has more than 48 characters after "tekst.", apart from the "_2" that keeps two texts with the
// same derived key apart.
TEST(ScreenTexts, KeysAreDerivedFromTheDutchTexts) {
    const std::vector<std::string> verwacht = {
        "tekst.teams_chat_met_s",
        "tekst.teams_chat",
        "tekst.teams_kanaal_s",
        "tekst.teams_kanaal",
        "tekst.mail_van_s",
        "tekst.mail",
        "tekst.portaal",
        "tekst.deze_teams_chat",
        "tekst.dit_ticket_hoort_niet_meer_bij_een_chat",
        "tekst.dit_ticket_hoort_niet_bij_een_kanaal",
        "tekst.posten_in_het_kanaal_staat_uit_zet_dat_aan_bij_k",
        "tekst.het_teams_kanaal",
        "tekst.dit_is_geen_geldig_cc_adres_s",
        "tekst.maximaal_tien_cc_adressen",
        "tekst.s_te_laat",
        "tekst.over_s",
        "tekst.1_minuut",
        "tekst.d_minuten",
        "tekst.1_uur",
        "tekst.d_uur",
        "tekst.1_dag",
        "tekst.d_dagen",
        "tekst.te_laat",
        "tekst.vandaag",
        "tekst.morgen",
        "tekst.nog_geen_data",
        "tekst.1f_uur",
        "tekst.1f_dagen",
        "tekst.de_tekst_naar_de_ai_was_leeg",
        "tekst.rapportage",
        "tekst.rapportage_2",
        "tekst.t_m",
        "tekst.binnen",
        "tekst.opgelost",
        "tekst.gesloten",
        "tekst.nog_open",
        "tekst.gem_eerste_reactie_uur",
        "tekst.gem_doorlooptijd_uur",
        "tekst.op_tijd",
        "tekst.met_deadline",
        "tekst.per_team",
        "tekst.per_agent",
        "tekst.per_categorie",
        "tekst.per_prioriteit",
        "tekst.per_soort",
        "tekst.aantal",
        "tekst.dag",
        "tekst.kerncijfers",
        "tekst.binnengekomen",
        "tekst.gem_eerste_reactie",
        "tekst.gem_doorlooptijd",
        "tekst.uur",
        "tekst.op_tijd_opgelost",
        "tekst.d_van_d_d",
        "tekst.kies_een_bestand",
        "tekst.s_s_d_teksten_d_nog_niet_vertaald_d_onbekende_sl",
        "tekst.poort_d_is_niet_te_gebruiken_v",
        "tekst.zoeken_in_microsoft_365_lukte_niet_s",
        "tekst.certificaat_gemaakt_download_het_en_zet_het_in_e",
        "tekst.deze_code_is_al_gebruikt_vraag_een_nieuwe_code_a",
        "tekst.de_code_is_verlopen_15_minuten_vraag_een_nieuwe",
        "tekst.de_aanmelding_is_verlopen_of_hoort_bij_een_ander",
        "tekst.microsoft_heeft_nog_geen_toestemming_voor_deze_r",
        "tekst.vul_eerst_het_mailboxadres_in",
        "tekst.mailbox_koppelen_mislukt_s",
        "tekst.vul_eerst_het_microsoft_365_domein_in_bijvoorbee",
        "tekst.vul_het_adres_van_de_gedeelde_postbus_in_bijvoor",
        "tekst.vraag_eerst_een_nieuwe_code_aan",
        "tekst.kies_eerst_het_account_voor_contact_met_melders",
        "tekst.dit_account_mag_geen_toestemming_geven_voor_de_o",
        "tekst.microsoft_vraagt_eerst_toestemming_van_een_behee",
        "tekst.toestemming_gegeven_kon_niet_controleren_welk_ac",
        "tekst.het_account_dat_is_aangemeld_kon_niet_worden_vas",
        "tekst.dat_lijkt_geen_client_id_je_vindt_hem_bij_entra",
        "tekst.vul_ook_de_directory_tenant_id_in_die_staat_in_e",
        "tekst.dat_is_geen_geldige_directory_tenant_id_of_domei",
        "tekst.vul_het_e_mailadres_van_het_account_in_bijvoorbe",
        "tekst.de_koppeling_is_gewist_de_app_registratie_en_je",
        "tekst.kies_eerst_een_team",
        "tekst.je_bent_aangemeld_als_s_maar_het_servicedesk_acc",
        "tekst.de_vorige_poging_is_afgebroken_probeer_het_opnie",
        "tekst.vul_een_netbird_token_in",
        "tekst.vul_eerst_een_netbird_token_in",
        "tekst.kies_eerst_de_groep_waarin_deze_server_moet_kome",
        "tekst.dat_lijkt_geen_geldige_netbird_setupkey",
        "tekst.remote_access_kan_alleen_op_de_windows_versie",
        "tekst.voor_een_sleutel_voor_een_supportmedewerker_is_e",
        "tekst.inlogcode_brennick",
        "tekst.je_inlogcode_is_s_de_code_is_15_minuten_geldig_e",
        "tekst.nieuw_wachtwoord_brennick",
        "tekst.je_code_is_s_vul_hem_in_op_de_pagina_nieuw_wacht",
        "tekst.uitnodiging_brennick",
        "tekst.welkom_bij_s",
        "tekst.ga_naar_brennick_vraag_je_beheerder_om_het_adr",
        "tekst.open_s_aanmelden_en_vul_je_e_mailadres_en_deze_c",
        "tekst.de_code_is_7_dagen_geldig_daarna_kies_je_hoe_je",
        "tekst.de_code_is_7_dagen_geldig_daarna_kies_je_hoe_je_2",
    };
    std::vector<std::string> sleutels;
    for (const auto& r : SchermTeksten()) sleutels.push_back(r.sleutel);
    EXPECT_EQ(sleutels, verwacht);
    // The count is pinned too: adding or removing an error row means changing this number.
    EXPECT_EQ(FoutTeksten().size(), 71u);

    EXPECT_EQ(SleutelVoor("Rapportage"), "tekst.rapportage");
    // Each run of characters other than ASCII letters and digits becomes one underscore, and none
    // is left at either end. The accented letters fall in such a run, so of the first word only
    // "n" remains; "%d" leaves "d" and "(x)!" leaves "x".
    EXPECT_EQ(SleutelVoor("  --Één %d, (x)!  "), "tekst.n_d_x");
    // "Rapportage" and "rapportage" derive the same key, so the later row carries "_2". The lookup
    // by text is case-sensitive and finds the right one of the two.
    EXPECT_EQ(SchermTekstSleutel("rapportage"), "tekst.rapportage_2");
    EXPECT_EQ(SchermTekstSleutel("Maximaal tien CC-adressen"), std::nullopt);  // exact, punctuation included
    EXPECT_EQ(FoutTekstSleutel("opslaan mislukt"), "foutmelding.opslaan");
}

// The shipped Dutch "tekst." entries are exactly the screen-text table (the tool
// taal_teksten rewrites them from the constants).
TEST(ShippedFiles, DutchScreenTextsMatchTheConstants) {
    Bundel nl = shipped("nl");
    // Comparing two whole maps catches both directions: an entry in the file without a row in the
    // table, and a row without an entry or with a different text.
    std::map<std::string, std::string> inBestand, inTabel;
    // Only the plain form is taken, so a "tekst." entry written with plural forms would not equal
    // its table row.
    for (const auto& [k, t] : nl)
        if (k.starts_with("tekst.")) inBestand[k] = t.Gewoon;
    for (const auto& r : SchermTeksten()) inTabel[r.sleutel] = std::string(r.nl);
    EXPECT_EQ(inBestand, inTabel);
    // For error texts only the presence of the key is checked, because the Dutch sentence shown
    // may differ from the message in the code: "opslaan mislukt" is shown as "Opslaan is niet
    // gelukt."
    for (const auto& r : FoutTeksten()) EXPECT_TRUE(nl.contains(r.sleutel)) << r.sleutel;
    EXPECT_EQ(nl.at("foutmelding.opslaan").Gewoon, "Opslaan is niet gelukt.");
    EXPECT_EQ(nl.at("foutmelding.alleen_beheerder").Gewoon, foutmelding::AlleenBeheerder);
}

TEST(ShippedFiles, EnglishIsCompleteAndPassesTheChecks) {
    Bundel nl = shipped("nl");
    // The Dutch bundle is the reference here, so English is measured against the Dutch keys. The
    // three lists are checked separately, so a failure shows which kind of difference was found.
    auto c = Controleer("en", leesBestand(bronMap() / "talen/en.json"), nl);
    EXPECT_THAT(c.uitslag.Fouten, ::testing::IsEmpty());
    EXPECT_THAT(c.uitslag.Ontbreekt, ::testing::IsEmpty());
    EXPECT_THAT(c.uitslag.Onbekend, ::testing::IsEmpty());
    for (const auto& [k, t] : *c.bundel) EXPECT_FALSE(t.leeg()) << k;

    // Keys that must have plural forms in both languages. Turning one into a plain text fails the
    // loop below, even when both files are changed alike.
    const char* meervoud[] = {"mailfilter.proef",
                              "aiclient.status_klaar",
                              "csvimport.behandelaar_tickets",
                              "talen.bron.aanpassingen",
                              "ai_controle.bronnen",
                              "archief.aantal",
                              "import.aantal_gebruikers",
                              "import.gasten",
                              "import.zonder_adres",
                              "import.niet_gevonden",
                              "melders.aantal_apparaten",
                              "probleem.gesloten",
                              "probleem.andere_teams",
                              "problemen.aantal_tickets",
                              "profiel.tfa_aan",
                              "instellingen.gelijkgezet",
                              "instellingen.ontvangers",
                              "instellingen.in_archief",
                              "instellingen.backups_stand",
                              "koppelingen.geindexeerd",
                              "koppelingen.aantal_brokken",
                              "notificatie.manager_over",
                              "notificatie.sm_geen_eigenaar"};
    for (const auto* bundel : {&nl, &*c.bundel}) {
        for (const char* k : meervoud) {
            // This has to be an ASSERT: the at() calls below need the key to exist.
            ASSERT_TRUE(bundel->contains(k)) << k;
            // An entry with plural forms leaves the plain text empty, and its form for larger
            // numbers has to show the number through {n}.
            EXPECT_TRUE(bundel->at(k).Gewoon.empty()) << k;
            EXPECT_THAT(bundel->at(k).Meer, ::testing::HasSubstr("{n}")) << k;
        }
    }
    EXPECT_EQ(nl.at("taal.naam").Gewoon, "Nederlands");
    EXPECT_EQ(c.bundel->at("taal.naam").Gewoon, "English");
}

// The verbs of a format in the order they are filled.
std::vector<std::string> werkwoorden(std::string_view formaat) {
    // Matches "%%" or a percent sign with optional flags, width and precision and one letter. "%%"
    // is taken as a unit, so "%d van %d (%d%%)" gives "%d", "%d", "%d", "%%", and "%%d" gives no
    // "%d". A space is a valid flag, so a bare "5% van" would give "% v".
    static const RE2 verb(R"((%(?:%|[-+ #0]*[0-9]*(?:\.[0-9]+)?[a-zA-Z])))");
    std::vector<std::string> uit;
    re2::StringPiece rest(formaat.data(), formaat.size());
    std::string v;
    while (RE2::FindAndConsume(&rest, verb, &v)) uit.push_back(v);
    return uit;
}

// Arguments are filled by position, so a translation may not reorder, drop or add verbs. The lists
// are compared in order and include "%%", so literal percent signs must match as well.
TEST(ShippedFiles, EnglishFormatsKeepTheDutchVerbs) {
    Bundel en = shipped("en");
    for (const auto& r : SchermTeksten())
        EXPECT_EQ(werkwoorden(en.at(r.sleutel).Gewoon), werkwoorden(r.nl)) << r.sleutel;
}

// The literal texts in C++ source `bron` that are handed to the translation
// functions but are not rows of the screen-text table: they would silently stay
// Dutch. A call with two literal texts (Dutch and English side by side) is a
// different helper, not the catalogue's. A literal followed by "+" is the start
// of a longer text: only "<row prefix>: " + cause can be checked.
std::vector<std::string> onvertaalbaar(const std::string& bron) {
    // Takes a call's first run of adjacent literals, then notes whether a comma with another
    // literal or a "+" follows. The part before the literals may hold no semicolon or quote, so a
    // call without a literal, such as zeg(r, tekst::Vandaag);, cannot run on into the next
    // statement and borrow its text.
    static const RE2 aanroep(
        R"re(\b(?:zeg|zegf|zegIn|zegfIn|ZegIn|ZegfIn)\s*\([^;"]*?((?:"(?:[^"\\]|\\.)*"\s*)+)(,\s*"|\+)?)re");
    // Picks the contents out of one literal at a time. The pieces are joined below, as C++ itself
    // joins adjacent literals.
    static const RE2 stuk(R"re("((?:[^"\\]|\\.)*)")re");
    std::vector<std::string> uit;
    re2::StringPiece rest(bron);
    std::string literals, volgend;
    // Each match moves `rest` forward, which ends the loop. `volgend` is empty when neither a
    // second literal nor a "+" follows.
    while (RE2::FindAndConsume(&rest, aanroep, &literals, &volgend)) {
        if (volgend.starts_with(",")) continue;
        std::string tekst, s;
        re2::StringPiece l(literals);
        while (RE2::FindAndConsume(&l, stuk, &s)) tekst += s;
        // Newlines have to be replaced before the general rule, which would turn "\n" into a plain
        // "n".
        RE2::GlobalReplace(&tekst, R"(\\n)", "\n");
        RE2::GlobalReplace(&tekst, R"(\\(.))", "\\1");
        bool goed;
        // "Zoeken in Microsoft 365 lukte niet: " passes because the table has that prefix with
        // "%s" after it; "Bestaat niet: " has no such row and is reported. A start that does not
        // end in ": " is accepted unchecked.
        if (volgend == "+")
            goed = !tekst.ends_with(": ") || SchermTekstSleutel(tekst + "%s");
        else
            goed = SchermTekstSleutel(tekst).has_value();
        if (!goed) uit.push_back(tekst);
    }
    return uit;
}

// Of the nine calls in the sample, three must be reported, in source order. The others cover a
// plain row, a format with arguments, split literals with escapes, a known prefix, a pair of texts
// and a constant. The last call differs from a table row only in its capital letters and must
// still be reported.
TEST(SourceTree, UntranslatableLiteralsAreFound) {
    const std::string bron = R"cpp(
        zeg(r, "Maximaal tien CC-adressen.");
        auto a = zegf(r, "%d van %d (%d%%)", 1, 2, 50);
        zegIn(taal,
              "Je inlogcode is %s.\n\nDe code is 15 minuten geldig en werkt één keer.\n\n"
              "Heb je dit niet aangevraagd? Dan kun je deze mail negeren.");
        zeg(r, "Zoeken in Microsoft 365 lukte niet: " + fout.tekst());
        zeg(r, "Bestaat niet: " + x);
        zeg(r, "Niet in de tabel.");
        zeg("nl", "en");
        zeg(r, tekst::Vandaag);
        ZegfIn(cat, taal, "maximaal tien cc-adressen.", {});
    )cpp";
    EXPECT_THAT(onvertaalbaar(bron),
                ::testing::ElementsAre("Bestaat niet: ", "Niet in de tabel.", "maximaal tien cc-adressen."));
}

// Every literal text that server code hands to the translation functions must
// be a row of the screen-text table.
TEST(SourceTree, TranslatedLiteralsAreInTheTable) {
    // Counts the scanned files, so that a wrong source path, which finds nothing to complain
    // about, does not pass as success.
    int bestanden = 0;
    for (const char* deel : {"internal", "cmd"}) {
        // Iterating over a directory that does not exist would throw, so it is skipped.
        if (!std::filesystem::exists(bronMap() / deel)) continue;
        for (const auto& e : std::filesystem::recursive_directory_iterator(bronMap() / deel)) {
            auto naam = e.path().filename().string();
            // Test sources are left out because they hold unknown texts on purpose, as the sample
            // above does. Only .cpp files are read, so literals in headers are not checked.
            if (e.path().extension() != ".cpp" || naam.ends_with("_test.cpp")) continue;
            ++bestanden;
            EXPECT_THAT(onvertaalbaar(leesBestand(e.path())), ::testing::IsEmpty()) << e.path();
        }
    }
    EXPECT_GT(bestanden, 0);
}

// The keys a template asks for with "t" or "zin" that `bundel` lacks ("tl"
// brings its own fallback text).
std::vector<std::string> ontbrekendeSleutels(const std::string& sjabloon, const Bundel& bundel) {
    // Expects the function name, one argument without spaces (the language) and then a quoted key
    // with at least one dot. "tl" does not match, since white space must follow the "t". A key
    // held in a variable or written without a dot is not seen.
    static const RE2 sleutel(R"re(\b(?:t|zin)\s+\S+\s+"([a-z0-9_]+(?:\.[a-z0-9_]+)+)")re");
    std::vector<std::string> uit;
    re2::StringPiece rest(sjabloon);
    std::string k;
    // A missing key is listed once for each place that uses it.
    while (RE2::FindAndConsume(&rest, sleutel, &k))
        if (!bundel.contains(k)) uit.push_back(k);
    return uit;
}

// The sample has a plain key, a plural key with extra arguments after it, two missing keys and a
// missing "tl" key. Only the two missing keys asked for with "zin" and "t" may be reported.
TEST(SourceTree, MissingTemplateKeysAreFound) {
    Bundel b;
    b["menu.handleiding"] = {"Handleiding", "", ""};
    b["archief.aantal"] = {"", "een", "{n}"};
    const std::string sjabloon = R"(<h1>{{t .Taal "menu.handleiding"}}</h1>
        <p>{{t $.Taal "archief.aantal" "n" .N}} {{zin .Taal "zin.ontbreekt" "x" 1}}</p>
        {{tl .Taal "mag.ontbreken" "standaard"}} {{t .Taal "weg.sleutel"}})";
    EXPECT_THAT(ontbrekendeSleutels(sjabloon, b), ::testing::ElementsAre("zin.ontbreekt", "weg.sleutel"));
}

// Every key the templates ask for exists in both shipped files.
TEST(SourceTree, TemplateKeysExist) {
    Bundel nl = shipped("nl"), en = shipped("en");
    // Without a templates directory the test is reported as skipped, not as passed.
    if (!std::filesystem::exists(bronMap() / "templates")) GTEST_SKIP() << "no templates yet";
    for (const auto& e : std::filesystem::recursive_directory_iterator(bronMap() / "templates")) {
        // Directories are passed over, but every regular file is read, whatever its extension.
        if (!e.is_regular_file()) continue;
        std::string inhoud = leesBestand(e.path());
        // Each language is checked on its own, so a key that only one of the files lacks still
        // fails.
        EXPECT_THAT(ontbrekendeSleutels(inhoud, nl), ::testing::IsEmpty()) << e.path();
        EXPECT_THAT(ontbrekendeSleutels(inhoud, en), ::testing::IsEmpty()) << e.path();
    }
}

}  // namespace
}  // namespace orvanta::i18n
