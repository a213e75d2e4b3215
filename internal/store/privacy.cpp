// Wiping a person and the list of wiped addresses.
#include "store/privacy.h"
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "crypto/crypto.h"
#include "log/log.h"
#include "platform/system.h"
#include "store/bijlagen.h"
#include "store/gebruikers.h"
#include "store/lezen_intern.h"
#include "store/store.h"
#include "text/text.h"

namespace orvanta::store {

namespace fs = std::filesystem;

namespace {

// Prefix of every fingerprint. Fixed for good: changing it would make every list already
// written, and every list that returns with a backup, match nobody.
constexpr std::string_view AfdrukPrefix = "orvanta-gewist-v1:";
static_assert(AfdrukPrefix.size() == 18);

// The lower-case code points of a pattern; none for a text of 2 characters or fewer.
using TekstPatroon = std::optional<std::u32string>;

char32_t klein(char32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
    const std::u32string laag = text::CodePoints(text::ToLower(text::Encode(c)));
    return laag.size() == 1 ? laag[0] : c;
}

TekstPatroon tekstPatroon(std::string_view tekst) {
    if (text::Length(tekst) <= 2) return std::nullopt;
    std::u32string p;
    for (char32_t c : text::CodePoints(tekst)) p.push_back(klein(c));
    return p;
}

std::string vervang(std::string_view tekst, const std::u32string& patroon) {
    // Byte offset and lower-case form of every character, then a literal scan.
    std::vector<size_t> begin;
    std::u32string laag;
    for (size_t pos = 0; pos < tekst.size();) {
        begin.push_back(pos);
        laag.push_back(klein(text::DecodeAt(tekst, pos)));
    }
    begin.push_back(tekst.size());
    std::string uit;
    size_t i = 0;
    while (i < laag.size()) {
        if (laag.compare(i, patroon.size(), patroon) == 0) {
            uit += Verwijderd;
            i += patroon.size();
        } else {
            uit.append(tekst.substr(begin[i], begin[i + 1] - begin[i]));
            ++i;
        }
    }
    return uit;
}

std::string pasToe(std::string tekst, const std::vector<const TekstPatroon*>& patronen) {
    for (const TekstPatroon* p : patronen)
        if (p && *p) tekst = vervang(tekst, **p);
    return tekst;
}

// Replaces the patterns, in order, in the columns of the rows that satisfy `voorwaarde`.
// Every row is read before the first write; only changed values are written, by row id.
template <class... A>
Leeg vervangIn(sqlite::Database& db, const std::string& tabel, const std::vector<std::string>& kolommen,
               const std::string& voorwaarde, const std::vector<const TekstPatroon*>& patronen, A&&... args) {
    bool iets = false;
    for (const TekstPatroon* p : patronen) iets = iets || (p && *p);
    if (!iets) return {};
    std::string sql = "SELECT rowid";
    for (const auto& k : kolommen) sql += ", coalesce(" + k + ", '')";
    sql += " FROM " + tabel + " WHERE " + voorwaarde;
    struct Nieuw {
        int64_t rij;
        size_t kolom;
        std::string waarde;
    };
    std::vector<Nieuw> nieuw;
    auto st = PROBEER(db.query(sql, std::forward<A>(args)...));
    PROBEER(st.each([&](const sqlite::Statement& r) {
        for (size_t k = 0; k < kolommen.size(); ++k) {
            const std::string oud = r.columnText(static_cast<int>(k + 1));
            std::string waarde = pasToe(oud, patronen);
            if (waarde != oud) nieuw.push_back({r.columnInt(0), k, std::move(waarde)});
        }
    }));
    for (const auto& n : nieuw)
        PROBEER(db.run("UPDATE " + tabel + " SET " + kolommen[n.kolom] + " = ? WHERE rowid = ?", n.waarde, n.rij));
    return {};
}

// The cc list without the parts equal to `adres` (case ignored): split at "," and ";",
// trimmed, empty parts dropped, joined with ", ".
std::string ccZonder(std::string_view cc, std::string_view adres) {
    const std::string weg = text::ToLower(text::Trim(adres));
    std::string uit;
    size_t begin = 0;
    while (begin <= cc.size()) {
        size_t eind = cc.find_first_of(",;", begin);
        if (eind == std::string_view::npos) eind = cc.size();
        const std::string_view deel = text::Trim(cc.substr(begin, eind - begin));
        if (!deel.empty() && text::ToLower(deel) != weg) {
            if (!uit.empty()) uit += ", ";
            uit += deel;
        }
        begin = eind + 1;
    }
    return uit;
}

// The address out of the cc lists of the tickets table. The pre-filter is a plain
// substring test (no LIKE wildcards: "_" is common in addresses); the parts are then
// compared whole.
Leeg wisUitCC(sqlite::Database& db, const std::string& tabel, const std::string& adres) {
    struct Rij {
        int64_t id;
        std::string cc;
    };
    auto rijen = PROBEER(alleRijen(
        db, "SELECT id, coalesce(cc, '') FROM " + tabel + " WHERE instr(lower(coalesce(cc, '')), ?) > 0",
        [](const sqlite::Statement& r) {
            return Rij{r.columnInt(0), r.columnText(1)};
        },
        adres));
    for (const auto& r : rijen)
        PROBEER(db.run("UPDATE " + tabel + " SET cc = ? WHERE id = ?", ccZonder(r.cc, adres), r.id));
    return {};
}

struct Set {
    std::string tickets, comments, events, tekst, attachments;
    bool live;
};
const Set Sets[] = {
    {"tickets", "comments", "events", "ticket_tekst", "attachments", true},
    {"tickets_archief", "comments_archief", "events_archief", "ticket_tekst_archief", "attachments_archief", false},
};

struct Persoon {
    int64_t id;
    std::string adres;  // trimmed, lower case; may be empty
    TekstPatroon naam, mail;
};

// The paths of the attachment rows that satisfy `voorwaarde`, and the rows deleted.
template <class... A>
Leeg wisBijlagen(sqlite::Database& db, const std::string& tabel, const std::string& voorwaarde,
                 std::vector<std::string>& paden, WisResultaat& res, A... args) {
    auto lijst = PROBEER(alleRijen(db, "SELECT pad FROM " + tabel + " WHERE " + voorwaarde, eersteTekst, args...));
    PROBEER(db.run("DELETE FROM " + tabel + " WHERE " + voorwaarde, args...));
    res.Bijlagen += static_cast<int64_t>(lijst.size());
    paden.insert(paden.end(), lijst.begin(), lijst.end());
    return {};
}

Leeg wisInSet(sqlite::Database& db, const Set& s, const Persoon& p, std::vector<std::string>& paden,
              WisResultaat& res) {
    const std::vector<const TekstPatroon*> beide{&p.naam, &p.mail}, adres{&p.mail};
    auto ids = PROBEER(alleRijen(
        db,
        "SELECT id FROM " + s.tickets + " WHERE melder_id = ?1 OR (?2 <> '' AND lower(melder_email) = ?2) ORDER BY id",
        eersteGetal, p.id, p.adres));
    for (int64_t t : ids) {
        PROBEER(
            db.run("UPDATE " + s.tickets + " SET melder_naam = ?, melder_email = NULL, melder_id = NULL WHERE id = ?",
                   Verwijderd, t));
        PROBEER(vervangIn(db, s.tickets, {"onderwerp", "beschrijving"}, "id = ?", beide, t));
        for (const std::string* tabel : {&s.comments, &s.events, &s.tekst})
            PROBEER(vervangIn(db, *tabel, {"tekst"}, "ticket_id = ?", beide, t));
        PROBEER(wisBijlagen(db, s.attachments, "ticket_id = ?", paden, res, t));
        if (s.live) PROBEER(db.run("DELETE FROM ai_drafts WHERE ticket_id = ?", t));
        ++res.Tickets;
    }
    PROBEER(wisBijlagen(db, s.attachments, "comment_id IN (SELECT id FROM " + s.comments + " WHERE user_id = ?)", paden,
                        res, p.id));
    if (!p.adres.empty()) {
        PROBEER(wisUitCC(db, s.tickets, p.adres));
        PROBEER(vervangIn(db, s.tickets, {"onderwerp", "beschrijving"},
                          "instr(lower(onderwerp), ?1) > 0 OR instr(lower(coalesce(beschrijving, '')), ?1) > 0", adres,
                          p.adres));
    }
    PROBEER(db.run("UPDATE " + s.comments + " SET auteur = ? WHERE user_id = ?", Verwijderd, p.id));
    res.Reacties += db.changes();
    if (!p.adres.empty()) {
        for (const std::string* tabel : {&s.comments, &s.events, &s.tekst})
            PROBEER(vervangIn(db, *tabel, {"tekst"}, "instr(lower(coalesce(tekst, '')), ?) > 0", adres, p.adres));
    }
    return {};
}

Leeg wisBuitenTickets(sqlite::Database& db, const Persoon& p, std::string_view naam, WisResultaat& res) {
    const std::vector<const TekstPatroon*> beide{&p.naam, &p.mail}, adres{&p.mail};
    PROBEER(db.run("UPDATE tickets_archief SET toegewezen_naam = ?, toegewezen_id = NULL WHERE toegewezen_id = ?",
                   Verwijderd, p.id));
    PROBEER(
        db.run("UPDATE assets SET eigenaar_id = NULL, eigenaar = NULL WHERE eigenaar_id = ?1 OR "
               "(coalesce(eigenaar, '') <> '' AND ((?2 <> '' AND lower(eigenaar) = ?2) OR "
               "(?3 <> '' AND lower(eigenaar) = ?3)))",
               p.id, p.adres, text::ToLower(naam)));
    res.Apparaten = db.changes();
    PROBEER(db.run("UPDATE audit SET user_naam = ?1 WHERE user_id = ?2 OR (?3 <> '' AND lower(user_naam) = ?3)",
                   Verwijderd, p.id, p.adres));
    PROBEER(vervangIn(db, "audit", {"details"}, "user_id = ?1 OR (object_soort = 'gebruiker' AND object_id = ?1)",
                      beide, p.id));
    if (!p.adres.empty())
        PROBEER(vervangIn(db, "audit", {"details", "user_naam"},
                          "instr(lower(details), ?1) > 0 OR instr(lower(user_naam), ?1) > 0", adres, p.adres));
    // Mails still queued for the person (a code, an invitation) go with him.
    if (!p.adres.empty()) PROBEER(db.run("DELETE FROM mail_rij WHERE lower(trim(aan)) = ?", p.adres));
    return db.run("DELETE FROM users WHERE id = ?", p.id);
}

// The stored photo, but only a file inside the "avatars" folder: a path brought in from
// elsewhere may point anywhere. A link is removed itself, never what it points at.
void wisFoto(Store& opslag, std::string_view pad) {
    const std::string schoon(text::Trim(pad));
    if (schoon.empty() || opslag.Data().empty()) return;
    std::error_code ec;
    const fs::path data(opslag.Data());
    const fs::path avatars = fs::weakly_canonical(data / "avatars", ec);
    if (ec) return;
    const fs::path kandidaat = (data / fs::path(schoon, fs::path::generic_format)).lexically_normal();
    const fs::path map = fs::weakly_canonical(kandidaat.parent_path(), ec);
    if (ec) return;
    const fs::path binnen = map.lexically_relative(avatars);
    if (binnen.empty() || binnen.begin()->string() == "..") return;
    const fs::path bestand = map / kandidaat.filename();
    const auto soort = fs::symlink_status(bestand, ec).type();
    if (ec || soort == fs::file_type::not_found || soort == fs::file_type::directory) return;
    fs::remove(bestand, ec);
}

std::mutex lijstMu;  // one read-extend-write of the list at a time

fs::path lijstPad(Store& opslag) {
    return fs::path(opslag.Data()) / "gewist.json";
}

// Written beside its place and renamed over it: a reader never sees half a file.
Leeg schrijfLijst(const fs::path& pad, const std::vector<GewistRegel>& lijst) {
    nlohmann::json j = nlohmann::json::array();
    for (const auto& r : lijst) j.push_back({{"afdruk", r.Afdruk}, {"op", r.Op}});
    return platform::WriteFileAtomic(pad, j.dump(2) + "\n", 0600);
}

// Adds the address's fingerprint, or moves its moment to now when it is there already:
// an account made after the first wipe and wiped later must be wiped again when a backup
// from between the two wipes comes back.
void onthoudGewist(Store& opslag, std::string_view adres) {
    if (adres.empty() || opslag.Data().empty()) return;
    std::lock_guard slot(lijstMu);
    auto lijst = gewistLijst(opslag);
    const std::string afdruk = gewistAfdruk(adres);
    const std::string nu = opslag.Nu();
    bool gevonden = false;
    for (auto& r : lijst)
        if (r.Afdruk == afdruk) {
            r.Op = std::max(r.Op, nu);
            gevonden = true;
        }
    if (!gevonden) lijst.push_back({afdruk, nu});
    LogBijFout(schrijfLijst(lijstPad(opslag), lijst), "lijst van gewiste adressen");
}

Uitkomst<WisResultaat> wis(Store& opslag, int64_t userID, std::vector<std::string>& paden, std::string& foto,
                           std::string& adres) {
    return opslag.Transactie([&](sqlite::Database& db) -> Uitkomst<WisResultaat> {
        WisResultaat r;
        const Gebruiker g = PROBEER(HaalGebruiker(opslag, userID));
        if (g.HeeftRol(RolBeheerder)) {
            // Counted inside the transaction, so two wipes cannot both pass the check.
            if (PROBEER(TelBeheerders(opslag)) < 2) return fout("dit is de laatste beheerder", FoutSoort::geweigerd);
        }
        const std::string naam(text::TrimUnicode(g.Naam));
        adres = text::ToLower(text::Trim(g.Email));
        foto = g.Foto;
        const Persoon p{userID, adres, tekstPatroon(naam), tekstPatroon(adres)};
        for (const Set& s : Sets) PROBEER(wisInSet(db, s, p, paden, r));
        PROBEER(wisBuitenTickets(db, p, naam, r));
        // A search index keeps the words of a changed row in its older segments
        // until they are merged; merged, the words of the wipe are gone.
        for (const char* index : {"ticket_zoek", "ticket_tekst_fts"})
            PROBEER(db.exec(std::string("INSERT INTO ") + index + "(" + index + ") VALUES ('optimize')"));
        return r;
    });
}

// Space that was freed before the wipe (an index merge, an earlier update) can
// still hold the person's words in pages that stay in use, and the journal holds
// the pages as they were. The database is rewritten from its live rows, moved
// from the journal into the file, and the journal truncated. Readers still on
// an older snapshot make the checkpoint wait (the busy time-out).
Leeg ruimSporenOp(Store& opslag) {
    return opslag.Schrijf([](sqlite::Database& db) -> Leeg {
        PROBEER(db.exec("VACUUM"));
        const int64_t bezig = PROBEER(db.queryInt("PRAGMA wal_checkpoint(TRUNCATE)"));
        if (bezig != 0) return fout("het journaal is in gebruik en niet geleegd");
        return {};
    });
}

}  // namespace

std::string gewistAfdruk(std::string_view adres) {
    return crypto::HexEncode(crypto::Sha256(std::string(AfdrukPrefix) + text::ToLower(text::Trim(adres))));
}

std::vector<GewistRegel> gewistLijst(Store& opslag) {
    std::vector<GewistRegel> lijst;
    if (opslag.Data().empty()) return lijst;
    std::ifstream in(lijstPad(opslag));
    if (!in) return lijst;
    std::stringstream inhoud;
    inhoud << in.rdbuf();
    const auto j = nlohmann::json::parse(inhoud.str(), nullptr, false);
    if (!j.is_array()) return lijst;
    for (const auto& r : j) {
        if (!r.is_object() || !r.contains("afdruk") || !r["afdruk"].is_string()) continue;
        lijst.push_back({r["afdruk"].get<std::string>(), r.value("op", std::string())});
    }
    return lijst;
}

Uitkomst<WisResultaat> WisPersoon(Store& opslag, int64_t userID) {
    std::vector<std::string> paden;
    std::string foto, adres;
    // While the wipe runs, freed space and replaced cells are overwritten with zeros.
    auto res = opslag.Schrijf([&](sqlite::Database& db) -> Uitkomst<WisResultaat> {
        PROBEER(db.exec("PRAGMA secure_delete = ON"));
        auto r = wis(opslag, userID, paden, foto, adres);
        LogBijFout(db.exec("PRAGMA secure_delete = OFF"), "secure_delete uitzetten");
        return r;
    });
    if (!res) return res;
    for (const auto& pad : paden) wisBijlageBestand(opslag, pad);
    wisFoto(opslag, foto);
    onthoudGewist(opslag, adres);
    LogBijFout(ruimSporenOp(opslag), "sporen van het wissen opruimen");
    return res;
}

int64_t WisOpnieuw(Store& opslag) {
    const auto lijst = gewistLijst(opslag);
    if (lijst.empty()) return 0;
    std::map<std::string, std::string> op;
    for (const auto& r : lijst) op[r.Afdruk] = std::max(op[r.Afdruk], r.Op);
    struct Rij {
        int64_t id;
        std::string email, gemaakt;
    };
    auto rijen = opslag.Schrijf([](sqlite::Database& db) {
        return alleRijen(db, "SELECT id, email, coalesce(created_at, '') FROM users ORDER BY id",
                         [](const sqlite::Statement& r) {
                             return Rij{r.columnInt(0), r.columnText(1), r.columnText(2)};
                         });
    });
    if (!rijen) {
        log::Line("gewiste personen nalopen: " + rijen.error().tekst());
        return 0;
    }
    int64_t aantal = 0;
    for (const auto& r : *rijen) {
        const auto gevonden = op.find(gewistAfdruk(r.email));
        if (gevonden == op.end() || !(r.gemaakt < gevonden->second)) continue;
        auto gewist = WisPersoon(opslag, r.id);
        if (gewist)
            ++aantal;
        else
            log::Line("opnieuw wissen van gebruiker " + std::to_string(r.id) + ": " + gewist.error().tekst());
    }
    return aantal;
}

}  // namespace orvanta::store
