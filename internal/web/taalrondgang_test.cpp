// Every page the desk serves and every message it sends, read in one language.
//
// In English no text may show that only the Dutch catalogue holds, nor Dutch written into
// the code; in Dutch no raw English text of a library may show. The pages are every GET
// route of the desk (wildcards filled from a small fixture), for an agent, for an
// administrator and without a session, rendered in full with htmx parts and error bodies.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "i18n/catalogus.h"
#include "mail/intake.h"
#include "store/archief.h"
#include "store/audit.h"
#include "store/berichten.h"
#include "store/event.h"
#include "store/gebruikers.h"
#include "store/kennisbronnen.h"
#include "store/meldingen.h"
#include "store/postvakken.h"
#include "store/rapportplanning.h"
#include "store/reacties.h"
#include "store/teams.h"
#include "store/teksten.h"
#include "store/tickets.h"
#include "store/toestand.h"
#include "web/account/aanmeld_logica.h"
#include "web/beheer/agenten.h"
#include "web/desk_testhulp.h"
#include "web/melderbericht.h"

namespace orvanta::web {
namespace {

// A text split where a placeholder ("{naam}") or a format verb ("%s", "%d") stands, each
// piece trimmed: what a page shows of it around the filled values.
std::vector<std::string> stukken(std::string_view tekst) {
    static const RE2 scheiding(R"((\{[a-zA-Z_]+\}|%[-+ #0]*[0-9]*(?:\.[0-9]+)?[a-zA-Z%]|\n))");
    std::string t(tekst);
    RE2::GlobalReplace(&t, scheiding, "\x1f");
    std::vector<std::string> uit;
    size_t begin = 0;
    while (begin <= t.size()) {
        size_t eind = t.find('\x1f', begin);
        if (eind == std::string::npos) eind = t.size();
        std::string stuk = t.substr(begin, eind - begin);
        const auto a = stuk.find_first_not_of(" \t:;,.()-");
        const auto b = stuk.find_last_not_of(" \t:;,(-");
        if (a != std::string::npos) uit.push_back(stuk.substr(a, b - a + 1));
        begin = eind + 1;
    }
    return uit;
}

i18n::Bundel geleverd(std::string_view code) {
    for (const auto& [naam, inhoud] : i18n::IngebouwdeTalen())
        if (naam == "talen/" + std::string(code) + ".json") return i18n::Controleer(code, inhoud, {}).bundel.value();
    ADD_FAILURE() << "no shipped file for " << code;
    return {};
}

// The Dutch pieces that English says otherwise: every piece of a Dutch text that differs from
// its English text, less every piece that English itself uses somewhere (a word both
// languages share). Pieces shorter than four letters say too little to tell.
std::set<std::string, std::less<>> alleenNederlands(const i18n::Bundel& nl, const i18n::Bundel& en) {
    std::set<std::string, std::less<>> engels;
    for (const auto& [k, t] : en)
        for (auto vorm : t.alle())
            for (auto& s : stukken(vorm)) engels.insert(std::move(s));
    std::set<std::string, std::less<>> uit;
    for (const auto& [k, t] : nl) {
        auto e = en.find(k);
        // A language's own name is shown as it calls itself.
        if (k == "taal.naam" || (e != en.end() && e->second == t)) continue;
        for (auto vorm : t.alle())
            for (auto& s : stukken(vorm))
                if (s.size() >= 4 && !engels.contains(s)) uit.insert(std::move(s));
    }
    return uit;
}

// The texts a reader sees on an HTML page: text between tags and the attributes that a
// browser shows or speaks, entities decoded; scripts and styles left out.
std::vector<std::string> zichtbareTeksten(std::string html) {
    static const RE2 code(R"((?is)<(script|style)\b.*?</(?:script|style)>)");
    static const RE2 attribuut(
        R"re((?i)\s(?:title|placeholder|aria-label|alt|data-bevestig|data-confirm|hx-confirm)="([^"]*)")re");
    static const RE2 tag(R"(<[^>]*>)");
    std::vector<std::string> uit;
    RE2::GlobalReplace(&html, code, " ");
    re2::StringPiece rest(html);
    std::string waarde;
    while (RE2::FindAndConsume(&rest, attribuut, &waarde)) uit.push_back(waarde);
    RE2::GlobalReplace(&html, tag, "\n");
    std::string regel;
    for (char c : html + "\n") {
        if (c != '\n') {
            regel += c;
            continue;
        }
        uit.push_back(regel);
        regel.clear();
    }
    for (std::string& t : uit) {
        for (auto [e, c] : {std::pair{"&amp;", "&"},
                            {"&lt;", "<"},
                            {"&gt;", ">"},
                            {"&#34;", "\""},
                            {"&quot;", "\""},
                            {"&#39;", "'"},
                            {"&nbsp;", " "}})
            RE2::GlobalReplace(&t, RE2::QuoteMeta(e), c);
        const auto a = t.find_first_not_of(" \t\r");
        t = a == std::string::npos ? "" : t.substr(a, t.find_last_not_of(" \t\r") - a + 1);
    }
    std::erase(uit, "");
    return uit;
}

// Words that English text never holds.
const RE2& nederlandseWoorden() {
    static const RE2 woorden(
        R"((?i)(?:^|[^\pL])(het|een|niet|geen|wordt|voor|naar|bij|uur|eigen|toegewezen|aangemaakt|beheerder|mislukt|gelukt|verplaatst|gekoppeld|bijgewerkt|opgeslagen|gebruikt|welkom|melding)(?:[^\pL]|$))");
    return woorden;
}

// Texts that outside libraries write in English.
constexpr std::string_view kEngelseBibliotheek[] = {
    "Could not resolve host",    "Connection refused",
    "Name or service not known", "Couldn't connect",
    "Timeout was reached",       "timed out",
    "SSL certificate problem",   "No such file or directory",
    "Permission denied",         "Failure when receiving data",
};

class Lezer {
  public:
    // `eigen`: texts that are the desk's data rather than its words (seeded names and
    // templates, what the fixture typed, placeholder names); they may be in any language.
    explicit Lezer(std::set<std::string, std::less<>> nederlands, std::set<std::string, std::less<>> eigen = {})
        : nederlands_(std::move(nederlands)), eigen_(std::move(eigen)) {}

    // The Dutch a text shows to an English reader; empty when none.
    std::string nederlandsIn(std::string_view tekst) const {
        if (eigen_.contains(tekst)) return {};
        if (nederlands_.contains(tekst)) return std::string(tekst);
        std::string woord;
        if (RE2::PartialMatch(tekst, nederlandseWoorden(), &woord)) return std::string(tekst);
        // A longer Dutch piece inside a longer text: a sentence with a filled value.
        for (const std::string& stuk : nederlands_)
            if (stuk.find(' ') != std::string::npos && stuk.size() >= 12 && tekst.find(stuk) != std::string::npos)
                return std::string(tekst);
        return {};
    }

  private:
    std::set<std::string, std::less<>> nederlands_;
    std::set<std::string, std::less<>> eigen_;
};

class TaalRondgang : public test::DeskTest {
  protected:
    void SetUp() override {
        DeskTest::SetUp();
        ASSERT_TRUE(db_->ZetInstelling("melding_taal", "en"));
        // Each walk comes from an address of its own, so the request limit of one address
        // never answers in its place.
        ASSERT_TRUE(db_->ZetInstelling("achter_proxy", "1"));
        ASSERT_TRUE(db_->ZetInstelling("organisatie_naam", "Acme"));
        helpdesk_ = team("Helpdesk");
        beheerder_ = sessie("Alex Admin", "alex@example.com", "beheerder", {helpdesk_}, &beheerderID_);
        agent_ = sessie("Sam Smith", "sam@example.com", "agent", {helpdesk_}, &agentID_);
        ticket_ = ticket({.Onderwerp = "Printer jam",
                          .Beschrijving = "Paper stuck in tray two.",
                          .MelderNaam = "Chris Caller",
                          .MelderEmail = "chris@example.com"});
        // A history with the usual lines: created, changed, moved, answered.
        ASSERT_TRUE(store::Wijzig(*db_, ticket_.ID, agentID_,
                                  {.Status = "in_behandeling", .Prioriteit = 1, .Toegewezen = agentID_}));
        ASSERT_TRUE(store::VerplaatsNaarTeam(*db_, ticket_.ID, helpdesk_).has_value());
        ASSERT_TRUE(store::VoegComment(*db_, ticket_.ID, agentID_, "Sam Smith", "We are on it.", false).has_value());
        ASSERT_TRUE(store::VoegComment(*db_, ticket_.ID, agentID_, "Sam Smith", "Call back.", true).has_value());
        store::SchrijfAudit(*db_, "taal.meldingen", beheerderID_, "Alex Admin", "127.0.0.1", "instellingen", 0, "en");
        // A mailbox, and knowledge sources read well and badly: the failure in a library's words.
        ASSERT_TRUE(db_->Schrijf([](sqlite::Database& d) {
            return d.exec("INSERT INTO mail_accounts (adres) VALUES ('desk@example.com')");
        }));
        auto goed = store::BronVoorLocatie(*db_, "map", "/srv/docs", std::nullopt, std::nullopt);
        auto slecht = store::BronVoorLocatie(*db_, "url", "https://wiki.example.com", std::nullopt, std::nullopt);
        ASSERT_TRUE(goed && slecht);
        ASSERT_TRUE(store::VervangBrokken(*db_, *goed, {"Restart the printer."}, "map"));
        ASSERT_TRUE(store::MarkeerBronFout(*db_, *slecht, "Could not resolve host: wiki.example.com"));
        // An archive run and an audited change with a detail.
        ASSERT_TRUE(store::ArchiveerEnBewaar(*db_).has_value());
        ASSERT_TRUE(db_->ZetInstelling("audit_aan", "1"));
        EXPECT_EQ(post("/tickets/" + ticket_.Nummer + "/meldingen", test::V({{"uit", "1"}}), beheerder_).status, 303);
        // Texts kept as codes: a certificate turned on, a report schedule that failed, the
        // remote-access log and in-app notices.
        store::SchrijfAudit(*db_, "https.aan", beheerderID_, "Alex Admin", "127.0.0.1", "instellingen", 0,
                            store::CodeRegel({"https_eigen", {{"namen", "desk.example.com"}}}));
        const int64_t planning =
            store::BewaarRapportPlanning(
                *db_,
                {.Naam = "Weekly", .Frequentie = "week", .Dag = 1, .Tijd = "07:00", .Ontvangers = "boss@example.com"})
                .value();
        ASSERT_TRUE(store::ZetRapportVerstuurd(*db_, planning, store::CodeRegel({"mislukt", {}})));
        const std::string remoteLog = "01-03-2026 10:00  " + store::CodeRegel({"gekoppeld", {{"ip", "100.64.0.7"}}}) +
                                      "\n01-03-2026 10:01  " +
                                      store::CodeRegel({"fout", {{"reden", "toestand.fout_algemeen"}}});
        ASSERT_TRUE(store::WijzigToestandWaarden(*db_, store::toestand::Remote,
                                                 [&](store::ToestandWaarden& w) { w["log"] = remoteLog; }));
        for (int64_t id : {agentID_, beheerderID_}) {
            ASSERT_TRUE(store::MaakNotificatie(
                *db_, id, ticket_.ID, "probleem",
                store::CodeRegel(
                    {"probleem_bekend_workaround",
                     {{"titel", "Printers"}, {"nummer", ticket_.Nummer}, {"workaround", "Use tray one"}}})));
            ASSERT_TRUE(store::MaakNotificatie(
                *db_, id, ticket_.ID, "heropend",
                store::CodeRegel({"heropend", {{"nummer", ticket_.Nummer}, {"onderwerp", ticket_.Onderwerp}}})));
            ASSERT_TRUE(store::MaakNotificatie(
                *db_, id, ticket_.ID, "manager_over",
                store::CodeRegel(
                    {"manager_over", {{"nummer", ticket_.Nummer}, {"n", "3"}, {"onderwerp", ticket_.Onderwerp}}})));
        }
    }

    void taal(int64_t id, std::string_view code) { ASSERT_TRUE(store::ZetTaal(*db_, id, code)); }

    // The lines of what the desk seeded as data (categories, caller templates, message texts)
    // and the names of the message placeholders: data, not the desk's own words.
    std::set<std::string, std::less<>> gezaaid() {
        std::set<std::string, std::less<>> uit;
        for (const auto& v : store::Variabelen) uit.emplace(v.Sleutel);
        db_->Schrijf([&](sqlite::Database& d) {
            for (const char* sql : {"SELECT naam FROM categories", "SELECT naam FROM melder_sjablonen",
                                    "SELECT onderwerp FROM melder_sjablonen", "SELECT tekst FROM melder_sjablonen",
                                    "SELECT coalesce(onderwerp, '') FROM berichten", "SELECT tekst FROM berichten"}) {
                auto st = d.query(sql);
                if (!st) continue;
                (void)st->each([&](const sqlite::Statement& r) {
                    for (const std::string& regel : zichtbareTeksten(r.columnText(0))) uit.insert(regel);
                });
            }
        });
        return uit;
    }

    // Every GET page of the desk for the session `cookie` (none: the public side), in the
    // language of `acceptLanguage` where no user's language decides; page -> its texts.
    std::map<std::string, std::vector<std::string>> allePaginas(std::string_view cookie,
                                                                std::string_view acceptLanguage) {
        std::map<std::string, std::vector<std::string>> uit;
        const std::string adres = "192.0.2." + std::to_string(++wandelingen_);
        for (const std::string& pad : paden()) {
            auto a = get(pad, cookie,
                         {{"Accept-Language", acceptLanguage}, {"Accept", "text/html"}, {"X-Forwarded-For", adres}});
            EXPECT_NE(a.status, 429) << pad;
            const std::string_view soort = a.headers.Get("Content-Type");
            if (!soort.starts_with("text/html") && !soort.starts_with("text/plain")) continue;
            uit[pad] = soort.starts_with("text/html") ? zichtbareTeksten(a.body) : std::vector{a.body};
            auto deel = get(pad, cookie,
                            {{"Accept-Language", acceptLanguage},
                             {"Accept", "text/html"},
                             {"HX-Request", "true"},
                             {"X-Forwarded-For", adres}});
            if (deel.headers.Get("Content-Type").starts_with("text/html") && deel.body != a.body)
                uit[pad + " (htmx)"] = zichtbareTeksten(deel.body);
        }
        return uit;
    }

    // The paths of the desk's GET routes, wildcards filled from the fixture.
    std::vector<std::string> paden() {
        // Streams never end, downloads are files in their own format, and the language
        // files are the Dutch texts on purpose.
        static const std::set<std::string, std::less<>> overslaan = {"/events", "/instellingen/talen/{code}/{soort}",
                                                                     "/login/microsoft/start"};
        const std::map<std::string, std::vector<std::string>, std::less<>> vulling = {
            {"{nummer}", {ticket_.Nummer}},
            {"{id}", {"1"}},
            {"{onderwerp}",
             {"organisatie", "tickets", "berichten", "meldingen", "mensen", "koppelingen", "beveiliging", "gegevens"}},
            {"{soort}", {"gebruikers", "teams", "inventaris", "tickets"}},
            {"{sleutel}", {"onbekend"}},
            {"{naam}", {"onbekend"}},
            {"{token}", {"onbekend"}},
            {"{$}", {""}},
        };
        std::vector<std::string> uit;
        for (const Route& r : web_->Routes()) {
            if (!r.patroon.starts_with("GET ")) continue;
            const std::string patroon = r.patroon.substr(4);
            if (overslaan.contains(patroon) || patroon.find('.', patroon.rfind('/')) != std::string::npos) continue;
            std::vector<std::string> paden{patroon};
            static const RE2 wildcard(R"((\{[^}]*\}))");
            std::string w;
            while (RE2::PartialMatch(paden.front(), wildcard, &w)) {
                std::vector<std::string> volgend;
                auto v = vulling.find(w);
                for (const std::string& p : paden)
                    for (const std::string& waarde : v == vulling.end() ? std::vector<std::string>{"1"} : v->second) {
                        std::string q = p;
                        q.replace(q.find(w), w.size(), waarde);
                        volgend.push_back(q);
                    }
                paden = std::move(volgend);
            }
            uit.insert(uit.end(), paden.begin(), paden.end());
        }
        return uit;
    }

    int64_t helpdesk_ = 0, beheerderID_ = 0, agentID_ = 0;
    int wandelingen_ = 0;
    std::string beheerder_, agent_;
    store::Ticket ticket_;
};

// The Dutch an English reader would meet, one line per text with where it stood.
std::vector<std::string> nederlandsOp(const Lezer& lezer,
                                      const std::map<std::string, std::vector<std::string>>& paginas) {
    std::vector<std::string> uit;
    for (const auto& [pad, teksten] : paginas)
        for (const std::string& t : teksten)
            if (std::string nl = lezer.nederlandsIn(t); !nl.empty()) uit.push_back(pad + ": " + nl);
    return uit;
}

TEST(TaalLezer, FindsDutchInEnglishText) {
    const Lezer lezer(alleenNederlands(geleverd("nl"), geleverd("en")));
    const struct {
        std::string_view tekst;
        bool nederlands;
    } gevallen[] = {
        {"Ticket aangemaakt via web", true},      // a sentence written in the code
        {"Beheerder", true},                      // a role shown as stored
        {"3,5 uur", true},                        // a unit
        {"Opslaan", true},                        // a catalogue text English says otherwise
        {"Save", false},                          //
        {"Agents", false},                        // the same in both languages
        {"Sam Smith", false},                     // a name
        {"Created via web by Sam Smith", false},  //
        {"Dit ticket hoort niet bij een kanaal.", true},
    };
    for (const auto& g : gevallen) EXPECT_EQ(!lezer.nederlandsIn(g.tekst).empty(), g.nederlands) << g.tekst;
}

TEST(TaalLezer, VisibleTextsLeaveCodeOut) {
    EXPECT_THAT(zichtbareTeksten("<p title=\"Hint &amp; tip\">Hello <b>you</b></p><script>var x = 'niet';</script>"
                                 "<style>.een{}</style><input placeholder=\"Search\">"),
                ::testing::ElementsAre("Hint & tip", "Search", "Hello", "you"));
}

// Each key stands in both shipped files: a text missing from one language silently shows
// the other.
TEST(TaalLezer, ShippedFilesHoldTheSameKeys) {
    const i18n::Bundel nl = geleverd("nl"), en = geleverd("en");
    std::vector<std::string> alleenNl, alleenEn;
    for (const auto& [k, t] : nl)
        if (!en.contains(k)) alleenNl.push_back(k);
    for (const auto& [k, t] : en)
        if (!nl.contains(k)) alleenEn.push_back(k);
    EXPECT_THAT(alleenNl, ::testing::IsEmpty());
    EXPECT_THAT(alleenEn, ::testing::IsEmpty());
}

TEST_F(TaalRondgang, EnglishPagesShowNoDutch) {
    taal(beheerderID_, "en");
    taal(agentID_, "en");
    const Lezer lezer(alleenNederlands(geleverd("nl"), geleverd("en")), gezaaid());
    for (const auto& [wie, cookie] : {std::pair{"agent", agent_}, {"administrator", beheerder_}, {"public", ""}}) {
        std::set<std::string> gevonden;
        for (auto& regel : nederlandsOp(lezer, allePaginas(cookie, "en"))) gevonden.insert(std::move(regel));
        std::string lijst;
        for (const auto& regel : gevonden) lijst += "\n  " + regel;
        EXPECT_TRUE(gevonden.empty()) << "Dutch on English pages, as " << wie << ":" << lijst;
    }
}

TEST_F(TaalRondgang, EnglishMessagesHoldNoDutch) {
    ASSERT_TRUE(db_->ZetInstelling("melder_gesloten_aan", "1"));
    ASSERT_TRUE(db_->ZetInstelling("privacy_tekst", ""));
    const i18n::Catalogus& cat = web_->talen();
    std::map<std::string, std::vector<std::string>> berichten;
    auto voegToe = [&](std::string naam, std::string_view onderwerp, std::string_view tekst) {
        auto& regels = berichten[std::move(naam)];
        regels.emplace_back(onderwerp);
        for (const auto& r : stukken(tekst)) regels.push_back(r);
    };
    for (std::string_view gebeurtenis : {"nieuw", "gesloten"}) {
        auto b = melderBericht(*web_, gebeurtenis, "Paper stuck.", ticket_);
        ASSERT_TRUE(b.has_value()) << gebeurtenis;
        voegToe("caller " + std::string(gebeurtenis), b->onderwerp, b->tekst);
    }
    // The resolved message as the desk seeded it, switched on.
    ASSERT_TRUE(db_->Schrijf(
        [](sqlite::Database& d) { return d.exec("UPDATE berichten SET actief = 1 WHERE sleutel = 'mail_opgelost'"); }));
    auto opgelost = opgelostBericht(*web_, ticket_);
    ASSERT_TRUE(opgelost.has_value());
    voegToe("resolved", opgelost->onderwerp, opgelost->tekst);
    const std::string taal = store::MeldingTaal(*db_);
    voegToe("status", "", melderWaarden(*web_, "", ticket_)["status"]);
    const std::pair<std::string, AanmeldMail> mails[] = {
        {"invitation", uitnodigingMail(cat, taal, "Acme", "https://desk.example.com", "123456")},
        {"new agent", nieuweAgentMail(cat, taal, "Acme", "https://desk.example.com", "123456")},
        {"sign-in code", inlogcodeMail(cat, taal, "123456")},
        {"password", wachtwoordMail(cat, taal, "123456")},
        {"address code", adresCodeMail(cat, taal, "123456")},
        {"second factor", tfaMail(cat, taal, "123456")},
    };
    for (const auto& [naam, m] : mails) voegToe(naam, m.onderwerp, m.tekst);
    const Lezer lezer(alleenNederlands(geleverd("nl"), geleverd("en")));
    EXPECT_THAT(nederlandsOp(lezer, berichten), ::testing::IsEmpty());
}

TEST_F(TaalRondgang, DutchPagesShowNoEnglishLibraryText) {
    taal(beheerderID_, "nl");
    taal(agentID_, "nl");
    std::vector<std::string> gevonden;
    for (const auto& cookie : {agent_, beheerder_, std::string()})
        for (const auto& [pad, teksten] : allePaginas(cookie, "nl"))
            for (const std::string& t : teksten)
                for (std::string_view engels : kEngelseBibliotheek)
                    if (t.find(engels) != std::string::npos) gevonden.push_back(pad + ": " + t);
    EXPECT_THAT(gevonden, ::testing::IsEmpty());
}

// ---- Microsoft 365 out of reach: the check, the connection test and the device-group search
//
// Each says its verdict in the reader's language, by the kind of failure; what Microsoft or
// the network said (an address, a library's words, Graph's answer) stays in the log.
class MicrosoftOnbereikbaar : public TaalRondgang {
  protected:
    void SetUp() override {
        TaalRondgang::SetUp();
        // A link whose sign-in and Graph answer nothing: every request fails at once.
        const std::pair<const char*, const char*> instellingen[] = {
            {"graph_login", "http://127.0.0.1:9"},
            {"graph_basis", "http://127.0.0.1:9/v1.0"},
            {"ms_tenant", "contoso.onmicrosoft.com"},
            {"ms_functies", "mail,teams,gebruikers,inventaris,inloggen"},
            {"ms_mail_aan", "1"},
            {"ms_chat_aan", "1"},
            {"ms_kanaal_lezen", "1"},
            {"teams_kanaal_team", "team-1"},
            {"teams_kanaal_id", "19:kanaal@thread.tacv2"},
        };
        for (const auto& [k, v] : instellingen) ASSERT_TRUE(db_->ZetInstelling(k, v)) << k;
        ASSERT_TRUE(db_->ZetGeheim("ms_refresh", "token"));
        ASSERT_TRUE(db_->ZetGeheim("teams_refresh", "token"));
    }

    // The pages that show the outcomes, as the administrator reads them: page -> its texts.
    std::map<std::string, std::vector<std::string>> uitkomsten() {
        std::map<std::string, std::vector<std::string>> uit;
        for (const char* pad : {"/koppelingen", "/koppelingen?stap=test", "/koppelingen/apparaten/zoek?q=Laptops"}) {
            auto a = get(pad, beheerder_, {{"Accept", "text/html"}, {"HX-Request", "true"}});
            EXPECT_EQ(a.status, 200) << pad;
            uit[pad] = zichtbareTeksten(a.body);
        }
        return uit;
    }
};

TEST_F(MicrosoftOnbereikbaar, FailuresSayTheirKindInTheReadersLanguage) {
    ASSERT_EQ(post("/koppelingen/ms/controle", test::V({}), beheerder_).status, 303);
    const std::string binnen[] = {"127.0.0.1", "Graph geeft", "mislukt:"};
    for (std::string_view code : {"nl", "en"}) {
        SCOPED_TRACE(code);
        taal(beheerderID_, code);
        const auto paginas = uitkomsten();
        std::vector<std::string> gevonden;
        for (const auto& [pad, teksten] : paginas)
            for (const std::string& t : teksten) {
                for (std::string_view engels : kEngelseBibliotheek)
                    if (t.find(engels) != std::string::npos) gevonden.push_back(pad + ": " + t);
                for (std::string_view eigen : binnen)
                    if (t.find(eigen) != std::string::npos) gevonden.push_back(pad + ": " + t);
            }
        if (code == "en")
            for (auto& regel : nederlandsOp(Lezer(alleenNederlands(geleverd("nl"), geleverd("en")), gezaaid()), paginas))
                gevonden.push_back(std::move(regel));
        EXPECT_THAT(gevonden, ::testing::IsEmpty());

        // The verdicts are there, in the reader's words.
        const i18n::Catalogus& cat = web_->talen();
        const auto staat = [&](std::string_view pad, const std::string& stuk) {
            for (const std::string& t : paginas.at(std::string(pad)))
                if (t.find(stuk) != std::string::npos) return true;
            return false;
        };
        EXPECT_TRUE(staat("/koppelingen", cat.T(code, "koppelingen.ms_deel_intune")));
        EXPECT_TRUE(staat("/koppelingen", cat.T(code, "koppelingen.ms_test_regel",
                                                 {{"deel", cat.T(code, "koppelingen.ms_deel_mail")},
                                                  {"uitslag", cat.T(code, "koppelingen.ms_test_mislukt",
                                                                    {{"reden", ""}})}})));
        EXPECT_TRUE(staat("/koppelingen/apparaten/zoek?q=Laptops", stukken(cat.T(code, "tekst.zoeken_in_microsoft_365_lukte_niet_s")).front()));
    }
}

// ---- Failed exports, imports and backups -------------------------------------------
// A failure's reason reaches an English reader in English, as the class of what went
// wrong: never Dutch and never the inner text of the archive, the database or a library.

TEST_F(TaalRondgang, FailedExportImportAndBackupSayTheirReasonInEnglish) {
    taal(beheerderID_, "en");
    // The texts of the page a failure's redirect leads to.
    const auto naRedirect = [&](test::DeskTest&, const http::ClientResponse& antwoord, const std::string& cookie) {
        EXPECT_EQ(antwoord.status, 303) << antwoord.body;
        std::string adres(antwoord.headers.Get("Location"));
        return zichtbareTeksten(get(adres.substr(0, adres.find('#')), cookie).body);
    };
    const Lezer lezer(alleenNederlands(geleverd("nl"), geleverd("en")), gezaaid());
    std::map<std::string, std::vector<std::string>> paginas;
    paginas["export without a passphrase"] = naRedirect(
        *this,
        post("/instellingen/soevereiniteit/maken", test::V({{"geheimen", "1"}, {"wachtwoordzin", " "}}), beheerder_),
        beheerder_);
    paginas["import of a file that is no zip"] =
        naRedirect(*this,
                   upload("/instellingen/soevereiniteit/importeren", {{"bestand", "export.zip", "geen zip"}},
                          test::V({{"bevestigd", "1"}}), beheerder_),
                   beheerder_);
    // A backup that failed in a library's words.
    ASSERT_TRUE(store::ZetToestandFout(*db_, store::toestand::Backup,
                                       Fout("open /srv/backup: Permission denied", FoutSoort::algemeen)));
    paginas["settings after a failed backup"] =
        zichtbareTeksten(get("/instellingen/gegevens?fout=backup", beheerder_).body);

    EXPECT_THAT(nederlandsOp(lezer, paginas), ::testing::IsEmpty());
    for (const auto& [pagina, teksten] : paginas)
        for (const std::string& t : teksten)
            for (std::string_view binnen : {"Permission denied", "/srv/backup", "geldig", "wachtwoordzin"})
                EXPECT_EQ(t.find(binnen), std::string::npos) << pagina << " shows " << t;
    // The reasons themselves, in the reader's language.
    auto staat = [&](const std::string& pagina, std::string_view tekst) {
        const auto& t = paginas[pagina];
        return std::find(t.begin(), t.end(), tekst) != t.end();
    };
    EXPECT_TRUE(staat("export without a passphrase", "The connection secrets need a passphrase."));
    EXPECT_TRUE(staat("import of a file that is no zip", "This is not a valid export file."));
}

// ---- failures a reader meets: a mailbox whose intake failed, a full disk ----------------------

// A mail server that refuses the mailboxes it is given a failure for, in the outside world's
// words, and hands the others `berichten`.
class Postserver : public mail::Lezer {
  public:
    Uitkomst<mail::Ophaling> Haal(store::Store&, const store::MailAccount& p, const std::string&,
                                  store::Moment) const override {
        if (auto w = weigeringen.find(p.Adres); w != weigeringen.end()) return std::unexpected(w->second);
        return mail::Ophaling(
            berichten, [](auto, auto) -> Leeg { return {}; }, [] {});
    }
    std::map<std::string, Fout, std::less<>> weigeringen;
    std::vector<mail::RuwBericht> berichten;
};

class TaalRondgangFouten : public TaalRondgang {
  protected:
    void SetUp() override {
        TaalRondgang::SetUp();
        ASSERT_FALSE(HasFailure());
        mail::ZetLezer("imap", postserver_);
        for (const char* adres : {"aanmelding@example.com", "verbinding@example.com"})
            ASSERT_TRUE(store::VoegPostbusToe(*db_, {adres, "imap", "mail.example.com", 993, true, false, "in"}, "pw"));
        postserver_->weigeringen = {
            {"aanmelding@example.com",
             Fout("LOGIN: [AUTHENTICATIONFAILED] Invalid credentials (Failure)", FoutSoort::aanmelding)},
            {"verbinding@example.com",
             Fout("IMAP-server niet bereikbaar: connect mail.example.com:993: Connection refused",
                  FoutSoort::verbinding)},
        };
    }
    void TearDown() override {
        mail::ZetLezer("imap", nullptr);
        TaalRondgang::TearDown();
    }
    // The database takes no page more: a write that needs room fails as on a full disk. The
    // free pages go first, so that no earlier delete leaves room.
    void schijfVol(bool vol) {
        if (vol) {
            ASSERT_TRUE(db_->Schrijf([](sqlite::Database& d) { return d.exec("VACUUM"); }));
        }
        auto paginas = db_->Schrijf([](sqlite::Database& d) { return d.queryInt("PRAGMA page_count"); });
        ASSERT_TRUE(paginas);
        const std::string grens = vol ? std::to_string(*paginas) : "1073741823";
        ASSERT_TRUE(db_->Schrijf([&](sqlite::Database& d) { return d.exec("PRAGMA max_page_count = " + grens); }));
    }
    std::shared_ptr<Postserver> postserver_ = std::make_shared<Postserver>();
};

// Texts of the outside world that a failure must never put on a page.
constexpr std::string_view kBinnenteksten[] = {"AUTHENTICATIONFAILED", "Invalid credentials", "Connection refused",
                                               "database or disk is full", "niet bereikbaar: connect"};

std::vector<std::string> binnentekstenOp(const std::map<std::string, std::vector<std::string>>& paginas) {
    std::vector<std::string> uit;
    for (const auto& [pad, teksten] : paginas)
        for (const std::string& t : teksten)
            for (std::string_view binnen : kBinnenteksten)
                if (t.find(binnen) != std::string::npos) uit.push_back(pad + ": " + t);
    return uit;
}

bool toont(const std::vector<std::string>& teksten, std::string_view tekst) {
    return std::ranges::any_of(teksten, [&](const std::string& t) { return t.find(tekst) != std::string::npos; });
}

// A failed mailbox's row says the kind of failure in the reader's language, on every page
// of the walk, and never the server's or the library's own words.
TEST_F(TaalRondgangFouten, AFailedMailboxIsSaidInTheReadersLanguage) {
    ASSERT_TRUE(mail::Ronde(*db_).fout);
    const Lezer lezer(alleenNederlands(geleverd("nl"), geleverd("en")), gezaaid());
    for (const std::string taal : {"nl", "en"}) {
        this->taal(beheerderID_, taal);
        const auto paginas = allePaginas(beheerder_, taal);
        EXPECT_THAT(binnentekstenOp(paginas), ::testing::IsEmpty()) << taal;
        const auto& koppelingen = paginas.at("/koppelingen");
        for (const char* code : {"toestand.fout_aanmelding", "toestand.fout_verbinding"})
            EXPECT_TRUE(toont(koppelingen, web_->talen().T(taal, code))) << taal << " " << code;
        if (taal == "en") {
            EXPECT_THAT(nederlandsOp(lezer, paginas), ::testing::IsEmpty());
        }
    }
}

// A full disk: a ticket created says the desk's own text in the reader's language, and
// "fetch mail now" does not report mail as fetched.
TEST_F(TaalRondgangFouten, AFullDiskIsSaidInTheReadersLanguage) {
    postserver_->weigeringen.clear();
    postserver_->berichten = {{.Nummer = 1,
                               .Data = "From: chris@example.com\r\nSubject: Big\r\nMessage-ID: <groot@example.com>\r\n"
                                       "\r\n" +
                                       std::string(64 * 1024, 'x') + "\r\n"}};
    const Lezer lezer(alleenNederlands(geleverd("nl"), geleverd("en")), gezaaid());
    for (const std::string taal : {"nl", "en"}) {
        this->taal(beheerderID_, taal);
        this->taal(agentID_, taal);
        schijfVol(true);
        const auto nieuw =
            upload("/nieuw", {}, test::V({{"onderwerp", "Printer"}, {"beschrijving", std::string(64 * 1024, 'x')}}),
                   agent_, {{"Accept", "text/html"}});
        const auto ophalen = post("/koppelingen/mail/nu", {}, beheerder_);
        schijfVol(false);

        EXPECT_EQ(nieuw.status, 507) << taal;
        const std::vector<std::string> fout = zichtbareTeksten(nieuw.body);
        EXPECT_TRUE(toont(fout, web_->talen().T(taal, "foutmelding.schijf_vol"))) << taal << ": " << nieuw.body;
        EXPECT_EQ(ophalen.headers.Get("Location"), "/koppelingen?melding=ophaalvol#mailbox") << taal;
        const std::vector<std::string> pagina =
            zichtbareTeksten(get("/koppelingen?melding=ophaalvol", beheerder_).body);
        EXPECT_TRUE(toont(pagina, web_->talen().T(taal, "koppelingen.ophalen_schijf_vol"))) << taal;
        EXPECT_FALSE(toont(pagina, web_->talen().T(taal, "koppelingen.mail_opgehaald"))) << taal;

        const std::map<std::string, std::vector<std::string>> gezien = {{"/nieuw", fout}, {"/koppelingen", pagina}};
        EXPECT_THAT(binnentekstenOp(gezien), ::testing::IsEmpty()) << taal;
        if (taal == "en") {
            EXPECT_THAT(nederlandsOp(lezer, gezien), ::testing::IsEmpty());
        }
    }
}

}  // namespace
}  // namespace orvanta::web
