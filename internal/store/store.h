// The data store: the one SQLite database of the desk and every operation on it.
//
// One `Store` exists per process, from `Open` at start to `Close` at stop, and
// every task shares it. It has no tasks of its own: each operation runs in the
// task of its caller.
//
// Connections. The store keeps one write connection and a small pool of
// read-only connections (write-ahead logging lets readers run beside the
// writer and see the last committed state). Operations reach them only through
// three helpers, which every file of the store uses in the same way:
//
//   Schrijf(f)     f(sqlite::Database&) on the write connection, under its lock.
//                  For every write, and for reads that must see the task's own
//                  writes. Returns what f returns.
//   Transactie(f)  BEGIN IMMEDIATE, f(db), COMMIT, holding the write lock for the
//                  whole run. f returns Leeg or Uitkomst<T>; an error from f (or
//                  from COMMIT) rolls everything back and is returned unchanged.
//                  Every statement of f goes through the `db` it is given.
//   Lees(f)        f(sqlite::Database&) on a read-only connection of the pool (the
//                  write connection, under its lock, when there is no pool). For
//                  heavy reads: lists, reports, exports, similarity. Sees only
//                  committed data; nothing may write through it.
//
// The write lock is recursive: a helper called from inside f on the same thread
// (Instelling, Verzegel, ...) runs on the same connection, inside the running
// transaction. A Transactie inside a Transactie is a savepoint of the running
// one: its writes join the outer whole, and its failure undoes only its own.
// f given to Lees must not wait for the write connection.
//
// A file that adds operations (users.cpp, tickets.cpp, ...) declares them in
// its own section below and writes its SQL through these helpers, for example:
//
//     Uitkomst<int64_t> Store::TelTickets() {
//         return Lees([](sqlite::Database& db) { return db.queryInt("SELECT count(*) FROM tickets"); });
//     }
//
// Errors are `Fout` values; no exception leaves the store.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fout/fout.h"
#include "log/log.h"
#include "sla/sla.h"
#include "sqlite/sqlite.h"
#include "store/apitoken.h"
#include "store/apparaat.h"
#include "store/audit.h"
#include "store/berichten.h"
#include "store/categorie.h"
#include "store/event.h"
#include "store/gebruiker.h"
#include "store/intake.h"
#include "store/kennis.h"
#include "store/meldingsregel.h"
#include "store/recht.h"
#include "store/taken.h"
#include "store/team.h"
#include "store/ticket.h"
#include "store/ticketafgeleid.h"
#include "store/tijd.h"

namespace orvanta::store {

// ---- constants shared with other subsystems ------------------------------------------

// The default address of the local model server (its standard port on this machine).
inline constexpr std::string_view StandaardAIAdres = "http://localhost:11434";
// The maker's update server, and the manifest address that older versions stored
// as the default of `update_manifest`; Seed removes exactly that value.
inline constexpr std::string_view UpdateServer = "https://updates.orvanta.nl";
inline constexpr std::string_view VorigManifestAdres = "https://updates.orvanta.nl/orvanta-update/latest.json";

// ---- helpers that need no store ------------------------------------------------------------

// Whether the table has a column of exactly this name (case counts). The table
// name must come from the program's own lists, never from input. A failed query
// or an unknown table answers no.
bool HeeftKolom(sqlite::Database& db, std::string_view tabel, std::string_view kolom);

// One decimal integer from the start of a text, the way settings are read as
// numbers: leading white space is skipped, but a line feed before the number
// makes the text unreadable; then an optional sign and at least one digit;
// whatever follows is ignored. std::nullopt when unreadable or outside 64 bits.
std::optional<int64_t> LeesGeheelGetal(std::string_view tekst);

// For a result the caller goes on without (a best-effort write, a list that may
// come out short): a failure is written to the log as "<wat>: <error>", so that
// dropping it is a decision that leaves a trace.
template <class T>
void LogBijFout(const Uitkomst<T>& uitkomst, std::string_view wat) {
    if (!uitkomst) log::Line(std::string(wat) + ": " + uitkomst.error().tekst());
}

class Store {
public:
    using Instellingen = std::unordered_map<std::string, std::string>;
    using Klok = std::function<Moment()>;

    // ==== opening and closing (store.cpp) ===================================================

    // Opens (or creates) the database file at `pad` and brings it to the current
    // layout: the folder with its parents, the write connection, its pragmas,
    // the tables, the column migrations, the indexes and triggers, the one-time
    // data migrations, the read pool and the layout version. Never moves files.
    // Errors: "gegevensmap aanmaken: ...", "database openen: ...", "<pragma>: ...",
    // "schema aanmaken: ...", "kolom <tabel>.<kolom> toevoegen: ...",
    // "prioriteit samenvoegen: ...", "kolom stand verwijderen: ...", or a
    // database error unchanged.
    [[nodiscard]] static Uitkomst<std::unique_ptr<Store>> Open(const std::string& pad);

    // Closes the read pool, then the write connection. No call may follow, and
    // no other task may still use the store.
    Leeg Close();
    ~Store();

    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // The database file path as given to Open, and its folder (the data folder,
    // where "secret.key", "gewist.json", "uploads" and "logo" live).
    const std::string& Pad() const { return pad_; }
    const std::string& Data() const { return data_; }

    // The highest layout version in schema_versie; 0 when empty or unreadable.
    int64_t Schemaversie();

    // Whether a read-only pool is open (Lees otherwise uses the write connection).
    bool HeeftLeesPool() const { return lees_ != nullptr; }

    // ==== connections ============================================================================

    template <class F>
    auto Schrijf(F&& f) -> std::invoke_result_t<F&, sqlite::Database&> {
        std::lock_guard slot(schrijfMu_);
        NaSchrijven na{*this};
        return f(db_);
    }

    template <class F>
    auto Transactie(F&& f) -> std::invoke_result_t<F&, sqlite::Database&> {
        using R = std::invoke_result_t<F&, sqlite::Database&>;
        std::lock_guard slot(schrijfMu_);
        NaSchrijven na{*this};
        if (!db_.autocommit()) return binnenTransactie(f);
        auto tx = sqlite::Transaction::Begin(db_);
        if (!tx) return R(std::unexpect, std::move(tx).error());
        R uitkomst = f(db_);
        if (!uitkomst.has_value()) return uitkomst;  // the guard rolls back
        if (auto c = tx->commit(); !c) return R(std::unexpect, std::move(c).error());
        return uitkomst;
    }

    // A Transactie called while this thread's Transactie runs: a savepoint in
    // the running transaction, so that an operation that keeps its own writes
    // together can also be one step of a larger whole. On an error only its
    // own writes are undone, and the error goes to the caller.
    template <class F>
    auto binnenTransactie(F& f) -> std::invoke_result_t<F&, sqlite::Database&> {
        using R = std::invoke_result_t<F&, sqlite::Database&>;
        if (auto b = db_.exec("SAVEPOINT binnen"); !b) return R(std::unexpect, std::move(b).error());
        R uitkomst = f(db_);
        if (!uitkomst.has_value()) {
            // Undoing a savepoint fails only when the connection is lost, and then the
            // outer transaction is rolled back as a whole anyway.
            if (auto terug = db_.exec("ROLLBACK TO binnen; RELEASE binnen"); !terug)
                return R(std::unexpect, std::move(terug).error());
            return uitkomst;
        }
        if (auto vrij = db_.exec("RELEASE binnen"); !vrij) return R(std::unexpect, std::move(vrij).error());
        return uitkomst;
    }

    template <class F>
    auto Lees(F&& f) -> std::invoke_result_t<F&, sqlite::Database&> {
        if (lees_) {
            if (auto verbinding = lees_->Get()) return f(**verbinding);
        }
        std::lock_guard slot(schrijfMu_);
        NaSchrijven na{*this};
        return f(db_);
    }

    // Moves after every committed write of ticket rows through this store (see
    // ticketVersie_). Aggregates over all tickets may be kept while it stands.
    std::uint64_t TicketVersie() const { return ticketVersie_.load(); }

    // ==== time ===================================================================================

    // The store's clock: the system clock unless a test sets another. Used for
    // the settings cache and for times the store writes.
    void ZetKlok(Klok klok);
    Moment NuMoment() const { return klok_ ? klok_() : std::chrono::system_clock::now(); }
    // NuMoment in the stored-time form.
    std::string Nu() const { return TijdTekst(NuMoment()); }

    // ==== settings (instellingen.cpp) ============================================================
    // Reads go through a cache of the whole table that lives 5 seconds; a write
    // through ZetInstelling is seen by the next read in any task. A write made
    // on the database directly is seen within 5 seconds. Reads never fail: a
    // missing key reads as empty text. When the table cannot be read, the last
    // values read stay in use and the next read tries again.

    std::string Instelling(std::string_view sleutel);
    // The value, or `terugval` when it is empty.
    std::string InstellingOf(std::string_view sleutel, std::string_view terugval);
    // The value read with LeesGeheelGetal, or `terugval` when empty or unreadable.
    // Only for a setting without a range of its own; numbers that the desk counts
    // or calculates with are read with InstellingGetal.
    int64_t InstellingInt(std::string_view sleutel, int64_t terugval);
    // The range of a numeric setting: the value used when it is empty or unreadable,
    // and the smallest and largest value used as it stands. A value outside the range
    // gives the default, or with `klem` the nearest bound.
    struct Bereik {
        int64_t standaard;
        int64_t min;
        int64_t max;
        bool klem = false;
    };
    // A numeric setting within its range. A value outside it is written to the log
    // once per key and value (a setting typed wrong should be seen, not repeated at
    // every request), so callers can calculate with the answer without overflow.
    int64_t InstellingGetal(std::string_view sleutel, Bereik bereik);
    // Makes the next read load the table again, after settings were written
    // together in a transaction of the caller's.
    void VergeetInstellingen();
    // Writes the value (insert or replace) and drops the cache, also when the
    // write fails; the database error is returned and the old value stays.
    [[nodiscard]] Leeg ZetInstelling(std::string_view sleutel, std::string_view waarde);
    // Every row, read from the table itself (not the cache); empty when the query fails.
    std::map<std::string, std::string> AlleInstellingen();
    // Whether `organisatie_logo` names a file in the data folder's "logo" folder.
    // Only a single file name counts: a value with a path separator, "." or ".." is no logo.
    bool HeeftLogo();

    // The start-up seeding, in one transaction: the default settings that are
    // still missing, then the seeding steps of the other areas. Idempotent:
    // existing values, even empty ones, stay. The first failing step rolls
    // everything back and its error is returned unchanged.
    [[nodiscard]] Leeg Seed();

    // ==== sealed secrets (geheimen.cpp) ==========================================================
    // Secrets in settings and in three columns are sealed under the data
    // folder's "secret.key" (made on first need). A value without the "v1."
    // prefix is a plain value of an older version and reads as it is. A sealed
    // value that cannot be opened (no key, wrong key, damaged) reads as empty:
    // a sealed text is never handed out as if it were the secret. While sealed
    // values are stored, a missing key file is not replaced by a new key; that
    // is logged, and sealing fails until the file is back.

    // The setting's value, opened.
    std::string Geheim(std::string_view sleutel);
    // Stores the value sealed (an empty value empties the setting). Without a
    // usable key nothing is written and an error is returned: a secret is never
    // stored in plain text.
    [[nodiscard]] Leeg ZetGeheim(std::string_view sleutel, std::string_view waarde);
    // The sealed form of a value for a column; empty for an empty value and
    // when no key can be loaded (so that no plain secret is stored).
    std::string Verzegel(std::string_view waarde);
    // Opens a column value; empty for an empty value.
    std::string Ontzegel(std::string_view waarde);
    // The setting keys that hold sealed secrets, in a fixed order.
    static std::vector<std::string> GeheimeSleutels();
    // Seals every sealed setting and sealed column value still stored in plain
    // text (also a plain value that merely begins with "v1."); returns how many
    // it sealed. Run at start, after Seed, before any worker.
    int VersleutelGeheimen();

    // ==== working-time calendar (kalender.cpp) ===================================================

    // The calendar from the settings werkdagen, werkdag_van, werkdag_tot and
    // tijdzone (empty values take their defaults), built afresh at each call.
    sla::Kalender Kalender();
    // Whether `termijn_automatisch` is exactly "1".
    bool TermijnenAutomatisch();
    // Working minutes allowed for "reactie" (any other kind counts as
    // "oplossing") at priority 1 to 3, falling back to the standard values.
    int64_t TermijnMinuten(std::string_view soort, int64_t prioriteit);

    // ==== further areas ==========================================================================
    // Each area of the store adds its section here, in the form above: a heading
    // naming its file, a line on what the area keeps, and its declarations.

    // ==== message texts, templates, canned answers, mail filters, follow links, mailboxes, ========
    // ==== notification rules and in-app notifications ==============================================
    // Files: berichten.cpp, melderssjablonen.cpp, standaardantwoorden.cpp, mailfilters.cpp,
    // systeemadressen.cpp, adres.cpp, volglink.cpp, mailaccounts.cpp, bronnen.cpp,
    // meldingsregels.cpp, meldingen.cpp; records in berichten.h, intake.h, meldingsregel.h,
    // adres.h. Readers documented as giving empty text, 0, false or an empty list do so on any
    // failure; the others return the database error.

    // -- message texts (berichten.cpp). Team 0 holds the general text.
    std::vector<BerichtTemplate> Berichten(int64_t teamID);  // by key
    // The team's own text (whatever its switch), else the general one; nullopt when neither.
    std::optional<BerichtTemplate> Bericht(std::string_view sleutel, int64_t teamID);
    Leeg ZetBericht(std::string_view soort, std::string_view sleutel, int64_t teamID, std::string_view onderwerp,
                    std::string_view tekst, bool actief);
    // privacy_tekst and privacy_url, trimmed and joined by a space.
    std::string PrivacyRegel();

    // -- caller templates (melderssjablonen.cpp)
    std::vector<MelderSjabloon> LijstMelderSjablonen();  // by event, audience, name
    Uitkomst<MelderSjabloon> MelderSjabloonVan(int64_t id);
    // id 0 or less inserts (language empty); another id updates that template and keeps its
    // language, geenRijen when there is none. Team 0 or less is stored as none.
    Uitkomst<int64_t> ZetMelderSjabloon(int64_t id, std::string_view gebeurtenis, std::string_view doelgroep,
                                        int64_t teamID, std::string_view naam, std::string_view onderwerp,
                                        std::string_view tekst, bool actief);
    Leeg VerwijderMelderSjabloon(int64_t id);
    // Whether the address's domain is exactly one of the lines of intern_domeinen.
    bool IsInterneMelder(std::string_view email);
    // The language-neutral choice: the team's own, the preferred one from the setting
    // melder_<gebeurtenis>_<doelgroep>, the newest general one.
    std::optional<MelderSjabloon> SjabloonVoorMelder(std::string_view gebeurtenis, std::string_view doelgroep,
                                                     int64_t teamID);
    // The newest active template in exactly that language, of the team then general; else
    // SjabloonVoorMelder.
    std::optional<MelderSjabloon> SjabloonVoorMelderInTaal(std::string_view gebeurtenis, std::string_view doelgroep,
                                                           int64_t teamID, std::string_view taal);
    std::string MeldingTaal();  // melding_taal, "en" when empty

    // -- canned answers (standaardantwoorden.cpp)
    Uitkomst<std::vector<StandaardAntwoord>> StandaardAntwoorden();  // by title (ASCII case ignored), id
    // Title cut to 80 and text to 5000 characters; both required ("een naam en een tekst zijn
    // verplicht", kind ongeldig). An update of a missing id is geenRijen.
    Uitkomst<int64_t> BewaarStandaardAntwoord(int64_t id, std::string_view titel, std::string_view tekst);
    Leeg WisStandaardAntwoord(int64_t id);

    // -- mail filters (mailfilters.cpp)
    Uitkomst<std::vector<store::MailFilter>> LijstMailFilters();  // newest first
    Uitkomst<int64_t> MaakMailFilter(std::string_view afzender, std::string_view onderwerp,
                                     std::string_view gemaaktDoor, std::string_view uitTicket);
    Leeg WisMailFilter(int64_t id);
    void TelTreffer(int64_t id);  // one more hit, now; a failure is ignored

    // -- system addresses and the mail flood test (systeemadressen.cpp)
    Leeg ZetSysteemadres(int64_t userID, bool aan);
    bool IsSysteemadres(std::string_view email);
    std::vector<Systeemaccount> LijstSysteemaccounts();
    std::set<int64_t> SysteemadresIDs();
    // Mail tickets of that caller address created at or after `sinds` (trash included), and
    // the greatest of their numbers; (0, "") when none or on failure.
    std::pair<int64_t, std::string> RecenteMailTickets(std::string_view email, Moment sinds);

    // -- the desk's own address and the follow link (adres.cpp, volglink.cpp)
    // publieke_url without trailing "/", else the address hook's answer; empty when neither.
    std::string EigenAdres();
    // The 22-character key of a ticket number (trimmed, upper case). Makes the secret on first
    // use, once however many tasks ask; empty when no secret can be made or stored.
    std::string VolgSleutel(std::string_view nummer);
    bool VolgpaginaAan();
    // "/volg/<number escaped>/<key>"; empty while the follow page is off or without a key.
    std::string VolgPad(std::string_view nummer);
    std::string VolgLink(std::string_view nummer);  // EigenAdres + VolgPad, or empty

    // -- mailboxes and knowledge sources (mailaccounts.cpp, bronnen.cpp). A row that cannot be
    //    read ends the read with its error.
    Uitkomst<std::vector<store::MailAccount>> LijstMailAccounts();  // by id
    Uitkomst<store::MailAccount> MailAccount(int64_t id);
    Uitkomst<std::vector<Bron>> LijstBronnen();  // by id

    // -- notification rules and recipients (meldingsregels.cpp)
    Uitkomst<std::vector<Meldingsregel>> Meldingsregels();  // with Aantal
    Meldingsregel Regel(std::string_view sleutel);          // id 0 when there is none
    // Regel with the team's own switch, days and channels while meldingen_per_team is "1".
    Meldingsregel RegelVoor(std::string_view sleutel, int64_t teamID);
    Leeg ZetMeldingsregel(int64_t id, bool actief, int64_t dagen, bool app, bool mail, bool teams,
                          const std::vector<std::string>& rollen);
    std::vector<std::string> regelRollen(int64_t id);
    std::set<int64_t> MeldingsregelsVoorGebruiker(int64_t userID);
    Leeg ZetMeldingsregelsGebruiker(int64_t userID, const std::vector<int64_t>& regelIDs);
    std::vector<int64_t> RegelIDsVoorRollen(const std::vector<std::string>& rollen);           // active rules
    Leeg ZetMeldingsregelsVoorRollen(int64_t userID, const std::vector<std::string>& rollen);  // only adds
    // Every active non-caller's subscriptions back to those of his roles; returns how many.
    Uitkomst<int64_t> ZetMeldingsregelsGelijk();
    bool HeeftEigenMeldingen(int64_t userID);
    bool WilMelding(int64_t userID, int64_t regelID);
    Leeg ZetTeamRegel(int64_t teamID, int64_t regelID, bool actief, int64_t dagen, bool app, bool mail, bool teams);
    bool TeamRegelAfwijking(int64_t teamID, int64_t regelID);
    // Who receives `regel` for a ticket of `teamID` assigned to `userID` (0: nobody).
    std::vector<store::Gebruiker> Ontvangers(const Meldingsregel& regel, int64_t teamID, int64_t userID);
    // Selection by the rule's roles; teamID -1: no team restriction.
    std::vector<store::Gebruiker> ontvangersVanRegel(const Meldingsregel& regel, int64_t teamID, int64_t userID);
    // The team's coordinators, else (unless alleenCoordinatoren) its members, else all agents.
    std::vector<store::Gebruiker> teamOntvangers(const Meldingsregel& regel, int64_t teamID, bool alleenCoordinatoren);
    std::vector<Reactie> RecenteReacties(int64_t minuten);            // newest first, at most 200
    std::vector<DatumWijziging> RecenteWijzigingen(int64_t minuten);  // newest first, at most 200

    // -- in-app notifications, per-ticket silence, Teams chat ids (meldingen.cpp)
    // False when the person already has one of that kind about that ticket this UTC day.
    bool MaakNotificatie(int64_t userID, int64_t ticketID, std::string_view soort, std::string_view tekst);
    Uitkomst<std::vector<Notificatie>> LijstNotificaties(int64_t userID, bool alleenOngelezen);  // newest 100
    int64_t TelOngelezen(int64_t userID);
    void MarkeerGelezen(int64_t userID);
    bool MeldingenUit(int64_t ticketID);
    Leeg ZetMeldingenUit(int64_t ticketID, bool uit);
    std::set<int64_t> TicketsZonderMeldingen();
    Leeg ZetTeamsChat(int64_t userID, std::string_view chatID);
    std::string TeamsChatVan(int64_t userID);
    // Whether the account was made after `moment` (stored-time form); false when it is empty.
    bool AccountJongerDan(int64_t userID, std::string_view moment);

    // -- seeding steps, run by Seed inside its transaction
    static Leeg zaaiMeldingsregels(sqlite::Database& db);
    static Leeg zaaiMelderSjablonen(sqlite::Database& db);
    static Leeg zaaiEngelseSjablonen(sqlite::Database& db);
    static Leeg zaaiBerichten(sqlite::Database& db);

    // ==== users, credentials, teams, rights, reference lists, devices, history, audit ============
    // Files: gebruikers.cpp, voornamen.cpp, sessies.cpp, codes.cpp, apitokens.cpp, teams.cpp,
    // rechten.cpp, categorieen.cpp, apparaten.cpp, geschiedenis.cpp, audit.cpp; records in
    // gebruiker.h, team.h, recht.h, apitoken.h, categorie.h, apparaat.h, event.h, audit.h.
    // Sign-in codes, recovery codes, pending sign-ins, session and API tokens are stored only
    // as their SHA-256 in lower-case hex. Readers documented as giving empty text, 0, false or
    // an empty list do so on any failure; the others return the database error.

    // -- users and roles (gebruikers.cpp). Addresses are kept trimmed and lower-case and looked
    //    up case-insensitively; a duplicate gives "het adres <adres> is al in gebruik".
    // The user with that id; kind geenRijen when there is none.
    Uitkomst<store::Gebruiker> Gebruiker(int64_t id);
    Uitkomst<store::Gebruiker> GebruikerVoorEmail(std::string_view email);
    // The first user (lowest id) with that name, case-insensitively; a blank name is geenRijen.
    Uitkomst<store::Gebruiker> GebruikerVoorNaam(std::string_view naam);
    std::string EntraIDVan(int64_t id);
    std::string TaalVan(int64_t id);
    // Every user by base role (agent, beheerder, melder), then name.
    Uitkomst<std::vector<store::Gebruiker>> LijstGebruikers();
    // Active users with base role beheerder or agent, by name.
    Uitkomst<std::vector<store::Gebruiker>> LijstAgents();
    bool BestaatBeheerder();
    int64_t TelBeheerders();   // active, base role beheerder
    int64_t TelOperationeel(); // active agents, managers and service managers (base or extra role)
    // A new user with the base role's row in user_rollen. Role words other than exactly
    // beheerder, agent or melder become agent. A non-empty password needs 8..72 bytes.
    Uitkomst<int64_t> MaakGebruiker(std::string_view naam, std::string_view email, std::string_view rol,
                                    std::string_view wachtwoord);
    // The id of the user with that address (any role or state), or a new caller. An empty
    // address gives 0 and makes nothing.
    Uitkomst<int64_t> ZoekOfMaakMelder(std::string_view naam, std::string_view email);
    void RaakAan(int64_t id);  // a caller's last contact
    Leeg ZetActief(int64_t id, bool actief);
    Leeg MaakAgent(int64_t id);  // caller -> agent; others unchanged
    Leeg voegRolToe(int64_t id, std::string_view rol);
    // Replaces the extra global roles; only agent and manager are kept.
    Leeg ZetRollen(int64_t id, const std::vector<std::string>& rollen);
    Leeg WijzigGebruiker(int64_t id, std::string_view naam, std::string_view email, std::string_view rol,
                         std::string_view verloopt);
    Leeg WijzigProfiel(int64_t id, std::string_view naam, std::string_view email);
    // Deletes the user and clears him as owner of devices. The last active administrator
    // is refused with "dit is de laatste beheerder". An unknown id is no error.
    Leeg VerwijderGebruiker(int64_t id);
    Leeg ZetFoto(int64_t id, std::string_view pad, std::string_view mime);
    Leeg VerwijderFoto(int64_t id);
    std::vector<FotoKandidaat> FotoKandidaten(Moment moment, int maximum);
    void ZetFotoGeprobeerd(int64_t id);
    void ZetFotoUitEntra(int64_t id, std::string_view pad, std::string_view mime);
    Leeg ZetTaal(int64_t id, std::string_view taal);  // empty stores none
    void koppelTickets(int64_t id, std::string_view email);

    // -- first names and local AI (voornamen.cpp)
    std::string Voornaam(int64_t userID);  // the directory's first name, else the own one
    std::string VoornaamUitEntra(int64_t userID);
    std::string EigenVoornaam(int64_t userID);
    Leeg ZetVoornaam(int64_t userID, std::string_view voornaam);  // blank stores none
    // The first name, else the first word of the name; empty when the name begins with initials.
    std::string Roepnaam(const store::Gebruiker& g);
    // The name with its leading initials replaced by the first name.
    std::string VolledigeNaam(const store::Gebruiker& g);
    AILokaal AILokaalVan(int64_t userID);
    Leeg ZetAILokaalToegestaan(int64_t userID, bool aan);
    Leeg ZetAILokaalVoorkeur(int64_t userID, std::string_view adres, std::string_view model);
    Leeg ZetAILokaal(int64_t userID, const AILokaal& ai);

    // -- passwords and sessions (sessies.cpp). Where `gelezen` is given it receives whatever
    //    user record was read, also with an error (an inactive account's session, for one).
    // Errors: "e-mailadres of wachtwoord is onjuist" (unknown, inactive, no password, wrong),
    // "dit account is verlopen; vraag een beheerder om het te verlengen" (only after a correct
    // password). An older scrypt hash is accepted and replaced by bcrypt.
    Uitkomst<store::Gebruiker> ControleerWachtwoord(std::string_view email, std::string_view wachtwoord,
                                                    store::Gebruiker* gelezen = nullptr);
    Leeg WijzigWachtwoord(int64_t userID, std::string_view wachtwoord);
    bool HeeftWachtwoord(int64_t userID);
    // A session ending `dagen` x 24 hours from now; returns the token (43 characters).
    Uitkomst<std::string> MaakSessie(int64_t userID, int dagen);
    // The session's user. Errors: "geen sessie", "sessie verlopen" (unknown, ended, idle,
    // account expired), "account is uitgezet".
    Uitkomst<store::Gebruiker> Sessie(std::string_view token, store::Gebruiker* gelezen = nullptr);
    void VerwijderSessie(std::string_view token);
    void VerwijderAndereSessies(int64_t userID, std::string_view token);
    void RuimSessiesOp();

    // -- one-time codes, second factor, pending sign-ins (codes.cpp)
    // A six-digit code valid `minuten` minutes (15 when 0 or less); ends older unused codes
    // of the same user and purpose.
    Uitkomst<std::string> MaakCode(int64_t userID, std::string_view doel, int minuten);
    std::string LaatsteCodeTijd(int64_t userID, std::string_view doel);
    // Accepts the newest usable code once; five wrong tries end it. Errors: "vul de code in",
    // "deze code is verlopen of al gebruikt", "te vaak geprobeerd; vraag een nieuwe code aan",
    // "de code klopt niet". Safe under concurrent calls.
    Leeg ControleerCode(int64_t userID, std::string_view doel, std::string_view code);
    Leeg ZetWachtwoordMetCode(int64_t userID, std::string_view wachtwoord);
    Leeg ZetLoginWijze(int64_t userID, std::string_view wijze);
    std::string TotpGeheim(int64_t userID);
    Leeg ZetTotpGeheim(int64_t userID, std::string_view geheim);
    Leeg ZetTotpAan(int64_t userID, bool aan);
    Leeg ZetTfaVerplicht(int64_t userID, bool verplicht);
    std::string TfaMethode(int64_t userID);  // "email" or "authenticator"
    bool TfaMethodeGekozen(int64_t userID);
    Leeg ZetTfaMethode(int64_t userID, std::string_view methode);
    // Ten new recovery codes replace the old ones (all or nothing); shown only here.
    Uitkomst<std::vector<std::string>> MaakHerstelcodes(int64_t userID);
    bool GebruikHerstelcode(int64_t userID, std::string_view code);  // once per code
    int64_t TelHerstelcodes(int64_t userID);
    Uitkomst<std::string> MaakLoginPending(int64_t userID);  // valid 600 seconds
    // The user of a pending sign-in; "deze aanmelding is verlopen; log opnieuw in" otherwise.
    Uitkomst<int64_t> LosLoginPending(std::string_view token);
    void VerwijderLoginPending(std::string_view token);

    // -- API tokens (apitokens.cpp)
    // Returns the token (64 hex characters), which is never available again.
    Uitkomst<std::string> MaakAPIToken(std::string_view naam, std::string_view rol, int64_t teamID);
    std::vector<APIToken> LijstAPITokens();  // newest first
    Leeg VerwijderAPIToken(int64_t id);
    // Errors: "geen token", "ongeldig token", "dit token is uitgezet".
    Uitkomst<APIToken> ControleerAPIToken(std::string_view token, APIToken* gelezen = nullptr);

    // -- teams and members (teams.cpp)
    Uitkomst<std::vector<Team>> LijstTeams();
    // LijstTeams without the mailbox and the counts, for pick lists: counting a
    // team's tickets reads every ticket row.
    Uitkomst<std::vector<Team>> LijstTeamsZonderTellingen();
    Uitkomst<Team> HaalTeam(int64_t id);
    // A blank name makes nothing and gives 0 with kind geenRijen.
    Uitkomst<int64_t> MaakTeam(std::string_view naam, std::string_view omschrijving);
    Leeg WijzigTeam(int64_t id, std::string_view naam, std::string_view omschrijving, bool actief);
    // Deletes the team; its tickets and mailboxes move to the default team that remains,
    // and API tokens limited to it are switched off.
    Leeg VerwijderTeam(int64_t id);
    std::string TeamNaam(int64_t id);
    int64_t StandaardTeam();  // lowest id, made when none; 0 when that fails
    Leeg ZetVerdeelt(int64_t id, bool verdeelt);
    Uitkomst<std::vector<TeamLid>> TeamLeden(int64_t teamID);
    // Replaces the members (all or nothing); coordinator marks start cleared.
    Leeg ZetTeamLeden(int64_t teamID, const std::map<int64_t, std::string>& leden);
    Leeg ZetCoordinatoren(int64_t teamID, const std::map<int64_t, bool>& coordinatoren);
    std::vector<int64_t> TeamsVanGebruiker(int64_t userID);
    std::vector<int64_t> TeamLedenIDs(int64_t teamID);   // active members
    std::vector<int64_t> Coordinatoren(int64_t teamID);  // active coordinators
    std::string TeamRolVan(int64_t teamID, int64_t userID);
    bool ServiceManagerVan(int64_t teamID, int64_t userID);
    bool IsServiceManagerErgens(int64_t userID);
    bool IsCoordinatorVan(int64_t teamID, int64_t userID);
    bool IsVerdeler(int64_t userID);
    void ZetInStandaardTeam(int64_t userID);
    Leeg ZetMailboxTeam(int64_t mailboxID, int64_t teamID);
    Leeg ZetMailboxSoort(int64_t mailboxID, std::string_view soort);
    int64_t MailAccountVoorTeam(int64_t teamID);
    // Moves a ticket, clears its assignee and logs "team"; false when nothing moved.
    bool VerplaatsNaarTeam(int64_t ticketID, int64_t teamID);
    std::string InTeamSinds(int64_t ticketID);

    // -- rights (rechten.cpp). Administrators pass every check; a database fault refuses.
    bool Mag(std::string_view recht, const store::Gebruiker& g);
    // As Mag for an action on a ticket of `teamID`; there the service-manager role counts
    // only when held in that team, and the team's own matrix counts while
    // rechten_per_team is "1".
    bool MagInTeam(std::string_view recht, int64_t teamID, const store::Gebruiker& g);
    std::map<std::string, bool> RechtenVoor(const store::Gebruiker& g, const std::vector<std::string>& rechten);
    std::vector<std::string> RollenVan(const store::Gebruiker& g);
    bool RechtAan(std::string_view rol, std::string_view recht);
    Leeg ZetRecht(std::string_view rol, std::string_view recht, bool aan);
    Leeg ZetTeamRecht(int64_t teamID, std::string_view rol, std::string_view recht, bool aan);
    RechtenMatrix TeamRechten(int64_t teamID);

    // -- categories and locations (categorieen.cpp)
    Uitkomst<std::vector<Categorie>> LijstCategorieen();
    Uitkomst<std::vector<Locatie>> LijstLocaties();
    Uitkomst<std::vector<Categorie>> LijstAlleCategorieen();
    Uitkomst<std::vector<Locatie>> LijstAlleLocaties();
    Leeg MaakCategorie(std::string_view naam);
    Uitkomst<int64_t> MaakLocatie(std::string_view naam);
    Leeg HernoemCategorie(int64_t id, std::string_view naam);
    Leeg HernoemLocatie(int64_t id, std::string_view naam);
    Leeg ZetCategorieActief(int64_t id, bool actief);
    Leeg ZetLocatieActief(int64_t id, bool actief);
    Leeg VerwijderCategorie(int64_t id);
    Leeg VerwijderLocatie(int64_t id);
    // Moves an entry one place in "categories" or "locations" (any other name does nothing)
    // and numbers the whole list 1..n.
    Leeg Verplaats(std::string_view tabel, int64_t id, bool omhoog);
    std::pair<int64_t, bool> LocatieOpNaam(std::string_view naam);
    // (added, already there)
    std::pair<int, int> ImporteerLocaties(const std::vector<std::string>& namen);

    // -- device inventory (apparaten.cpp)
    std::vector<InventarisBron> InventarisBronnen();
    Leeg ZetInventarisBron(std::string_view groepID, std::string_view naam);
    Leeg VerwijderInventarisBron(int64_t id);
    // Records one directory device; true when it was new.
    Uitkomst<bool> BewaarApparaat(const ApparaatUitEntra& apparaat);
    // Deletes the directory devices not in the list; an empty list deletes nothing.
    int64_t VerwijderVerdwenenApparaten(const std::vector<std::string>& entraIDs);
    Leeg KoppelApparaat(int64_t assetID, int64_t userID);  // user 0 or less: no owner
    std::vector<Apparaat> ApparatenVanGebruiker(int64_t userID);  // active only
    std::map<int64_t, std::vector<Apparaat>> ApparatenPerGebruiker();

    // -- ticket history (geschiedenis.cpp)
    void LogGebeurtenis(int64_t ticketID, std::string_view soort, std::string_view tekst);
    Uitkomst<std::vector<Event>> Events(int64_t ticketID);  // newest first
    // The same write inside a running Schrijf or Transactie; a failure is ignored.
    static void logEvent(sqlite::Database& db, int64_t ticketID, std::string_view soort, std::string_view tekst);

    // -- audit log and retention clean-ups (audit.cpp)
    bool AuditAan();
    // Writes one entry while audit_aan is "1"; a failed write is logged, not returned.
    void SchrijfAudit(std::string_view op, int64_t userID, std::string_view userNaam, std::string_view ip,
                      std::string_view objectSoort, int64_t objectID, std::string_view details);
    std::vector<AuditRegel> LijstAudit(std::string_view zoek, int maximum);
    // Whether the same entry was written in the last hour.
    bool AuditKort(std::string_view op, int64_t userID, std::string_view objectSoort, int64_t objectID);
    int64_t RuimAuditOp();
    void RuimOudeRegelsOp();
    int64_t RuimVerlopenCodesOp();
    void ZetStandaardBewaartermijnen();

    // -- seeding steps, run by Seed inside its transaction
    static Leeg zaaiCategorieen(sqlite::Database& db);
    static Leeg zaaiRechten(sqlite::Database& db);
    static Leeg zaaiTeams(sqlite::Database& db);

private:
    Store(sqlite::Database db, std::string pad);

    // Open's one-time data migrations, in order.
    static Leeg migreerGegevens(sqlite::Database& db);

    // ---- settings cache
    std::shared_ptr<const Instellingen> laadInstellingen();
    Leeg zaaiInstellingen(sqlite::Database& db);

    // ---- sealed secrets
    // The key of the data folder, read anew at every call; no key when it is
    // damaged, unreadable, or missing while sealed values are stored.
    std::optional<std::string> geheimSleutel();
    // How many stored values have the exact form of a sealed text.
    int64_t telVerzegeld();
    // Logs a key problem once per kind of problem, not at every read.
    void meldSleutelProbleem(std::atomic<bool>& gemeld, const std::string& tekst);

    // ---- calendar
    int64_t slaMinuten(std::string_view soort, int64_t prioriteit);

    // ---- connections
    sqlite::Database db_;                    // guarded by schrijfMu_
    std::recursive_mutex schrijfMu_;         // one task at a time on the write connection

    // ---- ticket version: the write connection marks a change of a ticket row as
    // it happens; the mark becomes a new version once the connection is out of
    // its transaction, so a reader that sees the new version also sees the rows.
    std::atomic<bool> ticketsGeraakt_{false};
    std::atomic<std::uint64_t> ticketVersie_{0};
    // Ends every use of the write connection, still under its lock.
    struct NaSchrijven {
        Store& store;
        ~NaSchrijven() {
            if (store.ticketsGeraakt_.load() && store.db_.autocommit() && store.ticketsGeraakt_.exchange(false))
                ++store.ticketVersie_;
        }
    };
    TicketAfgeleid<std::map<std::string, int64_t>> statusTelling_;
    TicketAfgeleid<int64_t> nummersInReeks_;  // by front part
    std::unique_ptr<sqlite::ReadPool> lees_;  // null when it could not be opened
    std::string pad_;
    std::string data_;
    Klok klok_;  // set before the store is shared; empty: the system clock

    // ---- settings cache
    std::shared_mutex instMu_;
    std::mutex buitenBereikMu_;
    std::set<std::string, std::less<>> buitenBereikGemeld_;  // guarded by buitenBereikMu_: "key=value" logged
    std::shared_ptr<const Instellingen> inst_;  // guarded by instMu_: the last table read, or null
    Moment instGeladen_{};                      // guarded by instMu_
    bool instGeldig_ = false;                   // guarded by instMu_: false after a write

    // ---- sealed secrets
    std::atomic<bool> sleutelOntbreektGemeld_{false};
    std::atomic<bool> sleutelOnbruikbaarGemeld_{false};

public:
    // ==== tickets, comments, lists and search, knowledge, problems, seen markers, trash ==========
    // Files: tickets.cpp, nummering.cpp, wijzigingen.cpp, comments.cpp, lijsten.cpp,
    // vergelijkbaar.cpp, kennis.cpp, problemen.cpp, gezien.cpp, prullenbak.cpp; records in
    // ticket.h and kennis.h. Kept at the end of the class so that the background tasks below are
    // joined before the connections go.

    // -- ticket record, numbering and creation (tickets.cpp, nummering.cpp)
    // Creates a ticket: the number is chosen and the row inserted under one hold of the write
    // connection, so concurrent creations never take the same number. A blank subject gives
    // "een onderwerp is verplicht" (kind ongeldig); an unknown kind becomes "storing", a priority
    // outside 1..3 becomes 2, an empty channel "portaal", team 0 the default team.
    Uitkomst<Ticket> Maak(const NieuwTicket& n);
    // The ticket by exact number or by id, trash included; kind geenRijen when there is none.
    Uitkomst<Ticket> Haal(std::string_view nummer);
    Uitkomst<Ticket> HaalID(int64_t id);
    // The same inside a running Schrijf or Transactie.
    static Uitkomst<Ticket> haalID(sqlite::Database& db, int64_t id);
    Leeg ZetCC(int64_t id, std::string_view cc);  // also stamps updated_at
    Leeg ZetAntwoordVoorkeur(int64_t id, std::string_view voorkeur);
    store::NummerFormaat NummerFormaat();
    // The desk's time zone (setting `tijdzone`, "Europe/Amsterdam" when empty, UTC when
    // unknown): the zone of every date and clock time that people read or type.
    sla::Zone Tijdzone();
    // The next free number of the current series (checked free at the time of asking).
    Uitkomst<std::string> volgendNummer();
    // Rows of tickets (trash included, archive not) whose number is LIKE vast + "%"; 0 on failure.
    int64_t TelNummersInReeks(std::string_view vast);

    // -- changes and comments (wijzigingen.cpp, comments.cpp)
    using ToewijzingsHook = std::function<void(int64_t ticketID, int64_t userID)>;
    // Sets the assignment hook, normally once at start; other tasks may read it meanwhile.
    // Wijzig calls it in its caller's task when a ticket goes to a user other than the actor;
    // it must return at once: slow work goes to Achtergrond.
    void ZetBijToewijzing(ToewijzingsHook hook);
    // Runs `taak` on a thread of its own that Close (or the destructor) waits for; after Close
    // the task is dropped. For work a hook starts that uses the store.
    void Achtergrond(std::function<void()> taak);
    // Applies a partial change in one transaction and writes the history line. Errors: geenRijen
    // for an unknown ticket, "de prioriteit moet 1, 2 of 3 zijn" (ongeldig), the database's
    // error for a status outside the five.
    Leeg Wijzig(int64_t id, int64_t actor, const Wijziging& w);
    // A reply or internal note; the text is stored trimmed. Returns the new comment id.
    Uitkomst<int64_t> VoegComment(int64_t ticketID, int64_t userID, std::string_view auteur,
                                  std::string_view tekst, bool intern);
    Uitkomst<std::vector<Comment>> Comments(int64_t ticketID);  // oldest first

    // -- lists and search (lijsten.cpp). Lijst reads through the read pool.
    Uitkomst<std::vector<Ticket>> Lijst(const Filter& f);
    // Tickets outside the trash per status that occurs.
    Uitkomst<std::map<std::string, int64_t>> TelStatussen();
    // (hours to the first answer, hours to resolution) over the last 90 days; 0 when none.
    std::pair<double, double> Gemiddelden();

    // -- similar tickets, articles and problems (vergelijkbaar.cpp). Never an error: nothing
    //    found, no search words or a failing query give an empty list. A maximum of 0 gives
    //    nothing, a negative one every hit.
    std::vector<Treffer> VergelijkbareTickets(std::string_view tekst, int maximum);
    std::vector<Treffer> VergelijkbareKennis(std::string_view tekst, int maximum);
    std::vector<Treffer> VergelijkbareProblemen(std::string_view tekst, int maximum);

    // -- knowledge articles, files and proposals (kennis.cpp)
    Uitkomst<std::vector<Kennisartikel>> LijstKennis(std::string_view zoek);
    Uitkomst<Kennisartikel> HaalKennis(int64_t id);
    // id 0 inserts; another id updates that article, geenRijen when it does not exist.
    Uitkomst<int64_t> BewaarKennis(int64_t id, std::string_view titel, std::string_view inhoud,
                                   int64_t categorieID, bool gepubliceerd);
    Uitkomst<int64_t> VoegKennisBestand(int64_t knowledgeID, int64_t door, std::string_view naam,
                                        std::string_view soort, std::string_view bestand, int64_t bytes,
                                        std::string_view status);
    std::vector<KennisBestand> KennisBestandenVan(int64_t knowledgeID);
    Uitkomst<KennisBestand> HaalKennisBestand(int64_t id);
    std::vector<KennisBestand> WachtendeKennisBestanden();
    int64_t TelWachtendeKennis();
    Leeg KeurKennisBestand(int64_t id, int64_t beoordelaar, bool goed, std::string_view reden);
    Leeg VerwijderKennisBestand(int64_t id);
    Leeg BewaarKennisWijziging(int64_t knowledgeID, int64_t door, std::string_view titel,
                               std::string_view inhoud, int64_t categorieID, bool gepubliceerd);
    std::vector<KennisWijziging> WachtendeKennisWijzigingen();
    std::optional<KennisWijziging> WachtendeKennisWijzigingVoor(int64_t knowledgeID);
    int64_t TelWachtendeKennisWijzigingen();
    Leeg KeurKennisWijziging(int64_t id, int64_t beoordelaar, bool goed);

    // -- problems (problemen.cpp)
    Uitkomst<Probleem> ProbleemVan(int64_t id);
    std::optional<Probleem> ProbleemVanTicket(int64_t ticketID);  // the highest problem id
    store::Impact ProbleemImpact(int64_t id);
    // Resolves the problem's open tickets that `mag` allows (all when empty) through Wijzig,
    // after an optional public reply; returns how many were resolved.
    int64_t SluitProbleemTickets(int64_t id, int64_t actor, std::string_view actorNaam, std::string_view antwoord,
                                 const std::function<bool(const Ticket&)>& mag);
    Leeg ZetProbleemKennis(int64_t id, int64_t kennisID);
    Leeg OntkoppelProbleem(int64_t ticketID);

    // -- seen markers (gezien.cpp). Setters ignore failures; readers give 0 or empty.
    void ZetBekeken(int64_t userID, std::string_view onderdeel);
    // The recorded moment; recorded as now first when there is none.
    std::string bekekenOp(int64_t userID, std::string_view onderdeel);
    // Counts "tickets", "kennis" and "problemen" since the user last opened each section.
    std::map<std::string, int64_t> NieuwSindsBekeken(int64_t userID, const std::vector<int64_t>& teamIDs);
    void ZetTicketGezien(int64_t userID, int64_t ticketID);
    // The tickets the queue marks light red for the user.
    std::set<int64_t> NieuweTickets(int64_t userID);

    // -- trash (prullenbak.cpp)
    Leeg ZetTicketVerwijderd(int64_t id, int64_t actor);
    Leeg HerstelTicket(int64_t id, int64_t actor);
    Uitkomst<std::vector<Ticket>> LijstVerwijderd();  // at most 200, latest first
    int64_t AantalVerwijderd();
    struct PrullenbakTelling {
        int64_t Verplaatst = 0;
        int64_t Verwijderd = 0;  // callers marked for removal with their last ticket
        int64_t Behouden = 0;    // callers of the moved tickets that stay
    };
    // Moves the tickets not yet in the trash, 500 per statement. With `meldersOpruimen` the
    // callers left with only trashed tickets are marked: such a caller account is deleted when
    // its last ticket is wiped, never while the tickets can still come back. On an error,
    // `verplaatst` (when given) receives the tickets moved before it.
    Uitkomst<PrullenbakTelling> NaarPrullenbak(const std::vector<int64_t>& ids, bool meldersOpruimen,
                                               int64_t* verplaatst = nullptr);
    std::set<int64_t> MeldersZonderTickets();
    std::set<int64_t> GebruikersUitEntra();
    // Deletes the ticket for good, then its upload folder (only for a plain folder name).
    Leeg WisTicket(int64_t id, std::string_view nummer);
    int64_t LeegPrullenbak();           // by age (prullenbak_legen_dagen); returns the number wiped
    int64_t LeegPrullenbakHelemaal();

    // ==== reads and writes the desk's pages need =================================================
    // One section per page area, each in a file of its own.

    // -- sign-in by code, second factor, profile (web_account.cpp)
    // Switches the user's second factor back to "not set up" in one transaction: authenticator
    // off, its secret and the chosen method cleared, every recovery code deleted.
    Leeg ResetTweedeFactor(int64_t userID);

    // -- queue and dashboard (web_wachtrij.cpp)

    // -- ticket page and attachments (web_ticket.cpp). Readers give an empty list, empty text or
    //    false on any failure; the others return the database error.
    struct BijlageRij {
        int64_t ID = 0;
        std::string Bestandsnaam;
        int64_t Grootte = 0;
        std::string CreatedAt;
    };
    struct BijlageBestand {
        int64_t TicketID = 0;
        std::string Bestandsnaam;
        std::string Pad;  // relative to the data folder, with "/"
    };
    std::vector<BijlageRij> Bijlagen(int64_t ticketID);  // by id
    // The stored name, path and ticket of one attachment; geenRijen when there is none.
    Uitkomst<BijlageBestand> BijlageVan(int64_t id);
    // Records a stored file of the ticket (commentID 0 or less: added on its own) and writes the
    // history line "bijlage toegevoegd: <naam>", whose failure is ignored. Returns the row id.
    Uitkomst<int64_t> VoegBijlage(int64_t ticketID, int64_t commentID, std::string_view naam, std::string_view pad,
                                  std::string_view mime, int64_t grootte);
    // The folder of a ticket's files, "<data>/uploads/<nummer>". A number that is no plain folder
    // name (empty, "." or "..", a "/", "\" or NUL in it) gives an ongeldig error: its files
    // would land outside "uploads".
    Uitkomst<std::string> UploadMap(std::string_view nummer);
    std::vector<Apparaat> AssetsVanTicket(int64_t ticketID);  // by name
    // The newest stored AI draft of the ticket, trimmed.
    std::string KlaargezetVoorstel(int64_t ticketID);
    // Whether the ticket has a public comment of a user whose base role is not melder: the
    // first reaction has been given.
    bool AgentHeeftGereageerd(int64_t ticketID);

    // -- reply, change, fields, trash, notifications (web_ticketwerk.cpp)
    // Direct writes of single ticket columns that bypass Wijzig (no history line of their own;
    // the callers write the lines they need). A zero id and a blank text are stored as NULL.
    // Each fails with geenRijen when no ticket has that id.
    Leeg ZetMelderEmail(int64_t ticketID, std::string_view email);  // melder_email only
    Leeg ZetMelderID(int64_t ticketID, int64_t melderID);           // melder_id only
    // The caller columns together, with updated_at.
    Leeg ZetTicketMelder(int64_t ticketID, int64_t melderID, std::string_view naam, std::string_view email);
    Leeg ZetTicketLocatie(int64_t ticketID, int64_t locatieID);      // with updated_at
    Leeg ZetTicketCategorie(int64_t ticketID, int64_t categorieID);  // with updated_at
    // gepland_op as entered; with a deadline also oplossing_vervalt_op (stored form); with updated_at.
    Leeg ZetTicketPlanning(int64_t ticketID, std::string_view gepland, std::optional<std::string> deadline);
    // The writer becomes the assignee of a ticket that has none, with updated_at and no
    // history line; true when it did (an assignee set meanwhile is left alone).
    Uitkomst<bool> NeemOnbeheerdOver(int64_t ticketID, int64_t userID);
    Leeg WisAIConcepten(int64_t ticketID);  // the ticket's reply drafts
    // Marks one account as excluded from the directory synchronisation (or not).
    Leeg ZetUitgesloten(int64_t userID, bool uitgesloten);
    // A history line with the acting user; a failure is ignored.
    void LogGebeurtenisDoor(int64_t ticketID, int64_t userID, std::string_view soort, std::string_view tekst);

    // -- new ticket, caller messages and templates (web_nieuw.cpp)
    // Links the problem to the ticket in one statement, when a problem with that id exists and
    // the link is not there yet; true only when a link was made.
    Uitkomst<bool> KoppelProbleemAanTicket(int64_t problemID, int64_t ticketID);
    // The problem's linked tickets that are still open (nieuw, in_behandeling, wacht), by id.
    // Empty when the query fails.
    std::vector<Ticket> OpenTicketsVanProbleem(int64_t problemID);
    // A caller account entered by hand (MaakGebruiker with role melder, no password), marked as
    // excluded from the directory synchronisation so that it is never cleaned up automatically.
    Uitkomst<int64_t> MaakMelderMetHand(std::string_view naam, std::string_view email);

    // -- report form and follow link (web_portaal.cpp)
    // An attachment as the caller's follow page lists it.
    struct VolgBijlage {
        int64_t ID = 0;
        std::string Bestandsnaam;
        int64_t Grootte = 0;
        std::string CreatedAt;
    };
    // The ticket's attachments by the comment they belong to, in id order; files without a
    // comment are left out. Empty when the query fails.
    std::map<int64_t, std::vector<VolgBijlage>> BijlagenBijReacties(int64_t ticketID);
    // (file name, stored path) of attachment `id` of the ticket when it belongs to a public
    // comment; nullopt otherwise (also for files without a comment and on failure).
    std::optional<std::pair<std::string, std::string>> PubliekeBijlage(int64_t ticketID, int64_t id);
    // A file stored with the ticket itself (no comment): `pad` relative to the data folder.
    Uitkomst<int64_t> VoegTicketBijlage(int64_t ticketID, std::string_view bestandsnaam, std::string_view pad,
                                        std::string_view mime, int64_t grootte);
    // Stamps the ticket's update time with now and changes nothing else.
    Leeg RaakTicketAan(int64_t ticketID);

private:
    // The next free number of `formaat` at `nu`, on a connection the caller holds:
    // above every number of the series in use and above every one handed out before.
    static Uitkomst<std::string> volgendNummer(sqlite::Database& db, const store::NummerFormaat& formaat, Moment nu);
    // The same number, recorded as handed out; inside the transaction that stores the ticket.
    static Uitkomst<std::string> neemNummer(sqlite::Database& db, const store::NummerFormaat& formaat, Moment nu);
    // The front part and the sequence number of volgendNummer.
    static Uitkomst<std::pair<std::string, int64_t>> volgendVolgnummer(sqlite::Database& db,
                                                                        const store::NummerFormaat& formaat, Moment nu);
    std::shared_ptr<const ToewijzingsHook> bijToewijzing() const;

    std::atomic<std::shared_ptr<const ToewijzingsHook>> bijToewijzing_;  // set once at start
    Taken taken_;  // declared last: destroyed (and joined) first
};

}  // namespace orvanta::store
