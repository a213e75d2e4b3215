/*
 * Combines single account writes of the store into larger operations that succeed or fail as one.
 * The writing functions pass a lambda to `Transactie`; inside it a failed step wrapped in
 * `PROBEER` leaves the lambda with its error, so later steps do not run. The order of steps
 * matters where one write changes what a later one reads or overwrites. Bulk actions on callers go
 * in two stages: `SelecteerMelders` reads and sorts out the chosen accounts, then
 * `VoerMelderActieUit` acts on the ids it is given.
 */
#include "store/accountbeheer.h"

#include <algorithm>
#include <map>
#include <set>

#include "store/audit.h"
#include "store/entra.h"
#include "store/gebruikers.h"
#include "store/gebruikers_intern.h"
#include "store/meldingen.h"
#include "store/store.h"
#include "store/teams.h"
#include "store/tickets.h"
#include "store/toestand.h"

namespace orvanta::store {

Uitkomst<std::optional<int64_t>> MaakEersteBeheerder(Store& st, std::string_view naam, std::string_view email,
                                                     std::string_view wachtwoord) {
    // The check and the account share one transaction: a second first sign-in waits for
    // the write lock and then sees the administrator.
    return st.Transactie([&](sqlite::Database&) -> Uitkomst<std::optional<int64_t>> {
        // An existing administrator is a normal outcome, not an error: the caller gets a success
        // holding no id, and nothing has been written.
        if (PROBEER(BestaatBeheerder(st))) return std::nullopt;
        const int64_t id = PROBEER(MaakGebruiker(st, naam, email, RolBeheerder, wachtwoord));
        PROBEER(ZetRollen(st, id, {std::string(RolAgent)}));
        // The firewall question and the first-run checklist appear from now on.
        PROBEER(WijzigToestandWaarden(st, toestand::Start, [](ToestandWaarden& w) {
            w[std::string(startwaarde::FirewallVraag)] = "1";
            w[std::string(startwaarde::Startlijst)] = "1";
        }));
        PROBEER(ZetStandaardBewaartermijnen(st));
        return std::optional<int64_t>(id);
    });
}

namespace {

// Takes `na` by value and strips from that copy what `oud` already holds, keeping the order:
// {agent} against {agent, beheerder} leaves {beheerder}.
std::vector<std::string> nieuweRollen(const std::vector<std::string>& oud, std::vector<std::string> na) {
    std::erase_if(na, [&](const std::string& rol) { return std::ranges::find(oud, rol) != oud.end(); });
    return na;
}

}  // namespace

Uitkomst<int64_t> VoegAgentToe(Store& st, const NieuweAgent& a) {
    return st.Transactie([&](sqlite::Database&) -> Uitkomst<int64_t> {
        const int64_t id = PROBEER(MaakGebruiker(st, a.naam, a.email, a.rol, a.wachtwoord));
        // The expiry goes in before the extra roles: WijzigGebruiker trims the role list to the base role.
        if (!a.verloopt.empty()) PROBEER(WijzigGebruiker(st, id, a.naam, a.email, a.rol, a.verloopt));
        PROBEER(ZetRollen(st, id, a.extraRollen));
        if (a.operationeel) PROBEER(ZetInStandaardTeam(st, id));
        // Read back after the writes above, so that the default subscriptions follow the roles as
        // stored rather than as requested.
        const Gebruiker nieuw = PROBEER(HaalGebruiker(st, id));
        const std::vector<std::string> rollen = PROBEER(RollenVan(st, nieuw));
        if (!rollen.empty()) PROBEER(ZetMeldingsregelsVoorRollen(st, id, rollen));
        PROBEER(ZetTfaVerplicht(st, id, a.tfaVerplicht));
        return id;
    });
}

Leeg WijzigAgent(Store& st, const AgentWijziging& w) {
    return st.Transactie([&](sqlite::Database&) -> Leeg {
        const Gebruiker voor = PROBEER(HaalGebruiker(st, w.id));
        // Counted before the write, so the account itself is still included: with 1 administrator
        // the change is refused, with 2 it passes and one remains. The count is only queried when
        // the role is really being taken away.
        if (voor.IsBeheerder() && w.rol != RolBeheerder && PROBEER(TelBeheerders(st)) <= 1)
            return fout(std::string(kLaatsteBeheerder), FoutSoort::geweigerd);
        // Must be read before the writes below; afterwards the old roles are gone and no role
        // would show up as new.
        const std::vector<std::string> rollenVoor = PROBEER(RollenVan(st, voor));
        PROBEER(WijzigGebruiker(st, w.id, w.naam, w.email, w.rol, w.verloopt));
        // Has to follow `WijzigGebruiker`, which trims the role list to the base role.
        PROBEER(ZetRollen(st, w.id, w.extraRollen));
        // Only joining is handled: a false `operationeel` does not take the account out of the
        // team.
        if (w.operationeel) PROBEER(ZetInStandaardTeam(st, w.id));
        PROBEER(ZetTfaVerplicht(st, w.id, w.tfaVerplicht));
        PROBEER(ZetTeamsChat(st, w.id, w.teamsChat));
        // An absent choice leaves the stored setting alone, which differs from an explicit false.
        if (w.aiLokaal) PROBEER(ZetAILokaalToegestaan(st, w.id, *w.aiLokaal));
        PROBEER(ZetMeldingsregelsGebruiker(st, w.id, w.regels));
        if (!w.regelsBijRol) return {};
        const Gebruiker na = PROBEER(HaalGebruiker(st, w.id));
        const std::vector<std::string> erbij = nieuweRollen(rollenVoor, PROBEER(RollenVan(st, na)));
        if (erbij.empty()) return {};
        return ZetMeldingsregelsVoorRollen(st, w.id, erbij);
    });
}

Leeg ZetNieuwWachtwoord(Store& st, int64_t userID, std::string_view wachtwoord, std::string_view sessie) {
    return st.Transactie([&](sqlite::Database&) -> Leeg {
        PROBEER(WijzigWachtwoord(st, userID, wachtwoord));
        return VerwijderAndereSessies(st, userID, sessie);
    });
}

Leeg BewaarProfiel(Store& st, int64_t userID, std::string_view naam, std::string_view email,
                   const std::optional<std::string>& voornaam) {
    return st.Transactie([&](sqlite::Database&) -> Leeg {
        PROBEER(WijzigProfiel(st, userID, naam, email));
        // An empty string still counts as given and is passed on; only an absent value skips the
        // first name.
        if (voornaam) return ZetVoornaam(st, userID, *voornaam);
        return {};
    });
}

Uitkomst<std::vector<std::string>> ZetAuthenticatorAan(Store& st, int64_t userID) {
    return st.Transactie([&](sqlite::Database&) -> Uitkomst<std::vector<std::string>> {
        // The codes leave this function only when the two steps below succeed too, so a user is
        // not shown codes of a switch that failed.
        std::vector<std::string> codes = PROBEER(MaakHerstelcodes(st, userID));
        PROBEER(ZetTotpAan(st, userID, true));
        PROBEER(ZetTfaMethode(st, userID, "authenticator"));
        return codes;
    });
}

Leeg ZetAuthenticatorUit(Store& st, int64_t userID) {
    return st.Transactie([&](sqlite::Database&) -> Leeg {
        PROBEER(ZetTotpAan(st, userID, false));
        return ZetTotpGeheim(st, userID, "");
    });
}

namespace {

// The chosen accounts that exist, each with whether it came from the directory sync.
struct GekozenAccount {
    Gebruiker g;
    bool uitEntra = false;
};

Uitkomst<std::vector<GekozenAccount>> leesGekozen(sqlite::Database& db, const MelderKeuze& keuze) {
    MelderVoorwaarden v;
    if (keuze.filter) {
        v = melderVoorwaarden(*keuze.filter);
        v.waar += " ORDER BY u.naam, u.id";
    } else {
        std::string lijst = "[";
        // Ids 4 and 9 become "[4,9]", and no ids "[]", which matches no row. The list is one bound
        // value, so the SQL stays the same for any number of ids.
        for (int64_t id : keuze.ids) lijst += (lijst.size() > 1 ? "," : "") + std::to_string(id);
        v = {"u.id IN (SELECT value FROM json_each(?))", {lijst + "]"}};
    }
    auto st = PROBEER(db.query(std::string("SELECT ") + GebruikerKolommen +
                               ", coalesce(u.bron, '') = 'entra' FROM users u WHERE " + v.waar));
    // SQLite numbers its parameters from 1, the vector from 0.
    for (size_t k = 0; k < v.waarden.size(); ++k) st.bind(static_cast<int>(k + 1), v.waarden[k]);
    std::vector<GekozenAccount> gekozen;
    PROBEER(st.each([&](const sqlite::Statement& rij) {
        // Column 13 is the directory flag appended after `GebruikerKolommen`, so this index must
        // move along when that column list grows or shrinks.
        gekozen.push_back({scanGebruiker(rij), rij.columnInt(13) == 1});
    }));
    return gekozen;
}

}  // namespace

Uitkomst<MelderSelectie> SelecteerMelders(Store& st, const store::Gebruiker& door, std::string_view actie,
                                          const MelderKeuze& keuze) {
    const std::vector<GekozenAccount> gekozen =
        PROBEER(st.Lees([&](sqlite::Database& db) { return leesGekozen(db, keuze); }));
    MelderSelectie uit;
    // `a` is null for an id without an account. The order of the tests decides the tally: a
    // directory user who is no caller counts as skipped, not under `uitEntra`.
    auto kies = [&](int64_t id, const GekozenAccount* a) {
        if (id == door.ID || (a != nullptr && a->g.Rol != RolMelder)) {
            ++uit.overgeslagen;
        } else if (actie == "verwijderen" && a != nullptr && a->uitEntra) {
            ++uit.uitEntra;
        } else if (door.IsBeheerder() || a == nullptr || !a->g.IsBeheerder()) {
            uit.ids.push_back(id);
            if (a != nullptr && uit.voorbeelden.size() < kMelderVoorbeelden) uit.voorbeelden.push_back(a->g);
        }
    };
    if (keuze.filter) {
        for (const GekozenAccount& a : gekozen) kies(a.g.ID, &a);
        return uit;
    }
    // The query for ticked ids has no ORDER BY, so the result follows `keuze.ids` through this
    // lookup. The pointers refer into `gekozen`, which must stay unchanged meanwhile.
    std::map<int64_t, const GekozenAccount*> perID;
    for (const GekozenAccount& a : gekozen) perID[a.g.ID] = &a;
    for (int64_t id : keuze.ids) {
        auto a = perID.find(id);
        kies(id, a == perID.end() ? nullptr : a->second);
    }
    return uit;
}

Leeg VoerMelderActieUit(Store& st, std::string_view actie, const std::vector<int64_t>& ids) {
    // Logs a failure instead of returning it, so one refused account does not end the loop or undo
    // the others.
    auto log = [&](const Leeg& l, int64_t id) {
        LogBijFout(l, "bulkactie " + std::string(actie) + " op gebruiker " + std::to_string(id));
    };
    return st.Transactie([&](sqlite::Database&) -> Leeg {
        if (actie == "handmatig" || actie == "vrijgeven") {
            ZetUitgesloten(st, ids, actie == "handmatig");
        } else if (actie == "verwijderen") {
            VerwijderGebruikers(st, ids);
        } else {
            // An action name not listed here changes nothing and still ends in success.
            for (int64_t id : ids) {
                if (actie == "aanzetten") log(ZetWeerAan(st, id), id);
                if (actie == "uitzetten") log(ZetMelderUit(st, id), id);
                if (actie == "promoveer") log(MaakAgent(st, id), id);
            }
        }
        return {};
    });
}

}  // namespace orvanta::store
