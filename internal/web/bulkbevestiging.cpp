/*
 * Handles the server side of confirming a bulk action. bulkBevestigen parses the request's form,
 * passes what bulkVelden keeps to the template "bulk_bevestigen", and adds the action's own data
 * from the caller. bulkIDs and bulkQuery stand apart from that page.
 */
#include "web/bulkbevestiging.h"

#include <algorithm>

#include "web/kader.h"
#include "web/render.h"
#include "web/web.h"

namespace orvanta::web {

std::vector<int64_t> bulkIDs(const http::Values& form) {
    std::vector<int64_t> ids;
    for (std::string_view v : form.GetAll("ids")) {
        // Text that is no number, zero and negative values drop out silently: "7", "0", "7" gives
        // 7, 7.
        if (auto id = atoi(v); id && *id > 0) ids.push_back(*id);
    }
    return ids;
}

std::vector<bulkVeld> bulkVelden(const http::Values& form) {
    std::vector<bulkVeld> velden;
    for (const auto& [naam, waarde] : form.Pairs()) {
        if (naam == "_csrf" || naam == "bevestigd" || naam == "ids") continue;
        velden.push_back({naam, waarde});
    }
    return velden;
}

void bulkBevestigen(const Server& s, http::Request& r, http::ResponseWriter& w, const bulkBevestiging& b) {
    auto form = r.ParseForm();
    tmpl::List velden;
    // A form that fails to parse still gives a page, with an empty list of fields.
    if (form) {
        for (auto& v : bulkVelden((*form)->values)) {
            tmpl::Map veld;
            veld["Naam"] = std::move(v.Naam);
            veld["Waarde"] = std::move(v.Waarde);
            velden.emplace_back(std::move(veld));
        }
    }
    tmpl::List voorbeelden(b.Voorbeelden.begin(), b.Voorbeelden.end());
    tmpl::Map bevestiging{
        {"Actie", b.Actie},         {"ActieLabel", b.ActieLabel},
        {"Aantal", b.Aantal},       {"Voorbeelden", std::move(voorbeelden)},
        {"Opmerking", b.Opmerking}, {"Gevaarlijk", b.Gevaarlijk},
        {"Terug", b.Terug},
    };
    // "Meer" counts what the examples leave out: 12 tickets with 5 examples gives 7.
    basis(s, w, r, "bulk_bevestigen",
          tmpl::Map{
              {"Bevestiging", std::move(bevestiging)},
              {"Velden", std::move(velden)},
              {"Meer", b.Aantal - static_cast<int64_t>(b.Voorbeelden.size())},
              {"Doel", r.path},
          });
}

std::string bulkQuery(std::vector<std::pair<std::string, std::string>> paren) {
    // Stable, so that values under one name keep the caller's order.
    std::stable_sort(paren.begin(), paren.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    http::Values q;
    for (auto& [naam, waarde] : paren) q.Add(std::move(naam), std::move(waarde));
    return q.Encode();
}

}  // namespace orvanta::web
