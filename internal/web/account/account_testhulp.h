// The whole desk for the sign-in, second-factor and profile tests: an
// administrator exists (so a sign-in post never creates the first one), and a
// few steps those tests share.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "store/gebruikers.h"
#include "web/desk_testhulp.h"

namespace orvanta::web::test {

class AccountTest : public DeskTest {
  protected:
    void SetUp() override {
        DeskTest::SetUp();
        beheerder_ = sessie("Bea Beheer", "bea@example.nl", "beheerder", {}, &beheerderID_);
        ASSERT_TRUE(store::ZetRollen(*db_, beheerderID_, {"agent"}));
        // Behind a proxy every request names its own client, so the request limiter (five
        // sign-in posts a minute per address, shared by the whole test program) never counts
        // two requests of these tests together. It also makes every sign-in one from another machine.
        ASSERT_TRUE(db_->ZetInstelling("achter_proxy", "1"));
    }

    // As DeskTest's, from a client address of its own.
    http::ClientResponse get(std::string_view pad, std::string_view cookie = {}) {
        return DeskTest::get(pad, cookie, {{"X-Forwarded-For", nieuwAdres()}});
    }
    http::ClientResponse post(std::string_view pad, const http::Values& velden, std::string_view cookie = {},
                              std::string_view proto = "http") {
        const std::string adres = nieuwAdres();
        return DeskTest::post(pad, velden, cookie, {{"X-Forwarded-For", adres}, {"X-Forwarded-Proto", proto}});
    }
    static std::string nieuwAdres() {
        static std::atomic<uint32_t> n{0};
        uint32_t i = ++n;
        return "10." + std::to_string((i >> 16) & 255) + "." + std::to_string((i >> 8) & 255) + "." +
               std::to_string(i & 255);
    }

    // "name=value" of the cookie `naam` the answer sets; empty when it sets none.
    static std::string koekje(const http::ClientResponse& a, std::string_view naam) {
        for (auto c : a.headers.GetAll("Set-Cookie")) {
            std::string_view v = c;
            if (v.starts_with(std::string(naam) + "=")) return std::string(v.substr(0, v.find(';')));
        }
        return {};
    }

    // A password sign-in (from another machine, as every request here).
    http::ClientResponse aanmelden(std::string_view email, std::string_view wachtwoord = "wachtwoord123") {
        http::Values v;
        v.Set("email", std::string(email));
        v.Set("wachtwoord", std::string(wachtwoord));
        return post("/login", v);
    }

    std::string beheerder_;
    int64_t beheerderID_ = 0;
};

}  // namespace orvanta::web::test
