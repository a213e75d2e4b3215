// What the connection code shares: the socket library, its names, and the
// small helpers of the answer's head. Only the server's own files include this.
#pragma once

#include <utility>  // before any Asio header: Boost 1.74 with g++ 12 needs it

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "http/http.h"
#include "http/server.h"

namespace orvanta::http {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

constexpr auto kAwait = asio::use_awaitable;

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

inline std::string_view dateNow() {
    thread_local std::string cached;
    thread_local std::time_t cachedSecond = 0;
    std::time_t now = std::time(nullptr);
    if (now != cachedSecond) {
        cachedSecond = now;
        cached = FormatHttpDate(std::chrono::system_clock::from_time_t(now));
    }
    return cached;
}

// A handler's header value never ends the head early nor carries a control
// character a browser would drop (a tab in "/<TAB>/host" makes "//host"): each
// one goes out as a space.
inline void appendFieldValue(std::string& out, std::string_view v) {
    auto control = [](unsigned char c) { return c < 0x20 || c == 0x7f; };
    size_t from = out.size();
    out += v;
    if (std::none_of(v.begin(), v.end(), control)) return;
    for (size_t i = from; i < out.size(); ++i)
        if (control(static_cast<unsigned char>(out[i]))) out[i] = ' ';
}

// The bytes a header name may hold: visible ASCII but the separators. A table, as
// every name of every answer is checked.
inline constexpr auto kTokenByte = [] {
    std::array<bool, 256> t{};
    for (int c = 0x21; c < 0x7f; ++c) t[static_cast<std::size_t>(c)] = true;
    for (unsigned char c : std::string_view("\"(),/:;<=>?@[\\]{}")) t[c] = false;
    return t;
}();

inline bool isToken(std::string_view name) {
    if (name.empty()) return false;
    for (unsigned char c : name)
        if (!kTokenByte[c]) return false;
    return true;
}

inline bool statusHasBody(int status) {
    return !(status < 200 || status == 204 || status == 304);
}

inline std::string tempDirFor(const ServerOptions& o) {
    if (!o.tempDir.empty()) return o.tempDir;
    if (const char* t = std::getenv("TMPDIR"); t && *t) return t;
    return "/tmp";
}

}  // namespace orvanta::http
