#include "web/koppelingen/mswizard.h"

#include <algorithm>
#include <vector>

#include "graph/mswizard.h"
#include "web/gebieden.h"
#include "web/kader.h"
#include "web/render.h"
#include "web/storefout.h"
#include "web/web.h"

namespace orvanta::web {

namespace {

bool aangevinkt(http::Request& r, std::string_view veld) {
    return r.FormValue(veld) == "1";
}

void msKeuzeOpslaan(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r) || !leesFormulier(r, w)) return;
    const graph::msKeuzeFormulier f{.mail = aangevinkt(r, "mail"),
                                    .chat = aangevinkt(r, "chat"),
                                    .kanaalLezen = aangevinkt(r, "kanaal_lezen"),
                                    .kanaalPosten = aangevinkt(r, "kanaal_posten"),
                                    .gebruikers = aangevinkt(r, "gebruikers"),
                                    .apparaten = aangevinkt(r, "apparaten"),
                                    .intune = aangevinkt(r, "intune"),
                                    .inloggen = aangevinkt(r, "inloggen")};
    auto stap = graph::msKeuzeBewaren(s.db(), f);
    if (!stap) return storeFout(w, stap.error(), "keuze bewaren");
    naar(w, r, msAdres(*stap));
}

void msWizardKlaar(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r)) return;
    if (auto gesloten = graph::msWizardSluiten(s.db()); !gesloten) return storeFout(w, gesloten.error(), "wizard");
    naar(w, r, msAdres(""));
}

}  // namespace

std::string msAdres(std::string_view stap, std::initializer_list<std::pair<std::string, std::string>> paren) {
    std::vector<std::pair<std::string, std::string>> alle(paren);
    if (!stap.empty()) alle.emplace_back("stap", std::string(stap));
    std::stable_sort(alle.begin(), alle.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    http::Values query;
    for (auto& [k, v] : alle) query.Add(std::move(k), std::move(v));
    const std::string tekst = query.Encode();
    return "/koppelingen" + (tekst.empty() ? "" : "?" + tekst) + "#ms";
}

void routesMsWizard(Server& s) {
    moet(s.route("POST /koppelingen/ms/functies", Bewaking::agent, op(s, msKeuzeOpslaan)));
    moet(s.route("POST /koppelingen/ms/klaar", Bewaking::agent, op(s, msWizardKlaar)));
}

}  // namespace orvanta::web
