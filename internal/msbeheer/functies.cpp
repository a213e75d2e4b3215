/*
 * Turns the administrator's choice of features into a list of verdicts. One table drives it: a
 * chosen row gives the scope for a token request and the path to probe with that token, and a
 * failure of either step is translated into a code and a wizard step. Intune has its own route,
 * because it may use a certificate instead of the desk's sign-in. Saving and reading the verdicts
 * are separate calls, so a caller that wants to keep a check's result must pass it on to be stored
 * as JSON.
 */
#include "msbeheer/functies.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "graph/graph.h"
#include "graph/hulp.h"
#include "msgegevens/directory.h"
#include "msgegevens/intune.h"
#include "mstoken/mstoken.h"
#include "text/text.h"

namespace orvanta::msbeheer {

namespace {

using json = nlohmann::json;

// The scopes are built before the permissions are moved into the result; the other way round the
// loop would see an emptied list.
Functie functie(std::string sleutel, std::string naam, std::string uitleg, std::vector<std::string> rechten,
                std::string proef) {
    std::vector<std::string> scope;
    for (const auto& r : rechten) scope.push_back(std::string(graph::kGraphResource) + r);
    return {std::move(sleutel), std::move(naam),  std::move(uitleg),
            std::move(rechten), std::move(scope), std::move(proef)};
}

// The separator is added once the result holds text, so {"a", "b"} with ", " gives "a, b" and an
// empty list gives "".
std::string samen(const std::vector<std::string>& delen, std::string_view tussen) {
    std::string uit;
    for (const auto& d : delen) uit += (uit.empty() ? "" : std::string(tussen)) + d;
    return uit;
}

// Callers look only at whether this succeeded; the text it returns is not used.
Uitkomst<std::string> proef(store::Store& db, const std::string& token, std::string_view pad) {
    return msgegevens::haalAdresKop(msgegevens::graphBasisVan(db) + std::string(pad), token);
}

// Asks for a token on behalf of the signed-in desk account, with "organizations" as the fallback
// when no tenant is set.
Uitkomst<std::string> delegatieToken(store::InstellingSchrijver& db, std::string_view scope) {
    return mstoken::Haal(db, msgegevens::aanmeldBasis(db), db.InstellingOf(store::inst::GraphTenant, "organizations"),
                         scope);
}

constexpr std::string_view kIntuneProef = "/deviceManagement/managedDevices?$top=1&$select=id";

Uitslag gelukt(std::string deel, std::string rechten, std::string_view code) {
    return {.Deel = std::move(deel), .Gelukt = true, .Code = std::string(code), .Rechten = std::move(rechten)};
}

// The verdict on the failure supplies code, values, action and detail; only the part and its
// permissions are filled in here.
Uitslag mislukt(std::string deel, std::string rechten, const Fout& f) {
    Uitslag u = oordeelVoor(f);
    u.Deel = std::move(deel);
    u.Rechten = std::move(rechten);
    return u;
}

// A usable certificate decides the route: when it is there, a failure on that route is final and
// the desk's own token is not tried. Without it the delegated token gets a chance, and success is
// reported under a different code.
Uitslag intuneRegel(store::Store& db) {
    const std::string rechten = "DeviceManagementManagedDevices.Read.All";
    if (msgegevens::IntuneCertificaatStand(db).first) {
        auto token = msgegevens::intuneToegangstoken(db);
        if (!token) {
            Uitslag u = mislukt("intune", rechten, token.error());
            // Replaces whatever step the failure text suggested, such as "aanmelden" for a 401,
            // because signing in again does not change a token obtained with the certificate.
            u.Actie = "certificaat";
            return u;
        }
        if (auto a = proef(db, *token, kIntuneProef); !a) {
            Uitslag u = mislukt("intune", rechten, a.error());
            // The token was issued, so no wizard step is offered; a 403 here keeps its code but
            // loses "rechten".
            u.Actie.clear();
            return u;
        }
        return gelukt("intune", rechten, "koppelingen.ms_uitslag_werkt_certificaat");
    }
    auto token = delegatieToken(db, std::string(graph::kGraphResource) + rechten);
    if (!token) {
        Uitslag u = mislukt("intune", rechten, token.error());
        // With neither certificate nor token, the missing certificate is what gets reported. The
        // values belonged to the replaced code's text, so they go too; Detail still holds the
        // original failure.
        u.Code = "koppelingen.ms_uitslag_certificaat_ontbreekt";
        u.Waarden.clear();
        u.Actie = "certificaat";
        return u;
    }
    if (auto a = proef(db, *token, kIntuneProef); !a) return mislukt("intune", rechten, a.error());
    return gelukt("intune", rechten, "koppelingen.ms_uitslag_werkt_gebruiker");
}

}  // namespace

// Row order fixes the order of scopes and verdicts. The first field must stay equal to the stored
// keys, or an existing choice no longer matches its row.
std::vector<Functie> Functies() {
    return {
        functie("mail", "Mail", "Postvak in en uit: een mail wordt een ticket, een antwoord wordt een reactie.",
                {"Mail.ReadWrite", "Mail.Send"}, "/me/mailFolders/inbox?$top=1"),
        functie("teams", "Teams", "Chatten met medewerkers en berichten in een kanaal.",
                {"Chat.ReadWrite", "ChannelMessage.Read.All", "ChannelMessage.Send"}, "/me/chats?$top=1"),
        functie("gebruikers", "Gebruikers",
                "Gebruikers en groepen uit Microsoft 365 binnenhalen, zodat je geen namen hoeft over te typen.",
                {"User.Read.All", "Group.Read.All"}, "/users?$top=1&$select=id"),
        functie("inventaris", "Inventaris",
                "Apparaten uit een groep halen, met eigenaar. Serienummers komen uit Intune en worden apart "
                "gecontroleerd.",
                {"Device.Read.All", "Group.Read.All"}, "/devices?$top=1&$select=id"),
        functie("inloggen", "Inloggen",
                "Medewerkers loggen in met hun Microsoft-account. Kan alleen met een eigen app-registratie.",
                {"User.Read"}, "/me?$select=id"),
    };
}

// Walks the table rather than the argument, so unknown keys are ignored and repeated ones change
// nothing. For "gebruikers" and "inventaris" the four basic scopes are followed by User.Read.All,
// Group.Read.All and Device.Read.All, with the shared group permission once. "inloggen" adds
// nothing, as User.Read is already in front.
std::string ScopeVoorFuncties(const std::vector<std::string>& sleutels) {
    std::vector<std::string> lijst = {std::string(graph::kGraphResource) + "User.Read", "offline_access", "openid",
                                      "profile"};
    for (const auto& f : Functies()) {
        if (std::find(sleutels.begin(), sleutels.end(), f.Sleutel) == sleutels.end()) continue;
        for (const auto& s : f.Scope)
            if (std::find(lijst.begin(), lijst.end(), s) == lijst.end()) lijst.push_back(s);
    }
    return samen(lijst, " ");
}

// The first match wins, so the specific causes come before the bare status codes: a consent error
// that arrives with status 403 is reported as not approved, not as a missing permission. The
// search words are in lower case because the text is lowered first.
Uitslag oordeelVoor(const Fout& f) {
    const std::string t = text::ToLower(f.tekst());
    // Other kinds of failure get 0, which matches none of the status tests, so for them the text
    // alone decides.
    const int status = f.soort() == FoutSoort::extern_ ? f.status() : 0;
    const auto advies = [&](std::string_view code, std::string_view actie) {
        return Uitslag{.Code = std::string(code), .Actie = std::string(actie), .Detail = f.tekst()};
    };
    if (t.find("nog niet gekoppeld") != std::string::npos)
        return advies("koppelingen.ms_uitslag_niet_aangemeld", "aanmelden");
    if (graph::bevatEen(t, {"aadsts700027"})) return advies("koppelingen.ms_uitslag_certificaat_anders", "certificaat");
    if (graph::bevatEen(t, {"aadsts65001", "consent"}))
        return advies("koppelingen.ms_uitslag_niet_goedgekeurd", "aanmelden");
    if (status == 403 || graph::bevatEen(t, {"403", "forbidden", "insufficient"}))
        return advies("koppelingen.ms_uitslag_recht_ontbreekt", "rechten");
    if (status == 401 || graph::bevatEen(t, {"401", "unauthorized"}))
        return advies("koppelingen.ms_uitslag_token_geweigerd", "aanmelden");
    if (status == 404 || graph::bevatEen(t, {"404"})) return advies("koppelingen.ms_uitslag_niet_gevonden", "");
    // Any other failure is named by its kind; a sign-in or certificate problem still
    // points to the step that fixes it.
    store::FoutReden reden = store::RedenVoorFout(f);
    Uitslag u = advies(reden.code, "");
    u.Waarden = std::move(reden.waarden);
    // The certificate is tested first, so a text that names both a certificate and a token points
    // to the certificate step.
    if (graph::bevatEen(t, {"certificaat"}))
        u.Actie = "certificaat";
    else if (graph::bevatEen(t, {"token"}))
        u.Actie = "aanmelden";
    return u;
}

std::vector<Uitslag> ControleerFuncties(store::Store& db) {
    const auto gekozen = graph::GekozenFuncties(db);
    auto gekozenIs = [&](std::string_view sleutel) {
        return std::find(gekozen.begin(), gekozen.end(), sleutel) != gekozen.end();
    };
    std::vector<Uitslag> uit;
    for (const auto& f : Functies()) {
        if (!gekozenIs(f.Sleutel)) continue;
        // Each feature asks for a token with just its own scope, so a permission refused for one
        // does not fail the lines of the others.
        auto token = delegatieToken(db, ScopeVoorFuncties({f.Sleutel}));
        // A token error is carried over as the probe's result, so both kinds of failure end in the
        // same branch below and no probe runs without a token.
        auto antwoord = token ? proef(db, *token, f.Proef) : Uitkomst<std::string>(std::unexpected(token.error()));
        Uitslag u = antwoord ? gelukt(f.Sleutel, samen(f.Rechten, ", "), "koppelingen.ms_uitslag_werkt")
                             : mislukt(f.Sleutel, samen(f.Rechten, ", "), antwoord.error());
        uit.push_back(std::move(u));
    }
    if (gekozenIs("inventaris")) uit.push_back(intuneRegel(db));
    return uit;
}

// An empty list counts as success. Detail stays out of the JSON and is passed separately, joined
// as "mail: ...; intune: ...".
Leeg BewaarUitslagen(store::Store& db, std::string_view onderwerp, const std::vector<Uitslag>& lijst) {
    json j = json::array();
    std::string detail;
    bool allesGelukt = true;
    for (const auto& u : lijst) {
        j.push_back({{"Deel", u.Deel},
                     {"Gelukt", u.Gelukt},
                     {"Code", u.Code},
                     {"Waarden", u.Waarden},
                     {"Rechten", u.Rechten},
                     {"Actie", u.Actie}});
        allesGelukt = allesGelukt && u.Gelukt;
        if (!u.Detail.empty()) detail += (detail.empty() ? "" : "; ") + u.Deel + ": " + u.Detail;
    }
    // With the replace handler, invalid UTF-8 in a value becomes U+FFFD; the default handler would
    // throw.
    const std::string waarde = j.dump(-1, ' ', false, json::error_handler_t::replace);
    return store::ZetToestand(db, onderwerp, allesGelukt ? store::ToestandSoort::ok : store::ToestandSoort::fout, "",
                              waarde, detail);
}

std::vector<Uitslag> LeesUitslagen(store::Store& db, std::string_view onderwerp) {
    const auto t = store::HaalToestand(db, onderwerp);
    std::vector<Uitslag> uit;
    if (!t) return uit;
    // Without exceptions a parse error gives a discarded value, which is not an array and so
    // yields an empty list.
    const json j = json::parse(t->Waarde, nullptr, false);
    if (!j.is_array()) return uit;
    for (const auto& e : j) {
        if (!e.is_object()) continue;
        auto gelukt = e.find("Gelukt");
        Uitslag u{.Deel = graph::tekstVeld(e, "Deel"),
                  .Gelukt = gelukt != e.end() && gelukt->is_boolean() && gelukt->get<bool>(),
                  .Code = graph::tekstVeld(e, "Code"),
                  .Rechten = graph::tekstVeld(e, "Rechten"),
                  .Actie = graph::tekstVeld(e, "Actie")};
        if (auto w = e.find("Waarden"); w != e.end()) u.Waarden = store::LeesWaarden(w->dump());
        uit.push_back(std::move(u));
    }
    return uit;
}

}  // namespace orvanta::msbeheer
