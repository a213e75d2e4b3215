// The outgoing mail queue: the table mail_rij.
#include "store/postrij.h"

#include <map>
#include <memory>
#include <mutex>

#include "store/lezen_intern.h"
#include "store/store.h"

namespace orvanta::store {

namespace {

// The worker's wake-up per store, with the worker that set it; a process has one store,
// tests have several.
struct Wekker {
    // Only compared by address, never dereferenced.
    const void* eigenaar = nullptr;
    // Shared, so that a caller can hold the function while another thread replaces or erases the
    // entry.
    std::shared_ptr<const std::function<void()>> wek;
};
std::mutex wekkerMu;
std::map<const Store*, Wekker> wekkers;  // guarded by wekkerMu

// The pointer is copied under wekkerMu and called after the lock is released, so the function may
// itself call ZetMailWekker without a deadlock. A store without an entry is passed over; its mail
// stays in the table.
void wek(const Store& st) {
    std::shared_ptr<const std::function<void()>> f;
    {
        std::lock_guard slot(wekkerMu);
        if (auto it = wekkers.find(&st); it != wekkers.end()) f = it->second.wek;
    }
    if (f) (*f)();
}

}  // namespace

void ZetMailWekker(Store& st, const void* eigenaar, std::function<void()> f) {
    std::lock_guard slot(wekkerMu);
    if (f) {
        // Replaces an entry of any owner. If worker A set one and worker B sets another, A's later
        // unset finds B as owner and leaves it in place.
        wekkers[&st] = {eigenaar, std::make_shared<const std::function<void()>>(std::move(f))};
    } else if (auto it = wekkers.find(&st); it != wekkers.end() && it->second.eigenaar == eigenaar) {
        wekkers.erase(it);
    }
}

Uitkomst<int64_t> ZetMailsInRij(Store& opslag, std::string_view soort, std::string_view sleutel,
                                const std::vector<NieuweMail>& mails) {
    std::vector<std::string> verzegeld;
    for (const NieuweMail& m : mails) {
        // Sealing comes before the transaction: one text that cannot be sealed ends the call
        // before a row is written. An empty result counts as failure only for a non-empty text.
        verzegeld.push_back(opslag.Verzegel(m.Tekst));
        if (verzegeld.back().empty() && !m.Tekst.empty()) return fout("mail verzegelen mislukt", FoutSoort::algemeen);
    }
    const std::string nu = opslag.Nu();
    auto partij = opslag.Transactie([&](sqlite::Database& db) -> Uitkomst<int64_t> {
        // The batch number is the id of its first row, which is unknown until that row is
        // inserted. So the first row goes in with 0 and is then updated to its own id, and the
        // later rows take that number: three mails with ids 41, 42 and 43 all get partij 41.
        int64_t eerste = 0;
        for (size_t i = 0; i < mails.size(); ++i) {
            PROBEER(
                db.run("INSERT INTO mail_rij (partij, sleutel, soort, aan, onderwerp, tekst, volgende, bijgewerkt, "
                       "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                       eerste, sleutel, soort, mails[i].Aan, mails[i].Onderwerp, verzegeld[i], nu, nu, nu));
            if (eerste == 0) {
                eerste = db.lastInsertId();
                PROBEER(db.run("UPDATE mail_rij SET partij = id WHERE id = ?", eerste));
            }
        }
        return eerste;
    });
    // With no mails the number is 0 and nobody is woken.
    if (partij && *partij > 0) wek(opslag);
    return partij;
}

Uitkomst<int64_t> SchrijfMetMails(Store& opslag, std::string_view soort, std::string_view sleutel,
                                  const std::function<Uitkomst<std::vector<NieuweMail>>()>& werk) {
    return opslag.Transactie([&](sqlite::Database&) -> Uitkomst<int64_t> {
        // An error from `werk` leaves here, before anything is queued.
        const std::vector<NieuweMail> mails = PROBEER(werk());
        return ZetMailsInRij(opslag, soort, sleutel, mails);
    });
}

Uitkomst<std::optional<UitgaandeMail>> VolgendeMail(Store& opslag) {
    // On the write connection: a batch that a page's transaction is still writing is seen
    // as soon as it is committed, not after the worker's next wait.
    auto mail = PROBEER(opslag.Schrijf([&](sqlite::Database& db) {
        // Reading does not mark the row as taken: the same mail comes back until MailVerzonden or
        // MailMislukt changes it. Rows due at the same moment go by id.
        return rijOfNiets(
            db,
            "SELECT id, soort, aan, onderwerp, tekst, pogingen FROM mail_rij WHERE status = 'wacht' AND volgende <= ? "
            "ORDER BY volgende, id LIMIT 1",
            [](const sqlite::Statement& r) {
                return UitgaandeMail{r.columnInt(0),  r.columnText(1), r.columnText(2),
                                     r.columnText(3), r.columnText(4), r.columnInt(5)};
            },
            opslag.Nu());
    }));
    if (mail) mail->Tekst = opslag.Ontzegel(mail->Tekst);
    return mail;
}

Uitkomst<std::optional<Moment>> VolgendeMailOp(Store& opslag) {
    auto tekst = PROBEER(opslag.Lees([](sqlite::Database& db) {
        // min() over no rows would still give one row holding NULL; the HAVING drops it, so an
        // empty queue gives none.
        return rijOfNiets(db, "SELECT min(volgende) FROM mail_rij WHERE status = 'wacht' HAVING count(*) > 0",
                          eersteTekst);
    }));
    if (!tekst) return std::optional<Moment>();
    return LeesTijd(*tekst);
}

Leeg MailVerzonden(Store& opslag, int64_t id) {
    return opslag.Schrijf([&](sqlite::Database& db) {
        // The successful attempt counts in pogingen too, and the code of an earlier failure is
        // cleared. bijgewerkt is the moment RuimMailRijOp measures from.
        return db.run(
            "UPDATE mail_rij SET status = 'verzonden', tekst = '', fout = NULL, pogingen = pogingen + 1, "
            "bijgewerkt = ? WHERE id = ?",
            opslag.Nu(), id);
    });
}

Leeg MailMislukt(Store& opslag, int64_t id, std::string_view code, std::optional<Moment> opnieuw) {
    return opslag.Schrijf([&](sqlite::Database& db) {
        // The status stays 'wacht' and the sealed text is kept, as the next attempt needs both.
        if (opnieuw)
            return db.run(
                "UPDATE mail_rij SET fout = ?, pogingen = pogingen + 1, volgende = ?, bijgewerkt = ? WHERE id = ?",
                code, TijdTekst(*opnieuw), opslag.Nu(), id);
        // Leaving 'wacht' takes the mail out of VolgendeMail's reach.
        return db.run(
            "UPDATE mail_rij SET status = 'mislukt', tekst = '', fout = ?, pogingen = pogingen + 1, bijgewerkt = ? "
            "WHERE id = ?",
            code, opslag.Nu(), id);
    });
}

Uitkomst<MailStand> MailStandVan(Store& opslag, std::string_view sleutel) {
    return opslag.Lees([&](sqlite::Database& db) -> Uitkomst<MailStand> {
        MailStand stand;
        // An unknown key makes max(partij) NULL, which equals no row, so the counts stay 0. The
        // order by bijgewerkt makes the most recent failure the last one to set stand.Fout.
        auto st =
            PROBEER(db.query("SELECT status, COALESCE(fout, '') FROM mail_rij WHERE partij = "
                             "(SELECT max(partij) FROM mail_rij WHERE sleutel = ?) ORDER BY bijgewerkt, id",
                             sleutel));
        PROBEER(st.each([&](const sqlite::Statement& r) {
            const std::string status = r.columnText(0);
            if (status == "verzonden") {
                ++stand.Verzonden;
            } else if (status == "mislukt") {
                ++stand.Mislukt;
                stand.Fout = r.columnText(1);
            } else {
                // A mail waiting for another attempt counts here, and its failure code is not
                // reported.
                ++stand.Wacht;
            }
        }));
        return stand;
    });
}

Leeg RuimMailRijOp(Store& opslag, Moment voor) {
    return opslag.Schrijf([&](sqlite::Database& db) {
        // Waiting mails are kept however old they are.
        return db.run("DELETE FROM mail_rij WHERE status <> 'wacht' AND bijgewerkt < ?", TijdTekst(voor));
    });
}

}  // namespace orvanta::store
