// The two DNS providers against their fakes on loopback, and the look at the
// name servers against the fake DNS server.
#include <openssl/rsa.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "acme/acme.h"
#include "acme/intern.h"
#include "acme/testadressen.h"
#include "acme/testfakes.h"

namespace orvanta::acme {
namespace {

using namespace std::chrono_literals;
using testfakes::FakeCloudflare;
using testfakes::FakeDNS;
using testfakes::FakeTransIP;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Its candidate zones are "a.b.c" and "b.c". The provider fakes know only the second, so a
// successful set goes through one miss before the hit.
const std::string kRecord = "_acme-challenge.a.b.c";

// Each test gets its own DNS server and provider fakes, with the process-wide addresses pointed at
// them before the test body runs.
class Providers : public ::testing::Test {
  protected:
    void SetUp() override {
        dns.Zone("b.c");
        // A hidden zone: its name servers can be found, but its TXT records are not served.
        dns.Zone("traag.c", true);
        intern::ZetAdressenVoorTests({.directory = "http://127.0.0.1:1/niet-gebruikt",
                                      .cloudflare = cloudflare.Basis(),
                                      .transip = transip.Basis(),
                                      .resolver = dns.Adres(),
                                      .naamserverPoort = dns.Poort()});
    }
    // The addresses are global to the process, so they are put back here to keep one test from
    // steering the next.
    void TearDown() override { intern::ZetAdressenVoorTests({}); }

    // Generating an RSA key is slow, so all tests share this one. TransIP takes ownership of the
    // key it gets, which is why tests hand it a duplicate; the fake only borrows the pointer.
    static tlscert::Sleutel& rsa() {
        static tlscert::Sleutel sleutel(EVP_RSA_gen(2048));
        return sleutel;
    }

    // dns comes first because both provider fakes keep a reference to it: members are built in
    // this order and destroyed in reverse.
    FakeDNS dns;
    FakeCloudflare cloudflare{{dns, ""}, "geheim-token", {"b.c"}};
    FakeTransIP transip{{dns, ""}, "klant", rsa().get(), {"b.c"}};
};

TEST_F(Providers, CloudflareZetHetRecordInDeZoneDieHetKentEnRuimtHetOp) {
    Cloudflare cf("geheim-token");
    auto gezet = cf.ZetTXT(Termijn::Over(10s), kRecord, "waarde-1");
    ASSERT_TRUE(gezet.has_value()) << gezet.error().tekst();
    EXPECT_EQ(gezet->zone, "b.c");
    EXPECT_THAT(dns.TXT(kRecord), ElementsAre("waarde-1"));
    auto verzoeken = cloudflare.Verzoeken();
    // Two zone lookups, where "a.b.c" finds nothing and "b.c" matches, followed by the POST that
    // adds the record.
    ASSERT_EQ(verzoeken.size(), 3u);
    EXPECT_EQ(verzoeken[0], "GET /client/v4/zones?name=a.b.c");
    EXPECT_EQ(verzoeken[1], "GET /client/v4/zones?name=b.c");
    EXPECT_THAT(verzoeken[2], StartsWith("POST /client/v4/zones/zone-b.c/dns_records "));
    EXPECT_THAT(verzoeken[2], HasSubstr(R"("name":"_acme-challenge.a.b.c")"));
    EXPECT_THAT(verzoeken[2], HasSubstr(R"("ttl":60)"));

    // The removal has finished when the call returns, so the DNS server can be checked right after
    // it.
    gezet->verwijder();
    EXPECT_TRUE(dns.TXT(kRecord).empty());
    EXPECT_THAT(cloudflare.Verzoeken().back(), StartsWith("DELETE /client/v4/zones/zone-b.c/dns_records/rec-"));
}

TEST_F(Providers, CloudflareIdsBlijvenBinnenHunPad) {
    // Zone ids come from the API's answer and end up in a URL path. With "../../x?y=b.c" as the
    // id, each slash must arrive as %2F and the question mark as %3F, or the request would reach
    // another path or gain a query.
    cloudflare.idVoorvoegsel = "../../x?y=";
    auto gezet = Cloudflare("geheim-token").ZetTXT(Termijn::Over(10s), kRecord, "w");
    ASSERT_TRUE(gezet.has_value()) << gezet.error().tekst();
    gezet->verwijder();
    auto verzoeken = cloudflare.Verzoeken();
    EXPECT_THAT(verzoeken[2], StartsWith("POST /client/v4/zones/..%2F..%2Fx%3Fy=b.c/dns_records "));
    EXPECT_THAT(verzoeken[3], StartsWith("DELETE /client/v4/zones/..%2F..%2Fx%3Fy=b.c/dns_records/rec-"));
}

TEST_F(Providers, TransIPMeldtZichAanMetEenGeldigeHandtekeningEnGebruiktDeRelatieveNaam) {
    TransIP t("klant", tlscert::Sleutel(EVP_PKEY_dup(rsa().get())));
    auto gezet = t.ZetTXT(Termijn::Over(10s), kRecord, "waarde-2");
    ASSERT_TRUE(gezet.has_value()) << gezet.error().tekst();
    EXPECT_EQ(gezet->zone, "b.c");
    EXPECT_THAT(dns.TXT(kRecord), ElementsAre("waarde-2"));
    auto verzoeken = transip.Verzoeken();
    // One sign-in, a lookup that misses on "a.b.c", one that hits on "b.c", and the POST.
    ASSERT_EQ(verzoeken.size(), 4u);
    EXPECT_THAT(verzoeken[0], HasSubstr(R"("global_key":true)"));
    EXPECT_EQ(verzoeken[1], "GET /v6/domains/a.b.c/dns");
    EXPECT_EQ(verzoeken[2], "GET /v6/domains/b.c/dns");
    // The body can be compared as plain text because nlohmann::json writes object keys in sorted
    // order. The name is relative to the zone: "_acme-challenge.a" plus "b.c" gives the full
    // record name.
    EXPECT_EQ(
        verzoeken[3],
        R"(POST /v6/domains/b.c/dns {"dnsEntry":{"content":"waarde-2","expire":60,"name":"_acme-challenge.a","type":"TXT"}})");
    gezet->verwijder();
    EXPECT_TRUE(dns.TXT(kRecord).empty());
}

TEST_F(Providers, TransIPProbeertZonderGlobaleSleutelAlsDieWordtGeweigerd) {
    // The fake now answers 403 to a sign-in with global_key true and accepts the second one with
    // false.
    transip.weigerGlobaal = true;
    TransIP t("klant", tlscert::Sleutel(EVP_PKEY_dup(rsa().get())));
    auto gezet = t.ZetTXT(Termijn::Over(10s), kRecord, "w");
    ASSERT_TRUE(gezet.has_value()) << gezet.error().tekst();
    gezet->verwijder();
    auto verzoeken = transip.Verzoeken();
    // A noted request reads "POST /v6/auth {...}", so the first brace is where the JSON body
    // starts.
    auto eerste = nlohmann::json::parse(verzoeken[0].substr(verzoeken[0].find('{')));
    auto tweede = nlohmann::json::parse(verzoeken[1].substr(verzoeken[1].find('{')));
    EXPECT_EQ(eerste["global_key"], true);
    EXPECT_EQ(tweede["global_key"], false);
    // The second attempt needs a nonce of its own, and its label must follow that nonce, not the
    // first one.
    EXPECT_NE(eerste["nonce"], tweede["nonce"]);
    EXPECT_EQ(tweede["label"], "Orvanta " + tweede["nonce"].get<std::string>().substr(0, 8));
    EXPECT_EQ(tweede["expiration_time"], "30 minutes");
}

TEST_F(Providers, Foutteksten) {
    struct Geval {
        std::string naam;
        std::function<Uitkomst<GezetRecord>()> zet;
        std::string tekst;
    };
    // The fake's mode is set inside the returned function, when the case runs. Setting it while
    // the table is built would leave every case with the mode of the last row.
    auto cf = [this](std::string token, FakeCloudflare::Stand stand, std::string record = kRecord) {
        return [this, token, stand, record] {
            cloudflare.stand = stand;
            return Cloudflare(token).ZetTXT(Termijn::Over(10s), record, "w");
        };
    };
    // As with cf, the refusal flag is set when the case runs, so the "vreemde" row turns it off
    // again after the row before it.
    auto tr = [this](std::string login, bool weigerAlles) {
        return [this, login, weigerAlles] {
            transip.weigerAlles = weigerAlles;
            return TransIP(login, tlscert::Sleutel(EVP_PKEY_dup(rsa().get()))).ZetTXT(Termijn::Over(10s), kRecord, "w");
        };
    };
    using S = FakeCloudflare::Stand;
    for (const Geval& g : std::vector<Geval>{
             {"token geweigerd", cf("fout-token", S::goed),
              "Cloudflare weigert het API-token: Invalid access token; Authentication error"},
             {"geen JSON", cf("geheim-token", S::geenJson), "Cloudflare: onverwacht antwoord (502 Bad Gateway)"},
             {"onbekende zone", cf("geheim-token", S::goed, "_acme-challenge.desk.elders.nl"),
              "het domein van desk.elders.nl staat niet in dit Cloudflare-account, of het token mag er niet bij"},
             {"transip weigert beide", tr("klant", true),
              "aanmelden bij TransIP mislukt: TransIP: Remote IP is not whitelisted for this key"},
             {"transip onbekende login", tr("vreemde", false), "aanmelden bij TransIP mislukt: TransIP: Unknown login"},
         }) {
        auto r = g.zet();
        ASSERT_FALSE(r.has_value()) << g.naam;
        EXPECT_EQ(r.error().tekst(), g.tekst) << g.naam;
    }
    // No failed case may leave a record behind in DNS.
    EXPECT_EQ(dns.AantalRecords(), 0u);

    // Ports where no server is expected to listen replace the fakes, so both providers fail on the
    // connection instead of on an answer. TearDown undoes this too.
    intern::ZetAdressenVoorTests({.directory = "http://127.0.0.1:1/x",
                                  .cloudflare = "http://127.0.0.1:1/client/v4",
                                  .transip = "http://127.0.0.1:1/v6",
                                  .resolver = dns.Adres()});
    auto r = Cloudflare("t").ZetTXT(Termijn::Over(5s), kRecord, "w");
    EXPECT_THAT(r.error().tekst(), StartsWith("Cloudflare is niet bereikbaar: "));
    r = TransIP("klant", tlscert::Sleutel(EVP_PKEY_dup(rsa().get()))).ZetTXT(Termijn::Over(5s), kRecord, "w");
    EXPECT_THAT(r.error().tekst(), StartsWith("TransIP is niet bereikbaar: "));
}

TEST_F(Providers, EenBlikOpDeNaamservers) {
    // Two values under one name: the wanted value has to be found beside another one, as happens
    // when several orders share a record name.
    dns.ZetTXT(kRecord, "andere");
    dns.ZetTXT(kRecord, "goed");
    dns.ZetTXT("_acme-challenge.x.traag.c", "goed");
    // The pair holds whether the value is visible and whether name servers were found, in that
    // order.
    auto kijk = [](std::string_view zone, std::string_view naam) {
        auto b = intern::TxtOveral(Termijn::Over(5s), zone, naam, "goed");
        return std::make_pair(b.zichtbaar, b.serversGevonden);
    };
    EXPECT_EQ(kijk("b.c", kRecord), std::make_pair(true, true));
    EXPECT_EQ(kijk("b.c", "_acme-challenge.z.b.c"), std::make_pair(false, true));
    // The record exists but the zone is hidden: servers are found, the value is not. The unknown
    // zone below lacks even the servers.
    EXPECT_EQ(kijk("traag.c", "_acme-challenge.x.traag.c"), std::make_pair(false, true));
    EXPECT_EQ(kijk("onbekend.c", "_acme-challenge.x.onbekend.c"), std::make_pair(false, false));
}

}  // namespace
}  // namespace orvanta::acme
