/*
 * Serves the HTTPS settings page and the roads that turn HTTPS on: a certificate of the desk's own
 * making, one from Let's Encrypt, or an uploaded one. A road checks the right, validates the form,
 * gets its certificate, stores the settings and then starts HTTPS. Errors go through wizardFout or
 * wizardStoring to toonHttps, which draws the step again, while success redirects to the status
 * step. The HttpsBron setting ties it together: it says which road is in force, and empty means
 * none. Helpers at the end collect host names and build the Windows script that installs the
 * authority's certificate.
 */
#include "web/beheer/https.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <set>

#include "acme/acme.h"
#include "i18n/schermteksten.h"
#include "log/log.h"
#include "net/outside.h"
#include "platform/command.h"
#include "store/event.h"
#include "store/kalender.h"
#include "store/teams.h"
#include "store/tijd.h"
#include "store/toestand.h"
#include "text/text.h"
#include "web/beheer/netwerk.h"
#include "web/firewallhaken.h"
#include "web/gebieden.h"
#include "web/https.h"
#include "web/kader.h"
#include "web/lokaal.h"
#include "web/paginabericht.h"
#include "web/render.h"
#include "web/storefout.h"
#include "web/web.h"

namespace orvanta::web {

namespace {

namespace inst = store::inst;

constexpr std::string_view kPagina = "/instellingen/https";
constexpr std::string_view kVoorwaarden = "https://letsencrypt.org/repository/";
// 1,048,576 bytes. It caps one uploaded file, and three times this amount caps the whole upload
// form.
constexpr uint64_t kMaxBestand = 1u << 20;

// On false the refusal has already been given to w, so a handler must return without writing
// anything more.
bool mag(const Server& s, http::Request& r, http::ResponseWriter& w) {
    return magOfWeiger(w, store::Mag(s.db(), "instellingen.beheren", s.gebruikerUit(r)),
                       i18n::foutmelding::Instellingen);
}

// A failed write is only logged and the caller goes on as if it had worked. A value whose loss
// must end the road needs a checked write, as the private key and the DNS key get through
// ZetGeheim.
void schrijf(store::Store& db, const store::InstellingDef& def, std::string_view waarde) {
    store::LogBijFout(db.ZetInstelling(def, waarde), "instelling " + std::string(def.sleutel) + " bewaren");
}

std::string lijstTekst(const std::vector<std::string>& lijst, std::string_view tussen) {
    std::string uit;
    for (const auto& n : lijst) uit += (uit.empty() ? "" : std::string(tussen)) + n;
    return uit;
}

// Browsers send "on" for a ticked box without a value of its own and leave an unticked box out of
// the form, so a missing field reads as not ticked.
bool aangevinkt(const http::Form& f, std::string_view veld) {
    return f.values.Get(veld) == "on";
}

// The pieces of `tekst` between any of the characters of `scheiding`, empty ones left out.
std::vector<std::string> splits(std::string_view tekst, std::string_view scheiding) {
    std::vector<std::string> uit;
    size_t van = 0;
    // With "a, b" and the separators " ,", the first round takes "a" from 0 to 1, the second finds
    // nothing between the comma and the space, and the third takes "b" from 3 to 4. Then van
    // becomes 5, past the size of 4, and the loop ends.
    while (van <= tekst.size()) {
        size_t eind = tekst.find_first_of(scheiding, van);
        if (eind == std::string_view::npos) eind = tekst.size();
        if (eind > van) uit.emplace_back(tekst.substr(van, eind - van));
        van = eind + 1;
    }
    return uit;
}

// The host names and addresses a certificate's alternative names hold.
tlscert::Namen namenVan(std::string_view certPem) {
    std::vector<std::string> ruw;
    auto cert = tlscert::LeesCertificaat(certPem);
    // Text that holds no readable certificate gives an empty set of names, not an error.
    if (!cert) return {};
    auto* namen = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert->get(), NID_subject_alt_name, nullptr, nullptr));
    // The list is null when the certificate has no alternative names; the loop then does nothing,
    // and the free below accepts null.
    for (int i = 0; namen && i < sk_GENERAL_NAME_num(namen); ++i) {
        const GENERAL_NAME* n = sk_GENERAL_NAME_value(namen, i);
        if (n->type == GEN_DNS) {
            // An ASN.1 string carries its own length and need not end in a zero byte, so the
            // length is passed along.
            ruw.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(n->d.dNSName)),
                             ASN1_STRING_length(n->d.dNSName));
        } else if (n->type == GEN_IPADD) {
            const int lengte = ASN1_STRING_length(n->d.iPAddress);
            char tekst[INET6_ADDRSTRLEN] = {};
            // An address is stored as raw bytes: 4 for IPv4, 16 for IPv6. The buffer starts
            // zeroed, so with another length it stays an empty string.
            if (lengte == 4 || lengte == 16)
                ::inet_ntop(lengte == 4 ? AF_INET : AF_INET6, ASN1_STRING_get0_data(n->d.iPAddress), tekst,
                            sizeof tekst);
            ruw.emplace_back(tekst);
        }
    }
    // The decoded list is a separate copy owned by this function, not by the certificate. The
    // names were copied into ruw, so it can go before they are used.
    GENERAL_NAMES_free(namen);
    return tlscert::SplitsNamen(ruw);
}

// What a road that ended gives back to its page: the code of its error, the detail that
// error's text names, and the form as typed, so that nothing has to be typed again.
struct WizardFout {
    // A view, not a copy: the text must outlive the drawing of the page. The roads pass string
    // literals, and uploadCode returns literals for the same reason.
    std::string_view code;
    std::string detail;
    // Not owned. Null when there is nothing typed to put back, as after an upload that could not
    // be parsed or a failed renewal; the page then shows the stored values.
    const http::Form* invoer = nullptr;
};

void toonHttps(const Server& s, http::Request& r, http::ResponseWriter& w, std::string stap, const WizardFout& fout,
               int status);

// Ends a road: the step's form again with its error and what was typed.
void wizardFout(const Server& s, http::Request& r, http::ResponseWriter& w, std::string_view stap,
                std::string_view code, std::string detail, const http::Form* invoer) {
    // Status 422 marks the answer as a refused form, although its body is the complete page.
    toonHttps(s, r, w, std::string(stap), WizardFout{code, std::move(detail), invoer}, 422);
}

// Ends a road on an outside failure: the page shows the desk's own sentence for `code`, and
// the failure's text, often a library's English, goes to the log.
void wizardStoring(const Server& s, http::Request& r, http::ResponseWriter& w, std::string_view stap,
                   std::string_view code, const Fout& fout, const http::Form* invoer) {
    log::Line("https-wizard " + std::string(code) + ": " + fout.tekst());
    wizardFout(s, r, w, stap, code, "", invoer);
}

// The port field: 1 to 65535 and not the plain HTTP port.
std::optional<int> poortUitFormulier(const Server& s, const http::Form& f) {
    auto p = text::ParseInt(text::Trim(f.values.Get("poort")));
    // The range is tested on the parsed number before it is narrowed to int. Text that is no
    // number ends in the same nullopt as 0 or 70000.
    if (!p || *p < 1 || *p > 65535 || *p == s.Poort()) return std::nullopt;
    return static_cast<int>(*p);
}

// A port other than the running HTTPS port and 443 must be free now; 443 falls back by itself.
Leeg poortTest(const Server& s, int poort) {
    // The running HTTPS port is held by this server itself, so a test for a free port would
    // wrongly refuse a road that keeps it.
    if (poort == s.HTTPSPoort() || poort == 443) return {};
    return poortVrij(poort);
}

// Starts at once when that drops nothing; otherwise a moment after this answer left.
Leeg httpsAan(const Server& s, int poort) {
    // Zero means HTTPS is not running. With 443 running and 8443 chosen the restart comes later,
    // so a failure of that start is not part of this result. The argument only picks the way:
    // neither call receives the port, which is why the callers store it first.
    const int draait = s.HTTPSPoort();
    if (draait == 0 || draait == poort) return s.StartHTTPS();
    s.herstartHTTPSLater();
    return {};
}

// The firewall box: false when it was ticked and the rule could not be placed.
bool httpsFirewall(const Server& s, const http::Form& f, const std::vector<int>& poorten) {
    // A box that was not ticked asked for nothing, so that counts as success.
    if (!aangevinkt(f, "firewall")) return true;
    const Leeg open = firewallHaken(s).open(poorten);
    // Kept before the failure returns, so that a refused rule is recorded as well as a placed one.
    bewaarFirewallUitkomst(s, open);
    if (!open) return false;
    // The open firewall question is marked as answered only once the rule is in place; after a
    // failure it stays as it was.
    store::LogBijFout(store::ZetToestandWaarde(s.db(), store::toestand::Start, store::startwaarde::FirewallVraag, "0"),
                      "firewallvraag beantwoorden");
    return true;
}

void bewaarPoortEnDoorsturen(store::Store& db, const http::Form& f, int poort) {
    schrijf(db, inst::HttpsPoort, std::to_string(poort));
    // The unticked box is written as an explicit "0", because toonHttps reads every other value,
    // an unset one included, as ticked.
    schrijf(db, inst::HttpsDoorsturen, aangevinkt(f, "doorsturen") ? "1" : "0");
}

// The IPv4 address of an interface entry, also when it is given in IPv4-mapped form;
// nothing for loopback, link-local and other families.
std::optional<std::string> ipv4Adres(const sockaddr* a) {
    in_addr v4{};
    if (a->sa_family == AF_INET) {
        v4 = reinterpret_cast<const sockaddr_in*>(a)->sin_addr;
    } else if (const auto* v6 = reinterpret_cast<const sockaddr_in6*>(a);
               a->sa_family == AF_INET6 && IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
        std::memcpy(&v4, v6->sin6_addr.s6_addr + 12, sizeof v4);
    } else {
        return std::nullopt;
    }
    const uint32_t h = ntohl(v4.s_addr);
    if ((h >> 24) == 127 || (h >> 16) == 0xA9FE) return std::nullopt;
    char tekst[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, &v4, tekst, sizeof tekst);
    return tekst;
}

// The reverse names of this machine's addresses. A look-up may take seconds, so it runs
// as background work and the page shows what the last one found; an answer is kept for
// ten minutes, and a view after that starts the next look-up.
struct OmgekeerdeNamen {
    std::mutex mu;
    std::vector<std::string> adressen;              // guarded by mu: the addresses `namen` belongs to
    std::vector<std::string> namen;                 // guarded by mu
    std::chrono::steady_clock::time_point gezocht;  // guarded by mu
    // Keeps it to one look-up at a time: views that come in while it is set do not start another.
    bool bezig = false;                             // guarded by mu
};

std::vector<std::string> bekendeOmgekeerdeNamen(const Server& s, const std::vector<std::string>& adressen) {
    auto& c = s.staat<OmgekeerdeNamen>();
    std::lock_guard slot(c.mu);
    // Both must hold: the same addresses in the same order, and an answer younger than ten
    // minutes. A machine that gets a new address is therefore looked up again at once.
    const bool vers = c.adressen == adressen && std::chrono::steady_clock::now() - c.gezocht < std::chrono::minutes(10);
    if (!vers && !c.bezig) {
        // The job needs mu to finish and this function still holds it, so the job's reset of bezig
        // cannot be overwritten by this assignment. A false result from achtergrond leaves the
        // next view free to try again. The job keeps c by reference, so that state has to outlive
        // it.
        c.bezig = s.achtergrond([&c, adressen] {
            // Done before the lock is taken, so page views do not wait for a slow resolver.
            std::vector<std::string> namen = omgekeerdeNamen(adressen, std::chrono::seconds(2));
            std::lock_guard klaar(c.mu);
            c.adressen = adressen;
            c.namen = std::move(namen);
            c.gezocht = std::chrono::steady_clock::now();
            c.bezig = false;
        });
    }
    // Names older than ten minutes are still shown while a new look-up runs, but names of other
    // addresses are not. The first view therefore gets an empty list.
    return c.adressen == adressen ? c.namen : std::vector<std::string>{};
}

// The names this machine is known by: the request's host, the computer's name, and
// its IPv4 addresses that are neither loopback nor link-local with their reverse names.
tlscert::Namen gevondenNamen(const Server& s, const http::Request& r) {
    std::vector<std::string> ruw{hostZonderPoort(r.host)};
    // gethostname may cut a long name without ending it. The zeroed buffer and the size minus one
    // guarantee a closing zero.
    char naam[256] = {};
    if (::gethostname(naam, sizeof naam - 1) == 0) ruw.emplace_back(naam);
    std::vector<std::string> adressen;
    ifaddrs* lijst = nullptr;
    if (::getifaddrs(&lijst) == 0) {
        // An interface entry may have no address at all, so the pointer is tested before ipv4Adres
        // reads its family.
        for (ifaddrs* i = lijst; i; i = i->ifa_next)
            if (i->ifa_addr)
                if (auto a = ipv4Adres(i->ifa_addr)) adressen.push_back(std::move(*a));
        ::freeifaddrs(lijst);
    }
    ruw.insert(ruw.end(), adressen.begin(), adressen.end());
    // The look-up result is a copy made under the lock, so its strings can be moved out without
    // touching the shared state.
    for (std::string& n : bekendeOmgekeerdeNamen(s, adressen)) ruw.push_back(std::move(n));
    return tlscert::SplitsNamen(ruw);
}

// ---- the page ---------------------------------------------------------------------------------

std::string gewoneNaam(X509_NAME* naam) {
    // Returns an empty string for a null name or one without a common name. The buffer holds 255
    // bytes of text, and a longer name is cut.
    char cn[256] = {};
    if (!naam || X509_NAME_get_text_by_NID(naam, NID_commonName, cn, sizeof cn) < 0) return {};
    return cn;
}

void statusData(const Server& s, const http::Request& r, tmpl::Map& d) {
    store::Store& db = s.db();
    d["Adres"] = s.httpsAdres(r);
    d["Actief"] = s.HTTPSPoort() != 0;
    d["HTTPSFout"] = toestandFoutTekst(s, r, store::toestand::Https);
    const std::string certPem = db.Instelling(inst::HttpsCert);
    // When the stored certificate cannot be read, the expiry date and the names are simply left
    // out of the page data.
    if (auto cert = tlscert::LeesCertificaat(certPem)) {
        tm eind{};
        ASN1_TIME_to_tm(X509_get0_notAfter(cert->get()), &eind);
        // The certificate's time is in UTC, so timegm is needed here; mktime would shift it by the
        // server's time zone. The conversion to the desk's zone happens only in the formatted
        // text.
        const auto einde = std::chrono::system_clock::from_time_t(timegm(&eind));
        d["GeldigTot"] = store::Formatteer(store::TijdTekst(einde), store::Patroon::datum, store::Tijdzone(db));
        tmpl::List lijst;
        // The names the certificate covers, as the browser checks them.
        for (const std::string& n : namenVan(certPem).Lijst()) lijst.push_back(n);
        d["CertNamen"] = std::move(lijst);
        // Issuer and expiry warning belong to an upload only: httpsVernieuwen can renew the other
        // two sources but not this one.
        if (db.Instelling(inst::HttpsBron) == "upload") {
            d["Uitgever"] = gewoneNaam(X509_get_issuer_name(cert->get()));
            // True with 20 days left and false with exactly 21. A certificate that has already
            // expired gives a negative difference and so counts too.
            d["BijnaVerlopen"] = einde - db.NuMoment() < std::chrono::days(21);
        }
    }
    if (const std::string ca = db.Instelling(inst::HttpsCaCert); !ca.empty()) {
        d["CAVingerafdruk"] = tlscert::Vingerafdruk(ca);
        if (auto c = tlscert::LeesCertificaat(ca)) d["CANaam"] = gewoneNaam(X509_get_subject_name(c->get()));
    }
    // The notice of a new authority is shown once.
    const bool nieuw = store::HaalToestand(db, store::toestand::HttpsCaNieuw).has_value();
    d["CANieuw"] = nieuw;
    // Drawing the status step thus writes to the store, although it is a GET. The value was read
    // first, so this one answer still carries the notice.
    if (nieuw) store::LogBijFout(store::WisToestand(db, store::toestand::HttpsCaNieuw), "melding van de nieuwe CA");
    d["LELaatst"] = store::HaalToestand(db, store::toestand::LetsEncrypt).value_or(store::Toestand{}).Waarde;
    d["LEViaDNS"] = db.Instelling(inst::HttpsLeControle) == "dns";
    d["Vertrouwd"] = db.Instelling(inst::HttpsUploadVertrouwd) == "1";
}

// What the form of a step holds when it comes back: the typed fields over the stored values.
void typteInvoer(const http::Form& f, tmpl::Map& d) {
    d["Poort"] = std::string(f.values.Get("poort"));
    // The boxes are taken over without asking whether the field is there: an unticked box is
    // absent from the form, and a Has test would bring the stored tick back.
    d["Doorsturen"] = aangevinkt(f, "doorsturen");
    d["Firewall"] = aangevinkt(f, "firewall");
    d["Extra"] = std::string(f.values.Get("extra"));
    d["Akkoord"] = aangevinkt(f, "akkoord");
    // These fields replace the stored value only when the form had them, since the steps have
    // different fields. The typed DNS key is not put back into the page.
    if (f.values.Has("naam")) d["LENaam"] = std::string(f.values.Get("naam"));
    if (f.values.Has("controle")) d["Controle"] = std::string(f.values.Get("controle"));
    if (f.values.Has("provider")) d["DNSProvider"] = std::string(f.values.Get("provider"));
    if (f.values.Has("dns_login")) d["DNSLogin"] = std::string(f.values.Get("dns_login"));
}

void toonHttps(const Server& s, http::Request& r, http::ResponseWriter& w, std::string stap, const WizardFout& fout,
               int status) {
    store::Store& db = s.db();
    const std::string bron = db.Instelling(inst::HttpsBron);
    // Any other step, "status" included, depends on the source: without one the choice is shown,
    // otherwise the status. A failed renewal, which asks for "status", lands there because a
    // source is set.
    if (stap != "kies" && stap != "eigen" && stap != "letsencrypt" && stap != "upload")
        stap = bron.empty() ? "kies" : "status";
    // Starts from the stored values. A code passed in by a road goes before the one in the query,
    // which is how a redirect hands over its error or message.
    tmpl::Map d{
        {"Stap", stap},
        {"Bron", bron},
        {"Fout", fout.code.empty() ? std::string(r.query.Get("fout")) : std::string(fout.code)},
        {"Melding", std::string(r.query.Get("melding"))},
        {"WizardFout", fout.detail},
        {"Poort", db.Getal(inst::HttpsPoort)},
        {"HTTPPoort", int64_t{s.Poort()}},
        {"Doorsturen", db.Instelling(inst::HttpsDoorsturen) != "0"},
        {"Firewall", true},
        {"Extra", std::string()},
        {"Akkoord", false},
        {"FirewallOndersteund", true},
        {"FirewallFout", toestandFoutTekst(s, r, store::toestand::Firewall)},
        {"Voorwaarden", std::string(kVoorwaarden)},
        {"LENaam", db.InstellingOf(inst::HttpsLeInvoer, db.Instelling(inst::HttpsLeNaam))},
        {"OpServer", vanafDezeServer(r)},
        {"Controle", db.InstellingOf(inst::HttpsLeControle, "dns")},
        {"DNSProvider", db.InstellingOf(inst::HttpsLeDns, "cloudflare")},
        {"DNSLogin", db.Instelling(inst::HttpsLeDnsLogin)},
        {"DNSSleutelBekend", !db.Geheim(inst::HttpsLeDnsSleutel).empty()},
    };
    // Must come after the map is filled, as it overwrites the stored values with the typed ones.
    if (fout.invoer) typteInvoer(*fout.invoer, d);
    if (stap == "eigen") {
        std::vector<naamKeuze> keuzes = namenVoorWizard(s.eigenNamen(), gevondenNamen(s, r));
        if (fout.invoer) {
            const auto getypt = fout.invoer->values.GetAll("naam");
            // After an error the ticks follow the posted form and not the defaults. Names typed in
            // the free field come back through Extra.
            for (naamKeuze& k : keuzes) k.Aan = std::find(getypt.begin(), getypt.end(), k.Naam) != getypt.end();
        }
        tmpl::List namen;
        for (const naamKeuze& k : keuzes) namen.push_back(tmpl::Map{{"Naam", k.Naam}, {"Aan", k.Aan}});
        d["Namen"] = std::move(namen);
    }
    if (stap == "status") statusData(s, r, d);
    basis(s, w, r, "https", std::move(d), status);
}

void httpsScherm(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!mag(s, r, w)) return;
    toonHttps(s, r, w, std::string(r.query.Get("stap")), WizardFout{}, 200);
}

// ---- the roads --------------------------------------------------------------------------------

void httpsEigenAanzetten(const Server& s, http::Request& r, http::ResponseWriter& w) {
    // The form is checked completely before the first setting is written, so a typing error
    // changes nothing.
    if (!mag(s, r, w)) return;
    const http::Form* f = leesFormulier(r, w);
    if (!f) return;
    std::vector<std::string> invoer;
    for (std::string_view n : f->values.GetAll("naam")) invoer.emplace_back(n);
    // The free field may mix separators: "a.example.nl, b.example.nl" and the same names on two
    // lines both give two names.
    for (std::string& deel : splits(f->values.Get("extra"), "\n\r ,;\t")) invoer.push_back(std::move(deel));
    const tlscert::Namen namen = tlscert::SplitsNamen(invoer);
    if (namen.namen.empty() && namen.adressen.empty()) return wizardFout(s, r, w, "eigen", "namen", "", f);
    const auto poort = poortUitFormulier(s, *f);
    if (!poort) return wizardFout(s, r, w, "eigen", "poort", "", f);
    if (auto vrij = poortTest(s, *poort); !vrij) return wizardStoring(s, r, w, "eigen", "poortbezet", vrij.error(), f);
    store::Store& db = s.db();
    // Stored before the certificate is made, because maakEigenServercertificaat is not handed any
    // names.
    schrijf(db, inst::HttpsNamen, lijstTekst(namen.Lijst(), ","));
    bewaarPoortEnDoorsturen(db, *f, *poort);
    if (auto gemaakt = s.maakEigenServercertificaat(); !gemaakt)
        return wizardStoring(s, r, w, "eigen", "maken", gemaakt.error(), f);
    // Set only after the certificate exists, so that a failure above leaves the previous source in
    // force.
    schrijf(db, inst::HttpsBron, "eigen");
    if (auto aan = httpsAan(s, *poort); !aan) return wizardStoring(s, r, w, "eigen", "starten", aan.error(), f);
    s.audit(r, "https.aan", "instellingen", 0,
            store::CodeRegel({"https_eigen", {{"namen", lijstTekst(namen.Lijst(), ", ")}}}));
    // The firewall comes last and its failure undoes nothing: HTTPS has been turned on and audited
    // by then, so the redirect goes to the status step with an error instead of to the form.
    const bool firewall = httpsFirewall(s, *f, firewallPoorten(db, s.Poort(), s.HTTPSPoort()));
    naar(w, r, std::string(kPagina) + (firewall ? "?stap=status&melding=aan" : "?stap=status&fout=firewall"));
}

// The DNS branch of httpsLetsEncryptAanzetten, which has already checked the right, the name, the
// port and the consent. It must not be reached without those checks.
void httpsLetsEncryptViaDNS(const Server& s, http::Request& r, http::ResponseWriter& w, const http::Form& f,
                            const std::string& naam, int poort) {
    store::Store& db = s.db();
    const std::string provider(f.values.Get("provider"));
    if (provider != "cloudflare" && provider != "transip")
        return wizardFout(s, r, w, "letsencrypt", "provider", "", &f);
    const std::string login(text::Trim(f.values.Get("dns_login")));
    std::string sleutel(text::Trim(f.values.Get("dns_sleutel")));
    // An empty key field means keep the stored key, but only for the provider it was stored with.
    // After a change from cloudflare to transip the key has to be typed again, so one provider's
    // key is not tried at the other.
    if (sleutel.empty() && provider == db.Instelling(inst::HttpsLeDns)) sleutel = db.Geheim(inst::HttpsLeDnsSleutel);
    if (sleutel.empty()) return wizardFout(s, r, w, "letsencrypt", "dnssleutel", "", &f);
    auto dns = acme::NieuweProvider(provider, login, sleutel);
    if (!dns) return wizardStoring(s, r, w, "letsencrypt", "dnsfout", dns.error(), &f);
    // Only the plain HTTP port and the chosen HTTPS port are opened. Port 80 is not added here, as
    // the proof goes through a DNS record.
    if (!httpsFirewall(s, f, {s.Poort(), poort}))
        return wizardFout(s, r, w, "letsencrypt", "firewall", toestandFoutTekst(s, r, store::toestand::Firewall), &f);
    // The order gets 300 seconds, twice as long as the HTTP way, and carries the request's stop
    // token.
    if (auto besteld =
            s.vraagLetsEncryptMet(acme::Termijn::Over(std::chrono::seconds(300), r.StopToken()), naam, dns->get());
        !besteld)
        return wizardStoring(s, r, w, "letsencrypt", "dnsaanvraag", besteld.error(), &f);
    // Stored only after an order succeeded with it, so a mistyped key does not replace one that
    // worked. A failure to store it ends the road before the source is switched.
    if (auto bewaard = db.ZetGeheim(inst::HttpsLeDnsSleutel, sleutel); !bewaard)
        return wizardStoring(s, r, w, "letsencrypt", "starten", bewaard.error(), &f);
    schrijf(db, inst::HttpsLeControle, "dns");
    schrijf(db, inst::HttpsLeDns, provider);
    schrijf(db, inst::HttpsLeDnsLogin, login);
    bewaarPoortEnDoorsturen(db, f, poort);
    schrijf(db, inst::HttpsBron, "letsencrypt");
    if (auto aan = httpsAan(s, poort); !aan) return wizardStoring(s, r, w, "letsencrypt", "starten", aan.error(), &f);
    // The audit line names the provider and the host name, but not the key.
    s.audit(r, "https.aan", "instellingen", 0,
            store::CodeRegel({"https_letsencrypt_dns", {{"provider", provider}, {"naam", naam}}}));
    naar(w, r, std::string(kPagina) + "?stap=status&melding=aan");
}

void httpsLetsEncryptAanzetten(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!mag(s, r, w)) return;
    const http::Form* f = leesFormulier(r, w);
    if (!f) return;
    store::Store& db = s.db();
    std::string naam(text::Trim(f->values.Get("naam")));
    // "Desk.Example.nl." becomes "desk.example.nl": the closing dot of a fully written name goes
    // first, then the capitals.
    if (naam.ends_with('.')) naam.pop_back();
    naam = text::ToLower(naam);
    // Kept even if the name is refused below. It has a setting of its own, apart from HttpsLeNaam,
    // so the form can show the last attempt without changing the name in use.
    schrijf(db, inst::HttpsLeInvoer, naam);
    // A bare name such as "desk" can be valid inside a network, but a public authority issues
    // nothing for it, hence the demand for a dot.
    if (!tlscert::GeldigeNaam(naam) || naam.find('.') == std::string::npos)
        return wizardFout(s, r, w, "letsencrypt", "naam", "", f);
    const auto poort = poortUitFormulier(s, *f);
    if (!poort) return wizardFout(s, r, w, "letsencrypt", "poort", "", f);
    if (!aangevinkt(*f, "akkoord")) return wizardFout(s, r, w, "letsencrypt", "akkoord", "", f);
    // Only the exact value "http" stays on this path; a missing or unknown choice goes the DNS
    // way.
    if (f->values.Get("controle") != "http") return httpsLetsEncryptViaDNS(s, r, w, *f, naam, *poort);

    const auto termijn = acme::Termijn::Over(std::chrono::seconds(150), r.StopToken());
    auto adressen = acme::ControleerNaam(naam);
    if (!adressen) return wizardStoring(s, r, w, "letsencrypt", "dns", adressen.error(), f);
    // An internal outcome is no outside failure, so it is not logged: the page gets the addresses
    // found as the detail of its error.
    if (adressen->intern) return wizardFout(s, r, w, "letsencrypt", "intern", lijstTekst(adressen->adressen, ", "), f);
    // The firewall first: Let's Encrypt must reach port 80 during the order.
    std::vector<int> poorten{s.Poort(), *poort};
    // With the desk on 8080 and HTTPS on 443 the list becomes 8080, 443 and 80. When the desk
    // itself listens on 80, that port is already in it.
    if (s.Poort() != 80) poorten.push_back(80);
    if (!httpsFirewall(s, *f, poorten))
        return wizardFout(s, r, w, "letsencrypt", "firewall", toestandFoutTekst(s, r, store::toestand::Firewall), f);
    if (auto besteld = s.vraagLetsEncryptMet(termijn, naam, nullptr); !besteld)
        return wizardStoring(s, r, w, "letsencrypt", "aanvraag", besteld.error(), f);
    // The settings follow the order, so a refused order leaves the earlier configuration as it
    // was.
    schrijf(db, inst::HttpsLeControle, "http");
    bewaarPoortEnDoorsturen(db, *f, *poort);
    schrijf(db, inst::HttpsBron, "letsencrypt");
    if (auto aan = httpsAan(s, *poort); !aan) return wizardStoring(s, r, w, "letsencrypt", "starten", aan.error(), f);
    s.audit(r, "https.aan", "instellingen", 0, store::CodeRegel({"https_letsencrypt", {{"naam", naam}}}));
    naar(w, r, std::string(kPagina) + "?stap=status&melding=aan");
}

// A file field, at most 1 MiB of it; a missing field reads as empty.
std::string leesFormulierbestand(const http::Form& f, std::string_view veld) {
    const http::FormFile* bestand = f.File(veld);
    if (!bestand) return {};
    // A larger file is cut at the cap, not refused: of 3 MiB only the first 1,048,576 bytes are
    // read.
    std::string uit(std::min<uint64_t>(bestand->size, kMaxBestand), '\0');
    http::BodyReader lezer = bestand->Open();
    size_t gelezen = 0;
    while (gelezen < uit.size()) {
        // One read may deliver less than was asked, so reading goes on until the buffer is full or
        // a read gives nothing.
        const size_t n = lezer.Read(uit.data() + gelezen, uit.size() - gelezen);
        if (n == 0) break;
        gelezen += n;
    }
    // Drops the unfilled tail when the file ended early; otherwise zero bytes would follow the
    // certificate text.
    uit.resize(gelezen);
    return uit;
}

// Translates the reason of a refused upload into the error code the page knows. A reason without a
// case of its own becomes "onleesbaar".
std::string_view uploadCode(tlscert::Weigering w) {
    switch (w) {
        case tlscert::Weigering::geenCertificaat:
            return "geencert";
        case tlscert::Weigering::geenSleutel:
            return "geensleutel";
        case tlscert::Weigering::verkeerdWachtwoord:
            return "wachtwoord";
        case tlscert::Weigering::sleutelPastNiet:
            return "sleutelpast";
        case tlscert::Weigering::verlopen:
            return "verlopen";
        case tlscert::Weigering::nietVoorWebserver:
            return "geenserver";
        default:
            return "onleesbaar";
    }
}

void httpsUploadAanzetten(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!mag(s, r, w)) return;
    // Room for a certificate file and a key file of 1 MiB each, with the remainder for the other
    // fields and the form's own overhead.
    auto form = r.ParseForm(3 * kMaxBestand);
    // There is no parsed form to put back here, so the step returns with its stored values.
    if (!form) return wizardFout(s, r, w, "upload", "geenbestand", "", nullptr);
    const http::Form& f = **form;
    const std::string bestand = leesFormulierbestand(f, "bestand");
    // A field that was left out and a file of zero bytes look the same here and get the same
    // error.
    if (bestand.empty()) return wizardFout(s, r, w, "upload", "geenbestand", "", &f);
    const auto poort = poortUitFormulier(s, f);
    if (!poort) return wizardFout(s, r, w, "upload", "poort", "", &f);
    if (auto vrij = poortTest(s, *poort); !vrij)
        return wizardStoring(s, r, w, "upload", "poortbezet", vrij.error(), &f);
    // The password is used once, here, and never stored.
    auto upload =
        tlscert::LeesUpload(bestand, leesFormulierbestand(f, "sleutel"), f.values.Get("wachtwoord"), s.db().NuMoment());
    if (!upload) return wizardStoring(s, r, w, "upload", uploadCode(upload.error().weigering), upload.error().fout, &f);
    store::Store& db = s.db();
    // The chain is checked before the key is stored: a new key beside the old chain serves nothing.
    if (const auto te = store::Toets(inst::HttpsCert, upload->certPEM); te != store::Weigering::geen)
        return wizardStoring(
            s, r, w, "upload", "starten",
            Fout("certificaat bewaren: https_cert is " + std::string(store::WeigeringTekst(te)), FoutSoort::geweigerd),
            &f);
    // The key goes first and its failure ends the road, so the new certificate is not written
    // without its key.
    if (auto bewaard = db.ZetGeheim(inst::HttpsSleutel, upload->sleutelPEM); !bewaard)
        return wizardStoring(s, r, w, "upload", "starten", bewaard.error(), &f);
    // schrijf would only log a refused value; the Toets above has already ruled out that refusal
    // for the chain.
    schrijf(db, inst::HttpsCert, upload->certPEM);
    schrijf(db, inst::HttpsUploadVertrouwd, upload->vertrouwd ? "1" : "0");
    bewaarPoortEnDoorsturen(db, f, *poort);
    schrijf(db, inst::HttpsBron, "upload");
    if (auto aan = httpsAan(s, *poort); !aan) return wizardStoring(s, r, w, "upload", "starten", aan.error(), &f);
    s.audit(r, "https.aan", "instellingen", 0,
            store::CodeRegel({"https_upload", {{"namen", lijstTekst(namenVan(upload->certPEM).namen, ", ")}}}));
    const bool firewall = httpsFirewall(s, f, firewallPoorten(db, s.Poort(), s.HTTPSPoort()));
    naar(w, r, std::string(kPagina) + (firewall ? "?stap=status&melding=aan" : "?stap=status&fout=firewall"));
}

void httpsVernieuwen(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!mag(s, r, w)) return;
    store::Store& db = s.db();
    const std::string bron = db.Instelling(inst::HttpsBron);
    // Holds the outcome of both steps in turn, the renewal and then the start, so that one error
    // branch below serves them both.
    Leeg gedaan;
    if (bron == "eigen")
        gedaan = s.maakEigenServercertificaat();
    else if (bron == "letsencrypt")
        gedaan = s.vraagLetsEncrypt(acme::Termijn::Over(std::chrono::seconds(150), r.StopToken()),
                                    db.Instelling(inst::HttpsLeNaam));
    else
        return naar(w, r, kPagina);
    // Runs only after a successful renewal; when that failed, the HTTPS that is running is left
    // alone.
    if (gedaan) gedaan = s.StartHTTPS();
    if (!gedaan) return wizardStoring(s, r, w, "status", "vernieuwen", gedaan.error(), nullptr);
    s.audit(r, "https.vernieuwd", "instellingen", 0, bron);
    naar(w, r, std::string(kPagina) + "?stap=status&melding=vernieuwd");
}

void httpsUitzetten(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!mag(s, r, w)) return;
    store::Store& db = s.db();
    // Emptying the source is what turns HTTPS off. This handler leaves the certificate, the key
    // and the port in the store.
    schrijf(db, inst::HttpsBron, "");
    // Old trouble reports about HTTPS are cleared, so that they do not stay on the page after it
    // was turned off on purpose.
    for (std::string_view onderwerp : {store::toestand::Https, store::toestand::HttpsTerugval})
        store::LogBijFout(store::WisToestand(db, onderwerp), "toestand " + std::string(onderwerp) + " wissen");
    s.audit(r, "https.uit", "instellingen", 0, "");
    // This answer may itself be travelling over HTTPS, so the restart has to wait until it has
    // left.
    s.herstartHTTPSLater();
    // A full address on the plain HTTP port, because a relative redirect would keep the browser on
    // the HTTPS address that is about to go. The path has no leading slash, so adresMetPoort must
    // end in one.
    naar(w, r, adresMetPoort(r, s.Poort()) + "instellingen/https?melding=uit");
}

void httpsCADownload(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!mag(s, r, w)) return;
    auto der = tlscert::CAAlsDER(s.db().Instelling(inst::HttpsCaCert));
    // Without a readable authority certificate there is nothing to hand out, and the answer is a
    // 404.
    if (!der) return http::NotFound(w);
    w.Header().Set("Content-Type", "application/pkix-cert");
    w.Header().Set("Content-Disposition", "attachment; filename=\"Orvanta-CA.cer\"");
    w.WriteHeader(200);
    w.Write(*der);
}

void httpsScriptDownload(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!mag(s, r, w)) return;
    const std::string ca = s.db().Instelling(inst::HttpsCaCert);
    // Tested before the first header is set, so that the 404 does not carry the headers of a
    // download.
    if (ca.empty()) return http::NotFound(w);
    // The script's messages are in the language of the user who downloads it, not of the one who
    // runs it.
    const std::string taal = s.taalVan(r, s.gebruikerUit(r).ID);
    const auto t = [&](std::string_view sleutel) { return s.talen().T(taal, sleutel); };
    // A general binary type together with the attachment header makes the browser save the script
    // instead of showing it.
    w.Header().Set("Content-Type", "application/octet-stream");
    w.Header().Set("Content-Disposition", "attachment; filename=\"Orvanta-certificaat-installeren.cmd\"");
    w.WriteHeader(200);
    w.Write(installatieScript(ca, t("https.script_titel"), t("https.script_klaar"), t("https.script_mislukt")));
}

}  // namespace

std::vector<std::string> omgekeerdeNamen(const std::vector<std::string>& adressen, std::chrono::milliseconds limiet) {
    // getent asks the system's resolver as every program does (hosts file first); each
    // lookup is a process of its own, so one that hangs is killed at the limit.
    // The look-ups run on threads of their own: they are stopped with the caller's outside calls.
    std::vector<std::future<platform::CommandResult>> lopend;
    // All look-ups start at once, so three addresses with a limit of 2 seconds take about 2
    // seconds and not 6. The stop signal is fetched in the capture, thus on the calling thread;
    // inside the body it would be asked for on the new thread.
    for (const std::string& adres : adressen)
        lopend.push_back(std::async(std::launch::async, [adres, limiet, stop = net::OutsideCallStop()] {
            return platform::RunCommand({"getent", "hosts", adres},
                                        {.timeout = limiet, .outputCap = 4096, .stop = stop});
        }));
    std::vector<std::string> namen;
    for (auto& l : lopend) {
        // Collected in the order of the addresses, whichever look-up finishes first, so the names
        // keep a steady order.
        const platform::CommandResult uit = l.get();
        // An address without a name, a look-up that was killed and a getent that cannot run all
        // just add nothing.
        if (!uit.ok()) continue;
        // "<address>  <name> <alias>...": everything after the address.
        auto woorden = splits(uit.output, " \t\r\n");
        for (size_t i = 1; i < woorden.size(); ++i) namen.push_back(std::move(woorden[i]));
    }
    return namen;
}

std::vector<naamKeuze> namenVoorWizard(const tlscert::Namen& opgeslagen, const tlscert::Namen& gevonden) {
    const std::vector<std::string> bewaard = opgeslagen.Lijst();
    std::vector<naamKeuze> uit;
    std::set<std::string> gezien;
    for (const std::string& n : bewaard)
        if (gezien.insert(n).second) uit.push_back({n, true});
    // Found names are ticked only when nothing was saved yet. Saved {a} with found {a, b} gives a
    // ticked and b not; with nothing saved both are ticked. The set drops repeats, and the saved
    // names come first.
    for (const std::string& n : gevonden.Lijst())
        if (gezien.insert(n).second) uit.push_back({n, bewaard.empty()});
    return uit;
}

std::string cmdTekst(std::string_view tekst) {
    std::string uit;
    for (char c : tekst) {
        // A line break would end the echo command and let the rest of the text run as a command of
        // its own, so it becomes a space.
        if (c == '\n') c = ' ';
        // In a batch file a percent sign is escaped by doubling it and not with a caret. "50%
        // (ok)" becomes "50%% ^(ok^)".
        if (c == '%') {
            uit += "%%";
            continue;
        }
        if (std::string_view("^&|<>()").find(c) != std::string_view::npos) uit += '^';
        uit += c;
    }
    return uit;
}

std::string installatieScript(std::string_view caPem, std::string_view titel, std::string_view klaar,
                              std::string_view mislukt) {
    std::string uit;
    // Batch files want Windows line ends, so every line is closed with CR and LF.
    auto regel = [&uit](std::string_view r) { uit.append(r).append("\r\n"); };
    regel("@echo off");
    // Switches the console to UTF-8, the encoding of the translated texts, so that accented
    // letters come out right.
    regel("chcp 65001 >nul");
    regel("echo " + cmdTekst(titel));
    regel("echo.");
    regel("set \"BESTAND=%TEMP%\\Orvanta-CA.cer\"");
    regel("(");
    // The bracketed block sends all its echo lines to the file through one redirect. PEM lines
    // need no cmdTekst: base64 and the dashed borders hold none of the characters it escapes.
    // Trimming each line removes a carriage return that splitting on "\n" leaves behind.
    for (const std::string& r : splits(text::Trim(caPem), "\n")) regel("echo " + std::string(text::Trim(r)));
    regel(") > \"%BESTAND%\"");
    // With -user the certificate goes into the current user's root store, which needs no
    // administrator rights.
    regel("certutil -user -addstore Root \"%BESTAND%\" >nul");
    // "errorlevel 1" is true for 1 and higher, so every positive exit code counts as a failure.
    regel("if errorlevel 1 goto mislukt");
    regel("echo " + cmdTekst(klaar));
    regel("goto einde");
    regel(":mislukt");
    regel("echo " + cmdTekst(mislukt));
    // Both outcomes meet here, so the temporary file is deleted after a failure too, and the
    // window stays open until a key is pressed.
    regel(":einde");
    regel("del \"%BESTAND%\" >nul 2>&1");
    regel("echo.");
    regel("pause");
    return uit;
}

void routesHTTPS(Server& s) {
    moet(s.route("GET /instellingen/https", Bewaking::agent, Baan::verzoek, op(s, httpsScherm)));
    // The right named here is the same one that mag asks for inside the handler.
    moet(s.route("POST /instellingen/https/eigen", Bewaking::agent, Baan::onderhoud, DeurRecht{"instellingen.beheren"},
                 op(s, httpsEigenAanzetten)));
    // This route and the renewal can call on Let's Encrypt and take the koppeling lane. Making or
    // uploading a certificate takes onderhoud, and the remaining routes take verzoek.
    moet(s.route("POST /instellingen/https/letsencrypt", Bewaking::agent, Baan::koppeling,
                 DeurRecht{"instellingen.beheren"}, op(s, httpsLetsEncryptAanzetten)));
    moet(s.route("POST /instellingen/https/upload", Bewaking::agent, Baan::onderhoud, DeurRecht{"instellingen.beheren"},
                 op(s, httpsUploadAanzetten)));
    moet(s.route("POST /instellingen/https/vernieuwen", Bewaking::agent, Baan::koppeling,
                 DeurRecht{"instellingen.beheren"}, op(s, httpsVernieuwen)));
    // Registered without a DeurRecht, as are the downloads and the page itself: for these the
    // right is checked by mag in the handler, which therefore has to stay its first step.
    moet(s.route("POST /instellingen/https/uit", Bewaking::agent, Baan::verzoek, op(s, httpsUitzetten)));
    moet(s.route("GET /instellingen/https/Orvanta-CA.cer", Bewaking::agent, Baan::verzoek, op(s, httpsCADownload)));
    moet(s.route("GET /instellingen/https/certificaat-installeren.cmd", Bewaking::agent, Baan::verzoek,
                 op(s, httpsScriptDownload)));
}

}  // namespace orvanta::web
