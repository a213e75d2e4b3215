// One audit-log entry as listed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fout/fout.h"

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

class Store;

// -- audit log and retention clean-ups (audit.cpp)
bool AuditAan(Store& st);  // a setting: cannot fail
// Writes one entry while audit_aan is "1"; a failed write is logged, not returned, so that
// no action fails for its audit line.
void SchrijfAudit(Store& st, std::string_view op, int64_t userID, std::string_view userNaam, std::string_view ip,
                  std::string_view objectSoort, int64_t objectID, std::string_view details);
// The newest entries first, at most `maximum` (200 when outside 1..1000); `zoek` matches
// the operation, the user's name or the details.
Uitkomst<std::vector<AuditRegel>> LijstAudit(Store& st, std::string_view zoek, int maximum);
// Whether the same entry was written in the last hour.
Uitkomst<bool> AuditKort(Store& st, std::string_view op, int64_t userID, std::string_view objectSoort,
                         int64_t objectID);
// Deletes entries older than audit_bewaar_dagen; returns how many.
Uitkomst<int64_t> RuimAuditOp(Store& st);
// Applies the retention of history, notifications and mail. Every table is tried; the
// first error is returned.
Leeg RuimOudeRegelsOp(Store& st);
// Deletes codes, links, pending sign-ins and sessions ended more than a day ago; returns how many.
Uitkomst<int64_t> RuimVerlopenCodesOp(Store& st);
// Sets the default retention choice (all five settings or none).
Leeg ZetStandaardBewaartermijnen(Store& st);

}  // namespace orvanta::store
