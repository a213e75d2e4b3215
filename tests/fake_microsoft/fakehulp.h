// The test side of the fake of Microsoft's services: its address (from run.sh)
// and its control requests. Every call fails the running test on an error.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "http/client.h"

namespace orvanta::fake {

// The tenant, team and channel that the tests give the fake's accounts and Teams data.
inline constexpr std::string_view kTenant = "72f988bf-86f1-41af-91ab-2d7cd011db47";
inline constexpr std::string_view kTeam = "team-1";
inline constexpr std::string_view kKanaal = "19:kanaal-1@thread.tacv2";
// The scopes of a token that reads the directory's users, groups and devices.
inline constexpr std::string_view kDirectoryScopes = "User.Read.All|Group.Read.All|Device.Read.All";

// The fake's base address, "http://127.0.0.1:<port>".
inline std::string adres() {
    const char* a = std::getenv("ORVANTA_FAKE_MICROSOFT");
    return a ? a : "";
}

// A control request; the fake's answer as JSON.
inline nlohmann::json stuur(std::string_view wat, const nlohmann::json& in = nlohmann::json::object(),
                            std::string_view methode = "POST") {
    http::ClientRequest v;
    v.method = std::string(methode);
    v.url = adres() + "/_fake/" + std::string(wat);
    if (methode == "POST") v.Json(in.dump());
    v.maxAnswerBytes = 64u << 20;
    auto a = http::Send(v);
    EXPECT_TRUE(a.has_value()) << wat << ": " << (a ? "" : a.error().tekst());
    if (!a) return nullptr;
    EXPECT_EQ(a->status, 200) << wat << ": " << a->body;
    return nlohmann::json::parse(a->body, nullptr, false);
}

inline nlohmann::json lees(std::string_view wat) {
    return stuur(wat, {}, "GET");
}

// The requests the fake received whose path ends with `eind` (every one when empty).
inline nlohmann::json verzoeken(std::string_view eind = {}) {
    nlohmann::json uit = nlohmann::json::array();
    for (const auto& r : lees("log"))
        if (r["path"].get<std::string>().ends_with(eind)) uit.push_back(r);
    return uit;
}

// The fields of a logged form body.
inline http::Values formulier(const nlohmann::json& verzoek) {
    return http::ParseQuery(verzoek["body"].get<std::string>());
}

// Runs a shell command (the openssl command line, for certificates); its standard output.
inline std::string uitvoer(const std::string& opdracht) {
    std::string uit;
    FILE* p = popen(opdracht.c_str(), "r");
    if (!p) return uit;
    std::array<char, 4096> buf;
    while (size_t n = fread(buf.data(), 1, buf.size(), p)) uit.append(buf.data(), n);
    pclose(p);
    return uit;
}

// Fails the test when the fake is not running (the program was started without run.sh).
class FakeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(adres().empty()) << "start this program with tests/fake_microsoft/run.sh";
        stuur("reset");
    }
};

}  // namespace orvanta::fake
