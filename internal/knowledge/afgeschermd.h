// Work on hostile input in a child process of its own, held to a time and a
// memory limit: a document that makes a parser loop, eat memory or crash costs
// that child, never the desk. The child is a fork of the calling process, so the
// work may use everything the caller can; it sends its text or its error back over
// a pipe and exits.
//
// Only the calling thread runs on in the child: the work must not wait on a lock
// another thread could hold (the readers of tekst.cpp take none before they run
// here). Any thread may call this, any number at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "fout/fout.h"

namespace orvanta::knowledge {

struct Grenzen {
    std::chrono::milliseconds tijd = std::chrono::seconds(20);  // wall and processor time
    std::size_t geheugen = std::size_t(768) << 20;  // address space the child may add
    std::size_t maxUit = std::size_t(8) << 20;      // bytes of text taken back; the rest is cut
};

// The work's result from a child. Past the time: "het lezen duurde te lang"
// (tijdslimiet); a child that runs out of memory, crashes or is killed: "het document
// kon niet veilig worden gelezen" (ongeldig); an error of the work comes back with its
// text and kind.
[[nodiscard]] Uitkomst<std::string> Afgeschermd(const std::function<Uitkomst<std::string>()>& werk,
                                                const Grenzen& grenzen = {});

}  // namespace orvanta::knowledge
