// A small ACME server of the tests on loopback (plain HTTP) for the protocol's edges
// that pebble does not produce on request, and a leaf of a test authority.
#pragma once

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "acme/acme.h"
#include "crypto/crypto.h"
#include "http/server.h"
#include "tlscert/tlscert.h"

namespace orvanta::acme::test {

using Json = nlohmann::json;

// Plays one fixed account, order and authorisation. Without uitgifte the authorisation is pending
// until a check is asked for and invalid from then on. With uitgifte it is valid at once, and the
// order goes from "ready" to "valid" when it is finalised. Neither signatures nor nonces are
// verified; the nonces are only recorded.
class KleineAcme {
  public:
    explicit KleineAcme(Json challenges) : challenges_(std::move(challenges)) {
        server_ = std::make_unique<http::Server>([this](http::Request& r, http::ResponseWriter& w) { behandel(r, w); });
        // Port 0 lets the system pick a free port. The base address is known only after Listen,
        // and the URLs in the answers are built from it.
        basis_ = "http://127.0.0.1:" + std::to_string(server_->Listen("127.0.0.1", 0).value());
    }
    std::string Directory() const { return basis_ + "/dir"; }
    // Per POST: its path and the nonce it carried.
    std::vector<std::pair<std::string, std::string>> Posts() {
        std::lock_guard lock(m_);
        return posts_;
    }
    // Whether the key authorisation of a token was pending when its check was asked for.
    std::map<std::string, bool> OpenBijControle() {
        std::lock_guard lock(m_);
        return open_;
    }
    // Refuses only the very first POST. The refusal carries a fresh nonce like other answers, so a
    // retry appears as the second entry in Posts(). Set this and uitgifte before a client starts,
    // since handlers read them without the lock.
    bool weigerEersteNonce = false;
    // When set, the order is settled without a check and finalised: given the key of the
    // request, it returns the chain the CA hands out.
    std::function<std::string(EVP_PKEY*)> uitgifte;

  private:
    // The nonces count up as "n1", "n2" and so on. Headers have to be set before WriteHeader;
    // locatie is a path that gets the base address in front.
    void antwoord(http::ResponseWriter& w, int status, const Json& j, std::string locatie = {}) {
        w.Header().Set("Replay-Nonce", "n" + std::to_string(++nonces_));
        if (!locatie.empty()) w.Header().Set("Location", basis_ + locatie);
        w.Header().Set("Content-Type", "application/json");
        w.WriteHeader(status);
        w.Write(j.dump());
    }

    void behandel(http::Request& r, http::ResponseWriter& w) {
        // The directory and the nonce are answered before the body is parsed, because those
        // requests carry no JWS. What comes after is treated as a signed POST.
        if (r.path == "/dir")
            return antwoord(w, 200,
                            {{"newNonce", basis_ + "/nonce"},
                             {"newAccount", basis_ + "/account"},
                             {"newOrder", basis_ + "/order"}});
        if (r.path == "/nonce") return antwoord(w, 200, Json::object());
        auto jws = Json::parse(r.ReadBody(1 << 20).value_or("{}"));
        // Only the protected header is decoded here, for the nonce to record; the payload is read
        // at finalisation.
        auto kop = Json::parse(
            crypto::Base64Decode(jws["protected"].get<std::string>(), crypto::Base64Form::RawUrl).value_or("{}"));
        bool eerste;
        {
            std::lock_guard lock(m_);
            // Test and insertion share one lock, so no two simultaneous requests can both count as
            // the first.
            eerste = posts_.empty();
            posts_.push_back({r.path, kop.value("nonce", "")});
        }
        if (eerste && weigerEersteNonce)
            return antwoord(w, 400,
                            {{"type", "urn:ietf:params:acme:error:badNonce"}, {"detail", "JWS has an invalid nonce"}});
        if (r.path == "/account") return antwoord(w, 201, {{"status", "valid"}}, "/acct/1");
        if (r.path == "/order")
            return antwoord(w, 201,
                            {{"status", "pending"},
                             {"authorizations", {basis_ + "/authz/1"}},
                             {"finalize", basis_ + "/finalize/1"}},
                            "/order/1");
        // These answers come before the general ones below, so with uitgifte set the pending
        // authorisation is not reached.
        if (uitgifte) {
            if (r.path == "/authz/1")
                return antwoord(w, 200,
                                {{"status", "valid"},
                                 {"identifier", {{"type", "dns"}, {"value", "x"}}},
                                 {"challenges", Json::array()}});
            if (r.path == "/finalize/1") {
                auto payload = Json::parse(
                    crypto::Base64Decode(jws["payload"].get<std::string>(), crypto::Base64Form::RawUrl).value());
                std::string der =
                    crypto::Base64Decode(payload["csr"].get<std::string>(), crypto::Base64Form::RawUrl).value();
                // d2i advances the pointer it gets, so it receives a separate one.
                const auto* p = reinterpret_cast<const unsigned char*>(der.data());
                X509_REQ* req = d2i_X509_REQ(nullptr, &p, static_cast<long>(der.size()));
                // The key is borrowed from the request and ends with X509_REQ_free. uitgifte
                // therefore runs first and must neither free nor keep it.
                keten_ = uitgifte(X509_REQ_get0_pubkey(req));
                X509_REQ_free(req);
                // Set after keten_ is filled, so a poll that reads "valid" can fetch the finished
                // chain.
                afgerond_ = true;
            }
            if (r.path == "/order/1" || r.path == "/finalize/1")
                return antwoord(w, 200,
                                {{"status", afgerond_ ? "valid" : "ready"},
                                 {"authorizations", {basis_ + "/authz/1"}},
                                 {"finalize", basis_ + "/finalize/1"},
                                 {"certificate", basis_ + "/cert/1"}},
                                "/order/1");
            if (r.path == "/cert/1") {
                // Written out here because antwoord sends JSON and this body is PEM; the nonce
                // still has to be included.
                w.Header().Set("Replay-Nonce", "n" + std::to_string(++nonces_));
                w.Header().Set("Content-Type", "application/pem-certificate-chain");
                w.WriteHeader(200);
                w.Write(keten_);
                return;
            }
        }
        if (r.path == "/authz/1") {
            // The stored URLs are paths. The base address is added in a copy, otherwise a second
            // request would prefix it twice.
            Json cs = challenges_;
            for (auto& c : cs) c["url"] = basis_ + c["url"].get<std::string>();
            return antwoord(w, 200,
                            {{"status", gecontroleerd_ ? "invalid" : "pending"},
                             {"identifier", {{"type", "dns"}, {"value", "desk.example.org"}}},
                             {"challenges", cs}});
        }
        if (r.path.starts_with("/chal/")) {
            // Cuts off the 6 characters of "/chal/", so "/chal/abc" gives "abc". The challenges
            // handed to the constructor need URLs that end in their token.
            std::string token = r.path.substr(6);
            {
                std::lock_guard lock(m_);
                // Looked up while the request is being handled, so it shows whether the client had
                // its answer ready before asking for the check.
                open_[token] = Uitdaging(token).has_value();
            }
            // From here on the authorisation reads "invalid", which lets a test follow the path of
            // a failed check.
            gecontroleerd_ = true;
            return antwoord(w, 200, {{"status", "processing"}});
        }
        antwoord(w, 404, {{"type", "urn:ietf:params:acme:error:malformed"}, {"detail", "onbekend"}});
    }

    Json challenges_;
    std::unique_ptr<http::Server> server_;
    std::string basis_;
    // The counter and the two flags are used outside m_, hence atomic.
    std::atomic<int> nonces_{0};
    std::atomic<bool> gecontroleerd_{false};
    std::atomic<bool> afgerond_{false};
    std::string keten_;
    std::mutex m_;
    std::vector<std::pair<std::string, std::string>> posts_;  // guarded by m_
    std::map<std::string, bool> open_;                        // guarded by m_
};

// A leaf for `pub`, made for `naam` and valid from `van` to `tot`, signed by `ca`, followed by `ca`.
inline std::string blad(EVP_PKEY* pub, const std::string& naam, std::time_t van, std::time_t tot,
                        const tlscert::PemPaar& ca) {
    auto caCert = tlscert::LeesCertificaat(ca.cert).value();
    auto caSleutel = tlscert::LeesSleutel(ca.sleutel).value();
    X509* x = X509_new();
    // Versions count from zero: 2 means X.509 v3, which the extension below requires.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 7);
    ASN1_TIME_set(X509_getm_notBefore(x), van);
    ASN1_TIME_set(X509_getm_notAfter(x), tot);
    X509_set_pubkey(x, pub);
    // The issuer must equal the subject of the CA certificate for the chain to link up.
    X509_set_issuer_name(x, X509_get_subject_name(caCert.get()));
    X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(naam.c_str()), -1, -1, 0);
    // Clients match the host name against this extension. X509_add_ext stores a copy, so the
    // original is freed here.
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, ("DNS:" + naam).c_str());
    X509_add_ext(x, san, -1);
    X509_EXTENSION_free(san);
    // Comes last because the signature covers all fields set above; a later change would
    // invalidate it.
    X509_sign(x, caSleutel.get(), EVP_sha256());
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, x);
    char* data = nullptr;
    // The data still belongs to the BIO, so it is copied into pem before BIO_free.
    long n = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    X509_free(x);
    return pem + ca.cert;
}

}  // namespace orvanta::acme::test
