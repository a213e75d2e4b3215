// One audit-log entry as listed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
bool AuditAan(Store& st);
// Writes one entry while audit_aan is "1"; a failed write is logged, not returned.
void SchrijfAudit(Store& st, std::string_view op, int64_t userID, std::string_view userNaam, std::string_view ip,
                  std::string_view objectSoort, int64_t objectID, std::string_view details);
std::vector<AuditRegel> LijstAudit(Store& st, std::string_view zoek, int maximum);
// Whether the same entry was written in the last hour.
bool AuditKort(Store& st, std::string_view op, int64_t userID, std::string_view objectSoort, int64_t objectID);
int64_t RuimAuditOp(Store& st);
void RuimOudeRegelsOp(Store& st);
int64_t RuimVerlopenCodesOp(Store& st);
void ZetStandaardBewaartermijnen(Store& st);

}  // namespace orvanta::store
