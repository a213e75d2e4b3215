// The Microsoft 365 mailbox rows, the link changes kept whole, and the directory import's reads.
#include "store/koppelingen.h"

#include "store/store.h"
#include "store/tekstbewerking.h"

namespace orvanta::store {

namespace {

// The address matches as PostbusVoorAdres matches it: trimmed, without regard to case. A row
// of another protocol is left alone, or with `overnemen` the oldest such row becomes the
// Microsoft 365 row, so the address is read once, through the link just made.
Leeg graphPostbusAan(sqlite::Database& db, const std::string& adres, bool overnemen) {
    // This update also tests whether the address has a Microsoft 365 row: SQLite counts a row its
    // WHERE matches as changed even when actief was 1 already, so an active mailbox ends here too
    // and gets no second row. The SQL trims the stored address; the argument arrives trimmed by
    // the callers.
    PROBEER(db.run("UPDATE mail_accounts SET actief = 1 WHERE lower(trim(adres)) = lower(?) AND protocol = 'graph'",
                   adres));
    if (db.changes() > 0) return {};
    if (overnemen) {
        // No Microsoft 365 row exists at this point, so min(id) picks the oldest row of another
        // protocol and any younger ones keep theirs. Without a row the subquery gives NULL,
        // nothing matches, and the insert below follows.
        PROBEER(
            db.run("UPDATE mail_accounts SET protocol = 'graph', actief = 1 WHERE id = "
                   "(SELECT min(id) FROM mail_accounts WHERE lower(trim(adres)) = lower(?))",
                   adres));
        if (db.changes() > 0) return {};
    } else if (PROBEER(db.queryInt("SELECT count(*) FROM mail_accounts WHERE lower(trim(adres)) = lower(?)", adres)) >
               0) {
        return {};
    }
    return db.run("INSERT INTO mail_accounts (adres, protocol, actief) VALUES (?, 'graph', 1)", adres);
}

// Every Microsoft 365 row but those of `behalve` (none when empty).
Leeg graphPostbussenUit(sqlite::Database& db, const std::string& behalve = {}) {
    // Empty means no exception. It has its own statement, so that a row with a blank address is
    // switched off as well, which the comparison below would spare.
    if (behalve.empty()) return db.run("UPDATE mail_accounts SET actief = 0 WHERE protocol = 'graph'");
    return db.run("UPDATE mail_accounts SET actief = 0 WHERE protocol = 'graph' AND lower(trim(adres)) <> lower(?)",
                  behalve);
}

Leeg graphPostbusUit(sqlite::Database& db, const std::string& adres) {
    return db.run("UPDATE mail_accounts SET actief = 0 WHERE lower(trim(adres)) = lower(?) AND protocol = 'graph'",
                  adres);
}

}  // namespace

// A blank address returns success before a transaction is opened. The update, the count and the
// insert share one transaction, so the choice to add a row rests on the same state the insert
// writes to.
Leeg MaakGraphPostbusActief(Store& opslag, std::string_view adresVeld) {
    const std::string adres = trimSpatie(adresVeld);
    if (adres.empty()) return {};
    return opslag.Transactie([&](sqlite::Database& db) { return graphPostbusAan(db, adres, false); });
}

Leeg ZetGraphPostbussenUit(Store& opslag) {
    return opslag.Schrijf([](sqlite::Database& db) { return graphPostbussenUit(db); });
}

// The blank check comes first because the comparison would otherwise match rows whose own address
// is blank.
Leeg ZetGraphPostbusUit(Store& opslag, std::string_view adresVeld) {
    const std::string adres = trimSpatie(adresVeld);
    if (adres.empty()) return {};
    return opslag.Schrijf([&](sqlite::Database& db) { return graphPostbusUit(db, adres); });
}

// ---- KoppelingWijziging

void KoppelingWijziging::zet(std::string_view sleutel, std::string_view waarde, bool geheim) {
    std::string k(sleutel);
    if (auto it = plek_.find(k); it != plek_.end()) {
        // A key given again keeps its first place and takes the new value and the new kind: a=1,
        // b=2, a=3 is kept as a=3, b=2. Moving `k` is allowed here, as the lookup is already done.
        waarden_[it->second] = {std::move(k), std::string(waarde), geheim};
        return;
    }
    // The size before the push is the index the new entry gets, so this line must stay ahead of
    // push_back. The map copies `k`; the entry then takes the string itself.
    plek_.emplace(k, waarden_.size());
    waarden_.push_back({std::move(k), std::string(waarde), geheim});
}

// A pending empty text is an answer and does not fall through to the store. A key pending as a
// secret is passed over, so its plain text does not come out as a setting.
std::string KoppelingWijziging::Instelling(std::string_view sleutel) {
    if (auto it = plek_.find(std::string(sleutel)); it != plek_.end() && !waarden_[it->second].geheim)
        return waarden_[it->second].waarde;
    return st_.Instelling(sleutel);
}

std::string KoppelingWijziging::Geheim(std::string_view sleutel) {
    if (auto it = plek_.find(std::string(sleutel)); it != plek_.end() && waarden_[it->second].geheim)
        return waarden_[it->second].waarde;
    return st_.Geheim(sleutel);
}

Leeg KoppelingWijziging::ZetInstelling(std::string_view sleutel, std::string_view waarde) {
    zet(sleutel, waarde, false);
    return {};
}

Leeg KoppelingWijziging::ZetGeheim(std::string_view sleutel, std::string_view waarde) {
    zet(sleutel, waarde, true);
    return {};
}

// The kind in each definition decides whether the empty value goes out through the secret or the
// setting writer.
Leeg KoppelingWijziging::Leegmaken(std::initializer_list<const InstellingDef*> defs) {
    for (const InstellingDef* d : defs) zet(d->sleutel, "", d->soort == InstellingSoort::geheim);
    return {};
}

void KoppelingWijziging::GraphPostbusAan(std::string_view adres) {
    postbussen_.emplace_back(PostbusStap::aan, trimSpatie(adres));
}

void KoppelingWijziging::GraphPostbusOvernemen(std::string_view adres) {
    postbussen_.emplace_back(PostbusStap::overnemen, trimSpatie(adres));
}

// Mailbox steps are appended, not merged, so the order of the calls counts: everything off and
// then one address on leaves that address active, the reverse leaves it off unless it is
// `behalve`.
void KoppelingWijziging::GraphPostbussenUit(std::string_view behalve) {
    postbussen_.emplace_back(PostbusStap::allesUit, trimSpatie(behalve));
}

void KoppelingWijziging::GraphPostbusUit(std::string_view adres) {
    postbussen_.emplace_back(PostbusStap::uit, trimSpatie(adres));
}

// Replaces the whole pending entry of the subject, an earlier WisToestand included. Pending single
// values live in a map of their own and stay.
void KoppelingWijziging::ZetToestand(std::string_view onderwerp, ToestandSoort soort, std::string_view code,
                                     std::string_view waarde) {
    toestanden_.insert_or_assign(std::string(onderwerp),
                                 ToestandWijziging{false, soort, std::string(code), std::string(waarde)});
}

void KoppelingWijziging::WisToestand(std::string_view onderwerp) {
    toestanden_.insert_or_assign(std::string(onderwerp), ToestandWijziging{.wissen = true});
}

void KoppelingWijziging::ZetToestandWaarde(std::string_view onderwerp, std::string_view naam, std::string_view waarde) {
    auto it = toestandWaarden_.find(onderwerp);
    if (it == toestandWaarden_.end()) it = toestandWaarden_.emplace(std::string(onderwerp), ToestandWaarden{}).first;
    it->second.insert_or_assign(std::string(naam), std::string(waarde));
}

std::string KoppelingWijziging::ToestandWaarde(std::string_view onderwerp, std::string_view naam) {
    // A pending empty value is returned as empty, since it stands for a removal; the stored value
    // would be out of date.
    if (auto it = toestandWaarden_.find(onderwerp); it != toestandWaarden_.end())
        if (auto w = it->second.find(naam); w != it->second.end()) return w->second;
    // The namespace is needed: the member of the same name hides the free function.
    return store::ToestandWaarde(st_, onderwerp, naam);
}

// The store's setters run inside the callback, so their writes are undone along with the mailbox
// rows. PROBEER leaves the callback at the first error.
Leeg KoppelingWijziging::Bewaar() {
    return st_.Transactie([&](sqlite::Database& db) -> Leeg {
        for (const Waarde& w : waarden_)
            PROBEER(w.geheim ? st_.ZetGeheim(w.sleutel, w.waarde) : st_.ZetInstelling(w.sleutel, w.waarde));
        for (const auto& [stap, adres] : postbussen_) {
            // Tested ahead of the empty check, because an empty address has a meaning here: no row
            // is spared. For the other steps it means there is nothing to do.
            if (stap == PostbusStap::allesUit)
                PROBEER(graphPostbussenUit(db, adres));
            else if (!adres.empty())
                PROBEER(stap == PostbusStap::uit ? graphPostbusUit(db, adres)
                                                 : graphPostbusAan(db, adres, stap == PostbusStap::overnemen));
        }
        for (const auto& [onderwerp, t] : toestanden_)
            PROBEER(t.wissen ? store::WisToestand(st_, onderwerp)
                             : store::ZetToestand(st_, onderwerp, t.soort, t.code, t.waarde));
        for (const auto& [onderwerp, nieuw] : toestandWaarden_)
            PROBEER(WijzigToestandWaarden(st_, onderwerp, [&](ToestandWaarden& waarden) {
                // Edits the values as read from the record, so names without a pending change stay
                // as they are.
                for (const auto& [naam, waarde] : nieuw)
                    if (waarde.empty())
                        waarden.erase(naam);
                    else
                        waarden.insert_or_assign(naam, waarde);
            }));
        return {};
    });
}

// ---- the directory import

Uitkomst<std::vector<EntraLid>> ActieveEntraGebruikers(Store& opslag) {
    return opslag.Lees([](sqlite::Database& db) -> Uitkomst<std::vector<EntraLid>> {
        std::vector<EntraLid> uit;
        // A user whose uitgesloten is NULL counts as not kept out, and a NULL name or address
        // reads as empty text.
        auto st =
            PROBEER(db.query("SELECT id, coalesce(naam, ''), coalesce(email, '') FROM users "
                             "WHERE actief = 1 AND bron = 'entra' AND coalesce(uitgesloten, 0) = 0 ORDER BY id"));
        PROBEER(st.each([&](const sqlite::Statement& r) {
            uit.push_back({.ID = r.columnInt(0), .Naam = r.columnText(1), .Email = r.columnText(2)});
        }));
        return uit;
    });
}

}  // namespace orvanta::store
