// What an installation import read in, told on the page after it. The import removes
// the administrator who started it, so that page is often the sign-in page: the outcome
// travels there as a one-time text of values (never words), which the page says in its
// reader's language.
#pragma once

#include <string>
#include <vector>

#include "export/importeer.h"
#include "http/http.h"
#include "store/toestand.h"

namespace orvanta::web {

class Server;

// The import's outcome as values: "tabel.<naam>" the rows read into a table,
// "afwijking.<naam>" the manifest's count and the rows read where they differ
// ("<manifest> <ingelezen>"), "geheim.<sleutel>" a secret that could not be kept.
store::ToestandWaarden importUitslagWaarden(const export_::ImportResultaat& uit);

struct ImportUitslag {
    std::string rapport;  // empty when nothing was read in
    std::vector<std::string> waarschuwingen;
};
// The outcome in the reader's language: the main kinds of rows by name, the rest as one
// count, and a warning per differing table and per secret not kept.
ImportUitslag importUitslag(const Server& s, const http::Request& r, const store::ToestandWaarden& waarden);

// Keeps the outcome for the sign-in page, which no signed-in user opens; gives the
// reference for its address ("/login?import=..."), empty when it could not be kept.
std::string importUitslagVoorAanmelding(const Server& s, const export_::ImportResultaat& uit);
// The outcome kept under the query parameter "import", taken out; nothing when none.
ImportUitslag importUitslagNemen(const Server& s, const http::Request& r);

}  // namespace orvanta::web
