// Times Markdown (`Zet`) and HTML-to-text (`Tekst`) on large inputs that are
// built to be slow: many code spans in one paragraph, nesting hidden from a
// light scan of the tags, and a large mail-like HTML body. Each input is made
// when its case runs; the counter "MB" is the input size, "extraMB" the rise
// of the process's peak memory during the conversion.
//
//     bench/tekst/run.sh [build-folder]
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <functional>
#include <string>

#include "htmltekst/htmltekst.h"
#include "markdown/markdown.h"

namespace {

using namespace orvanta;

std::string herhaal(std::string_view stuk, std::size_t keer) {
    std::string uit;
    uit.reserve(stuk.size() * keer);
    for (std::size_t i = 0; i < keer; ++i) uit += stuk;
    return uit;
}

std::string totGrootte(std::string_view stuk, std::size_t bytes) {
    return herhaal(stuk, bytes / stuk.size());
}

// A newsletter-like mail: nested layout tables, styled spans, links, entities,
// a hidden preheader and a style sheet, repeated up to `bytes`.
std::string mailAchtig(std::size_t bytes) {
    std::string uit =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Nieuwsbrief</title>"
        "<style>td{font-family:Arial} .x{display:none}</style></head><body>"
        "<span style=\"display:none;max-height:0\">Voorvertoning van de mail&zwnj;&nbsp;</span>";
    static constexpr std::string_view blok =
        "<table role=\"presentation\" width=\"100%\" cellpadding=\"0\" cellspacing=\"0\"><tr><td align=\"center\">"
        "<table width=\"600\"><tr><td style=\"padding:12px;font-size:14px\"><h2>Storing opgelost</h2>"
        "<p>Beste collega,<br>de storing aan de <b>printer</b> op de 2e verdieping is verholpen &amp; getest. "
        "Zie <a href=\"https://voorbeeld.test/tickets/123?x=1&amp;y=2\">het ticket</a> voor de details.</p>"
        "<ul><li>Toner vervangen</li><li>Papierlade &eacute;&eacute;n gereinigd</li></ul>"
        "<div class=\"voet\"><span style=\"color:#888\">Met vriendelijke groet,</span><br>De servicedesk</div>"
        "</td></tr></table></td></tr></table>\n";
    while (uit.size() + blok.size() < bytes) uit += blok;
    uit += "</body></html>";
    return uit;
}

long piekKB() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

// Makes the input, then times `zet` on it. "extraMB" is how far the process's
// peak memory rose during the conversion (0 when it stayed below an earlier peak).
using Maak = std::function<std::string()>;

// Registers one conversion of one input, timed once.
void meet(const char* naam, std::string (*zet)(std::string_view), Maak maak) {
    benchmark::RegisterBenchmark(naam,
                                 [zet, maak](benchmark::State& state) {
                                     const std::string invoer = maak();
                                     const long voor = piekKB();
                                     for (auto _ : state) benchmark::DoNotOptimize(zet(invoer));
                                     state.counters["MB"] = static_cast<double>(invoer.size()) / 1e6;
                                     state.counters["extraMB"] = static_cast<double>(piekKB() - voor) / 1024.0;
                                 })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(1);
}

constexpr std::size_t kMB = 1 << 20;

void registreer() {
    auto md = [](const char* naam, Maak maak) {
        meet(
            naam, [](std::string_view in) { return markdown::Zet(in).HTML; }, std::move(maak));
    };
    md("markdown/codespans_256KB", [] { return totGrootte("`a` ", 256 * 1024); });
    md("markdown/codespans_1MB", [] { return totGrootte("`a` ", kMB); });
    md("markdown/codespans_2MB", [] { return totGrootte("`a` ", 2 * kMB); });
    md("markdown/links_2MB", [] { return totGrootte("[a](/b) ", 2 * kMB); });
    md("markdown/nadruk_2MB", [] { return totGrootte("**a** *b* ", 2 * kMB); });
    md("markdown/open_codespans_2MB", [] { return totGrootte("`a ", 2 * kMB); });
    md("markdown/lijst_2MB", [] { return totGrootte("- a\n  - b\n", 2 * kMB); });
    md("markdown/handleiding_2MB", [] {
        return totGrootte("## Kop\n\nTekst met `code` en [link](/x).\n\n| a | b |\n|---|---|\n| c | d |\n\n", 2 * kMB);
    });

    auto html = [](const char* naam, Maak maak) { meet(naam, htmltekst::Tekst, std::move(maak)); };
    html("htmltekst/div_zelfsluitend_25000", [] { return herhaal("<div/>", 25000); });
    html("htmltekst/div_zelfsluitend_100000", [] { return herhaal("<div/>", 100000); });
    html("htmltekst/rt_100000", [] { return herhaal("<rt>", 100000); });
    html("htmltekst/rb_100000", [] { return herhaal("<rb>", 100000); });
    html("htmltekst/rp_100000", [] { return herhaal("<rp>", 100000); });
    html("htmltekst/korte_opmerking_div_100000", [] { return "<!-->" + herhaal("<div>", 100000); });
    html("htmltekst/attribuut_is_div_100000", [] { return "<p =\"" + herhaal("<div>", 100000); });
    html("htmltekst/opmaak_heropenen_8MiB", [] {
        return herhaal("<b id=1><b id=2><b id=3><b id=4>", 64) + "<div></div>" + totGrootte("<p>x</p>", 8 * kMB);
    });
    html("htmltekst/mail_8MiB", [] { return mailAchtig(8 * kMB); });
}

}  // namespace

int main(int argc, char** argv) {
    registreer();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
