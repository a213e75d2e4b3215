// The certificate toolkit of the HTTPS service: the desk's own certificate
// authority with its server certificates, and the reading of a certificate an
// administrator uploads as PFX or PEM.
//
// Nothing here keeps state or writes anything: inputs and outputs are PEM texts
// that the HTTPS service stores in its settings. Every function may be called
// from any thread. Failures of OpenSSL itself come back as a Fout with
// OpenSSL's own reason; the refusals of an upload are told apart by
// `UploadFout::weigering`, never by their text.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fout/fout.h"

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace orvanta::tlscert {

using Tijdstip = std::chrono::system_clock::time_point;

struct X509Vrij {
    void operator()(X509* c) const;
};
struct SleutelVrij {
    void operator()(EVP_PKEY* k) const;
};
// A parsed X.509 certificate; null never comes out of a successful read.
using Certificaat = std::unique_ptr<X509, X509Vrij>;
using Sleutel = std::unique_ptr<EVP_PKEY, SleutelVrij>;

// An IP address in 16-byte form; IPv4 addresses are held IPv4-mapped.
using IPAdres = std::array<std::uint8_t, 16>;

// The names a certificate is made for.
struct Namen {
    std::vector<std::string> namen;  // host names, lower-case, in order of first appearance
    std::vector<IPAdres> adressen;   // in order of first appearance

    // The host names, then the addresses as text (dotted decimal for IPv4,
    // the compressed form for IPv6).
    std::vector<std::string> Lijst() const;
};

// A certificate (or chain) and its private key, both as PEM text.
struct PemPaar {
    std::string cert;
    std::string sleutel;
};

// Cleans a list of entries typed by an administrator: trims white space, one
// trailing dot and brackets, lower-cases, drops repeats and entries that are
// neither an IP address nor an acceptable host name (without a message).
Namen SplitsNamen(const std::vector<std::string>& invoer);

// Whether `naam` is an acceptable host name: at most 253 characters, labels of
// 1 to 63 characters from a-z, 0-9 and "-", not beginning or ending with "-".
bool GeldigeNaam(std::string_view naam);

// A new authority (ECDSA P-256, valid 7300 days, path length 0, critical name
// constraints for exactly these names and addresses). "geen namen opgegeven"
// (kind ongeldig) when both lists are empty.
[[nodiscard]] Uitkomst<PemPaar> MaakCA(std::string_view organisatie, const Namen& namen,
                                       Tijdstip nu = std::chrono::system_clock::now());

// A server certificate (valid 365 days) signed by the authority. `cert` is the
// new certificate followed by `caPem` exactly as passed in; `sleutel` is the
// new key as an "EC PRIVATE KEY" block.
[[nodiscard]] Uitkomst<PemPaar> MaakServer(std::string_view caPem, std::string_view caSleutelPem, const Namen& namen,
                                           Tijdstip nu = std::chrono::system_clock::now());

// Whether an existing authority still serves: at least 365 days left, every
// host name within its permitted DNS domains and every address within its
// permitted IP ranges.
bool CADekt(std::string_view caPem, const Namen& namen, Tijdstip nu = std::chrono::system_clock::now());

// The decoded content of the first PEM block, whatever its type (the ".cer"
// download); "geen certificaat" when there is no block.
[[nodiscard]] Uitkomst<std::string> CAAlsDER(std::string_view pem);

// The certificate of the first PEM block; "geen certificaat" when that block
// is of another type (a key listed first) or there is none.
[[nodiscard]] Uitkomst<Certificaat> LeesCertificaat(std::string_view pem);

// What the TLS server hands out: the chain (leaf first) and the leaf's key.
struct TlsPaar {
    std::vector<Certificaat> keten;
    Sleutel sleutel;
};

// Joins a chain text and a key text; refuses when the key is not the leaf's.
[[nodiscard]] Uitkomst<TlsPaar> Paar(std::string_view certPem, std::string_view sleutelPem);

// SHA-1 of the certificate's DER as 40 upper-case hex digits; empty when the
// text holds no readable certificate first.
std::string Vingerafdruk(std::string_view certPem);

// The first SEC 1 key of a text as "EC PRIVATE KEY" and back.
[[nodiscard]] Uitkomst<std::string> SleutelNaarPEM(EVP_PKEY* sleutel);
[[nodiscard]] Uitkomst<Sleutel> LeesSleutel(std::string_view pem);

// ---- uploaded certificates ----------------------------------------------------

// Why an upload was refused. `anders` is any other failure (a key that does not
// parse, an encoding error); its text is OpenSSL's.
enum class Weigering {
    geenCertificaat,     // "geen certificaat gevonden"
    geenSleutel,         // "geen sleutel gevonden"
    verkeerdWachtwoord,  // "het wachtwoord van het PFX-bestand klopt niet"
    sleutelPastNiet,     // "de sleutel hoort niet bij het certificaat"
    verlopen,            // "het certificaat is verlopen of nog niet geldig"
    nietVoorWebserver,   // "het certificaat is niet bedoeld voor een webserver"
    sleutelBeveiligd,    // the key block is encrypted
    anders,
};

struct UploadFout {
    Weigering weigering;
    Fout fout;  // the text shown to the administrator
};

struct Upload {
    std::string certPEM;     // leaf, then the intermediates; roots left out
    std::string sleutelPEM;  // PKCS #8, one "PRIVATE KEY" block
    Certificaat cert;        // the leaf
    bool vertrouwd = false;  // the machine's trusted roots vouch for the leaf
};

// Reads an upload: PEM when `bestand` holds "-----BEGIN " (joined with
// `sleutelBestand`, the password ignored), PKCS #12 otherwise (the key file
// ignored). Checks the leaf against `nu`. The password is not kept.
[[nodiscard]] std::expected<Upload, UploadFout> LeesUpload(std::string_view bestand, std::string_view sleutelBestand,
                                                           std::string_view wachtwoord, Tijdstip nu);

// Whether the first certificate of the text is valid for `host` by the TLS
// server rules (a "*." entry stands for one label; addresses match IP entries).
bool DektNaam(std::string_view certPem, std::string_view host);

// The first DNS name of the certificate that is not a "*." name; empty when
// there is none or the certificate cannot be read.
std::string EersteNaam(std::string_view certPem);

}  // namespace orvanta::tlscert
