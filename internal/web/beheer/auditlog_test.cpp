#include "web/beheer/auditlog.h"

#include <gtest/gtest.h>

#include "web/routes_testhulp.h"

namespace orvanta::web {
namespace {

// The page itself is tested through the whole desk with the archive (archief_test.cpp).
TEST(AuditlogRoutes, GuardsInTableOrder) {
    EXPECT_EQ(test::routesVan(routesAuditlog), (test::RouteLijst{{"GET /instellingen/audit", Bewaking::agent}}));
}

}  // namespace
}  // namespace orvanta::web
