// The inventory list and its forms, and the asset link of the ticket page.
#include "web/beheer/inventaris.h"

#include "inventaris/inventaris.h"
#include "log/log.h"
#include "store/apparaten.h"
#include "store/categorieen.h"
#include "store/gebruikers.h"
#include "store/teams.h"
#include "store/tickets.h"
#include "text/text.h"
#include "web/gebieden.h"
#include "web/inventarisuitslag.h"
#include "web/kader.h"
#include "web/render.h"
#include "web/storefout.h"
#include "web/web.h"

namespace orvanta::web {

namespace {

// Gives back an owned string, so the result does not depend on the form it was cut from. A field
// of only blanks becomes an empty string.
std::string trim(std::string_view s) {
    return std::string(text::TrimUnicode(s));
}

// Turns one stored row into the value the page shows. EntraAdres is the one key worked out here:
// for an asset without a directory id it stays empty, because an address built from an empty id
// would stop at "/objectId/" and name no device.
tmpl::Map rijWaarde(const store::InventarisRij& a) {
    return tmpl::Map{{"ID", a.ID},
                     {"Naam", a.Naam},
                     {"Soort", a.Soort},
                     {"Serienummer", a.Serienummer},
                     {"Locatie", a.Locatie},
                     {"Garantie", a.Garantie},
                     {"Eigenaar", a.Eigenaar},
                     {"Model", a.Model},
                     {"OS", a.OS},
                     {"EntraID", a.EntraID},
                     {"EntraAdres", a.EntraID.empty() ? std::string() : entraApparaatAdres(a.EntraID)},
                     {"Laatste", a.Laatste},
                     {"Actief", a.Actief},
                     {"Bron", a.Bron},
                     {"Gebruiker", a.Gebruiker},
                     {"EigenaarID", a.EigenaarID},
                     {"EigenaarMail", a.EigenaarMail}};
}

}  // namespace

// The id is escaped as a single path segment: "ab/c" ends the address as "ab%2Fc", where a bare
// slash would start another segment.
std::string entraApparaatAdres(std::string_view entraID) {
    return "https://entra.microsoft.com/#view/Microsoft_AAD_Devices/DeviceDetailsMenuBlade/~/Properties/objectId/" +
           http::PathEscape(entraID);
}

// Only a failed read of the assets ends the request with an error. The other reads fall back to an
// empty list or a plain "no", so the inventory stays readable without them.
void inventarisLijst(const Server& s, http::Request& r, http::ResponseWriter& w) {
    store::Store& db = s.db();
    // Kept exactly as typed, because the same text goes back into the search field through "Zoek".
    // The store search copes with blanks around it.
    const std::string zoek(r.query.Get("zoek"));
    auto assets = store::LijstInventaris(db, zoek);
    if (!assets) {
        return storeFout(w, assets.error(), "inventaris lezen");
    }
    tmpl::List rijen;
    for (const auto& a : *assets) rijen.push_back(rijWaarde(a));

    // The choices of the forms; a list that cannot be read only empties its choice.
    tmpl::List locaties, gebruikers;
    // The store returns switched-off locations too, so Actief is checked here to keep them out of
    // the add form.
    auto l = store::LijstLocaties(db);
    store::LogBijFout(l, "locaties voor de inventaris");
    for (const auto& x : l.value_or(std::vector<store::Locatie>{}))
        if (x.Actief) locaties.push_back(tmpl::Map{{"ID", x.ID}, {"Naam", x.Naam}});
    auto g = store::LijstGebruikers(db);
    store::LogBijFout(g, "gebruikers voor de inventaris");
    for (const auto& x : g.value_or(std::vector<store::Gebruiker>{}))
        gebruikers.push_back(tmpl::Map{{"ID", x.ID}, {"Naam", x.Naam}, {"Email", x.Email}});

    // Read once into a local, so the step, result and error handed to the page belong to the same
    // reading.
    const InventarisUitslag uitslag = inventarisUitslag(s, r);
    // A right that cannot be read counts as not held. MagBijwerken only steers what the page
    // offers; inventarisBijwerken checks the same right again when the request comes in.
    basis(s, w, r, "inventaris",
          tmpl::Map{{"Assets", std::move(rijen)},
                    {"Locaties", std::move(locaties)},
                    {"Gebruikers", std::move(gebruikers)},
                    {"Zoek", zoek},
                    {"Melding", std::string(r.query.Get("melding"))},
                    {"Bezig", inventaris::Bezig()},
                    {"MagBijwerken", store::Mag(db, "koppelingen.beheren", s.gebruikerUit(r)).value_or(false)},
                    {"Stap", uitslag.stap},
                    {"Laatst", uitslag.laatst},
                    {"Resultaat", uitslag.resultaat},
                    // The CSV import is an administrator's page: nobody else is shown the way there.
                    {"MagImporteren", s.gebruikerUit(r).HeeftRol(store::RolBeheerder)},
                    {"Serienummers", uitslag.serienummers},
                    {"IntuneStand", uitslag.intune},
                    {"SyncFout", uitslag.fout}});
}

// Builds the asset from the posted form, stores it and redirects to the list, with the outcome
// carried in "melding".
void inventarisNieuw(const Server& s, http::Request& r, http::ResponseWriter& w) {
    const http::Form* form = leesFormulier(r, w);
    // Without a form the handler stops and writes nothing itself; leesFormulier was given the
    // response writer for that case.
    if (!form) return;
    const http::Values& v = form->values;
    store::NieuwAsset a;
    a.Naam = trim(v.Get("naam"));
    a.Soort = trim(v.Get("soort"));
    a.Serienummer = trim(v.Get("serienummer"));
    // Text that is no number becomes 0, which is stored as no location. A number without a
    // matching location, such as 999, reaches the store and is refused there.
    a.LocatieID = atoi(v.Get("locatie")).value_or(0);
    // Blank input becomes NULL rather than empty text in these three fields, so "not filled in"
    // stays distinct from a value.
    a.Aankoop = emptyNull(v.Get("aankoop"));
    a.Garantie = emptyNull(v.Get("garantie"));
    a.Eigenaar = emptyNull(v.Get("eigenaar"));
    a.Notities = trim(v.Get("notities"));
    // The reason for a failure goes to the log only; the browser gets the general "fout" message.
    if (auto id = store::MaakAsset(s.db(), a); !id) {
        log::Line("asset toevoegen: " + id.error().tekst());
        return naar(w, r, "/inventaris?melding=fout");
    }
    naar(w, r, "/inventaris?melding=toegevoegd");
}

// The ticket is looked up before the form is read, so an unknown number ends in the store's error
// answer and nothing is linked.
void koppelAsset(const Server& s, http::Request& r, http::ResponseWriter& w) {
    auto t = store::Haal(s.db(), r.PathValue("nummer"));
    if (!t) return storeFout(w, t.error(), "ticket");
    const http::Form* form = leesFormulier(r, w);
    if (!form) return;
    // Zero, a negative number or text that is no number skips the link. A failed link is only
    // logged, and in each of these cases the user still returns to the ticket.
    if (const int64_t asset = atoi(form->values.Get("asset_id")).value_or(0); asset > 0)
        store::LogBijFout(store::KoppelAssetAanTicket(s.db(), t->ID, asset),
                          "asset " + std::to_string(asset) + " aan " + t->Nummer + " koppelen");
    naar(w, r, "/tickets/" + http::PathEscape(t->Nummer));
}

// The right is checked before the form is read, so a refused caller gets the same answer whatever
// was posted.
void apparaatKoppelen(const Server& s, http::Request& r, http::ResponseWriter& w) {
    // No role holds this right, so only administrators pass.
    if (!magOfWeiger(w, store::Mag(s.db(), "inventaris.beheren", s.gebruikerUit(r)),
                     "Je mag de inventaris niet beheren."))
        return;
    const http::Form* form = leesFormulier(r, w);
    if (!form) return;
    const int64_t asset = atoi(form->values.Get("asset_id")).value_or(0);
    // Here 0 has a meaning, unlike the asset in koppelAsset: it clears the owner, so it is passed
    // on to the store.
    const int64_t gebruiker = atoi(form->values.Get("gebruiker")).value_or(0);
    store::LogBijFout(store::KoppelApparaat(s.db(), asset, gebruiker),
                      "eigenaar van asset " + std::to_string(asset) + " zetten");
    naar(w, r, "/inventaris?melding=gekoppeld");
}

// Starts a directory inventory run; the page then follows its progress.
void inventarisBijwerken(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!magOfWeiger(w, store::Mag(s.db(), "koppelingen.beheren", s.gebruikerUit(r)), "Alleen een beheerder kan dit."))
        return;
    // Start gives false when a run is already going. Returning here keeps the audit log to runs
    // that this request really started.
    if (!inventaris::Start(s.db())) return naar(w, r, "/inventaris?melding=apparatenloopt");
    s.audit(r, "apparaten.bijgewerkt", "inventaris", 0, "");
    naar(w, r, "/inventaris");
}

// The guard on the last two routes lets ordinary agents through as well; the handlers narrow that
// down with their own rights check, so neither check can be dropped.
void routesInventaris(Server& s) {
    moet(s.route("GET /inventaris", Bewaking::alsAgent, Baan::verzoek, op(s, inventarisLijst)));
    moet(s.route("POST /inventaris", Bewaking::alsAgent, Baan::verzoek, op(s, inventarisNieuw)));
    moet(s.route("POST /tickets/{nummer}/asset", Bewaking::ticket, Baan::verzoek, op(s, koppelAsset)));
    moet(s.route("POST /inventaris/koppelen", Bewaking::agent, Baan::verzoek, op(s, apparaatKoppelen)));
    moet(s.route("POST /inventaris/bijwerken", Bewaking::agent, Baan::verzoek, op(s, inventarisBijwerken)));
}

}  // namespace orvanta::web
