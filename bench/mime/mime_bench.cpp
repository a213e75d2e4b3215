// Times `Parse` over a corpus of a few thousand varied mails (plain, HTML,
// alternatives, attachments, encoded subjects and names in several character
// sets, forwards and bounces), next to the MIME reader's bare parse of the
// same bytes: construct the message and nothing else. Counters: mails/s
// (items_per_second) and MB/s (bytes_per_second); after the run the ratio of
// the two. The cases groot_50MiB and genest_3000 give "extraMB", the rise of
// the process's peak memory while one such message is parsed.
//
//     bench/mime/run.sh [build-folder]
#include <benchmark/benchmark.h>
#include <gmime/gmime.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "mail/bericht.h"
#include "mail/mime.h"
#include "mail/woorden.h"

namespace {

using namespace orvanta;

// Drawn with rng() % size, so adding, removing or moving an entry changes which subjects the mails
// get, and figures from before and after no longer cover the same bytes.
constexpr const char* kOnderwerpen[] = {
    "Printer op de tweede verdieping",        "=?utf-8?Q?Storing_caf=C3=A9automaat?=",
    "=?windows-1252?Q?Koffie=92s_op_=80_2?=", "=?iso-8859-1?B?Q2Fm6SBkaWNodA==?=",
    "RE: AW: Fwd: vraag over [T-1234]",       "=?utf-8?B?5Y2w5Yi35py65pWF6Zqc?=",
    "Undelivered Mail Returned to Sender",
};

// The quoted name with a comma is one address; a reader that splits on commas would make two of
// it. The last two have no display name.
constexpr const char* kAfzenders[] = {
    "Jan de Vries <jan@klant.example>",   "=?utf-8?Q?J=C3=B6rg_M=C3=BCller?= <jorg@klant.example>",
    "\"Vries, Jan\" <jan@klant.example>", "noreply@formulier.example",
    "MAILER-DAEMON@mx.example",
};

// Takes one draw per line. Each line ends in CRLF, also the empty one, so a caller can put a
// boundary delimiter straight after the block and it stands at the start of a line.
std::string tekstBlok(std::mt19937& rng, std::size_t regels) {
    static constexpr const char* zinnen[] = {"De printer in kamer 2.14 geeft een papierstoring.",
                                             "Kunt u vandaag nog iemand sturen?",
                                             "Met vriendelijke groet,",
                                             "Van: Piet Jansen <piet@klant.example>",
                                             "E-mailadres: karin@thuis.example",
                                             "",
                                             "Zie de bijlage voor de foto van het scherm."};
    std::string uit;
    for (std::size_t i = 0; i < regels; ++i) uit += std::string(zinnen[rng() % std::size(zinnen)]) + "\r\n";
    return uit;
}

// Takes two draws, sender and then subject, each in its own statement so that their order is
// fixed. The blank line that ends the headers is left out, so the caller can still add a
// Content-Type.
std::string koppen(std::mt19937& rng, int i) {
    std::string k =
        "Return-Path: <jan@klant.example>\r\nReceived: from mx.klant.example by mail.example.org; "
        "Tue, 3 Mar 2026 09:05:00 +0100\r\n";
    k += "Message-Id: <" + std::to_string(i) + "@klant.example>\r\nDate: Tue, 3 Mar 2026 09:05:00 +0100\r\n";
    k += std::string("From: ") + kAfzenders[rng() % std::size(kAfzenders)] + "\r\n";
    k += "To: servicedesk@example.org\r\n";
    k += std::string("Subject: ") + kOnderwerpen[rng() % std::size(kOnderwerpen)] + "\r\nMIME-Version: 1.0\r\n";
    return k;
}

std::string bijlage(std::mt19937& rng, const std::string& grens) {
    // From 1,000 to 120,999 bytes of data; base64 makes 161,332 characters of the largest, before
    // line breaks. Random bytes keep every attachment different.
    std::string data(1000 + rng() % 120000, '\0');
    for (auto& c : data) c = static_cast<char>(rng());
    return "--" + grens +
           "\r\nContent-Type: application/pdf; name=\"verslag.pdf\"\r\n"
           "Content-Disposition: attachment; filename*=utf-8''verslag%20%C3%A9%C3%A9n.pdf\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n" +
           mail::regels76(crypto::Base64Encode(data)) + "\r\n";
}

// One mail of the corpus; its shape chosen by `i`, its contents by `rng`.
std::string mailNummer(std::mt19937& rng, int i) {
    std::string m = koppen(rng, i);
    // 5 to 64 lines. Headers and text are drawn before the shape is chosen, in separate
    // statements, so the sequence of draws does not depend on the order in which a compiler
    // evaluates an expression.
    std::string tekst = tekstBlok(rng, 5 + rng() % 60);
    switch (i % 5) {
        case 0:
            return m + "Content-Type: text/plain; charset=utf-8\r\n\r\n" + tekst;
        case 1:
            // \xe9 is one byte, é in the declared iso-8859-1 but not valid UTF-8 by itself, so
            // this shape needs a real character set conversion. The escape ends at the "<"; a hex
            // digit there would be read as part of it.
            return m +
                   "Content-Type: text/html; charset=iso-8859-1\r\nContent-Transfer-Encoding: "
                   "quoted-printable\r\n\r\n" +
                   mail::quotedPrintable("<html><body><p>" + tekst +
                                         "</p><table><tr><td>caf\xe9</td></tr></table></body></html>");
        case 2:
            return m +
                   "Content-Type: multipart/alternative; boundary=\"a\"\r\n\r\n--a\r\nContent-Type: "
                   "text/plain\r\n\r\n" +
                   tekst + "--a\r\nContent-Type: text/html\r\n\r\n<p>" + tekst + "</p>\r\n--a--\r\n";
        case 3: {
            std::string b =
                m + "Content-Type: multipart/mixed; boundary=\"g\"\r\n\r\n--g\r\nContent-Type: text/plain\r\n\r\n" +
                tekst;
            // One to three attachments, each opening with its own delimiter line; the closing
            // "--g--" follows only after the last.
            for (unsigned n = 1 + rng() % 3; n > 0; --n) b += bijlage(rng, "g");
            return b + "--g--\r\n";
        }
        default:
            // A bounce in three parts: the readable text, the delivery status and the returned
            // mail. The inner koppen draws its own sender and subject but repeats the Message-Id,
            // as `i` is the same; the added CRLF closes those headers.
            return m +
                   "Content-Type: multipart/report; report-type=delivery-status; boundary=\"r\"\r\n\r\n"
                   "--r\r\nContent-Type: text/plain\r\n\r\n" +
                   tekst +
                   "--r\r\nContent-Type: message/delivery-status\r\n\r\nFinal-Recipient: rfc822; weg@klant.example\r\n"
                   "--r\r\nContent-Type: message/rfc822\r\n\r\n" +
                   koppen(rng, i) + "\r\n" + tekst + "--r--\r\n";
    }
}

// Built once, at the first call, and kept until the process ends, so views into it stay valid. The
// fixed seed and plain modulo give the same mails in every run; the standard's distributions may
// differ per library.
const std::vector<std::string>& corpus() {
    static const std::vector<std::string> mails = [] {
        std::mt19937 rng(28);
        std::vector<std::string> uit;
        for (int i = 0; i < 3000; ++i) uit.push_back(mailNummer(rng, i));
        return uit;
    }();
    return mails;
}

std::size_t corpusBytes() {
    std::size_t n = 0;
    for (const auto& m : corpus()) n += m.size();
    return n;
}

// Frees all it makes, as a pass covers 3,000 mails and leftovers would pile up. The message can be
// null, hence the test before its unref. Setting up and freeing are part of the measured time.
void kaleGmime(std::string_view ruw) {
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(ruw.data(), ruw.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* bericht = g_mime_parser_construct_message(parser, nullptr);
    benchmark::DoNotOptimize(bericht);
    if (bericht) g_object_unref(bericht);
    g_object_unref(parser);
    g_object_unref(stream);
}

// One iteration is the whole corpus, so 10 iterations count as 30,000 mails. Both readers go
// through the same loop and function pointer, so that overhead is equal for them. The corpus is
// fetched before the loop, which keeps building it out of the time.
void overCorpus(benchmark::State& state, void (*lees)(std::string_view)) {
    const auto& mails = corpus();
    for (auto _ : state) {
        for (const auto& m : mails) lees(m);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * mails.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpusBytes()));
}

void parseCorpus(benchmark::State& state) {
    overCorpus(state, [](std::string_view m) { benchmark::DoNotOptimize(mail::Parse(m)); });
}

void gmimeCorpus(benchmark::State& state) {
    overCorpus(state, kaleGmime);
}

// The process's peak resident memory in KiB since the last zetPiekTerug.
long piekKB() {
    // Without a readable status file the result is 0, as it is when no VmHWM line is found.
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return 0;
    char regel[256];
    long kb = 0;
    while (std::fgets(regel, sizeof regel, f) != nullptr) {
        if (std::sscanf(regel, "VmHWM: %ld kB", &kb) == 1) break;
    }
    std::fclose(f);
    return kb;
}

// Lowers the recorded peak to the present size, so that building the input does not hide the parse's own peak.
void zetPiekTerug() {
    // If this file cannot be opened nothing is lowered; extraMB then shows only what rises above
    // the older peak.
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

void eenGroot(benchmark::State& state, std::string (*maak)()) {
    std::string ruw = maak();
    // Drops the spare room left by appending. This may copy the whole text, so it comes before the
    // peak is reset.
    ruw.shrink_to_fit();
    zetPiekTerug();
    const long voor = piekKB();
    for (auto _ : state) benchmark::DoNotOptimize(mail::Parse(ruw));
    state.counters["MB"] = static_cast<double>(ruw.size()) / 1e6;
    // `voor` already includes the input, so this is what parsing adds on top. KiB / 1024 gives
    // MiB, while "MB" above counts in millions of bytes: a rise of 51,200 KiB shows as 50.
    state.counters["extraMB"] = static_cast<double>(piekKB() - voor) / 1024.0;
}

std::string groot50MiB() {
    std::string ruw =
        "From: jan@klant.example\r\nSubject: groot\r\nContent-Type: multipart/mixed; boundary=g\r\n\r\n"
        "--g\r\nContent-Type: text/plain\r\n\r\n";
    while (ruw.size() < (20u << 20)) ruw += "Een regel tekst in een heel lange mail.\r\n";
    // The text part stops at 20 MiB, so this attachment fills the remaining 30 or so.
    ruw +=
        "--g\r\nContent-Type: application/octet-stream; name=\"groot.bin\"\r\nContent-Transfer-Encoding: "
        "base64\r\n\r\n";
    // 76 is a multiple of 4, so each line is complete base64 and decodes to 57 bytes.
    std::string regel = std::string(76, 'A') + "\r\n";
    while (ruw.size() < (50u << 20)) ruw += regel;
    return ruw + "--g--\r\n";
}

std::string genest3000() {
    // Depth is the load here, not size. Each step adds a small text part to level i - 1 and opens
    // level i inside it: i = 1 writes two parts under b0, the second a multipart with boundary b1.
    // No level gets a closing delimiter, so all are still open when the input ends.
    std::string ruw = "From: jan@klant.example\r\nSubject: diep\r\nContent-Type: multipart/mixed; boundary=b0\r\n\r\n";
    for (int i = 1; i <= 3000; ++i) {
        std::string vorige = "b" + std::to_string(i - 1);
        ruw += "--" + vorige + "\r\nContent-Type: text/plain; name=\"d.txt\"\r\n\r\nx\r\n";
        ruw += "--" + vorige + "\r\nContent-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\r\n\r\n";
    }
    return ruw + "--b3000\r\nContent-Type: text/plain\r\n\r\nbodem\r\n";
}

// Prints as usual, and keeps the mails per second of both corpus runs for the ratio.
class Verslag : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs) {
            // Only runs that called SetItemsProcessed have this counter, so the two single-message
            // cases are passed over. By now the value is a rate.
            auto it = r.counters.find("items_per_second");
            if (it != r.counters.end()) snelheid[r.benchmark_name()] = it->second.value;
        }
    }
    std::map<std::string, double> snelheid;
};

}  // namespace

int main(int argc, char** argv) {
    // GMime has to be initialised before its first use, and kaleGmime calls it directly, so this
    // stays ahead of the runs.
    mail::gmimeKlaar();
    // The name is also the key for the ratio below. An option such as Iterations adds a suffix to
    // the reported name, and the lookup would then miss it.
    benchmark::RegisterBenchmark("corpus/Parse", parseCorpus)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("corpus/gmime_kaal", gmimeCorpus)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("groot_50MiB", [](benchmark::State& s) { eenGroot(s, groot50MiB); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark("genest_3000", [](benchmark::State& s) { eenGroot(s, genest3000); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::Initialize(&argc, argv);
    Verslag verslag;
    benchmark::RunSpecifiedBenchmarks(&verslag);
    benchmark::Shutdown();
    auto p = verslag.snelheid.find("corpus/Parse"), g = verslag.snelheid.find("corpus/gmime_kaal");
    // A filter on the command line can leave out either corpus run; then there is no ratio to
    // print. With 4,000 mails/s for Parse and 10,000 for the bare reader it prints 2.50.
    if (p != verslag.snelheid.end() && g != verslag.snelheid.end() && p->second > 0) {
        std::printf(
            "%zu mails, %.1f MB; Parse %.0f mails/s, bare MIME reader %.0f mails/s: the reader alone is %.2f "
            "times as fast\n",
            corpus().size(), static_cast<double>(corpusBytes()) / 1e6, p->second, g->second, g->second / p->second);
    }
    return 0;
}
