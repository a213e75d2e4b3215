// Fakes of the outside services of an order, all on 127.0.0.1 with ports the
// system picks: a small DNS server authoritative for the test zones, and the
// Cloudflare v4 and TransIP v6 APIs, which write their records into that DNS
// server (and into pebble-challtestsrv when one is given).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "crypto/crypto.h"
#include "http/client.h"
#include "http/server.h"

namespace orvanta::acme::testfakes {

// Makes one key of the spellings of a DNS name: "A.b.C." and "a.b.c" both become "a.b.c". Only one
// final dot is removed.
inline std::string klein(std::string_view s) {
    std::string u(s);
    if (!u.empty() && u.back() == '.') u.pop_back();
    std::transform(u.begin(), u.end(), u.begin(), [](unsigned char c) { return std::tolower(c); });
    return u;
}

// Authoritative for its zones: NS answers "ns1.<zone>" and "ns2.<zone>", both at
// 127.0.0.1 (this server); TXT answers from the records put in. A hidden zone
// keeps its records to itself (a provider whose name servers lag behind).
class FakeDNS {
  public:
    // Binding to port 0 lets the system pick a free port, which getsockname then reads back. The
    // thread starts last, when the socket and the port are set.
    FakeDNS() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), len), 0);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::jthread([this](std::stop_token stop) { loop(stop); });
    }
    // The loop must have ended before the socket is closed, since it polls and reads that
    // descriptor. The join waits for at most about one poll period plus the question in hand.
    ~FakeDNS() {
        thread_.request_stop();
        thread_.join();
        ::close(fd_);
    }
    int Poort() const { return port_; }
    std::string Adres() const { return "127.0.0.1:" + std::to_string(port_); }

    // Calling this again for the same zone replaces its hidden flag.
    void Zone(std::string zone, bool verborgen = false) {
        std::lock_guard lock(m_);
        zones_[klein(zone)] = verborgen;
    }
    // Values are added to the name, not replaced, so the same value put in twice is stored twice.
    void ZetTXT(std::string_view naam, std::string waarde) {
        std::lock_guard lock(m_);
        txt_[klein(naam)].push_back(std::move(waarde));
    }
    // Removes every copy of the value. The lookup creates an empty list for an unknown name, so
    // the last line also cleans that up and no name stays without values.
    void WisTXT(std::string_view naam, std::string_view waarde) {
        std::lock_guard lock(m_);
        auto& lijst = txt_[klein(naam)];
        std::erase(lijst, std::string(waarde));
        if (lijst.empty()) txt_.erase(klein(naam));
    }
    std::vector<std::string> TXT(std::string_view naam) {
        std::lock_guard lock(m_);
        auto it = txt_.find(klein(naam));
        return it == txt_.end() ? std::vector<std::string>{} : it->second;
    }
    // Counts names, not values: two values under one name count as one.
    size_t AantalRecords() {
        std::lock_guard lock(m_);
        return txt_.size();
    }

  private:
    // Writes a name in DNS wire form, each label after its length byte and a zero at the end:
    // "b.c" becomes 1 'b' 1 'c' 0. The length takes a single byte and names are not compressed.
    static void naam(std::string& uit, std::string_view n) {
        size_t begin = 0;
        while (begin < n.size()) {
            size_t punt = n.find('.', begin);
            if (punt == std::string_view::npos) punt = n.size();
            uit += static_cast<char>(punt - begin);
            uit.append(n.substr(begin, punt - begin));
            begin = punt + 1;
        }
        uit += '\0';
    }
    // Appends one resource record. The ten bytes after the name are the type, class IN, a TTL of
    // zero and the data length, each number with its high byte first.
    static void record(std::string& uit, std::string_view n, int type, const std::string& data) {
        naam(uit, n);
        uint8_t kop[10] = {0, uint8_t(type), 0, 1, 0, 0, 0, 0, uint8_t(data.size() >> 8), uint8_t(data.size())};
        uit.append(reinterpret_cast<char*>(kop), sizeof kop);
        uit += data;
    }
    // The zone that `n` lies in (itself included), when it is one of ours.
    std::optional<std::pair<std::string, bool>> zoneVan(const std::string& n) {
        // The added dot keeps the match on label borders: "xb.c" does not lie in "b.c". The first
        // match in map order wins, and the caller must hold m_.
        for (const auto& [zone, verborgen] : zones_)
            if (n == zone || n.ends_with("." + zone)) return std::make_pair(zone, verborgen);
        return std::nullopt;
    }

    // Builds the reply to one question, or an empty string when the packet is too short to answer,
    // in which case the loop sends nothing.
    std::string antwoord(const std::string& vraag) {
        // A 12-byte header, at least one byte of name, and two bytes each for type and class make
        // 17.
        if (vraag.size() < 17) return {};
        std::string n;
        // The question's name starts right after the 12-byte header.
        size_t p = 12;
        while (p < vraag.size() && vraag[p] != 0) {
            // Each label is a length byte followed by that many characters. When the length runs
            // past the packet, append stops at its end and p ends up beyond it, which the check
            // after the loop catches.
            size_t len = static_cast<uint8_t>(vraag[p]);
            if (!n.empty()) n += '.';
            n.append(vraag, p + 1, len);
            p += len + 1;
        }
        // p stands on the zero that ends the name; that byte, the type and the class must still
        // fit.
        if (p + 5 > vraag.size()) return {};
        int type = static_cast<uint8_t>(vraag[p + 1]) << 8 | static_cast<uint8_t>(vraag[p + 2]);
        n = klein(n);
        std::string records;
        int aantal = 0;
        // Held until the reply is complete, because the zones and the records are both read below
        // while the test thread may change them.
        std::lock_guard lock(m_);
        auto zone = zoneVan(n);
        // Only the zone name itself has name servers, and a hidden zone answers here as well.
        // Asking NS for "a.b.c" when the zone is "b.c" gives an answer without records.
        if (type == 2 && zones_.contains(n)) {  // NS
            for (std::string ns : {"ns1." + n, "ns2." + n}) {
                std::string data;
                naam(data, ns);
                record(records, n, 2, data), ++aantal;
            }
        } else if (type == 1 && zone && n.starts_with("ns")) {  // A of a name server
            record(records, n, 1, std::string("\x7f\0\0\x01", 4)), ++aantal;
        } else if (type == 16 && zone && !zone->second && txt_.contains(n)) {
            for (const auto& w : txt_[n]) {
                // TXT data starts with a length byte of its own, so one value can hold at most 255
                // bytes.
                std::string data(1, static_cast<char>(w.size()));
                data += w;
                record(records, n, 16, data), ++aantal;
            }
        }
        // Repeats the header and the question, and leaves out whatever followed them, such as an
        // EDNS record. The counts for authority and additional records are therefore set to zero
        // below.
        std::string uit = vraag.substr(0, p + 5);
        uit[2] = static_cast<char>(0x84 | (vraag[2] & 0x01));  // answer, authoritative, RD echoed
        uit[3] = zone ? 0 : 3;                                 // NXDOMAIN outside our zones
        // The answer count is two bytes; only the low one is used, which allows up to 255 records.
        uit[6] = 0, uit[7] = static_cast<char>(aantal);
        uit[8] = uit[9] = uit[10] = uit[11] = 0;
        return uit + records;
    }

    void loop(std::stop_token stop) {
        while (!stop.stop_requested()) {
            pollfd p{fd_, POLLIN, 0};
            // The short timeout lets the loop notice a stop request even when no question comes
            // in.
            if (::poll(&p, 1, 50) <= 0) continue;
            char buf[1500];
            sockaddr_in van{};
            socklen_t len = sizeof van;
            ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&van), &len);
            if (n <= 0) continue;
            std::string uit = antwoord(std::string(buf, static_cast<size_t>(n)));
            // The reply goes back to the address the question came from, as UDP has no connection
            // to answer on.
            if (!uit.empty()) ::sendto(fd_, uit.data(), uit.size(), 0, reinterpret_cast<sockaddr*>(&van), len);
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::mutex m_;
    std::map<std::string, bool> zones_;                    // zone -> hidden; guarded by m_
    std::map<std::string, std::vector<std::string>> txt_;  // guarded by m_
    std::jthread thread_;
};

// Where a fake provider puts its records: the fake DNS and, when given, the
// management API of pebble-challtestsrv (where pebble looks for them).
struct Recordbord {
    // Borrowed: the DNS server must outlive each board that refers to it.
    FakeDNS& dns;
    std::string challtestsrv;  // "http://127.0.0.1:port" or empty

    void Zet(const std::string& naam, const std::string& waarde) {
        dns.ZetTXT(naam, waarde);
        // The management API is given the name in lower case with a final dot, whatever spelling
        // the provider used.
        challtest("/set-txt", {{"host", klein(naam) + "."}, {"value", waarde}});
    }
    void Wis(const std::string& naam, const std::string& waarde) {
        dns.WisTXT(naam, waarde);
        // This request carries only the host, not the value, whereas the DNS server above drops
        // just the one value.
        challtest("/clear-txt", {{"host", klein(naam) + "."}});
    }
    void challtest(const std::string& pad, const nlohmann::json& inhoud) {
        if (challtestsrv.empty()) return;
        http::ClientRequest req;
        req.method = "POST";
        req.url = challtestsrv + pad;
        req.Json(inhoud.dump());
        auto r = http::Send(req);
        // A failure here marks the test as failed but lets it run on.
        EXPECT_TRUE(r && r->Ok()) << pad;
    }
};

// A provider fake: one HTTP server on loopback that keeps what it was asked.
class FakeAPI {
  public:
    virtual ~FakeAPI() = default;
    std::string Basis() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Returns a copy made under the lock, so a test can go through it while the server notes
    // further requests.
    std::vector<std::string> Verzoeken() {
        std::lock_guard lock(m_);
        return verzoeken_;
    }

  protected:
    // Called by the derived constructors once their members are set. ASSERT_TRUE only leaves this
    // function, so after a failed Listen the port stays 0.
    void start(http::Handler h) {
        server_ = std::make_unique<http::Server>(std::move(h));
        auto p = server_->Listen("127.0.0.1", 0);
        ASSERT_TRUE(p.has_value());
        port_ = *p;
    }
    // Tests compare these lines literally: method, target with its query, and the body after a
    // space if there is one, as in "GET /client/v4/zones?name=b.c".
    void noteer(const http::Request& r, const std::string& inhoud) {
        std::lock_guard lock(m_);
        verzoeken_.push_back(r.method + " " + r.target + (inhoud.empty() ? "" : " " + inhoud));
    }
    static void json(http::ResponseWriter& w, int status, const nlohmann::json& j) {
        w.Header().Set("Content-Type", "application/json");
        w.WriteHeader(status);
        w.Write(j.dump());
    }

    std::unique_ptr<http::Server> server_;
    uint16_t port_ = 0;
    std::mutex m_;
    std::vector<std::string> verzoeken_;  // guarded by m_
};

// Cloudflare API v4 under "/client/v4".
class FakeCloudflare : public FakeAPI {
  public:
    enum class Stand { goed, weigertToken, geenJson };

    // The server starts in the body, after the members that the handler reads have been
    // initialised.
    FakeCloudflare(Recordbord bord, std::string token, std::set<std::string> zones)
        : bord_(std::move(bord)), token_(std::move(token)), zones_(std::move(zones)) {
        start([this](http::Request& r, http::ResponseWriter& w) { behandel(r, w); });
    }
    std::string Basis() const { return FakeAPI::Basis() + "/client/v4"; }
    // Atomic because the test changes it while the server may be handling a request.
    std::atomic<Stand> stand{Stand::goed};
    std::string idVoorvoegsel = "zone-";  // set before use

  private:
    void behandel(http::Request& r, http::ResponseWriter& w) {
        // Reads at most 1 MiB; a body that cannot be read counts as empty.
        std::string inhoud = r.ReadBody(1 << 20).value_or("");
        // Noted before any check, so refused requests show up in the list as well.
        noteer(r, inhoud);
        if (stand == Stand::geenJson) {
            w.Header().Set("Content-Type", "text/html");
            w.WriteHeader(502);
            w.Write("<html><body>502 Bad Gateway</body></html>");
            return;
        }
        // Two errors in one answer, to let tests see how the provider code joins several messages.
        if (stand == Stand::weigertToken || r.headers.Get("Authorization") != "Bearer " + token_)
            return json(w, 403,
                        {{"success", false},
                         {"errors",
                          {{{"code", 9109}, {"message", "Invalid access token"}},
                           {{"code", 10000}, {"message", "Authentication error"}}}},
                         {"result", nullptr}});
        // Takes for granted that the path starts with the prefix that Basis hands out.
        std::string pad = r.path.substr(std::string_view("/client/v4").size());
        if (r.method == "GET" && pad == "/zones") {
            std::string naam(r.query.Get("name"));
            nlohmann::json lijst = nlohmann::json::array();
            // An unknown zone is no error here: the answer is still 200, with an empty result
            // list.
            if (zones_.contains(naam)) lijst.push_back({{"id", idVoorvoegsel + naam}, {"name", naam}});
            return json(w, 200, {{"success", true}, {"errors", nlohmann::json::array()}, {"result", lijst}});
        }
        if (r.method == "POST" && pad.ends_with("/dns_records")) {
            auto j = nlohmann::json::parse(inhoud);
            std::string id = "rec-" + std::to_string(++volgend_);
            {
                // The lock covers only the map. Updating the board takes the DNS server's lock and
                // may send a request, so that happens after it is released.
                std::lock_guard lock(m_);
                records_[id] = {j["name"].get<std::string>(), j["content"].get<std::string>()};
            }
            bord_.Zet(j["name"].get<std::string>(), j["content"].get<std::string>());
            return json(w, 200, {{"success", true}, {"result", {{"id", id}}}});
        }
        if (r.method == "DELETE") {
            // The id is the last part of the path: ".../dns_records/rec-1" gives "rec-1".
            std::string id = pad.substr(pad.rfind('/') + 1);
            std::pair<std::string, std::string> rec;
            {
                std::lock_guard lock(m_);
                // A DELETE brings only the id, so the name and value to wipe come from what the
                // POST stored.
                rec = records_[id];
                records_.erase(id);
            }
            bord_.Wis(rec.first, rec.second);
            return json(w, 200, {{"success", true}, {"result", {{"id", id}}}});
        }
        json(w, 404, {{"success", false}, {"errors", {{{"code", 7003}, {"message", "No route"}}}}});
    }

    Recordbord bord_;
    std::string token_;
    std::set<std::string> zones_;
    std::atomic<int> volgend_{0};
    std::map<std::string, std::pair<std::string, std::string>> records_;  // guarded by m_
};

// TransIP API v6 under "/v6". Sign-in checks the RSA-SHA512 signature over the
// exact body bytes against the public key of the account.
class FakeTransIP : public FakeAPI {
  public:
    // The public key is borrowed, not copied or freed: the caller must keep it alive as long as
    // this fake.
    FakeTransIP(Recordbord bord, std::string login, EVP_PKEY* publiek, std::set<std::string> zones)
        : bord_(std::move(bord)), login_(std::move(login)), publiek_(publiek), zones_(std::move(zones)) {
        start([this](http::Request& r, http::ResponseWriter& w) { behandel(r, w); });
    }
    std::string Basis() const { return FakeAPI::Basis() + "/v6"; }
    // Refuse sign-ins with "global_key" true (a key bound to a whitelist) or all of them.
    std::atomic<bool> weigerGlobaal{false}, weigerAlles{false};

  private:
    // Checks the body as received, before any parsing: serialising it again could change the bytes
    // and break a good signature. Text that is not base64 counts as a wrong signature.
    bool handtekeningKlopt(const std::string& inhoud, std::string_view handtekening) {
        auto sig = crypto::Base64Decode(handtekening);
        if (!sig) return false;
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        return EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha512(), nullptr, publiek_) == 1 &&
               EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig->data()), sig->size(),
                                reinterpret_cast<const unsigned char*>(inhoud.data()), inhoud.size()) == 1;
    }

    void behandel(http::Request& r, http::ResponseWriter& w) {
        std::string inhoud = r.ReadBody(1 << 20).value_or("");
        noteer(r, inhoud);
        std::string pad = r.path.substr(std::string_view("/v6").size());
        if (r.method == "POST" && pad == "/auth") {
            // The signature comes before the login, so a stranger who signs with the right key
            // gets "Unknown login" and not "Invalid signature".
            if (!handtekeningKlopt(inhoud, r.headers.Get("Signature")))
                return json(w, 401, {{"error", "Invalid signature"}});
            auto j = nlohmann::json::parse(inhoud);
            if (j["login"] != login_) return json(w, 401, {{"error", "Unknown login"}});
            if (weigerAlles || (weigerGlobaal && j["global_key"] == true))
                return json(w, 403, {{"error", "Remote IP is not whitelisted for this key"}});
            // The token holds the nonce, so each sign-in gets a different one. Later requests are
            // checked on the "tok-" prefix only.
            return json(w, 201, {{"token", "tok-" + j["nonce"].get<std::string>()}});
        }
        if (!r.headers.Get("Authorization").starts_with("Bearer tok-")) return json(w, 401, {{"error", "No token"}});
        // "/domains/<zone>/dns"
        std::string zone = pad.starts_with("/domains/") ? pad.substr(9, pad.rfind("/dns") - 9) : "";
        // For "/domains/b.c/dns" the cut skips 9 characters and keeps 3, giving "b.c". Another
        // kind of path gives an empty zone.
        if (!zones_.contains(zone)) return json(w, 404, {{"error", "Domain not found"}});
        // The status alone says that the account has this domain; the entry list stays empty even
        // after a POST.
        if (r.method == "GET") return json(w, 200, {{"dnsEntries", nlohmann::json::array()}});
        auto e = nlohmann::json::parse(inhoud)["dnsEntry"];
        // Entries carry a name relative to the zone: "_acme-challenge.a" in "b.c" becomes
        // "_acme-challenge.a.b.c" for the board.
        std::string volledig = e["name"].get<std::string>() + "." + zone;
        if (r.method == "POST") bord_.Zet(volledig, e["content"].get<std::string>());
        // The delete names the entry by its full content instead of an id, so this fake needs no
        // list of records.
        if (r.method == "DELETE") bord_.Wis(volledig, e["content"].get<std::string>());
        w.WriteHeader(r.method == "POST" ? 201 : 204);
    }

    Recordbord bord_;
    std::string login_;
    EVP_PKEY* publiek_;
    std::set<std::string> zones_;
};

}  // namespace orvanta::acme::testfakes
