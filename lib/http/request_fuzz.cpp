// Fuzz target for the parsers of client input: request head and target, query
// and cookies, the chunked coding, multipart bodies and path cleaning. The
// first byte picks the parser; the rest is its input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http/parse.h"
#include "http/router.h"

using namespace orvanta::http;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
        case 0: {
            if (auto end = FindHeadEnd(in)) {
                auto head = ParseRequestHead(in.substr(0, *end));
                if (head) {
                    if (auto t = SplitRequestTarget(head->target)) {
                        ParseQuery(t->rawQuery);
                        std::string clean = CleanPath(t->rawPath);
                        // Cleaning is idempotent.
                        if (CleanPath(clean) != clean) __builtin_trap();
                    }
                    for (auto c : head->headers.GetAll("Cookie")) ParseCookies(c);
                    ParseMediaType(head->headers.Get("Content-Type"));
                }
            }
            break;
        }
        case 1: {
            ChunkedDecoder d;
            size_t pos = 0, step = in.empty() ? 1 : (static_cast<unsigned char>(in[0]) % 7) + 1;
            uint64_t out = 0;
            while (pos < in.size() && !d.Done()) {
                auto n = d.Feed(in.substr(pos, step), [&](std::string_view s) { out += s.size(); });
                if (!n) break;
                pos += *n;
            }
            if (out > in.size()) __builtin_trap();
            break;
        }
        case 2: {
            // First line: the boundary; the rest: the body.
            size_t nl = in.find('\n');
            if (nl == std::string_view::npos) break;
            StringSource src(in.substr(nl + 1));
            if (auto parts = ParseMultipart(src, in.substr(0, nl))) {
                for (const auto& p : *parts)
                    if (p.offset + p.length > src.Size()) __builtin_trap();
            }
            break;
        }
        case 3: {
            ParseCookies(in);
            ParseMediaType(in);
            ParseQuery(in);
            PercentDecode(in, true);
            break;
        }
    }
    return 0;
}
