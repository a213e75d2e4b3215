// The whole desk on 127.0.0.1 for the page tests: a seeded store in a
// temporary data folder, the web object with every area's routes and a real
// HTTP server in front of it, plus the few steps every page test takes
// (make a user with a session, make a ticket, GET and POST as that user).
//
// POSTs carry the form token as the browser would: the "or_csrf" cookie and
// the "_csrf" field. Redirects are not followed, so tests see them.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/client.h"
#include "http/server.h"
#include "net/outside.h"
#include "store/databasebestand.h"
#include "store/gebruikers.h"
#include "store/teams.h"
#include "store/testhulp.h"
#include "store/tickets.h"
#include "store/toestand.h"
#include "web/firewallhaken.h"
#include "web/gebieden.h"
#include "web/web.h"

namespace orvanta::web::test {

// In the desk's tests a route that calls an outside service without a lane of its own fails.
inline const bool kBuitenBaanGeweigerd = [] {
    net::RefuseMarkedOutsideCalls(true);
    return true;
}();

// Firewall hooks whose rule is in the state `staat` gives at each look (unknown: it cannot be read).
inline FirewallHaken firewallIn(std::function<platform::FirewallState()> staat) {
    return {.bestaat = [staat]() -> Uitkomst<bool> {
                switch (staat()) {
                    case platform::FirewallState::open:
                        return true;
                    case platform::FirewallState::closed:
                    case platform::FirewallState::unblocked:
                        return false;
                    case platform::FirewallState::unknown:
                        break;
                }
                return fout("firewall niet te lezen");
            },
            .tegenhoudt = [staat]() -> Uitkomst<bool> { return staat() != platform::FirewallState::unblocked; }};
}

// Form fields in the order given, for post() and upload().
inline http::Values V(std::initializer_list<std::pair<std::string, std::string>> paren) {
    http::Values v;
    for (const auto& [k, w] : paren) v.Add(k, w);
    return v;
}

class DeskTest : public ::testing::Test {
  protected:
    static constexpr std::string_view kFormToken = "0123456789abcdef0123456789abcdef0123456789abcdef";

    // Tests that need other options set them in their own SetUp before calling this one.
    void SetUp() override {
        ASSERT_FALSE(map_.pad().empty());
        auto s = store::Store::Open((map_.pad() / store::kDatabaseBestand).string());
        ASSERT_TRUE(s.has_value()) << s.error().tekst();
        db_ = std::move(*s);
        ASSERT_TRUE(db_->Seed().has_value());
        web_ = Nieuw(*db_, map_.pad().string(), 0, opties_);
        http::ServerOptions so;
        web_->VulServerOpties(so);
        so.handlerThreads = 4;
        server_ = std::make_unique<http::Server>(web_->Handler(), so);
        auto p = server_->Listen("127.0.0.1", 0);
        ASSERT_TRUE(p.has_value()) << p.error().tekst();
        poort_ = *p;
        web_->ZetPoort(poort_);
    }

    void TearDown() override {
        if (server_) server_->Stop(std::chrono::seconds(2));
        server_.reset();
        if (web_) web_->Stop();
        web_.reset();
        // Every setting the pages and workers touched is declared in the catalogue.
        if (db_) {
            std::string ongedeclareerd;
            for (const std::string& k : db_->OngedeclareerdeSleutels()) ongedeclareerd += k + " ";
            EXPECT_EQ(ongedeclareerd, "");
            (void)db_->Close();
        }
    }

    std::string basisAdres() const { return "http://127.0.0.1:" + std::to_string(poort_); }

    // The text of the subject's status record in `taal`, as a page shows it: its code with
    // its values; empty when there is none or it is not of kind `soort`.
    std::string toestandTekst(std::string_view onderwerp, store::ToestandSoort soort, std::string_view taal = "nl") {
        const auto t = store::HaalToestand(*db_, onderwerp);
        if (!t || t->Soort != soort) return {};
        const store::ToestandWaarden waarden = store::LeesWaarden(t->Waarde);
        std::vector<i18n::Paar> paren;
        for (const auto& [naam, waarde] : waarden) paren.push_back({naam, waarde});
        return web_->talen().T(taal, t->Code, paren);
    }

    // A user of `rol` ("agent", "beheerder", "melder", "manager", or a comma list) with the
    // password "wachtwoord123", member of `teams`; returns the Cookie value of a fresh session.
    std::string sessie(std::string_view naam, std::string_view email, std::string_view rol,
                       std::initializer_list<int64_t> teams = {}, int64_t* id = nullptr) {
        auto nieuw = store::MaakGebruiker(*db_, naam, email, rol, "wachtwoord123");
        EXPECT_TRUE(nieuw.has_value()) << nieuw.error().tekst();
        if (!nieuw) return {};
        for (int64_t team : teams) {
            std::map<int64_t, std::string> leden;
            const std::vector<int64_t> ids = store::TeamLedenIDs(*db_, team).value();
            for (int64_t lid : ids) leden[lid] = store::TeamRolVan(*db_, team, lid).value();
            leden[*nieuw] = "lid";
            auto gezet = store::ZetTeamLeden(*db_, team, leden);
            EXPECT_TRUE(gezet.has_value()) << gezet.error().tekst();
        }
        if (id) *id = *nieuw;
        auto token = store::MaakSessie(*db_, *nieuw, 30);
        EXPECT_TRUE(token.has_value());
        return "or_sessie=" + token.value_or("");
    }

    int64_t team(std::string_view naam) {
        auto t = store::MaakTeam(*db_, naam, "");
        EXPECT_TRUE(t.has_value()) << t.error().tekst();
        return t.value_or(0);
    }

    // A ticket with the seeded defaults for what `n` leaves empty.
    store::Ticket ticket(store::NieuwTicket n) {
        if (n.Onderwerp.empty()) n.Onderwerp = "Printer doet het niet";
        if (n.Kanaal.empty()) n.Kanaal = "web";
        auto t = store::Maak(*db_, n);
        EXPECT_TRUE(t.has_value()) << t.error().tekst();
        return t.value_or(store::Ticket{});
    }

    // The detail of the last failed delivery; empty after a success or when none failed.
    std::string verzendfout() {
        auto t = store::HaalToestand(*db_, store::toestand::Verzenden);
        return t && t->Soort == store::ToestandSoort::fout ? t->Detail : "";
    }

    // The page a redirect leads to, for the same session: where a one-time text shows.
    std::string volg(const http::ClientResponse& a, std::string_view cookie) {
        EXPECT_EQ(a.status, 303) << a.body;
        const std::string_view adres = a.headers.Get("Location");
        return get(adres.substr(0, adres.find('#')), cookie).body;
    }

    http::ClientResponse get(std::string_view pad, std::string_view cookie = {},
                             std::initializer_list<std::pair<std::string_view, std::string_view>> koppen = {}) {
        http::ClientRequest v;
        v.url = basisAdres() + std::string(pad);
        v.followRedirects = false;
        v.maxAnswerBytes = 64u << 20;
        if (!cookie.empty()) v.headers.Set("Cookie", cookie);
        for (auto [k, w] : koppen) v.headers.Set(k, w);
        return stuur(v);
    }

    // A form post with the form token added.
    http::ClientResponse post(std::string_view pad, const http::Values& velden, std::string_view cookie = {},
                              std::initializer_list<std::pair<std::string_view, std::string_view>> koppen = {}) {
        http::Values metToken = velden;
        metToken.Set("_csrf", std::string(kFormToken));
        http::ClientRequest v;
        v.method = "POST";
        v.url = basisAdres() + std::string(pad);
        v.followRedirects = false;
        v.maxAnswerBytes = 64u << 20;
        v.Form(metToken);
        v.headers.Set("Cookie", metFormToken(cookie));
        for (auto [k, w] : koppen) v.headers.Set(k, w);
        return stuur(v);
    }

    using Bestanden = std::vector<std::tuple<std::string, std::string, std::string>>;
    static constexpr std::string_view kGrens = "----orvantatestgrens7d1e";

    // The multipart body that `upload` sends (for tests that need its exact length).
    static std::string multipart(const Bestanden& bestanden, const http::Values& velden = {}) {
        const std::string grens(kGrens);
        std::string body;
        auto deel = [&](std::string_view kop, std::string_view inhoud) {
            body += "--" + grens + "\r\n" + std::string(kop) + "\r\n\r\n" + std::string(inhoud) + "\r\n";
        };
        deel("Content-Disposition: form-data; name=\"_csrf\"", kFormToken);
        for (const auto& [naam, waarde] : velden.Pairs())
            deel("Content-Disposition: form-data; name=\"" + naam + "\"", waarde);
        for (const auto& [veld, naam, inhoud] : bestanden)
            deel("Content-Disposition: form-data; name=\"" + veld + "\"; filename=\"" + naam +
                     "\"\r\nContent-Type: application/octet-stream",
                 inhoud);
        body += "--" + grens + "--\r\n";
        return body;
    }

    // A multipart post (files and fields) with the form token; `bestanden` holds
    // (field, file name, content).
    http::ClientResponse upload(std::string_view pad, const Bestanden& bestanden, const http::Values& velden = {},
                                std::string_view cookie = {},
                                std::initializer_list<std::pair<std::string_view, std::string_view>> koppen = {}) {
        http::ClientRequest v;
        v.method = "POST";
        v.url = basisAdres() + std::string(pad);
        v.followRedirects = false;
        v.body = multipart(bestanden, velden);
        v.headers.Set("Content-Type", "multipart/form-data; boundary=" + std::string(kGrens));
        v.headers.Set("Cookie", metFormToken(cookie));
        for (auto [k, w] : koppen) v.headers.Set(k, w);
        return stuur(v);
    }

    store::test::TijdelijkeMap map_;
    Opties opties_{.gebieden = alleGebieden};
    std::unique_ptr<store::Store> db_;
    std::shared_ptr<Server> web_;
    std::unique_ptr<http::Server> server_;
    uint16_t poort_ = 0;

  private:
    static std::string metFormToken(std::string_view cookie) {
        std::string c = "or_csrf=" + std::string(kFormToken);
        if (!cookie.empty()) c += "; " + std::string(cookie);
        return c;
    }
    static http::ClientResponse stuur(const http::ClientRequest& v) {
        auto a = http::Send(v);
        EXPECT_TRUE(a.has_value()) << v.method << " " << v.url << ": " << a.error().tekst();
        return a.value_or(http::ClientResponse{});
    }
};

}  // namespace orvanta::web::test
