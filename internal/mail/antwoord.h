// Reading the replies of POP3 and SMTP servers, apart from the connection so
// that the parsing can be tested and fuzzed on bytes. Each reader takes its
// lines from a `RegelBron`: one line per call, without its line end, or the
// error of the connection. Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fout/fout.h"

namespace orvanta::mail {

using RegelBron = std::function<Uitkomst<std::string>()>;

// A line of any length comes in pieces (net::Conn::ReadLinePiece): the piece's text, and
// whether the line ended with it.
struct RegelStuk {
    std::string tekst;
    bool heel = true;
};
using StukBron = std::function<Uitkomst<RegelStuk>()>;

// A server's refusal (kind `geweigerd`) of a sign-in command as a refused sign-in; any other
// failure (the connection, a time-out) as it is.
[[nodiscard]] Fout alsAanmelding(Fout f);

// ---- POP3

// One status line: "+OK ..." gives the text after "+OK"; any other line is an error of kind
// `geweigerd` whose text is the line.
[[nodiscard]] Uitkomst<std::string> pop3Status(const RegelBron& bron);

// A multi-line answer up to the line "."; the dot-stuffing undone and every line ended in
// CR LF. Lines of any length are read; bytes past `max` are read and dropped, and `teGroot`
// is set, so that the answer is always read to its end.
[[nodiscard]] Uitkomst<std::string> pop3Meerregelig(const StukBron& bron, std::size_t max, bool& teGroot);

// The lines "n waarde ..." of a LIST or UIDL answer (as pop3Meerregelig gives it) by message
// number, the first word after the number as the value; other lines are passed over.
std::map<std::uint32_t, std::string> pop3Lijst(std::string_view tekst);

// ---- SMTP

struct SmtpAntwoord {
    int code = 0;
    std::vector<std::string> regels;  // the text after the code, per line

    // "250 eerste; tweede", for errors and the log.
    std::string tekst() const;
};

// One reply, all its lines ("250-...", then "250 ..."): one code throughout, at most 1,000
// lines; anything else is an error of kind `extern_`.
[[nodiscard]] Uitkomst<SmtpAntwoord> leesSmtpAntwoord(const RegelBron& bron);

}  // namespace orvanta::mail
