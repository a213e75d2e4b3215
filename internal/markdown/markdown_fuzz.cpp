// Fuzz target: any bytes as Markdown.
#include "markdown/markdown.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto res = orvanta::markdown::Zet(std::string_view(reinterpret_cast<const char*>(data), size));
    // Raw markup never survives: every "<" in the output starts one of our own tags.
    for (size_t i = res.HTML.find('<'); i != std::string::npos; i = res.HTML.find('<', i + 1)) {
        std::string_view rest(res.HTML.data() + i + 1, res.HTML.size() - i - 1);
        static constexpr std::string_view eigen[] = {
            "/",   "h",   "p>",          "ul>",  "ol>",   "li>", "table>",    "thead>",  "tbody>", "tr>",
            "th>", "td>", "blockquote>", "pre>", "code>", "hr>", "a href=\"", "strong>", "em>"};
        bool bekend = false;
        for (auto e : eigen) bekend = bekend || rest.substr(0, e.size()) == e;
        if (!bekend) __builtin_trap();
    }
    return 0;
}
