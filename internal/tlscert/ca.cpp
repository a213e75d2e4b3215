// The desk's own authority and its server certificates, and the small PEM
// readers the other HTTPS code shares.
#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <optional>
#include <set>

#include "tlscert/intern.h"
#include "tlscert/tlscert.h"

namespace orvanta::tlscert {

void X509Vrij::operator()(X509* c) const {
    X509_free(c);
}
void SleutelVrij::operator()(EVP_PKEY* k) const {
    EVP_PKEY_free(k);
}

namespace intern {

// The result reads straight from `tekst` without a copy, so the text must outlive it. OpenSSL
// takes the length as an int and treats a negative one as "measure up to the zero byte", hence the
// size check. Null means too long or out of memory, and callers test for it.
Bio LeesBio(std::string_view tekst) {
    if (tekst.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return nullptr;
    return Bio(BIO_new_mem_buf(tekst.data(), static_cast<int>(tekst.size())));
}

// Copies the bytes out, because the memory that `data` points to stays with the BIO and goes when
// the BIO is freed.
std::string Inhoud(BIO* bio) {
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

// Takes the newest reason from OpenSSL's error queue and then empties the queue, so that a later
// failure cannot report this one's reason. With no error queued the text is `wat` alone.
Fout OpensslFout(std::string_view wat) {
    const unsigned long code = ERR_peek_last_error();
    const char* reden = code != 0 ? ERR_reason_error_string(code) : nullptr;
    std::string tekst(wat);
    if (reden != nullptr) tekst += std::string(": ") + reden;
    ERR_clear_error();
    return Fout(std::move(tekst));
}

// Each call moves the BIO past one block, so repeated calls walk through a bundle. False means
// that no further block could be read, and `blok` then keeps its old contents. The block's header
// lines are dropped: a key encrypted in the traditional format comes out still encrypted.
bool VolgendBlok(BIO* bio, PemBlok& blok) {
    // These start as null because all three are freed below even when nothing was read.
    char* naam = nullptr;
    char* kop = nullptr;
    unsigned char* data = nullptr;
    long lengte = 0;
    const bool gelezen = PEM_read_bio(bio, &naam, &kop, &data, &lengte) == 1;
    if (gelezen) {
        blok.type = naam;
        blok.inhoud.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(lengte));
    }
    OPENSSL_free(naam);
    OPENSSL_free(kop);
    OPENSSL_free(data);
    // The end of the text also leaves a "no start line" on the queue.
    ERR_clear_error();
    return gelezen;
}

Uitkomst<Certificaat> ParseCertificaat(std::string_view der) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    Certificaat cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (!cert) return fout(OpensslFout("certificaat lezen"));
    // The parser moves `p` past what it used; anything short of the end means extra bytes after
    // the certificate, and those are refused.
    if (p != reinterpret_cast<const unsigned char*>(der.data()) + der.size())
        return fout("certificaat lezen: gegevens na het certificaat");
    return cert;
}

// Empty text means failure. The reason stays on OpenSSL's queue, where Ondertekend picks it up for
// its error.
std::string CertNaarPEM(X509* cert) {
    Bio uit(BIO_new(BIO_s_mem()));
    if (!uit || PEM_write_bio_X509(uit.get(), cert) != 1) return {};
    return Inhoud(uit.get());
}

// Certificate times are in UTC, hence timegm and not mktime, which would apply the local zone. An
// unreadable time gives 0, the year 1970, which CADekt then sees as long expired.
std::time_t NaarTijd(const ASN1_TIME* t) {
    std::tm tm{};
    if (ASN1_TIME_to_tm(t, &tm) != 1) return 0;
    return timegm(&tm);
}

}  // namespace intern

using namespace intern;

namespace {

using Algemene = Eigen<GENERAL_NAME, GENERAL_NAME_free>;
using NaamGrenzen = Eigen<NAME_CONSTRAINTS, NAME_CONSTRAINTS_free>;
using AlgemeneNamen = Eigen<GENERAL_NAMES, GENERAL_NAMES_free>;

// IPv4 addresses are kept in the 16-byte form ::ffff:a.b.c.d: ten zero bytes, two of 0xff, then
// the four of the address.
constexpr IPAdres kV4Voorvoegsel{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

bool IsV4(const IPAdres& a) {
    return std::equal(kV4Voorvoegsel.begin(), kV4Voorvoegsel.begin() + 12, a.begin());
}

// The address as it goes into a certificate: 4 bytes for IPv4, else 16.
std::string_view AdresBytes(const IPAdres& a) {
    // The view points into `a` and must not outlive it.
    const auto* p = reinterpret_cast<const char*>(a.data());
    return IsV4(a) ? std::string_view(p + 12, 4) : std::string_view(p, 16);
}

std::optional<IPAdres> ParseAdres(const std::string& tekst) {
    IPAdres a{};
    if (inet_pton(AF_INET, tekst.c_str(), a.data() + 12) == 1) {
        std::copy(kV4Voorvoegsel.begin(), kV4Voorvoegsel.begin() + 12, a.begin());
        return a;
    }
    if (inet_pton(AF_INET6, tekst.c_str(), a.data()) == 1) return a;
    return std::nullopt;
}

// Gives the standard spelling, whatever was typed. The buffer fits the longest IPv6 text and
// starts zeroed, so a failed conversion gives empty text.
std::string AdresTekst(const IPAdres& a) {
    char buf[INET6_ADDRSTRLEN] = {};
    if (IsV4(a))
        inet_ntop(AF_INET, a.data() + 12, buf, sizeof buf);
    else
        inet_ntop(AF_INET6, a.data(), buf, sizeof buf);
    return buf;
}

bool IsSpatie(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// `s` has no owning wrapper until GENERAL_NAME_set0_value hands it to `gn`, so the failure path
// frees it by hand. After the hand-over, freeing it here would free it twice. Null means failure,
// and both users of the result check for it.
Algemene DnsNaam(std::string_view naam) {
    Algemene gn(GENERAL_NAME_new());
    ASN1_IA5STRING* s = ASN1_IA5STRING_new();
    if (!gn || !s || ASN1_STRING_set(s, naam.data(), static_cast<int>(naam.size())) != 1) {
        ASN1_IA5STRING_free(s);
        return nullptr;
    }
    GENERAL_NAME_set0_value(gn.get(), GEN_DNS, s);
    return gn;
}

// Ownership moves as in DnsNaam. The length tells what the bytes are: 4 or 16 for an address in
// the alternative names, 8 or 32 for an address with its mask in a name constraint.
Algemene IpNaam(std::string_view bytes) {
    Algemene gn(GENERAL_NAME_new());
    ASN1_OCTET_STRING* s = ASN1_OCTET_STRING_new();
    if (!gn || !s ||
        ASN1_OCTET_STRING_set(s, reinterpret_cast<const unsigned char*>(bytes.data()),
                              static_cast<int>(bytes.size())) != 1) {
        ASN1_OCTET_STRING_free(s);
        return nullptr;
    }
    GENERAL_NAME_set0_value(gn.get(), GEN_IPADD, s);
    return gn;
}

// The DNS domains an authority may vouch for. An authority without host names
// still needs a DNS subtree: without any, every DNS name is allowed, and this
// authority is trusted by every administrator's computer. "invalid" can never
// be a real name; the text of each IPv4 address is added because OpenSSL checks
// a leaf's common name that looks like a DNS name ("10.0.0.1") against the DNS
// subtrees, and no real host name can end in an all-numeric label.
std::vector<std::string> DnsGrenzen(const Namen& namen) {
    if (!namen.namen.empty()) return namen.namen;
    std::vector<std::string> grenzen{"invalid"};
    for (const auto& a : namen.adressen)
        if (IsV4(a)) grenzen.push_back(AdresTekst(a));
    return grenzen;
}

// Takes over `naam`, which may be null when making it failed; that failure is reported here, so
// callers can pass the result of DnsNaam or IpNaam directly.
Leeg VoegSubtreeToe(STACK_OF(GENERAL_SUBTREE) * lijst, Algemene naam) {
    if (!naam) return fout(OpensslFout("naambeperking maken"));
    GENERAL_SUBTREE* st = GENERAL_SUBTREE_new();
    if (!st) return fout(OpensslFout("naambeperking maken"));
    // A new subtree comes with an empty name already allocated, which would leak if it were simply
    // overwritten.
    GENERAL_NAME_free(st->base);
    st->base = naam.release();
    // The list owns the subtree only once the push succeeds; until then it must be freed here,
    // together with the name it took.
    if (sk_GENERAL_SUBTREE_push(lijst, st) <= 0) {
        GENERAL_SUBTREE_free(st);
        return fout(OpensslFout("naambeperking maken"));
    }
    return {};
}

Leeg ZetNaamGrenzen(X509* cert, const Namen& namen) {
    NaamGrenzen nc(NAME_CONSTRAINTS_new());
    if (!nc) return fout(OpensslFout("naambeperking maken"));
    // The list belongs to `nc` from here on, so each early return below frees it along with the
    // subtrees already added.
    nc->permittedSubtrees = sk_GENERAL_SUBTREE_new_null();
    if (!nc->permittedSubtrees) return fout(OpensslFout("naambeperking maken"));
    for (const auto& d : DnsGrenzen(namen)) PROBEER(VoegSubtreeToe(nc->permittedSubtrees, DnsNaam(d)));
    for (const auto& a : namen.adressen) {
        // One single-address range: the address followed by an all-ones mask.
        std::string bereik(AdresBytes(a));
        bereik.append(bereik.size(), '\xff');
        PROBEER(VoegSubtreeToe(nc->permittedSubtrees, IpNaam(bereik)));
    }
    // The 1 marks the extension critical: a verifier that cannot process name constraints must
    // reject the certificate instead of ignoring them. The extension is encoded into the
    // certificate, so `nc` can be freed afterwards.
    if (X509_add1_ext_i2d(cert, NID_name_constraints, nc.get(), 1, X509V3_ADD_DEFAULT) != 1)
        return fout(OpensslFout("naambeperking toevoegen"));
    return {};
}

Leeg ZetAlternatieveNamen(X509* cert, const Namen& namen) {
    AlgemeneNamen san(GENERAL_NAMES_new());
    if (!san) return fout(OpensslFout("alternatieve namen maken"));
    auto voegToe = [&](Algemene gn) -> Leeg {
        if (!gn || sk_GENERAL_NAME_push(san.get(), gn.get()) <= 0) return fout(OpensslFout("alternatieve namen maken"));
        // Ownership is given up only after the push succeeded; a name that was not added is still
        // freed by `gn`.
        gn.release();
        return {};
    };
    for (const auto& n : namen.namen) PROBEER(voegToe(DnsNaam(n)));
    for (const auto& a : namen.adressen) PROBEER(voegToe(IpNaam(AdresBytes(a))));
    if (X509_add1_ext_i2d(cert, NID_subject_alt_name, san.get(), 0, X509V3_ADD_DEFAULT) != 1)
        return fout(OpensslFout("alternatieve namen toevoegen"));
    return {};
}

// An extension from OpenSSL's configuration syntax, with `uitgever` as the
// issuer for the key identifiers.
Leeg ZetExtensie(X509* cert, X509* uitgever, int nid, const char* waarde) {
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, uitgever, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, waarde);
    if (!ext) return fout(OpensslFout("extensie maken"));
    // The certificate stores a copy, so `ext` is freed whether or not adding it worked. The -1
    // appends it after the existing extensions.
    const int gezet = X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
    if (gezet != 1) return fout(OpensslFout("extensie toevoegen"));
    return {};
}

// A random serial below 2^127; the time in nanoseconds when the random source fails.
Leeg ZetSerienummer(X509* cert) {
    Getal bn(BN_new());
    if (!bn) return fout(OpensslFout("serienummer maken"));
    // At most 127 bits keeps the number positive within sixteen bytes, without the extra zero byte
    // that a set top bit would need.
    if (BN_rand(bn.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1) {
        ERR_clear_error();
        const auto ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        if (BN_set_word(bn.get(), static_cast<BN_ULONG>(ns)) != 1) return fout(OpensslFout("serienummer maken"));
    }
    // Writes into the serial number object that the certificate already holds, so nothing has to
    // be set back.
    if (!BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert))) return fout(OpensslFout("serienummer maken"));
    return {};
}

// The length -1 makes OpenSSL read up to the first zero byte. OpenSSL also checks the size of
// known fields: a common name must have 1 to 64 characters, and anything else comes back as an
// error.
Leeg ZetNaamVeld(X509_NAME* naam, const char* veld, const std::string& waarde) {
    if (X509_NAME_add_entry_by_txt(naam, veld, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(waarde.c_str()),
                                   -1, -1, 0) != 1)
        return fout(OpensslFout("naam van het certificaat"));
    return {};
}

// The common fields of both certificates: version, serial, validity, public key.
Uitkomst<Certificaat> NieuwCertificaat(EVP_PKEY* sleutel, Tijdstip nu, std::chrono::seconds looptijd) {
    Certificaat cert(X509_new());
    // Versions count from zero, so 2 means version 3, the one that allows extensions.
    if (!cert || X509_set_version(cert.get(), 2) != 1) return fout(OpensslFout("certificaat maken"));
    PROBEER(ZetSerienummer(cert.get()));
    // Starting an hour early lets a computer whose clock runs somewhat behind accept a new
    // certificate at once.
    const std::time_t van = std::chrono::system_clock::to_time_t(nu - std::chrono::hours(1));
    const std::time_t tot = std::chrono::system_clock::to_time_t(nu + looptijd);
    if (!ASN1_TIME_set(X509_getm_notBefore(cert.get()), van) || !ASN1_TIME_set(X509_getm_notAfter(cert.get()), tot) ||
        X509_set_pubkey(cert.get(), sleutel) != 1)
        return fout(OpensslFout("certificaat maken"));
    return cert;
}

Uitkomst<Sleutel> NieuweSleutel() {
    // LeesSleutel accepts only elliptic-curve keys, so changing the key type here means changing
    // it there too, or MaakServer can no longer load the authority's key.
    Sleutel s(EVP_EC_gen("P-256"));
    if (!s) return fout(OpensslFout("sleutel maken"));
    return s;
}

// Signing must be the last change to the certificate, since the signature covers its fields and
// extensions. X509_sign returns the signature's length, so zero or less is a failure.
Uitkomst<std::string> Ondertekend(X509* cert, EVP_PKEY* sleutel) {
    if (X509_sign(cert, sleutel, EVP_sha256()) <= 0) return fout(OpensslFout("certificaat ondertekenen"));
    std::string pem = CertNaarPEM(cert);
    if (pem.empty()) return fout(OpensslFout("certificaat schrijven"));
    return pem;
}

// The common name of a server certificate.
std::string Eerste(const Namen& namen) {
    // A host name wins over an address, even when the address was entered first.
    if (!namen.namen.empty()) return namen.namen.front();
    if (!namen.adressen.empty()) return AdresTekst(namen.adressen.front());
    return {};
}

bool InBereik(const IPAdres& a, const ASN1_OCTET_STRING* bereik) {
    const std::string_view bytes = AdresBytes(a);
    const size_t n = bytes.size();
    if (static_cast<size_t>(ASN1_STRING_length(bereik)) != 2 * n) return false;
    const unsigned char* net = ASN1_STRING_get0_data(bereik);
    for (size_t i = 0; i < n; ++i) {
        const auto masker = net[n + i];
        if ((static_cast<unsigned char>(bytes[i]) & masker) != (net[i] & masker)) return false;
    }
    return true;
}

}  // namespace

std::vector<std::string> Namen::Lijst() const {
    std::vector<std::string> uit = namen;
    for (const auto& a : adressen) uit.push_back(AdresTekst(a));
    return uit;
}

bool GeldigeNaam(std::string_view naam) {
    if (naam.empty() || naam.size() > 253) return false;
    size_t begin = 0;
    while (true) {
        const size_t punt = naam.find('.', begin);
        const std::string_view label = naam.substr(begin, punt == std::string_view::npos ? naam.npos : punt - begin);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        for (char c : label)
            if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
        if (punt == std::string_view::npos) return true;
        begin = punt + 1;
    }
}

// Sorts raw input into host names and addresses, each in the order entered. Entries that are
// neither are dropped without an error, so the result can be empty. Duplicates are found by their
// cleaned-up text: "Desk.local." and "desk.local" count as one.
Namen SplitsNamen(const std::vector<std::string>& invoer) {
    Namen uit;
    std::set<std::string> gezien;
    for (const auto& ruw : invoer) {
        std::string_view v = ruw;
        while (!v.empty() && IsSpatie(v.front())) v.remove_prefix(1);
        while (!v.empty() && IsSpatie(v.back())) v.remove_suffix(1);
        if (!v.empty() && v.back() == '.') v.remove_suffix(1);
        std::string s(v);
        std::transform(s.begin(), s.end(), s.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // Strips the brackets that URLs put around IPv6: in "[::1]" the first kept position is 1
        // and the last 3, which gives "::1". A text of brackets alone becomes empty and is
        // skipped.
        const size_t eerste = s.find_first_not_of("[]");
        s = eerste == std::string::npos ? std::string() : s.substr(eerste, s.find_last_not_of("[]") - eerste + 1);
        if (s.empty() || !gezien.insert(s).second) continue;
        if (auto adres = ParseAdres(s))
            uit.adressen.push_back(*adres);
        else if (GeldigeNaam(s))
            uit.namen.push_back(std::move(s));
    }
    return uit;
}

// Makes a self-signed authority limited to `namen`. The key is new on each call, so server
// certificates signed by an earlier authority do not verify against this one.
Uitkomst<PemPaar> MaakCA(std::string_view organisatie, const Namen& namen, Tijdstip nu) {
    if (namen.namen.empty() && namen.adressen.empty()) return fout("geen namen opgegeven", FoutSoort::ongeldig);
    Sleutel sleutel = PROBEER(NieuweSleutel());
    Certificaat cert = PROBEER(NieuwCertificaat(sleutel.get(), nu, std::chrono::days(7300)));

    std::string org(organisatie);
    // For blank text the search returns npos, the largest size; the minimum turns that into
    // erasing everything.
    org.erase(0, std::min(org.size(), org.find_first_not_of(" \t\n\r\v\f")));
    while (!org.empty() && IsSpatie(org.back())) org.pop_back();
    X509_NAME* onderwerp = X509_get_subject_name(cert.get());
    PROBEER(ZetNaamVeld(onderwerp, "CN", org.empty() ? "Orvanta-CA" : "Orvanta-CA " + org));
    PROBEER(ZetNaamVeld(onderwerp, "O", "Orvanta"));
    // The subject is copied here, so both its fields must be set first; issuer and subject have to
    // be equal in a self-signed certificate.
    if (X509_set_issuer_name(cert.get(), onderwerp) != 1) return fout(OpensslFout("certificaat maken"));

    // A path length of 0 lets this authority sign server certificates but no further authorities
    // below it.
    PROBEER(ZetExtensie(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0"));
    PROBEER(ZetExtensie(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign"));
    // The hash is taken over the public key, which NieuwCertificaat has already set. MaakServer
    // copies this identifier into its certificates, linking them to their authority.
    PROBEER(ZetExtensie(cert.get(), cert.get(), NID_subject_key_identifier, "hash"));
    PROBEER(ZetNaamGrenzen(cert.get(), namen));

    std::string certPem = PROBEER(Ondertekend(cert.get(), sleutel.get()));
    std::string sleutelPem = PROBEER(SleutelNaarPEM(sleutel.get()));
    return PemPaar{std::move(certPem), std::move(sleutelPem)};
}

// Makes a new key and a one-year certificate signed by the given authority. The names are not
// compared with the authority's constraints here; CADekt answers that question.
Uitkomst<PemPaar> MaakServer(std::string_view caPem, std::string_view caSleutelPem, const Namen& namen, Tijdstip nu) {
    Certificaat ca = PROBEER_WIKKEL(LeesCertificaat(caPem), "basiscertificaat");
    Sleutel caSleutel = PROBEER_WIKKEL(LeesSleutel(caSleutelPem), "sleutel van het basiscertificaat");
    Sleutel sleutel = PROBEER(NieuweSleutel());
    Certificaat cert = PROBEER(NieuwCertificaat(sleutel.get(), nu, std::chrono::days(365)));

    const std::string cn = Eerste(namen);
    // OpenSSL refuses an empty common name, so without any names the subject stays empty.
    if (!cn.empty()) PROBEER(ZetNaamVeld(X509_get_subject_name(cert.get()), "CN", cn));
    // Verifiers find the authority by this name, so it is copied from its certificate and not
    // built again.
    if (X509_set_issuer_name(cert.get(), X509_get_subject_name(ca.get())) != 1)
        return fout(OpensslFout("certificaat maken"));

    PROBEER(ZetExtensie(cert.get(), ca.get(), NID_key_usage, "critical,digitalSignature"));
    PROBEER(ZetExtensie(cert.get(), ca.get(), NID_ext_key_usage, "serverAuth"));
    PROBEER(ZetExtensie(cert.get(), ca.get(), NID_authority_key_identifier, "keyid"));
    if (!namen.namen.empty() || !namen.adressen.empty()) PROBEER(ZetAlternatieveNamen(cert.get(), namen));

    std::string certPem = PROBEER(Ondertekend(cert.get(), caSleutel.get()));
    std::string sleutelPem = PROBEER(SleutelNaarPEM(sleutel.get()));
    // The server's own certificate comes first, as TLS expects and as Paar needs when it compares
    // the key with the first one.
    return PemPaar{certPem + std::string(caPem), std::move(sleutelPem)};
}

// Tells whether the authority can sign a certificate for all of `namen` now. An unreadable
// authority gives false; an empty `namen` depends on the remaining time alone.
bool CADekt(std::string_view caPem, const Namen& namen, Tijdstip nu) {
    auto ca = LeesCertificaat(caPem);
    if (!ca) return false;
    const std::time_t einde = NaarTijd(X509_get0_notAfter(ca->get()));
    // The 365 days equal the lifetime MaakServer gives, so a certificate made now does not outlast
    // its authority. Exactly 365 days left is enough.
    if (einde - std::chrono::system_clock::to_time_t(nu) < 365 * 86400) return false;

    std::vector<std::string> domeinen;
    std::vector<const ASN1_OCTET_STRING*> bereiken;
    // Stays null when the authority has no readable constraints. Both lists are then empty, and
    // any requested name or address gives false.
    NaamGrenzen nc(static_cast<NAME_CONSTRAINTS*>(X509_get_ext_d2i(ca->get(), NID_name_constraints, nullptr, nullptr)));
    ERR_clear_error();
    if (nc && nc->permittedSubtrees) {
        for (int i = 0; i < sk_GENERAL_SUBTREE_num(nc->permittedSubtrees); ++i) {
            const GENERAL_NAME* gn = sk_GENERAL_SUBTREE_value(nc->permittedSubtrees, i)->base;
            if (gn->type == GEN_DNS)
                domeinen.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(gn->d.dNSName)),
                                      static_cast<size_t>(ASN1_STRING_length(gn->d.dNSName)));
            else if (gn->type == GEN_IPADD)
                bereiken.push_back(gn->d.iPAddress);
        }
    }
    for (const auto& naam : namen.namen) {
        const bool binnen = std::any_of(domeinen.begin(), domeinen.end(), [&](const std::string& d) {
            return naam == d ||
                   (naam.size() > d.size() && naam.ends_with(d) && naam[naam.size() - d.size() - 1] == '.');
        });
        if (!binnen) return false;
    }
    for (const auto& adres : namen.adressen)
        if (std::none_of(bereiken.begin(), bereiken.end(), [&](auto* b) { return InBereik(adres, b); })) return false;
    return true;
}

// Returns the decoded bytes of the first PEM block without parsing them; later blocks are ignored.
Uitkomst<std::string> CAAlsDER(std::string_view pem) {
    Bio bio = LeesBio(pem);
    PemBlok blok;
    if (!bio || !VolgendBlok(bio.get(), blok)) return fout("geen certificaat", FoutSoort::ongeldig);
    return std::move(blok.inhoud);
}

// The certificate must be the first block. Whatever follows is ignored, so for a chain this reads
// the first certificate only.
Uitkomst<Certificaat> LeesCertificaat(std::string_view pem) {
    Bio bio = LeesBio(pem);
    PemBlok blok;
    if (!bio || !VolgendBlok(bio.get(), blok) || blok.type != "CERTIFICATE")
        return fout("geen certificaat", FoutSoort::ongeldig);
    return ParseCertificaat(blok.inhoud);
}

Uitkomst<TlsPaar> Paar(std::string_view certPem, std::string_view sleutelPem) {
    TlsPaar paar;
    Bio bio = LeesBio(certPem);
    PemBlok blok;
    // Blocks of other types are skipped, so a file that also holds a key will do. One unreadable
    // certificate fails the whole call. The order of the text is kept.
    while (bio && VolgendBlok(bio.get(), blok))
        if (blok.type == "CERTIFICATE") paar.keten.push_back(PROBEER(ParseCertificaat(blok.inhoud)));
    if (paar.keten.empty()) return fout("geen certificaat", FoutSoort::ongeldig);
    Bio sleutelBio = LeesBio(sleutelPem);
    // Without a callback OpenSSL would ask for the password of an encrypted key on the terminal.
    auto geenWachtwoord = [](char*, int, int, void*) { return 0; };
    if (sleutelBio) paar.sleutel.reset(PEM_read_bio_PrivateKey(sleutelBio.get(), nullptr, geenWachtwoord, nullptr));
    if (!paar.sleutel) return fout(OpensslFout("sleutel lezen"));
    // Only the first certificate is compared with the key, so a chain that starts with its
    // authority is refused.
    if (X509_check_private_key(paar.keten.front().get(), paar.sleutel.get()) != 1)
        return fout(OpensslFout("de sleutel hoort niet bij het certificaat"));
    return paar;
}

// The SHA-1 digest of the first certificate as 40 upper-case hex digits without separators; empty
// text when it cannot be read.
std::string Vingerafdruk(std::string_view certPem) {
    auto cert = LeesCertificaat(certPem);
    if (!cert) return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int lengte = 0;
    if (X509_digest(cert->get(), EVP_sha1(), digest, &lengte) != 1) {
        ERR_clear_error();
        return {};
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uit;
    for (unsigned int i = 0; i < lengte; ++i) {
        uit += kHex[digest[i] >> 4];
        uit += kHex[digest[i] & 0xf];
    }
    return uit;
}

// No cipher or password is passed, so the key is written unencrypted and the text must be kept
// secret.
Uitkomst<std::string> SleutelNaarPEM(EVP_PKEY* sleutel) {
    Bio uit(BIO_new(BIO_s_mem()));
    if (!uit || PEM_write_bio_PrivateKey_traditional(uit.get(), sleutel, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return fout(OpensslFout("sleutel schrijven"));
    return Inhoud(uit.get());
}

// Reads the first block only, as an elliptic-curve key. Its type label is not looked at; other
// contents fail when the bytes are parsed.
Uitkomst<Sleutel> LeesSleutel(std::string_view pem) {
    Bio bio = LeesBio(pem);
    PemBlok blok;
    if (!bio || !VolgendBlok(bio.get(), blok)) return fout("geen sleutel", FoutSoort::ongeldig);
    const auto* p = reinterpret_cast<const unsigned char*>(blok.inhoud.data());
    Sleutel s(d2i_PrivateKey(EVP_PKEY_EC, nullptr, &p, static_cast<long>(blok.inhoud.size())));
    if (!s) return fout(OpensslFout("sleutel lezen"));
    return s;
}

}  // namespace orvanta::tlscert
