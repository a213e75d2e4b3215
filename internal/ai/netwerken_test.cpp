/*
 * Tests the reading of network lists through their stored text, which checks parsing, clearing of
 * host bits and formatting in one comparison. A second test reads that stored text again.
 */
#include "ai/netwerken.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orvanta::ai {
namespace {

using ::testing::IsEmpty;

TEST(LeesNetwerken, EntriesBecomeNetworksOrAreRefused) {
    struct Geval {
        std::string_view invoer;
        std::string_view tekst;  // the accepted networks as stored
        std::vector<std::string> geweigerd;
    } gevallen[] = {
        {"192.168.10.5/24\n10.0.5.20", "192.168.10.0/24\n10.0.5.20/32", {}},
        {"192.168.10.5/24 10.0.0.0/7;10.0.5.20", "192.168.10.0/24\n10.0.5.20/32", {"10.0.0.0/7"}},
        {" 172.16.0.0/12,\t\r\n,; 10.1.2.3/8 ", "172.16.0.0/12\n10.0.0.0/8", {}},
        {"fd12:3456:789a::1/48, ::1", "fd12:3456:789a::/48\n::1/128", {}},
        {"2001:db8::/7", "", {"2001:db8::/7"}},
        {"intranet 10.0.0.300 10.0.0.1/33 10.0.0.1/ 10.0.0.1/x 010.0.0.1 fe80::1%eth0 /24",
         "",
         {"intranet", "10.0.0.300", "10.0.0.1/33", "10.0.0.1/", "10.0.0.1/x", "010.0.0.1", "fe80::1%eth0", "/24"}},
        {"10.20.30.40/13", "10.16.0.0/13", {}},
        {"10.0.0.0/8, 192.168.1.7/24;fd00::1 abc 1.2.3.4/4",
         "10.0.0.0/8\n192.168.1.0/24\nfd00::1/128",
         {"abc", "1.2.3.4/4"}},
        {"::ffff:10.1.2.3", "10.1.2.3/32", {}},
        {"", "", {}},
    };
    for (const auto& g : gevallen) {
        auto uit = LeesNetwerken(g.invoer);
        EXPECT_EQ(NetwerkenTekst(uit.netwerken), g.tekst) << g.invoer;
        EXPECT_EQ(uit.geweigerd, g.geweigerd) << g.invoer;
    }
}

TEST(LeesNetwerken, StoredTextReadsBackUnchanged) {
    auto eerst = LeesNetwerken("192.168.1.77/20\n2001:db8:1::5/64\n8.8.8.8");
    ASSERT_THAT(eerst.geweigerd, IsEmpty());
    auto tweede = LeesNetwerken(NetwerkenTekst(eerst.netwerken));
    EXPECT_EQ(tweede.netwerken, eerst.netwerken);
    EXPECT_THAT(tweede.geweigerd, IsEmpty());
}

}  // namespace
}  // namespace orvanta::ai
