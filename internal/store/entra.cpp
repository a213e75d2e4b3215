// The directory import, the clean-up of stale callers and the import rules.
#include "store/entra.h"

#include <chrono>
#include <mutex>
#include <optional>

#include "log/log.h"
#include "store/gebruikers.h"
#include "store/lezen_intern.h"
#include "store/meldingen.h"
#include "store/store.h"
#include "store/teams.h"
#include "store/tekstbewerking.h"

namespace orvanta::store {

namespace {

// One run of the import or the clean-up at a time, whoever starts it. There is one
// store per process, so one lock for the module is one lock per store.
std::mutex syncMu;

// An account that is on, or that the sync or the clean-up switched off, is switched on
// by a refresh. One switched off by a person stays as it is.
constexpr const char* kTerugAan = "(actief = 1 OR uitgezet_door IN ('sync','opruiming'))";

// Turns blank text into NULL, so the column has one form for "no value".
std::optional<std::string> nietLeegOfNull(std::string_view tekst) {
    std::string schoon = trimSpatie(tekst);
    if (schoon.empty()) return std::nullopt;
    return schoon;
}

// A user the sync has just made an agent: default team, and the subscriptions of his roles.
void nieuweAgent(Store& opslag, int64_t id) {
    // Failures in these steps are logged and not returned: the user stays an agent and the caller
    // still lists him in NieuweAgents. Without the user or his roles the subscriptions cannot be
    // worked out, so those two failures stop here, while a failed team placement does not.
    const std::string wie = "nieuwe agent " + std::to_string(id);
    LogBijFout(ZetInStandaardTeam(opslag, id), wie + " in het standaardteam zetten");
    auto g = HaalGebruiker(opslag, id);
    if (!g) return LogBijFout(g, wie + " lezen");
    auto rollen = RollenVan(opslag, *g);
    if (!rollen) return LogBijFout(rollen, wie + ": rollen lezen");
    LogBijFout(ZetMeldingsregelsVoorRollen(opslag, id, *rollen), wie + " abonneren");
}

// Creates a directory user not yet known; false when he cannot be made.
bool maakUitDirectory(Store& opslag, const EntraGebruiker& e, const std::string& adres, bool agent,
                      SyncResultaat& uit) {
    auto id = MaakGebruiker(opslag, e.Naam, adres, agent ? RolAgent : RolMelder, "");
    if (!id) {
        log::Line("directory: " + adres + " aanmaken: " + id.error().tekst());
        return false;
    }
    const std::string nu = opslag.Nu();
    // The account already exists at this point, so a failing update is logged and he still counts
    // as new. The next run finds him by address, and ververs then writes his department, function
    // and office again.
    LogBijFout(opslag.Schrijf([&](sqlite::Database& db) {
        return db.run(
            "UPDATE users SET afdeling = ?, functie = ?, kantoor = ?, entra_id = ?, voornaam_entra = ?, "
            "bron = 'entra', laatst_gezien = ? WHERE id = ?",
            e.Afdeling, e.Functie, e.Kantoor, e.EntraID, nietLeegOfNull(e.Voornaam), nu, *id);
    }),
               "directory: gegevens van " + adres);
    koppelTickets(opslag, *id, adres);
    if (agent) {
        nieuweAgent(opslag, *id);
        uit.NieuweAgents.push_back(*id);
    }
    ++uit.Nieuw;
    return true;
}

// Only a failing MaakAgent is returned, and then he is not listed as a new agent. The set-up after
// it cannot undo the promotion.
Leeg promoveer(Store& opslag, int64_t id, SyncResultaat& uit) {
    PROBEER(MaakAgent(opslag, id));
    nieuweAgent(opslag, id);
    uit.NieuweAgents.push_back(id);
    return {};
}

// Writes the directory's data over a known user, but leaves his role, an entra_id already filled
// in and the source 'handmatig' as they are. SQLite evaluates every CASE against the row as it
// was, so the three tests of `aan` agree. Example: actief 0 with uitgezet_door 'sync' becomes 1,
// NULL, NULL; actief 0 with uitgezet_door NULL matches nothing and stays off.
Leeg ververs(Store& opslag, const EntraGebruiker& e, const store::Gebruiker& g) {
    const std::string nu = opslag.Nu();
    const std::string aan = kTerugAan;
    return opslag.Schrijf([&](sqlite::Database& db) {
        return db.run(
            "UPDATE users SET naam = ?, afdeling = ?, functie = ?, kantoor = ?, rol = rol, "
            "voornaam_entra = ?, entra_id = CASE WHEN coalesce(entra_id, '') <> '' THEN entra_id ELSE ? END, "
            "laatst_gezien = ?, "
            "actief = CASE WHEN " +
                aan + " THEN 1 ELSE actief END, uitgezet_op = CASE WHEN " + aan +
                " THEN NULL ELSE uitgezet_op END, uitgezet_door = CASE WHEN " + aan +
                " THEN NULL ELSE uitgezet_door END, "
                "bron = CASE WHEN bron = 'handmatig' THEN bron ELSE 'entra' END WHERE id = ?",
            trimSpatie(e.Naam), e.Afdeling, e.Functie, e.Kantoor, nietLeegOfNull(e.Voornaam), e.EntraID, nu, g.ID);
    });
}

// Active directory users, not marked by hand, whose address this run did not see.
Uitkomst<std::vector<store::Gebruiker>> nietGevonden(Store& opslag, const std::set<std::string>& gezien) {
    // The addresses are compared here and not in SQL, so that the stored ones pass through the
    // same adresVorm as those in `gezien`.
    auto alle = PROBEER(opslag.Schrijf([](sqlite::Database& db) {
        return alleRijen(db,
                         "SELECT id, naam, email, rol, coalesce(vervalt_op, ''), coalesce(login_wijze, '') FROM users "
                         "WHERE actief = 1 AND bron = 'entra' AND coalesce(uitgesloten, 0) = 0 ORDER BY id",
                         [](const sqlite::Statement& r) {
                             store::Gebruiker g;
                             g.ID = r.columnInt(0);
                             g.Naam = r.columnText(1);
                             g.Email = r.columnText(2);
                             g.Rol = r.columnText(3);
                             g.Verloopt = r.columnText(4);
                             g.LoginWijze = r.columnText(5);
                             return g;
                         });
    }));
    std::vector<store::Gebruiker> weg;
    for (auto& g : alle)
        if (!gezien.contains(adresVorm(g.Email))) weg.push_back(std::move(g));
    return weg;
}

// A user the directory delivers as blocked: his account is switched off as if he was no
// longer delivered, whatever his role, so a person who left cannot sign in with a password
// or a mailed code. Marked by hand or already off: left as it is. The last active
// administrator stays on, so the desk keeps someone who can manage it.
Leeg zetGeblokkeerdeUit(Store& opslag, const store::Gebruiker& g, SyncResultaat& uit) {
    if (g.Uitgesloten) {
        ++uit.Overgeslagen;
        return {};
    }
    const std::string nu = opslag.Nu();
    auto uitgezet = PROBEER(opslag.Schrijf([&](sqlite::Database& db) -> Uitkomst<int64_t> {
        // The administrator count sits inside the UPDATE, so each user is judged on the state left
        // by the previous one. With two active administrators both blocked, the first sees a count
        // of 2 and goes off; the second sees 1 and stays on.
        auto gedaan = db.run(
            "UPDATE users SET actief = 0, uitgezet_op = ?, uitgezet_door = 'sync' "
            "WHERE id = ? AND actief = 1 AND (rol <> 'beheerder' OR "
            "(SELECT count(*) FROM users WHERE rol = 'beheerder' AND actief = 1) > 1)",
            nu, g.ID);
        if (!gedaan) return std::unexpected(std::move(gedaan).error());
        return db.changes();
    }));
    // No changed row means that he was already off, is gone, or is the last active administrator.
    if (uitgezet > 0)
        ++uit.Uitgezet;
    else
        ++uit.Overgeslagen;
    return {};
}

// Handles the list person by person and afterwards looks for users it did not contain. An error
// inside the loop returns before that second part, which matters: with a half-filled `gezien`,
// people who were delivered would look missing and could be switched off.
Leeg importeer(Store& opslag, const std::vector<EntraGebruiker>& lijst, const std::set<std::string>& agents,
               SyncResultaat& uit) {
    uit.Gevonden = static_cast<int64_t>(lijst.size());
    std::set<std::string> gezien;
    for (const EntraGebruiker& e : lijst) {
        const std::string adres = adresVorm(e.Email);
        if (adres.empty() || e.Gast) {
            ++uit.Overgeslagen;
            continue;
        }
        // Noted before the test for blocked people: a blocked administrator who stays on as the
        // last one was delivered, and must not appear in NietGevonden.
        gezien.insert(adres);
        const bool agent = agents.contains(adres);
        auto bekend = GebruikerVoorEmail(opslag, adres);
        // Only "no rows" means an unknown person. Taking another read error for that would try to
        // create an account that may exist.
        if (!bekend && !bekend.error().is(FoutSoort::geenRijen)) return std::unexpected(std::move(bekend).error());
        // Comes before creating and promoting, so a blocked person gets neither, even when an
        // agent rule names him.
        if (!e.Actief) {
            if (bekend)
                PROBEER(zetGeblokkeerdeUit(opslag, *bekend, uit));
            else
                ++uit.Overgeslagen;
            continue;
        }
        if (!bekend) {
            if (!maakUitDirectory(opslag, e, adres, agent, uit)) ++uit.Overgeslagen;
            continue;
        }
        // Roles only go up here: an agent missing from `agents` stays an agent, and an
        // administrator is not touched.
        const bool promoveren = agent && bekend->Rol == RolMelder;
        // The mark stops the refresh but not an agent rule. A marked caller is promoted without
        // his other data changing.
        if (bekend->Uitgesloten) {
            if (!promoveren) {
                ++uit.Overgeslagen;
                continue;
            }
            PROBEER(promoveer(opslag, bekend->ID, uit));
            ++uit.Bijgewerkt;
            continue;
        }
        PROBEER(ververs(opslag, e, *bekend));
        if (promoveren) PROBEER(promoveer(opslag, bekend->ID, uit));
        // Reached after both steps succeed, so someone refreshed and promoted in one run counts
        // once.
        ++uit.Bijgewerkt;
    }

    // The people delivered have been handled by now, so failing to read this list is logged and
    // the import still succeeds.
    auto weg = nietGevonden(opslag, gezien);
    if (!weg) {
        LogBijFout(weg, "directory: niet meer gevonden gebruikers lezen");
        return {};
    }
    uit.NietGevonden = std::move(*weg);
    // The list of missing users is filled even when switching off is disabled, so the caller can
    // still show it.
    if (!opslag.Aan(inst::SyncUitschakelen)) return {};
    const std::string nu = opslag.Nu();
    for (const store::Gebruiker& g : uit.NietGevonden) {
        // Missing agents and administrators are reported but stay on. The UPDATE tests the role
        // again, in case it changed after the list was read.
        if (g.Rol != RolMelder) continue;
        auto uitgezet = opslag.Schrijf([&](sqlite::Database& db) -> Uitkomst<int64_t> {
            PROBEER(
                db.run("UPDATE users SET actief = 0, uitgezet_op = ?, uitgezet_door = 'sync' "
                       "WHERE id = ? AND rol = 'melder'",
                       nu, g.ID));
            return db.changes();
        });
        LogBijFout(uitgezet, "directory: melder " + std::to_string(g.ID) + " uitzetten");
        if (uitgezet && *uitgezet > 0) ++uit.Uitgezet;
    }
    return {};
}

// Counts in blocks of 24 hours: 30 days is 720 hours back. The result is compared as text in SQL,
// so it relies on stored moments having the same sortable form.
std::string dagenTerug(Store& opslag, int64_t aantal) {
    return TijdTekst(Verschuif(opslag.NuMoment(), -aantal, std::chrono::hours(24)));
}

// The users the clean-up may touch: callers not marked by hand.
constexpr const char* kOpruimbaar = "rol = 'melder' AND coalesce(uitgesloten, 0) = 0";

int64_t zetStilleMeldersUit(Store& opslag) {
    const int64_t n = opslag.Getal(inst::HandmatigUitschakelenDagen);
    if (n <= 0) return 0;
    const std::string grens = dagenTerug(opslag, n);
    const std::string nu = opslag.Nu();
    auto gedaan = opslag.Schrijf([&](sqlite::Database& db) -> Uitkomst<int64_t> {
        // Someone who never had contact is measured from his creation. The mark 'opruiming' lets a
        // later sync switch him on again, and uitgezet_op starts the term for deletion.
        PROBEER(db.run(std::string("UPDATE users SET actief = 0, uitgezet_op = ?, uitgezet_door = 'opruiming' "
                                   "WHERE ") +
                           kOpruimbaar +
                           " AND actief = 1 AND coalesce(bron, '') <> 'entra' "
                           "AND coalesce(laatst_contact, created_at) < ?",
                       nu, grens));
        return db.changes();
    });
    LogBijFout(gedaan, "opruimen: melders uitzetten");
    return gedaan.value_or(0);
}

int64_t verwijderUitgezetteMelders(Store& opslag) {
    const int64_t n = opslag.Getal(inst::HandmatigVerwijderDagen);
    if (n <= 0) return 0;
    const std::string grens = dagenTerug(opslag, n);
    // Both statements below share this selection and the same limit, so the devices released are
    // those of the users deleted. The test for an empty moment is needed because empty text sorts
    // before any date and would count as long ago.
    const std::string keuze = std::string("FROM users WHERE ") + kOpruimbaar +
                              " AND actief = 0 AND coalesce(uitgezet_op, '') <> '' AND uitgezet_op < ?";
    // Devices lose their owner with him, as when one user is deleted.
    auto gedaan = opslag.Transactie([&](sqlite::Database& db) -> Uitkomst<int64_t> {
        // Must come before the deletion; afterwards the subquery would no longer find the owners.
        PROBEER(db.run("UPDATE assets SET eigenaar_id = NULL WHERE eigenaar_id IN (SELECT id " + keuze + ")", grens));
        PROBEER(db.run("DELETE " + keuze, grens));
        // SQLite reports the rows of the latest statement only, so this counts deleted users and
        // not devices.
        return db.changes();
    });
    LogBijFout(gedaan, "opruimen: uitgezette melders verwijderen");
    return gedaan.value_or(0);
}

}  // namespace

Leeg ImporteerEntra(Store& opslag, const std::vector<EntraGebruiker>& lijst, const std::set<std::string>& agents,
                    SyncResultaat& uit) {
    // Held for the whole run. The mutex is not recursive, so nothing called from here may call
    // ImporteerEntra or RuimOp.
    std::lock_guard slot(syncMu);
    // Clears counts and lists left from an earlier use, so that they are not added to this run.
    uit = SyncResultaat{};
    return importeer(opslag, lijst, agents, uit);
}

Opruiming RuimOp(Store& opslag) {
    std::lock_guard slot(syncMu);
    Opruiming o;
    // Someone switched off in this step is not deleted in the next one: his moment is now, and the
    // deletion limit lies at least a day back.
    o.Uitgezet = zetStilleMeldersUit(opslag);
    o.Verwijderd = verwijderUitgezetteMelders(opslag);
    return o;
}

int64_t ZetUitgesloten(Store& opslag, const std::vector<int64_t>& ids, bool uitgesloten) {
    int64_t aantal = 0;
    for (int64_t id : ids) {
        auto gedaan = opslag.Schrijf([&](sqlite::Database& db) -> Uitkomst<int64_t> {
            PROBEER(db.run("UPDATE users SET uitgesloten = ? WHERE id = ?", uitgesloten ? 1 : 0, id));
            // SQLite also counts a matched row whose value stays the same, so a user who already
            // had the mark is included.
            return db.changes();
        });
        LogBijFout(gedaan, "markering van gebruiker " + std::to_string(id));
        if (gedaan && *gedaan > 0) ++aantal;
    }
    return aantal;
}

// Works for any role. Clearing the moment and the cause removes the traces of the earlier
// switch-off, but a later import can still switch the account off if the directory delivers it as
// blocked.
Leeg ZetWeerAan(Store& opslag, int64_t id) {
    return opslag.Schrijf([&](sqlite::Database& db) {
        return db.run("UPDATE users SET actief = 1, uitgezet_op = NULL, uitgezet_door = NULL WHERE id = ?", id);
    });
}

// The NULL in uitgezet_door records that a person did this, and keeps ververs from switching him
// on. For a caller the sync had already switched off, the call renews the moment and turns it into
// a person's decision.
Leeg ZetMelderUit(Store& opslag, int64_t id) {
    const std::string nu = opslag.Nu();
    return opslag.Schrijf([&](sqlite::Database& db) {
        return db.run(
            "UPDATE users SET actief = 0, uitgezet_op = ?, uitgezet_door = NULL WHERE id = ? AND rol = 'melder'", nu,
            id);
    });
}

int64_t VerwijderGebruikers(Store& opslag, const std::vector<int64_t>& ids) {
    int64_t aantal = 0;
    for (int64_t id : ids) {
        auto rol = opslag.Schrijf([&](sqlite::Database& db) {
            return rijOfNiets(db, "SELECT rol FROM users WHERE id = ?", eersteTekst, id);
        });
        // A failed read and an id without a user are both skipped, and the loop goes on with the
        // next id.
        if (!rol || !*rol) {
            LogBijFout(rol, "gebruiker " + std::to_string(id) + " lezen");
            continue;
        }
        // VerwijderGebruiker itself refuses the last active administrator (counted anew each time).
        auto weg = VerwijderGebruiker(opslag, id);
        if (!weg) {
            // A refusal is an expected outcome, such as for the last active administrator, and is
            // left out of the log.
            if (!weg.error().is(FoutSoort::geweigerd))
                LogBijFout(weg, "gebruiker " + std::to_string(id) + " verwijderen");
            continue;
        }
        ++aantal;
    }
    return aantal;
}

Uitkomst<std::vector<EntraBron>> LijstEntraBronnen(Store& opslag) {
    return opslag.Lees([](sqlite::Database& db) {
        return alleRijen(
            db,
            "SELECT id, soort, waarde, coalesce(naam, ''), rol FROM entra_bronnen "
            "ORDER BY rol, coalesce(naam, ''), waarde",
            [](const sqlite::Statement& r) {
                return EntraBron{r.columnInt(0), r.columnText(1), r.columnText(2), r.columnText(3), r.columnText(4)};
            });
    });
}

Leeg VoegEntraBronToe(Store& opslag, std::string_view soort, std::string_view waarde, std::string_view naam,
                      std::string_view rol) {
    std::string s = trimSpatie(soort);
    const std::string w = trimSpatie(waarde);
    if (w.empty()) return {};
    if (s != "groep" && s != "afdeling" && s != "kantoor") s = "groep";
    const std::string r = rol == RolAgent ? std::string(RolAgent) : std::string(RolMelder);
    return opslag.Schrijf([&](sqlite::Database& db) -> Leeg {
        // The label is not compared: the same rule under another `naam` is dropped and the first
        // label stays. When the count itself fails, that is logged and the insert is still tried.
        auto dubbel =
            db.queryInt("SELECT count(*) FROM entra_bronnen WHERE soort = ? AND waarde = ? AND rol = ?", s, w, r);
        LogBijFout(dubbel, "importregels tellen");
        if (dubbel && *dubbel > 0) return {};
        return db.run("INSERT INTO entra_bronnen (soort, waarde, naam, rol) VALUES (?, ?, ?, ?)", s, w,
                      trimSpatie(naam), r);
    });
}

// An id that names no rule deletes nothing and is not an error.
Leeg VerwijderEntraBron(Store& opslag, int64_t id) {
    return opslag.Schrijf([&](sqlite::Database& db) { return db.run("DELETE FROM entra_bronnen WHERE id = ?", id); });
}

}  // namespace orvanta::store
