// The CSV import page through the whole request chain, and its choice and assignee rules.
#include "web/koppelingen/csvimport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "csvimport/uploads.h"
#include "store/gebruikers.h"
#include "store/toestand.h"
#include "web/desk_testhulp.h"

namespace orvanta::web {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

// A ticket export of another desk: ten rows, two assignees, dates and statuses of its own.
const std::string kZendesk =
    "Id,Subject,Requester,Requester email,Assignee,Status,Priority,Created at,Solved at,Requester id,Via\n"
    "101,Printer kapot,An de Vries,an@klant.nl,Piet Agent,open,high,2024-03-05 10:00,,9,email\n"
    "102,Scherm zwart,Bob Bos,bob@klant.nl,Piet Agent,solved,low,2024-03-06 11:00,2024-03-07 12:00,9,web\n"
    "103,Wachtwoord,Cor,cor@klant.nl,Onbekende Olga,pending,normal,2024-03-07 09:00,,9,email\n"
    "104,Koffie,Dirk,dirk@klant.nl,Klaas Kwijt,new,low,2024-03-08 09:00,,9,email\n"
    "105,Vijf,Eva,eva@klant.nl,,new,low,2024-03-08 09:00,,9,email\n"
    "106,Zes,Eva,eva@klant.nl,,new,low,2024-03-08 09:00,,9,email\n"
    "107,Zeven,Eva,eva@klant.nl,,new,low,2024-03-08 09:00,,9,email\n"
    "108,Acht,Eva,eva@klant.nl,,new,low,2024-03-08 09:00,,9,email\n"
    "109,Negen,Eva,eva@klant.nl,,new,low,2024-03-08 09:00,,9,email\n"
    "110,Tien,Eva,eva@klant.nl,,closed,low,2024-03-08 09:00,2024-03-09 09:00,9,email\n";

// Each test starts with an administrator's session and drives the page by requests. The helpers
// form a chain: upload gives the redirect's address, sleutelUit takes the stored file's key from
// it, and that key goes to the count route, importeer or pad. ticketOp and laatsteImport read the
// database directly, so what was written is checked apart from what the page says.
class CsvImport : public test::DeskTest {
  protected:
    void SetUp() override {
        DeskTest::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so without this
        // check sessie would run on a desk that did not start.
        ASSERT_FALSE(HasFailure());
        beheer_ = sessie("Beheer", "beheer@desk.nl", "beheerder", {}, &beheerID_);
    }
    int64_t beheerID() const { return beheerID_; }
    // Uploads `inhoud`; gives the redirect's target.
    std::string upload(const std::string& inhoud, const http::Values& velden) {
        // The base class must be named here: this class's own upload hides the base one.
        auto a = DeskTest::upload("/koppelingen/csv/upload", {{"bestand", "export.csv", inhoud}}, velden, beheer_);
        // EXPECT and not ASSERT, because gtest's fatal assertions cannot be used in a function
        // that returns a value.
        EXPECT_EQ(a.status, 303);
        return std::string(a.headers.Get("Location"));
    }
    static std::string sleutelUit(const std::string& adres) {
        // For an address without "?", npos + 1 wraps to 0, so the whole text is parsed as a query
        // and substr does not throw.
        return std::string(http::ParseQuery(adres.substr(adres.find('?') + 1)).Get("bestand"));
    }
    std::string pad(const std::string& sleutel) { return csvPad(map_.pad().string(), sleutel); }
    // status|created_at|assignee id|channel of the ticket with this subject.
    std::string ticketOp(std::string_view onderwerp) {
        // In SQL one NULL makes the whole concatenation NULL, so an unassigned ticket needs the
        // coalesce to read as 0. The date is cut to ten characters to keep the time out of the
        // comparison. A result looks like "opgelost|2024-03-06|7|zendesk".
        auto r = db_->Lees([&](sqlite::Database& db) {
            return db.queryText(
                "SELECT status || '|' || substr(created_at, 1, 10) || '|' || coalesce(toegewezen_id, 0) || '|' || "
                "kanaal FROM tickets WHERE onderwerp = ?",
                onderwerp);
        });
        // A read that yields no value becomes "geen", which a test can compare like any other
        // outcome to show that a ticket was not imported.
        return r.value_or("geen");
    }
    // The defaults fit kZendesk; other files must name their own kind and package. The response is
    // the redirect itself, not the page behind it, so tests can check its Location.
    http::ClientResponse importeer(std::string sleutel,
                                   std::initializer_list<std::pair<std::string, std::string>> extra,
                                   std::string soort = "tickets", std::string profiel = "zendesk") {
        http::Values v = test::V({{"bestand", sleutel}, {"soort", soort}, {"profiel", profiel}});
        // Extra fields are added after the three fixed ones, under names such as "k1" for a
        // column's role or "ag:Piet Agent" for an assignee.
        for (const auto& [k, w] : extra) v.Add(k, w);
        return post("/koppelingen/csv/importeren", v, beheer_);
    }
    // The last import's counts as its record keeps them.
    std::optional<store::ImportUitkomst> laatsteImport() {
        // Without a record the text of a default Toestand goes to the parser, so callers assert
        // that there is a value before they read counts from it.
        return uitkomstUitJSON(
            store::HaalToestand(*db_, store::toestand::CsvImport).value_or(store::Toestand{}).Waarde);
    }
    void sql(const std::string& tekst) {
        auto r = db_->Schrijf([&](sqlite::Database& d) { return d.exec(tekst); });
        // A failure here ends only this helper; the test carries on, already marked as failed.
        ASSERT_TRUE(r.has_value()) << tekst << ": " << r.error().tekst();
    }
    std::string beheer_;
    int64_t beheerID_ = 0;
};

TEST_F(CsvImport, UploadRaadtHetPakketEnBewaartHetBestandAfgeschermd) {
    const std::string adres = upload(kZendesk, test::V({{"soort", "tickets"}, {"profiel", "auto"}}));
    const std::string sleutel = sleutelUit(adres);
    // Fatal, because the key is used below to build the path and the expected address.
    ASSERT_TRUE(csvimport::GeldigeSleutel(sleutel)) << adres;
    // The query's keys in alphabetical order.
    EXPECT_EQ(adres, "/koppelingen/csv?bestand=" + sleutel + "&geraden=1&profiel=zendesk&soort=tickets");
    struct stat st {};
    ASSERT_EQ(::stat(pad(sleutel).c_str(), &st), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions: the file is for
    // its owner only, and so is the folder checked next.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(csvimport::ImportMap(map_.pad().string()).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    auto pagina = get(adres, beheer_);
    ASSERT_EQ(pagina.status, 200);
    EXPECT_THAT(pagina.body, HasSubstr("id=\"csv-geraden\""));
    size_t rijen = 0;
    // The text starts at the first table body, and the loop stops at that body's end, so rows of
    // later tables are not counted. The file has ten rows and the preview shows 8 of them.
    const std::string tbody = pagina.body.substr(pagina.body.find("<tbody>"));
    for (size_t p = tbody.find("<tr>"); p != std::string::npos && p < tbody.find("</tbody>");
         p = tbody.find("<tr>", p + 1))
        ++rijen;
    EXPECT_EQ(rijen, 8u);

    // An explicit choice is no guess; "auto" with headers of no package keeps the general one.
    EXPECT_THAT(upload(kZendesk, test::V({{"soort", "tickets"}, {"profiel", "jira"}})), Not(HasSubstr("geraden")));
    // No package is posted here, which is treated as a request to guess. No package fits these
    // headers, so the address carries geraden=1 together with the general package.
    const std::string algemeen = upload("Onderwerp;Status\nA;open\n", test::V({{"soort", "tickets"}}));
    EXPECT_THAT(algemeen, HasSubstr("geraden=1&profiel=algemeen"));
    // geraden=1 alone is not enough for the notice: with the general package there is no
    // recognised package to announce.
    EXPECT_THAT(get(algemeen, beheer_).body, Not(HasSubstr("id=\"csv-geraden\"")));
}

// A count of one is said in the singular.
TEST_F(CsvImport, EenTellingVanEenStaatInHetEnkelvoud) {
    // The second row has an empty subject, which is a required field, so exactly one of the two
    // rows is skipped.
    const std::string sleutel =
        sleutelUit(upload("Onderwerp;Status\nA;open\n;open\n", test::V({{"soort", "tickets"}})));
    auto telling = get("/koppelingen/csv/telling?bestand=" + sleutel + "&soort=tickets&profiel=algemeen", beheer_);
    EXPECT_THAT(telling.body, HasSubstr("Eén regel overgeslagen"));
    EXPECT_THAT(telling.body, Not(HasSubstr("1 regels")));
}

TEST_F(CsvImport, TellingVolgtDeKeuzeEnImportSchrijftDeTickets) {
    int64_t piet = 0, klaas = 0;
    // Both agents must exist before the count and the import, since kZendesk has only assignee
    // names and recognition has to find an agent by that name.
    sessie("Piet Agent", "piet@desk.nl", "agent", {}, &piet);
    sessie("Klaas Kwijt", "klaas@desk.nl", "agent", {}, &klaas);
    const std::string sleutel = sleutelUit(upload(kZendesk, test::V({{"soort", "tickets"}})));
    const std::string basis = "/koppelingen/csv/telling?bestand=" + sleutel + "&soort=tickets&profiel=zendesk";

    auto telling = get(basis, beheer_);
    ASSERT_EQ(telling.status, 200);
    EXPECT_THAT(telling.body, HasSubstr("data-tel=\"nieuw\""));
    // The field's name is "ag:" followed by the assignee key, the same form in which importeer
    // sends a choice back.
    EXPECT_THAT(telling.body, HasSubstr("name=\"ag:Piet Agent\""));
    // The subject column skipped: the required field is missing and nothing is counted.
    auto zonder = get(basis + "&k1=overslaan", beheer_);
    // Column numbers start at 0, so k1 is "Subject" in kZendesk. The choice for one column
    // overrides what the package would make of it.
    EXPECT_THAT(zonder.body, HasSubstr("data-ontbreekt"));
    EXPECT_THAT(zonder.body, Not(HasSubstr("data-telling")));
    // The import checks the required fields itself and does not rely on the count panel. It
    // refuses before writing, and the upload stays so that the administrator can correct the
    // columns and try again.
    EXPECT_EQ(importeer(sleutel, {{"k1", "overslaan"}}).headers.Get("Location"), "/koppelingen/csv?fout=opnieuw");
    EXPECT_TRUE(fs::exists(pad(sleutel)));
    EXPECT_EQ(ticketOp("Printer kapot"), "geen");

    // Piet recognised; Klaas set to nobody although an agent of that name exists.
    auto a = importeer(sleutel, {{"ag:Klaas Kwijt", "0"}});
    EXPECT_EQ(a.headers.Get("Location"), "/koppelingen/csv?klaar=1&soort=tickets");
    // A finished import removes the upload, in contrast to the refused one above.
    EXPECT_FALSE(fs::exists(pad(sleutel)));
    // The package translates the other desk's statuses: open becomes in_behandeling, solved
    // opgelost, pending wacht and new nieuw. The creation date comes from the file, not from the
    // moment of import.
    EXPECT_EQ(ticketOp("Printer kapot"), "in_behandeling|2024-03-05|" + std::to_string(piet) + "|zendesk");
    EXPECT_EQ(ticketOp("Scherm zwart"), "opgelost|2024-03-06|" + std::to_string(piet) + "|zendesk");
    // No agent is called Onbekende Olga, so the ticket comes in unassigned and her name is
    // reported in the outcome.
    EXPECT_EQ(ticketOp("Wachtwoord"), "wacht|2024-03-07|0|zendesk");
    EXPECT_EQ(ticketOp("Koffie"), "nieuw|2024-03-08|0|zendesk");

    const auto klaar = laatsteImport();
    ASSERT_TRUE(klaar);
    EXPECT_EQ(klaar->Nieuw, 10);
    // Klaas Kwijt is not in this list although his ticket has no agent either: choosing nobody is
    // an answer, not an unknown name.
    EXPECT_EQ(klaar->OnbekendeAgenten, std::vector<std::string>{"Onbekende Olga"});
    auto resultaat = get("/koppelingen/csv?klaar=1&soort=tickets", beheer_);
    EXPECT_THAT(resultaat.body, HasSubstr("id=\"csv-klaar\""));
    EXPECT_THAT(resultaat.body, HasSubstr("action=\"/koppelingen/csv/upload\""));
    // The stored file is gone: a page left open says so.
    EXPECT_THAT(get("/koppelingen/csv?bestand=" + sleutel, beheer_).body, HasSubstr("er niet meer"));

    // The same file again brings no new tickets.
    const std::string tweede = sleutelUit(upload(kZendesk, test::V({{"soort", "tickets"}})));
    importeer(tweede, {{"ag:Klaas Kwijt", "0"}});
    const auto opnieuw = laatsteImport();
    ASSERT_TRUE(opnieuw);
    EXPECT_EQ(opnieuw->Nieuw, 0);
    // The ten rows may be split between unchanged and updated in whatever way; what matters is
    // that each finds its existing ticket.
    EXPECT_EQ(opnieuw->Ongewijzigd + opnieuw->Bijgewerkt, 10);
}

// A failed row is named by its key and the kind of failure in the reader's language; the
// database's own words stay in the log.
TEST_F(CsvImport, MislukteRijenStaanInDeTaalVanDeLezer) {
    // The trigger stops only the insert of row 104. RAISE(ABORT) undoes that one statement and
    // leaves the transaction open, so the other rows can still be stored.
    sql("CREATE TRIGGER weiger BEFORE INSERT ON tickets WHEN new.onderwerp = 'Koffie' "
        "BEGIN SELECT RAISE(ABORT, 'interne trigger weigert'); END");
    const std::string sleutel = sleutelUit(upload(kZendesk, test::V({{"soort", "tickets"}})));
    // A failed row does not make the import fail: the redirect is the one for a finished import,
    // and the failure is part of the outcome.
    EXPECT_EQ(importeer(sleutel, {}).headers.Get("Location"), "/koppelingen/csv?klaar=1&soort=tickets");
    const auto klaar = laatsteImport();
    ASSERT_TRUE(klaar);
    EXPECT_EQ(klaar->Mislukt, 1);
    ASSERT_EQ(klaar->Fouten.size(), 1u);
    EXPECT_EQ(klaar->Fouten[0].Sleutel, "104");
    EXPECT_TRUE(klaar->Fouten[0].Detail.empty()) << "the error's text is not stored";
    for (const std::string taal : {"nl", "en"}) {
        // The import ran once and its record is not touched between the two rounds. Only the
        // reader's language changes, so the stored code has to be translated when the page is
        // shown.
        ASSERT_TRUE(store::ZetTaal(*db_, beheerID(), taal));
        const std::string pagina = get("/koppelingen/csv?klaar=1&soort=tickets", beheer_).body;
        EXPECT_THAT(pagina, HasSubstr("<li>104: " + web_->talen().T(taal, klaar->Fouten[0].Code) + "</li>")) << taal;
        EXPECT_THAT(pagina, Not(HasSubstr("interne trigger"))) << taal;
    }
}

// An outcome that cannot be recorded is said as such, not hidden behind an earlier import's.
TEST_F(CsvImport, EenUitkomstDieNietBewaardKanWordenWordtGezegd) {
    // An earlier outcome must already be there: the trigger below fires on UPDATE, so a first
    // record, which is an insert, would pass it. The 7 stands for the old count that must not be
    // presented as this import's result.
    ASSERT_TRUE(store::ZetToestand(*db_, store::toestand::CsvImport, store::ToestandSoort::ok, "",
                                   uitkomstJSON({.Soort = "tickets", .Nieuw = 7})));
    sql("CREATE TRIGGER weiger BEFORE UPDATE ON toestand WHEN new.onderwerp = 'csv_import' "
        "BEGIN SELECT RAISE(ABORT, 'interne trigger weigert'); END");
    const std::string sleutel = sleutelUit(upload(kZendesk, test::V({{"soort", "tickets"}})));
    EXPECT_EQ(importeer(sleutel, {}).headers.Get("Location"), "/koppelingen/csv?fout=uitkomst");
    ASSERT_TRUE(store::ZetTaal(*db_, beheerID(), "en"));
    const std::string pagina = get("/koppelingen/csv?fout=uitkomst", beheer_).body;
    EXPECT_THAT(pagina, HasSubstr(web_->talen().T("en", "csvimport.fout_uitkomst")));
    EXPECT_THAT(pagina, Not(HasSubstr("interne trigger")));
}

// A full disk: what could not be stored is said in the reader's language, either for the
// rows or for the whole import, never in the database's own words.
TEST_F(CsvImport, EenVolleSchijfWordtGezegd) {
    std::string bestand = "Onderwerp;Omschrijving\n";
    // The descriptions alone take 300 x 2048 = 614,400 bytes, so the import cannot do without new
    // pages.
    for (int i = 0; i < 300; ++i) bestand += "Rij " + std::to_string(i) + ";" + std::string(2048, 'x') + "\n";
    const std::string sleutel = sleutelUit(upload(bestand, test::V({{"soort", "tickets"}})));
    // VACUUM gives free pages back to the file system. Otherwise the rows could fill those first
    // and the limit set below might not be reached.
    sql("VACUUM");
    auto paginas = db_->Schrijf([](sqlite::Database& d) { return d.queryInt("PRAGMA page_count"); });
    ASSERT_TRUE(paginas);
    // With the limit at the current page count the database file cannot grow, which SQLite reports
    // as a full disk.
    sql("PRAGMA max_page_count = " + std::to_string(*paginas));
    const auto a = importeer(sleutel, {}, "tickets", "algemeen");
    // The limit has to be lifted before the test goes on, because setting the language is a write
    // too.
    sql("PRAGMA max_page_count = 1073741823");
    ASSERT_TRUE(store::ZetTaal(*db_, beheerID(), "en"));
    const std::string pagina = volg(a, beheer_);
    EXPECT_TRUE(pagina.find(web_->talen().T("en", "csvimport.fout_vol")) != std::string::npos ||
                pagina.find(web_->talen().T("en", "toestand.fout_schijf_vol")) != std::string::npos)
        << a.headers.Get("Location");
    EXPECT_THAT(pagina, Not(HasSubstr("disk is full (code")));
}

TEST_F(CsvImport, GebruikersEnApparatenViaDezelfdePagina) {
    const std::string gebruikers =
        sleutelUit(upload("userPrincipalName,displayName,accountEnabled,usageLocation\nan@klant.nl,An,true,NL\nbob@"
                          "klant.nl,Bob,true,NL\n",
                          test::V({{"soort", "gebruikers"}})));
    auto telling = get("/koppelingen/csv/telling?soort=gebruikers&profiel=entra&bestand=" + gebruikers, beheer_);
    EXPECT_THAT(telling.body, HasSubstr("2 nieuw"));
    // The "extra" role is offered for devices but not for users; the device page further down
    // checks the other half.
    EXPECT_THAT(get("/koppelingen/csv?soort=gebruikers&profiel=entra&bestand=" + gebruikers, beheer_).body,
                Not(HasSubstr("value=\"extra\"")));
    EXPECT_EQ(importeer(gebruikers, {}, "gebruikers", "entra").headers.Get("Location"),
              "/koppelingen/csv?klaar=1&soort=gebruikers");
    EXPECT_TRUE(store::GebruikerVoorEmail(*db_, "bob@klant.nl").has_value());
    EXPECT_THAT(get("/koppelingen/csv?klaar=1&soort=gebruikers", beheer_).body,
                HasSubstr("<a class=\"knop\" href=\"/gebruikers\">"));

    // The empty "Checked Out To" cells do not hold the rows back: both devices count as new.
    const std::string apparaten =
        sleutelUit(upload("Asset Tag;Checked Out To;Serial;Name\nA1;;SN-1;Laptop 1\nA2;;SN-2;Laptop 2\n",
                          test::V({{"soort", "apparaten"}})));
    auto pagina = get("/koppelingen/csv?soort=apparaten&profiel=snipeit&bestand=" + apparaten, beheer_);
    EXPECT_THAT(pagina.body, HasSubstr("value=\"extra\""));
    importeer(apparaten, {}, "apparaten", "snipeit");
    const auto klaar = laatsteImport();
    ASSERT_TRUE(klaar);
    EXPECT_EQ(klaar->Soort, "apparaten");
    EXPECT_EQ(klaar->Nieuw, 2);
}

TEST_F(CsvImport, HetVoorbeeldZegtHoeHetBestandIsGelezen) {
    // Each case gives a file and the start of the sentence expected for it. A 13 cannot be a
    // month, so 13-02-2024 is day first; 03/02/2024 fits both orders and its slashes decide for
    // month first. The byte 92 is not valid UTF-8 by itself, but the "é" beside it is, so the file
    // stays UTF-8 with one character replaced. In the last file the only byte above ASCII is a
    // lone E9, which leaves Windows-1252.
    const struct {
        std::string naam, bestand, lezing;
    } gevallen[] = {
        {"UTF-8, dates with a day above 12", "Onderwerp;Aangemeld op\nCafé;13-02-2024\n",
         "Gelezen als UTF-8. Datums gelezen als dag-maand-jaar."},
        {"a file whose days never pass 12", "Onderwerp;Aangemeld op\nCafé;03/02/2024\n",
         "Gelezen als UTF-8. Datums met schuine strepen gelezen als maand/dag/jaar"},
        {"one stray byte in UTF-8", "Onderwerp;Omschrijving\nCafé;x\x92y\n",
         "Gelezen als UTF-8; 1 tekens die geen UTF-8 waren"},
        {"Windows-1252", "Onderwerp;Omschrijving\nCaf\xE9;x\n", "Gelezen als Windows-1252"},
    };
    // Long headers are cut like the cells, so a hostile file cannot blow up the page.
    const std::string lang(5000, 'x');
    // Both a header and a cell are 5000 characters long, so the check below covers the header row
    // as well as the preview rows.
    const std::string breed = sleutelUit(upload(lang + ";Onderwerp;" + lang + "\n" + lang + ";B;C\n",
                                                test::V({{"soort", "tickets"}})));
    const auto pagina = get("/koppelingen/csv?soort=tickets&profiel=algemeen&bestand=" + breed, beheer_);
    ASSERT_EQ(pagina.status, 200);
    // A run of 81 may not occur anywhere in the page, so a long text shows at most 80 of its
    // characters, also in attributes.
    EXPECT_EQ(pagina.body.find(std::string(81, 'x')), std::string::npos);
    EXPECT_LT(pagina.body.size(), 60'000u);

    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.naam);
        const std::string sleutel = sleutelUit(upload(g.bestand, test::V({{"soort", "tickets"}})));
        auto telling = get("/koppelingen/csv/telling?soort=tickets&profiel=algemeen&bestand=" + sleutel, beheer_);
        EXPECT_THAT(telling.body, HasSubstr("data-lezing>" + g.lezing));
    }
}

TEST_F(CsvImport, TeGrootOngeldigeSleutelEnRechten) {
    // A file over 50 MiB inside the request cap: refused whole, nothing stored.
    const std::string groot = "Onderwerp\n" + std::string(kCsvMax, 'x');
    // The form was read in this case, so the redirect can keep the administrator's kind and
    // package.
    EXPECT_EQ(upload(groot, test::V({{"soort", "tickets"}})),
              "/koppelingen/csv?fout=te_groot&profiel=algemeen&soort=tickets");
    // A request over its cap never reaches the form.
    EXPECT_EQ(upload(std::string(kCapCsvUpload, 'x'), {}), "/koppelingen/csv?fout=te_groot");
    // is_empty throws when the path does not exist, so this also needs the folder to be there
    // after two refused uploads.
    EXPECT_TRUE(fs::is_empty(csvimport::ImportMap(map_.pad().string())));
    // Without a file part the answer is geen_bestand, and the unknown kind "x" falls back to
    // tickets in the redirect.
    EXPECT_EQ(
        DeskTest::upload("/koppelingen/csv/upload", {}, test::V({{"soort", "x"}}), beheer_).headers.Get("Location"),
        "/koppelingen/csv?fout=geen_bestand&profiel=algemeen&soort=tickets");

    // An empty key, one with capitals, a path leading out of the folder and one that is too short.
    // The three routes answer differently: the page shows its upload form, the count gives 404,
    // and the import goes back to the bare page.
    for (const std::string sleutel : {"", "0123456789ABCDEF0123456789abcdef", "../../brennick", "0123"}) {
        auto pagina = get("/koppelingen/csv?bestand=" + http::QueryEscape(sleutel), beheer_);
        EXPECT_THAT(pagina.body, HasSubstr("action=\"/koppelingen/csv/upload\"")) << sleutel;
        EXPECT_EQ(get("/koppelingen/csv/telling?bestand=" + http::QueryEscape(sleutel), beheer_).status, 404);
        EXPECT_EQ(importeer(sleutel, {}).headers.Get("Location"), "/koppelingen/csv") << sleutel;
    }

    const std::string agent = sessie("Agent", "agent@desk.nl", "agent");
    EXPECT_EQ(get("/koppelingen/csv", agent).status, 403);
    EXPECT_EQ(get("/koppelingen/csv/sjabloon/tickets", agent).status, 403);

    auto sjabloon = get("/koppelingen/csv/sjabloon/apparaten", beheer_);
    EXPECT_EQ(sjabloon.headers.Get("Content-Type"), "text/csv; charset=utf-8");
    EXPECT_EQ(sjabloon.headers.Get("Content-Disposition"), "attachment; filename=\"orvanta-apparaten.csv\"");
    EXPECT_EQ(sjabloon.body, csvimport::Sjabloon("apparaten"));
}

// A file the reader refuses says why, on the page and in the count panel: never an empty notice.
TEST_F(CsvImport, EenGeweigerdBestandZegtWaarom) {
    const std::string teBreed = "Onderwerp;Status\nA;open\n" + std::string(600, ';') + "\n";
    for (const auto& [inhoud, reden] :
         {std::pair<std::string, std::string>{teBreed, "regel 3 heeft meer dan 500 kolommen"},
          {"Onderwerp;Status\n", "er staan geen regels onder de kopregel"}}) {
        SCOPED_TRACE(reden);
        const std::string adres = upload(inhoud, test::V({{"soort", "tickets"}}));
        const std::string sleutel = sleutelUit(adres);
        // Refused files still get a valid key: the upload is stored first, and the reason appears
        // when the page or the count reads it.
        ASSERT_TRUE(csvimport::GeldigeSleutel(sleutel)) << adres;
        auto pagina = get(adres, beheer_);
        EXPECT_EQ(pagina.status, 200);
        // The reason must follow the opening tag directly, so a notice without text would fail
        // here.
        EXPECT_THAT(pagina.body, HasSubstr("id=\"csv-weigering\">" + reden));
        auto telling = get("/koppelingen/csv/telling?soort=tickets&profiel=algemeen&bestand=" + sleutel, beheer_);
        EXPECT_THAT(telling.body, HasSubstr(reden));
    }
}

// Only the page's own codes show a notice; a made-up one shows nothing, not even in an attribute.
TEST_F(CsvImport, EenGemaakteLinkZetGeenEigenWoordenOpDePagina) {
    // A known code does give the notice, which shows that the absence checked below is not simply
    // a page without notices.
    EXPECT_THAT(get("/koppelingen/csv?fout=te_groot", beheer_).body, HasSubstr("data-fout=\"te_groot\""));
    // Decoded, the first is plain text with a space and the second holds a bold tag, so both words
    // and markup are tried.
    for (const char* code : {"Bel+0900-OPLICHTER", "%3Cb%3EOPLICHTER%3C%2Fb%3E"}) {
        auto pagina = get(std::string("/koppelingen/csv?fout=") + code, beheer_);
        EXPECT_EQ(pagina.status, 200) << code;
        EXPECT_THAT(pagina.body, Not(HasSubstr("OPLICHTER"))) << code;
        EXPECT_THAT(pagina.body, Not(HasSubstr("data-fout="))) << code;
    }
}

TEST(CsvKeuze, UitVelden) {
    // k499 is the last column accepted; k500, kx and k-1 are dropped. For the repeated k0 the
    // first value, "naam", stands. "ag:Niemand" with 0 is kept as an explicit nobody, while the
    // empty "ag:Leeg" leaves no entry, so that assignee is still open to recognition.
    auto keuze = csvKeuzeUit(test::V({{"soort", "apparaten"},
                                      {"profiel", "snipeit"},
                                      {"k0", "naam"},
                                      {"k499", "extra"},
                                      {"k500", "model"},
                                      {"kx", "model"},
                                      {"k-1", "model"},
                                      {"k0", "model"},
                                      {"ag:Piet", "7"},
                                      {"ag:Niemand", "0"},
                                      {"ag:Leeg", ""},
                                      {"overschrijven", "1"}}));
    EXPECT_EQ(keuze.soort, "apparaten");
    EXPECT_EQ(keuze.profiel->ID, "snipeit");
    EXPECT_EQ(keuze.kolommen, (std::map<int, std::string>{{0, "naam"}, {499, "extra"}}));
    EXPECT_EQ(keuze.behandelaars, (std::map<std::string, int64_t>{{"Niemand", 0}, {"Piet", 7}}));
    EXPECT_TRUE(keuze.overschrijven);

    // Unknown values fall back to the defaults and are not reported as errors. The kind is
    // compared exactly, so "Tickets" with a capital is unknown as well.
    const auto ander = csvKeuzeUit(test::V({{"soort", "Tickets"}, {"profiel", "onbekend"}}));
    EXPECT_EQ(ander.soort, "tickets");
    EXPECT_EQ(ander.profiel->ID, "algemeen");
    // Without the marker the question is shown ticked; with it only a ticked box says so.
    EXPECT_TRUE(ander.stil);
    // A browser does not send an unticked box, so the form adds stil_gezien to tell an unticked
    // box from a request that never showed the question.
    EXPECT_FALSE(csvKeuzeUit(test::V({{"stil_gezien", "1"}})).stil);
    EXPECT_TRUE(csvKeuzeUit(test::V({{"stil_gezien", "1"}, {"stil", "1"}})).stil);
}

TEST(Behandelaars, HerkenningKeuzeEnVolgorde) {
    store::Gebruiker piet{.ID = 7, .Naam = "Piet Agent", .Email = "piet@desk.nl", .Rol = "agent", .Actief = true};
    auto ticket = [](std::string naam, std::string adres) {
        store::ExternTicket t;
        t.Toegewezen = std::move(naam);
        t.ToegewezenEmail = std::move(adres);
        return t;
    };
    // Seven tickets give five entries. Both with Piet's address share one key, after trimming and
    // in spite of their different names, and the ticket with neither name nor address gives no
    // entry.
    const std::vector<store::ExternTicket> tickets = {
        ticket("zoe", ""),         ticket("Piet Agent", " piet@desk.nl "), ticket("", ""),
        ticket("Anna", ""),        ticket("Piet", "piet@desk.nl"),         ticket("Bart", ""),
        ticket("Klaas Kwijt", ""),
    };
    const auto lijst = behandelaarsUit(tickets, {piet}, {{"Klaas Kwijt", 0}});
    ASSERT_EQ(lijst.size(), 5u);
    EXPECT_EQ(lijst[0].Sleutel, "piet@desk.nl");
    // The display text takes the name from the first ticket with this key, "Piet Agent", and not
    // the later "Piet".
    EXPECT_EQ(lijst[0].Weergave, "Piet Agent <piet@desk.nl>");
    EXPECT_EQ(lijst[0].Tickets, 2);
    EXPECT_TRUE(lijst[0].Herkend);
    EXPECT_EQ(lijst[0].AgentID, 7);
    // Equal counts by display text, ignoring case.
    EXPECT_EQ(lijst[1].Weergave, "Anna");
    EXPECT_EQ(lijst[2].Weergave, "Bart");
    EXPECT_EQ(lijst[3].Weergave, "Klaas Kwijt");
    // A choice of 0 still counts as chosen, which is what separates Klaas from zoe below: both
    // have agent 0, but for zoe nobody has decided anything.
    EXPECT_TRUE(lijst[3].Gekozen);
    EXPECT_EQ(lijst[3].AgentID, 0);
    EXPECT_EQ(lijst[4].Weergave, "zoe");
    EXPECT_FALSE(lijst[4].Herkend || lijst[4].Gekozen);
}

TEST(CsvResultaat, VeldnamenEnLegeLijstenAlsNull) {
    store::ImportUitkomst u{.Soort = "tickets", .Nieuw = 3, .Wijzigingen = {{"status", 2}}};
    u.OnbekendeAgenten = {"Olga"};
    const std::string tekst = uitkomstJSON(u);
    EXPECT_THAT(tekst, HasSubstr("\"Nieuw\":3"));
    EXPECT_THAT(tekst, HasSubstr("\"Fouten\":null"));
    EXPECT_THAT(tekst, HasSubstr("\"Wijzigingen\":{\"status\":2}"));
    // The stored text must give back the same values, since the result page is built from this
    // record and not from the import itself.
    const auto terug = uitkomstUitJSON(tekst);
    ASSERT_TRUE(terug);
    EXPECT_EQ(terug->Nieuw, 3);
    EXPECT_EQ(terug->OnbekendeAgenten, std::vector<std::string>{"Olga"});
    EXPECT_EQ(terug->Wijzigingen, u.Wijzigingen);
    // An array is valid JSON but not a record, and the next text is not JSON at all; both give no
    // value instead of an outcome full of zeros.
    EXPECT_FALSE(uitkomstUitJSON("[1]"));
    EXPECT_FALSE(uitkomstUitJSON("kapot"));
}

TEST(CsvUploads, AlleenOudeBestandenGaan) {
    store::test::TijdelijkeMap map;
    const std::string importMap = csvimport::ImportMap(map.pad().string());
    fs::create_directories(importMap);
    // One fixed moment is used for the files' ages and for the cleanup, so the running time of the
    // test cannot shift a file across the limit.
    const auto nu = std::chrono::system_clock::now();
    auto maak = [&](const std::string& naam, std::chrono::hours oud) {
        // The temporary stream is closed at the end of this statement. The time has to be set
        // after that, or the write would replace it with the present.
        std::ofstream(importMap + "/" + naam) << "x";
        // File times use file_clock, which may count from another epoch than system_clock, hence
        // the conversion.
        fs::last_write_time(importMap + "/" + naam, std::chrono::file_clock::from_sys(nu - oud));
    };
    // The files lie an hour on either side of one day. ander.csv is the oldest but lacks the
    // "csv-" prefix, so it must stay: age alone is no reason to remove a file.
    maak("csv-oud.csv", std::chrono::hours(25));
    maak("csv-vers.csv", std::chrono::hours(23));
    maak("ander.csv", std::chrono::hours(48));
    csvimport::RuimUploadsOp(map.pad().string(), nu);
    EXPECT_FALSE(fs::exists(importMap + "/csv-oud.csv"));
    EXPECT_TRUE(fs::exists(importMap + "/csv-vers.csv"));
    EXPECT_TRUE(fs::exists(importMap + "/ander.csv"));
    csvimport::RuimUploadsOp((map.pad() / "geen").string(), nu);  // no folder: nothing happens
}

}  // namespace
}  // namespace orvanta::web
