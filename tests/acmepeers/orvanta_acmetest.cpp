// The desk program for the HTTPS wizard's browser test: the real program, with the
// ACME directory, the Cloudflare API and the DNS resolver pointed at the test's own
// servers (pebble from run.sh, and a DNS server and Cloudflare stand-in in this
// process). The shipped program has no such switch: its outside addresses are constants.
#include <cstdlib>
#include <string>
#include <vector>

#include "acme/testadressen.h"
#include "acme/testfakes.h"
#include "orvanta/hoofd.h"

namespace {

std::string omgeving(const char* naam) {
    const char* w = std::getenv(naam);
    return w ? w : "";
}

}  // namespace

int main(int argc, char** argv) {
    using namespace orvanta::acme;
    testfakes::FakeDNS dns;
    dns.Zone("test.example");
    testfakes::FakeCloudflare cloudflare{
        testfakes::Recordbord{dns, omgeving("ACME_CHALLTESTSRV")}, "cf-token", {"test.example"}};
    intern::ZetAdressenVoorTests({.directory = omgeving("ACME_DIRECTORY"),
                                  .cloudflare = cloudflare.Basis(),
                                  .resolver = dns.Adres(),
                                  .naamserverPoort = dns.Poort(),
                                  .caBestand = omgeving("ACME_CA")});
    std::vector<std::string> args(argv + 1, argv + argc);
    return orvanta::app::hoofd(argc > 0 ? argv[0] : "orvanta", args);
}
