/*
 * Turns text into a QR code and returns it as the bytes of a 1-bit greyscale PNG, held in memory.
 * EncodePng checks its input, lets libqrencode build the module grid, scales that grid into packed
 * pixel rows and passes them to writePng. That function drives libpng, whose output reaches the
 * result string through a write callback.
 */
#include "qr/qr.h"

#include <png.h>
#include <qrencode.h>

#include <cerrno>
#include <memory>
#include <vector>

namespace orvanta::qr {
namespace {

QRecLevel levelOf(ErrorCorrection e) {
    switch (e) {
        case ErrorCorrection::Low:
            return QR_ECLEVEL_L;
        case ErrorCorrection::Medium:
            return QR_ECLEVEL_M;
        case ErrorCorrection::Quartile:
            return QR_ECLEVEL_Q;
        case ErrorCorrection::High:
            return QR_ECLEVEL_H;
    }
    // Reached only when the value is none of the enumerators, for example after a cast from an
    // integer.
    return QR_ECLEVEL_M;
}

struct QrFree {
    void operator()(QRcode* c) const { QRcode_free(c); }
};

// libpng calls this for each piece of output; the io pointer is the string that writePng
// registered.
void appendToString(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char*>(data), length);
}
// Needed although it does nothing: with a null flush callback libpng may fall back on its own,
// which treats the io pointer as a FILE.
void noFlush(png_structp) {}

// Writes the rows with libpng. libpng reports errors by longjmp, so this
// function holds no object with a destructor between setjmp and the writes:
// the rows and the output live in the caller.
bool writePng(std::string& out, const std::vector<std::vector<png_byte>>& rows, png_uint_32 side) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // Returns 0 when first called. A libpng error in any call below jumps back here with a nonzero
    // value, so both structures are released on that path too.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, appendToString, noFlush);
    png_set_IHDR(png, info, side, side, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // libpng reads as many bytes per row as the header implies, so each row must hold (side + 7) /
    // 8 bytes and there must be exactly `side` rows.
    for (const auto& row : rows) png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

Uitkomst<std::string> EncodePng(std::string_view text, const PngOptions& options) {
    if (text.empty()) return fout("qr: empty text", FoutSoort::ongeldig);
    // These bounds also cap the image: the largest QR code has 177 modules, so a side is at most
    // (177 + 2 * 16) * 64 = 13376 pixels.
    if (options.moduleSize < 1 || options.moduleSize > 64 || options.margin < 0 || options.margin > 16) {
        return fout("qr: module size or margin out of range", FoutSoort::ongeldig);
    }
    // Cleared first so that an ERANGE seen after a failure comes from this call and not from an
    // older one.
    errno = 0;
    // Version 0 lets the library pick the smallest size that fits, and the explicit length means
    // the text needs no terminator.
    std::unique_ptr<QRcode, QrFree> code(QRcode_encodeData(
        static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0, levelOf(options.level)));
    if (!code) {
        if (errno == ERANGE) return fout("qr: text too long for a QR code", FoutSoort::ongeldig);
        return fout("qr: encoding failed");
    }

    const int modules = code->width;
    const int sideModules = modules + 2 * options.margin;
    const auto side = static_cast<png_uint_32>(sideModules * options.moduleSize);
    // Rounded up to whole bytes: 21 modules with margin 4 and module size 3 give 87 pixels, so 11
    // bytes.
    const std::size_t rowBytes = (side + 7) / 8;

    // One packed 1-bit row per module row, repeated moduleSize times. In grey
    // a set bit is white, so rows start all ones and dark modules clear bits.
    std::vector<std::vector<png_byte>> rows;
    rows.reserve(side);
    for (int y = 0; y < sideModules; ++y) {
        std::vector<png_byte> row(rowBytes, 0xff);
        // Negative or past the last module inside the margin, where the row stays entirely white.
        const int my = y - options.margin;
        if (my >= 0 && my < modules) {
            for (int mx = 0; mx < modules; ++mx) {
                // Only the lowest bit says whether a module is dark; libqrencode uses the other
                // bits for its own marks.
                if ((code->data[my * modules + mx] & 1) == 0) continue;
                for (int p = 0; p < options.moduleSize; ++p) {
                    const std::size_t x = static_cast<std::size_t>((mx + options.margin) * options.moduleSize + p);
                    // The leftmost pixel is the highest bit. Pixel 13 is in byte 1, where 0x80 >>
                    // 5 = 0x04 is cleared.
                    row[x / 8] &= static_cast<png_byte>(~(0x80u >> (x % 8)));
                }
            }
        }
        for (int p = 0; p < options.moduleSize; ++p) rows.push_back(row);
    }

    std::string out;
    if (!writePng(out, rows, side)) return fout("qr: writing the PNG failed");
    return out;
}

}  // namespace orvanta::qr
