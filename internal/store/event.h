// One line of a ticket's history.
#pragma once

#include <cstdint>
#include <string>

namespace orvanta::store {

struct Event {
    std::int64_t ID = 0;
    std::string Soort;
    std::string Tekst;  // empty when the column is NULL
    std::string CreatedAt;
};

}  // namespace orvanta::store
