#include "ai/voorstelwerker.h"

#include <condition_variable>

#include "ai/concept.h"
#include "ai/config.h"
#include "log/log.h"
#include "net/outside.h"
#include "store/aiindex.h"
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
    auto ids = store::TicketsVoorVoorstel(st, vanaf, 2);
    store::LogBijFout(ids, "[ai] tickets voor een voorstel");
    if (!ids) return {};
    std::vector<store::Ticket> tickets;
    for (int64_t id : *ids)
        if (auto t = store::HaalID(st, id)) tickets.push_back(std::move(*t));
    return tickets;
}

void meldMisluktePoging(store::Store& st, int64_t ticketID, const Fout& f) {
    store::LogBijFout(store::TelGeweigerdePoging(st, ticketID, f.tekst()), "[ai] geweigerde poging bewaren");
}

void wisPoging(store::Store& st, int64_t ticketID) {
    store::LogBijFout(store::WisPogingen(st, ticketID), "[ai] pogingen wissen");
}

int Voorsteller::VerwerkVoorstellen(store::Store& st, std::stop_token stop) {
    // External models get no automatic suggestions: nothing of a ticket leaves unasked.
    if (LeesConfig(st).Extern()) return 0;
    std::unique_lock slot(mu_, std::try_to_lock);
    if (!slot.owns_lock()) return 0;
    if (!VoorstelAan(st) || klok_() < pauzeTot_) return 0;
    int gemaakt = 0;
    for (const store::Ticket& t : openstaand(st)) {
        if (stop.stop_requested()) break;
        auto c = Voorstel(st, t, stop);
        // A call ended by the stop says nothing about the model: no pause, no refused attempt.
        if (stop.stop_requested()) break;
        if (c) {
            store::LogBijFout(store::MarkeerConceptAutomatisch(st, t.ID), "[ai] voorstel markeren");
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
          net::StopOutsideCalls eindigt(stop);
          std::mutex mu;
          std::condition_variable_any cv;
          std::unique_lock slot(mu);
          while (!cv.wait_for(slot, stop, periode, [] { return false; }), !stop.stop_requested())
              voorsteller_.VerwerkVoorstellen(st, stop);
      }) {}

std::unique_ptr<VoorstelWerker> StartVoorstelWorker(store::Store& st, std::chrono::milliseconds periode) {
    return std::make_unique<VoorstelWerker>(st, periode);
}

}  // namespace orvanta::ai
