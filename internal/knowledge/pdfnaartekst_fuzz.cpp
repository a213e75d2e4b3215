// Fuzz target: any bytes as a PDF from a website, a WebDAV folder or an upload.
// The parser runs in the fuzzer's own process here, so that its faults show.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "knowledge/tekst.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto tekst = orvanta::knowledge::uitPdf(std::string_view(reinterpret_cast<const char*>(data), size));
    // Text without leading or trailing blanks, or one of the two failures.
    if (tekst && (tekst->empty() || tekst->front() == ' ' || tekst->back() == ' ')) __builtin_trap();
    return 0;
}
