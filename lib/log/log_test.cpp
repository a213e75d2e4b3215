/*
 * Checks the time prefix against a fixed moment and time zone, then the path from Line() to a sink
 * while four threads log at once.
 */
#include "log/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <thread>
#include <vector>

namespace orvanta::log {
namespace {

struct Capture : Sink {
    std::vector<std::string> lines;
    // Needs no lock of its own: the logger calls it under its mutex, and the test reads lines
    // after the threads have joined.
    void WriteLine(std::string_view line) override { lines.emplace_back(line); }
};

TEST(Log, PrefixIsLocalDateAndTime) {
    setenv("TZ", "Europe/Amsterdam", 1);
    tzset();
    // 2026-03-01 13:05:09 UTC is 14:05:09 in Amsterdam.
    auto moment = std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + std::chrono::hours{13} +
                  std::chrono::minutes{5} + std::chrono::seconds{9};
    EXPECT_EQ(Prefix(moment), "2026/03/01 14:05:09 ");
    unsetenv("TZ");
    tzset();
}

TEST(Log, LinesGoWholeToTheSinkUntilItIsTakenAway) {
    auto capture = std::make_shared<Capture>();
    SetSink(capture);
    Line("eerste");
    Line("tweede\n");
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([] {
            for (int j = 0; j < 100; ++j) Line(std::string(200, 'x'));
        });
    for (auto& t : threads) t.join();
    SetSink(nullptr);
    Line("naar stderr");

    // Two single lines plus 4 times 100 from the threads; the one sent to standard error must not
    // count.
    ASSERT_EQ(capture->lines.size(), 402u);
    std::regex form(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} eerste\n)");
    EXPECT_TRUE(std::regex_match(capture->lines[0], form)) << capture->lines[0];
    EXPECT_TRUE(capture->lines[1].ends_with(" tweede\n")) << "no second line end";
    // A prefix of 20, a text of 200 and one line end make 221; a mixed line would miss that
    // length.
    for (size_t i = 2; i < capture->lines.size(); ++i) EXPECT_EQ(capture->lines[i].size(), 20u + 200u + 1u);
}

}  // namespace
}  // namespace orvanta::log
