// Fuzz target: the input is a template, optionally followed by "\n--\n" and
// bytes that become the data. Checks that nothing crashes and that no text
// value reaches the output with a raw <, " or ' after it: the value U holds
// each of them behind a marker byte that the template itself cannot contain.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "template/template.h"

namespace {

using namespace orvanta;
using namespace orvanta::tmpl;

struct Row {
    std::string text;
    std::int64_t n = 0;
};

constexpr std::string_view kMarked = "\x01<\x02\"\x03'\x04";

bool isMarker(char c) {
    return c == '\x01' || c == '\x02' || c == '\x03';
}

const Functions& functions() {
    static const Functions f = [] {
        RecordBuilder<Row>("Row")
            .Field("Text", &Row::text)
            .Field("N", &Row::n)
            .Property("Marked", [](const Row&) { return std::string(kMarked); })
            .Register();
        Functions fns;
        fns["up"] = [](std::span<const Value> a) -> Uitkomst<Value> {
            std::string s;
            for (const Value& v : a) v.AppendText(s);
            for (char& c : s)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            return Value(std::move(s));
        };
        fns["fail"] = [](std::span<const Value>) -> Uitkomst<Value> { return fout("failed"); };
        return fns;
    }();
    return f;
}

Value dataFrom(std::string_view d) {
    List pieces;
    Map table;
    std::size_t start = 0;
    while (start <= d.size() && pieces.size() < 32) {
        std::size_t comma = d.find(',', start);
        std::string_view piece =
            d.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        pieces.emplace_back(piece);
        table.emplace(std::string(piece), Value(static_cast<std::int64_t>(pieces.size())));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    auto row = std::make_shared<const Row>(Row{std::string(d), static_cast<std::int64_t>(d.size())});
    return Value(Map{
        {"S", Value(d)},
        {"U", Value(kMarked)},
        {"UL", Value(List{Value(kMarked), Value::Record(row)})},
        {"L", Value(std::move(pieces))},
        {"M", Value(std::move(table))},
        {"N", Value(static_cast<std::int64_t>(d.size() % 50))},
        {"F", Value(1.5)},
        {"B", Value(true)},
        {"H", Value::Html("<b>ok</b>")},
        {"Url", Value::Url(std::string(d))},
        {"R", Value::Record(row)},
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(bytes), size);
    std::size_t sep = input.find("\n--\n");
    std::string text(input.substr(0, sep));
    std::string_view data = sep == std::string_view::npos ? std::string_view() : input.substr(sep + 4);
    std::erase_if(text, [](char c) { return c >= '\x01' && c <= '\x04'; });

    Source src{"fuzz.html", text};
    auto set = Set::Parse(std::span(&src, 1), functions());
    if (!set) return 0;
    std::string out;
    (void)set->Execute(out, "fuzz.html", dataFrom(data), 20000);

    // Escapes in literals, slice and printf can build a marker byte from the
    // template itself; the property only holds for templates without them.
    if (text.find('\\') != std::string::npos || text.find("slice") != std::string::npos ||
        text.find("printf") != std::string::npos)
        return 0;
    for (std::size_t i = 0; i + 1 < out.size(); ++i) {
        if (isMarker(out[i]) && (out[i + 1] == '<' || out[i + 1] == '"' || out[i + 1] == '\'')) {
            std::fprintf(stderr, "unescaped character from a value at %zu in output:\n%s\n", i, out.c_str());
            std::abort();
        }
    }
    return 0;
}
