/*
 * Serves the integrations page and the forms for its mailboxes and outgoing mail, and registers
 * the routes of the whole area. A GET fills one data map, card by card, through the helpers of the
 * neighbouring parts. A POST checks the right, reads the form, changes the store and redirects
 * with a notice code, for which koppelingenAdres picks the card to land on. Adding an IMAP or POP3
 * mailbox differs: a refusal there can draw the page again with status 422 and the form as typed.
 * Helpers that return false or null after a check have already answered, so the caller must only
 * return.
 */
#include "web/koppelingen/koppelingen.h"
#include "store/toestand.h"
#include "web/koppelingen/ai.h"
#include "web/koppelingen/apparaten.h"
#include "web/koppelingen/bronnen.h"
#include "web/koppelingen/csvimport.h"
#include "web/koppelingen/entraimport.h"
#include "web/koppelingen/gedeeld.h"
#include "web/koppelingen/inventarisstand.h"
#include "web/koppelingen/koppel_intern.h"
#include "web/koppelingen/msaanmelden.h"
#include "web/koppelingen/mslegacy.h"
#include "web/koppelingen/mswizard.h"
#include "web/koppelingen/remote.h"
#include "web/koppelingen/updates.h"

#include <map>
#include <optional>

#include "graph/postbus.h"
#include "i18n/schermteksten.h"
#include "log/log.h"
#include "mail/adres.h"
#include "mail/intake.h"
#include "mail/smtp.h"
#include "mail/store_omgeving.h"
#include "mail/verbinding.h"
#include "msbeheer/mswizard.h"
#include "store/adressen.h"
#include "store/entra.h"
#include "store/instellingcatalogus.h"
#include "store/postvakken.h"
#include "store/teams.h"
#include "text/text.h"
#include "web/beheermeldingen.h"
#include "web/gebieden.h"
#include "web/kader.h"
#include "web/melderbericht.h"
#include "web/paginabericht.h"
#include "web/render.h"
#include "web/storefout.h"
#include "web/web.h"

namespace orvanta::web {

namespace {

// The kinds a mailbox can give its tickets: the ticket kinds themselves.
tmpl::List soortenLijst() {
    tmpl::List uit;
    for (store::TicketSoort soort : store::TicketSoorten) uit.emplace_back(std::string(store::SoortTekst(soort)));
    return uit;
}

constexpr std::string_view kGeenBeheerder = "Alleen een beheerder kan dit.";

// Asks for the administrator role itself, which is stricter than the right koppelingen.beheren. It
// sends the 403 on its own when the role is not there.
bool heeftRolBeheerder(const Server& s, http::ResponseWriter& w, const http::Request& r) {
    if (s.gebruikerUit(r).HeeftRol(store::RolBeheerder)) return true;
    http::Error(w, kGeenBeheerder, 403);
    return false;
}

std::string veld(const http::Form& f, std::string_view naam) {
    return std::string(text::Trim(f.values.Get(naam)));
}

// A whole number, 0 when the text is none.
int64_t getal(std::string_view tekst) {
    return text::ParseInt(text::Trim(tekst)).value_or(0);
}

// The path's id when it is a whole number above 0.
int64_t padID(const http::Request& r) {
    auto id = atoi(r.PathValue("id"));
    return id && *id > 0 ? *id : 0;
}

// For steps that may fail without changing the answer: the failure goes to the log and the handler
// goes on.
void logFout(const Leeg& r, std::string_view wat) {
    if (!r) log::Line(std::string(wat) + ": " + r.error().tekst());
}

// ---- the page ------------------------------------------------------------------------------

// The add-mailbox form as typed, for the page after a refusal; the password is never shown again.
tmpl::Map nieuwePostbus(const http::Form* f) {
    // Without a form, the page starts with an empty one that has SSL switched on.
    if (!f) return tmpl::Map{{"SSL", true}};
    return tmpl::Map{{"Adres", veld(*f, "adres")},          {"Host", veld(*f, "host")},
                     {"Poort", veld(*f, "poort")},          {"Gebruiker", veld(*f, "gebruiker")},
                     {"SSL", f->values.Get("ssl") == "on"}, {"CertOverslaan", f->values.Get("cert_overslaan") == "on"},
                     {"Controleur", veld(*f, "controleur")}};
}

// A mailbox form's fields, with its address, protocol and port already read.
store::PostbusVelden postbusVelden(const http::Form& f, std::string adres, std::string protocol, int64_t poort) {
    // The values are matched to the fields by position. Two texts or the two checkboxes swapped
    // would still compile, so this order has to follow the struct.
    return {std::move(adres),
            std::move(protocol),
            veld(f, "host"),
            poort,
            f.values.Get("ssl") == "on",
            f.values.Get("cert_overslaan") == "on",
            veld(f, "gebruiker"),
            veld(f, "controleur")};
}

// The mailboxes as the mailbox card lists them.
tmpl::List postbusLijst(const Server& s, const http::Request& r, const std::vector<store::MailAccount>& postbussen) {
    store::Store& db = s.db();
    tmpl::List lijst;
    // The Controleur value is not part of the mailbox record but a setting per mailbox, looked up
    // by its id. The last failure is stored as a code and becomes a sentence in the reader's
    // language here.
    for (const auto& p : postbussen) {
        lijst.push_back(tmpl::Map{{"ID", p.ID},
                                  {"Adres", p.Adres},
                                  {"Protocol", p.Protocol},
                                  {"Host", p.Host},
                                  {"Poort", p.Poort},
                                  {"SSL", p.SSL},
                                  {"CertOverslaan", p.CertOverslaan},
                                  {"Gebruiker", p.Gebruiker},
                                  {"Controleur", db.Instelling(store::inst::MailAuthserv.lid(p.ID))},
                                  {"Actief", p.Actief},
                                  {"LaatsteControle", p.LaatsteControle},
                                  {"LaatsteFout", postbusMelding(s, r, p.LaatsteFout)},
                                  {"TeamID", p.TeamID},
                                  {"Team", p.Team},
                                  {"Soort", p.Soort}});
    }
    return lijst;
}

// The users card: the import rules, the last import and the photos.
void gebruikersData(store::Store& db, tmpl::Map& data) {
    auto bronnen = store::LijstEntraBronnen(db);
    // A failed read is logged and then treated as an empty list, so the card still appears.
    store::LogBijFout(bronnen, "importregels voor de koppelingen");
    tmpl::List lijst;
    for (const store::EntraBron& b : bronnen.value_or(std::vector<store::EntraBron>{}))
        lijst.emplace_back(tmpl::Map{{"Naam", b.Naam}, {"Rol", b.Rol}});
    data["GebruikerBronnen"] = std::move(lijst);
    const auto laatste = store::HaalToestand(db, store::toestand::Gebruikers).value_or(store::Toestand{});
    // Empty until an import has succeeded once; after that the time of the last success and its
    // stored result, with a dot between them.
    data["GebruikersLaatst"] = laatste.GeluktOp.empty() ? std::string() : laatste.GeluktOp + " · " + laatste.Waarde;
    data["FotosAan"] = db.Instelling(store::inst::EntraFotos) == "1";
    data["GebruikersBezig"] = gebruikersImportBezig();
}

// The page in one pass, every card's data in a fixed order; a list that cannot be read
// shows as empty and never stops the page. `extra` adds to or replaces its data (a
// form's input and error), `status` 200 or 422.
void toonKoppelingen(const Server& s, const http::Request& r, http::ResponseWriter& w, tmpl::Map extra, int status) {
    const store::Gebruiker g = s.gebruikerUit(r);
    if (!magOfWeiger(w, store::Mag(s.db(), "koppelingen.beheren", g), i18n::foutmelding::Koppelingen)) return;
    store::Store& db = s.db();
    const bool beheerder = g.HeeftRol(store::RolBeheerder);
    // Done before the cards below read their data, so that an expired sign-in code is not shown as
    // one still waiting. A failure is only logged.
    store::LogBijFout(msbeheer::msOudeCodeOpruimen(db), "verlopen Microsoft-aanmeldcode opruimen");

    auto postbussen = store::LijstMailAccounts(db);
    store::LogBijFout(postbussen, "mailboxen voor de koppelingen");
    // Read once and used twice, by the mailbox list and by the Microsoft 365 card, so both show
    // the same state.
    const std::vector<store::MailAccount> accounts = postbussen.value_or(std::vector<store::MailAccount>{});
    auto teams = store::LijstTeamsZonderTellingen(db);
    store::LogBijFout(teams, "teams voor de koppelingen");
    tmpl::List teamLijst;
    for (const auto& t : teams.value_or(std::vector<store::Team>{}))
        teamLijst.push_back(tmpl::Map{{"ID", t.ID}, {"Naam", t.Naam}});

    tmpl::Map data;
    bronnenData(db, data);
    gebruikersData(db, data);
    apparatenData(s, r, data);
    data["Accounts"] = postbusLijst(s, r, accounts);
    data["Teams"] = std::move(teamLijst);
    data["PostbusKeuze"] = db.Instelling(store::inst::PostbusKeuze);
    data["Soorten"] = soortenLijst();
    data["Nieuw"] = nieuwePostbus(nullptr);
    // There are two ways to be ready: the desk's own Microsoft 365 settings are complete, or a
    // shared mailbox's sign-in has left a token.
    data["M365Klaar"] = graph::UitInstellingen(db).Klaar() || !db.Geheim(store::inst::MailRefresh).empty();
    // The SMTP host, port, user and sender go to the page, but the password is not added to the
    // data. The form comes back with that field blank, which smtpBewaren takes as no change.
    data["SmtpHost"] = db.Instelling(store::inst::SmtpHost);
    data["SmtpPoort"] = db.Instelling(store::inst::SmtpPoort);
    data["SmtpGebruiker"] = db.Instelling(store::inst::SmtpGebruiker);
    data["SmtpVan"] = db.Instelling(store::inst::SmtpVan);
    data["SmtpCertOverslaan"] = db.Aan(store::inst::SmtpCertOverslaan);
    data["SmtpTestNaar"] = db.Instelling(store::inst::SmtpTestNaar);
    data["VerzendFout"] = verzendFoutTekst(db, s.talen(), s.taalVan(r, g.ID));
    // Only a suggestion for the recipient of the test mail: the address of the administrator who
    // is looking.
    data["TestNaar"] = g.Email;
    data["Melding"] = std::string(r.query.Get("melding"));
    data["Bericht"] = eenmaligNemen(s, r, "bericht");

    // The Microsoft 365 card: its settings, the support status lines and the wizard's steps.
    msKaartData(s, r, accounts, data);

    aiData(db, data);

    // The shared mailbox's keys, then the remote-access card's (the setup keys only for
    // administrators); a copied key replaces one of the same name.
    gedeeldData(s, r, data);
    const std::string taal = s.taalVan(r, g.ID);
    remoteData(
        db, s.Poort(), beheerder, r.query.Get("groepen") == "1",
        [&s, &taal](std::string_view sleutel) { return s.talen().T(taal, sleutel); }, data);

    data["MagUpdates"] = beheerder;
    // Comes after all the cards on purpose, so that a refused form replaces the empty one and the
    // notice set above.
    for (auto& [k, v] : extra) data[k] = std::move(v);
    basis(s, w, r, "koppelingen", std::move(data), status);
}

void koppelingenScherm(const Server& s, http::Request& r, http::ResponseWriter& w) {
    toonKoppelingen(s, r, w, {}, 200);
}

// The port of a mailbox form: empty gives the protocol's usual port (IMAP 993 or 143,
// POP3 995 or 110, by SSL); otherwise a whole number from 1 to 65535; anything else none.
std::optional<int64_t> postbusPoort(std::string_view tekst, std::string_view protocol, bool ssl) {
    // An empty port with pop3 and SSL gives 995, and with imap without SSL 143. Any protocol other
    // than pop3 gets the IMAP ports. "0", "70000" and "abc" give none, which the callers treat as
    // a refusal.
    tekst = text::Trim(tekst);
    if (tekst.empty()) return protocol == "pop3" ? (ssl ? 995 : 110) : (ssl ? 993 : 143);
    auto poort = text::ParseInt(tekst);
    if (!poort || *poort < 1 || *poort > 65535) return std::nullopt;
    return *poort;
}

// ---- mailboxes -----------------------------------------------------------------------------

void mailKeuze(const Server& s, http::Request& r, http::ResponseWriter& w) {
    // Remembers which kind of mailbox form was chosen. toonKoppelingen reads it back as
    // PostbusKeuze, and a successful mailAccountToevoegen empties it again.
    if (!alleenBeheerder(s, w, r)) return;
    const http::Form* f = leesFormulier(r, w);
    if (!f) return;
    logFout(s.db().ZetInstelling(store::inst::PostbusKeuze, veld(*f, "soort")), "postbus_keuze bewaren");
    naar(w, r, "/koppelingen#postbus");
}

// The redirect code of a mailbox or SMTP form refused by one of the connection rules of mail.
std::string_view veiligheidsMelding(const Fout& f) {
    // The connection rules have two refusals: skipping the certificate check and signing in
    // without encryption. Any code other than the first is reported as the second.
    return mail::FoutCode(f) == "mail.fout_cert_overslaan" ? "certelders" : "onversleuteld";
}

// The IMAP or POP3 form: saved only once its server takes the address and password, so that a
// mailbox on the list can be read. A refusal answers with the form as typed and the reason.
void mailAccountToevoegen(const Server& s, http::Request& r, http::ResponseWriter& w) {
    // The route's door asks only for koppelingen.beheren; adding a mailbox with a password also
    // takes the administrator role.
    if (!heeftRolBeheerder(s, w, r)) return;
    const http::Form* f = leesFormulier(r, w);
    if (!f) return;
    const std::string protocol(f->values.Get("protocol"));
    // Only these two can be added with this form. A Microsoft 365 mailbox has no server or
    // password of its own and comes in through mailboxToevoegen.
    if (protocol != "imap" && protocol != "pop3") return naar(w, r, koppelingenAdres("fout"));
    const bool ssl = f->values.Get("ssl") == "on";
    // The page again with the form as typed, the refusal's text key and its reason: the class of
    // the failure, said as the mailbox's row says it after a pass.
    auto weiger = [&](std::string_view sleutel, std::string reden = {}) {
        // These keys go over the page's own data. The notice is emptied so that an older one does
        // not stand beside the refusal, and the choice is set to the posted protocol so that the
        // same form opens again.
        toonKoppelingen(s, r, w,
                        tmpl::Map{{"Melding", std::string()},
                                  {"PostbusKeuze", protocol},
                                  {"Nieuw", nieuwePostbus(f)},
                                  {"NieuwFout", std::string(sleutel)},
                                  {"NieuwReden", std::move(reden)}},
                        422);
    };
    auto poort = postbusPoort(f->values.Get("poort"), protocol, ssl);
    if (!poort) return weiger("koppelingen.poort_ongeldig");
    // The address and the other texts are trimmed by veld. The protocol and port go in as already
    // checked, with a blank port replaced by its default.
    const store::PostbusVelden v = postbusVelden(*f, veld(*f, "adres"), protocol, *poort);
    // The password is kept exactly as typed: blanks at either end may belong to it.
    const std::string wachtwoord(f->values.Get("wachtwoord"));
    // Exists only in memory: it carries the form's values to the connection test, so nothing is
    // stored for a server that refuses them.
    store::MailAccount proef;
    proef.Adres = v.Adres;
    proef.Protocol = v.Protocol;
    proef.Host = v.Host;
    proef.Poort = v.Poort;
    proef.SSL = v.SSL;
    proef.CertOverslaan = v.CertOverslaan;
    proef.Gebruiker = v.Gebruiker;
    // The server's answer (often a library's English) goes to the log; the page says it in the
    // reader's language.
    auto test = mail::MagCertOverslaan(v.Host, v.CertOverslaan);
    // The certificate rule goes first; when it refuses, no connection is made. `test` then holds
    // the first refusal of the two, and one branch below handles both.
    if (test) test = mail::TestPostbus(proef, wachtwoord);
    if (!test) {
        log::Line("mailbox " + v.Adres + " testen: " + test.error().tekst());
        // Passes only the failure's code to the page, through the same function that fills the
        // mailbox's row, so both use the same words.
        return weiger("koppelingen.verbinding_mislukt", postbusMelding(s, r, mail::FoutCode(test.error())));
    }
    auto id = store::VoegPostbusToe(s.db(), v, wachtwoord);
    // The connection has been tested by now, so an invalid value at this point is reported as the
    // Controleur field. Other failures of the store are logged and get the general notice.
    if (!id && id.error().is(FoutSoort::ongeldig)) return weiger("koppelingen.controleur_ongeldig");
    if (!id) {
        log::Line("mailbox toevoegen: " + id.error().tekst());
        return naar(w, r, koppelingenAdres("fout"));
    }
    // Closes the form that was opened with mailKeuze, since the mailbox is now on the list.
    logFout(s.db().ZetInstelling(store::inst::PostbusKeuze, ""), "postbus_keuze legen");
    naar(w, r, koppelingenAdres("mail"));
}

// Changes an existing IMAP or POP3 mailbox. Unlike adding one, this makes no connection to the
// server: only the form's values and the connection rules are checked.
void mailboxWijzigen(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r)) return;
    const http::Form* f = leesFormulier(r, w);
    if (!f) return;
    const int64_t id = padID(r);
    // padID gives 0 for an id that is not a whole number above 0, so 0 never reaches the store.
    if (id == 0) return naar(w, r, koppelingenAdres("mailboxfout"));
    auto p = store::HaalMailAccount(s.db(), id);
    const std::string adres = veld(*f, "adres");
    // A Microsoft 365 mailbox is refused because this form's host, port and password do not apply
    // to it. An id without a mailbox and an empty address get the same notice.
    if (!p || p->Protocol == "graph" || adres.empty()) return naar(w, r, koppelingenAdres("mailboxfout"));
    std::string protocol(f->values.Get("protocol"));
    // An unknown or absent protocol keeps the stored one, so the form can be sent without that
    // field.
    if (protocol != "imap" && protocol != "pop3") protocol = p->Protocol;
    const bool ssl = f->values.Get("ssl") == "on";
    // A blank port becomes the default of the protocol just chosen, not the port stored before.
    // Going from imap to pop3 with SSL and an empty port gives 995.
    auto poort = postbusPoort(f->values.Get("poort"), protocol, ssl);
    if (!poort) return naar(w, r, koppelingenAdres("mailboxfout"));
    const store::PostbusVelden v = postbusVelden(*f, adres, protocol, *poort);
    // The same connection rules as for a new mailbox.
    auto veilig = mail::MagCertOverslaan(v.Host, v.CertOverslaan);
    // Asked only when SSL is off and the certificate rule has passed, so the first refusal is the
    // one reported.
    if (veilig && !v.SSL) veilig = mail::MagZonderTlsAanmelden(v.Host);
    if (!veilig) return naar(w, r, koppelingenAdres(veiligheidsMelding(veilig.error())));
    if (auto r2 = store::WijzigPostbus(s.db(), id, v); !r2) {
        log::Line("mailbox wijzigen: " + r2.error().tekst());
        return naar(w, r, koppelingenAdres("mailboxfout"));
    }
    // A blank password field means no change: the page never shows the stored password, so an
    // empty one cannot mean that it should be removed. It is saved apart from the other fields.
    if (std::string_view wachtwoord = f->values.Get("wachtwoord"); !wachtwoord.empty())
        logFout(store::ZetPostbusWachtwoord(s.db(), id, wachtwoord), "wachtwoord van de mailbox bewaren");
    s.audit(r, "mailbox.gewijzigd", "mailbox", id, adres);
    naar(w, r, koppelingenAdres("mailbox"));
}

void mailboxVerbreken(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!heeftRolBeheerder(s, w, r)) return;
    const int64_t id = padID(r);
    if (id == 0) return naar(w, r, "/koppelingen?melding=mailboxfout");
    // The route takes only the id from the path and reads no form. A failure of the store is
    // logged, and the administrator gets the general mailbox notice.
    if (auto v = store::VerbreekPostbus(s.db(), id); !v) {
        log::Line("mailbox verbreken: " + v.error().tekst());
        return naar(w, r, koppelingenAdres("mailboxfout"));
    }
    naar(w, r, koppelingenAdres("mailboxlos"));
}

void mailboxVerwijderen(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!alleenBeheerder(s, w, r)) return;
    const int64_t id = padID(r);
    if (id == 0) return naar(w, r, koppelingenAdres("mailboxfout"));
    if (auto v = store::VerwijderPostbus(s.db(), id); !v) {
        log::Line("mailbox verwijderen: " + v.error().tekst());
        return naar(w, r, koppelingenAdres("mailboxfout"));
    }
    // The mailbox is gone by now, so the audit line carries its id and no address.
    s.audit(r, "mailbox.verwijderd", "mailbox", id, "");
    naar(w, r, koppelingenAdres("mailbox"));
}

void mailboxTeam(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!magKoppelingen(s, w, r)) return;
    const http::Form* f = leesFormulier(r, w);
    if (!f) return;
    // A team field that is empty or not a number is read as 0 by getal, and the store gets that 0
    // as the team.
    if (const int64_t id = getal(f->values.Get("id")); id > 0)
        logFout(store::ZetPostbusTeam(s.db(), id, getal(f->values.Get("team"))), "team van de mailbox bewaren");
    s.audit(r, "mailbox.gekoppeld", "mailbox", 0, "");
    naar(w, r, koppelingenAdres("mailbox"));
}

void mailboxSoort(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!magKoppelingen(s, w, r)) return;
    const http::Form* f = leesFormulier(r, w);
    if (!f) return;
    const int64_t id = getal(f->values.Get("id"));
    const std::string_view soort = f->values.Get("soort");
    if (id > 0) logFout(store::ZetPostbusSoort(s.db(), id, soort), "soort van de mailbox bewaren");
    s.audit(r, "mailbox.soort", "mailbox", id, soort);
    naar(w, r, koppelingenAdres("mailbox"));
}

// Links a Microsoft 365 mailbox to a team by its address. An address already on the list only gets
// the new team. A new one is added if the desk's Microsoft 365 link can read it, and is refused
// otherwise.
void mailboxToevoegen(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!magKoppelingen(s, w, r)) return;
    const http::Form* f = leesFormulier(r, w);
    if (!f) return;
    // Put in lower case before the lookup, so that the same address typed with capitals is looked
    // up and stored in one form.
    const std::string adres = text::ToLower(veld(*f, "adres"));
    const int64_t team = getal(f->values.Get("team"));
    if (adres.empty() || adres.find('@') == std::string::npos) return naar(w, r, koppelingenAdres("mailfout"));
    // The result has three cases: an error of the store, no mailbox with this address, or its id.
    // That is why the id is reached below with two dereferences.
    auto bestaand = store::PostbusVoorAdres(s.db(), adres);
    if (!bestaand) {
        log::Line("mailbox opzoeken: " + bestaand.error().tekst());
        return naar(w, r, koppelingenAdres("mailfout"));
    }
    if (*bestaand) {
        logFout(store::ZetPostbusTeam(s.db(), **bestaand, team), "team van de mailbox bewaren");
    } else if (!graph::VoorPostbus(s.db(), adres).Klaar()) {
        // Such a mailbox is read through the desk's Microsoft 365 link: without it, it could never be read.
        return naar(w, r, koppelingenAdres("m365nietklaar"));
    } else if (auto id = store::VoegGraphPostbusToe(s.db(), adres, team); !id) {
        log::Line("Microsoft 365-mailbox toevoegen: " + id.error().tekst());
        return naar(w, r, koppelingenAdres("mailfout"));
    }
    s.audit(r, "mailbox.gekoppeld", "mailbox", 0, "");
    naar(w, r, koppelingenAdres("mailbox"));
}

// The notice of a pass just run: "opgehaald" only when every active mailbox was read and its
// outcome recorded; a full disk has its own, since nothing can be recorded then.
std::string_view ophaalUitkomst(const mail::RondeUitslag& uitslag) {
    // No result at all means that the pass did not run because another one was busy. That is
    // checked first, before `fout` is looked at.
    if (!uitslag) return "ophaalbezig";
    if (!uitslag.fout) return "opgehaald";
    return uitslag.fout->is(FoutSoort::schijfVol) ? "ophaalvol" : "ophaalfout";
}

void mailNuOphalen(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!magKoppelingen(s, w, r)) return;
    // The pass runs inside the request, so the notice speaks of a finished pass. With slow mail
    // servers the answer takes as long as the pass does.
    const mail::RondeUitslag uitslag = mail::Ronde(s.db(), bevestigNieuwTicket(s));
    s.audit(r, "mail.nu_ophalen", "mailbox", 0, "");
    naar(w, r, koppelingenAdres(ophaalUitkomst(uitslag)));
}

// ---- outgoing mail -------------------------------------------------------------------------

SmtpFormulier smtpUit(const http::Form& f) {
    // Matched by position, as in postbusVelden. The password is taken exactly as typed, while the
    // other texts are trimmed.
    return {veld(f, "host"),
            veld(f, "poort"),
            veld(f, "gebruiker"),
            veld(f, "van"),
            std::string(f.values.Get("geheim")),
            f.values.Get("cert_overslaan") == "on"};
}

// The first steps of both SMTP buttons: the guard, the form and the save. Null when it answered.
const http::Form* smtpBewaard(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!heeftRolBeheerder(s, w, r)) return nullptr;
    const http::Form* f = leesFormulier(r, w);
    if (!f) return nullptr;
    auto b = smtpBewaren(s.db(), smtpUit(*f));
    if (b) return f;
    if (b.error().is(FoutSoort::ongeldig)) {
        // smtpBewaren refuses a form for two reasons, the certificate rule or the sender's
        // address, and each has its own notice.
        naar(w, r, koppelingenAdres(mail::FoutCode(b.error()) == "mail.fout_cert_overslaan" ? "smtpcert" : "smtpvan"));
    } else {
        // What remains is a failure of the store, which is answered as an error instead of a
        // redirect to the form.
        storeFout(w, b.error(), "SMTP-instellingen bewaren");
    }
    return nullptr;
}

void smtpOpslaan(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (smtpBewaard(s, r, w)) naar(w, r, koppelingenAdres("smtp"));
}

void smtpTesten(const Server& s, http::Request& r, http::ResponseWriter& w) {
    // The test button saves first, so the mail goes out with the settings that the desk will use
    // from then on. They stay saved when the test fails.
    const http::Form* f = smtpBewaard(s, r, w);
    if (!f) return;
    const store::Gebruiker g = s.gebruikerUit(r);
    std::string naarAdres = veld(*f, "test_naar");
    // Without an address in the form, the test mail goes to the administrator who pressed the
    // button.
    if (naarAdres.empty()) naarAdres = g.Email;
    const std::string taal = s.taalVan(r, g.ID);
    std::string organisatie = s.db().Instelling(store::inst::OrganisatieNaam);
    // The subject and text both name the organisation, so a default name fills that place when
    // none has been set.
    if (organisatie.empty()) organisatie = "Orvanta";
    const std::string onderwerp = s.talen().T(taal, "koppelingen.smtp_test_onderwerp", {{"organisatie", organisatie}});
    const std::string tekst = s.talen().T(taal, "koppelingen.smtp_test_tekst", {{"organisatie", organisatie}});
    // Always over SMTP, never through Microsoft 365: this tests the settings just saved.
    const mail::Smtp smtp = mail::SmtpUitInstellingen(mail::StoreInstellingen(s.db()));
    if (auto v = smtp.verstuur(naarAdres, onderwerp, tekst, "", std::nullopt); !v) {
        // Records the class of the failure, and the redirect leads to the SMTP card. This handler
        // sends no server text to the page.
        logFout(store::ZetToestandFout(s.db(), store::toestand::SmtpTest, v.error(), mail::FoutCode(v.error())),
                "toestand van de testmail");
        return naar(w, r, koppelingenAdres("smtpfout"));
    }
    // Writes over an earlier failure, so the record always shows the latest test.
    logFout(store::ZetToestand(s.db(), store::toestand::SmtpTest, store::ToestandSoort::ok, ""),
            "toestand van de testmail");
    // Remembered only after a successful test, so the page offers an address that has worked.
    logFout(s.db().ZetInstelling(store::inst::SmtpTestNaar, naarAdres), "smtp_test_naar bewaren");
    s.audit(r, "smtp.getest", "instellingen", 0, naarAdres);
    naar(w, r, koppelingenAdres("smtptest"));
}

}  // namespace

// Gives the first active Microsoft 365 mailbox in the order of the list, or null when there is
// none. The pointer refers to an element of `postbussen` and is valid only while that vector lives
// and stays unchanged.
const store::MailAccount* eersteGraphPostbus(const std::vector<store::MailAccount>& postbussen) {
    for (const auto& p : postbussen)
        if (p.Protocol == "graph" && p.Actief) return &p;
    return nullptr;
}

// Builds the redirect after a form: "smtpvan" gives /koppelingen?melding=smtpvan#smtp, so the
// browser lands on the right card. A code outside the table, such as "mail" or "fout", gives the
// address without an anchor. A new code therefore works without an entry, but opens the page at
// the top.
std::string koppelingenAdres(std::string_view code) {
    // Keys and values are views on string literals, which live as long as the program, so the
    // static map can keep them.
    static const std::map<std::string_view, std::string_view> anker = {
        {"mailbox", "#mailbox"},   {"mailboxfout", "#mailbox"},   {"mailfout", "#mailbox"},
        {"opgehaald", "#mailbox"}, {"ophaalfout", "#mailbox"},    {"ophaalbezig", "#mailbox"},
        {"ophaalvol", "#mailbox"}, {"m365nietklaar", "#mailbox"}, {"smtp", "#smtp"},
        {"smtptest", "#smtp"},     {"smtpfout", "#smtp"},         {"smtpvan", "#smtp"},
        {"smtpcert", "#smtp"},     {"onversleuteld", "#mailbox"}, {"certelders", "#mailbox"},
    };
    std::string adres = "/koppelingen?melding=" + std::string(code);
    if (auto it = anker.find(code); it != anker.end()) adres += it->second;
    return adres;
}

// Both checks come before the first write, so a form refused with FoutSoort::ongeldig changes no
// setting. smtpBewaard relies on that kind to tell a refusal from a failed write.
Leeg smtpBewaren(store::Store& db, const SmtpFormulier& f) {
    // An empty sender is allowed; only one that was filled in has to be a valid address.
    if (!f.van.empty() && !mail::GeldigAdres(f.van))
        return fout("ongeldig afzenderadres: " + f.van, FoutSoort::ongeldig);
    PROBEER(mail::MagCertOverslaan(f.host, f.certOverslaan));
    namespace inst = store::inst;
    for (auto [def, waarde] : {std::pair<const store::InstellingDef*, std::string_view>{&inst::SmtpHost, f.host},
                               {&inst::SmtpPoort, f.poort},
                               {&inst::SmtpGebruiker, f.gebruiker},
                               {&inst::SmtpVan, f.van},
                               {&inst::SmtpCertOverslaan, f.certOverslaan ? "1" : "0"}})
        PROBEER(db.ZetInstelling(*def, waarde));
    // A blank password leaves the stored one in place, as the form does not show it again. Saving
    // a new host alone thus keeps the password.
    if (!f.geheim.empty()) PROBEER(db.ZetGeheim(store::inst::SmtpGeheim, f.geheim));
    return {};
}

// The entry point for the area's routes. Here Baan::koppeling is used for what can take long:
// drawing the page, testing a new mailbox, fetching mail and sending the test mail. Those routes
// also name the right at the door. The others only work on the store, use Baan::verzoek and leave
// the check to their handler, so a new handler must do that check itself.
void gebiedKoppelingen(Server& s) {
    moet(s.route("GET /koppelingen", Bewaking::agent, Baan::koppeling, DeurRecht{"koppelingen.beheren"},
                 op(s, koppelingenScherm)));
    moet(s.route("POST /koppelingen/mail/keuze", Bewaking::agent, Baan::verzoek, op(s, mailKeuze)));
    moet(s.route("POST /koppelingen/mail", Bewaking::agent, Baan::koppeling, DeurRecht{"koppelingen.beheren"},
                 op(s, mailAccountToevoegen)));
    moet(s.route("POST /koppelingen/mailbox/{id}/wijzigen", Bewaking::agent, Baan::verzoek, op(s, mailboxWijzigen)));
    moet(s.route("POST /koppelingen/mailbox/{id}/verbreken", Bewaking::agent, Baan::verzoek, op(s, mailboxVerbreken)));
    moet(s.route("POST /koppelingen/mailbox/{id}/verwijderen", Bewaking::agent, Baan::verzoek,
                 op(s, mailboxVerwijderen)));
    moet(s.route("POST /koppelingen/mailbox/team", Bewaking::agent, Baan::verzoek, op(s, mailboxTeam)));
    moet(s.route("POST /koppelingen/mailbox/soort", Bewaking::agent, Baan::verzoek, op(s, mailboxSoort)));
    moet(s.route("POST /koppelingen/mailbox/nieuw", Bewaking::agent, Baan::verzoek, op(s, mailboxToevoegen)));
    moet(s.route("POST /koppelingen/mail/nu", Bewaking::agent, Baan::koppeling, DeurRecht{"koppelingen.beheren"},
                 op(s, mailNuOphalen)));
    moet(s.route("POST /koppelingen/smtp", Bewaking::agent, Baan::verzoek, op(s, smtpOpslaan)));
    moet(s.route("POST /koppelingen/smtp/test", Bewaking::agent, Baan::koppeling, DeurRecht{"beheerder"},
                 op(s, smtpTesten)));
    // The other cards bring their own routes. A part that is not called here can still fill its
    // card, but its buttons lead nowhere.
    routesUpdates(s);
    routesBronnen(s);
    routesImport(s);
    routesInventarisStand(s);
    routesApparaten(s);
    routesCsvImport(s);
    routesAI(s);
    routesRemote(s);
    routesMsWizard(s);
    routesMsAanmelden(s);
    routesGedeeld(s);
    routesMsLegacy(s);
}

}  // namespace orvanta::web
