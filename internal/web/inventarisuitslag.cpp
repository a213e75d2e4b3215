/*
 * Joins the step of a run in progress with the stored state of the last one, and puts its codes
 * into the reader's language. The two are independent: the step is filled in even when no state
 * can be read. Counts depend on the moment of the last success and not on the outcome, so they can
 * stand beside a later failure.
 */
#include "web/inventarisuitslag.h"

#include "inventaris/inventaris.h"
#include "store/toestand.h"
#include "web/paginabericht.h"
#include "web/web.h"

namespace orvanta::web {

InventarisUitslag inventarisUitslag(const Server& s, const http::Request& r) {
    InventarisUitslag uit{.stap = inventaris::HuidigeStap()};
    const auto t = store::HaalToestand(s.db(), store::toestand::Inventaris);
    if (!t) return uit;
    const store::ToestandWaarden waarden = store::LeesWaarden(t->Waarde);
    uit.laatst = t->GeluktOp;
    // A moment taken over from an older version comes without its counts.
    if (!t->GeluktOp.empty() && waarden.contains("nieuw")) {
        uit.resultaat = codeMetWaarden(s, r, inventaris::ToestandKlaar, waarden);
        uit.intune = codeMetWaarden(s, r, "inventaris.toestand_intune", waarden);
        if (waarden.contains("met_serie"))
            uit.serienummers = codeMetWaarden(s, r, "inventaris.serienummers_van", waarden);
    }
    if (t->Soort == store::ToestandSoort::fout) {
        uit.fout = codeMetWaarden(s, r, t->Code, {});
    } else if (t->Soort == store::ToestandSoort::ok) {
        const auto advies = waarden.find("advies");
        if (advies != waarden.end()) uit.fout = codeMetWaarden(s, r, advies->second, waarden);
        // Advice and the cut-off notice can both apply; they then share one field, parted by a
        // space.
        if (waarden.contains("afgekapt"))
            uit.fout += (uit.fout.empty() ? "" : " ") + codeMetWaarden(s, r, inventaris::AdviesAfgekapt, {});
    }
    return uit;
}

}  // namespace orvanta::web
