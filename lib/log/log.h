// The process-wide logger.
//
// Every part of the program logs through Line(): the text gets the local date
// and time in front ("2026/03/01 14:05:09 ") and a line end when it has none,
// and goes to the current sink in one piece. Until a sink is set (and after it
// is taken away again) lines go to standard error. Any thread may log; lines
// never interleave. Log lines are Dutch, as the desk's own texts are.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace orvanta::log {

// A destination for finished lines. WriteLine receives one whole line (prefix and
// line end included), under the logger's lock, so it is never called twice at
// once. A sink reports its own trouble: the logger cannot log a failed log.
class Sink {
public:
    virtual ~Sink() = default;
    virtual void WriteLine(std::string_view line) = 0;
};

// Replaces the destination; null goes back to standard error. Returns once no
// write to the previous sink is running any more.
void SetSink(std::shared_ptr<Sink> sink);

// Logs one line.
void Line(std::string_view text);

// The prefix of a line written at `moment`, in local time: "yyyy/mm/dd hh:mm:ss ".
std::string Prefix(std::chrono::system_clock::time_point moment);

}  // namespace orvanta::log
