#include "store/tijd.h"

#include <date/tz.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace orvanta::store {

namespace chr = std::chrono;

namespace {

// The clock's ends in whole seconds either side of 1970: the moments the store writes and reads.
constexpr chr::seconds kRand = chr::floor<chr::seconds>(Moment::max().time_since_epoch()) - chr::seconds{1};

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

// The calendar day and the time of day of a moment, on its own clock (UTC or local).
template <class Tijdstip>
auto dagEnKlok(Tijdstip t) {
    const auto dag = chr::floor<chr::days>(t);
    return std::pair{chr::year_month_day{dag}, chr::hh_mm_ss{t - dag}};
}

}  // namespace

std::string TijdTekst(Moment t) {
    const auto [ymd, klok] = dagEnKlok(chr::floor<chr::milliseconds>(t));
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
    if (seconden.time_since_epoch() > kRand || seconden.time_since_epoch() < -kRand) return std::nullopt;
    return Moment{seconden} + chr::duration_cast<Moment::duration>(fractie);
}

namespace {

chr::seconds offsetBij(const sla::Zone& zone, chr::sys_seconds t) {
    if (zone.IsUTC()) return chr::seconds{0};
    // Consecutive moments (the rows of one page) mostly fall in one period of a single offset.
    struct Periode {
        const date::time_zone* tz = nullptr;
        chr::sys_seconds begin, eind;
        chr::seconds offset{0};
    };
    thread_local Periode laatst;
    if (laatst.tz != zone.Intern() || t < laatst.begin || t >= laatst.eind) {
        const date::sys_info info = zone.Intern()->get_info(t);
        laatst = {zone.Intern(), info.begin, info.end, info.offset};
    }
    return laatst.offset;
}

// The wall clock of `zone` at `t`, whole seconds.
chr::local_seconds naarLokaal(Moment t, const sla::Zone& zone) {
    const auto s = chr::floor<chr::seconds>(t);
    return chr::local_seconds{s.time_since_epoch() + offsetBij(zone, s)};
}

}  // namespace

std::chrono::year_month_day LokaleDatum(Moment t, const sla::Zone& zone) {
    return chr::year_month_day{chr::floor<chr::days>(naarLokaal(t, zone))};
}

Moment UitLokaal(chr::local_seconds lokaal, const sla::Zone& zone) {
    if (zone.IsUTC()) return Moment{lokaal.time_since_epoch()};
    const date::local_info info = zone.Intern()->get_info(date::local_seconds{lokaal.time_since_epoch()});
    // nonexistent: first.offset is the offset before the change; ambiguous: first is the earlier one.
    return Moment{lokaal.time_since_epoch() - info.first.offset};
}

Moment BeginVanDag(chr::year_month_day dag, const sla::Zone& zone) {
    return UitLokaal(chr::local_days{dag}, zone);
}

std::string InvoerTijd(Moment t, const sla::Zone& zone) {
    const auto [ymd, klok] = dagEnKlok(naarLokaal(t, zone));
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(klok.hours().count()), static_cast<int>(klok.minutes().count()));
    return buf;
}

std::string LokaleTijdTekst(Moment t, const sla::Zone& zone) {
    const auto s = chr::floor<chr::seconds>(t);
    const chr::seconds verschil = offsetBij(zone, s);
    const auto [ymd, klok] = dagEnKlok(naarLokaal(t, zone));
    char buf[40];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                          static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                          static_cast<int>(klok.hours().count()), static_cast<int>(klok.minutes().count()),
                          static_cast<int>(klok.seconds().count()));
    if (verschil == chr::seconds(0)) return std::string(buf, n) + "Z";
    const long minuten = std::abs(static_cast<long>(verschil.count())) / 60;
    std::snprintf(buf + n, sizeof buf - n, "%c%02ld:%02ld", verschil.count() < 0 ? '-' : '+', minuten / 60,
                  minuten % 60);
    return buf;
}

std::optional<chr::year_month_day> LeesDatum(std::string_view s) {
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
    const auto jaar = cijfers(s, 0, 4), maand = cijfers(s, 5, 2), dag = cijfers(s, 8, 2);
    if (!jaar || !maand || !dag) return std::nullopt;
    const chr::year_month_day datum{chr::year{*jaar}, chr::month{static_cast<unsigned>(*maand)},
                                    chr::day{static_cast<unsigned>(*dag)}};
    if (!datum.ok()) return std::nullopt;
    return datum;
}

std::optional<Moment> LeesInvoerTijd(std::string_view s, const sla::Zone& zone) {
    if ((s.size() != 16 && s.size() != 19) || s[10] != 'T' || s[13] != ':') return std::nullopt;
    const auto datum = LeesDatum(s.substr(0, 10));
    const auto uur = cijfers(s, 11, 2), minuut = cijfers(s, 14, 2);
    std::optional<int> seconde = 0;
    if (s.size() == 19) seconde = s[16] == ':' ? cijfers(s, 17, 2) : std::nullopt;
    if (!datum || !uur || !minuut || !seconde || *uur > 23 || *minuut > 59 || *seconde > 59) return std::nullopt;
    return UitLokaal(chr::local_days{*datum} + chr::hours{*uur} + chr::minutes{*minuut} + chr::seconds{*seconde}, zone);
}

namespace {

// Whole seconds since 1970 as a moment, held between the ends.
Moment binnenRand(int64_t seconden) {
    if (seconden <= -kRand.count()) return EersteMoment();
    if (seconden >= kRand.count()) return LaatsteMoment();
    return Moment{chr::seconds{seconden}};
}

// A local clock time moved back into UTC, held between the ends. A time more than
// a day past either end is not looked up in the zone's rules.
Moment uitLokaalBinnenRand(chr::local_seconds lokaal, const sla::Zone& zone) {
    const int64_t s = lokaal.time_since_epoch().count();
    constexpr int64_t dag = 86400;
    if (s <= -kRand.count() + dag) return EersteMoment();
    if (s >= kRand.count() - dag) return LaatsteMoment();
    return binnenRand(chr::floor<chr::seconds>(UitLokaal(lokaal, zone)).time_since_epoch().count());
}

// The part of `t` below whole seconds added back to a moved moment, unless it stands at an end.
Moment metRest(Moment verschoven, Moment t) {
    if (verschoven == EersteMoment() || verschoven == LaatsteMoment()) return verschoven;
    return verschoven + (t - chr::floor<chr::seconds>(t));
}

}  // namespace

Moment EersteMoment() {
    return Moment{-kRand};
}

Moment LaatsteMoment() {
    return Moment{kRand};
}

Moment Verschuif(Moment t, int64_t aantal, chr::seconds eenheid) {
    int64_t verschil = 0;
    const int64_t van = chr::floor<chr::seconds>(t).time_since_epoch().count();
    int64_t naar = 0;
    if (__builtin_mul_overflow(aantal, eenheid.count(), &verschil) || __builtin_add_overflow(van, verschil, &naar))
        return (aantal < 0) == (eenheid.count() < 0) ? LaatsteMoment() : EersteMoment();
    return metRest(binnenRand(naar), t);
}

Moment DagenTerug(Moment t, int64_t dagen, const sla::Zone& zone) {
    // Both ends lie within 110,000 days of 1970: a larger count always reaches one.
    constexpr int64_t kMaxDagen = 250000;
    if (dagen > kMaxDagen) return EersteMoment();
    if (dagen < -kMaxDagen) return LaatsteMoment();
    return metRest(uitLokaalBinnenRand(naarLokaal(t, zone) - chr::days{dagen}, zone), t);
}

Moment JarenTerug(Moment t, int64_t jaren, const sla::Zone& zone) {
    // Both ends lie within 300 years of 1970.
    constexpr int64_t kMaxJaren = 1000;
    if (jaren > kMaxJaren) return EersteMoment();
    if (jaren < -kMaxJaren) return LaatsteMoment();
    const chr::local_seconds l = naarLokaal(t, zone);
    const auto dag = chr::floor<chr::days>(l);
    const chr::year_month_day ymd{dag};
    const chr::year_month_day terug = ymd - chr::years{jaren};
    // Only 29 February can be missing: it runs on into the next day.
    const chr::local_days nieuweDag =
        terug.ok() ? chr::local_days{terug} : chr::local_days{terug.year() / terug.month() / chr::last} + chr::days{1};
    return metRest(uitLokaalBinnenRand(nieuweDag + (l - dag), zone), t);
}

namespace {

// A year outside 0 to 9999 (a stored time at either end, moved into the zone).
void voegBuitenBereikToe(std::string& uit, unsigned d, unsigned m, int j, int u, int mi, Patroon patroon) {
    char buf[64];
    switch (patroon) {
        case Patroon::datumTijd:
            std::snprintf(buf, sizeof buf, "%02u-%02u-%04d %02d:%02d", d, m, j, u, mi);
            break;
        case Patroon::kort:
            std::snprintf(buf, sizeof buf, "%02u-%02u %02d:%02d", d, m, u, mi);
            break;
        case Patroon::datum:
            std::snprintf(buf, sizeof buf, "%02u-%02u-%04d", d, m, j);
            break;
    }
    uit += buf;
}

}  // namespace

void VoegWeergaveToe(std::string& uit, Moment t, Patroon patroon, const sla::Zone& zone) {
    const chr::local_seconds l = naarLokaal(t, zone);
    const auto dag = chr::floor<chr::days>(l);
    const chr::year_month_day ymd{dag};
    const chr::hh_mm_ss<chr::seconds> klok{l - dag};
    const int j = static_cast<int>(ymd.year());
    const unsigned m = static_cast<unsigned>(ymd.month()), d = static_cast<unsigned>(ymd.day());
    const int u = static_cast<int>(klok.hours().count()), mi = static_cast<int>(klok.minutes().count());
    if (j < 0 || j > 9999) return voegBuitenBereikToe(uit, d, m, j, u, mi, patroon);
    // Pages show a date per row: digits written directly rather than through printf,
    // into a buffer appended at once.
    char buf[16];
    char* p = buf;
    auto twee = [&](unsigned n) {
        *p++ = static_cast<char>('0' + n / 10 % 10);
        *p++ = static_cast<char>('0' + n % 10);
    };
    twee(d);
    *p++ = '-';
    twee(m);
    if (patroon != Patroon::kort) {
        *p++ = '-';
        twee(static_cast<unsigned>(j) / 100);
        twee(static_cast<unsigned>(j) % 100);
    }
    if (patroon != Patroon::datum) {
        *p++ = ' ';
        twee(static_cast<unsigned>(u));
        *p++ = ':';
        twee(static_cast<unsigned>(mi));
    }
    uit.append(buf, static_cast<std::size_t>(p - buf));
}

std::string Formatteer(std::string_view opgeslagen, Patroon patroon, const sla::Zone& zone) {
    if (opgeslagen.empty()) return {};
    const auto moment = LeesTijd(opgeslagen);
    if (!moment) return std::string(opgeslagen);
    std::string uit;
    uit.reserve(16);
    VoegWeergaveToe(uit, *moment, patroon, zone);
    return uit;
}

}  // namespace orvanta::store
