/*
 * Puts the local date and time before a logged text and hands the result to the current sink, or
 * to standard error when none is set. Line() builds the text before it takes mu, so the lock
 * covers just the choice of destination and the write.
 */
#include "log/log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace orvanta::log {
namespace {

std::mutex mu;                // guards sink and every write through it
std::shared_ptr<Sink> sink;  // null: standard error

void writeStderr(std::string_view line) {
    while (!line.empty()) {
        ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        line.remove_prefix(static_cast<size_t>(n));
    }
}

}  // namespace

std::string Prefix(std::chrono::system_clock::time_point moment) {
    std::time_t t = std::chrono::system_clock::to_time_t(moment);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

void SetSink(std::shared_ptr<Sink> nieuw) {
    std::lock_guard lock(mu);
    sink = std::move(nieuw);
}

void Line(std::string_view text) {
    std::string line = Prefix(std::chrono::system_clock::now());
    line.append(text);
    // The prefix comes first, so back() has a character to look at even when text is empty.
    if (line.back() != '\n') line.push_back('\n');
    std::lock_guard lock(mu);
    if (sink) {
        sink->WriteLine(line);
    } else {
        writeStderr(line);
    }
}

}  // namespace orvanta::log
