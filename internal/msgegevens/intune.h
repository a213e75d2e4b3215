// The desk's Intune app certificate and the serial numbers read with it.
//
// Intune's device list needs an application permission, so for that one read the
// desk signs in as its own app registration: an RSA certificate with its private
// key (made here or uploaded) lives sealed in intune_cert_pem, and a client
// assertion signed by that key buys an app-only token. The private key never
// leaves this file: only the certificate is handed out, for the administrator to
// upload to the app registration.
//
// Any thread may call these functions. The app token is cached in memory per
// client id and tenant until 60 s before it ends; one lock is held for the whole
// token request, so concurrent callers ask Microsoft at most once at a time.
// Errors are in the desk's words and never carry a key or a token.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fout/fout.h"
#include "msgegevens/directory.h"
#include "store/store.h"

namespace orvanta::msgegevens {

// What the pages show of the stored certificate.
struct IntuneCertificaat {
    std::string Onderwerp;      // the subject's common name
    store::Moment Verloopt{};   // end of validity, UTC
    std::string VerlooptTekst;  // dd-mm-yyyy, UTC
    std::string Vingerafdruk;   // SHA-1 of the DER bytes, 40 upper-case hex digits
    bool Geldig = false;        // now lies before Verloopt
};

// Makes a new RSA certificate ("Orvanta", two years), stores it with its key and
// returns the certificate alone as PEM. Replaces the stored one at once.
[[nodiscard]] Uitkomst<std::string> MaakIntuneCertificaat(store::Store& db);
// Accepts an uploaded PEM text holding an RSA certificate and its own key; stores
// it unchanged. A refused text stores nothing.
[[nodiscard]] Uitkomst<IntuneCertificaat> BewaarIntuneCertificaat(store::Store& db, std::string_view pem);
// The stored certificate alone as one PEM block (the ".cer" download).
[[nodiscard]] Uitkomst<std::string> IntuneCer(store::Store& db);
// Whether a readable certificate is stored (an expired one counts) and its description.
std::pair<bool, IntuneCertificaat> IntuneCertificaatStand(store::Store& db);

// The serial-number lookup of the inventory.
struct Serienummers {
    std::map<std::string, Apparaat> perID;    // by lower-case azureADDeviceId
    std::map<std::string, Apparaat> perNaam;  // by lower-case device name; empty after a failure
    std::vector<std::string> notities;
    std::vector<std::string> fouten;
};
// Reads Intune's managed devices, with the app token when a certificate is stored,
// else with the desk's delegated token. Never fails: a failure is one text in fouten.
Serienummers IntuneSerienummers(store::Store& db);
// One request with the app token: the size of Microsoft's answer, or why it failed.
[[nodiscard]] Uitkomst<size_t> TestIntuneApp(store::Store& db);

// What an Intune failure comes down to, for a page that names it without its text.
enum class IntuneProbleem { toestemming, nietGekoppeld, anders };
IntuneProbleem IntuneProbleemVan(const Fout& f);

// ---- shared with the feature check

// graph_login (the identity platform when empty) and graph_basis (Graph v1.0 when
// empty), without trailing "/".
std::string aanmeldBasis(store::InstellingLezer& db);
std::string graphBasisVan(store::InstellingLezer& db);

// The app-only Graph token, cached until a minute before it ends.
[[nodiscard]] Uitkomst<std::string> intuneToegangstoken(store::Store& db);
// Forgets the cached app token: whoever stores or removes the certificate calls it.
void VergeetAppToken();
// An explanation of an Intune failure for the administrator.
std::string intuneHint(const Fout& f);
// Line breaks as blanks, trimmed; a longer text cut to `max` bytes followed by "...".
std::string knip(std::string_view tekst, size_t max);
// A Microsoft error description shortened to one line: cut at "Trace ID" (when not
// at its start), line breaks as blanks, at most 200 bytes and "...".
std::string korteMicrosoftFout(std::string_view tekst);

// ---- details, for the tests

// The client assertion for a stored PEM text, as it would be sent.
[[nodiscard]] Uitkomst<std::string> verklaringVoorPem(std::string_view pem, std::string_view clientID,
                                                      std::string_view aud, store::Moment nu);
// Fills the id map with one managed device; a second device with the same id only fills empty fields.
void voegToe(std::map<std::string, Apparaat>& perID, std::string_view azureID, std::string_view serie,
             std::string_view fabrikant, std::string_view model, std::string_view os, std::string_view naam);

}  // namespace orvanta::msgegevens
