#include "ai/voorstelwerker.h"

#include <condition_variable>

#include "ai/concept.h"
#include "ai/config.h"
#include "log/log.h"
#include "store/store.h"
#include "store/tickets.h"

namespace orvanta::ai {
namespace {

constexpr auto kPauze = std::chrono::seconds(300);

}  // namespace

bool VoorstelAan(store::InstellingLezer& st) {
    return st.Instelling(store::inst::AiVoorstel) == "1";
}

std::vector<store::Ticket> openstaand(store::Store& st) {
    const std::string vanaf = st.Instelling(store::inst::AiVoorstelVanaf);
    if (vanaf.empty()) return {};
    std::vector<int64_t> ids;
    auto gelezen = st.Lees([&](sqlite::Database& db) -> Leeg {
        auto q = PROBEER(
            db.query("SELECT t.id FROM tickets t WHERE t.status IN ('nieuw', 'in_behandeling') AND t.created_at >= ? "
                     "AND NOT EXISTS (SELECT 1 FROM comments c WHERE c.ticket_id = t.id) "
                     "AND NOT EXISTS (SELECT 1 FROM ai_drafts d WHERE d.ticket_id = t.id) "
                     "AND NOT EXISTS (SELECT 1 FROM ai_draft_pogingen p WHERE p.ticket_id = t.id AND p.pogingen >= 1) "
                     "AND NOT EXISTS (SELECT 1 FROM users u WHERE u.systeemadres = 1 "
                     "AND lower(u.email) = lower(coalesce(t.melder_email, ''))) "
                     "ORDER BY t.created_at, t.id LIMIT 2",
                     vanaf));
        return q.each([&](const sqlite::Statement& r) { ids.push_back(r.columnInt(0)); });
    });
    store::LogBijFout(gelezen, "[ai] tickets voor een voorstel");
    if (!gelezen) return {};
    std::vector<store::Ticket> tickets;
    for (int64_t id : ids)
        if (auto t = store::HaalID(st, id)) tickets.push_back(std::move(*t));
    return tickets;
}

void meldMisluktePoging(store::Store& st, int64_t ticketID, const Fout& f) {
    store::LogBijFout(st.Schrijf([&](sqlite::Database& db) {
        return db.run(
            "INSERT INTO ai_draft_pogingen (ticket_id, pogingen, laatste_fout, laatste_poging) "
            "VALUES (?, 1, ?, ?) ON CONFLICT(ticket_id) DO UPDATE SET pogingen = pogingen + 1, "
            "laatste_fout = excluded.laatste_fout, laatste_poging = excluded.laatste_poging",
            ticketID, f.tekst(), st.Nu());
    }),
                      "[ai] geweigerde poging bewaren");
}

void wisPoging(store::Store& st, int64_t ticketID) {
    store::LogBijFout(st.Schrijf([&](sqlite::Database& db) {
        return db.run("DELETE FROM ai_draft_pogingen WHERE ticket_id = ?", ticketID);
    }),
                      "[ai] pogingen wissen");
}

int Voorsteller::VerwerkVoorstellen(store::Store& st) {
    // External models get no automatic suggestions: nothing of a ticket leaves unasked.
    if (LeesConfig(st).Extern()) return 0;
    std::unique_lock slot(mu_, std::try_to_lock);
    if (!slot.owns_lock()) return 0;
    if (!VoorstelAan(st) || klok_() < pauzeTot_) return 0;
    int gemaakt = 0;
    for (const store::Ticket& t : openstaand(st)) {
        auto c = Voorstel(st, t);
        if (c) {
            store::LogBijFout(st.Schrijf([&](sqlite::Database& db) {
                return db.run("UPDATE ai_drafts SET automatisch = 1 WHERE ticket_id = ?", t.ID);
            }),
                              "[ai] voorstel markeren");
            wisPoging(st, t.ID);
            ++gemaakt;
        } else if (Tegengehouden(c.error())) {
            meldMisluktePoging(st, t.ID, c.error());
        } else {
            log::Line("[ai] voorstel voor ticket " + t.Nummer + " mislukt, vijf minuten pauze: " + c.error().tekst());
            pauzeTot_ = klok_() + kPauze;
            break;
        }
    }
    return gemaakt;
}

VoorstelWerker::VoorstelWerker(store::Store& st, std::chrono::milliseconds periode)
    : draad_([this, &st, periode](std::stop_token stop) {
          std::mutex mu;
          std::condition_variable_any cv;
          std::unique_lock slot(mu);
          while (!cv.wait_for(slot, stop, periode, [] { return false; }), !stop.stop_requested())
              voorsteller_.VerwerkVoorstellen(st);
      }) {}

std::unique_ptr<VoorstelWerker> StartVoorstelWorker(store::Store& st, std::chrono::milliseconds periode) {
    return std::make_unique<VoorstelWerker>(st, periode);
}

}  // namespace orvanta::ai
