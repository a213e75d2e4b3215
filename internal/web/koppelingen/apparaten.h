// The devices card of the integrations page and the Intune certificate step of the
// Microsoft 365 wizard: searching directory groups and choosing which of them feed the
// inventory, starting a run, and the certificate the desk's app registration signs in to
// Intune with (upload, make, download, remove, test).
//
// Every route is behind the staff guard. Groups, the run and the Intune test need the
// right "koppelingen.beheren"; the certificate actions the role beheerder. Both refusals
// answer 403 "Alleen een beheerder kan dit.". The progress answer the card polls is
// apparatenStatus (inventarisstand.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "fout/fout.h"
#include "http/http.h"
#include "i18n/catalogus.h"
#include "msgegevens/directory.h"
#include "store/store.h"
#include "template/template.h"

namespace orvanta::web {

class Server;

void routesApparaten(Server& s);

// Where a certificate action or the Intune test sends the administrator back: the wizard
// at `stap` while the wizard is active, else the devices card.
std::string msTerugApparaten(store::Store& db, std::string_view stap);

// The page values of the devices card (`Apparaten*`, `ApparaatBronnen`, `Intune*`). A
// group list that cannot be read shows as empty.
void apparatenData(const Server& s, const http::Request& r, tmpl::Map& data);

// ---- the operations behind the handlers, for their tests

// The directory groups whose name holds the trimmed `term`, without those that already
// feed the inventory, in the directory's order. Nothing, and no request, for a blank term.
[[nodiscard]] Uitkomst<std::vector<msgegevens::Groep>> nieuweApparaatGroepen(store::Store& db, std::string_view term);

// Stores an uploaded certificate with its key; `pem` null when no file came. A refused
// file stores nothing and records the refusal (store::toestand::IntuneCert); a stored one
// is the Microsoft 365 wizard's notice. Errors: only a failing write.
[[nodiscard]] Leeg intuneCertificaatUpload(store::Store& db, const std::string* pem);
// Makes and stores a new certificate; a failure is recorded as the upload's refusal is.
[[nodiscard]] Leeg intuneCertificaatNieuw(store::Store& db);
// Forgets the certificate, then the outcomes of its step and its last test.
[[nodiscard]] Leeg intuneCertificaatVergeten(store::Store& db);

}  // namespace orvanta::web
