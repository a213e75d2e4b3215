/*
 * Tests a Microsoft 365 link by using it: each function gets a delegated token, performs a small
 * Graph read and turns the outcome into a value or an error text. Wie and ProbeerPostbus take the
 * token from mstoken::Haal; ProbeerGedeeld builds the configuration of the shared mailbox first
 * and hands it Haal as the fallback. The functions keep no state of their own, yet Haal can store
 * a renewed refresh token through db.
 */
#include "msgegevens/postbusproef.h"

#include <chrono>
#include <string>

#include "graph/postbus.h"
#include "http/client.h"
#include "msgegevens/intune.h"
#include "mstoken/mstoken.h"

namespace orvanta::msgegevens {

namespace {

constexpr std::string_view kInboxProef = "/mailFolders/inbox/messages?$top=1&$select=id";

// The status of one GET with the token; only a transport failure is an error.
Uitkomst<int> status(const std::string& adres, const std::string& token) {
    http::ClientRequest v;
    v.url = adres;
    v.headers.Set("Authorization", "Bearer " + token);
    v.headers.Set("Accept", "application/json");
    v.timeout = std::chrono::seconds(30);
    // 1u << 20 is 1048576 bytes; the body itself is not looked at, only the status counts.
    v.maxAnswerBytes = 1u << 20;
    auto a = http::Send(v);
    if (!a) return fout(wikkel(a.error(), "Microsoft is niet bereikbaar"));
    return a->status;
}

// Carries the number in the text and as a separate argument: 500 gives "postbus gaf status 500"
// together with the value 500.
Fout andereStatus(int s) {
    return Fout("postbus gaf status " + std::to_string(s), FoutSoort::extern_, s);
}

}  // namespace

Uitkomst<graph::Profiel> Wie(store::InstellingSchrijver& db, std::string_view basis, std::string_view tenant,
                             std::string_view scope) {
    const std::string token = PROBEER(mstoken::Haal(db, basis, tenant, scope));
    return graph::WieMetToken(graphBasisVan(db), token);
}

Leeg ProbeerPostbus(store::InstellingSchrijver& db, std::string_view basis, std::string_view tenant,
                    std::string_view scope) {
    const std::string token = PROBEER(mstoken::Haal(db, basis, tenant, scope));
    const int s = PROBEER(status(graphBasisVan(db) + "/me" + std::string(kInboxProef), token));
    if (s == 200) return {};
    if (s == 403) return fout("geen toegang tot de postbus (rechten ontbreken)", FoutSoort::extern_, 403);
    return std::unexpected(andereStatus(s));
}

Leeg ProbeerGedeeld(store::InstellingSchrijver& db, std::string_view adres) {
    graph::Config c = graph::VoorPostbus(db, adres);
    // Returns before c.token() is called, so a mailbox that is not linked costs no token exchange.
    if (c.Refresh.empty() || c.Gebruiker.empty())
        return fout("de gedeelde postbus is nog niet gekoppeld", FoutSoort::ongeldig);
    // Before the shared mailbox has a sign-in of its own it is read with the desk's link.
    c.Delegatie = [&db, login = c.Login, tenant = c.Tenant] {
        // db is captured by reference, so this callback must not be kept beyond the current call.
        return mstoken::Haal(db, login, tenant, graph::MailScope());
    };
    const std::string token = PROBEER(c.token());
    const std::string a(adres);
    // The address forms a single path segment; unescaped, a "/" or "?" in it would change which
    // resource is asked for.
    const int s =
        PROBEER(status(graphBasisVan(db) + "/users/" + http::PathEscape(a) + std::string(kInboxProef), token));
    if (s == 200) return {};
    if (s == 404)
        return fout("de postbus " + a + " bestaat niet of je account heeft er geen toegang toe",
                    FoutSoort::nietGevonden);
    if (s == 403)
        return fout(
            "geen toegang tot " + a + ": vraag in Microsoft 365 om volledige toegang (Full Access) op deze postbus",
            FoutSoort::geweigerd);
    return std::unexpected(andereStatus(s));
}

}  // namespace orvanta::msgegevens
