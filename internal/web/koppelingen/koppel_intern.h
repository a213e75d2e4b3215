// What several files of the integrations area share among themselves.
#pragma once

#include <string>
#include <string_view>

#include "http/http.h"
#include "store/store.h"

namespace orvanta::web {

class Server;

// Whether the caller has the right koppelingen.beheren; answers 403 itself when not.
[[nodiscard]] bool magKoppelingen(const Server& s, http::ResponseWriter& w, const http::Request& r);

// Saves one setting; a failure goes to the log, as the page shows the outcome of the work itself.
void zetInstellingGelogd(store::Store& db, const store::InstellingDef& def, std::string_view waarde);

// A mailbox's last outcome (laatste_fout) as its row says it, in the reader's language: the
// class of a failure, or the notice of the mail the intake set aside with the count per
// reason. Empty when the last pass went well.
std::string postbusMelding(const Server& s, const http::Request& r, std::string_view laatsteFout);

// The Microsoft sign-in base (setting graph_login), or Microsoft's own.
std::string loginBasis(store::Store& db);

}  // namespace orvanta::web
