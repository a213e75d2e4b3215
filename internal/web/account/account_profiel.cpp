// The own profile page and its forms (language, details, password, photo), and
// the users' photos for everyone signed in.
//
// Every form acts on the signed-in user only and ends in a 303 to "/profiel" with
// a message or error code; nothing but that code is shown.
#include <chrono>
#include <fstream>
#include <sstream>

#include "ai/toestemming.h"
#include "i18n/schermteksten.h"
#include "log/log.h"
#include "store/accountbeheer.h"
#include "store/gebruikers.h"
#include "text/text.h"
#include "web/account/aanmeld_logica.h"
#include "web/account/aanmelden.h"
#include "web/account/account.h"
#include "web/account/account_intern.h"
#include "web/account/profiel_logica.h"
#include "web/account/tweestaps_logica.h"
#include "web/bestanden.h"
#include "web/kader.h"
#include "web/render.h"
#include "web/storefout.h"
#include "web/web.h"

namespace orvanta::web {

namespace {

// Gathers what the profile page shows, handles each of its forms and sends out users' photos. A
// form handler takes the user from the request, checks the input, leaves the writing to a store or
// logic function and turns the outcome into a redirect. The query of that redirect (melding, fout
// or ai) is read by profielScherm when the page loads again, which is how a result reaches the
// screen without state on the server. avatarServe stands apart: it takes the user from the path
// and answers with the file itself.
constexpr uint64_t kFotoFormulier = 3u << 20;  // form fields held in memory while reading a photo upload

// The account facts the profile page shows, read together.
struct EigenGegevens {
    std::string taal;
    int64_t herstelcodes = 0;
    std::string tfaMethode;
    bool heeftWachtwoord = false;
    std::string voornaam, voornaamEntra;
    store::AILokaal ai;
};

// Reads the facts one by one; PROBEER leaves the function with the error of the first read that
// fails. The caller therefore gets a complete set or an error, and no page with half of the facts
// filled in by defaults.
Uitkomst<EigenGegevens> eigenGegevens(store::Store& db, int64_t userID) {
    EigenGegevens e;
    e.taal = PROBEER(store::TaalVan(db, userID));
    e.herstelcodes = PROBEER(store::TelHerstelcodes(db, userID));
    e.tfaMethode = PROBEER(store::TfaMethode(db, userID));
    e.heeftWachtwoord = PROBEER(store::HeeftWachtwoord(db, userID));
    e.voornaam = PROBEER(store::EigenVoornaam(db, userID));
    e.voornaamEntra = PROBEER(store::VoornaamUitEntra(db, userID));
    e.ai = PROBEER(store::AILokaalVan(db, userID));
    return e;
}

}  // namespace

// Collects the account facts, the languages and the codes from the query, and hands them to basis,
// which draws the page.
void profielScherm(const Server& s, http::Request& r, http::ResponseWriter& w) {
    store::Store& db = s.db();
    store::Gebruiker g = s.gebruikerUit(r);
    tmpl::List talen;
    for (const auto& t : s.talen().Talen()) talen.emplace_back(tmpl::Map{{"Code", t.Code}, {"Naam", t.Naam}});
    auto eigen = eigenGegevens(db, g.ID);
    // Comes before anything of the page is written, so a failed read can still become a proper
    // error answer.
    if (!eigen) return storeFout(w, eigen.error(), "profiel");
    const store::AILokaal& ai = eigen->ai;
    // The AI client is offered on two conditions together: the permission is on and the user is an
    // agent. The address and model go along regardless of that, in AILokaal.
    tmpl::Map data{
        {"TalenLijst", std::move(talen)},
        {"EigenTaal", eigen->taal},
        {"Melding", std::string(r.query.Get("melding"))},
        {"Fout", std::string(r.query.Get("fout"))},
        {"Herstelcodes", eigen->herstelcodes},
        {"TfaMethode", eigen->tfaMethode},
        {"TfaAfgedwongen", tfaAfgedwongen(db.Instelling(store::inst::TfaBeleid), g)},
        {"TfaVerplicht", g.TfaVerplicht},
        {"KanMailen", kanMailen(s)},
        {"Voornaam", eigen->voornaam},
        {"VoornaamEntra", eigen->voornaamEntra},
        {"Verloopt", g.Verloopt},
        {"HeeftWachtwoord", eigen->heeftWachtwoord},
        {"AIClientMag", ai.Aan && g.IsAgent()},
        {"AILokaal", tmpl::Map{{"Aan", ai.Aan}, {"Adres", ai.Adres}, {"Model", ai.Model}}},
        {"AIMelding", std::string(r.query.Get("ai"))},
        {"AIStandaardAdres", std::string(store::StandaardAIAdres)},
    };
    basis(s, w, r, "profiel", std::move(data));
}

// Turns the form into a ProfielInvoer and lets bewaarProfiel decide; this handler supplies the way
// to mail a code and translates the outcome.
void profielOpslaan(const Server& s, http::Request& r, http::ResponseWriter& w) {
    store::Gebruiker g = s.gebruikerUit(r);
    const http::Form* form = leesFormulier(r, w);
    if (!form) return;
    // The code is trimmed because spaces easily come along when it is copied from a mail. The
    // current password is passed on exactly as typed, since a space may be part of it.
    ProfielInvoer in{
        .naam = r.FormValue("naam"),
        .email = r.FormValue("email"),
        .voornaam = std::nullopt,
        .huidig = r.FormValue("huidig"),
        .code = std::string(text::Trim(r.FormValue("code"))),
    };
    // A field that is present but empty clears the first name; an absent one keeps it.
    if (form->values.Has("voornaam")) in.voornaam = std::string(text::Trim(form->values.Get("voornaam")));
    // Two lambdas with different lifetimes. The outer one is handed to bewaarProfiel and may refer
    // to the request; the inner one runs after the answer, so it takes copies of the address, id,
    // language and code. The mail goes to the address in g, not to the one typed in the form. If
    // queueing fails, a log line is what remains, as the answer has already gone.
    auto stuurCode = [&s, &r, &g](const std::string& code) {
        naHetAntwoord(s, [adres = g.Email, id = g.ID, taal = s.taalVan(r, g.ID), code](const Server& server) {
            AanmeldMail m = adresCodeMail(server.talen(), taal, code);
            if (auto e = zetMailInRij(server, "code", "adres:" + std::to_string(id), adres, m.onderwerp, m.tekst); !e)
                log::Line("code voor een nieuw adres aan gebruiker " + std::to_string(id) + ": " + e.error().tekst());
        });
    };
    switch (bewaarProfiel(s.db(), g, in, accountBlokkade(s), stuurCode)) {
        case ProfielUitslag::opgeslagen:
            return naar(w, r, "/profiel?melding=opgeslagen");
        case ProfielUitslag::codeVerstuurd:
            return naar(w, r, "/profiel?melding=adrescode");
        case ProfielUitslag::bewijsFout:
            // Records the new address that was refused, so the audit trail shows what was
            // attempted as well as by whom.
            s.audit(r, "profiel.adres_geweigerd", "gebruiker", g.ID, std::string(text::Trim(in.email)));
            return naar(w, r, "/profiel?fout=bewijs");
        case ProfielUitslag::mislukt:
            return naar(w, r, "/profiel?fout=1");
    }
}

// Cleans the address, checks address and model, and then stores them. The checks come first, so a
// refused entry leaves the earlier choice as it was.
void profielAI(const Server& s, http::Request& r, http::ResponseWriter& w) {
    store::Gebruiker g = s.gebruikerUit(r);
    if (!r.ParseForm()) return http::Error(w, i18n::foutmelding::OngeldigFormulier, 400);
    // Spaces and closing slashes are removed before the test for empty: "host:1234//" becomes
    // "host:1234", and a lone "/" becomes empty and so gives the standard address.
    std::string adres(text::Trim(r.FormValue("adres")));
    while (adres.ends_with('/')) adres.pop_back();
    if (adres.empty()) adres = store::StandaardAIAdres;
    const std::string model(text::Trim(r.FormValue("model")));
    if (!ai::lokaalAdres(adres)) return naar(w, r, "/profiel?ai=adres#ai");
    // A local address is not enough: a model name that counts as a cloud model is refused as well,
    // with a code of its own.
    if (ai::IsCloudModel(model)) return naar(w, r, "/profiel?ai=cloud#ai");
    // Unlike a missing permission, a failed write is the desk's fault: say so rather than "saved".
    if (auto z = store::ZetAILokaalVoorkeur(s.db(), g.ID, adres, model); !z) {
        log::Line("eigen AI-model van gebruiker " + std::to_string(g.ID) + " bewaren: " + z.error().tekst());
        return naar(w, r, "/profiel?fout=1#ai");
    }
    // Written after the store has accepted the change, so the audit trail holds no choice that was
    // not saved.
    s.audit(r, "ai.lokaal", "gebruiker", g.ID, "model: " + model);
    naar(w, r, "/profiel?ai=bewaard#ai");
}

// Checks the length, then the current password, and writes last. A new password that is too short
// gets fout=2 whether or not the current one was right.
void profielWachtwoord(const Server& s, http::Request& r, http::ResponseWriter& w) {
    store::Store& db = s.db();
    store::Gebruiker g = s.gebruikerUit(r);
    if (!leesFormulier(r, w)) return;
    const std::string nieuw = r.FormValue("nieuw");
    if (nieuw.size() < 8) return naar(w, r, "/profiel?fout=2");
    auto bewijs = store::ControleerWachtwoord(db, g.Email, r.FormValue("huidig"));
    // The check looks the account up by address, so the id is compared as well: the password must
    // belong to the user who is signed in.
    if (!bewijs || bewijs->ID != g.ID) return naar(w, r, "/profiel?fout=1");
    // The token of this session goes along with the write, so the store can tell it from the
    // user's other sessions.
    const std::string sessie = r.Cookie("or_sessie").value_or("");
    if (!store::ZetNieuwWachtwoord(db, g.ID, nieuw, sessie)) return naar(w, r, "/profiel?fout=1");
    naar(w, r, "/profiel?melding=wachtwoord");
}

// An empty language passes the check and is stored as empty; a code the desk does not know leads
// back to the page without a message and without a change.
void profielTaal(const Server& s, http::Request& r, http::ResponseWriter& w) {
    store::Gebruiker g = s.gebruikerUit(r);
    const std::string taal = r.FormValue("taal");
    if (!taal.empty() && !s.talen().Bestaat(taal)) return naar(w, r, "/profiel");
    if (!store::ZetTaal(s.db(), g.ID, taal)) return naar(w, r, "/profiel?fout=1");
    naar(w, r, "/profiel?melding=taal");
}

void profielFoto(const Server& s, http::Request& r, http::ResponseWriter& w) {
    store::Gebruiker g = s.gebruikerUit(r);
    auto form = r.ParseForm(kFotoFormulier);
    // A form that cannot be read and a form without a photo both end as a null pointer, and so get
    // the same answer, fout=3.
    const http::FormFile* bestand = form ? (*form)->File("foto") : nullptr;
    if (!bestand) return naar(w, r, "/profiel?fout=3");
    // One byte more than allowed is enough to know the file is too large.
    http::BodyReader lezer = bestand->Open();
    std::string bytes;
    bytes.resize(kFotoMax + 1);
    size_t gelezen = 0;
    // One Read may return less than was asked for, so reading goes on until the buffer is full or
    // nothing more comes.
    while (gelezen < bytes.size()) {
        size_t n = lezer.Read(bytes.data() + gelezen, bytes.size() - gelezen);
        if (n == 0) break;
        gelezen += n;
    }
    // Zero bytes can mean the end or a failure. Without this check, an upload that broke off would
    // go on as a shorter but complete file.
    if (lezer.Failed()) return naar(w, r, "/profiel?fout=3");
    // Cuts off the unused part of the buffer. A file over the limit keeps kFotoMax + 1 bytes, and
    // so still shows itself as too large.
    bytes.resize(gelezen);
    const auto tijdstip =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    switch (bewaarFoto(s.db(), s.dataMap(), g, bytes, bestand->fileName, tijdstip)) {
        case FotoUitslag::opgeslagen:
            return naar(w, r, "/profiel?melding=foto");
        case FotoUitslag::geenAfbeelding:
            return naar(w, r, "/profiel?fout=4");
        case FotoUitslag::nietOpgeslagen:
            return naar(w, r, "/profiel?fout=3");
    }
}

void profielFotoVerwijderen(const Server& s, http::Request& r, http::ResponseWriter& w) {
    store::Gebruiker g = s.gebruikerUit(r);
    // Without a photo there is nothing to remove, and the answer is the same; sending the form
    // twice does no harm.
    if (!g.Foto.empty()) verwijderFoto(s.db(), s.dataMap(), g);
    naar(w, r, "/profiel?melding=foto");
}

// A path that is not a number, an unknown user, a user without a photo and a missing file all give
// the same 404.
void avatarServe(const Server& s, http::Request& r, http::ResponseWriter& w) {
    auto id = atoi(r.PathValue("id"));
    auto g = id ? store::HaalGebruiker(s.db(), *id) : Uitkomst<store::Gebruiker>(fout("geen getal"));
    if (!g || g->Foto.empty()) return http::NotFound(w);
    const std::string pad = s.dataMap() + "/" + g->Foto;
    // The record names a file below the data folder; anything else is not served.
    if (!binnenMap(pad, s.dataMap())) return http::NotFound(w);
    std::ifstream in(pad, std::ios::binary);
    if (!in) return http::NotFound(w);
    std::ostringstream inhoud;
    // Reads the whole file into memory before the status goes out; the headers must be set before
    // WriteHeader.
    inhoud << in.rdbuf();
    sandboxKop(w);
    w.Header().Set("Content-Type", g->FotoMime);
    // The browser may keep the photo for 86400 seconds, one day; "private" keeps it out of shared
    // caches, as the route is for signed-in users.
    w.Header().Set("Cache-Control", "private, max-age=86400");
    w.WriteHeader(200);
    w.Write(inhoud.str());
}

}  // namespace orvanta::web
