// Ticket changes: one partial change becomes one UPDATE, with the deadlines
// kept right around a wait, a history line, and the assignment hook.
#include <cmath>
#include <cstdlib>

#include "store/event.h"
#include "store/kalender.h"
#include "store/reacties.h"
#include "store/store.h"
#include "store/tekstbewerking.h"
#include "store/tickets.h"
#include "store/tickets_intern.h"
#include "store/ticketstatus.h"

namespace orvanta::store {

namespace chr = std::chrono;

void Store::ZetBijToewijzing(ToewijzingsHook hook) {
    std::shared_ptr<const ToewijzingsHook> nieuw;
    if (hook) nieuw = std::make_shared<const ToewijzingsHook>(std::move(hook));
    bijToewijzing_.store(std::move(nieuw));
}

std::shared_ptr<const Store::ToewijzingsHook> Store::bijToewijzing() const {
    return bijToewijzing_.load();
}

void Store::Achtergrond(std::function<void()> taak) {
    taken_.Start(std::move(taak));
}

namespace {

// A deadline moved on by the working minutes of a wait. Empty stays NULL; a
// text that is no time is kept as it is.
std::optional<std::string> schuifOp(const std::string& deadline, int64_t minuten, const sla::Kalender& kalender) {
    if (deadline.empty()) return std::nullopt;
    const auto moment = LeesTijd(deadline);
    if (!moment) return deadline;
    return TijdTekst(kalender.Plus(*moment, minuten));
}

// The history line of a change: code "gewijzigd" with a value per changed part, in the
// order the line shows them; empty when nothing it reports changed.
std::string beschrijfWijziging(const Ticket& huidig, const Wijziging& w) {
    GeschiedenisRegel regel{"gewijzigd", {}};
    if (!w.Status.empty() && w.Status != StatusTekst(huidig.Status)) regel.waarden.emplace_back("status", w.Status);
    if (w.Prioriteit > 0 && w.Prioriteit != huidig.Prioriteit)
        regel.waarden.emplace_back("prioriteit", std::to_string(w.Prioriteit));
    if (w.Soort != huidig.Soort && IsTicketSoort(w.Soort)) regel.waarden.emplace_back("soort", w.Soort);
    if (w.Toegewezen && *w.Toegewezen != huidig.ToegewezenID) regel.waarden.emplace_back("toegewezen", "");
    if (w.GeplandOp) regel.waarden.emplace_back("gepland", "");
    if (w.Deadline && !w.Reden.empty()) regel.waarden.emplace_back("uitgesteld", w.Reden);
    return regel.waarden.empty() ? std::string() : CodeRegel(regel);
}

// One SET clause with its value (NULL when absent).
struct Zet {
    std::string kolom;
    std::optional<std::string> tekst;
    std::optional<int64_t> getal;
};

}  // namespace

Leeg Wijzig(Store& opslag, int64_t id, int64_t actor, const Wijziging& w) {
    // A priority outside 1..3 would be stored and then read differently by the
    // sort order, the reports and the deadline rules.
    if (w.Prioriteit > 3) return fout("de prioriteit moet 1, 2 of 3 zijn", FoutSoort::ongeldig);

    // Settings and the calendar are read before the write connection is held.
    const sla::Kalender kalender = Kalender(opslag);
    const bool automatisch = TermijnenAutomatisch(opslag);
    const Moment nu = opslag.NuMoment();
    const std::string nuTekst = TijdTekst(nu);

    bool zelfGezien = false;
    bool geschreven = false;
    Ticket huidig;
    // The read and the write run in one transaction, so a concurrent change
    // cannot slip in between what was read and what is written.
    auto r = opslag.Transactie([&](sqlite::Database& db) -> Leeg {
        huidig = PROBEER(haalID(db, id));
        std::vector<Zet> zet;

        // Entering the wait.
        const bool wordtWacht = IsStatus(w.Status, TicketStatus::wacht),
                   wasWacht = huidig.Status == TicketStatus::wacht;
        if (wordtWacht && !wasWacht) zet.push_back({"gepauzeerd_op", nuTekst, {}});

        // Leaving the wait: the deadlines move on by the working minutes waited.
        bool hervat = false;
        if (!w.Status.empty() && !wordtWacht && wasWacht && !huidig.GepauzeerdOp.empty()) {
            hervat = true;
            const auto pauze = LeesTijd(huidig.GepauzeerdOp);
            // A pause moment that cannot be read shifts nothing; the pause ends all the same.
            const int64_t minuten = pauze ? kalender.Tussen(*pauze, nu) : 0;
            zet.push_back({"reactie_vervalt_op", schuifOp(huidig.ReactieVervalt, minuten, kalender), {}});
            zet.push_back({"oplossing_vervalt_op", schuifOp(huidig.OplossingVervalt, minuten, kalender), {}});
            zet.push_back({"gepauzeerd_op", std::nullopt, {}});
            if (pauze) {
                const int64_t bestaand =
                    PROBEER(db.queryInt("SELECT coalesce(wacht_seconden, 0) FROM tickets WHERE id = ?", id));
                const int64_t seconden = chr::duration_cast<chr::seconds>(nu - *pauze).count();
                zet.push_back({"wacht_seconden", {}, bestaand + seconden});
            }
        }

        // Status, written also when it is the current one.
        if (!w.Status.empty()) {
            zet.push_back({"status", w.Status, {}});
            if (IsStatus(w.Status, TicketStatus::gesloten)) zet.push_back({"gesloten_op", nuTekst, {}});
            if (IsStatus(w.Status, TicketStatus::opgelost)) zet.push_back({"opgelost_op", nuTekst, {}});
        }

        // Priority, with the automatic deadlines that still stand as computed at creation.
        if (w.Prioriteit > 0) {
            zet.push_back({"prioriteit", {}, w.Prioriteit});
            const auto gemaakt = parseTicketTijd(huidig.CreatedAt);
            if (gemaakt && !hervat && w.Prioriteit != huidig.Prioriteit && automatisch) {
                auto herbereken = [&](std::string_view soort, const std::string& kolom, const std::string& deadline) {
                    const auto bestaand = parseTicketTijd(deadline);
                    if (!bestaand) return;
                    const Moment oud = kalender.Plus(*gemaakt, TermijnMinuten(opslag, soort, huidig.Prioriteit));
                    if (chr::abs(*bestaand - oud) > chr::seconds{60}) return;  // set by hand or moved by a wait
                    zet.push_back(
                        {kolom, TijdTekst(kalender.Plus(*gemaakt, TermijnMinuten(opslag, soort, w.Prioriteit))), {}});
                };
                herbereken("reactie", "reactie_vervalt_op", huidig.ReactieVervalt);
                if (!w.Deadline) herbereken("oplossing", "oplossing_vervalt_op", huidig.OplossingVervalt);
            }
        }

        if (w.Soort != huidig.Soort && IsTicketSoort(w.Soort)) zet.push_back({"soort", w.Soort, {}});

        if (w.Toegewezen) {
            const int64_t nieuw = *w.Toegewezen;
            zet.push_back({"toegewezen_id", {}, nieuw > 0 ? std::optional<int64_t>(nieuw) : std::nullopt});
            if (nieuw != huidig.ToegewezenID) {
                zet.push_back({"toegewezen_sinds", nuTekst, {}});
                if (nieuw > 0 && nieuw == actor) zelfGezien = true;
            }
        }

        if (w.GeplandOp) {
            zet.push_back({"gepland_op", nietLeeg(*w.GeplandOp) ? std::optional(*w.GeplandOp) : std::nullopt, {}});
        }
        // Given last, so it wins over the shift of a wait.
        if (w.Deadline) {
            zet.push_back(
                {"oplossing_vervalt_op", nietLeeg(*w.Deadline) ? std::optional(*w.Deadline) : std::nullopt, {}});
        }

        if (zet.empty()) return {};
        zet.push_back({"updated_at", nuTekst, {}});

        std::string sql = "UPDATE tickets SET ";
        for (std::size_t i = 0; i < zet.size(); ++i) sql += (i ? ", " : "") + zet[i].kolom + " = ?";
        sql += " WHERE id = ?";
        auto st = PROBEER(db.prepare(sql));
        int k = 0;
        for (const auto& z : zet) {
            if (z.tekst) {
                st.bind(++k, *z.tekst);
            } else if (z.getal) {
                st.bind(++k, *z.getal);
            } else {
                st.bind(++k, sqlite::Null{});
            }
        }
        st.bind(++k, id);
        PROBEER(st.run());
        geschreven = true;

        if (const std::string tekst = beschrijfWijziging(huidig, w); !tekst.empty()) {
            logEvent(db, id, "gewijzigd", tekst);
        }
        return {};
    });

    // Whoever takes a ticket has seen it, also when the change failed.
    if (zelfGezien) SchrijfTicketGezien(opslag, actor, id);
    if (!r) return r;

    if (geschreven && w.Toegewezen && *w.Toegewezen > 0 && *w.Toegewezen != huidig.ToegewezenID &&
        *w.Toegewezen != actor) {
        if (auto hook = opslag.bijToewijzing(); hook && *hook) (*hook)(id, *w.Toegewezen);
    }
    return {};
}

}  // namespace orvanta::store
