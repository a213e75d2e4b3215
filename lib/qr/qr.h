// QR codes as PNG images.
//
// The text is encoded as 8-bit bytes (UTF-8 stays as it is) with the smallest
// symbol version that holds it. Every function may be called from any thread.
#pragma once

#include <string>
#include <string_view>

#include "fout/fout.h"

namespace orvanta::qr {

enum class ErrorCorrection { Low, Medium, Quartile, High };

struct PngOptions {
    int moduleSize = 6;  // pixels per module, 1..64
    int margin = 4;      // quiet zone in modules around the symbol, 0..16
    ErrorCorrection level = ErrorCorrection::Medium;
};

// The PNG file bytes (1-bit greyscale, dark modules black on white).
// Errors: kind ongeldig for an empty text, a text too long for any QR symbol,
// or options out of range; kind algemeen when the encoder or PNG writer fails.
[[nodiscard]] Uitkomst<std::string> EncodePng(std::string_view text, const PngOptions& options = {});

}  // namespace orvanta::qr
