// One audit-log entry as listed.
#pragma once

#include <cstdint>
#include <string>

namespace orvanta::store {

struct AuditRegel {
    std::int64_t ID = 0;
    std::string Op;
    std::int64_t UserID = 0;  // NULL reads as 0
    std::string UserNaam;
    std::string IP;
    std::string ObjectSoort;
    std::int64_t ObjectID = 0;
    std::string Details;
    std::string CreatedAt;
};

}  // namespace orvanta::store
