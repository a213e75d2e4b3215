// Documents made by the tests: zip archives (Office and OpenDocument files)
// and one-page PDFs with or without a text layer.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <cairo-pdf.h>

#include <string>
#include <utility>
#include <vector>

namespace orvanta::knowledge::test {

using Leden = std::vector<std::pair<std::string, std::string>>;

// A zip archive holding the members in the given order.
inline std::string zip(const Leden& leden) {
    std::string uit;
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_open(
        a, &uit, nullptr,
        [](archive*, void* doel, const void* data, size_t n) -> la_ssize_t {
            static_cast<std::string*>(doel)->append(static_cast<const char*>(data), n);
            return static_cast<la_ssize_t>(n);
        },
        nullptr);
    for (const auto& [naam, inhoud] : leden) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, naam.c_str());
        archive_entry_set_size(e, static_cast<la_int64_t>(inhoud.size()));
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_write_header(a, e);
        archive_write_data(a, inhoud.data(), inhoud.size());
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
    return uit;
}

// A one-page PDF: with the text as a text layer, or (empty text) only a painted
// area, as a scanner makes it.
inline std::string pdf(const std::string& tekst) {
    std::string uit;
    cairo_surface_t* s = cairo_pdf_surface_create_for_stream(
        [](void* doel, const unsigned char* data, unsigned int n) {
            static_cast<std::string*>(doel)->append(reinterpret_cast<const char*>(data), n);
            return CAIRO_STATUS_SUCCESS;
        },
        &uit, 595, 842);
    cairo_t* cr = cairo_create(s);
    if (tekst.empty()) {
        cairo_rectangle(cr, 50, 50, 400, 600);
        cairo_fill(cr);
    } else {
        cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, 14);
        cairo_move_to(cr, 50, 100);
        cairo_show_text(cr, tekst.c_str());
    }
    cairo_destroy(cr);
    cairo_surface_finish(s);
    cairo_surface_destroy(s);
    return uit;
}

}  // namespace orvanta::knowledge::test
