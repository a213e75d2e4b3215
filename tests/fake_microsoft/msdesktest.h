// The whole desk beside the fake of Microsoft's services, signed in as an administrator
// of contoso.nl, for the tests of the Microsoft 365 routes.
#pragma once

#include <string>
#include <string_view>

#include "fake_microsoft/fakehulp.h"
#include "sqlite/sqlite.h"
#include "web/desk_testhulp.h"

namespace orvanta::web::test {

using fake::kTenant;
// An own app registration's client id, known to the fake once a test registers it.
inline constexpr std::string_view kEigenClient = "0d6f1a2b-3c4d-4e5f-8a9b-0c1d2e3f4a5b";

class MsDeskTest : public DeskTest {
  protected:
    void SetUp() override {
        ASSERT_FALSE(fake::adres().empty()) << "start this program with tests/fake_microsoft/run.sh";
        DeskTest::SetUp();
        ASSERT_FALSE(HasFailure());
        fake::stuur("reset");
        zet("graph_login", fake::adres());
        zet("graph_basis", fake::adres() + "/v1.0");
        beheer_ = sessie("Beheer", "beheer@contoso.nl", "beheerder");
    }

    // The account that approves the next device code at Microsoft.
    void account(std::string_view email) {
        fake::stuur("account", {{"tid", kTenant},
                                {"oid", "oid-" + std::string(email)},
                                {"mail", email},
                                {"preferred_username", email},
                                {"upn", email}});
    }

    void zet(std::string_view k, std::string_view w) { ASSERT_TRUE(db_->ZetInstelling(k, w).has_value()) << k; }
    std::string lees(std::string_view k) { return db_->Instelling(k); }
    // The progress of the wizard, of its pending sign-in, of the shared mailbox's sign-in and of
    // the older Teams chat sign-in, in their records.
    std::string wizard(std::string_view naam) { return waarde(store::toestand::MsWizard, naam); }
    std::string aanmelding(std::string_view naam) { return waarde(store::toestand::MsAanmelding, naam); }
    std::string gedeeld(std::string_view naam) { return waarde(store::toestand::GedeeldKoppeling, naam); }
    std::string teamsAanmelding(std::string_view naam) { return waarde(store::toestand::TeamsChatAanmelding, naam); }
    void zetWizard(std::string_view naam, std::string_view w) {
        ASSERT_TRUE(store::ZetToestandWaarde(*db_, store::toestand::MsWizard, naam, w).has_value()) << naam;
    }
    std::string waarde(std::string_view onderwerp, std::string_view naam) {
        return store::ToestandWaarde(*db_, onderwerp, naam);
    }
    // The wizard's notice in Dutch when it is a refusal, or a success; else empty.
    std::string weigering() { return toestandTekst(store::toestand::MsMelding, store::ToestandSoort::fout); }
    std::string gelukt() { return toestandTekst(store::toestand::MsMelding, store::ToestandSoort::ok); }
    void sql(const std::string& tekst) {
        auto r = db_->Schrijf([&](sqlite::Database& d) { return d.exec(tekst); });
        ASSERT_TRUE(r.has_value()) << r.error().tekst();
    }
    std::string sqlTekst(const std::string& tekst) {
        auto r = db_->Schrijf([&](sqlite::Database& d) { return d.queryText(tekst); });
        return r.value_or("(geen)");
    }
    // Where the administrator's post redirects to.
    std::string plek(std::string_view pad, const http::Values& form = V({})) {
        auto a = post(pad, form, beheer_);
        EXPECT_EQ(a.status, 303) << pad << ": " << a.body;
        return std::string(a.headers.Get("Location"));
    }

    std::string beheer_;
};

}  // namespace orvanta::web::test
