// What every test against the real mail servers needs: the settings that
// run.sh exports (MAILPEERS_*), the desk's mail settings pointed at them, the
// messages delivered into a user's maildir in order of delivery, and those
// messages read back as a mail program shows them.
//
// The servers' certificate is signed by a CA of the run; a test trusts it by
// pointing SSL_CERT_FILE at it, as OpenSSL's default verify paths allow, and
// distrusts it by leaving only the system store.
#pragma once

#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "store/store.h"

namespace orvanta::peers {

// A setting of the run; a failure when the test was not started through run.sh.
inline std::string env(const char* naam) {
    const char* w = std::getenv(naam);
    if (w == nullptr) {
        ADD_FAILURE() << naam << " is not set: run the test through tests/mailpeers/run.sh";
        return "";
    }
    return w;
}

inline void vertrouwCa(bool ja = true) {
    if (ja) {
        setenv("SSL_CERT_FILE", env("MAILPEERS_CA").c_str(), 1);
    } else {
        unsetenv("SSL_CERT_FILE");
    }
}

// The desk sends through the run's postfix: STARTTLS on the submission port, signed in as
// afzender@test.local, the password stored sealed as the settings page stores it.
// Wrap the call in ASSERT_NO_FATAL_FAILURE to stop at a failed write.
inline void zetMailserver(store::Store& db) {
    for (auto [sleutel, waarde] : {std::pair{"smtp_host", std::string("localhost")},
                                   {"smtp_poort", env("MAILPEERS_SMTP_PORT")},
                                   {"smtp_gebruiker", std::string("afzender@test.local")},
                                   {"smtp_van", std::string("desk@test.local")}})
        ASSERT_TRUE(db.ZetInstelling(sleutel, waarde)) << sleutel;
    ASSERT_TRUE(db.ZetGeheim("smtp_geheim", env("MAILPEERS_PASSWORD")));
}

// The maildir of a user of the test domain (gebruiker@test.local).
inline std::filesystem::path maildir(const std::string& gebruiker) {
    return std::filesystem::path(env("MAILPEERS_DIR")) / "mail" / gebruiker;
}

// The files of the messages delivered to a user (new and cur), in order of delivery. File
// names only order by the second, so the time the file was written decides and the name only
// breaks ties.
inline std::vector<std::filesystem::path> bestanden(const std::string& gebruiker) {
    namespace fs = std::filesystem;
    std::vector<std::pair<fs::file_time_type, fs::path>> geleverd;
    for (const char* sub : {"new", "cur"}) {
        std::error_code ec;
        for (auto it = fs::directory_iterator(maildir(gebruiker) / sub, ec); !ec && it != fs::directory_iterator();
             it.increment(ec)) {
            std::error_code tijdFout;
            geleverd.emplace_back(it->last_write_time(tijdFout), it->path());
        }
    }
    std::ranges::sort(geleverd);
    std::vector<fs::path> uit;
    for (auto& [_, pad] : geleverd) uit.push_back(std::move(pad));
    return uit;
}

// The raw messages delivered to a user, in order of delivery.
inline std::vector<std::string> berichten(const std::string& gebruiker) {
    std::vector<std::string> uit;
    for (const auto& pad : bestanden(gebruiker)) {
        std::ifstream in(pad, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        uit.push_back(std::move(s).str());
    }
    return uit;
}

// Delivery through postfix is asynchronous: waits, within reason, until `aantal` messages
// have reached the user, expects exactly that many and returns them in order of delivery.
inline std::vector<std::string> wachtOp(const std::string& gebruiker, std::size_t aantal) {
    using namespace std::chrono_literals;
    const auto tot = std::chrono::steady_clock::now() + 20s;
    while (bestanden(gebruiker).size() < aantal && std::chrono::steady_clock::now() < tot)
        std::this_thread::sleep_for(20ms);
    auto b = berichten(gebruiker);
    EXPECT_EQ(b.size(), aantal) << "messages delivered to " << gebruiker;
    return b;
}

// ---- reading a message back ------------------------------------------------------

struct Gelezen {
    std::string onderwerp, van, aan, cc;                        // decoded
    std::vector<std::string> soorten;                           // media types, depth first
    std::vector<std::pair<std::string, std::string>> bijlagen;  // name, bytes
    std::string logoId, logo;                                   // the inline part with a Content-ID
    std::string tekst;  // the last text part without a file name, decoded, line ends as LF
};

namespace detail {

inline std::string deelInhoud(GMimePart* deel) {
    GMimeStream* uit = g_mime_stream_mem_new();
    g_mime_data_wrapper_write_to_stream(g_mime_part_get_content(deel), uit);
    GByteArray* buf = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(uit));
    std::string s(reinterpret_cast<const char*>(buf->data), buf->len);
    g_object_unref(uit);
    return s;
}

inline void loop(GMimeObject* deel, Gelezen& g) {
    GMimeContentType* t = g_mime_object_get_content_type(deel);
    g.soorten.push_back(std::string(g_mime_content_type_get_media_type(t)) + "/" +
                        g_mime_content_type_get_media_subtype(t));
    if (GMIME_IS_MULTIPART(deel)) {
        for (int i = 0; i < g_mime_multipart_get_count(GMIME_MULTIPART(deel)); ++i)
            loop(g_mime_multipart_get_part(GMIME_MULTIPART(deel), i), g);
        return;
    }
    if (!GMIME_IS_PART(deel)) return;
    if (const char* id = g_mime_object_get_content_id(deel)) {
        g.logoId = id;
        g.logo = deelInhoud(GMIME_PART(deel));
    } else if (const char* naam = g_mime_part_get_filename(GMIME_PART(deel))) {
        g.bijlagen.emplace_back(naam, deelInhoud(GMIME_PART(deel)));
    } else if (g.soorten.back().starts_with("text/")) {
        g.tekst = deelInhoud(GMIME_PART(deel));
        std::erase(g.tekst, '\r');
    }
}

}  // namespace detail

// A raw message parsed as a mail program would: all empty when it does not parse.
inline Gelezen leesTerug(const std::string& ruw) {
    static const bool klaar = (g_mime_init(), true);
    (void)klaar;
    Gelezen g;
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(ruw.data(), ruw.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* msg = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    g_object_unref(stream);
    if (msg == nullptr) return g;
    if (const char* s = g_mime_message_get_subject(msg)) g.onderwerp = s;
    auto adressen = [](InternetAddressList* lijst) {
        char* s = internet_address_list_to_string(lijst, nullptr, FALSE);
        std::string uit = s != nullptr ? s : "";
        g_free(s);
        return uit;
    };
    g.van = adressen(g_mime_message_get_from(msg));
    g.aan = adressen(g_mime_message_get_to(msg));
    g.cc = adressen(g_mime_message_get_cc(msg));
    detail::loop(g_mime_message_get_mime_part(msg), g);
    g_object_unref(msg);
    return g;
}

// The messages delivered to a user, waited for as wachtOp does, read back.
inline std::vector<Gelezen> postvak(const std::string& gebruiker, std::size_t aantal) {
    std::vector<Gelezen> uit;
    for (const auto& ruw : wachtOp(gebruiker, aantal)) uit.push_back(leesTerug(ruw));
    return uit;
}

// The one message delivered to a user, waited for; all empty when none came.
inline Gelezen bezorgd(const std::string& gebruiker) {
    auto p = postvak(gebruiker, 1);
    return p.empty() ? Gelezen{} : std::move(p.front());
}

// The six-digit code standing alone in a mail's text (a sign-in or invitation code).
inline std::string code(const std::string& tekst) {
    std::smatch m;
    return std::regex_search(tekst, m, std::regex("\\b([0-9]{6})\\b")) ? m[1].str() : "";
}

// `n` bytes of every value, different for each `zaad`: file contents that show any change.
inline std::string bytes(std::size_t n, int zaad) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>((i * 31 + zaad) & 0xff);
    return s;
}

}  // namespace orvanta::peers
