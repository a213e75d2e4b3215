/*
 * Checks that a challenge token is answered with its exact text only while its check is pending,
 * and with a plain 404 before and after.
 */
#include "web/acmeuitdaging.h"

#include <gtest/gtest.h>

#include "acme/intern.h"
#include "web/desk_testhulp.h"

namespace orvanta::web {
namespace {

class AcmeUitdagingTest : public test::DeskTest {};

TEST_F(AcmeUitdagingTest, AntwoordtAlleenZolangDeControleLoopt) {
    const std::string pad = "/.well-known/acme-challenge/tok-123";
    {
        // Pending only as long as this object lives; the closing brace ends it, so the same path
        // then gives 404.
        acme::intern::OpenUitdaging open("tok-123", "tok-123.duimafdruk");
        auto r = get(pad);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.headers.Get("Content-Type"), "text/plain");
        EXPECT_EQ(r.body, "tok-123.duimafdruk");
        EXPECT_EQ(get("/.well-known/acme-challenge/tok-124").status, 404);
    }
    auto r = get(pad);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "404 page not found\n");
}

}  // namespace
}  // namespace orvanta::web
