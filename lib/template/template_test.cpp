/*
 * Runs templates from text to output and compares the exact result or the error message. Most
 * tests go through two helpers: parseOne turns one text into a Set under the name t.html, and run
 * also executes it on a Value. Data is built from Map and List values or from the structs below,
 * which templates can read by field name only after registerTypes has run. Tests that look at
 * output kept after a failure, at repeated runs or at several sources call Set::Parse, ParseFolder
 * and Execute themselves, and clear the output string between runs because Execute appends to it.
 */
#include "template/template.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace orvanta::tmpl {
namespace {

struct Person {
    std::string name;
    std::int64_t id = 0;
};

struct Ticket {
    std::int64_t id = 0;
    std::string subject;
    bool internal = false;
    double hours = 0;
    Person owner;
    // Not registered under a name of its own: templates see it only through the property
    // OverDeadline, which is true below zero. It is therefore absent when a whole ticket is
    // written into a script.
    std::int64_t deadlineMinutes = 0;
};

// Names that Ticket has as members, as a property and a text member.
struct Note {
    // Registered as Intern, which is a bool in Ticket, so one place in a template can meet text in
    // one row and a flag in the next.
    std::string label;
};

// One member of each kind that is read straight from the object, each behind
// members of other sizes, and two that are read through their accessor.
struct Mixed {
    // Never registered; it only pushes the members after it away from offset zero, so that a read
    // at a wrong offset shows up.
    char tag = 0;
    std::string text;
    bool flag = false;
    // Only points at text held elsewhere, so that text must outlive every Mixed that refers to it.
    std::string_view view;
    std::int32_t small = 0;
    bool other = false;
    std::int64_t large = 0;
    std::uint16_t unsignedNumber = 0;
    double fraction = 0;
};

// The work sits in the initialiser of a static local, so it happens once however many tests call
// this and in whatever order they run. A test that reads one of these structs by field name must
// call it first.
void registerTypes() {
    static bool done = [] {
        RecordBuilder<Note>("Note")
            .Property("ID", [](const Note&) { return Value("n-1"); })
            .Field("Intern", &Note::label)
            .Register();
        RecordBuilder<Mixed>("Mixed")
            .Field("Tekst", &Mixed::text)
            .Field("Vlag", &Mixed::flag)
            .Field("Zicht", &Mixed::view)
            .Field("Klein", &Mixed::small)
            .Field("Ander", &Mixed::other)
            .Field("Groot", &Mixed::large)
            .Field("Positief", &Mixed::unsignedNumber)
            .Field("Breuk", &Mixed::fraction)
            .Register();
        RecordBuilder<Person>("Person").Field("Naam", &Person::name).Field("ID", &Person::id).Register();
        // The order of these calls is the order in which the fields appear when a ticket is
        // written whole, as the script in FieldsPropertiesAndNesting expects: ID first,
        // OverDeadline last.
        RecordBuilder<Ticket>("Ticket")
            .Field("ID", &Ticket::id)
            .Field("Onderwerp", &Ticket::subject)
            .Field("Intern", &Ticket::internal)
            .Field("Uren", &Ticket::hours)
            .Field("Eigenaar", &Ticket::owner)
            .Property("OverDeadline", [](const Ticket& t) { return t.deadlineMinutes < 0; })
            .Register();
        return true;
    }();
    (void)done;
}

// The fixed name t.html serves twice: Execute is asked for it, and error messages start with it
// and the line, as in "t.html:2: unclosed {{if}}".
Uitkomst<Set> parseOne(std::string_view text, Functions f = {}) {
    Source src{"t.html", text};
    return Set::Parse(std::span(&src, 1), std::move(f));
}

// Parse errors and execution errors both come back as the result's error, so a caller can tell
// them apart only by the message. Output written before a failure is lost here; a test that needs
// it must call Execute with its own string.
Uitkomst<std::string> run(std::string_view text, const Value& data, Functions f = {}) {
    Set set = PROBEER(parseOne(text, std::move(f)));
    std::string out;
    PROBEER(set.Execute(out, "t.html", data));
    return out;
}

TEST(Records, FieldsPropertiesAndNesting) {
    registerTypes();
    auto t = std::make_shared<const Ticket>(Ticket{12, "Printer <3>", true, 1.5, {"Ada", 4}, -5});
    Value v = Value::Record(t);
    auto out =
        run("{{.ID}}|{{.Onderwerp}}|{{.Intern}}|{{.Uren}}|{{.Eigenaar.Naam}}|{{if .OverDeadline}}te laat{{end}}"
            "|{{index . \"Onderwerp\"}}|{{$t := .}}{{$t.Eigenaar.ID}}"
            "|<script>x = {{.}}</script>",
            v);
    ASSERT_TRUE(out.has_value()) << out.error().tekst();
    EXPECT_EQ(
        *out,
        "12|Printer &lt;3&gt;|true|1.5|Ada|te laat|Printer &lt;3&gt;|4|<script>x = {\"ID\":12,\"Onderwerp\":\"Printer "
        "\\u003c3\\u003e\",\"Intern\":true,\"Uren\":1.5,\"Eigenaar\":{\"Naam\":\"Ada\",\"ID\":4},"
        "\"OverDeadline\":true}</script>");
    // The same address comes back, so the record was not copied; asking for another type gives
    // null instead of a wrongly typed pointer.
    EXPECT_EQ(v.As<Ticket>(), t.get());
    EXPECT_EQ(v.As<Person>(), nullptr);

    // A borrowed record in a list; a nested field keeps its owner alive.
    Ticket local{7, "lokaal", false, 0, {"Bo", 1}, 10};
    // Declared outside the block so that it is still there when the block's own pointer is gone.
    Value nested;
    {
        // Once this pointer leaves scope, the ticket lives on only through the Value made from it.
        // The ticket in local has no such owner and must itself outlive the run.
        auto owned = std::make_shared<const Ticket>(Ticket{8, "gedeeld", false, 0, {"Cor", 2}, 0});
        nested = Value::Record(owned);
    }
    // Deadlines of 10 and 0 both print false, because only a negative number counts as over.
    out = run("{{range .}}{{$e := .Eigenaar}}{{.Onderwerp}}/{{.OverDeadline}}/{{$e.Naam}} {{end}}",
              Value(List{Value::Ref(local), nested}));
    ASSERT_TRUE(out.has_value()) << out.error().tekst();
    EXPECT_EQ(*out, "lokaal/false/Bo gedeeld/false/Cor ");

    // The first field exists and the second does not, so execution gets past one read before it
    // stops. The message names the registered type, Ticket, and not the variable or the template
    // expression.
    auto bad = run("<p>{{.Onderwerp}}{{.Bestaatniet}}</p>", v);
    ASSERT_FALSE(bad.has_value());
    EXPECT_NE(bad.error().tekst().find("t.html:1: executing \"t.html\": Ticket has no field Bestaatniet"),
              std::string::npos)
        << bad.error().tekst();
}

// One place reads each row's own field: a member of one record type, a
// property or a member of another kind in a second, a table entry; written in
// text, an attribute, a URL and a script, and as a condition.
TEST(Records, OnePlaceReadsEachRowsOwnKindOfField) {
    registerTypes();
    Ticket first{12, "", true, 0, {"Ada", 4}, 0}, zero{0, "", false, 0, {"Bo", 0}, 0};
    Note note{"ja"};
    // The four rows make the same {{.ID}} meet an integer member twice, then a property returning
    // text, then a table entry. Anything remembered about the first row's type must not be applied
    // to the third.
    List rows{Value::Ref(first), Value::Ref(zero), Value::Ref(note), Value(Map{{"ID", -3}, {"Intern", ""}})};
    auto out =
        run("{{range .}}<a href=\"/t/{{.ID}}\" data-x=\"{{.Intern}}\">{{.ID}}</a>{{if .ID}}+{{else}}-{{end}}"
            "{{if .Intern}}i{{end}}<script>v={{.ID}}</script>{{$r := .}}[{{$r.ID}}]|{{end}}",
            Value(rows));
    ASSERT_TRUE(out.has_value()) << out.error().tekst();
    // Row by row: ID 0 is false as a condition and takes the "-" branch, while -3 and "n-1" count
    // as true. In the script a number stays bare, text gets quotes, and a negative number gets a
    // space in front. The empty Intern of the last row leaves an empty attribute and no "i".
    EXPECT_EQ(*out,
              "<a href=\"/t/12\" data-x=\"true\">12</a>+i<script>v=12</script>[12]|"
              "<a href=\"/t/0\" data-x=\"false\">0</a>-<script>v=0</script>[0]|"
              "<a href=\"/t/n-1\" data-x=\"ja\">n-1</a>+i<script>v=\"n-1\"</script>[n-1]|"
              "<a href=\"/t/-3\" data-x=\"\">-3</a>+<script>v= -3</script>[-3]|");
}

TEST(Records, EachKindOfMemberReadsTheSameEverywhere) {
    registerTypes();
    // Must stay alive as long as m, whose view points into it. It is 11 characters long, which is
    // what len has to report, and not the longer escaped form.
    const std::string owner = "zicht & <b>";
    // The numbers reveal a read of the wrong width or sign: 1LL << 40 is 1099511627776 and does
    // not fit in 32 bits, 65535 would turn into -1 if read as a signed 16-bit number, and -7 must
    // keep its sign when widened. The false flag sits between true and non-zero neighbours.
    auto m = std::make_shared<const Mixed>(Mixed{'x', "tekst \"q\"", true, owner, -7, false, 1LL << 40, 65535, 0.25});
    // Holds the defaults only: empty text, an empty view and zeros, which must all count as false.
    const Mixed empty;
    struct Case {
        const char* name;
        std::string_view text;
        const char* want;
    };
    // Printed, tested, passed through a pipeline, taken by `with` and by `index`.
    const Case cases[] = {
        {"printed", "{{.Tekst}}|{{.Vlag}}|{{.Zicht}}|{{.Klein}}|{{.Ander}}|{{.Groot}}|{{.Positief}}|{{.Breuk}}",
         "tekst &#34;q&#34;|true|zicht &amp; &lt;b&gt;|-7|false|1099511627776|65535|0.25"},
        {"tested",
         "{{if .Tekst}}T{{end}}{{if .Vlag}}V{{end}}{{if .Zicht}}Z{{end}}{{if .Klein}}K{{end}}"
         "{{if .Ander}}A{{end}}{{if .Groot}}G{{end}}{{if .Positief}}P{{end}}",
         "TVZKGP"},
        {"piped", "{{.Tekst | print}}|{{.Zicht | print}}|{{.Klein | print}}|{{.Vlag | print}}|{{len .Zicht}}",
         "tekst &#34;q&#34;|zicht &amp; &lt;b&gt;|-7|true|11"},
        {"with", "{{with .Zicht}}{{.}}{{end}}|{{with .Klein}}{{.}}{{end}}|{{with .Vlag}}{{.}}{{end}}",
         "zicht &amp; &lt;b&gt;|-7|true"},
        {"index", "{{index . \"Tekst\"}}|{{index . \"Klein\"}}|{{index . \"Groot\"}}",
         "tekst &#34;q&#34;|-7|1099511627776"},
        {"kinds", "{{if eq .Klein -7}}int{{end}} {{if eq .Zicht \"zicht & <b>\"}}text{{end}}", "int text"},
    };
    for (const Case& c : cases) {
        auto out = run(c.text, Value::Record(m));
        ASSERT_TRUE(out.has_value()) << c.name << ": " << out.error().tekst();
        EXPECT_EQ(*out, c.want) << c.name;
    }
    // None of the three conditions may write its letter, and `with` on the empty view must take
    // its else branch, so a single "-" remains.
    auto none = run("{{if .Tekst}}T{{end}}{{if .Zicht}}Z{{end}}{{if .Klein}}K{{end}}{{with .Zicht}}W{{else}}-{{end}}",
                    Value::Ref(empty));
    ASSERT_TRUE(none.has_value()) << none.error().tekst();
    EXPECT_EQ(*none, "-");
}

TEST(Records, IntegersAndTextsStayDistinct) {
    auto out = run("{{if eq .N 1}}één{{else}}meer{{end}}", Value(Map{{"N", 1}}));
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, "één");
    // The text "1" is not converted to a number; comparing it with 1 stops execution with an error
    // instead of quietly giving false.
    auto err = run("{{if eq .N 1}}één{{end}}", Value(Map{{"N", "1"}}));
    ASSERT_FALSE(err.has_value());
    EXPECT_NE(err.error().tekst().find("incompatible types for comparison: text and integer"), std::string::npos);
}

TEST(Functions, AnyArityAndFailureStopsWithOutputKept) {
    Functions f;
    f["count"] = [](std::span<const Value> a) -> Uitkomst<Value> { return Value(static_cast<int>(a.size())); };
    f["weiger"] = [](std::span<const Value>) -> Uitkomst<Value> { return fout("geen toegang", FoutSoort::geweigerd); };
    auto set = parseOne("{{count}} {{count 1}} {{count 1 2 3 | count 4}}\n<p>{{weiger .}}</p>tail", f);
    ASSERT_TRUE(set.has_value()) << set.error().tekst();
    std::string out = "prefix|";
    auto r = set->Execute(out, "t.html", Value());
    ASSERT_FALSE(r.has_value());
    // Execute adds to what the string already held and does not roll back on failure: the prefix
    // and the opening <p> stay, and nothing after the failing call is written.
    EXPECT_EQ(out, "prefix|0 1 2\n<p>");
    EXPECT_EQ(r.error().tekst(), "t.html:2: executing \"t.html\": calling weiger: geen toegang");
    // The message is wrapped with template, line and function name, but the kind set by the
    // function must survive so that callers can act on it.
    EXPECT_TRUE(r.error().is(FoutSoort::geweigerd));

    // A function name is looked up while parsing, so a missing one is reported without executing
    // anything.
    auto unknown = parseOne("{{nietbekend 1}}");
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().tekst(), "t.html:1: function \"nietbekend\" not defined");
}

// A steady function is called once per place and distinct arguments in one
// Execute; the output is what calling it every time gives.
TEST(Functions, SteadyFunctionsAreCalledOncePerPlaceAndArguments) {
    // The function writes this counter into its result, so the output itself shows whether a
    // result was reused: a repeated number means that no new call was made.
    int calls = 0;
    Functions f;
    f["label"] = [&calls](std::span<const Value> a) -> Uitkomst<Value> {
        ++calls;
        std::string s = "<" + std::to_string(calls) + ":";
        for (const Value& v : a) s += std::string(v.TypeName()) + "=" + v.ToText() + ",";
        return Value(s + ">");
    };
    // The same function stands at two places, once in the loop and once after it, so the last call
    // cannot borrow a result from the loop even with equal arguments.
    Source src{"t.html", "{{range .}}{{label \"k\" .}}|{{end}}{{label \"k\" 1}}"};
    auto set = Set::Parse(std::span(&src, 1), f, Steady{"label"});
    ASSERT_TRUE(set.has_value()) << set.error().tekst();

    struct Geval {
        const char* naam;
        List rows;
        std::string out;
        int calls;
    };
    // In the first case the rows 1, 1, 2, 1 need two calls in the loop, and the place after it
    // makes the third. In the second case four of the five rows differ in type or value, so the
    // loop makes four calls, the last row reuses result 2, and the final place makes call 5.
    const Geval gevallen[] = {
        {"repeated arguments reuse the first result; another place is its own",
         {Value(1), Value(1), Value(2), Value(1)},
         "&lt;1:text=k,integer=1,&gt;|&lt;1:text=k,integer=1,&gt;|&lt;2:text=k,integer=2,&gt;|"
         "&lt;1:text=k,integer=1,&gt;|&lt;3:text=k,integer=1,&gt;",
         3},
        {"1, \"1\", ready HTML \"1\" and null are different arguments",
         {Value(1), Value("1"), Value::Html("1"), Value(), Value("1")},
         "&lt;1:text=k,integer=1,&gt;|&lt;2:text=k,text=1,&gt;|&lt;3:text=k,HTML=1,&gt;|&lt;4:text=k,nil=,&gt;|"
         "&lt;2:text=k,text=1,&gt;|&lt;5:text=k,integer=1,&gt;",
         5},
    };
    for (const auto& g : gevallen) {
        SCOPED_TRACE(g.naam);
        // Results are not carried over from one Execute to the next, so each case has to count
        // from 1 again.
        calls = 0;
        std::string out;
        ASSERT_TRUE(set->Execute(out, "t.html", Value(g.rows)).has_value());
        EXPECT_EQ(out, g.out);
        EXPECT_EQ(calls, g.calls) << "kept only within one Execute";
    }

    // A place whose arguments keep changing stops keeping, and still writes every result.
    calls = 0;
    List many;
    // Runs through 0 to 19 twice, so a value comes back only after nineteen others have passed the
    // same place.
    for (int i = 0; i < 40; ++i) many.emplace_back(i % 20);
    std::string out;
    ASSERT_TRUE(set->Execute(out, "t.html", Value(many)).has_value());
    for (int i = 0; i < 40; ++i)
        EXPECT_NE(out.find(":text=k,integer=" + std::to_string(i % 20) + ",&gt;|"), std::string::npos) << i;
    EXPECT_GT(calls, 20);

    // Without the name among the steady ones every call is made.
    auto gewoon = parseOne("{{label 1}}{{range .}}{{label 1}}{{end}}", f);
    ASSERT_TRUE(gewoon.has_value());
    calls = 0;
    out.clear();
    ASSERT_TRUE(gewoon->Execute(out, "t.html", Value(List{Value(1), Value(2)})).has_value());
    // One call before the loop and one for each of the two rows, although the argument is 1 every
    // time.
    EXPECT_EQ(calls, 3);
}

// A place that reads a table entry remembers its last answer: a new table at
// that place (another row, or a fresh table from a function each time, which
// may land where the last one was freed) must still give its own entry.
TEST(Functions, TableEntriesAreReadFromEachRowsOwnTable) {
    Functions f;
    f["tabel"] = [](std::span<const Value> a) -> Uitkomst<Value> {
        // Builds a new table on each call, with the first argument under K, so a remembered entry
        // of the previous table would show as the wrong number.
        return Value(Map{{"K", a.empty() ? Value() : a[0]}, {"Vast", Value("v")}});
    };
    List rows;
    for (int i = 0; i < 5; ++i) rows.emplace_back(Map{{"K", Value(i)}});
    // Has no K at all, so K reads as null and prints nothing after a row where the same place
    // found 4.
    rows.emplace_back(Map{{"Anders", Value(9)}});
    auto out =
        run("{{range .Rijen}}{{.K}}:{{(tabel .K).K}}{{with tabel $.Taal}}{{.K}}{{.Vast}}{{end}}"
            "{{template \"deel\" (tabel .K)}}|{{end}}"
            "{{define \"deel\"}}[{{.K}}{{$.K}}]{{end}}",
            Value(Map{{"Rijen", Value(rows)}, {"Taal", Value("nl")}}), f);
    ASSERT_TRUE(out.has_value()) << out.error().tekst();
    // Row 0 in parts: K gives 0, the fresh table gives 0 again, the `with` block gives "nl" and
    // "v", and inside deel both . and $ are the table that was passed, hence [00]. The last row
    // keeps only the fixed texts and "nlv".
    EXPECT_EQ(*out, "0:0nlv[00]|1:1nlv[11]|2:2nlv[22]|3:3nlv[33]|4:4nlv[44]|:nlv[]|");
}

// Results are used where they stand when they already exist; a variable given
// a value from inside its own, a result read from a temporary, and conditions
// and pipelines on such values must give what copies would.
TEST(Functions, ValuesUsedWhereTheyStand) {
    Functions f;
    f["tabel"] = [](std::span<const Value> a) -> Uitkomst<Value> {
        // Puts the argument two levels deep, so (tabel 7).K.L has to read from inside a table that
        // nothing but the expression holds.
        return Value(Map{{"K", Value(Map{{"L", a.empty() ? Value() : a[0]}})}});
    };
    const Value data(Map{{"M", Value(Map{{"A", Value("a")}, {"B", Value(Map{{"C", Value("c")}})}})},
                         {"S", Value("s")},
                         {"L", Value(List{Value("x"), Value("y")})}});
    struct Geval {
        std::string_view tmpl;
        std::string_view want;
    };
    // In the first two cases the new value lies inside the table the variable still holds, so it
    // must be secured before that table is let go. `and` and `or` return one of their operands:
    // and .S .Nee gives the missing entry, which prints nothing, and or .Nee 0 gives the 0.
    const Geval gevallen[] = {
        {"{{$x := .M}}{{$x = $x.A}}{{$x}}", "a"},
        {"{{$x := .M}}{{$x = $x.B.C}}{{$x}}|{{$x = .M.B}}{{$x.C}}", "c|c"},
        {"{{$x := (tabel 7).K}}{{$x.L}}|{{(tabel .S).K.L}}|{{with (tabel 3).K}}{{.L}}{{end}}", "7|s|3"},
        {"{{and 1 .S}}|{{or \"\" .M.A}}|{{and .S .Nee}}|{{or .Nee 0}}", "s|a||0"},
        {"{{.S | printf \"%s-%s\" \"x\"}}|{{.M.A | print}}|{{\"lit\" | print .S}}", "x-s|a|slit"},
        {"{{range $i, $v := .L}}{{$v}}{{$.S}}{{if $.M.A}}+{{end}}{{end}}", "xs+ys+"},
        {"{{template \"d\" .M.B}}{{define \"d\"}}{{.C}}{{$.C}}{{end}}", "cc"},
    };
    for (const Geval& g : gevallen) {
        auto out = run(g.tmpl, data, f);
        ASSERT_TRUE(out.has_value()) << g.tmpl << ": " << out.error().tekst();
        EXPECT_EQ(*out, g.want) << g.tmpl;
    }
}

TEST(Sets, ParseErrorsNameFileAndLine) {
    struct Case {
        std::string_view text;
        std::string_view want;
    };
    // Each of these must fail in Set::Parse, including the call to a template that does not exist.
    // Wants without "t.html:" check the message only.
    const Case cases[] = {
        {"a\n{{if .X}}b", "t.html:2: unclosed {{if}}"},
        {"a\n\n{{end}}", "t.html:3: unexpected {{end}}"},
        {"{{.X", "t.html:1: unclosed action"},
        {"x\n{{\"abc}}", "t.html:2: unterminated quoted string"},
        {"{{$x}}", "t.html:1: undefined variable \"$x\""},
        {"{{if 1}}{{$y := 2}}{{end}}{{$y}}", "undefined variable \"$y\""},
        {"{{.X 1}}", "can't give argument to non-function"},
        {"{{1 | .X}}", "non-executable command in pipeline stage 2"},
        {"{{break}}", "{{break}} outside {{range}}"},
        {"{{if 1}}{{define \"x\"}}{{end}}{{end}}", "{{define}} is only allowed at the top level"},
        {"{{template \"geen\"}}", "t.html:1: no template \"geen\""},
        {"{{99999999999999999999}}", "number out of range"},
        {"{{nil}}", "nil is not a command"},
        {"{{/* open", "unclosed comment"},
        {"{{\"a\"\"b\"}}", "missing space"},
        {"{{else}}", "unexpected {{else}}"},
        {"{{range .}}{{else}}{{else}}{{end}}", "more than one {{else}}"},
        {"{{#}}", "unexpected character '#'"},
    };
    for (const Case& c : cases) {
        auto set = parseOne(c.text);
        ASSERT_FALSE(set.has_value()) << c.text;
        EXPECT_NE(set.error().tekst().find(c.want), std::string::npos) << c.text << ": " << set.error().tekst();
    }
    // Nested parentheses must run into a limit while parsing, because there is no block here to
    // count.
    std::string deep(300, '(');
    deep = "{{" + deep + "1" + std::string(300, ')') + "}}";
    auto d = parseOne(deep);
    ASSERT_FALSE(d.has_value());
    EXPECT_NE(d.error().tekst().find("nesting too deep"), std::string::npos);
}

// A scratch folder that exists as long as the object does. The name depends only on the process,
// so two of these alive at once in one process would share a folder and delete each other's files.
class TempDir {
  public:
    TempDir() {
        path_ = std::filesystem::temp_directory_path() / ("tmpl-test-" + std::to_string(::getpid()));
        // A run that was killed may have left files under the same process id, and ParseFolder
        // would read them along with the new ones.
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    // The stream is a temporary, so the file is flushed and closed at the end of the statement,
    // before a test parses the folder. Writing a name again replaces the old text.
    void write(const std::string& name, std::string_view text) const { std::ofstream(path_ / name) << text; }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

TEST(Sets, FolderFilesAndDefinesJoinOneSet) {
    TempDir dir;
    dir.write("kop.html", "{{define \"kop\"}}<h1>{{.}}</h1>{{end}}{{define \"voet\"}}<hr>{{end}}");
    dir.write("ticket.html", "{{template \"kop\" .Titel}}<p>{{.Tekst}}</p>{{template \"voet\"}}");
    // Broken on purpose: it must be skipped when only .html files are asked for, and must cause
    // the error when no suffix is given.
    dir.write("notes.txt", "{{ not a template");
    auto set = Set::ParseFolder(dir.path(), {}, ".html");
    ASSERT_TRUE(set.has_value()) << set.error().tekst();
    // Files and the templates defined inside them share one list of names, in sorted order.
    EXPECT_EQ(set->Names(), (std::vector<std::string>{"kop", "kop.html", "ticket.html", "voet"}));
    std::string out;
    ASSERT_TRUE(set->Execute(out, "ticket.html", Value(Map{{"Titel", "A&B"}, {"Tekst", "<x>"}})).has_value());
    EXPECT_EQ(out, "<h1>A&amp;B</h1><p>&lt;x&gt;</p><hr>");
    out.clear();
    ASSERT_TRUE(set->Execute(out, "kop", Value("deel")).has_value());
    EXPECT_EQ(out, "<h1>deel</h1>");

    auto missing = set->Execute(out, "geen.html", Value());
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().is(FoutSoort::nietGevonden));

    // Without a suffix every file is read, and the broken one names itself.
    auto all = Set::ParseFolder(dir.path());
    ASSERT_FALSE(all.has_value());
    EXPECT_NE(all.error().tekst().find("notes.txt:1: unclosed action"), std::string::npos) << all.error().tekst();

    dir.write("extra.html", "\n{{define \"voet\"}}ander{{end}}");
    auto dup = Set::ParseFolder(dir.path(), {}, ".html");
    ASSERT_FALSE(dup.has_value());
    EXPECT_TRUE(dup.error().is(FoutSoort::bestaatAl));
    EXPECT_NE(dup.error().tekst().find("kop.html:1: template \"voet\" is already defined at "), std::string::npos)
        << dup.error().tekst();
    EXPECT_NE(dup.error().tekst().find("extra.html:2"), std::string::npos) << dup.error().tekst();

    // A missing folder is an error, not an empty set.
    EXPECT_FALSE(Set::ParseFolder(dir.path() / "bestaat-niet").has_value());
}

TEST(Sets, NamedTextsUseTheirBaseName) {
    // The folder part is dropped from both names: a.html calls "b.html" and Execute asks for
    // "a.html", neither with "templates/".
    const Source sources[] = {{"templates/a.html", "A{{template \"b.html\" .}}"}, {"templates/b.html", "B{{.}}"}};
    auto set = Set::Parse(sources);
    ASSERT_TRUE(set.has_value()) << set.error().tekst();
    std::string out;
    ASSERT_TRUE(set->Execute(out, "a.html", Value(1)).has_value());
    EXPECT_EQ(out, "AB1");
}

TEST(Sets, OneSetExecutedFromManyThreads) {
    registerTypes();
    auto set = parseOne("{{range .}}<li title=\"{{.Eigenaar.Naam}}\">{{.Onderwerp}}</li>{{end}}");
    ASSERT_TRUE(set.has_value());
    List rows;
    for (int i = 0; i < 50; ++i)
        rows.push_back(
            Value::Record(std::make_shared<const Ticket>(Ticket{i, "t" + std::to_string(i), false, 0, {"P", 1}, 0})));
    const Value data(std::move(rows));
    // Filled by one run before any thread starts, as the text that every thread must reproduce.
    std::string want;
    ASSERT_TRUE(set->Execute(want, "t.html", data).has_value());
    // Has its full size before the threads start, since each thread holds a reference to its own
    // string and growing the vector would move them.
    std::vector<std::string> outs(8);
    {
        // A jthread joins when it is destroyed, so the end of this block waits for all eight
        // before the strings are compared.
        std::vector<std::jthread> threads;
        for (auto& o : outs)
            threads.emplace_back([&] {
                // The set and the data are shared and only read, while the output string belongs
                // to one thread; fifty rounds give the threads time to overlap.
                for (int k = 0; k < 50; ++k) {
                    o.clear();
                    (void)set->Execute(o, "t.html", data);
                }
            });
    }
    for (const auto& o : outs) EXPECT_EQ(o, want);
}

TEST(Limits, RecursionAndStepBudgetStopExecution) {
    // Each level of r writes one x before calling itself, so the number of x's in the output
    // equals the depth reached.
    auto set = parseOne("{{define \"r\"}}x{{template \"r\" .}}{{end}}{{template \"r\"}}");
    ASSERT_TRUE(set.has_value());
    std::string out;
    auto r = set->Execute(out, "t.html", Value());
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().tekst().find("template calls nested deeper than 100"), std::string::npos);
    EXPECT_EQ(out, std::string(100, 'x'));

    // Deep blocks in a recursive template end in an error, not in a stack overflow.
    std::string deep = "{{define \"d\"}}";
    // 95 nested ifs still parse, but every call of d goes through all of them before calling d
    // again. A hundred calls would mean 9500 open blocks, so nesting needs its own limit besides
    // the one on template calls.
    for (int i = 0; i < 95; ++i) deep += "{{if 1}}";
    deep += "{{template \"d\" .}}";
    for (int i = 0; i < 95; ++i) deep += "{{end}}";
    deep += "{{end}}{{template \"d\"}}";
    auto deepSet = parseOne(deep);
    ASSERT_TRUE(deepSet.has_value()) << deepSet.error().tekst();
    out.clear();
    auto d = deepSet->Execute(out, "t.html", Value());
    ASSERT_FALSE(d.has_value());
    EXPECT_NE(d.error().tekst().find("nested too deeply"), std::string::npos) << d.error().tekst();

    auto loop = parseOne("{{range 1000000000}}{{end}}");
    ASSERT_TRUE(loop.has_value());
    out.clear();
    // The last argument is the step budget. The loop body is empty, so rounds that write nothing
    // must use up steps too.
    auto l = loop->Execute(out, "t.html", Value(), 1000);
    ASSERT_FALSE(l.has_value());
    EXPECT_NE(l.error().tekst().find("step limit reached"), std::string::npos);
}

// An "else if" chain nests one level per branch, so the nesting limit holds
// for it as for nested ifs: a long chain is a parse error, not a stack overflow.
TEST(Limits, ElseIfChainsCountTowardsTheNestingLimit) {
    // Builds one if with n else-if branches, all closed by a single {{end}}. Every condition is 0,
    // so a chain that parses must print just the "c" of its else.
    auto chain = [](int n) {
        std::string t = "{{if 0}}a";
        for (int i = 0; i < n; ++i) t += "{{else if 0}}b";
        return t + "{{else}}c{{end}}";
    };
    auto shortChain = parseOne(chain(90));
    ASSERT_TRUE(shortChain.has_value()) << shortChain.error().tekst();
    std::string out;
    ASSERT_TRUE(shortChain->Execute(out, "t.html", Value()).has_value());
    EXPECT_EQ(out, "c");

    // 101 lies a little above the 90 that was accepted; 20000 would go far deeper if the parser
    // descended without counting.
    for (int n : {101, 20000}) {
        auto longChain = parseOne(chain(n));
        ASSERT_FALSE(longChain.has_value()) << n;
        EXPECT_NE(longChain.error().tekst().find("nesting too deep"), std::string::npos) << longChain.error().tekst();
    }
}

TEST(Builtins, ErrorsAreExecutionErrors) {
    struct Case {
        std::string_view text;
        std::string_view want;
    };
    // L holds 1 and 2, so index 5 lies past the end. In slice .L 2 1 both bounds fit the list on
    // their own, but the start is after the end.
    const Case cases[] = {
        {"{{index .L 5}}", "index: index out of range: 5"},
        {"{{index .L \"a\"}}", "index: index must be an integer"},
        {"{{index 3 1}}", "can't index item of type integer"},
        {"{{slice .L 2 1}}", "slice index out of range"},
        {"{{len 3}}", "len of integer"},
        {"{{lt .L 1}}", "incompatible types for comparison: list and integer"},
        {"{{not}}", "wrong number of arguments for not: want 1, got 0"},
        {"{{range \"abc\"}}{{end}}", "range can't iterate over text"},
        {"{{.L.X}}", "can't read field X of list"},
        {"{{printf 3}}", "printf needs a format text first"},
    };
    for (const Case& c : cases) {
        // Since run also returns parse errors, comparing the message is what shows that the
        // builtin itself failed.
        auto out = run(c.text, Value(Map{{"L", List{1, 2}}}));
        ASSERT_FALSE(out.has_value()) << c.text;
        EXPECT_NE(out.error().tekst().find(c.want), std::string::npos) << c.text << ": " << out.error().tekst();
    }
}

}  // namespace
}  // namespace orvanta::tmpl
