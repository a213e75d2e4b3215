// OpenSSL helpers shared by the files of this module; not for other modules.
#pragma once

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "fout/fout.h"
#include "tlscert/tlscert.h"

namespace orvanta::tlscert::intern {

template <class T, void (*Vrij)(T*)>
struct Vrijer {
    void operator()(T* p) const { Vrij(p); }
};
template <class T, void (*Vrij)(T*)>
using Eigen = std::unique_ptr<T, Vrijer<T, Vrij>>;

using Bio = Eigen<BIO, BIO_free_all>;
using Getal = Eigen<BIGNUM, BN_free>;

// A memory BIO reading `tekst`; null when the text is too long for one.
Bio LeesBio(std::string_view tekst);
// Everything written into a memory BIO.
std::string Inhoud(BIO* bio);

// The reason of the newest OpenSSL error on this thread (or `wat` when there
// is none), and the queue emptied so the next call starts clean.
Fout OpensslFout(std::string_view wat);

// One PEM block: its type and decoded content.
struct PemBlok {
    std::string type;
    std::string inhoud;
};
// The next PEM block of `bio`; false at the end or at a block that does not decode.
bool VolgendBlok(BIO* bio, PemBlok& blok);

// The certificate in DER bytes, refusing bytes after it.
Uitkomst<Certificaat> ParseCertificaat(std::string_view der);

// The certificate as one "CERTIFICATE" block.
std::string CertNaarPEM(X509* cert);

// The moment as seconds since the epoch; 0 when OpenSSL cannot read it.
std::time_t NaarTijd(const ASN1_TIME* t);

}  // namespace orvanta::tlscert::intern
