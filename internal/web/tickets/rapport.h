// The report page and its CSV and PDF downloads.
//
// All three read the same filter from the query ("van", "tot", "team", "agent"),
// check the right "rapportage.bekijken" and take the figures from the store's
// Rapportage. Every function may be called from any handler thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "export/csv.h"
#include "export/pdf.h"
#include "fout/fout.h"
#include "http/http.h"
#include "i18n/catalogus.h"
#include "store/gebruiker.h"
#include "store/rapportage.h"
#include "store/store.h"
#include "template/template.h"

namespace orvanta::web {

class Server;

// One distribution as it is shown: a translated title and its groups.
struct Verdeling {
    std::string Titel;
    std::vector<store::GroepTelling> Rijen;
};

// The filter of a request. "van" and "tot" are kept only when they are real
// year-month-day dates, else the default days apply (30 days before today, and
// today); a period longer than the store allows is cut to its last days. The
// teams are the user's scope, or the one team of "team" when the user may use
// it. "agent", when a whole number, narrows to that assignee (the team scope
// still applies). The dates of the result are always filled in.
Uitkomst<store::RapportFilter> rapportFilter(store::Store& db, const http::Values& query, const store::Gebruiker& g);

// The five distributions in their fixed order, all in `taal`: the titles, kinds by their
// translated names, priorities by their names, and a missing team, assignee or category.
std::vector<Verdeling> verdelingen(store::Store& db, const i18n::Catalogus& talen, std::string_view taal,
                                   const store::Rapport& r);

// The records of the CSV download: heading, key figures, the five distributions
// (each with its heading, also when empty) and the days.
std::vector<export_::Record> rapportRecords(const i18n::Catalogus& talen, std::string_view taal,
                                            const store::Rapport& r, const std::vector<Verdeling>& v);

// The content of the PDF download: six key-figure rows, seven when a resolved
// ticket had a deadline; the distributions that have rows.
export_::PdfRapport rapportPdf(const i18n::Catalogus& talen, std::string_view taal, std::string_view organisatie,
                               const store::Rapport& r, const std::vector<Verdeling>& v);

// The report page; `extra` adds to or replaces its data (a refused form's input and error).
void toonRapportage(const Server& s, http::Request& r, http::ResponseWriter& w, tmpl::Map extra, int status);

// GET /rapportage, /rapportage/export.csv, /rapportage/export.pdf
void rapportageScherm(const Server& s, http::Request& r, http::ResponseWriter& w);
void rapportageCSV(const Server& s, http::Request& r, http::ResponseWriter& w);
void rapportagePDF(const Server& s, http::Request& r, http::ResponseWriter& w);

void routesRapport(Server& s);

}  // namespace orvanta::web
