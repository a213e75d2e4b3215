// Watching a TXT record appear at a zone's own name servers, through stub
// resolvers that send every query to one chosen address.
#include <ares.h>
#include <arpa/nameser.h>
#include <netdb.h>
#include <sys/select.h>

#include <mutex>

#include "acme/intern.h"
#include "net/outside.h"
#include "text/format.h"

namespace orvanta::acme::intern {
namespace {

using namespace std::chrono_literals;
using Klok = std::chrono::steady_clock;

// Time between two looks. The two limits below count from the start of WachtOpDNS, with the
// duration of the looks included.
constexpr auto kTussenpoos = 5s;
constexpr auto kZonderServers = 60s;
constexpr auto kGrens = 180s;
// Bounds one whole look, over all name servers together, not the question to a single server.
constexpr auto kLookDeadline = 10s;

// Shared by the loop in StubResolver::vraag and the c-ares callback. The status starts as a
// failure, so a loop that ends without a callback is reported as an error and not as an empty
// answer.
struct Vraagstand {
    bool klaar = false;
    int status = ARES_ENOTFOUND;
    std::string antwoord;
};

// May run inside ares_query, ares_process or ares_cancel. The buffer belongs to c-ares and is
// valid only during this call, so the bytes are copied.
void ontvang(void* arg, int status, int, unsigned char* abuf, int alen) {
    auto* stand = static_cast<Vraagstand*>(arg);
    stand->klaar = true;
    stand->status = status;
    if (status == ARES_SUCCESS && abuf)
        stand->antwoord.assign(reinterpret_cast<char*>(abuf), static_cast<size_t>(alen));
}

// "host:port" as c-ares reads it: an IPv6 host in brackets.
std::string serverTekst(std::string_view host, int poort) {
    std::string h(host);
    if (h.find(':') != std::string::npos && !h.starts_with('[')) h = "[" + h + "]";
    return h + ":" + std::to_string(poort);
}

// Formats the duration as "3m0s".
std::string duurTekst(std::chrono::seconds duur) {
    // Whole minutes are split off first: 180 s gives 3 and 0, so "3m0s", and 45 s gives just
    // "45s".
    auto m = std::chrono::duration_cast<std::chrono::minutes>(duur);
    auto s = duur - m;
    return m.count() > 0 ? std::to_string(m.count()) + "m" + std::to_string(s.count()) + "s"
                         : std::to_string(s.count()) + "s";
}

}  // namespace

// Sends one question over a channel of its own and returns the raw DNS message, which NS, Adressen
// and TXT each parse for their own type.
Uitkomst<std::string> StubResolver::vraag(const Termijn& t, std::string_view naam, int type) const {
    static std::once_flag init;
    // Initialising the library is not thread-safe in itself, hence once per process under a flag.
    std::call_once(init, [] { ares_library_init(ARES_LIB_INIT_ALL); });
    ares_options opties{};
    // The name is asked exactly as given, without the search domains of the machine being
    // appended.
    opties.flags = ARES_FLAG_NOSEARCH;
    // Milliseconds, because ARES_OPT_TIMEOUTMS is passed below. c-ares reads only the fields that
    // the option mask names.
    opties.timeout = 2000;
    opties.tries = 2;
    ares_channel kanaal = nullptr;
    if (ares_init_options(&kanaal, &opties, ARES_OPT_FLAGS | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES) != ARES_SUCCESS)
        return fout("resolver starten mislukt");
    std::unique_ptr<std::remove_pointer_t<ares_channel>, decltype(&ares_destroy)> vrij(kanaal, ares_destroy);
    // Replaces the servers from the system's configuration, so adres_ is the only one asked.
    if (ares_set_servers_ports_csv(kanaal, adres_.c_str()) != ARES_SUCCESS)
        return fout(text::Format("ongeldig adres van de resolver: %s", {adres_}));

    Vraagstand stand;
    // ares_query needs a null-terminated name, which a string_view does not promise.
    std::string vraagNaam(naam);
    PROBEER(net::WaitAllowed(net::Wait::lookup, vraagNaam));
    // A stop of the caller's outside calls abandons the question within one step of the loop.
    const std::stop_token& stop = net::OutsideCallStop();
    // The callback can already run in here, for instance on a malformed name; the loop is then
    // skipped.
    ares_query(kanaal, vraagNaam.c_str(), ns_c_in, type, ontvang, &stand);
    while (!stand.klaar) {
        if (t.Voorbij()) {
            // Cancelling runs the callback now, while stand still exists. The channel was declared
            // earlier and is destroyed after stand, so a question left open would call back into a
            // dead object.
            ares_cancel(kanaal);
            return fout(t.TijdOp());
        }
        if (stop.stop_requested()) {
            ares_cancel(kanaal);
            return fout(vraagNaam + " opzoeken: gestopt", FoutSoort::tijdslimiet);
        }
        fd_set lezen, schrijven;
        FD_ZERO(&lezen);
        FD_ZERO(&schrijven);
        int n = ares_fds(kanaal, &lezen, &schrijven);
        // c-ares has no socket left to wait for, so no answer can come; the initial status then
        // makes this an error.
        if (n == 0) break;
        // Waiting at most 200 ms keeps the checks of deadline and stop frequent. It also keeps the
        // microseconds at 200000 or less, so the seconds field can stay 0.
        auto rest = std::min<std::chrono::milliseconds>(t.Resterend(), 200ms);
        timeval maximaal{0, static_cast<suseconds_t>(rest.count() * 1000)};
        timeval wacht{};
        // Gives the earlier of our maximum and the moment c-ares itself wants to time out or
        // retry.
        timeval* tv = ares_timeout(kanaal, &maximaal, &wacht);
        select(n, &lezen, &schrijven, nullptr, tv);
        // Also needed when select saw nothing, because c-ares handles its timeouts and retries
        // here.
        ares_process(kanaal, &lezen, &schrijven);
    }
    if (stand.status != ARES_SUCCESS)
        return fout(text::Format("%s opzoeken: %s", {vraagNaam, ares_strerror(stand.status)}), FoutSoort::extern_);
    return stand.antwoord;
}

// A failed query is an error, but an answer that cannot be parsed as NS records counts as an empty
// list.
Uitkomst<std::vector<std::string>> StubResolver::NS(const Termijn& t, std::string_view zone) const {
    std::string antwoord = PROBEER(vraag(t, zone, ns_t_ns));
    hostent* host = nullptr;
    if (ares_parse_ns_reply(reinterpret_cast<const unsigned char*>(antwoord.data()), static_cast<int>(antwoord.size()),
                            &host) != ARES_SUCCESS)
        return std::vector<std::string>{};
    std::vector<std::string> uit;
    // c-ares puts the name server names in the alias list of the hostent, which ends with a null
    // pointer.
    for (char** a = host->h_aliases; a && *a; ++a) uit.emplace_back(*a);
    ares_free_hostent(host);
    return uit;
}

Uitkomst<std::vector<std::string>> StubResolver::Adressen(const Termijn& t, std::string_view naam) const {
    std::vector<std::string> uit;
    for (int type : {ns_t_a, ns_t_aaaa}) {
        auto antwoord = vraag(t, naam, type);
        // A failure for one address family is passed over so that the other can still deliver. If
        // both fail, the result is an empty list and not an error.
        if (!antwoord) continue;
        const auto* buf = reinterpret_cast<const unsigned char*>(antwoord->data());
        int lengte = static_cast<int>(antwoord->size());
        hostent* host = nullptr;
        int rc = type == ns_t_a ? ares_parse_a_reply(buf, lengte, &host, nullptr, nullptr)
                                : ares_parse_aaaa_reply(buf, lengte, &host, nullptr, nullptr);
        if (rc != ARES_SUCCESS || !host) continue;
        for (char** a = host->h_addr_list; a && *a; ++a) {
            char tekst[INET6_ADDRSTRLEN] = {};
            if (ares_inet_ntop(host->h_addrtype, *a, tekst, sizeof tekst)) uit.emplace_back(tekst);
        }
        ares_free_hostent(host);
    }
    return uit;
}

Uitkomst<std::vector<std::string>> StubResolver::TXT(const Termijn& t, std::string_view naam) const {
    std::string antwoord = PROBEER(vraag(t, naam, ns_t_txt));
    ares_txt_ext* lijst = nullptr;
    if (ares_parse_txt_reply_ext(reinterpret_cast<const unsigned char*>(antwoord.data()),
                                 static_cast<int>(antwoord.size()), &lijst) != ARES_SUCCESS)
        return fout(text::Format("TXT van %s niet te lezen", {naam}), FoutSoort::extern_);
    std::vector<std::string> uit;
    // A record of several strings arrives in pieces; record_start marks each new record.
    for (ares_txt_ext* r = lijst; r; r = r->next) {
        // The pieces "abc" and "def" of one record become a single "abcdef". The test for empty
        // makes sure back() has an element.
        if (r->record_start || uit.empty()) uit.emplace_back();
        uit.back().append(reinterpret_cast<const char*>(r->txt), r->length);
    }
    ares_free_data(lijst);
    return uit;
}

// Finds the zone's name servers through the public resolver, then puts the TXT question to each of
// them directly. The first server that lacks the value ends the look.
DNSBlik TxtOveral(const Termijn& termijn, std::string_view zone, std::string_view naam, std::string_view waarde) {
    Termijn t{std::min(termijn.eind, Klok::now() + kLookDeadline), termijn.stop};
    Adressen adres = HuidigeAdressen();
    StubResolver publiek(adres.resolver);
    auto servers = publiek.NS(t, zone);
    // The second false lets WachtOpDNS give up waiting after 60 s. A name server without an
    // address, below, counts the same way.
    if (!servers || servers->empty()) return {false, false};
    for (const auto& server : *servers) {
        auto ips = publiek.Adressen(t, server);
        if (!ips || ips->empty()) return {false, false};
        // Only the first address of a server is asked, which is an IPv4 address when it has one. A
        // TXT query that fails counts as not visible yet, with the servers found.
        auto teksten = StubResolver(serverTekst(ips->front(), adres.naamserverPoort)).TXT(t, naam);
        if (!teksten || std::find(teksten->begin(), teksten->end(), waarde) == teksten->end()) return {false, true};
    }
    return {true, true};
}

Leeg WachtOpDNS(const Termijn& termijn, std::string_view zone, std::string_view naam, std::string_view waarde,
                const TxtKijker& kijk, const WachtKlok& klok) {
    // Time comes from klok and the view from kijk, so the loop can be driven without real waiting
    // or real DNS.
    const auto begin = klok.nu();
    while (true) {
        DNSBlik blik = kijk(termijn, zone, naam, waarde);
        // Tested before the limits, so a record that shows up in a late look still counts as
        // success.
        if (blik.zichtbaar) return {};
        auto verstreken = klok.nu() - begin;
        // Without name servers to ask, Let's Encrypt has to find the record by itself.
        if (!blik.serversGevonden && verstreken >= kZonderServers) return {};
        // Here the last look did find name servers; without them the 60 s rule above has already
        // returned.
        if (verstreken >= kGrens)
            return fout(text::Format("het TXT-record %s is na %s nog niet bij de nameservers van %s te zien",
                                     {naam, duurTekst(kGrens), zone}),
                        FoutSoort::tijdslimiet);
        if (!klok.wacht(kTussenpoos, termijn)) return fout(termijn.TijdOp());
    }
}

}  // namespace orvanta::acme::intern
