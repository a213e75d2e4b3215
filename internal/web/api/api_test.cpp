// The REST API through the whole server chain: golden answers of every route, the
// refusals as one table, the token guard, team tokens, changes and attachments.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "store/apigegevens.h"
#include "store/audit.h"
#include "store/bijlagen.h"
#include "store/reacties.h"
#include "web/api/api.h"
#include "web/desk_testhulp.h"
#include "web/functies.h"

namespace orvanta::web {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

// The binary mode keeps line ends as they are, so goldens compare byte for byte on every platform.
// A file that cannot be opened gives an empty string, so a missing golden shows up as a mismatch
// and not as a crash.
std::string leesBestand(const fs::path& pad) {
    std::ifstream in(pad, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Compares with testdata/api/<naam>; ORVANTA_UPDATE_GOLDEN=1 writes the file instead.
void golden(const std::string& naam, const std::string& uit) {
    auto pad = fs::path(ORVANTA_TEST_DATA) / "testdata" / "api" / naam;
    // Only the presence of the variable is tested, not its value: setting it to 0 also rewrites
    // the files.
    if (std::getenv("ORVANTA_UPDATE_GOLDEN") != nullptr) {
        fs::create_directories(pad.parent_path());
        // The stream is a temporary that closes at the end of this statement, so the text is on
        // disk before leesBestand opens the same path below.
        std::ofstream(pad, std::ios::binary) << uit;
    }
    // This runs in update mode as well, where it compares the answer with the file just written
    // and so still reports a write that failed.
    EXPECT_EQ(uit, leesBestand(pad)) << "golden " << naam;
}

// A new ticket in `team` (0: the default team).
store::NieuwTicket inTeam(int64_t team) {
    store::NieuwTicket n;
    n.TeamID = team;
    return n;
}

// The texts go in without any escaping, so this only fits codes and messages without quotes,
// backslashes, "<", ">" or "&". The last piece is an ordinary string because "\n" in a raw string
// would stay two characters. foutBody("team", "x") gives {"error":{"code":"team","message":"x"}}
// and a line feed.
std::string foutBody(std::string_view code, std::string_view bericht) {
    return R"({"error":{"code":")" + std::string(code) + R"(","message":")" + std::string(bericht) + "\"}}\n";
}

// Requests go over real HTTP to the test server, while sql and haal go straight to the database
// behind it. A test can thus set up states the API has no route for and check what a request
// really stored, without relying on another API answer.
class APITest : public test::DeskTest {
  protected:
    // The base class has to run first, because db_ is used directly after it.
    void SetUp() override {
        DeskTest::SetUp();
        // Every time the answers show comes from this clock.
        db_->ZetKlok([] { return *store::LeesTijd("2026-03-05T09:30:00.000Z"); });
    }

    // Team 0 makes a token that is not bound to a team; a higher number makes a team token. The
    // name matters too, as it comes back as "api:" plus the name in audit entries and comments. If
    // making the token fails, the failure is recorded and an empty string returned, which api()
    // then sends as a request without an Authorization header.
    std::string token(int64_t team = 0, std::string_view naam = "koppeling") {
        auto t = store::MaakAPIToken(*db_, naam, "agent", team);
        EXPECT_TRUE(t.has_value());
        return t.value_or("");
    }

    // An empty token leaves the Authorization header out and an empty body sends no JSON, so this
    // helper cannot send a present but empty value of either. Tests that need an exact header
    // build their request by hand.
    http::ClientResponse api(std::string_view method, std::string_view pad, std::string_view tok,
                             std::string body = {}) {
        http::ClientRequest v;
        v.method = std::string(method);
        v.url = basisAdres() + std::string(pad);
        // A redirect then appears as its own status instead of being hidden behind the answer of
        // the page it points to.
        v.followRedirects = false;
        // 64 MiB leaves ample room above the 20 MiB cap of an attachment.
        v.maxAnswerBytes = 64u << 20;
        if (!tok.empty()) v.headers.Set("Authorization", "Bearer " + std::string(tok));
        if (!body.empty()) v.Json(std::move(body));
        auto a = http::Send(v);
        EXPECT_TRUE(a.has_value()) << method << " " << pad;
        // ASSERT macros only work in functions that return void, so a failed send is recorded
        // above and an empty response handed back; the caller's own checks then fail as well
        // instead of reading a missing value.
        return a.value_or(http::ClientResponse{});
    }

    // Sends the files as a multipart form, each given as field name, file name and content. The
    // handler looks for the field "bestand" only, so the first of the three decides whether a file
    // is found.
    http::ClientResponse uploadAPI(std::string_view pad, std::string_view tok, const Bestanden& bestanden) {
        http::ClientRequest v;
        v.method = "POST";
        v.url = basisAdres() + std::string(pad);
        v.body = multipart(bestanden);
        // The boundary named here must be the one multipart() puts between the parts, otherwise
        // the server cannot split the body.
        v.headers.Set("Content-Type", "multipart/form-data; boundary=" + std::string(kGrens));
        v.headers.Set("Authorization", "Bearer " + std::string(tok));
        auto a = http::Send(v);
        EXPECT_TRUE(a.has_value());
        return a.value_or(http::ClientResponse{});
    }

    // Returns void because ASSERT_TRUE needs that. A failed assertion leaves only this helper: the
    // test that called it carries on, with the failure recorded.
    void sql(const std::string& opdracht) {
        auto r = db_->Schrijf([&](sqlite::Database& d) { return d.exec(opdracht); });
        ASSERT_TRUE(r.has_value()) << r.error().tekst();
    }

    // A ticket that cannot be read comes back as a default Ticket, so a caller sees wrong field
    // values and not an access to a missing result.
    store::Ticket haal(const std::string& nummer) { return store::Haal(*db_, nummer).value_or(store::Ticket{}); }

    // Counts at every depth, since uploads are stored in a folder per ticket. A folder that does
    // not exist sets the error code and gives 0, so "no files" holds whether or not a refused
    // upload created the folder.
    size_t bestandenOnder(const fs::path& map) {
        std::error_code ec;
        size_t n = 0;
        for (auto it = fs::recursive_directory_iterator(map, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            n += it->is_regular_file() ? 1 : 0;
        return n;
    }
};

// Every route's answer, byte for byte: field order of records, sorted keys of the
// key tables, escaped "<" ">" "&", [] for empty lists and one line feed at the end.
TEST_F(APITest, GoldenAnswers) {
    // The team name and the first user's name contain markup characters, so the escaping is
    // visible in each golden that shows them.
    const int64_t werkplek = team("Werkplek <&>");
    int64_t agent = 0;
    // The last argument receives the id of the new user, which the PATCH step below needs for
    // "toegewezen_id".
    sessie("Anna <Agent>", "anna@example.org", "agent", {werkplek}, &agent);
    sessie("Oud Lid", "oud@example.org", "agent", {werkplek});
    sql("UPDATE users SET actief = 0 WHERE email = 'oud@example.org'");
    const std::string tok = token();
    const std::string teamTok = token(werkplek, "team");

    // One request with the golden file its answer must equal. "{n}" in the path stands for the
    // number of the ticket made along the way, and teamToken picks the token bound to the team
    // instead of the unbound one.
    struct Stap {
        std::string naam, method, pad, body;
        int status;
        bool teamToken = false;
    };
    // The order is part of the test, as the steps share one database. The empty list must come
    // before the ticket is made, the empty comment list before the first comment, and the empty
    // attachment list before the upload below. The ticket must exist before the first path with
    // "{n}", and the list golden shows it after the PATCH, still found under "open" although its
    // status is then "wacht".
    const std::vector<Stap> stappen = {
        {"health.json", "GET", "/api/v1/health", "", 200},
        {"lijst_leeg.json", "GET", "/api/v1/tickets", "", 200},
        {"maak.json", "POST", "/api/v1/tickets",
         R"({"onderwerp":"  <b>Printer</b> & scanner ","beschrijving":"Lade 2 klemt","melder_email":"Piet@Example.org",
             "melder_naam":"Piet","prioriteit":1,"soort":"aanvraag"})",
         201, true},
        {"haal.json", "GET", "/api/v1/tickets/{n}", "", 200},
        {"reacties_leeg.json", "GET", "/api/v1/tickets/{n}/reacties", "", 200},
        {"reactie.json", "POST", "/api/v1/tickets/{n}/reacties", R"({"tekst":" Kijk <even> ","intern":true})", 201},
        {"reacties.json", "GET", "/api/v1/tickets/{n}/reacties", "", 200},
        {"wijzig.json", "PATCH", "/api/v1/tickets/{n}",
         R"({"status":"wacht","toegewezen_id":)" + std::to_string(agent) +
             R"(,"deadline":"2026-03-09T17:00:00Z","gepland_op":"2026-03-06"})",
         200},
        {"lijst.json", "GET", "/api/v1/tickets?status=open", "", 200},
        {"teams.json", "GET", "/api/v1/teams", "", 200},
        {"teams_team.json", "GET", "/api/v1/teams", "", 200, true},
        {"gebruikers_team.json", "GET", "/api/v1/gebruikers", "", 200, true},
        {"bijlagen_leeg.json", "GET", "/api/v1/tickets/{n}/bijlagen", "", 200},
    };
    std::string nummer;
    for (const auto& s : stappen) {
        SCOPED_TRACE(s.naam);
        std::string pad = s.pad;
        // The 3 is the length of "{n}". In "/api/v1/tickets/{n}/reacties" it is found at position
        // 16, and those three characters give way to the ticket number. Only the first occurrence
        // is replaced.
        if (auto i = pad.find("{n}"); i != std::string::npos) pad.replace(i, 3, nummer);
        auto a = api(s.method, pad, s.teamToken ? teamTok : tok, s.body);
        // The number is known only from this answer, and the later steps depend on it: if creating
        // the ticket fails, their paths are wrong too and they fail along with it.
        if (s.naam == "maak.json") nummer = nlohmann::json::parse(a.body, nullptr, false).value("nummer", "");
        EXPECT_EQ(a.status, s.status);
        EXPECT_EQ(a.headers.Get("Content-Type"), "application/json; charset=utf-8");
        golden(s.naam, a.body);
    }

    // The attachments list: a record per file with its url, the creation time the database set.
    auto up = uploadAPI("/api/v1/tickets/" + nummer + "/bijlagen", tok, {{"bestand", "schets <1>.png", "PNG!"}});
    EXPECT_EQ(up.status, 201);
    golden("upload.json", up.body);
    // The fixture's clock does not set this column, so it gets a fixed value before the list is
    // compared. The upload answer could be compared earlier because its record is built by the
    // handler and not read back from the row. The table holds one row, so no WHERE is needed.
    sql("UPDATE attachments SET created_at = '2026-03-05T09:31:00.000Z'");
    golden("bijlagen.json", api("GET", "/api/v1/tickets/" + nummer + "/bijlagen", tok).body);
}

// Every refusal of the API as (request -> status, code, message).
TEST_F(APITest, RefusalTable) {
    // The ticket belongs to one team and the team token to the other, which makes each "foreign"
    // row of the table a real crossing of teams.
    const int64_t ander = team("Facilitair");
    const int64_t eigen = team("Werkplek");
    const std::string tok = token();
    const std::string teamTok = token(eigen, "team");
    const std::string uit = token(0, "uit");
    // The token is switched off after its text was handed out, so the guard meets a token it knows
    // but must refuse, with another message than for an unknown one.
    sql("UPDATE api_tokens SET actief = 0 WHERE naam = 'uit'");
    const std::string n = ticket(inTeam(ander)).Nummer;

    // One request with the refusal it must get. An empty message means that the store words the
    // refusal; then only the code and the shape of the answer are checked.
    struct Geval {
        std::string wat, method, pad;
        std::string kop;  // the whole Authorization value; "-" for none
        std::string body;
        int status;
        std::string code, bericht;
    };
    const std::string b = "Bearer " + tok, bt = "Bearer " + teamTok;
    // Some rows differ in a telling way. A value of the wrong type counts as bad JSON for tickets,
    // but a comment with a text and a wrong "intern" is refused as if the text were missing. An
    // attachment id that is no number is read as 0 and ends as an ordinary 404. The JSON sent to
    // the upload route fails on its content type, before any file is looked for.
    const std::vector<Geval> gevallen = {
        {"no header", "GET", "/api/v1/health", "-", "", 401, "geen_token", "Geen Bearer-token meegestuurd."},
        {"word alone", "GET", "/api/v1/health", "Bearer", "", 401, "geen_token", "Geen Bearer-token meegestuurd."},
        {"basic", "GET", "/api/v1/health", "Basic abc", "", 401, "geen_token", "Geen Bearer-token meegestuurd."},
        // Blanks at the end of a header line are not part of its value; a no-break space is.
        {"blanks only", "GET", "/api/v1/health", "Bearer \u00a0 \u00a0", "", 401, "ongeldig_token", "geen token"},
        {"unknown", "GET", "/api/v1/health", "Bearer abc", "", 401, "ongeldig_token", "ongeldig token"},
        {"switched off", "GET", "/api/v1/health", "Bearer " + uit, "", 401, "ongeldig_token", "dit token is uitgezet"},
        {"not json", "POST", "/api/v1/tickets", b, "{onderwerp", 400, "json", "Ongeldige JSON."},
        {"type error", "POST", "/api/v1/tickets", b, R"({"onderwerp":"x","prioriteit":"1"})", 400, "json",
         "Ongeldige JSON."},
        {"array", "POST", "/api/v1/tickets", b, "[]", 400, "json", "Ongeldige JSON."},
        {"blank subject", "POST", "/api/v1/tickets", b, R"({"onderwerp":" \t "})", 400, "onderwerp",
         "Het veld onderwerp is verplicht."},
        {"foreign team on create", "POST", "/api/v1/tickets", bt,
         R"({"onderwerp":"x","team_id":)" + std::to_string(ander) + "}", 403, "team",
         "Dit token mag alleen tickets in zijn eigen team maken."},
        {"unknown category", "POST", "/api/v1/tickets", b, R"({"onderwerp":"x","categorie_id":999})", 400, "aanmaken",
         ""},
        {"unknown number", "GET", "/api/v1/tickets/2026-999999", b, "", 404, "niet_gevonden", "Ticket bestaat niet."},
        {"unknown number, comments", "GET", "/api/v1/tickets/nope/reacties", b, "", 404, "niet_gevonden",
         "Ticket bestaat niet."},
        {"unknown number, change", "PATCH", "/api/v1/tickets/nope", b, "{}", 404, "niet_gevonden",
         "Ticket bestaat niet."},
        {"foreign ticket", "GET", "/api/v1/tickets/" + n, bt, "", 403, "team",
         "Dit token mag alleen zijn eigen team zien."},
        {"foreign comments", "GET", "/api/v1/tickets/" + n + "/reacties", bt, "", 403, "team",
         "Dit token mag alleen zijn eigen team zien."},
        {"foreign comment post", "POST", "/api/v1/tickets/" + n + "/reacties", bt, R"({"tekst":"x"})", 403, "team",
         "Dit token mag alleen zijn eigen team zien."},
        {"foreign list", "GET", "/api/v1/tickets?team=" + std::to_string(ander), bt, "", 403, "team",
         "Dit token mag alleen zijn eigen team zien."},
        {"foreign change", "PATCH", "/api/v1/tickets/" + n, bt, "{}", 403, "team",
         "Dit token mag alleen zijn eigen team wijzigen."},
        {"change not json", "PATCH", "/api/v1/tickets/" + n, b, R"({"status":1})", 400, "json", "Ongeldige JSON."},
        {"unknown team", "PATCH", "/api/v1/tickets/" + n, b, R"({"team_id":999})", 400, "team",
         "Dit team bestaat niet."},
        {"team zero", "PATCH", "/api/v1/tickets/" + n, b, R"({"team_id":0})", 400, "team", "Dit team bestaat niet."},
        {"bad status", "PATCH", "/api/v1/tickets/" + n, b, R"({"status":"weg"})", 400, "wijzigen", ""},
        {"unknown assignee", "PATCH", "/api/v1/tickets/" + n, b, R"({"toegewezen_id":999})", 400, "wijzigen", ""},
        {"blank comment", "POST", "/api/v1/tickets/" + n + "/reacties", b, R"({"tekst":"  "})", 400, "tekst",
         "Het veld tekst is verplicht."},
        {"comment type", "POST", "/api/v1/tickets/" + n + "/reacties", b, R"({"tekst":"x","intern":"ja"})", 400,
         "tekst", "Het veld tekst is verplicht."},
        {"unknown attachment", "GET", "/api/v1/bijlagen/999", b, "", 404, "niet_gevonden", "Bijlage bestaat niet."},
        {"attachment id no number", "GET", "/api/v1/bijlagen/abc", b, "", 404, "niet_gevonden",
         "Bijlage bestaat niet."},
        {"upload not multipart", "POST", "/api/v1/tickets/" + n + "/bijlagen", b, R"({"x":1})", 400, "formulier",
         "Verwacht een multipart-upload met het veld bestand."},
        {"foreign attachments", "GET", "/api/v1/tickets/" + n + "/bijlagen", bt, "", 403, "team",
         "Dit token mag alleen zijn eigen team zien."},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.wat);
        // Built by hand and not with api(), because the Authorization value must go out exactly as
        // the row gives it, including a lone "Bearer" or another scheme.
        http::ClientRequest v;
        v.method = g.method;
        v.url = basisAdres() + g.pad;
        if (g.kop != "-") v.headers.Set("Authorization", g.kop);
        if (!g.body.empty()) v.Json(g.body);
        auto a = http::Send(v);
        // A failed send stops the whole table here, since the lines below read the answer.
        ASSERT_TRUE(a.has_value());
        EXPECT_EQ(a->status, g.status);
        EXPECT_EQ(a->headers.Get("Content-Type"), "application/json; charset=utf-8");
        if (g.bericht.empty()) {  // the store's own text
            // With code "aanmaken" the body must contain {"error":{"code":"aanmaken","message":"
            // and, by the next check, end with the closing quote, both braces and a line feed. The
            // words between are free.
            EXPECT_THAT(a->body, HasSubstr(R"({"error":{"code":")" + g.code + R"(","message":")"));
            EXPECT_TRUE(a->body.ends_with("\"}}\n")) << a->body;
        } else {
            EXPECT_EQ(a->body, foutBody(g.code, g.bericht));
        }
    }
    // No refusal changed the ticket.
    auto t = haal(n);
    // These three fields are the ones the refused PATCH rows tried to change, with an unknown
    // team, an invalid status and an unknown assignee. Their old values show that a refusal leaves
    // nothing half done.
    EXPECT_EQ(t.TeamID, ander);
    EXPECT_EQ(t.Status, store::TicketStatus::nieuw);
    EXPECT_EQ(t.ToegewezenID, 0);
}

TEST_F(APITest, BearerInAnyCaseAndTheTokenLimit) {
    const std::string tok = token();
    for (std::string woord : {"bearer", "BEARER", "Bearer", "bEaReR"}) {
        http::ClientRequest v;
        v.url = basisAdres() + "/api/v1/health";
        // Two spaces after the scheme word and one behind the token: neither may become part of
        // the token that is looked up.
        v.headers.Set("Authorization", woord + "  " + tok + " ");
        auto a = http::Send(v);
        ASSERT_TRUE(a.has_value());
        EXPECT_EQ(a->status, 200) << woord;
    }
    // The four above count: 116 more fill the window of 120.
    for (int i = 0; i < 116; ++i) ASSERT_EQ(api("GET", "/api/v1/health", tok).status, 200) << i;
    // This is request 121 of the same token: 4 from the first loop and 116 from the second make
    // 120, and the next one is the first to be refused.
    auto te = api("GET", "/api/v1/health", tok);
    EXPECT_EQ(te.status, 429);
    EXPECT_EQ(te.headers.Get("Retry-After"), "60");
    EXPECT_EQ(te.body, foutBody("te_veel", "Te veel verzoeken."));
    // Another token has its own window.
    EXPECT_EQ(api("GET", "/api/v1/health", token(0, "tweede")).status, 200);
    // Once the window has passed, the token starts a new one.
    web_->begrenzer().opruimen(std::chrono::steady_clock::now() + std::chrono::seconds(61));
    // The clean-up above is given a time 61 seconds ahead, one more than the 60 of Retry-After, so
    // the window counts as past without the test having to wait.
    EXPECT_EQ(api("GET", "/api/v1/health", tok).status, 200);
}

// Seven tickets carry the counts below: one of each of the five statuses in the token's team, and
// two new ones in the default team.
TEST_F(APITest, ListFilterAndLimit) {
    const int64_t eigen = team("Werkplek");
    const std::string tok = token();
    const std::string teamTok = token(eigen, "team");
    for (std::string status : {"nieuw", "in_behandeling", "wacht", "opgelost", "gesloten"}) {
        auto t = ticket(inTeam(eigen));
        // The status is written straight into the table, so no rule of the store about changing a
        // ticket plays a part.
        sql("UPDATE tickets SET status = '" + status + "' WHERE id = " + std::to_string(t.ID));
    }
    ticket(inTeam(0));  // the default team, nieuw
    auto hoog = inTeam(0);
    hoog.Prioriteit = 1;
    ticket(hoog);  // ditto, priority 1
    // A missing "aantal" gives -1, which equals none of the expected counts, so it cannot pass for
    // an empty list.
    auto aantal = [&](std::string_view pad, const std::string& t) {
        auto a = api("GET", pad, t);
        EXPECT_EQ(a.status, 200) << pad;
        return nlohmann::json::parse(a.body, nullptr, false).value("aantal", -1);
    };
    struct Geval {
        std::string pad;
        bool team;
        int aantal;
    };
    // Seven tickets less the closed one give 6; "open" also drops the solved one for 5, and
    // "lopend" the waiting one for 4. The limits 0, 501 and abc fall back to 100, more than there
    // are tickets. A team token sees its own five less the closed one, so 4, and a "team" of 0 or
    // abc is ignored and not refused.
    const std::vector<Geval> gevallen = {
        {"/api/v1/tickets", false, 6},                // everything but closed
        {"/api/v1/tickets?status=open", false, 5},    // waiting included
        {"/api/v1/tickets?status=lopend", false, 4},  // waiting left out
        {"/api/v1/tickets?status=gesloten", false, 1},
        {"/api/v1/tickets?limiet=2", false, 2},
        {"/api/v1/tickets?limiet=0", false, 6},
        {"/api/v1/tickets?limiet=501", false, 6},
        {"/api/v1/tickets?limiet=abc", false, 6},
        {"/api/v1/tickets?toegewezen=0", false, 6},  // no effect, not "unassigned"
        {"/api/v1/tickets?prioriteit=1", false, 1},
        {"/api/v1/tickets", true, 4},
        {"/api/v1/tickets?team=" + std::to_string(eigen), true, 4},
        {"/api/v1/tickets?team=0", true, 4},
        {"/api/v1/tickets?team=abc", true, 4},
    };
    for (const auto& g : gevallen) EXPECT_EQ(aantal(g.pad, g.team ? teamTok : tok), g.aantal) << g.pad;
}

TEST_F(APITest, LimitCutsAtHundredAndStoreCapsAtThreeHundred) {
    const std::string tok = token();
    // The recursion counts i from 1 to 320 and makes the numbers B-1 to B-320, enough to exceed
    // both the default of 100 and the store's 300. Creating them with one token over the API would
    // run into the limit of 120 requests. The lowest team id is used because it is sure to exist.
    sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 320) "
        "INSERT INTO tickets (nummer, onderwerp, status, prioriteit, team_id, kanaal) "
        "SELECT 'B-' || i, 'bulk', 'nieuw', 2, (SELECT min(id) FROM teams), 'api' FROM n");
    auto aantal = [&](std::string_view pad) {
        return nlohmann::json::parse(api("GET", pad, tok).body, nullptr, false).value("aantal", -1);
    };
    EXPECT_EQ(aantal("/api/v1/tickets"), 100);
    // 501 is out of range, so apiLimiet returns the default 100 and not the nearest allowed value.
    // The 500 below is valid and passes the rule, after which the store itself stops at 300 of the
    // 320 rows.
    EXPECT_EQ(aantal("/api/v1/tickets?limiet=501"), 100);
    EXPECT_EQ(aantal("/api/v1/tickets?limiet=500"), 300);
}

TEST_F(APITest, CreateAppliesDefaultsAndTeamTokenTeam) {
    const int64_t eigen = team("Werkplek");
    // This must come before the request: without the setting no audit entry is written and the
    // checks on it below would find none.
    ASSERT_TRUE(db_->ZetInstelling("audit_aan", "1").has_value());
    // A priority and a kind outside the known values are not refused: 9 is stored as 2 and
    // "klacht" as "storing".
    auto a = api("POST", "/api/v1/tickets", token(),
                 R"({"onderwerp":"Scherm","prioriteit":9,"soort":"klacht","melder_email":" Jan@Example.org "})");
    ASSERT_EQ(a.status, 201);
    auto t = haal(nlohmann::json::parse(a.body)["nummer"].get<std::string>());
    EXPECT_EQ(t.Soort, "storing");
    EXPECT_EQ(t.Prioriteit, 2);
    EXPECT_EQ(t.Kanaal, "api");
    EXPECT_GT(t.MelderID, 0);  // the caller was found or made by address
    auto audit = store::LijstAudit(*db_, "api.ticket", 10);
    ASSERT_TRUE(audit.has_value());
    ASSERT_EQ(audit->size(), 1u);
    // A token is not a user, so the entry has user id 0 and is recognised by "api:" and the
    // token's name.
    EXPECT_EQ((*audit)[0].UserID, 0);
    EXPECT_EQ((*audit)[0].UserNaam, "api:koppeling");
    EXPECT_EQ((*audit)[0].ObjectID, t.ID);
    EXPECT_EQ((*audit)[0].Details, t.Nummer);

    // The body names no team, so the ticket must land in the token's own team and not in the
    // default one.
    auto b = api("POST", "/api/v1/tickets", token(eigen, "team"), R"({"onderwerp":"Muis"})");
    ASSERT_EQ(b.status, 201);
    EXPECT_EQ(haal(nlohmann::json::parse(b.body)["nummer"].get<std::string>()).TeamID, eigen);
}

// Present, absent and null members; a team change as the ticket page makes it.
TEST_F(APITest, ChangeMembers) {
    const int64_t eigen = team("Werkplek");
    const int64_t ander = team("Facilitair");
    int64_t agent = 0;
    sessie("Anna", "anna@example.org", "agent", {eigen}, &agent);
    const std::string tok = token();
    const std::string teamTok = token(eigen, "team");
    auto n = inTeam(eigen);
    n.Onderwerp = "Oud onderwerp";
    auto t = ticket(n);
    const std::string pad = "/api/v1/tickets/" + t.Nummer;
    // Sends one PATCH to the ticket and gives back only the status; what was really stored is read
    // with haal afterwards. The second argument is the token to use.
    auto zet = [&](const std::string& body, const std::string& met) { return api("PATCH", pad, met, body).status; };

    // Gives the ticket an assignee, a deadline and priority 1 first, so that the refused changes
    // below, which ask for priority 3, have something visible to damage.
    ASSERT_EQ(
        zet(R"({"toegewezen_id":)" + std::to_string(agent) + R"(,"deadline":"2026-03-09T17:00:00Z","prioriteit":1})",
            tok),
        200);
    // A team token moving to another team, or an unknown team: nothing at all changes.
    EXPECT_EQ(zet(R"({"status":"gesloten","prioriteit":3,"team_id":)" + std::to_string(ander) + "}", teamTok), 403);
    EXPECT_EQ(zet(R"({"status":"gesloten","prioriteit":3,"team_id":999})", tok), 400);
    // A bad status with a valid team: the change fails as a whole, so the team stays too.
    EXPECT_EQ(zet(R"({"status":"weg","team_id":)" + std::to_string(ander) + "}", tok), 400);
    // One read covers all three refusals above. Priority 1 instead of 3 and the status "nieuw"
    // show that the valid members of a refused change were not applied either.
    auto na = haal(t.Nummer);
    EXPECT_EQ(na.Status, store::TicketStatus::nieuw);
    EXPECT_EQ(na.Prioriteit, 1);
    EXPECT_EQ(na.TeamID, eigen);
    EXPECT_EQ(na.ToegewezenID, agent);

    // Null and absent leave alone; empty "onderwerp" keeps the subject.
    ASSERT_EQ(zet(R"({"toegewezen_id":null,"deadline":null,"onderwerp":"  ","status":""})", tok), 200);
    na = haal(t.Nummer);
    EXPECT_EQ(na.ToegewezenID, agent);
    // The deadline of the API is kept in this field. It is only checked for being filled, as the
    // point here is that null did not clear it.
    EXPECT_FALSE(na.OplossingVervalt.empty());
    EXPECT_EQ(na.Onderwerp, "Oud onderwerp");
    // 0 removes the assignee, an empty deadline clears it, a subject is set as sent.
    ASSERT_EQ(zet(R"({"toegewezen_id":0,"deadline":"","onderwerp":"Nieuw <onderwerp>"})", tok), 200);
    // Together with the block above this fixes the difference between null, which leaves a part
    // alone, and 0 or an empty deadline, which clears it.
    na = haal(t.Nummer);
    EXPECT_EQ(na.ToegewezenID, 0);
    EXPECT_EQ(na.OplossingVervalt, "");
    EXPECT_EQ(na.Onderwerp, "Nieuw <onderwerp>");

    // A team change writes its history line and clears the assignee.
    ASSERT_EQ(zet(R"({"toegewezen_id":)" + std::to_string(agent) + "}", tok), 200);
    // The assignee was set again just before, so the 0 read below is the work of the team change
    // alone.
    ASSERT_EQ(zet(R"({"team_id":)" + std::to_string(ander) + "}", tok), 200);
    na = haal(t.Nummer);
    EXPECT_EQ(na.TeamID, ander);
    EXPECT_EQ(na.ToegewezenID, 0);
    auto events = store::Events(*db_, t.ID);
    ASSERT_TRUE(events.has_value());
    // The ticket has more history by now, so one matching line among them is enough. The stored
    // text is first turned into Dutch, because that is the form a reader sees.
    EXPECT_TRUE(std::ranges::any_of(*events, [&](const store::Event& e) {
        return e.Soort == "team" && geschiedenisTekst(web_->talen(), "nl", e.Tekst) == "Verplaatst naar Facilitair";
    }));
    // Moving and assigning in one change keeps the new assignee.
    ASSERT_EQ(zet(R"({"team_id":)" + std::to_string(eigen) + R"(,"toegewezen_id":)" + std::to_string(agent) + "}", tok),
              200);
    // The earlier move cleared the assignee, so finding the agent here shows that the assignment
    // in the same request is applied after that clearing or survives it.
    na = haal(t.Nummer);
    EXPECT_EQ(na.TeamID, eigen);
    EXPECT_EQ(na.ToegewezenID, agent);
    // A ticket in the trash is read and changed like any other.
    sql("UPDATE tickets SET verwijderd_op = '2026-03-05T09:00:00.000Z' WHERE id = " + std::to_string(t.ID));
    EXPECT_EQ(zet(R"({"prioriteit":3})", tok), 200);
    EXPECT_EQ(haal(t.Nummer).Prioriteit, 3);
}

TEST_F(APITest, CommentsAreOnlyRecorded) {
    auto n = inTeam(0);
    // The reporter has a mail address, the case in which a public comment could lead to a message.
    n.MelderEmail = "piet@example.org";
    auto t = ticket(n);
    const std::string tok = token(0, "monitor");
    const std::string pad = "/api/v1/tickets/" + t.Nummer + "/reacties";
    ASSERT_EQ(api("POST", pad, tok, R"({"tekst":"Publiek"})").status, 201);
    ASSERT_EQ(api("POST", pad, tok, R"({"tekst":"Notitie","intern":true})").status, 201);
    auto c = store::Comments(*db_, t.ID);
    ASSERT_TRUE(c.has_value());
    ASSERT_EQ(c->size(), 2u);
    EXPECT_EQ((*c)[0].Auteur, "api:monitor");
    // The first request had no "intern" member, so a comment is public unless the body says
    // otherwise.
    EXPECT_FALSE((*c)[0].Intern);
    EXPECT_TRUE((*c)[1].Intern);
    auto na = haal(t.Nummer);
    EXPECT_EQ(na.Status, t.Status);
    EXPECT_EQ(verzendfout(), "");
}

TEST_F(APITest, TeamTokenUsersAndTeams) {
    const int64_t eigen = team("Werkplek");
    team("Facilitair");
    sessie("Lid", "lid@example.org", "agent", {eigen});
    sessie("Oud", "oud@example.org", "agent", {eigen});
    // This user is in no team and the one before is switched off below, so for two different
    // reasons neither may appear in the team token's list.
    sessie("Buiten", "buiten@example.org", "agent");
    sql("UPDATE users SET actief = 0 WHERE email = 'oud@example.org'");
    const std::string teamTok = token(eigen, "team");
    auto g = nlohmann::json::parse(api("GET", "/api/v1/gebruikers", teamTok).body);
    ASSERT_EQ(g["gebruikers"].size(), 1u);
    EXPECT_EQ(g["gebruikers"][0]["email"], "lid@example.org");
    auto alle = nlohmann::json::parse(api("GET", "/api/v1/gebruikers", token()).body);
    // Only a lower bound, so the check does not depend on how many other users the database holds.
    EXPECT_GE(alle["gebruikers"].size(), 3u);
    auto t = nlohmann::json::parse(api("GET", "/api/v1/teams", teamTok).body);
    ASSERT_EQ(t["teams"].size(), 1u);
    EXPECT_EQ(t["teams"][0]["id"], eigen);
}

// A failing database answers a logged 500, never a 404 or an empty list.
TEST_F(APITest, FailedReadsAnswer500) {
    const int64_t eigen = team("Werkplek");
    auto t = ticket(inTeam(eigen));
    const std::string tok = token();
    const std::string teamTok = token(eigen, "team");
    // The upload must succeed before any table is dropped, so that the later 500 answers come from
    // the failing reads and not from a setup that never worked.
    auto up = uploadAPI("/api/v1/tickets/" + t.Nummer + "/bijlagen", tok, {{"bestand", "a.txt", "abc"}});
    ASSERT_EQ(up.status, 201);
    struct Geval {
        std::string breek, pad;
        bool team;
    };
    // The rows build on each other, because a dropped table stays gone. The third has no statement
    // of its own: "attachments" is already dropped by the second. Its download must answer 500, as
    // the handler gives 404 only when the read worked and found no row. The last needs the team
    // token, whose user list depends on "team_leden".
    const std::vector<Geval> gevallen = {
        {"DROP TABLE comments", "/api/v1/tickets/" + t.Nummer + "/reacties", false},
        {"DROP TABLE attachments", "/api/v1/tickets/" + t.Nummer + "/bijlagen", false},
        {"", "/api/v1/bijlagen/1", false},
        {"DROP TABLE team_leden", "/api/v1/gebruikers", true},
    };
    for (const auto& g : gevallen) {
        if (!g.breek.empty()) sql(g.breek);
        auto a = api("GET", g.pad, g.team ? teamTok : tok);
        EXPECT_EQ(a.status, 500) << g.pad;
        EXPECT_THAT(a.body, HasSubstr(R"({"error":{"code":"database","message":")")) << g.pad;
    }
}

// ---- attachments --------------------------------------------------------------------------

TEST_F(APITest, UploadCapIsExactlyTwentyMebibytes) {
    auto t = ticket(inTeam(0));
    const std::string tok = token();
    const std::string pad = "/api/v1/tickets/" + t.Nummer + "/bijlagen";
    const fs::path uploads = map_.pad() / "uploads";

    // The cap is 20 x 1,048,576 = 20,971,520 bytes, so this file is one byte over.
    auto teGroot = uploadAPI(pad, tok, {{"bestand", "groot.bin", std::string(20971521, 'x')}});
    EXPECT_EQ(teGroot.status, 413);
    EXPECT_EQ(teGroot.body, foutBody("te_groot", "Een bijlage mag hoogstens 20 MB zijn."));
    // A refused upload may leave neither a partial file nor, by the next check, a row.
    EXPECT_EQ(bestandenOnder(uploads), 0u);
    EXPECT_TRUE(store::Bijlagen(*db_, t.ID)->empty());

    // Exactly the cap is still accepted, so the limit is inclusive.
    auto precies = uploadAPI(pad, tok, {{"bestand", "precies.bin", std::string(20971520, 'x')}});
    EXPECT_EQ(precies.status, 201);
    auto rijen = store::APIBijlagen(*db_, t.ID);
    ASSERT_TRUE(rijen.has_value());
    ASSERT_EQ(rijen->size(), 1u);
    EXPECT_EQ((*rijen)[0].Bytes, 20971520);
    EXPECT_EQ(bestandenOnder(uploads), 1u);

    // The file itself is fine, but it is sent under the field name "file", and the handler looks
    // only for "bestand".
    auto anderVeld = uploadAPI(pad, tok, {{"file", "a.txt", "x"}});
    EXPECT_EQ(anderVeld.status, 400);
    EXPECT_EQ(anderVeld.body, foutBody("bestand", "Geen bestand meegestuurd."));
}

TEST_F(APITest, DownloadIsAlwaysAnAttachmentWithinUploads) {
    const int64_t eigen = team("Werkplek");
    const int64_t ander = team("Facilitair");
    auto t = ticket(inTeam(eigen));
    const std::string tok = token();
    auto up = uploadAPI("/api/v1/tickets/" + t.Nummer + "/bijlagen", tok, {{"bestand", "rapport.pdf", "%PDF-1.4"}});
    ASSERT_EQ(up.status, 201);
    // The id comes from the upload answer and is used below both in the paths and in the SQL that
    // changes the stored path.
    const std::string id = std::to_string(nlohmann::json::parse(up.body)["id"].get<int64_t>());

    auto a = api("GET", "/api/v1/bijlagen/" + id, tok);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "%PDF-1.4");
    // The type stays general although the name ends in .pdf. Together with the disposition below
    // this makes a browser save the file and not show it.
    EXPECT_EQ(a.headers.Get("Content-Type"), "application/octet-stream");
    EXPECT_THAT(std::string(a.headers.Get("Content-Disposition")), ::testing::StartsWith("attachment"));
    EXPECT_THAT(std::string(a.headers.Get("Content-Disposition")), HasSubstr("rapport.pdf"));
    // Another team's token gets the answer of an attachment that does not exist.
    auto vreemd = api("GET", "/api/v1/bijlagen/" + id, token(ander, "ander"));
    EXPECT_EQ(vreemd.status, 404);
    EXPECT_EQ(vreemd.body, foutBody("niet_gevonden", "Bijlage bestaat niet."));
    // Shows that the 404 above came from the team and not from team tokens in general.
    EXPECT_EQ(api("GET", "/api/v1/bijlagen/" + id, token(eigen, "eigen")).status, 200);

    // A row pointing outside "uploads", or at a file that is gone.
    std::ofstream(map_.pad() / "geheim.txt") << "geheim";
    // Each path fails in its own way. The first lies in the data folder but outside "uploads"; the
    // second begins with "uploads/" but climbs out through "..", so comparing the start of the
    // text would not do; the third lies inside but has no file. For the first two the file does
    // exist, so it is the folder check that refuses them.
    for (const std::string& rij :
         std::vector<std::string>{"geheim.txt", "uploads/../geheim.txt", "uploads/" + t.Nummer + "/weg.bin"}) {
        sql("UPDATE attachments SET pad = '" + rij + "' WHERE id = " + id);
        auto b = api("GET", "/api/v1/bijlagen/" + id, tok);
        EXPECT_EQ(b.status, 404) << rij;
        // The same answer for all three, so it does not tell whether a file exists outside the
        // folder.
        EXPECT_EQ(b.body, foutBody("niet_gevonden", "Bestand ontbreekt op schijf.")) << rij;
    }
}

TEST_F(APITest, UploadShowsOnTheTicketPageList) {
    auto t = ticket(inTeam(0));
    ASSERT_EQ(uploadAPI("/api/v1/tickets/" + t.Nummer + "/bijlagen", token(), {{"bestand", "a.txt", "abc"}}).status,
              201);
    auto rijen = store::Bijlagen(*db_, t.ID);
    ASSERT_TRUE(rijen.has_value());
    ASSERT_EQ(rijen->size(), 1u);
    EXPECT_EQ((*rijen)[0].Bestandsnaam, "a.txt");
    // Reads the row through the function for a single attachment, which also gives the stored
    // path.
    auto bestand = store::BijlageVan(*db_, (*rijen)[0].ID);
    ASSERT_TRUE(bestand.has_value());
    // The path is stored relative to the data folder and with "/", the form the download route
    // expects when it joins the two.
    EXPECT_TRUE(bestand->Pad.starts_with("uploads/" + t.Nummer + "/")) << bestand->Pad;
}

// ---- rules without HTTP -------------------------------------------------------------------

TEST(APIRegels, Limit) {
    // A value out of range is not moved to the nearest bound: 501 gives 100 and not 500, and 0
    // gives 100 and not 1. The whole text must be a number, so "12x" does not count as 12, while a
    // leading plus is accepted.
    const std::vector<std::pair<std::string, int>> gevallen = {{"", 100},  {"1", 1},    {"500", 500}, {"501", 100},
                                                               {"0", 100}, {"-5", 100}, {"12x", 100}, {"+7", 7}};
    for (const auto& [waarde, verwacht] : gevallen) EXPECT_EQ(apiLimiet(waarde), verwacht) << waarde;
}

TEST(APIRegels, JSONEscapesAndEmptyLists) {
    nlohmann::ordered_json j;
    j["a"] = "<b> & </b>";
    j["lijst"] = nlohmann::ordered_json::array();
    EXPECT_EQ(apiTekst(j), R"({"a":"\u003cb\u003e \u0026 \u003c/b\u003e","lijst":[]})");
}

}  // namespace
}  // namespace orvanta::web
