#include "store/accountbeheer.h"

#include <algorithm>
#include <set>

#include "store/audit.h"
#include "store/entra.h"
#include "store/gebruikers.h"
#include "store/meldingen.h"
#include "store/store.h"
#include "store/teams.h"
#include "store/tickets.h"

namespace orvanta::store {

Uitkomst<std::optional<int64_t>> MaakEersteBeheerder(Store& st, std::string_view naam, std::string_view email,
                                                     std::string_view wachtwoord) {
    // The check and the account share one transaction: a second first sign-in waits for
    // the write lock and then sees the administrator.
    return st.Transactie([&](sqlite::Database&) -> Uitkomst<std::optional<int64_t>> {
        if (PROBEER(BestaatBeheerder(st))) return std::nullopt;
        const int64_t id = PROBEER(MaakGebruiker(st, naam, email, RolBeheerder, wachtwoord));
        PROBEER(ZetRollen(st, id, {std::string(RolAgent)}));
        PROBEER(st.ZetInstelling(inst::FirewallVraag, "1"));
        PROBEER(st.ZetInstelling(inst::Startlijst, "1"));
        PROBEER(ZetStandaardBewaartermijnen(st));
        return std::optional<int64_t>(id);
    });
}

namespace {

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
        if (voor.IsBeheerder() && w.rol != RolBeheerder && PROBEER(TelBeheerders(st)) <= 1)
            return fout(std::string(kLaatsteBeheerder), FoutSoort::geweigerd);
        const std::vector<std::string> rollenVoor = PROBEER(RollenVan(st, voor));
        PROBEER(WijzigGebruiker(st, w.id, w.naam, w.email, w.rol, w.verloopt));
        PROBEER(ZetRollen(st, w.id, w.extraRollen));
        if (w.operationeel) PROBEER(ZetInStandaardTeam(st, w.id));
        PROBEER(ZetTfaVerplicht(st, w.id, w.tfaVerplicht));
        PROBEER(ZetTeamsChat(st, w.id, w.teamsChat));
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
        if (voornaam) return ZetVoornaam(st, userID, *voornaam);
        return {};
    });
}

Uitkomst<std::vector<std::string>> ZetAuthenticatorAan(Store& st, int64_t userID) {
    return st.Transactie([&](sqlite::Database&) -> Uitkomst<std::vector<std::string>> {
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

Uitkomst<MelderSelectie> SelecteerMelders(Store& st, const std::vector<store::Gebruiker>& gebruikers,
                                          const store::Gebruiker& door, std::string_view actie,
                                          std::vector<int64_t> ids) {
    auto van = [&](int64_t id) -> const Gebruiker* {
        auto g = std::ranges::find(gebruikers, id, &Gebruiker::ID);
        return g == gebruikers.end() ? nullptr : &*g;
    };
    MelderSelectie uit;
    uit.overgeslagen = std::erase_if(ids, [&](int64_t id) {
        const Gebruiker* g = van(id);
        return id == door.ID || (g != nullptr && g->Rol != RolMelder);
    });
    if (actie == "verwijderen") {
        const std::set<int64_t> entra = PROBEER(GebruikersUitEntra(st));
        uit.uitEntra = std::erase_if(ids, [&](int64_t id) { return entra.contains(id); });
    }
    if (!door.IsBeheerder()) {
        std::erase_if(ids, [&](int64_t id) {
            const Gebruiker* g = van(id);
            return g != nullptr && g->IsBeheerder();
        });
    }
    uit.ids = std::move(ids);
    return uit;
}

Leeg VoerMelderActieUit(Store& st, std::string_view actie, const std::vector<int64_t>& ids) {
    auto log = [&](const Leeg& l, int64_t id) {
        LogBijFout(l, "bulkactie " + std::string(actie) + " op gebruiker " + std::to_string(id));
    };
    return st.Transactie([&](sqlite::Database&) -> Leeg {
        if (actie == "handmatig" || actie == "vrijgeven") {
            ZetUitgesloten(st, ids, actie == "handmatig");
        } else if (actie == "verwijderen") {
            VerwijderGebruikers(st, ids);
        } else {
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
