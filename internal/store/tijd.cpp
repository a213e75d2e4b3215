#include "store/tijd.h"

#include <cstdio>
#include <ctime>

namespace orvanta::store {

namespace chr = std::chrono;

namespace {

// `n` decimal digits at `pos`; std::nullopt when any is not a digit.
std::optional<int> cijfers(std::string_view s, size_t pos, size_t n) {
    if (pos + n > s.size()) return std::nullopt;
    int waarde = 0;
    for (size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        waarde = waarde * 10 + (s[i] - '0');
    }
    return waarde;
}

}  // namespace

std::string TijdTekst(Moment t) {
    const auto ms = chr::floor<chr::milliseconds>(t);
    const auto dag = chr::floor<chr::days>(ms);
    const chr::year_month_day ymd{dag};
    const chr::hh_mm_ss<chr::milliseconds> klok{ms - dag};
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(klok.hours().count()), static_cast<int>(klok.minutes().count()),
                  static_cast<int>(klok.seconds().count()), static_cast<int>(klok.subseconds().count()));
    return buf;
}

std::string Nu() {
    return TijdTekst(chr::system_clock::now());
}

std::optional<Moment> LeesTijd(std::string_view s) {
    // yyyy-mm-ddThh:mm:ss
    if (s.size() < 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':')
        return std::nullopt;
    const auto jaar = cijfers(s, 0, 4), maand = cijfers(s, 5, 2), dag = cijfers(s, 8, 2);
    const auto uur = cijfers(s, 11, 2), minuut = cijfers(s, 14, 2), seconde = cijfers(s, 17, 2);
    if (!jaar || !maand || !dag || !uur || !minuut || !seconde) return std::nullopt;
    const chr::year_month_day datum{chr::year{*jaar}, chr::month{static_cast<unsigned>(*maand)},
                                    chr::day{static_cast<unsigned>(*dag)}};
    if (!datum.ok() || *uur > 23 || *minuut > 59 || *seconde > 59) return std::nullopt;

    size_t pos = 19;
    chr::nanoseconds fractie{0};
    if (s[pos] == '.' || s[pos] == ',') {
        ++pos;
        const size_t begin = pos;
        int64_t ns = 0;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            if (pos - begin < 9) ns = ns * 10 + (s[pos] - '0');
            ++pos;
        }
        const size_t n = pos - begin;
        if (n == 0 || n > 9) return std::nullopt;
        for (size_t i = n; i < 9; ++i) ns *= 10;
        fractie = chr::nanoseconds{ns};
    }

    chr::minutes offset{0};
    if (pos < s.size() && s[pos] == 'Z') {
        ++pos;
    } else if (pos + 6 == s.size() && (s[pos] == '+' || s[pos] == '-') && s[pos + 3] == ':') {
        const auto ou = cijfers(s, pos + 1, 2), om = cijfers(s, pos + 4, 2);
        if (!ou || !om || *ou > 23 || *om > 59) return std::nullopt;
        offset = chr::hours{*ou} + chr::minutes{*om};
        if (s[pos] == '-') offset = -offset;
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != s.size()) return std::nullopt;

    // A moment holds about 292 years either side of 1970; a time outside that
    // (such as the zero time "0001-01-01T00:00:00Z") is not a moment of the desk.
    const chr::sys_seconds seconden =
        chr::sys_days{datum} + chr::hours{*uur} + chr::minutes{*minuut} + chr::seconds{*seconde} - offset;
    const auto grens = chr::floor<chr::seconds>(Moment::max().time_since_epoch()) - chr::seconds{1};
    if (seconden.time_since_epoch() > grens || seconden.time_since_epoch() < -grens) return std::nullopt;
    return Moment{seconden} + chr::duration_cast<Moment::duration>(fractie);
}

std::string Formatteer(std::string_view opgeslagen, Patroon patroon) {
    if (opgeslagen.empty()) return {};
    const auto moment = LeesTijd(opgeslagen);
    if (!moment) return std::string(opgeslagen);
    const std::time_t seconden = chr::system_clock::to_time_t(chr::floor<chr::seconds>(*moment));
    std::tm t{};
    if (localtime_r(&seconden, &t) == nullptr) return std::string(opgeslagen);
    char buf[64];
    switch (patroon) {
        case Patroon::datumTijd:
            std::snprintf(buf, sizeof buf, "%02d-%02d-%04d %02d:%02d", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900,
                          t.tm_hour, t.tm_min);
            break;
        case Patroon::kort:
            std::snprintf(buf, sizeof buf, "%02d-%02d %02d:%02d", t.tm_mday, t.tm_mon + 1, t.tm_hour, t.tm_min);
            break;
        case Patroon::datum:
            std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900);
            break;
    }
    return buf;
}

}  // namespace orvanta::store
