// Reading X.509 certificates that arrive as PEM text (an uploaded HTTPS
// certificate with its chain). Pure; may be called from any thread.
#pragma once

#include <ctime>
#include <optional>
#include <string_view>

namespace orvanta::crypto {

// The end of validity (notAfter) of the certificate in the first PEM block of
// `pem`, in seconds since 1970. A time_t, not a clock time point: certificates
// may end in the year 9999, beyond what a clock time point holds.
//
// Nothing when that first block is not a certificate (a key listed first, say),
// when there is no block, or when the certificate does not parse or has bytes
// after it. Later blocks (the chain) are not looked at.
std::optional<std::time_t> CertificateNotAfter(std::string_view pem);

}  // namespace orvanta::crypto
