// Ticket numbers: the format from the settings and the choice of the next free number.
#include <cstdio>
#include <limits>

#include "store/kalender.h"
#include "store/store.h"
#include "store/tekstbewerking.h"
#include "store/tickets.h"

namespace orvanta::store {

std::string NummerFormaat::VastDeel(Moment t) const {
    std::vector<std::string> delen;
    if (!Prefix.empty()) delen.push_back(Prefix);
    if (Datum == "jaar" || Datum == "dag") {
        // The desk's local date, so a series starts at local midnight on New Year's Day.
        const std::chrono::year_month_day datum = LokaleDatum(t, Zone);
        const int jaar = static_cast<int>(datum.year());
        char buf[32];
        if (Datum == "jaar") {
            std::snprintf(buf, sizeof buf, "%04d", jaar);
        } else {
            std::snprintf(buf, sizeof buf, "%04d%02u%02u", jaar, static_cast<unsigned>(datum.month()),
                          static_cast<unsigned>(datum.day()));
        }
        delen.emplace_back(buf);
    }
    if (delen.empty()) return {};
    std::string vast;
    for (const auto& deel : delen) vast += deel + Scheiding;
    return vast;
}

std::string NummerFormaat::Nummer(std::string_view vast, std::int64_t n) const {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%0*lld", Lengte, static_cast<long long>(n));
    return std::string(vast) + buf;
}

std::string NummerFormaat::Voorbeeld(Moment t) const {
    return Nummer(VastDeel(t), 1);
}

store::NummerFormaat HaalNummerFormaat(Store& opslag) {
    store::NummerFormaat f;
    f.Prefix = trimSpatie(opslag.Instelling(store::inst::NummerPrefix));
    const std::string datum = opslag.Instelling(store::inst::NummerDatum);
    f.Datum = datum.empty() ? "jaar" : (datum == "jaar" || datum == "dag") ? datum : "geen";
    f.Lengte = static_cast<int>(opslag.Getal(inst::NummerLengte));
    const std::string scheiding = opslag.Instelling(store::inst::NummerScheiding);
    f.Scheiding = scheiding.empty() || scheiding == "-" ? "-" : "";
    f.Zone = Tijdzone(opslag);
    return f;
}

namespace {

// Whether the number exists among the active or archived tickets.
Uitkomst<bool> bezet(sqlite::Database& db, const std::string& nummer) {
    const int64_t n =
        PROBEER(db.queryInt("SELECT (SELECT count(*) FROM tickets WHERE nummer = ?1) + "
                            "(SELECT count(*) FROM tickets_archief WHERE nummer = ?1)",
                            nummer));
    return n > 0;
}

}  // namespace

namespace {

// The settings key that keeps the highest sequence number ever handed out in the
// series with front part `vast`. Numbers of wiped tickets and of archived tickets
// deleted later leave no row behind, so only this keeps them from coming back
// (a follow link already mailed would then open the new caller's ticket).
std::string reeksSleutel(std::string_view vast) {
    return inst::NummerReeks.lid(vast);
}

// The highest sequence number handed out in the series; 0 when none is kept.
Uitkomst<int64_t> hoogsteUitgegeven(sqlite::Database& db, std::string_view vast) {
    auto st = PROBEER(db.query("SELECT value FROM settings WHERE key = ?", reeksSleutel(vast)));
    if (!PROBEER(st.step())) return int64_t{0};
    const auto n = LeesGeheelGetal(st.columnText(0));
    return n && *n > 0 ? *n : 0;
}

// The front part and the sequence number of the next free number.
Uitkomst<std::pair<std::string, int64_t>> volgendVolgnummer(sqlite::Database& db, const store::NummerFormaat& formaat,
                                                            Moment nu) {
    const std::string vast = formaat.VastDeel(nu);
    const auto klaar = [&](int64_t n) { return std::pair{vast, n}; };

    // The highest number in text order among those that begin with the front
    // part exactly (a range on the unique index; no byte of UTF-8 text is 0xF5).
    const std::string boven = vast + "\xF5";
    auto st = PROBEER(db.query(
        "SELECT nummer FROM (SELECT nummer FROM (SELECT nummer FROM tickets WHERE nummer >= ?1 AND nummer < ?2 "
        "ORDER BY nummer DESC LIMIT 1) UNION ALL SELECT nummer FROM (SELECT nummer FROM tickets_archief "
        "WHERE nummer >= ?1 AND nummer < ?2 ORDER BY nummer DESC LIMIT 1)) ORDER BY nummer DESC LIMIT 1",
        vast, boven));
    int64_t n = 1;
    if (PROBEER(st.step())) {
        const std::string hoogste = st.columnText(0);
        const auto gelezen = LeesGeheelGetal(std::string_view(hoogste).substr(vast.size()));
        n = gelezen && *gelezen < std::numeric_limits<int64_t>::max() ? *gelezen + 1 : 2;
    }
    st = sqlite::Statement();
    // Never below what was handed out before, whatever was wiped since.
    if (const int64_t uitgegeven = PROBEER(hoogsteUitgegeven(db, vast));
        uitgegeven < std::numeric_limits<int64_t>::max() && uitgegeven >= n)
        n = uitgegeven + 1;

    if (!PROBEER(bezet(db, formaat.Nummer(vast, n)))) return klaar(n);

    // Taken: the series has outgrown its width ("...999999" sorts above
    // "...1000000"), so the highest text is not the highest number. Find the
    // end of the run of taken numbers by doubling steps, then halving: a few
    // look-ups however long the series, and every answer is checked free.
    int64_t laag = n;  // taken
    int64_t stap = 1;
    int64_t hoog = n + 1;
    while (PROBEER(bezet(db, formaat.Nummer(vast, hoog)))) {
        laag = hoog;
        stap *= 2;
        hoog = laag + stap;
    }
    while (hoog - laag > 1) {
        const int64_t midden = laag + (hoog - laag) / 2;
        if (PROBEER(bezet(db, formaat.Nummer(vast, midden)))) {
            laag = midden;
        } else {
            hoog = midden;
        }
    }
    return klaar(hoog);
}

// The next free number of `formaat` at `nu`, on a connection the caller holds:
// above every number of the series in use and above every one handed out before.
Uitkomst<std::string> volgendNummer(sqlite::Database& db, const store::NummerFormaat& formaat, Moment nu) {
    const auto [vast, n] = PROBEER(volgendVolgnummer(db, formaat, nu));
    return formaat.Nummer(vast, n);
}

}  // namespace

Uitkomst<std::string> neemNummer(sqlite::Database& db, const store::NummerFormaat& formaat, Moment nu) {
    const auto [vast, n] = PROBEER(volgendVolgnummer(db, formaat, nu));
    PROBEER(
        db.run("INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = "
               "excluded.value",
               reeksSleutel(vast), std::to_string(n)));
    return formaat.Nummer(vast, n);
}

Uitkomst<std::string> volgendNummer(Store& opslag) {
    const store::NummerFormaat formaat = HaalNummerFormaat(opslag);
    const Moment nu = opslag.NuMoment();
    return opslag.Schrijf([&](sqlite::Database& db) { return volgendNummer(db, formaat, nu); });
}

}  // namespace orvanta::store
