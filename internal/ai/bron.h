// One source handed to a model with the prompt.
#pragma once

#include <string>

namespace orvanta::ai {

struct Bron {
    std::string Tekst;     // what the model reads
    std::string Herkomst;  // where it comes from: a path or address, "kennis: <title>", "eerder opgelost ticket"
    bool operator==(const Bron&) const = default;
};

}  // namespace orvanta::ai
