/*
 * Renders sample reports and reads them back with the command-line tools pdftotext, pdfinfo and
 * pdftoppm, which must be installed. The fixture gives each test a temporary folder, writes the
 * PDF there, runs a command on it and keeps the exit status of the last command for the test to
 * check.
 */
#include "export/pdf.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace orvanta::export_ {
namespace {

namespace fs = std::filesystem;

class PdfTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string sjabloon = (fs::temp_directory_path() / "orvanta-pdf-XXXXXX").string();
        // mkdtemp fills in the X's in place, so the folder's name is known only after this call.
        ASSERT_NE(::mkdtemp(sjabloon.data()), nullptr);
        map_ = sjabloon;
    }
    void TearDown() override {
        // With an error code the cleanup does not throw when a file cannot be removed.
        std::error_code ec;
        fs::remove_all(map_, ec);
    }
    // Writes the file and gives what a command prints for it ({} is the file's path).
    std::string opdracht(const std::string& pdf, const std::string& cmd) {
        const fs::path pad = map_ / "rapport.pdf";
        // The temporary stream closes at the end of this statement, so the command sees the whole
        // file.
        std::ofstream(pad, std::ios::binary) << pdf;
        std::string regel = cmd;
        // `cmd` must hold a "{}", since replacing at a position not found throws; only the first
        // one is filled in.
        regel.replace(regel.find("{}"), 2, pad.string());
        std::string uit;
        FILE* p = ::popen(regel.c_str(), "r");
        if (!p) return "<popen>";
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) uit.append(buf, n);
        status_ = ::pclose(p);
        return uit;
    }

    fs::path map_;
    int status_ = -1;
};

// Holds a dash and letters outside ASCII, and one block without rows that must not show up in the
// PDF.
PdfRapport voorbeeld() {
    PdfRapport r;
    r.DocumentTitel = "Rapportage 2026-02-01 t/m 2026-02-07";
    r.Kop = "Gemeente Testdorp - rapportage";
    r.Periode = "2026-02-01 t/m 2026-02-07";
    r.Kerncijfers = {"Kerncijfers", {{"Binnengekomen", "12"}, {"Opgelost", "7"}, {"Gem. eerste reactie", "1.5 uur"}}};
    r.Blokken = {{"Per team", {{"Werkplek – Noord", "9"}, {"geen team", "3"}}},
                 {"Per categorie", {}},
                 {"Per agent", {{"Zoë Çelik", "4"}, {"Søren Ødegård", "2"}}}};
    return r;
}

TEST_F(PdfTest, TextReadsBackWithAccentsAndWithoutEmptyBlocks) {
    auto pdf = MaakPdf(voorbeeld());
    ASSERT_TRUE(pdf.has_value()) << pdf.error().tekst();
    ASSERT_TRUE(pdf->starts_with("%PDF-"));

    const std::string tekst = opdracht(*pdf, "pdftotext -layout {} -");
    ASSERT_EQ(status_, 0);
    for (const char* verwacht :
         {"Gemeente Testdorp - rapportage", "2026-02-01 t/m 2026-02-07", "Kerncijfers", "Gem. eerste reactie",
          "1.5 uur", "Per team", "Werkplek – Noord", "Zoë Çelik", "Søren Ødegård"})
        EXPECT_NE(tekst.find(verwacht), std::string::npos) << verwacht << " in:\n" << tekst;
    EXPECT_EQ(tekst.find("Per categorie"), std::string::npos);

    // A label and its value stand on one line.
    std::istringstream regels(tekst);
    std::string regel;
    bool binnen = false;
    while (std::getline(regels, regel))
        if (regel.find("Binnengekomen") != std::string::npos) binnen = regel.find("12") != std::string::npos;
    EXPECT_TRUE(binnen) << tekst;

    const std::string info = opdracht(*pdf, "pdfinfo {}");
    EXPECT_NE(info.find("Rapportage 2026-02-01 t/m 2026-02-07"), std::string::npos) << info;
    EXPECT_NE(info.find("595.276 x 841.89"), std::string::npos) << info;  // A4 in points
}

TEST_F(PdfTest, LongReportsGoOnOnANewPageAndRender) {
    PdfRapport r = voorbeeld();
    PdfBlok veel{"Per agent", {}};
    // The top part and the block's title reach 68 mm. Rows of 6 mm then fit up to 277 mm, which is
    // 34 of them (68 + 204 = 272). The other 26 go on from 10 mm and end at 166 mm, hence two
    // pages.
    for (int i = 0; i < 60; ++i) veel.Rijen.emplace_back("Agent " + std::to_string(i), std::to_string(i));
    r.Blokken = {veel};
    auto pdf = MaakPdf(r);
    ASSERT_TRUE(pdf.has_value()) << pdf.error().tekst();
    std::istringstream info(opdracht(*pdf, "pdfinfo {}"));
    std::string woord, paginas;
    // Reads word by word; the word after "Pages:" is the count.
    while (info >> woord)
        if (woord == "Pages:") info >> paginas;
    EXPECT_EQ(paginas, "2");
    const std::string tekst = opdracht(*pdf, "pdftotext {} -");
    // The last row proves that nothing was lost after the page break.
    EXPECT_NE(tekst.find("Agent 59"), std::string::npos);

    // pdftoppm draws the first page; it must have ink on it.
    const std::string png = (map_ / "blad").string();
    opdracht(*pdf, "pdftoppm -r 30 -f 1 -l 1 -png {} " + png);
    ASSERT_EQ(status_, 0);
    // The tool adds the page number to the given prefix, one digit wide for a document of two
    // pages.
    EXPECT_GT(fs::file_size(png + "-1.png"), 1000u);
}

}  // namespace
}  // namespace orvanta::export_
