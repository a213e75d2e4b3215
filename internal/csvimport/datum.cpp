// Reading dates in the layouts that exports of other products use.
//
// A layout is written as literal characters and tokens in braces; each token
// reads a fixed kind of field. The whole text must be used by one layout.
#include <date/tz.h>
#include <array>
#include <chrono>
#include <cstdio>

#include "csvimport/rijen.h"
#include "store/tijd.h"
#include "text/text.h"

namespace orvanta::csvimport {

namespace chr = std::chrono;

namespace {

// What one layout read from a text.
struct Gelezen {
    int jaar = 0;
    // Month and day count from 1; 0 means unread. Every layout reads year, month and day, while a
    // missing time stays midnight.
    unsigned maand = 0, dag = 0;
    int uur = 0, minuut = 0, seconde = 0;
    chr::nanoseconds fractie{0};
    int ampm = 0;  // 0 none, 1 AM, 2 PM
    // Minutes ahead of UTC, negative behind it; empty unless the layout has {Z} or {hhmm}.
    std::optional<int> offsetMinuten;
    std::string zone;
};

// Lower case, because `woord` folds only the text. The index plus one is the month number, and the
// first three letters, which differ for all twelve, serve {Mon}.
constexpr std::array<std::string_view, 12> maanden = {"january",   "february", "march",    "april",
                                                      "may",       "june",     "july",     "august",
                                                      "september", "october",  "november", "december"};
constexpr std::array<std::string_view, 7> weekdagen = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};

// A forward-only cursor over the text. A method that does not find what it wants leaves the
// position where it was, so callers can try alternatives in turn, as the month names and AM/PM do.
// It holds a view, so the text must outlive it.
class Lezer {
  public:
    explicit Lezer(std::string_view s) : s_(s) {}
    bool klaar() const { return i_ == s_.size(); }

    // Between `min` and `max` digits (greedy); their value.
    std::optional<int> cijfers(size_t min, size_t max) {
        size_t n = 0;
        int waarde = 0;
        while (n < max && i_ + n < s_.size() && s_[i_ + n] >= '0' && s_[i_ + n] <= '9')
            waarde = waarde * 10 + (s_[i_ + n++] - '0');
        // Too few digits consume nothing. Extra ones are left for the rest of the layout: with at
        // most two, "123" reads 12 and leaves the 3.
        if (n < min) return std::nullopt;
        i_ += n;
        return waarde;
    }
    bool teken(char c) {
        if (i_ >= s_.size() || s_[i_] != c) return false;
        ++i_;
        return true;
    }
    bool woord(std::string_view w, bool hoofdletterVrij) {
        if (s_.size() - i_ < w.size()) return false;
        for (size_t k = 0; k < w.size(); ++k) {
            char c = s_[i_ + k];
            if (hoofdletterVrij && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != w[k]) return false;
        }
        i_ += w.size();
        return true;
    }
    std::string hoofdletters(size_t min, size_t max) {
        size_t n = 0;
        while (n < max && i_ + n < s_.size() && s_[i_ + n] >= 'A' && s_[i_ + n] <= 'Z') ++n;
        if (n < min) return "";
        std::string uit(s_.substr(i_, n));
        i_ += n;
        return uit;
    }
    std::optional<chr::nanoseconds> fractie() {
        if (i_ + 1 >= s_.size() || (s_[i_] != '.' && s_[i_] != ',') || s_[i_ + 1] < '0' || s_[i_ + 1] > '9')
            return chr::nanoseconds{0};
        ++i_;
        // Each digit weighs a tenth of the one before: ".25" gives 2 × 100,000,000 + 5 ×
        // 10,000,000 = 250,000,000 ns. After nine digits the weight is 0, so further ones are
        // consumed but cut off.
        int64_t ns = 0, schaal = 100'000'000;
        while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') {
            ns += (s_[i_++] - '0') * schaal;
            schaal /= 10;
        }
        return chr::nanoseconds{ns};
    }

  private:
    std::string_view s_;
    size_t i_ = 0;
};

// Reads a signed offset as minutes: "+02:00" with the colon gives 120, "-0530" without it gives
// -(5 × 60 + 30) = -330. A failure halfway leaves the sign or digits consumed, so the caller has
// to give up the layout.
std::optional<int> offset(Lezer& l, bool metDubbelepunt) {
    int teken = 0;
    if (l.teken('+'))
        teken = 1;
    else if (l.teken('-'))
        teken = -1;
    else
        return std::nullopt;
    const auto uren = l.cijfers(2, 2);
    if (!uren || (metDubbelepunt && !l.teken(':'))) return std::nullopt;
    const auto minuten = l.cijfers(2, 2);
    if (!minuten || *uren > 23 || *minuten > 59) return std::nullopt;
    return teken * (*uren * 60 + *minuten);
}

// Reads one token into its field of `g`. False, also for an unknown token, makes `leesLayout` drop
// the layout, so a half-filled `g` is never used.
bool leesToken(Lezer& l, std::string_view token, Gelezen& g) {
    auto getal = [&](size_t min, size_t max, auto& doel, int laag, int hoog) {
        const auto v = l.cijfers(min, max);
        if (!v || *v < laag || *v > hoog) return false;
        doel = static_cast<std::remove_reference_t<decltype(doel)>>(*v);
        return true;
    };
    if (token == "YYYY") return getal(4, 4, g.jaar, 0, 9999);
    if (token == "YY") {
        if (!getal(2, 2, g.jaar, 0, 99)) return false;
        // Two-digit years split at 69: 69 becomes 1969 and 68 becomes 2068.
        g.jaar += g.jaar >= 69 ? 1900 : 2000;
        return true;
    }
    if (token == "MM") return getal(2, 2, g.maand, 1, 12);
    if (token == "M") return getal(1, 2, g.maand, 1, 12);
    if (token == "DD") return getal(2, 2, g.dag, 1, 31);
    if (token == "D") return getal(1, 2, g.dag, 1, 31);
    if (token == "H") return getal(1, 2, g.uur, 0, 23);
    if (token == "h") return getal(1, 2, g.uur, 0, 12);
    if (token == "mm") return getal(2, 2, g.minuut, 0, 59);
    if (token == "ss") {
        if (!getal(2, 2, g.seconde, 0, 59)) return false;
        // Every {ss} takes a fraction if there is one; `fractie` gives zero rather than nothing
        // when there is none, so the dereference holds.
        g.fractie = *l.fractie();
        return true;
    }
    if (token == "AMPM") {
        g.ampm = l.woord("AM", false) ? 1 : l.woord("PM", false) ? 2 : 0;
        return g.ampm != 0;
    }
    if (token == "Mon" || token == "Month") {
        for (unsigned m = 0; m < maanden.size(); ++m) {
            // {Mon} on "March 5, 2024" takes only "Mar"; the layout then fails on the "c" where it
            // wants a space, and {Month} matches the full name.
            if (l.woord(token == "Mon" ? maanden[m].substr(0, 3) : maanden[m], true)) {
                g.maand = m + 1;
                return true;
            }
        }
        return false;
    }
    // The weekday is consumed but not compared with the date.
    if (token == "Www") {
        for (auto w : weekdagen)
            if (l.woord(w, true)) return true;
        return false;
    }
    if (token == "Z") {
        if (l.teken('Z')) {
            g.offsetMinuten = 0;
            return true;
        }
        g.offsetMinuten = offset(l, true);
        return g.offsetMinuten.has_value();
    }
    if (token == "hhmm") {
        g.offsetMinuten = offset(l, false);
        return g.offsetMinuten.has_value();
    }
    if (token == "zone") {
        g.zone = l.hoofdletters(3, 5);
        return !g.zone.empty();
    }
    return false;
}

// Walks the layout and the text side by side: a token goes to `leesToken`, and any other character
// must match exactly, case included.
std::optional<Gelezen> leesLayout(std::string_view tekst, std::string_view layout) {
    Lezer l(tekst);
    Gelezen g;
    for (size_t i = 0; i < layout.size();) {
        if (layout[i] == '{') {
            const size_t eind = layout.find('}', i);
            if (!leesToken(l, layout.substr(i + 1, eind - i - 1), g)) return std::nullopt;
            i = eind + 1;
        } else if (!l.teken(layout[i++])) {
            return std::nullopt;
        }
    }
    // Leftover text refuses the layout: "1/2/2024" does not pass for {M}/{D}/{YY} with the year
    // 20.
    if (!l.klaar()) return std::nullopt;
    // Only now, since AM/PM comes after the hour in the text: 3 PM becomes 15, 12 PM stays 12 and
    // 12 AM becomes 0.
    if (g.ampm == 2 && g.uur < 12) g.uur += 12;
    if (g.ampm == 1 && g.uur == 12) g.uur = 0;
    return g;
}

// A layout without a zone of its own in this list reads UTC. (The layout with
// exactly three digits of fraction is covered by the first: seconds take any fraction.)
constexpr std::array<std::string_view, 5> gezoneerd = {
    "{YYYY}-{MM}-{DD}T{H}:{mm}:{ss}{Z}", "{YYYY}-{MM}-{DD} {H}:{mm}:{ss} {hhmm}",
    "{YYYY}-{MM}-{DD} {H}:{mm}:{ss} {zone}", "{YYYY}-{MM}-{DD} {H}:{mm}:{ss} UTC",
    "{Www}, {DD} {Mon} {YYYY} {H}:{mm}:{ss} {hhmm}"};

// Here the year comes first or the month is a word, so `dagEerst` plays no part.
constexpr std::array<std::string_view, 11> gewoon = {"{YYYY}-{MM}-{DD}T{H}:{mm}:{ss}",
                                                     "{YYYY}-{MM}-{DD} {H}:{mm}:{ss}",
                                                     "{YYYY}-{MM}-{DD} {H}:{mm}",
                                                     "{YYYY}-{MM}-{DD}",
                                                     "{Month} {D}, {YYYY} {h}:{mm} {AMPM}",
                                                     "{Mon} {D}, {YYYY} {h}:{mm} {AMPM}",
                                                     "{Mon} {D}, {YYYY} {H}:{mm}",
                                                     "{Mon} {D}, {YYYY}",
                                                     "{Month} {D}, {YYYY}",
                                                     "{D} {Mon} {YYYY} {H}:{mm}",
                                                     "{D} {Month} {YYYY}"};

// Used only when `dagEerst` is false. {YYYY} wants four digits and {YY} two, so a text fits one
// year form or the other.
constexpr std::array<std::string_view, 8> maandEerst = {"{M}/{D}/{YYYY} {h}:{mm}:{ss} {AMPM}",
                                                        "{M}/{D}/{YYYY} {h}:{mm} {AMPM}",
                                                        "{M}/{D}/{YYYY} {H}:{mm}:{ss}",
                                                        "{M}/{D}/{YYYY} {H}:{mm}",
                                                        "{M}/{D}/{YYYY}",
                                                        "{M}/{D}/{YY} {h}:{mm} {AMPM}",
                                                        "{M}/{D}/{YY} {H}:{mm}",
                                                        "{M}/{D}/{YY}"};

// `leesDatumEnDag` picks the dash layouts out of this table by position, 3 up to but not including
// 6; adding, removing or moving entries before or among them means changing those numbers.
constexpr std::array<std::string_view, 10> dagEersteLayouts = {"{D}/{M}/{YYYY} {H}:{mm}:{ss}",
                                                               "{D}/{M}/{YYYY} {H}:{mm}",
                                                               "{D}/{M}/{YYYY}",
                                                               "{D}-{M}-{YYYY} {H}:{mm}:{ss}",
                                                               "{D}-{M}-{YYYY} {H}:{mm}",
                                                               "{D}-{M}-{YYYY}",
                                                               "{D}.{M}.{YYYY} {H}:{mm}",
                                                               "{D}.{M}.{YYYY}",
                                                               "{D}/{M}/{YY} {H}:{mm}",
                                                               "{D}/{M}/{YY}"};

// The moment a reading stands for: with its offset, UTC in the zoned list, else
// the local time of `zone`. A zone abbreviation that `zone` itself uses at that
// time means local time; any other reads with offset zero.
std::optional<Datum> naarMoment(const Gelezen& g, bool gezoneerdeLijst, const sla::Zone& zone) {
    // The token only checked that the day is at most 31; `ok` settles whether the month has it.
    // Without that, 31 February would roll over into March.
    const chr::year_month_day datum{chr::year{g.jaar}, chr::month{g.maand}, chr::day{g.dag}};
    // A Moment spans the years 1677 to 2262; outside that no moment is read.
    if (!datum.ok() || g.jaar < 1678 || g.jaar > 2261) return std::nullopt;
    const auto klok = chr::hours{g.uur} + chr::minutes{g.minuut} + chr::seconds{g.seconde};
    const chr::local_seconds lokaal{chr::local_days{datum}.time_since_epoch() + klok};
    const Moment alsUTC = Moment{lokaal.time_since_epoch()};
    Moment moment;
    if (g.offsetMinuten) {
        moment = alsUTC - chr::minutes{*g.offsetMinuten};
    } else if (!g.zone.empty()) {
        // An abbreviation can change with the season, so it is looked up at the moment itself:
        // with Amsterdam time, "CEST" in July equals the zone's own and reads as local, while
        // "EST" does not and reads as UTC.
        const Moment alsLokaal = store::UitLokaal(lokaal, zone);
        const std::string eigen = zone.IsUTC() ? "UTC" : zone.Intern()->get_info(alsLokaal).abbrev;
        moment = g.zone == eigen ? alsLokaal : alsUTC;
    } else {
        moment = gezoneerdeLijst ? alsUTC : store::UitLokaal(lokaal, zone);
    }
    // The day stays as written, whatever the moment becomes: "2024-01-01T00:30:00+02:00" is 22:30
    // UTC on 31 December, but its day is 1 January.
    return Datum{moment + g.fractie, datum};
}

// The first layout in table order that gives a real moment wins. `vanaf` is included and `tot` is
// not, so the defaults cover the whole table.
template <size_t N>
std::optional<Datum> probeer(std::string_view tekst, const std::array<std::string_view, N>& layouts,
                             bool gezoneerdeLijst, const sla::Zone& zone, size_t vanaf = 0, size_t tot = N) {
    // A layout that reads an impossible date (31 February) does not match: the next one is tried.
    for (size_t i = vanaf; i < tot; ++i) {
        const auto g = leesLayout(tekst, layouts[i]);
        if (!g) continue;
        if (auto d = naarMoment(*g, gezoneerdeLijst, zone)) return d;
    }
    return std::nullopt;
}

}  // namespace

// Tries the unambiguous layouts first and lets `dagEerst` decide only the numeric ones:
// "03/04/2024" is 3 April with it and 4 March without. Slash dates do not fall back to the other
// order, so "12/31/2024" with `dagEerst` gives nothing rather than a swapped date. Trimming comes
// first because a layout has to use the whole text.
std::optional<Datum> leesDatumEnDag(std::string_view tekst, bool dagEerst, const sla::Zone& zone) {
    tekst = text::TrimUnicode(tekst);
    if (tekst.empty()) return std::nullopt;
    std::optional<Datum> d = probeer(tekst, gezoneerd, true, zone);
    if (!d) d = probeer(tekst, gewoon, false, zone);
    if (!d && dagEerst) d = probeer(tekst, dagEersteLayouts, false, zone);
    if (!d && !dagEerst) d = probeer(tekst, maandEerst, false, zone);
    // Dash dates are never month-first, so a month-first file still reads them day-first.
    if (!d && !dagEerst) d = probeer(tekst, dagEersteLayouts, false, zone, 3, 6);
    return d;
}

std::optional<Moment> LeesDatum(std::string_view tekst, bool dagEerst, const sla::Zone& zone) {
    const auto d = leesDatumEnDag(tekst, dagEerst, zone);
    if (!d) return std::nullopt;
    return d->moment;
}

// Formats the day as written, not the day of the moment, so a zone or offset cannot shift it. A
// text without a readable date gives "".
std::string dagTekst(std::string_view tekst, bool dagEerst, const sla::Zone& zone) {
    const auto d = leesDatumEnDag(tekst, dagEerst, zone);
    if (!d) return "";
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d->dag.year()),
                  static_cast<unsigned>(d->dag.month()), static_cast<unsigned>(d->dag.day()));
    return buf;
}

// True when the first number cannot be a month, as in "31/12/2024". False proves nothing, since
// "05/12/2024" fits both orders. Text after the year is not looked at, so a time may follow;
// "2024-05-01" gives false because no separator comes after "20".
bool eersteDeelBoven12(std::string_view tekst) {
    tekst = text::TrimUnicode(tekst);
    Lezer l(tekst);
    const auto eerste = l.cijfers(1, 2);
    auto scheiding = [&] { return l.teken('/') || l.teken('.') || l.teken('-'); };
    return eerste && scheiding() && l.cijfers(1, 2) && scheiding() && l.cijfers(2, 4) && *eerste > 12;
}

}  // namespace orvanta::csvimport
