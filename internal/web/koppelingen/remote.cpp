/*
 * Joins the desk's machine to a NetBird network and takes it off again, from forms an
 * administrator posts on the integrations page. A handler checks the role, reads the form, hands a
 * RemoteOmgeving to one remote… function and redirects; the outcome reaches the reader through the
 * stored record toestand::Remote, which remoteData turns into page data. The usual order is token,
 * group, setup key, join. The join runs as a background task, and the stored status "bezig"
 * together with the flag joinLoopt keeps a second one out until it ends. Log lines are stored as
 * codes and worded when shown.
 */
#include "web/koppelingen/remote.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <filesystem>
#include <mutex>

#include "log/log.h"
#include "remote/agentverzoek.h"
#include "remote/api.h"
#include "store/instellingcatalogus.h"
#include "store/kalender.h"
#include "store/tijd.h"
#include "store/toestand.h"
#include "text/text.h"
#include "web/gebieden.h"
#include "web/kader.h"
#include "web/koppelingen/koppel_intern.h"
#include "web/render.h"
#include "web/web.h"

namespace orvanta::web {
namespace {

namespace inst = store::inst;
using namespace std::chrono_literals;

// With 12 lines stored, the next one pushes out the oldest, so the record stays small however
// often the card is used.
constexpr size_t kLogRegels = 12;
// Between a log line's time and its text.
constexpr std::string_view kLogScheiding = "  ";
// Compared strictly in verlopen: a join of exactly 600 seconds still counts as running, one of 601
// does not.
constexpr auto kVerlopen = 600s;

// On while a join runs in this process: two posts at once cannot both pass the stored state.
std::atomic<bool> joinLoopt{false};

// Requests and the background join read the options from different threads, so both the read and
// the replacement take this lock.
std::mutex optiesMu;
RemoteOpties opties;  // guarded by optiesMu

// Hands out a copy, so the lock is not held during the agent's commands and an action works with
// one set of options from start to end.
RemoteOpties huidigeOpties() {
    std::lock_guard slot(optiesMu);
    return opties;
}

// An empty `waarde` is how the callers clear a secret. The result of the write goes to LogBijFout
// and not to the caller, which carries on either way.
void zetGeheim(store::Store& db, const store::InstellingDef& def, std::string_view waarde) {
    store::LogBijFout(db.ZetGeheim(def, waarde), "instelling " + std::string(def.sleutel));
}

// Zero or a negative port becomes 8484. Applying it twice changes nothing, so functions that may
// be called directly use it again on a port that omgeving already filled in.
int poortOf(int poort) {
    return poort > 0 ? poort : 8484;
}

// The machine's name in the mesh follows from the organisation's name at the moment of the call;
// it is also the stem of the names given to the setup and support keys.
std::string hostnaam(store::Store& db) {
    return remote::SchoonHostnaam(db.Instelling(inst::OrganisatieNaam));
}

// An empty address stands for NetBird's cloud, both when a token is saved and when the card is
// shown.
std::string beheerOf(std::string beheer) {
    return beheer.empty() ? std::string(remote::CloudBeheer) : beheer;
}

// The card's state: values of its status record toestand::Remote, beside the last
// action's outcome. The status is "", "bezig", "gekoppeld", "fout" or "los".
constexpr std::string_view kStatus = "status", kBezigSinds = "bezig_sinds", kIp = "ip", kFqdn = "fqdn", kPeer = "peer",
                           kVersie = "versie", kLaatst = "laatst", kLog = "log";

using Waarden = store::ToestandWaarden;

// A value that was never stored reads the same as an empty one, so a desk without a record has the
// status "".
std::string waardeVan(const Waarden& w, std::string_view naam) {
    const auto it = w.find(naam);
    return it == w.end() ? std::string() : it->second;
}

Waarden remoteWaarden(store::Store& db) {
    return store::HaalToestandWaarden(db, store::toestand::Remote);
}

// The log with `regel` added, its last kLogRegels lines.
std::string logMet(std::string_view opgeslagen, const std::string& regel) {
    // These are views into `opgeslagen` and `regel`, so both must live until the joined text below
    // is built.
    std::vector<std::string_view> regels;
    std::string_view rest = text::Trim(opgeslagen);
    // The last line has no newline: `eind` is then npos, substr takes all that is left and the
    // loop ends on an empty rest.
    while (!rest.empty()) {
        const size_t eind = rest.find('\n');
        regels.push_back(rest.substr(0, eind));
        rest = eind == std::string_view::npos ? std::string_view{} : rest.substr(eind + 1);
    }
    regels.push_back(regel);
    std::string log;
    // Starts at the first line to keep: 13 lines start at index 1, 5 lines at 0. The size is
    // compared before subtracting because size_t would wrap below zero.
    for (size_t i = regels.size() > kLogRegels ? regels.size() - kLogRegels : 0; i < regels.size(); ++i)
        log += (log.empty() ? "" : "\n") + std::string(regels[i]);
    return log;
}

// One step of the card in one write: values set, a log line and the action's outcome, each when given.
void remoteStap(store::Store& db, const Waarden& zet, std::optional<store::GeschiedenisRegel> regel,
                std::optional<store::ToestandUitkomst> uitkomst = std::nullopt) {
    std::string logRegel;
    if (regel) {
        // One line each: a value never breaks a line.
        for (auto& [naam, waarde] : regel->waarden) std::replace(waarde.begin(), waarde.end(), '\n', ' ');
        // Stored as time, two spaces and a code with its values, not as a sentence. remoteLogTekst
        // splits on those two spaces and words the code in the language of whoever reads it.
        logRegel = store::Formatteer(db.Nu(), store::Patroon::kort, store::Tijdzone(db)) + std::string(kLogScheiding) +
                   store::CodeRegel(*regel);
    }
    // Works on the values the store hands in, so the log grows from the record as it is at the
    // write. Names that are not in `zet` keep their value.
    auto wijzig = [&](Waarden& w) {
        for (const auto& [naam, waarde] : zet) w.insert_or_assign(naam, waarde);
        if (regel) w.insert_or_assign(std::string(kLog), logMet(waardeVan(w, kLog), logRegel));
    };
    store::LogBijFout(store::WijzigToestandWaarden(db, store::toestand::Remote, wijzig, uitkomst),
                      "toestand van remote");
}

// The code follows from the kind of error and is what the page translates; the error's own text
// travels beside it.
store::ToestandUitkomst foutUitkomst(const Fout& f) {
    return {store::ToestandSoort::fout, std::string(store::CodeVoorFout(f)), f.tekst()};
}

// The last action's outcome: a refusal of the desk's own under its catalogue key,
// another failure by its kind (its text goes to the log), a success clears it.
void remoteWeigering(store::Store& db, std::string_view sleutel) {
    // No values and no log line: a refused token or key leaves the status alone, so a connected
    // desk stays "gekoppeld" while the card shows the refusal.
    remoteStap(db, {}, std::nullopt, store::ToestandUitkomst{store::ToestandSoort::fout, std::string(sleutel), ""});
}
void remoteFout(store::Store& db, const Fout& f) {
    remoteStap(db, {}, std::nullopt, foutUitkomst(f));
}
void remoteGelukt(store::Store& db, std::optional<store::GeschiedenisRegel> regel = std::nullopt) {
    remoteStap(db, {}, std::move(regel), store::ToestandUitkomst{});
}

// The status "fout", the reason in the log and the outcome, together: whoever sees the
// status end "bezig" (the card, a second join) finds the rest of the outcome with it.
void remoteMislukt(store::Store& db, const Fout& f) {
    // Made once and used twice: its code is the outcome and also the "reden" of the log line,
    // which remoteLogTekst looks up as a catalogue key.
    const store::ToestandUitkomst uitkomst = foutUitkomst(f);
    remoteStap(db, {{std::string(kStatus), "fout"}}, store::GeschiedenisRegel{"fout", {{"reden", uitkomst.code}}},
               uitkomst);
}

// A firewall rule that could not be changed: a line in the card's log, its reason in the desk's log.
void remoteFirewallLog(store::Store& db, const Fout& f) {
    log::Line("remote: firewall: " + f.tekst());
    remoteLog(db, {"firewall", {}});
}

// What the agent reported, with the agent's error towards its management service as the outcome.
void remoteBewaren(store::Store& db, const remote::AgentStatus& st,
                   std::optional<store::GeschiedenisRegel> regel = std::nullopt) {
    // An agent that answers counts as "gekoppeld" even when it reports an error of its own; that
    // error then shows as the outcome beside the status.
    remoteStap(db,
               {{std::string(kIp), st.IP},
                {std::string(kFqdn), st.FQDN},
                {std::string(kVersie), st.Versie},
                {std::string(kLaatst), db.Nu()},
                {std::string(kPeer), hostnaam(db)},
                {std::string(kStatus), "gekoppeld"}},
               std::move(regel),
               st.Fout.empty() ? store::ToestandUitkomst{} : foutUitkomst(Fout(st.Fout, FoutSoort::extern_)));
}

// The agent's commands: through the root unit for the installed service, as its daemon's
// socket is root's; directly for a desk that runs as root.
Leeg agentUp(const RemoteOpties& o, const std::string& dataMap, const std::string& key, const std::string& beheer,
             const std::string& naam, std::stop_token stop) {
    return o.viaRoot ? remote::AanmeldenViaRoot(dataMap, key, beheer, naam, stop, o.wachten)
                     : remote::Up(key, beheer, naam);
}
Uitkomst<remote::AgentStatus> agentStatus(const RemoteOpties& o, const std::string& dataMap, std::stop_token stop) {
    return o.viaRoot ? remote::StatusViaRoot(dataMap, stop, o.wachten) : remote::LeesStatus();
}
Leeg agentDown(const RemoteOpties& o, const std::string& dataMap, std::stop_token stop) {
    return o.viaRoot ? remote::LoskoppelenViaRoot(dataMap, stop, o.wachten) : remote::Down();
}

// The administrator's own package in the data folder, used instead of a download and never removed.
std::optional<std::string> remoteInstaller(const std::string& dataMap) {
    // File names can differ by case alone, so both spellings are tried; when both exist the
    // lower-case one is taken.
    for (const char* naam : {"netbird.deb", "NetBird.deb"}) {
        const std::filesystem::path pad = std::filesystem::path(dataMap) / naam;
        // With an error code instead of an exception, a folder that cannot be read counts as
        // having no package, and the join goes on to the download.
        std::error_code ec;
        if (std::filesystem::is_regular_file(pad, ec)) return pad.string();
    }
    return std::nullopt;
}

// A join that started longer ago than a join can take: it was cut off (a restart).
bool verlopen(store::Store& db, const Waarden& w) {
    // A missing or unreadable start time counts as expired too, since nothing could otherwise show
    // that such a "bezig" had ended.
    auto sinds = store::LeesTijd(waardeVan(w, kBezigSinds));
    return !sinds || db.NuMoment() - *sinds > kVerlopen;
}

// A rough check before any work starts: at least 20 characters and no space, tab or newline
// inside. Whether the key is accepted is for NetBird to say during the join.
bool plausibeleKey(std::string_view key) {
    return key.size() >= 20 && key.find_first_of(" \t\n") == std::string_view::npos;
}

// The join's steps; a failure ends it through remoteMislukt.
Leeg koppel(store::Store& db, const std::string& dataMap, const std::string& key, const std::string& beheer,
            const std::string& naam, int poort, std::stop_token stop) {
    // Taken once, so a change of options halfway cannot mix the root path with the direct one.
    const RemoteOpties o = huidigeOpties();
    // An agent that is already on the machine skips the whole installation and goes straight to
    // signing in.
    const bool aanwezig = remote::Detect().has_value();
    if (!aanwezig && o.viaRoot) {
        remoteLog(db, {"installeren_via_root", {}});
        const std::string versie = PROBEER(remote::InstalleerViaRoot(dataMap, "", stop, o.wachten));
        remoteLog(db, {"geinstalleerd_versie", {{"versie", versie}}});
    } else if (!aanwezig) {
        // The administrator's package goes first; without one the package is downloaded to the
        // "netbird" folder inside the data folder.
        std::optional<std::string> pakket = remoteInstaller(dataMap);
        const bool eigen = pakket.has_value();
        if (!eigen) {
            remoteLog(db, {"downloaden", {}});
            pakket = PROBEER(remote::HaalPakket(o.feed, (std::filesystem::path(dataMap) / "netbird").string())).pad;
        }
        remoteLog(db, {"installeren_vanaf", {{"pakket", *pakket}}});
        PROBEER(remote::Installeer(*pakket, o.machine));
        std::error_code ec;
        // Only a downloaded package is removed. A failure to remove it is ignored, as the agent is
        // installed by then.
        if (!eigen) std::filesystem::remove(*pakket, ec);
        remoteLog(db, {"geinstalleerd", {}});
    }
    remoteLog(db, {"aanmelden", {}});
    // Signing in comes before reading the status, because the address needed for the firewall rule
    // and the card is the one the agent has after it.
    PROBEER(agentUp(o, dataMap, key, beheer, naam, stop));
    const remote::AgentStatus status = PROBEER(agentStatus(o, dataMap, stop));
    // Without an address there is nothing to open in the firewall and no link to show, so this
    // ends as a failure although the agent is signed in. The stored setup key is still there, as
    // it is cleared further down.
    if (status.IP.empty()) return fout("NetBird is aangemeld maar heeft nog geen adres; probeer Vernieuwen");
    // A firewall rule that fails does not undo the join: it adds a line to the log and the
    // remaining steps follow.
    if (auto fw = remote::FirewallRegel(status.IP, poort, o.machine); !fw) remoteFirewallLog(db, fw.error());
    // The stored key goes once a join has succeeded, so a later post with an empty key field does
    // not fall back on it.
    zetGeheim(db, inst::RemoteKeyNieuw, "");
    // The last step, so whoever reads "gekoppeld" finds the firewall attempt and the clearing of
    // the key already behind it.
    remoteBewaren(db, status, store::GeschiedenisRegel{"gekoppeld", {{"ip", status.IP}}});
    return {};
}

// ---- the handlers ----------------------------------------------------------------------

RemoteOmgeving omgeving(const Server& s, const http::Request& r) {
    // The reader's language is looked up now and copied into the translation function, which
    // therefore no longer needs the request.
    const std::string taal = s.taalVan(r, s.gebruikerUit(r).ID);
    return {s.db(), s.dataMap(), poortOf(s.Poort()),
            [&s, taal](std::string_view sleutel) { return s.talen().T(taal, sleutel); }, s.stopSignaal()};
}

// The guard and the form of a post; false when it answered.
bool toegelaten(const Server& s, http::Request& r, http::ResponseWriter& w) {
    // The role comes first: for anyone but an administrator the form is not even read, and the
    // refusal has been answered when this returns false.
    return alleenBeheerder(s, w, r) && leesFormulier(r, w);
}

void tokenOpslaan(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!toegelaten(s, r, w)) return;
    // After a saved token the address carries "groepen=1", since a group has to be chosen before
    // remoteKeyMaken will make a key.
    const bool gelukt = remoteTokenOpslaan(omgeving(s, r), r.FormValue("token"), r.FormValue("management"));
    naar(w, r, gelukt ? "/koppelingen?groepen=1#remote" : "/koppelingen");
}

void tokenWissen(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!toegelaten(s, r, w)) return;
    remoteTokenWissen(omgeving(s, r));
    naar(w, r, "/koppelingen");
}

void groepKiezen(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!toegelaten(s, r, w)) return;
    remoteGroepKiezen(omgeving(s, r), r.FormValue("groep"));
    naar(w, r, "/koppelingen");
}

void keyMaken(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!toegelaten(s, r, w)) return;
    // The word returned only picks the address: "geengroep" leads to the choice of a group, while
    // "geentoken" and "mislukt" lead to the plain page, where the stored outcome tells the reason.
    const std::string uitkomst = remoteKeyMaken(omgeving(s, r));
    naar(w, r,
         uitkomst == "gemaakt"     ? "/koppelingen#remote"
         : uitkomst == "geengroep" ? "/koppelingen?groepen=1"
                                   : "/koppelingen");
}

// Redirects without waiting for the join. The result is dropped on purpose: the record already
// holds the refusal, the failure to start or the running join, and the card shows it.
void aanzetten(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!toegelaten(s, r, w)) return;
    (void)remoteAanzetten(omgeving(s, r), r.FormValue("key"),
                          [&s](std::function<void()> werk) { return s.achtergrond(std::move(werk)); });
    naar(w, r, "/koppelingen#remote");
}

void vernieuwen(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!toegelaten(s, r, w)) return;
    remoteVernieuwen(omgeving(s, r));
    naar(w, r, "/koppelingen#remote");
}

void supportKey(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!toegelaten(s, r, w)) return;
    remoteSupportKey(omgeving(s, r));
    naar(w, r, "/koppelingen#remote");
}

void los(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!toegelaten(s, r, w)) return;
    remoteLos(omgeving(s, r));
    naar(w, r, "/koppelingen#remote");
}

void verwijderen(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!toegelaten(s, r, w)) return;
    remoteVerwijderen(omgeving(s, r));
    naar(w, r, "/koppelingen#remote");
}

}  // namespace

// Applies to actions that start afterwards; one already running keeps the copy it took.
void zetRemoteOpties(RemoteOpties o) {
    std::lock_guard slot(optiesMu);
    opties = std::move(o);
}

// Adds a line only: the status and the last outcome stay as they were.
void remoteLog(store::Store& db, store::GeschiedenisRegel regel) {
    remoteStap(db, {}, std::move(regel));
}

// Goes through the stored text line by line and fills in the catalogue's wording, so one log reads
// in Dutch for one reader and in English for another.
std::string remoteLogTekst(std::string_view opgeslagen, const std::function<std::string(std::string_view)>& vertaal) {
    std::string uit;
    while (!opgeslagen.empty()) {
        const size_t eind = opgeslagen.find('\n');
        const std::string_view regel = opgeslagen.substr(0, eind);
        opgeslagen = eind == std::string_view::npos ? std::string_view{} : opgeslagen.substr(eind + 1);
        if (!uit.empty()) uit += '\n';
        // The first pair of spaces ends the time, so the time pattern must not contain two spaces
        // in a row. The 2 added below is the length of kLogScheiding.
        const size_t scheiding = regel.find(kLogScheiding);
        const auto code =
            scheiding == std::string_view::npos ? std::nullopt : store::LeesCodeRegel(regel.substr(scheiding + 2));
        if (!code) {
            uit += regel;  // written before lines were codes: as stored
            continue;
        }
        // The code "groep" is looked up as "koppelingen.remote_log.groep"; a new code in the log
        // needs such a text in the catalogue.
        std::string tekst = vertaal("koppelingen.remote_log." + code->code);
        for (const auto& [naam, waarde] : code->waarden) {
            // "reden" names a text of the catalogue; the other values are data.
            const std::string gevuld = naam == "reden" ? vertaal(waarde) : waarde;
            // With naam = "Support", each "{naam}" in the text becomes "Support". The search goes
            // on after the filled-in value, so a value that itself holds "{naam}" cannot make the
            // loop run forever.
            const std::string plek = "{" + naam + "}";
            for (size_t p = tekst.find(plek); p != std::string::npos; p = tekst.find(plek, p + gevuld.size()))
                tekst.replace(p, plek.size(), gevuld);
        }
        // The time is copied as stored, in the time zone that applied when the line was written.
        uit += std::string(regel.substr(0, scheiding + 2)) + tekst;
    }
    return uit;
}

bool remoteTokenOpslaan(const RemoteOmgeving& o, std::string_view token, std::string_view beheer) {
    token = text::Trim(token);
    const std::string adres = beheerOf(std::string(text::Trim(beheer)));
    if (token.empty()) {
        remoteWeigering(o.db, "koppelingen.remote_token_leeg");
        return false;
    }
    // Asking for the groups doubles as the test of token and address. Nothing is stored before it
    // succeeds, so a refused token leaves the earlier one in use.
    if (auto groepen = remote::Groepen(token, adres); !groepen) {
        remoteFout(o.db, groepen.error());
        return false;
    }
    zetGeheim(o.db, inst::RemoteNetbirdToken, token);
    zetInstellingGelogd(o.db, inst::RemoteNetbirdManagement, adres);
    remoteGelukt(o.db, store::GeschiedenisRegel{"token_opgeslagen", {}});
    return true;
}

void remoteTokenWissen(const RemoteOmgeving& o) {
    // The keys made with the token go along with it. The management address, the chosen group and
    // the status stay, and the agent is not touched.
    for (const auto* def : {&inst::RemoteNetbirdToken, &inst::RemoteKeyNieuw, &inst::RemoteKeySupport})
        zetGeheim(o.db, *def, "");
    remoteLog(o.db, {"token_gewist", {}});
}

void remoteGroepKiezen(const RemoteOmgeving& o, std::string_view groep) {
    const std::string id(text::Trim(groep));
    // The id serves as the name until the list gives a better one: id "g1" is stored as "g1" when
    // there is no token, the request fails or the group is not in the list.
    std::string naam = id;
    const std::string token = o.db.Geheim(inst::RemoteNetbirdToken);
    if (!token.empty() && !id.empty()) {
        // A failed request counts as an empty list, so the choice is stored even when NetBird
        // cannot be reached.
        auto groepen = remote::Groepen(token, o.db.Instelling(inst::RemoteNetbirdManagement));
        for (const auto& g : groepen.value_or(std::vector<remote::Groep>{}))
            if (g.ID == id) naam = g.Naam;
    }
    // An empty choice clears both the id and the name, after which remoteKeyMaken refuses with
    // "geengroep".
    zetInstellingGelogd(o.db, inst::RemoteNetbirdGroep, id);
    zetInstellingGelogd(o.db, inst::RemoteNetbirdGroepNaam, naam);
    remoteLog(o.db, {"groep", {{"naam", naam}}});
}

// Returns "gemaakt", "geentoken", "geengroep" or "mislukt"; keyMaken compares these words, so they
// must change together. The reason for a refusal is stored here, not returned.
std::string remoteKeyMaken(const RemoteOmgeving& o) {
    const std::string token = o.db.Geheim(inst::RemoteNetbirdToken);
    if (token.empty()) {
        remoteWeigering(o.db, "koppelingen.remote_eerst_token");
        return "geentoken";
    }
    const std::string groep = o.db.Instelling(inst::RemoteNetbirdGroep);
    if (groep.empty()) {
        remoteWeigering(o.db, "koppelingen.remote_eerst_groep");
        return "geengroep";
    }
    // An organisation whose host name comes out as "acme" gets a key named "acme-setup".
    auto key = remote::MaakSetupKey(token, o.db.Instelling(inst::RemoteNetbirdManagement), hostnaam(o.db) + "-setup",
                                    groep, 1);
    if (!key) {
        remoteFout(o.db, key.error());
        return "mislukt";
    }
    // Kept for the join: remoteAanzetten uses it when the key field is left empty. The log line
    // tells that a key was made but not which.
    zetGeheim(o.db, inst::RemoteKeyNieuw, key->key);
    remoteGelukt(o.db, store::GeschiedenisRegel{"setup_key", {}});
    return "gemaakt";
}

void remoteSupportKey(const RemoteOmgeving& o) {
    const std::string token = o.db.Geheim(inst::RemoteNetbirdToken);
    if (token.empty()) return remoteWeigering(o.db, "koppelingen.remote_support_token");
    auto key = remote::MaakSetupKey(token, o.db.Instelling(inst::RemoteNetbirdManagement), hostnaam(o.db) + "-support",
                                    o.db.Instelling(inst::RemoteNetbirdGroep), 24);
    if (!key) return remoteFout(o.db, key.error());
    // Kept apart from the setup key: remoteAanzetten does not read it, and a finished join leaves
    // it in place.
    zetGeheim(o.db, inst::RemoteKeySupport, key->key);
    remoteLog(o.db, {"support_key", {}});
}

// True means that the task was started, not that the join succeeded; that shows in the record
// later. `start` must either run the task or return false, as joinLoopt is released in one of
// those two places.
bool remoteAanzetten(const RemoteOmgeving& o, std::string_view key,
                     const std::function<bool(std::function<void()>)>& start) {
    // A quick refusal before anything else. Nothing is written, because the card already shows the
    // join that is running.
    if (waardeVan(remoteWaarden(o.db), kStatus) == "bezig") return false;
    std::string sleutel(text::Trim(key));
    if (sleutel.empty()) sleutel = o.db.Geheim(inst::RemoteKeyNieuw);
    if (!plausibeleKey(sleutel)) {
        remoteWeigering(o.db, "koppelingen.remote_key_ongeldig");
        return false;
    }
    // Of two posts at the same moment, one turns the flag from false to true and goes on; the
    // other finds it true and leaves without touching the record.
    bool vrij = false;
    if (!joinLoopt.compare_exchange_strong(vrij, true)) return false;
    // Read again under the flag: a join that ended just now may have stored its state.
    if (waardeVan(remoteWaarden(o.db), kStatus) == "bezig") {
        // From here on each way out has to put the flag back, or this process would refuse further
        // joins until it restarts.
        joinLoopt = false;
        return false;
    }
    const std::string beheer = o.db.Instelling(inst::RemoteNetbirdManagement);
    const std::string naam = hostnaam(o.db);
    // Stored before the task starts: the page after the redirect then shows "bezig", and a join
    // that ends quickly cannot have its end state overwritten by it. The previous outcome is
    // cleared in the same write.
    remoteStap(o.db, {{std::string(kStatus), "bezig"}, {std::string(kBezigSinds), o.db.Nu()}},
               store::GeschiedenisRegel{"bezig", {}}, store::ToestandUitkomst{});
    // The task can outlive the request and `o` with it. It therefore refers to the store itself,
    // which must outlive the task, and holds its own copies of the rest.
    store::Store& db = o.db;
    const bool gestart = start([&db, dataMap = o.dataMap, sleutel, beheer, naam, poort = o.poort, stop = o.stop] {
        remoteUitvoeren(db, dataMap, sleutel, beheer, naam, poort, stop);
        // Released after remoteUitvoeren has stored the end state, so the flag never goes down
        // while the join still has something to write.
        joinLoopt = false;
    });
    // The task will not run, so nothing else would end the "bezig" stored above; it becomes "fout"
    // here.
    if (!gestart) {
        joinLoopt = false;
        remoteMislukt(db, Fout("de service stopt; probeer het opnieuw"));
    }
    return gestart;
}

void remoteUitvoeren(store::Store& db, const std::string& dataMap, const std::string& key, const std::string& beheer,
                     const std::string& hostnaam, int poort, std::stop_token stop) {
    // An exception that escaped would leave "bezig" in the record and joinLoopt on. Whatever is
    // thrown becomes an ordinary failure here, so the task reaches its last line.
    try {
        if (auto r = koppel(db, dataMap, key, beheer, hostnaam, poortOf(poort), stop); !r) remoteMislukt(db, r.error());
    } catch (const std::exception& e) {
        remoteMislukt(db, Fout(std::string("onverwachte fout: ") + e.what()));
    } catch (...) {
        remoteMislukt(db, Fout("onverwachte fout: onbekend"));
    }
}

void remoteVernieuwen(const RemoteOmgeving& o) {
    const RemoteOpties huidig = huidigeOpties();
    auto status = agentStatus(huidig, o.dataMap, o.stop);
    // An agent that cannot be asked turns the status into "fout", while the address and the other
    // values of the last good answer stay in the record.
    if (!status) return remoteMislukt(o.db, status.error());
    if (!status->IP.empty() && status->IP != waardeVan(remoteWaarden(o.db), kIp)) {
        if (auto fw = remote::FirewallRegel(status->IP, poortOf(o.poort), huidig.machine); !fw)
            remoteFirewallLog(o.db, fw.error());
    }
    // Without a log line, so that refreshing often does not push the story of the join out of the
    // lines that are kept.
    remoteBewaren(o.db, *status);
}

void remoteLos(const RemoteOmgeving& o) {
    const RemoteOpties huidig = huidigeOpties();
    // The agent leaves the network first. When that fails the address is still in use, so the
    // firewall rule and the stored address are left alone.
    if (auto r = agentDown(huidig, o.dataMap, o.stop); !r) return remoteMislukt(o.db, r.error());
    // Without the mesh the address is no longer this machine's: its opening goes as well.
    if (auto fw = remote::FirewallVerwijderen(huidig.machine); !fw) remoteFirewallLog(o.db, fw.error());
    // With the address emptied, remoteData builds no link. The name, version and time of the last
    // contact stay as a record of what was there.
    remoteStap(o.db, {{std::string(kStatus), "los"}, {std::string(kIp), ""}},
               store::GeschiedenisRegel{"losgekoppeld", {}}, store::ToestandUitkomst{});
}

void remoteVerwijderen(const RemoteOmgeving& o) {
    const RemoteOpties huidig = huidigeOpties();
    auto r = huidig.viaRoot ? remote::VerwijderViaRoot(o.dataMap, huidig.machine, o.stop, huidig.wachten)
                            : remote::Verwijder(huidig.machine);
    // A failed removal stops here, with the keys and the card's values untouched.
    if (!r) return remoteMislukt(o.db, r.error());
    // Both keys go, but the token, the management address and the group stay, so the desk can be
    // joined again without entering them anew.
    zetGeheim(o.db, inst::RemoteKeyNieuw, "");
    zetGeheim(o.db, inst::RemoteKeySupport, "");
    Waarden leeg;
    // The log is not in this list, so the history survives with "verwijderd" as its newest line.
    // The emptied status shows as "leeg" on the page.
    for (std::string_view naam : {kStatus, kBezigSinds, kIp, kFqdn, kPeer, kVersie, kLaatst}) leeg.emplace(naam, "");
    remoteStap(o.db, leeg, store::GeschiedenisRegel{"verwijderd", {}}, store::ToestandUitkomst{});
}

// Fills the card's data from the store; the agent is not asked, so the card shows what the last
// action or refresh left. `groepen` asks for a live list of groups.
void remoteData(store::Store& db, int poort, bool beheerder, bool groepen,
                const std::function<std::string(std::string_view)>& vertaal, tmpl::Map& data) {
    poort = poortOf(poort);
    const Waarden staat = remoteWaarden(db);
    // A copy, as what is shown may differ from what is stored.
    std::string status = waardeVan(staat, kStatus);
    const std::string foutCode = store::ToestandFoutCode(db, store::toestand::Remote);
    std::string fout = foutCode.empty() ? std::string() : vertaal(foutCode);
    // Shown only: the stored "bezig" stays and keeps refusing a new join.
    if (status == "bezig" && verlopen(db, staat)) {
        status = "fout";
        fout = vertaal("koppelingen.remote_afgebroken");
    }
    const std::string ip = waardeVan(staat, kIp);
    std::string url;
    if (!ip.empty()) url = "http://" + (ip.contains(':') ? "[" + ip + "]" : ip) + ":" + std::to_string(poort);
    const std::string token = db.Geheim(inst::RemoteNetbirdToken);
    const std::string beheer = beheerOf(db.Instelling(inst::RemoteNetbirdManagement));
    data["RemoteOndersteund"] = true;
    data["RemoteBeheerder"] = beheerder;
    data["RemoteStatus"] = status.empty() ? std::string("leeg") : status;
    data["RemoteIP"] = ip;
    data["RemoteFQDN"] = waardeVan(staat, kFqdn);
    data["RemoteURL"] = url;
    data["RemotePeer"] = waardeVan(staat, kPeer);
    data["RemoteVersie"] = waardeVan(staat, kVersie);
    data["RemoteLaatst"] = waardeVan(staat, kLaatst);
    data["RemoteLog"] = remoteLogTekst(waardeVan(staat, kLog), vertaal);
    data["RemotePoort"] = int64_t{poort};
    // The page learns whether there is a token, not what it is.
    data["RemoteTokenAanwezig"] = !token.empty();
    data["RemoteManagement"] = beheer;
    data["RemoteGroep"] = db.Instelling(inst::RemoteNetbirdGroep);
    data["RemoteGroepNaam"] = db.Instelling(inst::RemoteNetbirdGroepNaam);
    // The keys themselves do go to the page, but for an administrator alone; for others the names
    // exist with an empty text.
    data["RemoteKeyNieuw"] = beheerder ? db.Geheim(inst::RemoteKeyNieuw) : std::string();
    data["RemoteKeySupport"] = beheerder ? db.Geheim(inst::RemoteKeySupport) : std::string();
    // The one place here that goes out to the network while a page is built, hence the three
    // conditions. RemoteGroepen is set only when a list arrived, so a template can tell an empty
    // list from no list.
    if (beheerder && groepen && !token.empty()) {
        if (auto lijst = remote::Groepen(token, beheer)) {
            tmpl::List l;
            for (const auto& g : *lijst) l.emplace_back(tmpl::Map{{"ID", g.ID}, {"Naam", g.Naam}});
            data["RemoteGroepen"] = std::move(l);
        } else {
            // NetBird's or the network's own words stay in the log; the page says it in the reader's language.
            log::Line("[remote] groepen ophalen: " + lijst.error().tekst());
            fout = vertaal("koppelingen.remote_groepen_fout");
        }
    }
    // Set last because the text may have been replaced on the way: a list of groups that failed
    // wins over an expired join, which wins over the stored outcome.
    data["RemoteFout"] = fout;
}

// A route added here needs toegelaten at the top of its handler as well, since that is where the
// form is read and the role checked for each of these posts.
void routesRemote(Server& s) {
    moet(s.route("POST /koppelingen/remote/token", Bewaking::agent, Baan::koppeling, DeurRecht{"beheerder"},
                 op(s, tokenOpslaan)));
    // Clearing only writes to the store and asks nothing of NetBird or the agent. The
    // administrator check for this route is the one in toegelaten.
    moet(s.route("POST /koppelingen/remote/token/wissen", Bewaking::agent, Baan::verzoek, op(s, tokenWissen)));
    moet(s.route("POST /koppelingen/remote/groep", Bewaking::agent, Baan::koppeling, DeurRecht{"beheerder"},
                 op(s, groepKiezen)));
    moet(s.route("POST /koppelingen/remote/key", Bewaking::agent, Baan::koppeling, DeurRecht{"beheerder"},
                 op(s, keyMaken)));
    moet(s.route("POST /koppelingen/remote/aan", Bewaking::agent, Baan::koppeling, DeurRecht{"beheerder"},
                 op(s, aanzetten)));
    moet(s.route("POST /koppelingen/remote/vernieuw", Bewaking::agent, Baan::koppeling, DeurRecht{"beheerder"},
                 op(s, vernieuwen)));
    moet(s.route("POST /koppelingen/remote/supportkey", Bewaking::agent, Baan::koppeling, DeurRecht{"beheerder"},
                 op(s, supportKey)));
    moet(s.route("POST /koppelingen/remote/los", Bewaking::agent, Baan::koppeling, DeurRecht{"beheerder"}, op(s, los)));
    moet(s.route("POST /koppelingen/remote/verwijder", Bewaking::agent, Baan::koppeling, DeurRecht{"beheerder"},
                 op(s, verwijderen)));
}

}  // namespace orvanta::web
