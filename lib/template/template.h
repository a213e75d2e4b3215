// HTML templates with contextual escaping.
//
// Namespace orvanta::tmpl, because `template` is a C++ keyword.
//
// A Set is parsed once from named texts (or every file of a folder) and is
// immutable afterwards: any number of threads may Execute from one Set at the
// same time. The language is the familiar double-brace action language:
//
//     {{.Field}} {{.A.B}} {{$x := .Y}} {{$x = 2}} {{if p}}..{{else if q}}..{{else}}..{{end}}
//     {{range $i, $v := .List}}..{{break}}..{{continue}}..{{else}}..{{end}}   (tables in key order)
//     {{with p}}..{{else with q}}..{{else}}..{{end}}  {{define "n"}}..{{end}}
//     {{template "n" .}}  {{block "n" .}}default{{end}}  {{/* comment */}}  {{- trim -}}
//     {{.X | f "a"}}  {{(f .A).B}}  literals: "q\n" `raw` 'c' 12 0x1f 1.5 true false nil
//
// Built-ins: and, or (both short-circuit), not, eq (true when the first
// operand equals any later one), ne, lt, le, gt, ge, len, index, slice,
// print, printf (the safe formatter of lib/text), urlquery.
//
// Values: a field of nil is nil and a missing table key is nil (printed as
// nothing); an unknown record field, a field of a number, comparing an
// integer with a text, an index out of range or a failing function stop the
// execution with an error. A URL attribute is any of href, src, action,
// formaction, cite, poster, background, ping, manifest, codebase, longdesc,
// data, xlink:href, the htmx request attributes (hx-get, hx-post, ...) and
// every name holding "url" or "src"; in srcset every candidate is checked as
// a URL start. on*, hx-on*, hx-vals and hx-vars hold JavaScript; htmx
// attributes count the same with "data-" in front.
//
// Escaping is decided when the set is parsed, from where each action stands
// in the HTML, read as a browser reads it: attribute values with their
// character references decoded, comments that browsers end early ("<!-->",
// "--!>"), and scripts that end at "</script" wherever it stands. The
// contexts: HTML text; RCDATA (textarea, title); quoted attribute values;
// URL attributes (a value at the start, after any spaces or control
// characters, must be an http, https or mailto URL or a relative one, else it
// becomes "#ZgotmplZ"; inside the query part values are query-escaped);
// script elements and event-handler attributes (values written as JSON, or
// escaped as JavaScript string content inside a string or template literal).
// In JavaScript "/" starts a regular expression or divides as the language
// decides it from the token before it, and template literals with their
// ${...} parts are followed. Actions in style elements and style
// attributes, in raw-text elements (xmp, iframe, noembed, noframes, noscript,
// plaintext), in JavaScript comments and regular expressions, right after an
// unfinished character reference, in unquoted attribute values and in tag or
// attribute names are refused at parse time, as is a place whose context
// depends on which branch ran. Ready HTML (Value::Html) is written raw only
// in HTML text. Blocks nest at most 100 deep; each "else if" counts as one
// level.
//
// Every template must begin and end in HTML text, and {{template}} may only
// stand in HTML text, so each template is checked once, on its own.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fout/fout.h"
#include "template/value.h"

namespace orvanta::tmpl {

// A template function. Receives its evaluated arguments (any number); an
// error stops the execution. Called from any thread that executes a Set.
using Function = std::function<Uitkomst<Value>(std::span<const Value> args)>;
using Functions = std::map<std::string, Function, std::less<>>;
// Names of functions whose result depends only on their arguments for the length
// of one Execute (a text from a catalogue, a name from the settings). Within one
// Execute, a call of such a function at the same place with the same arguments
// (null, flags, numbers and texts) reuses the first result instead of calling
// again: in a list of 300 rows the same few labels are then made only once each.
using Steady = std::set<std::string, std::less<>>;

// One template source: `name` may be a path ("templates/ticket.html"); the
// template is known by its base name ("ticket.html"), errors name the path.
struct Source {
    std::string name;
    std::string_view text;
};

class Set {
  public:
    // An empty set: every Execute reports that the template does not exist.
    Set();

    // Parses every source, then checks escaping for every template. Errors
    // ("ticket.html:12: ...") name the file and line: a syntax error, an
    // unknown function or template, a duplicate template name, an action in a
    // place that cannot be escaped, branches ending in different contexts.
    [[nodiscard]] static Uitkomst<Set> Parse(std::span<const Source> sources, Functions functions = {},
                                             const Steady& steady = {});
    // Every regular file of `folder` (sorted by name) whose name ends in
    // `suffix` (all files when empty), each under its base name.
    [[nodiscard]] static Uitkomst<Set> ParseFolder(const std::filesystem::path& folder, Functions functions = {},
                                                   std::string_view suffix = {});

    // Executes template `name` with `data` as dot, appending to `out`. On an
    // error the output written so far stays in `out`. `maxSteps` (0: no limit)
    // bounds the number of executed actions, for untrusted templates.
    [[nodiscard]] Leeg Execute(std::string& out, std::string_view name, const Value& data,
                               std::size_t maxSteps = 0) const;

    bool Contains(std::string_view name) const;
    // The template names, sorted.
    std::vector<std::string> Names() const;

    struct Data;

  private:
    explicit Set(std::shared_ptr<const Data> d) : d_(std::move(d)) {}
    std::shared_ptr<const Data> d_;
};

// The five characters & ' < > " as "&amp;", "&#39;", "&lt;", "&gt;", "&#34;".
void AppendEscapedHtml(std::string& out, std::string_view s);
std::string EscapeHtml(std::string_view s);
// Percent-encodes everything but letters, digits and - . _ ~ (space as %20).
void AppendQueryEscaped(std::string& out, std::string_view s);

}  // namespace orvanta::tmpl
