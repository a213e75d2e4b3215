#include "sla/sla.h"

#include <date/tz.h>

#include <algorithm>
#include <cstdlib>

#include "text/text.h"

namespace orvanta::sla {

namespace chr = std::chrono;

namespace {

using Seconden = chr::sys_seconds;

// Local wall-clock time of a zone, carried in a system time point so that the
// calendar arithmetic of <chrono> applies; never compared with real moments.
using Lokaal = Moment;

chr::seconds offsetBij(const Zone& zone, Seconden t) {
    if (zone.IsUTC()) return chr::seconds{0};
    return zone.Intern()->get_info(t).offset;
}

Lokaal naarLokaal(const Zone& zone, Moment t) {
    return t + offsetBij(zone, chr::floor<chr::seconds>(t));
}

// The moment whose wall clock in the zone reads `lokaal` (whole seconds). A time
// that does not exist (skipped by a daylight-saving change) takes the offset in
// force before the change, so it lands as far after the change as it lies after
// the skipped hour's start; a time that occurs twice takes the later occurrence.
Moment vanLokaal(const Zone& zone, Seconden lokaal) {
    if (zone.IsUTC()) return lokaal;
    const date::time_zone* tz = zone.Intern();
    const date::sys_info info = tz->get_info(lokaal);
    chr::seconds offset = info.offset;
    if (offset != chr::seconds{0}) {
        const Seconden utc = lokaal - offset;
        if (utc < info.begin || utc >= info.end) offset = tz->get_info(utc).offset;
    }
    return lokaal - offset;
}

// The date `dag` at `minuten` after midnight in the zone (minutes beyond a day
// roll over into the next days, negative ones into the previous).
Moment datumOm(const Zone& zone, chr::sys_days dag, int64_t minuten) {
    return vanLokaal(zone, Seconden{dag} + chr::minutes{minuten});
}

chr::sys_days dagVan(Lokaal lokaal) {
    return chr::floor<chr::days>(lokaal);
}

int64_t klokMinuut(Lokaal lokaal) {
    return chr::floor<chr::minutes>(lokaal - dagVan(lokaal)).count();
}

bool isWerkdag(const Kalender& k, chr::sys_days dag) {
    const int weekdag = static_cast<int>(chr::weekday{dag}.c_encoding());
    return std::find(k.Dagen.begin(), k.Dagen.end(), weekdag) != k.Dagen.end();
}

// Whole minutes, cut toward zero.
int64_t heleMinuten(Moment::duration d) {
    return chr::duration_cast<chr::minutes>(d).count();
}

constexpr int64_t maxKlok = 7 * 1440;

}  // namespace

std::optional<Zone> Zone::Zoek(std::string_view naam) {
    if (naam.empty() || naam == "UTC") return Zone();
    try {
        return Zone(date::locate_zone(naam));
    } catch (...) {
        return std::nullopt;
    }
}

std::string Zone::Naam() const {
    return tz_ == nullptr ? std::string("UTC") : std::string(tz_->name());
}

bool Kalender::Werktijd(Moment t) const {
    const Lokaal lokaal = naarLokaal(Loc, t);
    if (!isWerkdag(*this, dagVan(lokaal))) return false;
    const int64_t m = klokMinuut(lokaal);
    return Van <= m && m < Tot;
}

Moment Kalender::VolgendeStart(Moment t) const {
    for (int ronde = 0; ronde < 14; ++ronde) {
        const Lokaal lokaal = naarLokaal(Loc, t);
        const chr::sys_days dag = dagVan(lokaal);
        if (isWerkdag(*this, dag)) {
            const int64_t m = klokMinuut(lokaal);
            if (m < Van) return datumOm(Loc, dag, Van);
            if (m < Tot) return t;
        }
        t = datumOm(Loc, dag + chr::days{1}, 0);
    }
    return t;
}

Moment Kalender::Plus(Moment start, int64_t minuten) const {
    if (minuten <= 0) return start;
    Moment cur = VolgendeStart(start);
    int64_t rest = minuten;
    for (int ronde = 0; ronde < 400; ++ronde) {
        const chr::sys_days dag = dagVan(naarLokaal(Loc, cur));
        const int64_t beschikbaar = heleMinuten(datumOm(Loc, dag, Tot) - cur);
        if (beschikbaar >= rest) return cur + chr::minutes{rest};
        rest -= beschikbaar;
        cur = VolgendeStart(datumOm(Loc, dag + chr::days{1}, 0));
    }
    // No usable working time (for example a working day that ends before it
    // starts): plain clock time rather than an endless search.
    return start + chr::minutes{minuten};
}

int64_t Kalender::Tussen(Moment van, Moment tot) const {
    if (tot <= van) return 0;
    // About two rounds per calendar day (midnight to the start of work, then on
    // to the next midnight); the bound only guards against a clock that does not
    // move, it never cuts a long span short.
    const int64_t dagen = chr::duration_cast<chr::days>(tot - van).count();
    const int64_t maxRondes = 4 * dagen + 16;
    Moment c = van;
    int64_t som = 0;
    for (int64_t ronde = 0; ronde < maxRondes && c < tot; ++ronde) {
        const chr::sys_days dag = dagVan(naarLokaal(Loc, c));
        const Moment dagStart = datumOm(Loc, dag, Van);
        const Moment middernacht = datumOm(Loc, dag + chr::days{1}, 0);
        // An end of day set past 24:00 still counts each minute once: the
        // next day is counted in its own round.
        const Moment dagEind = std::min(datumOm(Loc, dag, Tot), std::max(middernacht, c));
        if (Werktijd(c)) {
            const Moment segmentEind = tot > dagEind ? dagEind : tot;
            som += heleMinuten(segmentEind - c);
        }
        Moment volgende = middernacht;
        if (dagStart > c && dagStart < tot) volgende = dagStart;
        if (volgende <= c) volgende = c + chr::minutes{1};
        c = volgende;
    }
    return som;
}

std::pair<Moment, Moment> Kalender::Bereken(Moment start, int64_t reactie, int64_t oplossing) const {
    return {Plus(start, reactie), Plus(start, oplossing)};
}

std::optional<int> KlokMinuten(std::string_view tekst) {
    tekst = text::Trim(tekst);
    const size_t dubbelepunt = tekst.find(':');
    if (dubbelepunt == std::string_view::npos) return std::nullopt;
    if (tekst.find(':', dubbelepunt + 1) != std::string_view::npos) return std::nullopt;
    const auto uren = text::ParseInt(tekst.substr(0, dubbelepunt));
    const auto minuten = text::ParseInt(tekst.substr(dubbelepunt + 1));
    if (!uren || !minuten) return std::nullopt;
    // Past 24:00 the value is kept as read ("25:00" is 1500), but a clock more
    // than a week either way is unreadable: the calendar's arithmetic stays
    // far inside the range of a moment.
    int64_t totaal = 0;
    if (__builtin_mul_overflow(*uren, int64_t{60}, &totaal) || __builtin_add_overflow(totaal, *minuten, &totaal))
        return std::nullopt;
    if (totaal < -maxKlok || totaal > maxKlok) return std::nullopt;
    return static_cast<int>(totaal);
}

Kalender StandaardKalender(std::string_view dagen, std::string_view van, std::string_view tot, std::string_view zone) {
    Kalender k;
    k.Loc = Zone::Zoek(zone).value_or(Zone::UTC());

    dagen = text::Trim(dagen);
    if (!dagen.empty()) {
        std::vector<int> gelezen;
        size_t begin = 0;
        while (begin <= dagen.size()) {
            size_t komma = dagen.find(',', begin);
            if (komma == std::string_view::npos) komma = dagen.size();
            if (const auto n = text::ParseInt(text::Trim(dagen.substr(begin, komma - begin)))) {
                gelezen.push_back(static_cast<int>(*n % 7));
            }
            begin = komma + 1;
        }
        if (!gelezen.empty()) k.Dagen = std::move(gelezen);
    }
    if (const auto v = KlokMinuten(van)) k.Van = *v;
    if (const auto t = KlokMinuten(tot); t && *t > k.Van) k.Tot = *t;
    return k;
}

std::string RestTekst(chr::nanoseconds d) {
    const int64_t m = std::llabs(chr::duration_cast<chr::minutes>(d).count());
    std::string tekst;
    if (m < 60) {
        tekst = std::to_string(m) + " min";
    } else if (m >= 1440) {
        tekst = std::to_string(m / 1440) + " dagen";
    } else {
        tekst = std::to_string(m / 60) + " uur";
    }
    if (d < chr::nanoseconds{0}) return tekst + " te laat";
    return "nog " + tekst;
}

}  // namespace orvanta::sla
