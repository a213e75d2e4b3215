// The AI card of the integrations page: the provider form, the model list and the
// re-index of solved tickets. The forms are for administrators; each answers 303 back
// to the card.
#pragma once

#include "http/http.h"
#include "web/web.h"

namespace orvanta::web {

void routesAI(Server& s);
// The page data of the AI card. Chooses a model from the cached list when none is set.
void aiData(store::Store& db, tmpl::Map& data);

// Stores the posted AI form field by field; an empty key keeps the stored one, a
// waiting time or thinking choice that does not read leaves its setting.
[[nodiscard]] Leeg aiBewaren(store::Store& db, const http::Values& form);

}  // namespace orvanta::web
