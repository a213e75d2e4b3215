#include "web/koppelingen/koppel_intern.h"

#include "graph/graph.h"
#include "i18n/schermteksten.h"
#include "store/instellingcatalogus.h"
#include "store/teams.h"
#include "web/storefout.h"
#include "web/web.h"

namespace orvanta::web {

bool magKoppelingen(const Server& s, http::ResponseWriter& w, const http::Request& r) {
    return magOfWeiger(w, store::Mag(s.db(), "koppelingen.beheren", s.gebruikerUit(r)),
                       i18n::foutmelding::AlleenBeheerder);
}

void zetInstellingGelogd(store::Store& db, const store::InstellingDef& def, std::string_view waarde) {
    store::LogBijFout(db.ZetInstelling(def, waarde), "instelling " + std::string(def.sleutel));
}

std::string loginBasis(store::Store& db) {
    return db.InstellingOf(store::inst::GraphLogin, graph::kStandaardLogin);
}

}  // namespace orvanta::web
