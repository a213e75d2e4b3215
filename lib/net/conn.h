// Line-oriented TCP and TLS connections for the text protocols of mail (SMTP,
// IMAP, POP3).
//
// A `Conn` is one blocking connection used by one thread at a time. Every read
// and write waits at most the connection's time-out (set with SetTimeout), so a
// peer that stops answering ends the operation with a `tijdslimiet` error
// instead of holding the caller for ever. TLS is TLS 1.2 or newer through
// OpenSSL; the peer's certificate is checked against the system trust store
// (OpenSSL's default verify paths, so SSL_CERT_FILE and SSL_CERT_DIR apply) and
// against the server name, unless the caller switches verification off.
//
// Errors name the step ("connect 127.0.0.1:25: Connection refused", "TLS
// handshake: certificate verify failed: ..."); they never carry data that was sent.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fout/fout.h"

namespace orvanta::net {

using Duration = std::chrono::milliseconds;

struct TlsSettings {
    // Checked against the certificate (DNS name or IP address) and sent as SNI
    // when it is a name. Square brackets around an IPv6 literal are allowed.
    std::string serverName;
    // Off only where the caller's rules allow it; then any certificate passes.
    bool verify = true;
};

// Why a TLS handshake failed, for callers that react to a plain-text peer.
enum class TlsFailure {
    none,
    plainTextPeer,  // the first bytes from the peer were no TLS record (e.g. "* OK" of a plain IMAP server)
    other,
};

// "host:port"; an IPv6 literal (a host holding ":") is put in square brackets.
std::string JoinHostPort(std::string_view host, std::uint16_t port);

class Conn {
  public:
    Conn();
    Conn(Conn&&) noexcept;
    Conn& operator=(Conn&&) noexcept;
    ~Conn();  // closes

    // Plain TCP; `host` may be a name or an address (brackets allowed). Tries each
    // resolved address until one connects or the time-out has passed.
    [[nodiscard]] static Uitkomst<Conn> Dial(std::string_view host, std::uint16_t port, Duration timeout);

    // TCP connect plus TLS handshake, both within `timeout` together. On failure
    // `why` (when given) says whether the peer spoke plain text.
    [[nodiscard]] static Uitkomst<Conn> DialTls(std::string_view host, std::uint16_t port, const TlsSettings& tls,
                                                Duration timeout, TlsFailure* why = nullptr);

    // Upgrades an open plain connection (after the protocol's STARTTLS reply).
    // Refused when the peer already sent bytes that were not read: those would
    // be taken as if they came over TLS.
    [[nodiscard]] Leeg StartTls(const TlsSettings& tls, Duration timeout, TlsFailure* why = nullptr);

    // Time-out of each later read or write; 60 s until set.
    void SetTimeout(Duration timeout) { timeout_ = timeout; }

    // One line without its line end (CR LF or a bare LF). A line longer than
    // `maxLength` bytes is an error; so is the end of the stream before a line end.
    [[nodiscard]] Uitkomst<std::string> ReadLine(std::size_t maxLength = 64 * 1024);
    // The next piece of a line of any length: at most `maxLength` bytes. `whole` tells
    // whether the line ended with this piece (its end is consumed, not returned); when
    // it did not, the next call gives the line's next piece.
    [[nodiscard]] Uitkomst<std::string> ReadLinePiece(std::size_t maxLength, bool& whole);
    // Exactly `n` bytes.
    [[nodiscard]] Uitkomst<std::string> ReadBytes(std::size_t n);
    // All of `data`.
    [[nodiscard]] Leeg Write(std::string_view data);
    // `line` followed by CR LF.
    [[nodiscard]] Leeg WriteLine(std::string_view line);

    // Sends the TLS close notice (when TLS) and closes; harmless when closed.
    void Close();

    bool IsOpen() const;
    bool IsTls() const;

  private:
    struct State;
    std::unique_ptr<State> s_;
    Duration timeout_{std::chrono::seconds(60)};

    Uitkomst<std::size_t> fill(std::chrono::steady_clock::time_point deadline);
};

}  // namespace orvanta::net
