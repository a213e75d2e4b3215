/*
 * Turns a report into a PDF held in a string. A cairo surface hands its bytes to a callback that
 * appends them, while a small writer class places text cells and keeps the height reached on the
 * page. Writing a cell does not advance that height: the caller does so after each row, so cells
 * written in between stand side by side. The string is complete only once the surface is finished.
 */
#include "export/pdf.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <memory>

namespace orvanta::export_ {

namespace {

// A point is 1/72 inch, so 210 mm becomes 595.276 points and 297 mm becomes 841.89.
constexpr double kPuntPerMm = 72.0 / 25.4;
constexpr double kBreedte = 210 * kPuntPerMm;
constexpr double kHoogte = 297 * kPuntPerMm;
constexpr double kMarge = 10 * kPuntPerMm;
constexpr double kOnder = 20 * kPuntPerMm;  // a new page below this distance to the bottom

double mm(double x) {
    return x * kPuntPerMm;
}

cairo_status_t schrijfNaar(void* doel, const unsigned char* data, unsigned int lengte) {
    static_cast<std::string*>(doel)->append(reinterpret_cast<const char*>(data), lengte);
    return CAIRO_STATUS_SUCCESS;
}

// Writes text cells top-down from the top margin, like lines on a form.
class Vel {
  public:
    explicit Vel(cairo_t* cr) : cr_(cr), layout_(pango_cairo_create_layout(cr), g_object_unref) {
        // One layout serves all cells; text too wide for its cell ends in an ellipsis instead of
        // running into the next column.
        pango_layout_set_ellipsize(layout_.get(), PANGO_ELLIPSIZE_END);
    }

    void lettertype(const char* beschrijving) {
        std::unique_ptr<PangoFontDescription, decltype(&pango_font_description_free)> f(
            pango_font_description_from_string(beschrijving), pango_font_description_free);
        // The layout keeps its own copy, so `f` may be freed here; the font holds until the next
        // call.
        pango_layout_set_font_description(layout_.get(), f.get());
    }

    // A cell from `x` (from the left margin), `breedte` wide (0: to the right margin), `hoogte` high.
    void cel(double x, double breedte, double hoogte, const std::string& tekst, bool rechts = false) {
        // Must come before `y_` is used below, since a page break resets it.
        ruimte(hoogte);
        const double links = kMarge + x;
        // With `x` at 120 mm and `breedte` 0 this leaves 210 - 10 - 130 = 70 mm.
        const double w = breedte > 0 ? breedte : kBreedte - kMarge - links;
        pango_layout_set_width(layout_.get(), static_cast<int>(w * PANGO_SCALE));
        pango_layout_set_alignment(layout_.get(), rechts ? PANGO_ALIGN_RIGHT : PANGO_ALIGN_LEFT);
        pango_layout_set_text(layout_.get(), tekst.data(), static_cast<int>(tekst.size()));
        int tw = 0, th = 0;
        pango_layout_get_size(layout_.get(), &tw, &th);
        // `th` is in Pango units; half the height left over goes above the text, which centres it
        // in the cell.
        cairo_move_to(cr_, links, y_ + (hoogte - static_cast<double>(th) / PANGO_SCALE) / 2);
        pango_cairo_show_layout(cr_, layout_.get());
    }
    void regel(double hoogte) { y_ += hoogte; }

  private:
    // Starts a new page when a cell of this height would pass the bottom limit.
    void ruimte(double hoogte) {
        // The limit lies at 277 mm: a 6 mm row starting at 270 mm stays, one at 272 mm moves on. A
        // second cell of the same height at the same `y_` never breaks again, so a row stays
        // together.
        if (y_ + hoogte <= kHoogte - kOnder) return;
        cairo_show_page(cr_);
        y_ = kMarge;
    }

    cairo_t* cr_;
    std::unique_ptr<PangoLayout, decltype(&g_object_unref)> layout_;
    double y_ = kMarge;
};

void schrijf(cairo_t* cr, const PdfRapport& r) {
    Vel vel(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    vel.lettertype("Sans Bold 16");
    vel.cel(0, 0, mm(10), r.Kop);
    vel.regel(mm(10));
    vel.lettertype("Sans 11");
    vel.cel(0, 0, mm(6), r.Periode);
    vel.regel(mm(6));
    vel.regel(mm(4));

    vel.lettertype("Sans Bold 12");
    vel.cel(0, 0, mm(8), r.Kerncijfers.Titel);
    vel.regel(mm(8));
    vel.lettertype("Sans 10");
    for (const auto& [label, waarde] : r.Kerncijfers.Rijen) {
        vel.cel(0, mm(70), mm(6), label);
        vel.cel(mm(70), 0, mm(6), waarde);
        vel.regel(mm(6));
    }
    vel.regel(mm(4));

    for (const PdfBlok& blok : r.Blokken) {
        if (blok.Rijen.empty()) continue;
        vel.lettertype("Sans Bold 12");
        vel.cel(0, 0, mm(8), blok.Titel);
        vel.regel(mm(8));
        vel.lettertype("Sans 10");
        for (const auto& [naam, waarde] : blok.Rijen) {
            vel.cel(0, mm(120), mm(6), naam);
            vel.cel(mm(120), 0, mm(6), waarde, true);
            vel.regel(mm(6));
        }
        vel.regel(mm(3));
    }
}

Fout cairoFout(cairo_status_t status) {
    return Fout(std::string("pdf schrijven: ") + cairo_status_to_string(status));
}

}  // namespace

Uitkomst<std::string> MaakPdf(const PdfRapport& rapport) {
    std::string pdf;
    // Declared after `pdf`, so destroyed before it: on an early return cairo can still write its
    // remainder into a living string.
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> vlak(
        cairo_pdf_surface_create_for_stream(schrijfNaar, &pdf, kBreedte, kHoogte), cairo_surface_destroy);
    if (auto s = cairo_surface_status(vlak.get()); s != CAIRO_STATUS_SUCCESS) return std::unexpected(cairoFout(s));
    cairo_pdf_surface_set_metadata(vlak.get(), CAIRO_PDF_METADATA_TITLE, rapport.DocumentTitel.c_str());
    {
        std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr(cairo_create(vlak.get()), cairo_destroy);
        schrijf(cr.get(), rapport);
        // A cairo context keeps its first error and ignores later drawing, so one check after all
        // the cells is enough.
        if (auto s = cairo_status(cr.get()); s != CAIRO_STATUS_SUCCESS) return std::unexpected(cairoFout(s));
    }
    // Finishing writes what cairo still holds, the end of the file included, so the status is
    // checked again afterwards.
    cairo_surface_finish(vlak.get());
    if (auto s = cairo_surface_status(vlak.get()); s != CAIRO_STATUS_SUCCESS) return std::unexpected(cairoFout(s));
    return pdf;
}

}  // namespace orvanta::export_

// fontconfig keeps its configuration and font list for the life of the process, by
// design; the leak checker of the sanitizer build is told so. Other builds never call this.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
