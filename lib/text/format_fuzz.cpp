// Fuzz target for the safe formatter: the input is a pattern and arguments.
//
// Layout: the pattern up to the first NUL byte, then arguments separated by
// NUL bytes; the first byte of each argument picks its kind (i integer,
// u unsigned, f float, b bool, n nil, anything else text) and the rest is
// its value (numbers read from the text, texts as they stand).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "text/format.h"
#include "text/text.h"

namespace {

orvanta::text::Arg argFrom(std::string_view piece) {
    using orvanta::text::Arg;
    if (piece.empty()) return Arg(std::string());
    std::string rest(piece.substr(1));
    switch (piece[0]) {
        case 'i':
            return Arg(static_cast<std::int64_t>(std::strtoll(rest.c_str(), nullptr, 10)));
        case 'u':
            return Arg(static_cast<std::uint64_t>(std::strtoull(rest.c_str(), nullptr, 10)));
        case 'f':
            return Arg(std::strtod(rest.c_str(), nullptr));
        case 'b':
            return Arg(!rest.empty() && rest[0] == '1');
        case 'n':
            return Arg(nullptr);
        default:
            return Arg(std::move(rest));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    std::size_t nul = in.find('\0');
    std::string_view pattern = in.substr(0, nul);
    std::vector<orvanta::text::Arg> args;
    if (nul != std::string_view::npos) {
        std::string_view rest = in.substr(nul + 1);
        while (args.size() < 16) {
            std::size_t next = rest.find('\0');
            args.push_back(argFrom(rest.substr(0, next)));
            if (next == std::string_view::npos) break;
            rest.remove_prefix(next + 1);
        }
    }

    std::string out = orvanta::text::Format(pattern, args);
    // Text without a verb comes through as it is.
    if (pattern.find('%') == std::string_view::npos && out.compare(0, pattern.size(), pattern) != 0) std::abort();

    // Quoting with asciiOnly gives printable ASCII only.
    for (char c : orvanta::text::Quote(pattern, true)) {
        if (c < 0x20 || c > 0x7e) std::abort();
    }
    return 0;
}
