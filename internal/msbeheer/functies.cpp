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

Functie functie(std::string sleutel, std::string naam, std::string uitleg, std::vector<std::string> rechten,
                std::string proef) {
    std::vector<std::string> scope;
    for (const auto& r : rechten) scope.push_back(std::string(graph::kGraphResource) + r);
    return {std::move(sleutel), std::move(naam),  std::move(uitleg),
            std::move(rechten), std::move(scope), std::move(proef)};
}

std::string samen(const std::vector<std::string>& delen, std::string_view tussen) {
    std::string uit;
    for (const auto& d : delen) uit += (uit.empty() ? "" : std::string(tussen)) + d;
    return uit;
}

// The judgement of a failed token request or probe.
void beoordeel(Uitslag& u, const Fout& f) {
    const std::string t = f.tekst();
    if (t.find("nog niet gekoppeld") != std::string::npos) {
        u.Detail = "nog niet aangemeld";
        u.Actie = "aanmelden";
        return;
    }
    u.Detail = uitlegRecht(t);
    u.Actie = actieVoor(t);
}

Uitkomst<std::string> proef(store::Store& db, const std::string& token, std::string_view pad) {
    return msgegevens::haalAdresKop(msgegevens::graphBasisVan(db) + std::string(pad), token);
}

Uitkomst<std::string> delegatieToken(store::InstellingSchrijver& db, std::string_view scope) {
    return mstoken::Haal(db, msgegevens::aanmeldBasis(db), db.InstellingOf(store::inst::GraphTenant, "organizations"),
                         scope);
}

constexpr std::string_view kIntuneProef = "/deviceManagement/managedDevices?$top=1&$select=id";

Uitslag intuneRegel(store::Store& db) {
    Uitslag u{"Inventaris: serienummers", false, "", "DeviceManagementManagedDevices.Read.All (applicatie)", ""};
    if (msgegevens::IntuneCertificaatStand(db).first) {
        auto token = msgegevens::intuneToegangstoken(db);
        if (!token) {
            u.Detail = uitlegRecht(token.error().tekst());
            u.Actie = "certificaat";
        } else if (auto a = proef(db, *token, kIntuneProef); !a) {
            u.Detail = uitlegRecht(a.error().tekst());
        } else {
            u.Gelukt = true;
            u.Detail = "werkt (app-identiteit met certificaat)";
        }
        return u;
    }
    auto token = delegatieToken(db, std::string(graph::kGraphResource) + "DeviceManagementManagedDevices.Read.All");
    if (!token) {
        u.Detail = "certificaat ontbreekt nog - dat maak je hieronder met één klik";
        u.Actie = "certificaat";
    } else if (auto a = proef(db, *token, kIntuneProef); !a) {
        u.Detail = uitlegRecht(a.error().tekst());
        u.Actie = actieVoor(a.error().tekst());
    } else {
        u.Gelukt = true;
        u.Detail = "werkt (aangemelde gebruiker)";
    }
    return u;
}

}  // namespace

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

std::string uitlegRecht(std::string_view tekst) {
    const std::string t = text::ToLower(tekst);
    if (graph::bevatEen(t, {"aadsts700027"}))
        return "certificaat in Entra is niet hetzelfde - download het opnieuw en vervang het daar";
    if (graph::bevatEen(t, {"aadsts65001", "consent"})) return "nog niet goedgekeurd - meld opnieuw aan";
    if (graph::bevatEen(t, {"403", "forbidden", "insufficient"})) return "recht ontbreekt op de app-registratie";
    if (graph::bevatEen(t, {"401", "unauthorized"})) return "Microsoft weigert het token - meld opnieuw aan";
    if (graph::bevatEen(t, {"404"})) return "niet gevonden in deze omgeving";
    return "mislukt: " + msgegevens::knip(tekst, 120);
}

std::string actieVoor(std::string_view tekst) {
    const std::string t = text::ToLower(tekst);
    if (graph::bevatEen(t, {"aadsts700027", "certificaat"})) return "certificaat";
    if (graph::bevatEen(t, {"aadsts65001", "consent", "401", "unauthorized", "token"})) return "aanmelden";
    if (graph::bevatEen(t, {"403", "forbidden", "insufficient"})) return "rechten";
    return {};
}

std::vector<Uitslag> ControleerFuncties(store::Store& db) {
    const auto gekozen = graph::GekozenFuncties(db);
    auto gekozenIs = [&](std::string_view sleutel) {
        return std::find(gekozen.begin(), gekozen.end(), sleutel) != gekozen.end();
    };
    std::vector<Uitslag> uit;
    for (const auto& f : Functies()) {
        if (!gekozenIs(f.Sleutel)) continue;
        Uitslag u{f.Naam, false, "", samen(f.Rechten, ", "), ""};
        auto token = delegatieToken(db, ScopeVoorFuncties({f.Sleutel}));
        auto antwoord = token ? proef(db, *token, f.Proef) : Uitkomst<std::string>(std::unexpected(token.error()));
        if (antwoord) {
            u.Gelukt = true;
            u.Detail = "werkt";
        } else {
            beoordeel(u, antwoord.error());
        }
        uit.push_back(std::move(u));
    }
    if (gekozenIs("inventaris")) uit.push_back(intuneRegel(db));
    return uit;
}

Leeg BewaarRechten(store::InstellingSchrijver& db, const std::vector<Uitslag>& lijst) {
    json j = lijst.empty() ? json(nullptr) : json::array();
    for (const auto& u : lijst)
        j.push_back(
            {{"Naam", u.Naam}, {"Gelukt", u.Gelukt}, {"Detail", u.Detail}, {"Rechten", u.Rechten}, {"Actie", u.Actie}});
    std::string tekst;
    try {
        tekst = j.dump();
    } catch (const json::exception&) {
        return fout("de uitslag is niet als JSON te schrijven", FoutSoort::ongeldig);
    }
    return db.ZetInstelling(store::inst::MsRechten, tekst);
}

std::vector<Uitslag> LeesRechten(store::InstellingLezer& db) {
    json j = json::parse(db.InstellingOf(store::inst::MsRechten, ""), nullptr, false);
    std::vector<Uitslag> uit;
    if (!j.is_array()) return uit;
    for (const auto& e : j) {
        if (!e.is_object()) continue;
        auto gelukt = e.find("Gelukt");
        uit.push_back({graph::tekstVeld(e, "Naam"), gelukt != e.end() && gelukt->is_boolean() && gelukt->get<bool>(),
                       graph::tekstVeld(e, "Detail"), graph::tekstVeld(e, "Rechten"), graph::tekstVeld(e, "Actie")});
    }
    return uit;
}

}  // namespace orvanta::msbeheer
