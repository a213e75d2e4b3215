/*
 * Pins down how the Microsoft sign-in helpers treat text: reading claims from a token, building
 * the sign-in and token addresses, checking a tenant, composing scopes, and quoting and cutting
 * strings. These are calls with literal expectations, and where a table of cases is looped over,
 * the input is printed with a failure. The tests on the Functies fixture also need a store,
 * because there the outcome depends on settings that must be written before the call.
 */
#include "graph/graph.h"

#include <gtest/gtest.h>

#include "crypto/crypto.h"
#include "store/testhulp.h"

namespace orvanta::graph {
namespace {

// Encodes a token payload. The default is base64url without padding, as tokens carry it; the other
// forms let a case bring its own "=".
std::string deel(std::string_view json, crypto::Base64Form vorm = crypto::Base64Form::RawUrl) {
    return crypto::Base64Encode(json, vorm);
}

TEST(Claims, ReadFromTheMiddlePartOfThreeOnly) {
    const std::string p = deel(R"({"tid":" t1 ","oid":"o1","amr":["pwd","mfa"],"email":"a@x.nl","upn":"u@x.nl"})");
    // A payload whose length needs padding, written with the padding "=".
    const std::string gevuld = deel(R"({"tid":"t2","amr":["MFA"]})", crypto::Base64Form::Url);
    // Guards the case itself: this payload is 26 bytes, eight groups of three and two left over,
    // so exactly one "=" must follow.
    ASSERT_TRUE(gevuld.ends_with("="));
    struct Geval {
        std::string token, tid;
        bool mfa;
    } gevallen[] = {
        {"kop." + p + ".sig", " t1 ", true},
        {"kop." + p, "", false},                  // two parts
        {"kop." + p + ".sig.extra", "", false},   // four parts
        {"kop." + gevuld + ".sig", "t2", false},  // padded payload; "MFA" is not "mfa"
        {"kop.!!!.sig", "", false},
        {"kop." + deel("[1,2]") + ".sig", "", false},
        {"", "", false},
    };
    for (const auto& g : gevallen) {
        // A token that cannot be read gives empty claims and no error, so each broken case expects
        // an empty tenant and no MFA.
        Claims c = LeesClaims(g.token);
        EXPECT_EQ(c.TID, g.tid) << g.token;
        EXPECT_EQ(c.MetMFA(), g.mfa) << g.token;
    }
    // The raw claim above keeps its spaces, but the tenant taken from the token is trimmed: " t1 "
    // becomes "t1".
    EXPECT_EQ(TenantUitToken("kop." + p + ".sig"), "t1");
    EXPECT_EQ(LeesClaims("kop." + p + ".sig").OID, "o1");
}

TEST(Claims, AddressIsTheFirstWithAnAtSign) {
    struct Geval {
        std::string email, preferred, upn, adres;
    } gevallen[] = {
        {" e@x.nl ", "p@x.nl", "u@x.nl", "e@x.nl"},
        {"geen", "p@x.nl", "u@x.nl", "p@x.nl"},
        {"", "naam", "u@x.nl", "u@x.nl"},
        {"", "naam", "upn", ""},
    };
    // The order is email, preferred name, UPN. A value without "@" is passed over, so "geen"
    // yields to the next one, and the winner comes back trimmed. With no "@" anywhere the result
    // is empty.
    for (const auto& g : gevallen) {
        Claims c;
        c.Email = g.email;
        c.PreferredUsername = g.preferred;
        c.UPN = g.upn;
        EXPECT_EQ(c.Adres(), g.adres) << g.email << "|" << g.preferred << "|" << g.upn;
    }
}

TEST(LoginAdres, SortedQueryEscapedTenantAndNoTrailingSlash) {
    std::string a =
        LoginAdres("https://login.example//", "a b/c", "cid", "https://desk/login/microsoft/terug", "st", "ch");
    // Two escapings meet here: in the path a space becomes %20 and a slash %2F, while in the query
    // the spaces between scopes become "+". Both trailing slashes of the base are dropped.
    EXPECT_EQ(a,
              "https://login.example/a%20b%2Fc/oauth2/v2.0/authorize?client_id=cid&code_challenge=ch"
              "&code_challenge_method=S256&prompt=select_account"
              "&redirect_uri=https%3A%2F%2Fdesk%2Flogin%2Fmicrosoft%2Fterug&response_mode=query&response_type=code"
              "&scope=openid+profile+email+https%3A%2F%2Fgraph.microsoft.com%2FUser.Read&state=st");
    EXPECT_TRUE(LoginAdres("https://l", "", "c", "r", "s", "h").starts_with("https://l/organizations/oauth2/"));
    // The S256 challenge of RFC 7636's example verifier.
    EXPECT_EQ(Challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(TokenAdres, TheTenantStaysOnePathSegment) {
    EXPECT_EQ(TokenAdres("https://login.example/", "contoso.nl"), "https://login.example/contoso.nl/oauth2/v2.0/token");
    EXPECT_EQ(TokenAdres("https://login.example", ""), "https://login.example/organizations/oauth2/v2.0/token");
    // An escaped slash cannot end the segment, so the dots stay plain text inside the tenant and
    // the path keeps its shape.
    EXPECT_EQ(TokenAdres("https://login.example", "../../evil?x="),
              "https://login.example/..%2F..%2Fevil%3Fx=/oauth2/v2.0/token");
    // A line break or "#" left as it is would split the request or cut the address off at a
    // fragment.
    EXPECT_EQ(TokenAdres("https://login.example", "a\r\nb#c"), "https://login.example/a%0D%0Ab%23c/oauth2/v2.0/token");
}

TEST(GeldigeTenant, GuidDomainOrTheTwoNames) {
    const struct {
        std::string tenant;
        bool geldig;
    } gevallen[] = {
        {"72f988bf-86f1-41af-91ab-2d7cd011db47", true},
        {"72F988BF-86F1-41AF-91AB-2D7CD011DB47", true},
        {"contoso.onmicrosoft.com", true},
        {"jouw-bedrijf.nl", true},
        {"organizations", true},
        {"Common", true},
        {"", false},
        {"consumers", false},
        {"contoso", false},
        {"../../evil?x=", false},
        {"contoso.nl/x", false},
        {"contoso.nl\r\nX-Kop: 1", false},
        {"contoso..nl", false},
        {".contoso.nl", false},
        {"-contoso.nl", false},
        {"contoso-.nl", false},
        {"10.0.0.1", false},
        {"contoso.nl%2F..", false},
        {std::string(64, 'a') + ".nl", false},
        {std::string(63, 'a') + ".nl", true},
        {"72f988bf-86f1-41af-91ab-2d7cd011db4g", false},
    };
    // The two long labels mark the border: 63 characters is the longest label DNS allows, 64 is
    // one too many. The names are accepted whatever their case, as "Common" shows.
    for (const auto& g : gevallen) EXPECT_EQ(GeldigeTenant(g.tenant), g.geldig) << g.tenant;

    EXPECT_TRUE(IsGuid("0d6f1a2b-3c4d-4e5f-8a9b-0c1d2e3f4a5b"));
    // Four hyphens in 36 characters are not enough: the first has letters that are no hex digits,
    // the second a hyphen in the wrong place, the third braces, and the last is one digit short.
    for (std::string_view geen : {"x-y-z-w-QQQQQQQQQQQQQQQQQQQQQQQQQQQQ", "0d6f1a2b3c4d-4e5f-8a9b-0c1d2e3f4a5b-",
                                  "{0d6f1a2b-3c4d-4e5f-8a9b-0c1d2e3f4a5}", "0d6f1a2b-3c4d-4e5f-8a9b-0c1d2e3f4a5"})
        EXPECT_FALSE(IsGuid(geen)) << geen;
}

TEST(ScopeVoor, PermissionsInOrderThenTheFixedScopes) {
    EXPECT_EQ(ScopeVoor(false, false, false, false),
              "https://graph.microsoft.com/User.Read offline_access openid profile");
    EXPECT_EQ(ScopeVoor(true, true, true, true),
              "https://graph.microsoft.com/Mail.ReadWrite https://graph.microsoft.com/Mail.Send "
              "https://graph.microsoft.com/Chat.ReadWrite https://graph.microsoft.com/ChannelMessage.Read.All "
              "https://graph.microsoft.com/ChannelMessage.Send https://graph.microsoft.com/User.ReadBasic.All "
              "https://graph.microsoft.com/User.Read offline_access openid profile");
    EXPECT_EQ(ScopeVoor(true, false, false, false),
              "https://graph.microsoft.com/Mail.ReadWrite https://graph.microsoft.com/Mail.Send "
              "https://graph.microsoft.com/User.Read offline_access openid profile");
    // The mail scope stands apart from ScopeVoor: it lacks User.Read, which ScopeVoor adds even
    // when no part is chosen.
    EXPECT_EQ(MailScope(),
              "https://graph.microsoft.com/Mail.ReadWrite https://graph.microsoft.com/Mail.Send "
              "offline_access openid profile");
}

TEST(Tekst, QuoteAndCutOnWholeCharacters) {
    EXPECT_EQ(Quote("a\"b\\c\n\x01"), R"("a\"b\\c\n\x01")");
    EXPECT_EQ(Quote("é"), "\"é\"");
    EXPECT_EQ(KnipUtf8("abc", 200), "abc");
    EXPECT_EQ(KnipUtf8("abcdef", 3), "abc");
    EXPECT_EQ(KnipUtf8("ab\xc3\xa9", 3), "ab");           // é would be cut in half
    EXPECT_EQ(KnipUtf8("ab\xc3\xa9x", 4), "ab\xc3\xa9");  // é fits whole
    EXPECT_EQ(KnipUtf8("a\xe2\x82\xac", 3), "a");         // € would be cut
}

// Lends the tests below the store_ of the store fixture, so they can write real settings.
class Functies : public store::test::StoreTest {};

TEST_F(Functies, SignInNeedsOwnClientAndTheFunctionChosen) {
    struct Geval {
        std::string client, functies;
        bool aan;
    } gevallen[] = {
        {"", "", false},
        {"  ", "inloggen", false},
        {"cid", "", true},
        {"cid", " mail , inloggen ", true},
        {"cid", "mail,teams", false},
        {"cid", "inloggenx", false},
    };
    for (const auto& g : gevallen) {
        // A write that failed unseen would leave the values of the case before, and the check
        // would then judge the wrong input.
        ASSERT_TRUE(store_->ZetInstelling("ms_client", g.client).has_value());
        ASSERT_TRUE(store_->ZetInstelling("ms_functies", g.functies).has_value());
        // An empty function list counts as sign-in being chosen, but only with an own client.
        // Names are compared whole after trimming, so "inloggenx" does not match.
        EXPECT_EQ(msInloggenAan(*store_), g.aan) << g.client << "|" << g.functies;
    }
    ASSERT_TRUE(store_->ZetInstelling("ms_functies", "mail, ,teams").has_value());
    EXPECT_EQ(GekozenFuncties(*store_), (std::vector<std::string>{"mail", "teams"}));
    ASSERT_TRUE(store_->ZetInstelling("ms_client", " eigen ").has_value());
    EXPECT_EQ(ClientID(*store_), "eigen");
    ASSERT_TRUE(store_->ZetInstelling("ms_client", "").has_value());
    // An empty setting falls back on the public client, the same state in which the first case
    // above finds sign-in switched off.
    EXPECT_EQ(ClientID(*store_), kPubliekeClient);
}

}  // namespace
}  // namespace orvanta::graph
