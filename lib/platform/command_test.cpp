#include "platform/command.h"

#include <gtest/gtest.h>

#include <future>

#include "net/outside.h"

namespace orvanta::platform {
namespace {

using namespace std::chrono_literals;

TEST(Run, OutcomesOfAProgram) {
    struct Geval {
        std::vector<std::string> argv;
        std::string output;
        std::string error;  // empty: success
        int exitCode = 0;
    } gevallen[] = {
        {{"sh", "-c", "echo uit; echo fout >&2"}, "uit\nfout\n", ""},
        {{"sh", "-c", "echo ' kapot '; exit 3"}, " kapot \n", "exit status 3", 3},
        {{"sh", "-c", "kill -9 $$"}, "", "signal: killed"},
        {{"geen-programma-met-deze-naam"},
         "",
         "exec: \"geen-programma-met-deze-naam\": executable file not found in $PATH"},
    };
    for (const auto& g : gevallen) {
        auto r = RunCommand(g.argv);
        EXPECT_EQ(r.output, g.output) << g.argv.back();
        EXPECT_EQ(r.error ? r.error->tekst() : "", g.error) << g.argv.back();
        EXPECT_EQ(r.exitCode, g.exitCode) << g.argv.back();
    }
    EXPECT_EQ(RunCommand({"sh", "-c", "printf '  a b \\n'"}).trimmedOutput(), "a b");
}

TEST(Run, ExtraEnvironmentReplacesTheSameNameAndKeepsTheRest) {
    ::setenv("ORVANTA_PROEF_A", "oud", 1);
    ::setenv("ORVANTA_PROEF_B", "blijft", 1);
    CommandOptions o;
    o.environment = {"ORVANTA_PROEF_A=nieuw"};
    auto r = RunCommand({"sh", "-c", "env | grep '^ORVANTA_PROEF_' | sort"}, o);
    EXPECT_EQ(r.output, "ORVANTA_PROEF_A=nieuw\nORVANTA_PROEF_B=blijft\n");
    ::unsetenv("ORVANTA_PROEF_A");
    ::unsetenv("ORVANTA_PROEF_B");
}

TEST(Run, TimeOutKillsTheWholeGroup) {
    auto begin = std::chrono::steady_clock::now();
    // The shell and its background child both hang; both must go. The limit leaves a
    // busy machine time to start the shell, so what it wrote first is there to keep.
    auto r = RunCommand({"sh", "-c", "echo begonnen; sleep 30 & sleep 30"}, {.timeout = 1500ms});
    auto took = std::chrono::steady_clock::now() - begin;
    ASSERT_TRUE(r.error);
    EXPECT_TRUE(r.error->is(FoutSoort::tijdslimiet));
    EXPECT_EQ(r.error->tekst(), "timed out after 1500ms");
    EXPECT_EQ(r.output, "begonnen\n");
    EXPECT_LT(took, 6s);
}

// A stop kills the program's whole group at once, long before its time-out: given in the
// options, or as the stop of the thread's outside calls (a worker's, a lane's request).
TEST(Run, AStopKillsTheProgram) {
    for (const bool eigen : {true, false}) {
        std::stop_source stop;
        std::promise<void> begonnen;
        auto run = std::async(std::launch::async, [&] {
            net::StopOutsideCalls scope(eigen ? std::stop_token() : stop.get_token());
            CommandOptions o{.timeout = 60s};
            if (eigen) o.stop = stop.get_token();
            begonnen.set_value();
            return RunCommand({"sh", "-c", "sleep 60 & sleep 60"}, o);
        });
        begonnen.get_future().wait();
        EXPECT_EQ(run.wait_for(200ms), std::future_status::timeout) << "the program runs until the stop";
        stop.request_stop();
        ASSERT_EQ(run.wait_for(10s), std::future_status::ready) << (eigen ? "own token" : "thread's token");
        const CommandResult r = run.get();
        ASSERT_TRUE(r.error);
        EXPECT_TRUE(r.error->is(FoutSoort::tijdslimiet));
        EXPECT_EQ(r.error->tekst(), "stopped");
    }
    // The package manager is never cut off halfway by a stop.
    std::stop_source stop;
    stop.request_stop();
    net::StopOutsideCalls scope(stop.get_token());
    const CommandResult pakket =
        RunCommand({"sh", "-c", "sleep 0.2; echo klaar"}, {.timeout = 30s, .ignoreStop = true});
    EXPECT_TRUE(pakket.ok()) << pakket.error->tekst();
    EXPECT_EQ(pakket.output, "klaar\n");
}

// A program started on a request thread without a lane is refused where refusal is on (the
// desk's tests), and only logged where it is off.
TEST(Run, AMarkedThreadRunsNoProgramWhileRefusalIsOn) {
    {
        net::NoOutsideCalls mark;
        EXPECT_TRUE(RunCommand({"true"}).ok());
        net::RefuseMarkedOutsideCalls(true);
        const CommandResult r = RunCommand({"true"});
        ASSERT_TRUE(r.error);
        EXPECT_TRUE(r.error->is(FoutSoort::geweigerd));
        EXPECT_EQ(r.error->tekst(), "programma true vanaf een verzoekdraad: deze route heeft geen eigen baan");
    }
    EXPECT_TRUE(RunCommand({"true"}).ok()) << "the mark ends with its scope";
    net::RefuseMarkedOutsideCalls(false);
}

TEST(Run, DoesNotWaitForWhatTheProgramLeftBehind) {
    auto begin = std::chrono::steady_clock::now();
    // The background sleep keeps the output pipe open after the shell exits.
    auto r = RunCommand({"sh", "-c", "echo klaar; sleep 20 &"}, {.timeout = 30s});
    EXPECT_TRUE(r.ok()) << r.error->tekst();
    EXPECT_EQ(r.output, "klaar\n");
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
}

TEST(Run, OutputBeyondTheCapIsDropped) {
    auto r = RunCommand({"sh", "-c", "head -c 100000 /dev/zero"}, {.outputCap = 1000});
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.output.size(), 1000u);
}

}  // namespace
}  // namespace orvanta::platform
