// Renders a queue page of 300 tickets with the template engine and with a
// hand-written C++ renderer that produces the same bytes with the same
// escaping, then prints both times and their ratio.
//
//     build/bench/template/template_bench [--benchmark_min_time=1]
//
// On a busy machine, repetitions run in mixed order share its load, and their
// medians are compared:
//
//     build/bench/template/template_bench --benchmark_repetitions=9
//         --benchmark_enable_random_interleaving=true --benchmark_min_time=0.2
//
// The engine runs the page twice: with every function called per row, and with
// the label functions declared steady, as the desk parses its pages.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "template/template.h"

namespace {

using namespace orvanta;
using namespace orvanta::tmpl;

// One ticket as both renderers read it: renderByHand takes the members directly, while the engine
// reaches them through the Dutch names that registerRow gives them.
struct QueueRow {
    std::int64_t id = 0;
    std::string number;
    std::string subject;
    std::string caller;
    std::string agent;
    std::string status;
    std::int64_t priority = 0;
    std::string created;  // stored form "2026-12-13 14:05:00"
    std::string category;
    std::string deadline;
    bool unread = false;
};

// These are the keys of statusTexts. Picked with i % 4, each status falls on 75 of the 300 rows,
// so a page repeats the same four labels many times.
const char* const kStatuses[] = {"nieuw", "in_behandeling", "wacht", "opgelost"};

// Everything is derived from the row index, so each run renders the same page. The remainders are
// chosen per field, so that unread rows, empty agents and text that needs escaping all occur.
std::vector<QueueRow> makeRows() {
    std::vector<QueueRow> rows;
    for (int i = 0; i < 300; ++i) {
        QueueRow r;
        r.id = 1000 + i;
        r.number = "T-2026-" + std::to_string(10000 + i);
        // Rows 0, 7, 14 and so on, 43 in all, have a subject with characters to escape. The page
        // shows the subject twice, so each of them is escaped twice.
        r.subject = i % 7 == 0 ? "Printer op de 2e verdieping geeft <foutcode> & stopt"
                               : "Kan niet inloggen op het portaal sinds vanochtend";
        r.caller = i % 3 == 0 ? "Joke \"JJ\" de Vries" : "Pieter van den Berg";
        // An empty agent takes the branch that prints a dash. The same remainder picks "nieuw"
        // below, so the unassigned tickets are exactly the new ones.
        r.agent = i % 4 == 0 ? "" : "Ada Lovelace";
        r.status = kStatuses[i % 4];
        r.priority = i % 5;
        // The day runs from 10 to 27 and so has two digits on every row, which the fixed positions
        // in dateTime rely on. Row 20 gets day 12.
        r.created = "2026-12-" + std::to_string(10 + i % 18) + " 14:05:00";
        r.category = i % 2 ? "Hardware" : "Software & licenties";
        r.deadline = i % 6 == 0 ? "te laat" : "nog 3 uur";
        r.unread = i % 5 == 0;
        rows.push_back(std::move(r));
    }
    return rows;
}

// The helpers both renderers call: what the desk's template functions do.
std::string dateTime(std::string_view stored) {
    // The cuts below read up to position 16, the end of the minutes. Shorter text, an empty one
    // included, comes back unchanged instead of making substr throw.
    if (stored.size() < 16) return std::string(stored);
    std::string s;
    s.reserve(16);
    // Day, month and year are cut out by position and the seconds dropped: "2026-12-13 14:05:00"
    // becomes "13-12-2026 14:05".
    s.append(stored.substr(8, 2)).append("-").append(stored.substr(5, 2)).append("-").append(stored.substr(0, 4));
    s.append(" ").append(stored.substr(11, 5));
    return s;
}

// The transparent comparison std::less<> lets find take a string_view without first building a
// std::string, which would add an allocation to lookups made for every row.
const std::map<std::string, std::string, std::less<>>& statusTexts() {
    static const std::map<std::string, std::string, std::less<>> m = {{"nieuw", "Nieuw"},
                                                                      {"in_behandeling", "In behandeling"},
                                                                      {"wacht", "Wacht op melder"},
                                                                      {"opgelost", "Opgelost"}};
    return m;
}

// The language is accepted but has no influence on the label; the parameter matches the two
// arguments that the template passes. A status outside the map is shown as its own code.
std::string statusText(std::string_view lang, std::string_view status) {
    (void)lang;
    auto it = statusTexts().find(status);
    return it == statusTexts().end() ? std::string(status) : it->second;
}

std::string priorityText(std::int64_t p) {
    static const char* const names[] = {"Laag", "Normaal", "Hoog", "Urgent", "Kritiek"};
    // The range check guards the array index. A value outside 0 to 4 gets the same label as 1.
    return p >= 0 && p < 5 ? names[p] : "Normaal";
}

// Line breaks count here: apart from the filled-in values, this text must equal the literals in
// renderByHand byte for byte, or main stops before measuring. Inside the range the dot is the
// current ticket, so the language is reached through $, the page data as a whole.
constexpr std::string_view kTemplate = R"({{define "wachtrij_lijst"}}<table class="queue">
<thead><tr><th>Nr</th><th>Onderwerp</th><th>Melder</th><th>Agent</th><th>Status</th><th>Prioriteit</th><th>Aangemaakt</th><th>Categorie</th><th>Deadline</th></tr></thead>
<tbody>
{{range .Tickets}}<tr id="t{{.ID}}" class="rij{{if .Ongelezen}} font-bold{{end}}" hx-get="/tickets/{{.ID}}" data-status="{{.Status}}">
<td><a href="/tickets/{{.ID}}">{{.Nummer}}</a></td>
<td title="{{.Onderwerp}}">{{.Onderwerp}}</td>
<td>{{.Melder}}</td>
<td>{{with .Agent}}{{.}}{{else}}—{{end}}</td>
<td>{{statusTekst $.Taal .Status}}</td>
<td>{{prioriteitTekst .Prioriteit}}</td>
<td>{{datumtijd .Aangemaakt}}</td>
<td>{{.Categorie}}</td>
<td>{{.Deadline}}</td>
</tr>
{{end}}</tbody></table>{{end}})";

// The keys are the names the template calls. Each function checks its argument count before it
// touches the span and returns an error as a value; the work itself is in the helpers that
// renderByHand also calls.
Functions functions() {
    Functions f;
    f["datumtijd"] = [](std::span<const Value> a) -> Uitkomst<Value> {
        if (a.size() != 1) return fout("datumtijd: one argument");
        return Value(dateTime(a[0].AsText()));
    };
    f["statusTekst"] = [](std::span<const Value> a) -> Uitkomst<Value> {
        if (a.size() != 2) return fout("statusTekst: two arguments");
        return Value(statusText(a[0].AsText(), a[1].AsText()));
    };
    f["prioriteitTekst"] = [](std::span<const Value> a) -> Uitkomst<Value> {
        // The size test comes first, so a[0] is not read from an empty span, and the kind test
        // comes before AsInt.
        if (a.size() != 1 || a[0].kind() != Value::Kind::integer) return fout("prioriteitTekst: one integer");
        return Value(priorityText(a[0].AsInt()));
    };
    return f;
}

// The strings are the names the template uses after the dot, so a renamed field has to change in
// both places. Fixture::get calls this once, before it parses the template.
void registerRow() {
    RecordBuilder<QueueRow>("QueueRow")
        .Field("ID", &QueueRow::id)
        .Field("Nummer", &QueueRow::number)
        .Field("Onderwerp", &QueueRow::subject)
        .Field("Melder", &QueueRow::caller)
        .Field("Agent", &QueueRow::agent)
        .Field("Status", &QueueRow::status)
        .Field("Prioriteit", &QueueRow::priority)
        .Field("Aangemaakt", &QueueRow::created)
        .Field("Categorie", &QueueRow::category)
        .Field("Deadline", &QueueRow::deadline)
        .Field("Ongelezen", &QueueRow::unread)
        .Register();
}

void appendInt(std::string& out, std::int64_t v) {
    // The longest value, -9223372036854775808, takes 20 characters, so to_chars always has room
    // and its error code needs no check. It writes no terminator; the end comes from r.ptr.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// The same page written by hand, escaping each value for its place.
void renderByHand(std::string& out, std::string_view lang, const std::vector<QueueRow>& rows) {
    out +=
        "<table class=\"queue\">\n<thead><tr><th>Nr</th><th>Onderwerp</th><th>Melder</th><th>Agent</th><th>Status</th>"
        "<th>Prioriteit</th><th>Aangemaakt</th><th>Categorie</th><th>Deadline</th></tr></thead>\n<tbody>\n";
    for (const QueueRow& r : rows) {
        out += "<tr id=\"t";
        // A number consists of digits and perhaps a minus sign, so it goes into the attribute
        // without escaping.
        appendInt(out, r.id);
        // Both choices run on from the class attribute into the link, so a row needs one append
        // here whichever applies.
        out += r.unread ? "\" class=\"rij font-bold\" hx-get=\"/tickets/" : "\" class=\"rij\" hx-get=\"/tickets/";
        appendInt(out, r.id);
        out += "\" data-status=\"";
        AppendEscapedHtml(out, r.status);
        out += "\">\n<td><a href=\"/tickets/";
        appendInt(out, r.id);
        out += "\">";
        AppendEscapedHtml(out, r.number);
        out += "</a></td>\n<td title=\"";
        AppendEscapedHtml(out, r.subject);
        out += "\">";
        AppendEscapedHtml(out, r.subject);
        out += "</td>\n<td>";
        AppendEscapedHtml(out, r.caller);
        out += "</td>\n<td>";
        if (r.agent.empty())
            out += "—";
        else
            AppendEscapedHtml(out, r.agent);
        out += "</td>\n<td>";
        // The labels hold nothing that HTML escapes, yet they pass through the escaping, so its
        // cost is part of the measured time.
        AppendEscapedHtml(out, statusText(lang, r.status));
        out += "</td>\n<td>";
        AppendEscapedHtml(out, priorityText(r.priority));
        out += "</td>\n<td>";
        AppendEscapedHtml(out, dateTime(r.created));
        out += "</td>\n<td>";
        AppendEscapedHtml(out, r.category);
        out += "</td>\n<td>";
        AppendEscapedHtml(out, r.deadline);
        out += "</td>\n</tr>\n";
    }
    out += "</tbody></table>";
}

// Both sets come from the same text and functions and differ only in the names declared steady. A
// template that does not parse ends the program with status 1, before any timing.
Set parse(const Steady& steady) {
    Source src{"wachtrij_lijst.html", kTemplate};
    auto set = Set::Parse(std::span(&src, 1), functions(), steady);
    if (!set) {
        std::fprintf(stderr, "%s\n", set.error().tekst().c_str());
        std::exit(1);
    }
    return std::move(*set);
}

struct Fixture {
    std::vector<QueueRow> rows = makeRows();
    Set set;
    // As the desk parses its pages: the label functions declared steady, so a
    // list asks for each distinct label once.
    Set deskSet;

    // Built on the first call and never deleted, so it stays valid until the process ends. Main
    // makes that first call, which keeps making the rows and parsing out of the measured times.
    static Fixture& get() {
        static Fixture* f = [] {
            registerRow();
            return new Fixture{makeRows(), parse({}), parse({"statusTekst", "prioriteitTekst"})};
        }();
        return *f;
    }

    // The page data as a handler builds it for each request.
    Value pageData() const {
        // This runs inside the timed loop, so the engine's figure includes building the list and
        // the map, whereas the hand-written renderer walks the rows directly.
        List tickets;
        tickets.reserve(rows.size());
        for (const QueueRow& r : rows) tickets.push_back(Value::Ref(r));
        return Value(Map{{"Taal", Value("nl")}, {"Tickets", Value(std::move(tickets))}});
    }
};

void renderWithEngine(benchmark::State& state, const Set& set) {
    Fixture& f = Fixture::get();
    std::string out;
    for (auto _ : state) {
        // Clearing keeps the buffer's capacity, so after the first page the loop measures
        // rendering and not the growth of the string.
        out.clear();
        if (!set.Execute(out, "wachtrij_lijst", f.pageData())) state.SkipWithError("execution failed");
        benchmark::DoNotOptimize(out.data());
    }
    // The size of the last page stands for all of them, which holds because every iteration
    // renders the same rows.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}

// Main looks the results up by the function names of these three benchmarks, so renaming one means
// changing its key there too.
void BM_Engine(benchmark::State& state) {
    renderWithEngine(state, Fixture::get().set);
}
BENCHMARK(BM_Engine)->Unit(benchmark::kMicrosecond);

void BM_EngineAsDesk(benchmark::State& state) {
    renderWithEngine(state, Fixture::get().deskSet);
}
BENCHMARK(BM_EngineAsDesk)->Unit(benchmark::kMicrosecond);

void BM_Handwritten(benchmark::State& state) {
    Fixture& f = Fixture::get();
    std::string out;
    for (auto _ : state) {
        out.clear();
        // The language is the same "nl" that pageData puts under Taal.
        renderByHand(out, "nl", f.rows);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_Handwritten)->Unit(benchmark::kMicrosecond);

// Remembers the time per iteration of each benchmark for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // With repetitions the median counts, else the one run.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            const std::string& name = r.run_name.function_name;
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            // Single runs overwrite each other until a median arrives; from then on the name is in
            // medians and only a median can replace it. Repetitions of 10, 11 and 14 us leave 14
            // at first, then 11.
            if (median || (r.run_type == Run::RT_Iteration && r.iterations > 0 && !medians.contains(name))) {
                // The adjusted time is per iteration in the unit set at registration. All three
                // benchmarks use microseconds, so main can print "us" without converting.
                real[name] = r.GetAdjustedRealTime();
                cpu[name] = r.GetAdjustedCPUTime();
            }
            if (median) medians.insert(name);
        }
        // The base class still prints the usual table; this class only listens in.
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> real, cpu;
    std::set<std::string> medians;
};

}  // namespace

int main(int argc, char** argv) {
    // Both renderers must produce the same page, or the comparison means nothing.
    Fixture& f = Fixture::get();
    std::string a, b, c;
    if (!f.set.Execute(a, "wachtrij_lijst", f.pageData())) return 1;
    if (!f.deskSet.Execute(c, "wachtrij_lijst", f.pageData())) return 1;
    renderByHand(b, "nl", f.rows);
    // The hand-written page is the reference for both engine pages. If both differ from it, the
    // message shows the one without steady functions.
    if (a != b || c != b) {
        std::fprintf(stderr, "the two renderers differ\n--- engine\n%s\n--- by hand\n%s\n", (a != b ? a : c).c_str(),
                     b.c_str());
        return 1;
    }
    // The row count is fixed text and has to follow the loop in makeRows.
    std::printf("page: %zu bytes, 300 rows\n", a.size());

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // CPU time is the fairer figure on a busy machine; both are shown.
    for (auto* m : {&reporter.real, &reporter.cpu}) {
        // A benchmark left out by a filter has no entry, and the index operator then yields 0. The
        // tests below skip its line, which also avoids dividing by zero.
        double engine = (*m)["BM_Engine"], desk = (*m)["BM_EngineAsDesk"], hand = (*m)["BM_Handwritten"];
        // With 30 us against 12 us the ratio is 2.50. The target is only printed: a higher ratio
        // does not change the exit status.
        if (engine > 0 && hand > 0)
            std::printf("%s time: engine %.1f us, hand-written %.1f us, ratio %.2f (target: at most 3)\n",
                        m == &reporter.real ? "real" : "CPU", engine, hand, engine / hand);
        if (desk > 0 && hand > 0)
            std::printf("%s time, labels steady as in the desk: engine %.1f us, ratio %.2f\n",
                        m == &reporter.real ? "real" : "CPU", desk, desk / hand);
    }
    benchmark::Shutdown();
    return 0;
}
