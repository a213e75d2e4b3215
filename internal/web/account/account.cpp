// Sign-in by mailed code, invitations, password reset, the second factor, the own profile and avatars:
// the route registration and what the three parts share.
#include "web/account/account.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "log/log.h"
#include "web/account/aanmelden.h"
#include "web/account/account_intern.h"
#include "web/gebieden.h"
#include "web/teveel.h"
#include "web/web.h"

namespace orvanta::web {

// ---- state per server --------------------------------------------------------------------------

AccountStaat& accountStaat(const Server& s) {
    return s.staat<AccountStaat>();
}

// ---- small helpers -----------------------------------------------------------------------------

std::string organisatie(const Server& s) {
    return s.db().InstellingOf(store::inst::OrganisatieNaam, "Orvanta");
}

// ---- mail after the answer ---------------------------------------------------------------------

namespace {

// A single worker thread takes tasks from the front of taken_ and runs them one at a time. zet
// fills the queue, loop empties it, and wacht compares the two counters to learn when earlier work
// is done. All of it goes through mu_, which is never held while a task runs.
class MailWachtrij {
  public:
    using Taak = std::function<void(const Server&)>;

    // A task refused by a full queue changes neither counter, so wacht never waits for it.
    void zet(std::weak_ptr<const Server> server, Taak taak) {
        {
            std::lock_guard lock(mu_);
            // Counts waiting tasks only: the running one has already been popped, so 1,000 can
            // wait behind it.
            if (taken_.size() >= kMax) {
                log::Line("aanmeldmail niet verstuurd: de wachtrij is vol");
                return;
            }
            taken_.push_back({std::move(server), std::move(taak)});
            ++gezet_;
            // The thread starts with the first task. Doing this under mu_ keeps two callers from
            // both starting one; the new thread waits for mu_ at the top of loop until this block
            // ends.
            if (!draad_.joinable()) draad_ = std::jthread([this](std::stop_token st) { loop(st); });
        }
        cv_.notify_all();
    }

    // Waits for the tasks accepted before the call, not for an empty queue: with gezet_ at 5 and
    // gedaan_ at 3 it returns once gedaan_ reaches 5, even if a sixth was added meanwhile. Never
    // call it from inside a task: that task is counted as done only after it returns, so the wait
    // would not end.
    void wacht() {
        std::unique_lock lock(mu_);
        const uint64_t doel = gezet_;
        klaarCv_.wait(lock, [&] { return gedaan_ >= doel; });
    }

  private:
    static constexpr std::size_t kMax = 1000;

    void loop(std::stop_token st) {
        std::unique_lock lock(mu_);
        while (true) {
            // A stop request also ends this wait, so destruction does not hang on an empty queue.
            cv_.wait(lock, st, [&] { return !taken_.empty(); });
            // Checked before taking a task: whatever is still queued at a stop is discarded.
            if (st.stop_requested()) return;
            // Moved out before pop_front, which destroys the queue element.
            auto [zwak, taak] = std::move(taken_.front());
            taken_.pop_front();
            // Released so that a slow task blocks neither zet nor wacht, and a task may queue
            // another one.
            lock.unlock();
            // The shared pointer keeps the server alive for the length of the task. An exception
            // must not leave the task: it would escape the thread function and end the program.
            if (auto server = zwak.lock()) taak(*server);
            lock.lock();
            // Dropped tasks count too; otherwise wacht would wait forever for them.
            ++gedaan_;
            klaarCv_.notify_all();
        }
    }

    std::mutex mu_;  // guards taken_, gezet_, gedaan_ and the start of draad_
    std::condition_variable_any cv_;
    std::condition_variable_any klaarCv_;
    std::deque<std::pair<std::weak_ptr<const Server>, Taak>> taken_;
    // gedaan_ never passes gezet_. Tasks finish in queue order, so gedaan_ >= n means the first n
    // are finished.
    uint64_t gezet_ = 0, gedaan_ = 0;
    std::jthread draad_;  // last: stopped and joined before the rest goes
};

// One queue for the whole process, made on first use: tasks of different servers wait behind each
// other.
MailWachtrij& mailWachtrij() {
    static MailWachtrij w;
    return w;
}

}  // namespace

void naHetAntwoord(const Server& s, std::function<void(const Server&)> taak) {
    std::weak_ptr<const Server> zwak = s.weak_from_this();
    // A server without a shared owner (none in this program) cannot be kept
    // alive by the queue: its task runs at once.
    if (zwak.expired()) return taak(s);
    mailWachtrij().zet(std::move(zwak), std::move(taak));
}

void wachtOpMailwachtrij() {
    mailWachtrij().wacht();
}

// ---- routes ------------------------------------------------------------------------------------

NaFactor tweedeStap(const Server& s) {
    // Holds the server by reference, so the returned function must not outlive it.
    return [&s](http::Request& r, http::ResponseWriter& w, const store::Gebruiker& g, bool perMail) {
        naFactor(s, r, w, g, perMail);
    };
}

void routesAccount(Server& s) {
    // Open: the sign-in paths guard themselves (codes, the pending cookie, limiter rows).
    moet(s.route("GET /login/code", Bewaking::open, Baan::verzoek, op(s, loginCodeScherm)));
    // The handler only queues the making and mailing of the code; its redirect does not wait for
    // them.
    moet(s.route("POST /login/code", Bewaking::open, Baan::verzoek, op(s, loginCodeSturen)));
    moet(s.route("POST /login/code/verifieer", Bewaking::open, Baan::verzoek, op(s, loginCodeVerifieren)));
    moet(s.route("GET /login/2fa", Bewaking::open, Baan::mail, op(s, tfaScherm)));
    moet(s.route("POST /login/2fa", Bewaking::open, Baan::verzoek, op(s, tfaControleren)));
    moet(s.route("POST /login/2fa/klaar", Bewaking::open, Baan::verzoek, op(s, tfaKlaar)));
    moet(s.route("POST /login/2fa/opnieuw", Bewaking::open, Baan::mail, op(s, tfaOpnieuw)));
    moet(s.route("POST /login/2fa/kies", Bewaking::open, Baan::verzoek, op(s, tfaKies)));
    moet(s.route("GET /aanmelden", Bewaking::open, Baan::verzoek, op(s, aanmeldenScherm)));
    moet(s.route("POST /aanmelden", Bewaking::open, Baan::verzoek, op(s, aanmeldenVerifieer)));
    moet(s.route("GET /wachtwoord", Bewaking::open, Baan::verzoek, op(s, wachtwoordScherm)));
    moet(s.route("POST /wachtwoord", Bewaking::open, Baan::verzoek, op(s, wachtwoordSturen)));
    // Ends at /login without starting a session, unlike the code checks of /login/code/verifieer
    // and /aanmelden, which go on to naFactor.
    moet(s.route("POST /wachtwoord/opslaan", Bewaking::open, Baan::verzoek, op(s, wachtwoordOpslaan)));
    // Past the request limit each code page shows itself again, with what was typed.
    const std::pair<const char*, const char*> codePaginas[] = {{"/login/code", "login_code"},
                                                               {"/login/code/verifieer", "login_code"},
                                                               {"/wachtwoord", "wachtwoord"},
                                                               {"/wachtwoord/opslaan", "wachtwoord"},
                                                               {"/aanmelden", "aanmelden"}};
    // pagina is captured by value: the pointer refers to a string literal and stays valid after
    // codePaginas is gone.
    for (const auto& [pad, pagina] : codePaginas)
        teVeelPagina(s, pad, [&s, pagina](http::Request& r, http::ResponseWriter& w) { codeTeVeel(s, r, w, pagina); });
    // Every signed-in agent or administrator.
    moet(s.route("GET /welkom", Bewaking::agent, Baan::verzoek, op(s, welkomScherm)));
    // Stores the chosen method; until one is stored, naarWelkomOfHome keeps sending the user to
    // /welkom.
    moet(s.route("POST /welkom", Bewaking::agent, Baan::verzoek, op(s, welkomKiezen)));
    moet(s.route("GET /profiel", Bewaking::agent, Baan::verzoek, op(s, profielScherm)));
    moet(s.route("POST /profiel", Bewaking::agent, Baan::verzoek, op(s, profielOpslaan)));
    moet(s.route("POST /profiel/wachtwoord", Bewaking::agent, Baan::verzoek, op(s, profielWachtwoord)));
    moet(s.route("POST /profiel/taal", Bewaking::agent, Baan::verzoek, op(s, profielTaal)));
    moet(s.route("POST /profiel/foto", Bewaking::agent, Baan::verzoek, op(s, profielFoto)));
    moet(s.route("POST /profiel/foto/verwijderen", Bewaking::agent, Baan::verzoek, op(s, profielFotoVerwijderen)));
    moet(s.route("POST /profiel/tfa", Bewaking::agent, Baan::verzoek, op(s, profielTfa)));
    moet(s.route("POST /profiel/ai", Bewaking::agent, Baan::verzoek, op(s, profielAI)));
    moet(s.route("GET /avatar/{id}", Bewaking::agent, Baan::verzoek, op(s, avatarServe)));
    // The handler reads the user from the path value "id", so the name in the pattern must stay
    // the same.
    moet(s.route("POST /agents/{id}/uitnodigen", Bewaking::agent, Baan::mail, DeurRecht{"beheerder"},
                 op(s, uitnodigen)));
    moet(s.route("POST /agents/{id}/2fa-reset", Bewaking::agent, Baan::verzoek, op(s, agentTfaReset)));
}

}  // namespace orvanta::web
