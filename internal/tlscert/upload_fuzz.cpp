// Fuzz target for the upload reader: the PFX or PEM bytes and the key file an
// administrator uploads. A PEM input is the first file, a zero byte, and the key
// file; any other input is a PFX file as a whole (its bytes hold zeros of their own).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tlscert/tlscert.h"

using namespace orvanta::tlscert;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view invoer(reinterpret_cast<const char*>(data), size);
    const size_t nul = invoer.find('\0');
    const bool pem = invoer.substr(0, nul).find("-----BEGIN ") != std::string_view::npos;
    const std::string_view bestand = pem ? invoer.substr(0, nul) : invoer;
    const std::string_view sleutel = pem && nul != invoer.npos ? invoer.substr(nul + 1) : std::string_view();
    // A fixed moment inside the validity of the corpus certificates.
    const Tijdstip nu = std::chrono::sys_days(std::chrono::year(2030) / 1 / 1);
    auto upload = LeesUpload(bestand, sleutel, "geheim", nu);
    if (upload) {
        // What is accepted must load as a key pair and start with the leaf.
        if (!Paar(upload->certPEM, upload->sleutelPEM)) __builtin_trap();
        if (!LeesCertificaat(upload->certPEM)) __builtin_trap();
        (void)EersteNaam(upload->certPEM);
    }
    (void)Vingerafdruk(bestand);
    (void)EersteNaam(bestand);
    (void)DektNaam(bestand, "desk.example");
    return 0;
}
