/*
 * Connects a Microsoft 365 account to the desk with the device-code sign-in. A start method
 * requests a code and stores it with its purpose; msPollen, called again and again, redeems it and
 * hands the tokens to the branch that fits that purpose and the account that signed in. Progress
 * lives in the settings and not in memory, so each call picks up where the last one stopped.
 * Requests to Microsoft are made before a transaction opens, which then writes the outcome
 * together and returns the step to show next.
 */
#include "graph/msaanmelden.h"

#include <algorithm>
#include <chrono>

#include "graph/functies.h"
#include "graph/graph.h"
#include "graph/hulp.h"
#include "graph/mswizard.h"
#include "i18n/schermteksten.h"
#include "sqlite/sqlite.h"
#include "store/gebruikers.h"
#include "store/instellingcatalogus.h"
#include "store/tekstbewerking.h"
#include "text/text.h"

namespace orvanta::graph {

namespace {

namespace inst = store::inst;
namespace tekst = i18n::tekst;

using Def = const store::InstellingDef*;

std::string bijgesneden(store::Store& db, const store::InstellingDef& def) {
    return store::trimSpatie(db.Instelling(def));
}

// For plain settings only: a secret has to be emptied with ZetGeheim. The first write that fails
// ends the loop, so the settings after it keep their value.
Leeg leegmaken(store::Store& db, std::initializer_list<Def> defs) {
    for (Def d : defs) PROBEER(db.ZetInstelling(*d, ""));
    return {};
}

// Switches are kept as text and read back with == "1", so an empty setting counts as off just as
// "0" does.
std::string schakel(bool aan) {
    return aan ? "1" : "0";
}

std::string domeinVan(std::string_view adres) {
    const size_t at = adres.rfind('@');
    return at == std::string_view::npos ? "" : store::trimSpatie(adres.substr(at + 1));
}

// A user of the desk (any role) has this address.
Uitkomst<bool> vanDesk(store::Store& db, std::string_view adres) {
    auto g = store::GebruikerVoorEmail(db, adres);
    if (g) return true;
    // Finding no row is an answer, not a failure. Any other database error is passed on, since
    // reading it as "not a user" would let a personal account through as the service-desk account.
    if (g.error().is(FoutSoort::geenRijen)) return false;
    return fout(g.error());
}

std::string loginBasis(store::Store& db) {
    return db.InstellingOf(inst::GraphLogin, kStandaardLogin);
}

// The signed-in account's address read with its own access token; empty when unreadable.
std::string wieMet(store::Store& db, std::string_view accessToken) {
    auto p = WieMetToken(db.InstellingOf(inst::GraphBasis, kStandaardGraph), accessToken);
    // A failed request and an address that is blank look the same to the caller.
    // servicedeskGekoppeld refuses on empty, gegevensGekoppeld goes on with another message, and
    // toestemmingGegeven stores the empty name.
    return p ? store::trimSpatie(p->adres) : "";
}

Leeg zetTenant(store::Store& db, std::string_view tenant) {
    // The parts each read a tenant setting of their own: polling uses MsTenant, the mailbox
    // GraphTenant. They have to change together, or one part would ask for tokens at another
    // tenant than the one that signed in.
    for (Def d : {&inst::MsTenant, &inst::GraphTenant, &inst::TeamsTenant}) PROBEER(db.ZetInstelling(*d, tenant));
    return {};
}

// A new pending code; its purpose (ms_code_doel) is the caller's.
Leeg codeBewaren(store::Store& db, const DeviceCodeStart& c) {
    // Taken from the store's clock and kept as whole seconds since the epoch, in decimal text.
    const auto nu = std::chrono::duration_cast<std::chrono::seconds>(db.NuMoment().time_since_epoch()).count();
    // The device code can be exchanged for tokens, so it is stored as a secret; the user code is
    // meant to be shown and typed over, so it is a plain setting.
    PROBEER(db.ZetGeheim(inst::MsCode, c.deviceCode));
    PROBEER(db.ZetInstelling(inst::MsUserCode, c.userCode));
    PROBEER(db.ZetInstelling(inst::MsCodeTijd, std::to_string(nu)));
    PROBEER(db.ZetInstelling(inst::MsUri, c.verificatie));
    return db.ZetInstelling(inst::MsStap, "code");
}

// A new code for the same purpose at the stored tenant and scope.
Uitkomst<DeviceCodeStart> verseCode(store::Store& db) {
    std::string scope = db.Instelling(inst::MsScopes);
    // Without a stored scope the code asks for mail and chat, and leaves both channel permissions
    // out.
    if (scope.empty()) scope = ScopeVoor(true, true, false, false);
    return StartDeviceCodeMetScope(loginBasis(db), db.Instelling(inst::MsTenant), ClientID(db), scope);
}

// Every Microsoft token removed and every part switched off, the Graph mailboxes too.
Leeg allesUit(store::Store& db) {
    // Blanks the refresh tokens first, then the switches, so that nothing is left to fetch mail or
    // messages with.
    for (Def d : {&inst::MsRefresh, &inst::GraphRefresh, &inst::TeamsRefresh}) PROBEER(db.ZetGeheim(*d, ""));
    for (Def d : {&inst::MsMailAan, &inst::MsChatAan, &inst::MsKanaalLezen, &inst::MsKanaalPosten, &inst::TeamsActief})
        PROBEER(db.ZetInstelling(*d, "0"));
    // The rows stay and are only made inactive, so msMailAanzetten can switch the same mailbox on
    // again later. Mailboxes with another protocol are left alone.
    return db.Schrijf(
        [](sqlite::Database& d) { return d.run("UPDATE mail_accounts SET actief = 0 WHERE protocol = 'graph'"); });
}

// Refuses a sign-in that cannot be accepted: the pending code goes, everything is switched off,
// and the wizard returns to the choice with `bericht` as the reason.
Uitkomst<msVervolg> weigerAccount(store::Store& db, std::string_view bericht) {
    return db.Transactie([&](sqlite::Database&) -> Uitkomst<msVervolg> {
        PROBEER(msCodeLeeg(db));
        PROBEER(allesUit(db));
        PROBEER(db.ZetInstelling(inst::MsStap, "keuze"));
        PROBEER(db.ZetInstelling(inst::MsFout, bericht));
        return msVervolg{"aanmelden"};
    });
}

// Like weigerAccount, but for an address that belongs to a user of the desk: the message names
// that address, and the stored step is emptied and not set to the choice.
Uitkomst<msVervolg> weigerPersoonlijk(store::Store& db, std::string_view adres, const msTaal& taal) {
    return db.Transactie([&](sqlite::Database&) -> Uitkomst<msVervolg> {
        PROBEER(msCodeLeeg(db));
        PROBEER(allesUit(db));
        PROBEER(db.ZetInstelling(inst::MsStap, ""));
        PROBEER(db.ZetInstelling(inst::MsFout, taal.zeg(tekst::DitIsHetPersoonlijkeAccountVan, {std::string(adres)})));
        return msVervolg{"aanmelden"};
    });
}

// Another account than the chosen one signed in: its tokens were never kept; a new code
// for the chosen account takes the place of the used one.
Uitkomst<msVervolg> opnieuwCode(store::Store& db, std::string_view gekozen, std::string_view aangemeld,
                                const msTaal& taal) {
    // Requested before the transaction because it goes over the network. Whether it worked is
    // looked at inside, so both outcomes are stored in the same way.
    auto code = verseCode(db);
    // The order counts, as both messages fill their places from it: first who signed in, then who
    // was expected.
    const std::vector<std::string> namen{std::string(aangemeld), std::string(gekozen)};
    return db.Transactie([&](sqlite::Database&) -> Uitkomst<msVervolg> {
        // Also drops a token from an earlier connection, so the store does not keep one while
        // another account is still being waited for.
        PROBEER(db.ZetGeheim(inst::MsRefresh, ""));
        if (code) {
            PROBEER(codeBewaren(db, *code));
            PROBEER(db.ZetInstelling(inst::MsFout, taal.zeg(tekst::AlsJeNetAlsBeheerderToestemming, namen)));
        } else {
            // Without a new code the used one must not stay behind as pending, so it is cleared
            // and the wizard goes back to the choice.
            PROBEER(msCodeLeeg(db));
            PROBEER(db.ZetInstelling(inst::MsFout, taal.zeg(tekst::JeBentAangemeldAlsSVraag, namen)));
            PROBEER(db.ZetInstelling(inst::MsStap, "keuze"));
        }
        return msVervolg{"aanmelden"};
    });
}

// An older app registration with a client secret is let go; the administrator is asked to
// remove it in Entra.
Leeg oudeAppLos(store::Store& db) {
    // The stored secret is what marks an older registration. When it is empty nothing is changed,
    // so a second call does not wipe the client id kept for the reminder.
    if (db.Geheim(inst::GraphGeheim).empty()) return {};
    // Copied before GraphClient is emptied below; the other way round, the id the administrator
    // has to look up would be lost. msOudeAppKlaar clears the copy once the work is done.
    PROBEER(db.ZetInstelling(inst::GraphAfmeldClient, bijgesneden(db, inst::GraphClient)));
    PROBEER(db.ZetInstelling(inst::GraphAfmeldMailbox, ""));
    PROBEER(db.ZetGeheim(inst::GraphGeheim, ""));
    return db.ZetInstelling(inst::GraphClient, "");
}

Leeg tokenBewaren(store::Store& db, std::string_view refresh) {
    PROBEER(db.ZetGeheim(inst::MsRefresh, refresh));
    return db.ZetInstelling(inst::MsTokenOp, db.Nu());
}

// The chosen parts switched on, once the account is known to be the right one.
Leeg onderdelenAan(store::Store& db) {
    // Only switches on. A choice of "0" does not turn off a part that was already running; it just
    // leaves that switch as it was.
    if (db.Instelling(inst::MsKeuzeMail) == "1") PROBEER(msMailAanzetten(db, db.Instelling(inst::MsKeuzeMailbox)));
    if (db.Instelling(inst::MsKeuzeChat) == "1") {
        PROBEER(db.ZetInstelling(inst::MsChatAan, "1"));
        PROBEER(db.ZetInstelling(inst::TeamsActief, "1"));
    }
    if (db.Instelling(inst::MsKeuzeKanaalLezen) == "1") PROBEER(db.ZetInstelling(inst::MsKanaalLezen, "1"));
    if (db.Instelling(inst::MsKeuzeKanaalPosten) == "1") PROBEER(db.ZetInstelling(inst::MsKanaalPosten, "1"));
    return {};
}

// The tokens of a completed sign-in of the service-desk account `gekozen`.
Uitkomst<msVervolg> servicedeskGekoppeld(store::Store& db, const DeviceCodePoll& p, const std::string& gekozen,
                                         const msTaal& taal) {
    // The chosen address is checked again here although msAccountBewaren did so earlier: someone
    // may have become a user of the desk between the choice and the sign-in.
    if (PROBEER(vanDesk(db, gekozen))) return weigerPersoonlijk(db, gekozen, taal);
    const std::string aangemeld = wieMet(db, p.accessToken);
    // Without an address there is no telling whose tokens these are, so they are refused and not
    // stored.
    if (aangemeld.empty()) return weigerAccount(db, taal.zeg(tekst::HetAccountDatIsAangemeldKon, {}));
    if (text::ToLower(aangemeld) != text::ToLower(gekozen)) return opnieuwCode(db, gekozen, aangemeld, taal);
    if (PROBEER(vanDesk(db, aangemeld))) return weigerPersoonlijk(db, aangemeld, taal);
    return db.Transactie([&](sqlite::Database&) -> Uitkomst<msVervolg> {
        PROBEER(tokenBewaren(db, p.refreshToken));
        PROBEER(msCodeLeeg(db));
        // Must come before the second msMailAanzetten below: this call sets the switch tested
        // there and fills in the mailbox as it was typed.
        PROBEER(onderdelenAan(db));
        PROBEER(db.ZetInstelling(inst::MsAccount, aangemeld));
        PROBEER(db.ZetInstelling(inst::TeamsAccount, aangemeld));
        PROBEER(db.ZetInstelling(inst::MsGekoppeldOp, db.Nu()));
        PROBEER(oudeAppLos(db));
        // Microsoft's spelling of the address wins over the typed one.
        if (db.Instelling(inst::MsMailAan) == "1") PROBEER(msMailAanzetten(db, aangemeld));
        PROBEER(db.ZetInstelling(inst::MsFout, ""));
        // Reading a channel needs a channel to read. If that part is on and no channel is stored
        // yet, the wizard continues with choosing one; otherwise the step is emptied.
        const bool kanaalKiezen =
            db.Instelling(inst::MsKanaalLezen) == "1" && db.Instelling(inst::TeamsKanaalID).empty();
        PROBEER(db.ZetInstelling(inst::MsStap, kanaalKiezen ? "kanaal" : ""));
        return msVervolg{"", "msklaar", true};
    });
}

// The tokens of a completed sign-in without a service-desk account (only data features):
// this sign-in is the connection itself.
Uitkomst<msVervolg> gegevensGekoppeld(store::Store& db, const DeviceCodePoll& p, const msTaal& taal) {
    // An unreadable address does not stop this path, because there is no chosen account to compare
    // it with. The tokens are kept and only the message differs; MsAccount then keeps its earlier
    // value.
    const std::string aangemeld = wieMet(db, p.accessToken);
    return db.Transactie([&](sqlite::Database&) -> Uitkomst<msVervolg> {
        PROBEER(tokenBewaren(db, p.refreshToken));
        PROBEER(msCodeLeeg(db));
        if (!aangemeld.empty()) {
            PROBEER(db.ZetInstelling(inst::MsAccount, aangemeld));
            PROBEER(db.ZetInstelling(inst::TeamsAccount, aangemeld));
            PROBEER(db.ZetInstelling(inst::MsGelukt, taal.zeg(tekst::GeluktToestemmingGegevenVoorSDit, {aangemeld})));
        } else {
            PROBEER(db.ZetInstelling(inst::MsGelukt, taal.zeg(tekst::ToestemmingGegevenKonNietControlerenWelk, {})));
        }
        PROBEER(db.ZetInstelling(inst::MsStap, ""));
        return msVervolg{"", "", true};
    });
}

// An administrator consented for the service-desk account's permissions: who did is kept,
// the administrator's own tokens are not.
Uitkomst<msVervolg> toestemmingGegeven(store::Store& db, const DeviceCodePoll& p) {
    const std::string door = wieMet(db, p.accessToken);
    return db.Transactie([&](sqlite::Database&) -> Uitkomst<msVervolg> {
        PROBEER(db.ZetInstelling(inst::MsToestemmingDoor, door));
        // Records exactly which permissions were consented to, taken from the scope that was
        // stored when the code was requested. pollFout empties it again when Microsoft still
        // reports missing consent.
        PROBEER(db.ZetInstelling(inst::MsToestemmingScope, db.Instelling(inst::MsScopes)));
        PROBEER(msCodeLeeg(db));
        PROBEER(db.ZetInstelling(inst::MsStap, ""));
        return msVervolg{"aanmelden"};
    });
}

// Microsoft refused the sign-in with `fout`.
Uitkomst<msVervolg> pollFout(store::Store& db, std::string_view fout, bool toestemming, const msTaal& taal) {
    // The place to return to follows the purpose of the code, so a failure in the consent round
    // does not land on the sign-in step.
    const std::string terug = toestemming ? "toestemming" : "aanmelden";
    // The error arrives as text, so it is searched for either mark of missing consent.
    const bool geenToestemming = bevatEen(fout, {"65001", "consent_required"});
    std::string bericht;
    std::string stap = terug;
    bool toestemmingVervalt = false;
    // In the consent round the person signing in was asked to consent. Both missing consent and a
    // refusal then mean that this account could not give it, and a new attempt needs another
    // account.
    if (toestemming && (geenToestemming || bevatEen(fout, {"access_denied"}))) {
        bericht = taal.zeg(tekst::DitAccountMagGeenToestemmingGeven, {});
    } else if (geenToestemming && !msHuidigeKeuze(db).EigenApp) {
        // The app is the shared one here, so consent can be given through the wizard itself. The
        // recorded scope is emptied below, because it claims a consent that Microsoft has just
        // denied.
        bericht = taal.zeg(tekst::MicrosoftVraagtEerstToestemmingVanEen, {});
        stap = "toestemming";
        toestemmingVervalt = true;
    } else if (geenToestemming) {
        // With an own app the administrator consents in Entra; the account then signs in anew.
        if (auto code = verseCode(db)) {
            // Read before the transaction and only used to name the account in the message. When
            // no new code could be had, this block is skipped and the general message further down
            // is used.
            const std::string account = db.Instelling(inst::MsKeuzeAccount);
            return db.Transactie([&](sqlite::Database&) -> Uitkomst<msVervolg> {
                PROBEER(codeBewaren(db, *code));
                PROBEER(db.ZetInstelling(inst::MsFout, taal.zeg(tekst::MicrosoftWachtNogOpToestemmingVan, {account})));
                return msVervolg{"aanmelden"};
            });
        }
    }
    // Two roads lead here without a message: an error that has nothing to do with consent, and an
    // own app for which no new code could be requested.
    if (bericht.empty()) bericht = taal.microsoftFout(fout);
    return db.Transactie([&](sqlite::Database&) -> Uitkomst<msVervolg> {
        if (toestemmingVervalt) PROBEER(db.ZetInstelling(inst::MsToestemmingScope, ""));
        PROBEER(db.ZetInstelling(inst::MsFout, bericht));
        PROBEER(msCodeLeeg(db));
        PROBEER(db.ZetInstelling(inst::MsStap, ""));
        // The stored step is emptied, so the step to show travels in this answer alone.
        return msVervolg{stap};
    });
}

}  // namespace

Leeg msOpenen(store::Store& db) {
    return db.Transactie([&](sqlite::Database&) -> Leeg {
        PROBEER(db.ZetInstelling(inst::MsWizard, "1"));
        // MsFout is left standing, so an earlier error is still there when the wizard opens;
        // cancelling does clear it.
        return leegmaken(db, {&inst::MsStap, &inst::MsGelukt});
    });
}

Leeg msAnnuleren(store::Store& db) {
    return db.Transactie([&](sqlite::Database&) -> Leeg {
        PROBEER(leegmaken(db, {&inst::MsStap, &inst::MsWizard, &inst::MsGelukt, &inst::MsFout}));
        return msCodeLeeg(db);
    });
}

bool msGeldigeClient(std::string_view client) {
    // Looks at the shape only: a written GUID has 32 digits and 4 hyphens, 36 characters together.
    // It does not look at which characters the others are or where the hyphens stand.
    return client.size() == 36 && std::count(client.begin(), client.end(), '-') == 4;
}

Uitkomst<msVervolg> msClientBewaren(store::Store& db, std::string_view clientVeld, std::string_view tenantVeld,
                                    std::string_view beheerderAdres, const msTaal& taal) {
    const std::string client = store::trimSpatie(clientVeld);
    std::string tenant = store::trimSpatie(tenantVeld);
    // A domain is often typed as the tail of an address: "@contoso.nl" becomes "contoso.nl". The
    // second trim is for a space after the "@".
    if (tenant.starts_with('@')) tenant = store::trimSpatie(std::string_view(tenant).substr(1));
    if (!msGeldigeClient(client)) {
        PROBEER(db.ZetInstelling(inst::MsFout, taal.zeg(tekst::DatLijktGeenClientIdJe, {})));
        return msVervolg{"app"};
    }
    // An empty field is filled with the domain of the administrator's address. Only when that has
    // no domain either is the tenant asked for.
    if (tenant.empty()) tenant = domeinVan(beheerderAdres);
    if (tenant.empty()) {
        PROBEER(db.ZetInstelling(inst::MsFout, taal.zeg(tekst::VulOokDeDirectoryTenantId, {})));
        return msVervolg{"app"};
    }
    return db.Transactie([&](sqlite::Database&) -> Uitkomst<msVervolg> {
        // A token of another client cannot be refreshed by this one.
        PROBEER(db.ZetGeheim(inst::MsRefresh, ""));
        PROBEER(db.ZetInstelling(inst::MsTokenOp, ""));
        PROBEER(db.ZetInstelling(inst::MsClient, client));
        PROBEER(zetTenant(db, tenant));
        PROBEER(db.ZetInstelling(inst::MsManier, "eigen_app"));
        PROBEER(db.ZetInstelling(inst::MsFout, ""));
        // The choice is read after the writes above, so the next step follows from the new client
        // and not from the one before.
        return msVervolg{msVolgendeStap(msHuidigeKeuze(db), "app"), "msclient"};
    });
}

Uitkomst<msVervolg> msAccountBewaren(store::Store& db, std::string_view accountVeld, const msTaal& taal) {
    const std::string account = store::trimSpatie(accountVeld);
    std::string bericht;
    // Checks cheapest first: without an "@" the database is not asked. A failing lookup leaves the
    // method with its error and stores nothing.
    if (account.find('@') == std::string::npos)
        bericht = taal.zeg(tekst::VulHetEMailadresVanHet, {});
    else if (PROBEER(vanDesk(db, account)))
        bericht = taal.zeg(tekst::DitIsHetAccountVanEen, {account});
    if (!bericht.empty()) {
        PROBEER(db.ZetInstelling(inst::MsFout, bericht));
        return msVervolg{"account"};
    }
    return db.Transactie([&](sqlite::Database&) -> Uitkomst<msVervolg> {
        PROBEER(db.ZetInstelling(inst::MsKeuzeAccount, account));
        // The mailbox follows the account, so an earlier choice of mailbox does not survive a
        // change of account.
        PROBEER(db.ZetInstelling(inst::MsKeuzeMailbox, account));
        PROBEER(db.ZetInstelling(inst::MsFout, ""));
        return msVervolg{msVolgendeStap(msHuidigeKeuze(db), "account")};
    });
}

Uitkomst<msVervolg> msToestemmingBeginnen(store::Store& db, const msTaal& taal) {
    const std::string tenant = msAanmeldTenant(db, "", "");
    PROBEER(msManierToepassen(db));
    const std::string scope = msScopeVoorKeuze(db, msHuidigeKeuze(db));
    auto code = msCodeAanvragen(db, tenant, scope);
    return db.Transactie([&](sqlite::Database&) -> Uitkomst<msVervolg> {
        // On failure only the message is written, so an earlier code, scope and tenant stay
        // together as they were.
        if (!code) {
            PROBEER(db.ZetInstelling(inst::MsFout, taal.microsoftFout(code.error().tekst())));
            return msVervolg{"toestemming"};
        }
        PROBEER(db.ZetInstelling(inst::MsScopes, scope));
        // The tenant that came back with the code is stored, not the one asked for, since msPollen
        // has to redeem the code at the tenant that issued it.
        PROBEER(db.ZetInstelling(inst::MsTenant, code->tenant));
        PROBEER(codeBewaren(db, code->code));
        // This mark is what lets msPollen tell a consent from an ordinary sign-in; codeBewaren
        // leaves it to its caller.
        PROBEER(db.ZetInstelling(inst::MsCodeDoel, "toestemming"));
        PROBEER(db.ZetInstelling(inst::MsFout, ""));
        return msVervolg{"toestemming"};
    });
}

Uitkomst<msVervolg> msAanmeldenBeginnen(store::Store& db, const msStartFormulier& f, const msTaal& taal) {
    // A part counts as wanted when it is ticked or already on. A new sign-in can therefore add
    // parts but not drop one, and the new token also covers what is running.
    const auto aan = [&](bool veld, const store::InstellingDef& schakelaar) {
        return veld || db.Instelling(schakelaar) == "1";
    };
    const bool posten = aan(f.kanaalPosten, inst::MsKanaalPosten);
    // Posting brings reading with it: with only posting ticked, both become true. That is why the
    // test below can do without `posten`.
    const bool lezen = aan(f.kanaalLezen, inst::MsKanaalLezen) || posten;
    const bool mail = aan(f.mail, inst::MsMailAan), chat = aan(f.chat, inst::MsChatAan);
    if (!mail && !chat && !lezen) {
        PROBEER(db.ZetInstelling(inst::MsFout, kKiesEenOnderdeel));
        PROBEER(db.ZetInstelling(inst::MsGelukt, ""));
        return msVervolg{"kies"};
    }
    std::string account = store::trimSpatie(f.account);
    // An empty field means the account chosen earlier, so the form can be sent without typing it
    // again.
    if (account.empty()) account = bijgesneden(db, inst::MsKeuzeAccount);
    if (account.find('@') == std::string::npos) {
        PROBEER(db.ZetInstelling(inst::MsFout, taal.zeg(tekst::KiesEerstHetAccountVoorContact, {})));
        return msVervolg{"account"};
    }
    const std::string tenant = msAanmeldTenant(db, f.tenant, account);
    PROBEER(msManierToepassen(db));
    // The new token takes the place of the old one in MsRefresh, so the permissions of the other
    // chosen functions are asked for as well; without them those functions would lose access.
    const std::string scope =
        voegScopesSamen(ScopeVoor(mail, chat, lezen, posten), ScopeVoorFuncties(GekozenFuncties(db)));
    auto code = msCodeAanvragen(db, tenant, scope);
    return db.Transactie([&](sqlite::Database&) -> Uitkomst<msVervolg> {
        if (!code) {
            PROBEER(db.ZetInstelling(inst::MsFout, taal.microsoftFout(code.error().tekst())));
            return msVervolg{"aanmelden"};
        }
        // Stored as a choice, not yet as a switch. The parts go on in onderdelenAan, after
        // msPollen has found that the right account signed in.
        PROBEER(db.ZetInstelling(inst::MsKeuzeMail, schakel(mail)));
        PROBEER(db.ZetInstelling(inst::MsKeuzeChat, schakel(chat)));
        PROBEER(db.ZetInstelling(inst::MsKeuzeKanaalLezen, schakel(lezen)));
        PROBEER(db.ZetInstelling(inst::MsKeuzeKanaalPosten, schakel(posten)));
        PROBEER(db.ZetInstelling(inst::MsKeuzeAccount, account));
        PROBEER(db.ZetInstelling(inst::MsKeuzeMailbox, account));
        PROBEER(zetTenant(db, code->tenant));
        PROBEER(db.ZetInstelling(inst::MsScopes, scope));
        PROBEER(codeBewaren(db, code->code));
        // An empty purpose means an ordinary sign-in. A "toestemming" left from an earlier round
        // could make msPollen treat this one as a consent and keep no tokens.
        PROBEER(leegmaken(db, {&inst::MsCodeDoel, &inst::MsFout}));
        return msVervolg{"aanmelden", "mscode"};
    });
}

Uitkomst<msVervolg> msPollen(store::Store& db, const msTaal& taal) {
    std::string tenant = db.Instelling(inst::MsTenant);
    const std::string deviceCode = db.Geheim(inst::MsCode);
    // Polling needs both the code and its tenant. Without either there is nothing to redeem, so a
    // new code has to be requested first.
    if (tenant.empty() || deviceCode.empty()) {
        PROBEER(db.ZetInstelling(inst::MsFout, taal.zeg(tekst::VraagEerstEenNieuweCodeAan, {})));
        return msVervolg{"aanmelden"};
    }
    const bool toestemming = db.Instelling(inst::MsCodeDoel) == "toestemming";
    auto p = PollDeviceCode(loginBasis(db), tenant, ClientID(db), deviceCode);
    // Nobody has finished signing in yet. Nothing is written, so the next poll uses the same code.
    if (p && p->wachten) return msVervolg{toestemming ? "toestemming" : "aanmelden", "mswacht"};
    if (!p) return pollFout(db, p.error().tekst(), toestemming, taal);

    // These two names stand for no tenant in particular. The token tells which tenant the account
    // belongs to, and from then on that id is used; without a readable id the general name stays.
    if (tenant == "organizations" || tenant == "common")
        if (const std::string tid = TenantUitToken(p->accessToken); !tid.empty()) PROBEER(zetTenant(db, tid));
    // Settings may hold only a mailbox and no account; the mailbox then serves as the account that
    // is expected.
    std::string gekozen = db.Instelling(inst::MsKeuzeAccount);
    if (gekozen.empty()) gekozen = db.Instelling(inst::MsKeuzeMailbox);
    const msKeuze k = msHuidigeKeuze(db);
    // Counts as consent only with the shared app and a service-desk account to consent for. In
    // other cases the sign-in goes on below and its tokens are kept, even though the code was
    // requested for consent.
    if (toestemming && !k.EigenApp && k.Servicedesk()) return toestemmingGegeven(db, *p);
    if (gekozen.empty()) return gegevensGekoppeld(db, *p, taal);
    return servicedeskGekoppeld(db, *p, gekozen, taal);
}

Leeg msOudeAppKlaar(store::Store& db) {
    return db.Transactie([&](sqlite::Database&) {
        // Ends the reminder that oudeAppLos left, once the old registration has been dealt with.
        return leegmaken(db, {&inst::GraphAfmeldClient, &inst::GraphAfmeldMailbox});
    });
}

Leeg msMailAanzetten(store::Store& db, std::string_view adresVeld) {
    const std::string adres = store::trimSpatie(adresVeld);
    // An empty address is no error and changes nothing: neither the mailbox nor the switch is
    // touched.
    if (adres.empty()) return {};
    PROBEER(db.ZetInstelling(inst::GraphMailbox, adres));
    PROBEER(db.ZetInstelling(inst::MsMailAan, "1"));
    // The mailbox rows are a convenience: the switch above already counts.
    (void)db.Schrijf([&](sqlite::Database& d) -> Leeg {
        // Without regard to case: Microsoft may spell the address otherwise than it was typed,
        // and a second row of the same mailbox would read its mail twice.
        if (PROBEER(d.queryInt("SELECT count(*) FROM mail_accounts WHERE lower(adres) = lower(?)", adres)) > 0)
            return d.run("UPDATE mail_accounts SET actief = 1 WHERE lower(adres) = lower(?) AND protocol = 'graph'",
                         adres);
        // Reached only when no row has this address under any protocol. An address listed with
        // another protocol takes the branch above, where the update matches no row and leaves that
        // mailbox as it is.
        return d.run("INSERT INTO mail_accounts (adres, protocol, actief) VALUES (?, 'graph', 1)", adres);
    });
    return {};
}

}  // namespace orvanta::graph
