// Download files of the desk: an A4 report as PDF, laid out with cairo and pango
// in a sans font of the machine, so that every UTF-8 text (accented names,
// dashes) prints as it is.
//
// Namespace orvanta::export_ (see csv.h).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "fout/fout.h"

namespace orvanta::export_ {

// A block of rows under a title: a label on the left, a value beside it.
struct PdfBlok {
    std::string Titel;
    std::vector<std::pair<std::string, std::string>> Rijen;
};

// The report: heading and period at the top, then the key figures (label 70 mm
// wide, value beside it), then each further block (name 120 mm wide, the value
// right-aligned at the margin). A block without rows is left out.
struct PdfRapport {
    std::string DocumentTitel;  // the document's title in its properties
    std::string Kop;
    std::string Periode;
    PdfBlok Kerncijfers;
    std::vector<PdfBlok> Blokken;
};

// The PDF file, portrait A4 with margins of 10 mm and a new page when the text
// reaches 20 mm above the bottom. Error: "pdf schrijven: <cairo's status>".
Uitkomst<std::string> MaakPdf(const PdfRapport& rapport);

}  // namespace orvanta::export_
