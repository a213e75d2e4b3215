#include "notify/postrij.h"

#include <algorithm>
#include <optional>

#include "log/log.h"
#include "mail/store_omgeving.h"
#include "net/outside.h"
#include "store/postrij.h"
#include "store/store.h"

namespace orvanta::notify {

namespace {

// The longest the thread sleeps without a wake-up: a mail queued by another process on
// the same database (a restore, a tool) is not left for ever.
constexpr auto kHoogstensSlapen = std::chrono::minutes(5);
// How long a delivered or given-up mail stays for its page to tell.
constexpr auto kBewaren = std::chrono::days(7);

// Failures that no later attempt mends: nothing set up to send with, an address or a
// message refused for what it is.
bool blijvend(const Fout& f) {
    return f.is(FoutSoort::ongeldig) || f.is(FoutSoort::geweigerd) || f.is(FoutSoort::nietGevonden);
}

}  // namespace

Postrij::Postrij(store::Store& st, Opties opties)
    : st_(st), opties_(std::move(opties)), draad_([this](std::stop_token stop) { loop(stop); }) {
    store::ZetMailWekker(st_, this, [this] { Wek(); });
}

Postrij::~Postrij() {
    Stop();
}

void Postrij::Wek() {
    {
        std::lock_guard slot(mu_);
        gewekt_ = true;
    }
    cv_.notify_all();
}

void Postrij::Stop() {
    store::ZetMailWekker(st_, this, nullptr);
    draad_.request_stop();
    cv_.notify_all();
    if (draad_.joinable() && draad_.get_id() != std::this_thread::get_id()) draad_.join();
}

bool Postrij::werkEen(const std::stop_token& stop) {
    auto volgende = store::VolgendeMail(st_);
    if (!volgende) {
        log::Line("mailwachtrij lezen: " + volgende.error().tekst());
        leesFout_ = true;
        return false;
    }
    leesFout_ = false;
    if (!*volgende) return false;
    const store::UitgaandeMail& m = **volgende;
    const Leeg verstuurd = opties_.stuur(st_, m.Aan, m.Onderwerp, m.Tekst);
    // A send the stop cut off is no failure: the row stays as it was and goes after the restart.
    if (!verstuurd && stop.stop_requested()) return false;
    const std::string_view soort = m.Soort == "rapport"       ? mail::verzendsoort::Rapport
                                   : m.Soort == "probleem"    ? mail::verzendsoort::Probleem
                                   : m.Soort == "code"        ? mail::verzendsoort::Code
                                   : m.Soort == "uitnodiging" ? mail::verzendsoort::Uitnodiging
                                                              : std::string_view(m.Soort);
    mail::LegVerzendingVast(st_, soort, verstuurd);
    if (verstuurd) {
        store::LogBijFout(store::MailVerzonden(st_, m.ID), "mail " + std::to_string(m.ID) + " als verzonden merken");
        return true;
    }
    log::Line("mail (" + m.Soort + ") aan " + m.Aan + ": " + verstuurd.error().tekst());
    const int poging = static_cast<int>(m.Pogingen) + 1;
    std::optional<store::Moment> opnieuw;
    if (!blijvend(verstuurd.error()) && poging < kPogingen)
        opnieuw = st_.NuMoment() + opties_.wachtNaFout * (1 << (poging - 1));
    // The row keeps a code alone: a reason that names values keeps its plain class.
    const store::FoutReden reden = mail::VerzendReden(st_, verstuurd.error());
    const std::string code = reden.waarden.empty() ? reden.code : std::string(store::CodeVoorFout(verstuurd.error()));
    store::LogBijFout(store::MailMislukt(st_, m.ID, code, opnieuw),
                      "mislukte mail " + std::to_string(m.ID) + " vastleggen");
    return true;
}

void Postrij::loop(std::stop_token stop) {
    std::optional<store::Moment> opgeruimd;
    while (!stop.stop_requested()) {
        if (!opgeruimd || st_.NuMoment() - *opgeruimd > std::chrono::days(1)) {
            opgeruimd = st_.NuMoment();
            store::LogBijFout(store::RuimMailRijOp(st_, *opgeruimd - kBewaren), "mailwachtrij opruimen");
        }
        {
            // A stop ends a send that waits on the mail server at once, not after its time-out.
            net::StopOutsideCalls eindigt(stop);
            while (!stop.stop_requested() && werkEen(stop)) {
            }
        }
        auto slapen = std::chrono::duration_cast<std::chrono::milliseconds>(kHoogstensSlapen);
        // A queue that cannot be read is tried again after a while, not in a loop.
        if (leesFout_)
            slapen = std::chrono::seconds(5);
        else if (auto op = store::VolgendeMailOp(st_); op && *op)
            slapen = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(**op - st_.NuMoment()),
                                std::chrono::milliseconds(0), slapen);
        std::unique_lock slot(mu_);
        cv_.wait_for(slot, stop, slapen, [this] { return gewekt_; });
        gewekt_ = false;
    }
}

}  // namespace orvanta::notify
