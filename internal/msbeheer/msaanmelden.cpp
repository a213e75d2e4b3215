/*
 * Runs the Microsoft 365 sign-in by device code, from the first choice in the wizard to stored
 * tokens and switched-on parts. The two operations that begin a sign-in check the input, ask for a
 * code and store it with its tenant, scope and purpose; msPollen later needs exactly those values,
 * so it has nothing to poll before one of them has run. A completed poll goes to one of three
 * outcomes: consent, a data-only connection or a service-desk account, and a refusal to pollFout.
 * The outcome helpers collect their writes in one KoppelingWijziging, which counts only after
 * Bewaar; PROBEER passes a failure on before that point.
 */
#include "msbeheer/msaanmelden.h"

#include <algorithm>
#include <chrono>

#include "graph/graph.h"
#include "graph/hulp.h"
#include "i18n/schermteksten.h"
#include "log/log.h"
#include "msbeheer/functies.h"
#include "msbeheer/msfout.h"
#include "msbeheer/msmelding.h"
#include "msbeheer/mswizard.h"
#include "store/gebruikers.h"
#include "store/instellingcatalogus.h"
#include "store/koppelingen.h"
#include "store/tekstbewerking.h"
#include "text/text.h"

namespace orvanta::msbeheer {

namespace {

namespace inst = store::inst;
namespace tekst = i18n::tekst;

using Def = const store::InstellingDef*;

std::string getrimdeInstelling(store::InstellingLezer& db, const store::InstellingDef& def) {
    return store::trimSpatie(db.Instelling(def));
}

Leeg leegmaken(store::InstellingSchrijver& db, std::initializer_list<Def> defs) {
    for (Def d : defs) PROBEER(db.ZetInstelling(*d, ""));
    return {};
}

// Switches are stored as text, and the readers compare with "1".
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
    // Only "no rows" means that the address is not of the desk. Any other failure is passed on,
    // because reading a database error as false would let a desk user through as the service-desk
    // account.
    if (g.error().is(FoutSoort::geenRijen)) return false;
    return fout(g.error());
}

std::string loginBasis(store::Store& db) {
    return db.InstellingOf(inst::GraphLogin, graph::kStandaardLogin);
}

// The signed-in account's address read with its own access token; empty when unreadable.
std::string wieMet(store::Store& db, std::string_view accessToken) {
    // A failed call becomes an empty string, so each caller must decide what an unknown account
    // means: servicedeskGekoppeld refuses it, gegevensGekoppeld still connects, and
    // toestemmingGegeven stores the empty name.
    auto p = graph::WieMetToken(db.InstellingOf(inst::GraphBasis, graph::kStandaardGraph), accessToken);
    return p ? store::trimSpatie(p->adres) : "";
}

// The three tenant settings are written together so that they name the same directory after a
// sign-in.
Leeg zetTenant(store::InstellingSchrijver& db, std::string_view tenant) {
    for (Def d : {&inst::MsTenant, &inst::GraphTenant, &inst::TeamsTenant}) PROBEER(db.ZetInstelling(*d, tenant));
    return {};
}

// A new pending code; its purpose is the caller's. The device code is a credential: sealed.
Leeg codeBewaren(store::KoppelingWijziging& w, const graph::DeviceCodeStart& c) {
    // The start time is whole seconds since the epoch by the store's clock, kept as text.
    const auto nu = std::chrono::duration_cast<std::chrono::seconds>(w.store().NuMoment().time_since_epoch()).count();
    PROBEER(w.ZetGeheim(inst::MsCode, c.deviceCode));
    zetMsAanmelding(w, aanmelding::UserCode, c.userCode);
    zetMsAanmelding(w, aanmelding::Tijd, std::to_string(nu));
    zetMsAanmelding(w, aanmelding::Uri, c.verificatie);
    // The step moves to "code" in the same change as the code itself, so the wizard does not show
    // a code that was not stored.
    zetMsWizard(w, wizard::Stap, "code");
    return {};
}

// A new code for the same purpose at the stored tenant and scope.
Uitkomst<graph::DeviceCodeStart> verseCode(store::Store& db) {
    std::string scope = db.Instelling(inst::MsScopes);
    // The arguments are mail, chat, reading and posting in the channel, in that order; without a
    // stored scope the request is for mail and chat only.
    if (scope.empty()) scope = graph::ScopeVoor(true, true, false, false);
    return graph::StartDeviceCodeMetScope(loginBasis(db), db.Instelling(inst::MsTenant), graph::ClientID(db), scope);
}

// Every Microsoft token removed and every part switched off, the Graph mailboxes too.
Leeg allesUit(store::KoppelingWijziging& w) {
    // The caller must still call Bewaar. The switches get "0" and not an empty value, because
    // msOnderdelen takes an empty mail switch as a possible sign of a link from before the
    // switches existed.
    for (Def d : {&inst::MsRefresh, &inst::GraphRefresh, &inst::TeamsRefresh}) PROBEER(w.ZetGeheim(*d, ""));
    for (Def d : {&inst::MsMailAan, &inst::MsChatAan, &inst::MsKanaalLezen, &inst::MsKanaalPosten, &inst::TeamsActief})
        PROBEER(w.ZetInstelling(*d, "0"));
    w.GraphPostbussenUit();
    return {};
}

// Used when the address of the signed-in account cannot be read. Nothing proves whose tokens these
// are, so the pending code, the stored tokens and the parts all go in one change, and the wizard
// returns to the choice.
Uitkomst<msVervolg> weigerAccount(store::Store& db, std::string_view code) {
    store::KoppelingWijziging w(db);
    PROBEER(msCodeLeeg(w));
    PROBEER(allesUit(w));
    zetMsWizard(w, wizard::Stap, "keuze");
    msWeigering(w, code);
    PROBEER(w.Bewaar());
    return msVervolg{"aanmelden"};
}

// As weigerAccount, but for an address that belongs to a user of the desk: the notice carries that
// address, and the wizard is left without a step.
Uitkomst<msVervolg> weigerPersoonlijk(store::Store& db, std::string_view adres) {
    store::KoppelingWijziging w(db);
    PROBEER(msCodeLeeg(w));
    PROBEER(allesUit(w));
    zetMsWizard(w, wizard::Stap, "");
    msWeigering(w, melding::PersoonlijkAccount, {{"adres", std::string(adres)}});
    PROBEER(w.Bewaar());
    return msVervolg{"aanmelden"};
}

// Another account than the chosen one signed in: its tokens were never kept; a new code
// for the chosen account takes the place of the used one.
Uitkomst<msVervolg> opnieuwCode(store::Store& db, std::string_view gekozen, std::string_view aangemeld) {
    // The new code is requested before the change is opened, so no change stays open during the
    // network call. A failed request is no error for the caller; it only selects the notice below.
    auto code = verseCode(db);
    const store::ToestandWaarden namen{{"aangemeld", std::string(aangemeld)}, {"gekozen", std::string(gekozen)}};
    store::KoppelingWijziging w(db);
    PROBEER(w.ZetGeheim(inst::MsRefresh, ""));
    if (code) {
        PROBEER(codeBewaren(w, *code));
        msWeigering(w, melding::AnderAccountNieuweCode, namen);
    } else {
        // The old device code is already used up. Clearing it makes a next poll ask for a new code
        // first.
        PROBEER(msCodeLeeg(w));
        msWeigering(w, melding::AnderAccount, namen);
        zetMsWizard(w, wizard::Stap, "keuze");
    }
    PROBEER(w.Bewaar());
    return msVervolg{"aanmelden"};
}

// An older app registration with a client secret is let go; the administrator is asked to
// remove it in Entra.
Leeg oudeAppLos(store::InstellingSchrijver& db) {
    // An empty secret means there is no older registration, and then nothing here is touched.
    if (db.Geheim(inst::GraphGeheim).empty()) return {};
    // The client id has to be copied before the last line empties it. The copy stays until
    // msOudeAppKlaar clears it.
    PROBEER(db.ZetInstelling(inst::GraphAfmeldClient, getrimdeInstelling(db, inst::GraphClient)));
    PROBEER(db.ZetInstelling(inst::GraphAfmeldMailbox, ""));
    PROBEER(db.ZetGeheim(inst::GraphGeheim, ""));
    return db.ZetInstelling(inst::GraphClient, "");
}

Leeg tokenBewaren(store::KoppelingWijziging& w, std::string_view refresh) {
    PROBEER(w.ZetGeheim(inst::MsRefresh, refresh));
    return w.ZetInstelling(inst::MsTokenOp, w.store().Nu());
}

// The chosen parts switched on, once the account is known to be the right one.
Leeg onderdelenAan(store::KoppelingWijziging& w) {
    // Parts are only switched on here; one that was not chosen keeps its value. That fits
    // msAanmeldenBeginnen, which counts a part that is already on as chosen.
    if (msWizardWaarde(w, wizard::KeuzeMail) == "1") PROBEER(msMailAanzetten(w, msWizardWaarde(w, wizard::Account)));
    if (msWizardWaarde(w, wizard::KeuzeChat) == "1") {
        // Chat has two switches, and msOnderdelen shows chat when either is on, so they are set
        // together here and cleared together in ontkoppelen.
        PROBEER(w.ZetInstelling(inst::MsChatAan, "1"));
        PROBEER(w.ZetInstelling(inst::TeamsActief, "1"));
    }
    if (msWizardWaarde(w, wizard::KeuzeKanaalLezen) == "1") PROBEER(w.ZetInstelling(inst::MsKanaalLezen, "1"));
    if (msWizardWaarde(w, wizard::KeuzeKanaalPosten) == "1") PROBEER(w.ZetInstelling(inst::MsKanaalPosten, "1"));
    return {};
}

// The tokens of a completed sign-in of the service-desk account `gekozen`.
Uitkomst<msVervolg> servicedeskGekoppeld(store::Store& db, const graph::DeviceCodePoll& p, const std::string& gekozen) {
    // The address was checked when it was saved, but it may have become a desk user's since then,
    // and msAanmeldenBeginnen accepts an address without this check.
    if (PROBEER(vanDesk(db, gekozen))) return weigerPersoonlijk(db, gekozen);
    const std::string aangemeld = wieMet(db, p.accessToken);
    if (aangemeld.empty()) return weigerAccount(db, msZin(tekst::HetAccountDatIsAangemeldKon));
    if (text::ToLower(aangemeld) != text::ToLower(gekozen)) return opnieuwCode(db, gekozen, aangemeld);
    // The address as Microsoft spells it is looked up too, since that is the one stored below.
    if (PROBEER(vanDesk(db, aangemeld))) return weigerPersoonlijk(db, aangemeld);
    // All checks lie above this line; from here on the tokens are kept. Everything up to Bewaar
    // belongs to one change, so a token is not stored without its account and switches.
    store::KoppelingWijziging w(db);
    PROBEER(tokenBewaren(w, p.refreshToken));
    PROBEER(msCodeLeeg(w));
    PROBEER(onderdelenAan(w));
    PROBEER(w.ZetInstelling(inst::MsAccount, aangemeld));
    PROBEER(w.ZetInstelling(inst::TeamsAccount, aangemeld));
    PROBEER(w.ZetInstelling(inst::MsGekoppeldOp, db.Nu()));
    PROBEER(oudeAppLos(w));
    // Microsoft's spelling of the address wins over the typed one.
    if (w.Instelling(inst::MsMailAan) == "1") PROBEER(msMailAanzetten(w, aangemeld));
    msGeenMelding(w);
    // Read through `w`, the change in which onderdelenAan set the switches. With reading on and no
    // channel id the wizard continues at "kanaal"; with an id already stored it ends.
    const bool kanaalKiezen = w.Instelling(inst::MsKanaalLezen) == "1" && w.Instelling(inst::TeamsKanaalID).empty();
    zetMsWizard(w, wizard::Stap, kanaalKiezen ? "kanaal" : "");
    PROBEER(w.Bewaar());
    // The last value sets `testen`, on which msPollenEnTesten runs the connection test.
    return msVervolg{"", "msklaar", true};
}

// The tokens of a completed sign-in without a service-desk account (only data features):
// this sign-in is the connection itself.
Uitkomst<msVervolg> gegevensGekoppeld(store::Store& db, const graph::DeviceCodePoll& p) {
    // No account was chosen, so there is nothing to compare with. An unreadable address therefore
    // does not refuse the sign-in: the token is kept, the account settings stay as they were, and
    // the notice says that the account could not be checked.
    const std::string aangemeld = wieMet(db, p.accessToken);
    store::KoppelingWijziging w(db);
    PROBEER(tokenBewaren(w, p.refreshToken));
    PROBEER(msCodeLeeg(w));
    if (!aangemeld.empty()) {
        PROBEER(w.ZetInstelling(inst::MsAccount, aangemeld));
        PROBEER(w.ZetInstelling(inst::TeamsAccount, aangemeld));
        msGelukt(w, melding::ToestemmingGegeven, {{"account", aangemeld}});
    } else {
        msGelukt(w, msZin(tekst::ToestemmingGegevenKonNietControlerenWelk));
    }
    zetMsWizard(w, wizard::Stap, "");
    PROBEER(w.Bewaar());
    return msVervolg{"", "", true};
}

// An administrator consented for the service-desk account's permissions: who did is kept,
// the administrator's own tokens are not.
Uitkomst<msVervolg> toestemmingGegeven(store::Store& db, const graph::DeviceCodePoll& p) {
    const std::string door = wieMet(db, p.accessToken);
    store::KoppelingWijziging w(db);
    PROBEER(w.ZetInstelling(inst::MsToestemmingDoor, door));
    // MsScopes still holds the scope that msToestemmingBeginnen asked for, so the record names
    // exactly what was consented to.
    PROBEER(w.ZetInstelling(inst::MsToestemmingScope, w.Instelling(inst::MsScopes)));
    PROBEER(msCodeLeeg(w));
    zetMsWizard(w, wizard::Stap, "");
    PROBEER(w.Bewaar());
    // The browser goes on to the sign-in step, because the service-desk account itself has not
    // signed in yet.
    return msVervolg{"aanmelden"};
}

// Microsoft refused the sign-in with `fout`.
Uitkomst<msVervolg> pollFout(store::Store& db, std::string_view fout, bool toestemming) {
    // In this function `fout` is Microsoft's error text, and it hides the helper of the same name
    // that makes an error value.
    const std::string terug = toestemming ? "toestemming" : "aanmelden";
    const bool geenToestemming = graph::bevatEen(fout, {"65001", "consent_required"});
    // Microsoft's words go to the log only; the page names the advice or the kind.
    log::Line("microsoft 365: " + std::string(fout));
    std::string weigerCode;
    std::string stap = terug;
    bool toestemmingVervalt = false;
    // During the consent step both a lack of consent and a denial mean that this account may not
    // consent, so the wizard stays on that step for another administrator.
    if (toestemming && (geenToestemming || graph::bevatEen(fout, {"access_denied"}))) {
        weigerCode = msZin(tekst::DitAccountMagGeenToestemmingGeven);
    } else if (geenToestemming && !msHuidigeKeuze(db).EigenApp) {
        // Without an own app the consent is given in the wizard. The page goes to that step, and
        // the recorded consent scope is emptied further down, because this refusal shows that it
        // does not hold.
        weigerCode = msZin(tekst::MicrosoftVraagtEerstToestemmingVanEen);
        stap = "toestemming";
        toestemmingVervalt = true;
    } else if (geenToestemming) {
        // With an own app the administrator consents in Entra; the account then signs in anew.
        if (auto code = verseCode(db)) {
            // This path returns early and leaves a fresh code waiting, with its purpose unchanged
            // since codeBewaren does not write it. When no new code can be had, the general
            // refusal below applies.
            const std::string account = msWizardWaarde(db, wizard::Account);
            store::KoppelingWijziging w(db);
            PROBEER(codeBewaren(w, *code));
            msWeigering(w, melding::WachtOpToestemming, {{"account", account}});
            PROBEER(w.Bewaar());
            return msVervolg{"aanmelden"};
        }
    }
    // No special case matched, or the new code failed: the notice follows from Microsoft's error
    // text.
    if (weigerCode.empty()) weigerCode = microsoftFoutCode(fout);
    store::KoppelingWijziging w(db);
    if (toestemmingVervalt) PROBEER(w.ZetInstelling(inst::MsToestemmingScope, ""));
    msWeigering(w, weigerCode);
    PROBEER(msCodeLeeg(w));
    // The wizard step is emptied while the returned step tells the browser where to go; the used
    // code is cleared so that it is not polled again.
    zetMsWizard(w, wizard::Stap, "");
    PROBEER(w.Bewaar());
    return msVervolg{stap};
}

}  // namespace

// A pending code is left alone here; only msAnnuleren drops it.
Leeg msOpenen(store::Store& db) {
    store::KoppelingWijziging w(db);
    zetMsWizard(w, wizard::Open, "1");
    zetMsWizard(w, wizard::Stap, "");
    msGeenMelding(w);
    return w.Bewaar();
}

Leeg msAnnuleren(store::Store& db) {
    store::KoppelingWijziging w(db);
    zetMsWizard(w, wizard::Stap, "");
    zetMsWizard(w, wizard::Open, "");
    msGeenMelding(w);
    // Without this a later msPollen could still complete the sign-in that was cancelled.
    PROBEER(msCodeLeeg(w));
    return w.Bewaar();
}

bool msGeldigeClient(std::string_view client) {
    return graph::IsGuid(client);
}

Uitkomst<msVervolg> msClientBewaren(store::Store& db, std::string_view clientVeld, std::string_view tenantVeld,
                                    std::string_view beheerderAdres) {
    const std::string client = store::trimSpatie(clientVeld);
    std::string tenant = store::trimSpatie(tenantVeld);
    // "@firma.nl" becomes "firma.nl", and the second trim also handles "@ firma.nl". A lone "@"
    // leaves nothing and falls back to the administrator's domain.
    if (tenant.starts_with('@')) tenant = store::trimSpatie(std::string_view(tenant).substr(1));
    if (tenant.empty()) tenant = domeinVan(beheerderAdres);
    // The first problem found is the one reported: the client id, then a missing tenant, then its
    // form. An empty value means that all three checks passed.
    std::string_view weigering;
    if (!msGeldigeClient(client))
        weigering = tekst::DatLijktGeenClientIdJe;
    else if (tenant.empty())
        weigering = tekst::VulOokDeDirectoryTenantId;
    else if (!graph::GeldigeTenant(tenant))
        weigering = tekst::DatIsGeenGeldigeDirectoryTenant;
    if (!weigering.empty()) {
        PROBEER(msWeigering(db, msZin(weigering)));
        return msVervolg{"app"};
    }
    store::KoppelingWijziging w(db);
    // A token of another client cannot be refreshed by this one.
    PROBEER(w.ZetGeheim(inst::MsRefresh, ""));
    // The moment belongs to the token just dropped; tokenBewaren writes both again at the next
    // sign-in.
    PROBEER(w.ZetInstelling(inst::MsTokenOp, ""));
    PROBEER(w.ZetInstelling(inst::MsClient, client));
    PROBEER(zetTenant(w, tenant));
    zetMsWizard(w, wizard::Manier, "eigen_app");
    msGeenMelding(w);
    PROBEER(w.Bewaar());
    // The choice is read after Bewaar, so that the next step is worked out with the own app
    // already in force.
    return msVervolg{msVolgendeStap(msHuidigeKeuze(db), "app"), "msclient"};
}

Uitkomst<msVervolg> msAccountBewaren(store::Store& db, std::string_view accountVeld) {
    const std::string account = store::trimSpatie(accountVeld);
    // A refusal keeps the address as typed, for the field of the step shown again.
    if (account.find('@') == std::string::npos) {
        PROBEER(msWeigering(db, msZin(tekst::VulHetEMailadresVanHet), {{std::string(melding::Invoer), account}}));
        return msVervolg{"account"};
    }
    // Refusing here tells the administrator at once. servicedeskGekoppeld repeats the check when
    // the sign-in completes.
    if (PROBEER(vanDesk(db, account))) {
        PROBEER(msWeigering(db, melding::AccountVanDesk, {{"account", account}, {std::string(melding::Invoer), account}}));
        return msVervolg{"account"};
    }
    store::KoppelingWijziging w(db);
    zetMsWizard(w, wizard::Account, account);
    msGeenMelding(w);
    PROBEER(w.Bewaar());
    return msVervolg{msVolgendeStap(msHuidigeKeuze(db), "account")};
}

Uitkomst<msVervolg> msToestemmingBeginnen(store::Store& db) {
    // This step has no form fields of its own, so tenant and account are passed empty, where
    // msAanmeldenBeginnen passes what was entered.
    const std::string tenant = msAanmeldTenant(db, "", "");
    if (!graph::GeldigeTenant(tenant)) {
        PROBEER(msWeigering(db, msZin(tekst::DatIsGeenGeldigeDirectoryTenant)));
        return msVervolg{"app"};
    }
    // Applied before the scope is worked out and the code is requested, since both read `db`.
    PROBEER(msManierToepassen(db));
    const std::string scope = msScopeVoorKeuze(db, msHuidigeKeuze(db));
    auto code = msCodeAanvragen(db, tenant, scope);
    if (!code) {
        PROBEER(msMicrosoftWeigering(db, code.error().tekst()));
        return msVervolg{"toestemming"};
    }
    store::KoppelingWijziging w(db);
    // Scope and tenant are stored with the code because msPollen must poll at the tenant that
    // issued it, and toestemmingGegeven copies this scope.
    PROBEER(w.ZetInstelling(inst::MsScopes, scope));
    PROBEER(w.ZetInstelling(inst::MsTenant, code->tenant));
    PROBEER(codeBewaren(w, code->code));
    // msPollen reads this purpose to tell an administrator's consent from the account's own
    // sign-in.
    zetMsAanmelding(w, aanmelding::Doel, "toestemming");
    msGeenMelding(w);
    PROBEER(w.Bewaar());
    return msVervolg{"toestemming"};
}

Uitkomst<msVervolg> msAanmeldenBeginnen(store::Store& db, const msStartFormulier& f) {
    // A part already on counts as ticked, so this form can add parts but not remove them; removal
    // goes through msOntkoppel.
    const auto aan = [&](bool veld, const store::InstellingDef& schakelaar) {
        return veld || db.Instelling(schakelaar) == "1";
    };
    const bool posten = aan(f.kanaalPosten, inst::MsKanaalPosten);
    // Posting implies reading. With only `kanaalPosten` ticked and all switches off, `posten` and
    // `lezen` are both true and the scope is built from (false, false, true, true). The test below
    // can therefore leave `posten` out.
    const bool lezen = aan(f.kanaalLezen, inst::MsKanaalLezen) || posten;
    const bool mail = aan(f.mail, inst::MsMailAan), chat = aan(f.chat, inst::MsChatAan);
    if (!mail && !chat && !lezen) {
        PROBEER(msWeigering(db, melding::KiesEenOnderdeel));
        return msVervolg{"kies"};
    }
    std::string account = store::trimSpatie(f.account);
    if (account.empty()) account = store::trimSpatie(msWizardWaarde(db, wizard::Account));
    if (account.find('@') == std::string::npos) {
        PROBEER(msWeigering(db, msZin(tekst::KiesEerstHetAccountVoorContact)));
        return msVervolg{"account"};
    }
    const std::string tenant = msAanmeldTenant(db, f.tenant, account);
    if (!graph::GeldigeTenant(tenant)) {
        PROBEER(msWeigering(db, msZin(tekst::DatIsGeenGeldigeDirectoryTenant)));
        return msVervolg{"aanmelden"};
    }
    PROBEER(msManierToepassen(db));
    // The scope joins the chosen parts with the data features, so that one sign-in yields a token
    // for both.
    const std::string scope =
        voegScopesSamen(graph::ScopeVoor(mail, chat, lezen, posten), ScopeVoorFuncties(graph::GekozenFuncties(db)));
    auto code = msCodeAanvragen(db, tenant, scope);
    if (!code) {
        PROBEER(msMicrosoftWeigering(db, code.error().tekst()));
        return msVervolg{"aanmelden"};
    }
    // The choices are stored only once a code exists; a refusal above leaves the earlier ones in
    // place. onderdelenAan reads them back when the sign-in completes.
    store::KoppelingWijziging w(db);
    zetMsWizard(w, wizard::KeuzeMail, schakel(mail));
    zetMsWizard(w, wizard::KeuzeChat, schakel(chat));
    zetMsWizard(w, wizard::KeuzeKanaalLezen, schakel(lezen));
    zetMsWizard(w, wizard::KeuzeKanaalPosten, schakel(posten));
    zetMsWizard(w, wizard::Account, account);
    PROBEER(zetTenant(w, code->tenant));
    PROBEER(w.ZetInstelling(inst::MsScopes, scope));
    PROBEER(codeBewaren(w, code->code));
    // Emptied explicitly, or the purpose of an earlier consent attempt would send this sign-in to
    // toestemmingGegeven.
    zetMsAanmelding(w, aanmelding::Doel, "");
    msGeenMelding(w);
    PROBEER(w.Bewaar());
    return msVervolg{"aanmelden", "mscode"};
}

Uitkomst<msVervolg> msPollen(store::Store& db) {
    std::string tenant = db.Instelling(inst::MsTenant);
    const std::string deviceCode = db.Geheim(inst::MsCode);
    // Both are needed to poll. The code is empty before a first request and after each outcome
    // that calls msCodeLeeg.
    if (tenant.empty() || deviceCode.empty()) {
        PROBEER(msWeigering(db, msZin(tekst::VraagEerstEenNieuweCodeAan)));
        return msVervolg{"aanmelden"};
    }
    const bool toestemming = msAanmeldWaarde(db, aanmelding::Doel) == "toestemming";
    auto p = graph::PollDeviceCode(loginBasis(db), tenant, graph::ClientID(db), deviceCode);
    // Still waiting is neither success nor failure: nothing is written and the same code is polled
    // again later. The purpose decides which step the page stays on.
    if (p && p->wachten) return msVervolg{toestemming ? "toestemming" : "aanmelden", "mswacht"};
    if (!p) return pollFout(db, p.error().tekst(), toestemming);

    // These two names stand for no particular directory. The token names the real one, which
    // replaces them; for example "common" becomes the tenant id read from the token. Without an id
    // in the token the general name stays.
    if (tenant == "organizations" || tenant == "common")
        if (const std::string tid = graph::TenantUitToken(p->accessToken); !tid.empty()) PROBEER(zetTenant(db, tid));
    const std::string gekozen = msWizardWaarde(db, wizard::Account);
    const msKeuze k = msHuidigeKeuze(db);
    // Consent counts as such only with the shared app and a service-desk part. In the other cases
    // the sign-in is the connection itself, and whether an account was chosen decides which checks
    // apply.
    if (toestemming && !k.EigenApp && k.Servicedesk()) return toestemmingGegeven(db, *p);
    if (gekozen.empty()) return gegevensGekoppeld(db, *p);
    return servicedeskGekoppeld(db, *p, gekozen);
}

Leeg msOudeAppKlaar(store::Store& db) {
    store::KoppelingWijziging w(db);
    PROBEER(leegmaken(w, {&inst::GraphAfmeldClient, &inst::GraphAfmeldMailbox}));
    return w.Bewaar();
}

Leeg msMailAanzetten(store::KoppelingWijziging& w, std::string_view adresVeld) {
    const std::string adres = store::trimSpatie(adresVeld);
    // An empty address is no error, but it leaves the mailbox and the switch as they were. As
    // elsewhere with a passed change, the caller must call Bewaar.
    if (adres.empty()) return {};
    PROBEER(w.ZetInstelling(inst::GraphMailbox, adres));
    PROBEER(w.ZetInstelling(inst::MsMailAan, "1"));
    w.GraphPostbusAan(adres);
    return {};
}

}  // namespace orvanta::msbeheer
