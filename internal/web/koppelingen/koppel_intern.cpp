/*
 * Helpers for the pages of this area: the check of the right, a setting saved with its failure
 * only logged, the text of a mailbox's last outcome, and the sign-in address.
 */
#include "web/koppelingen/koppel_intern.h"

#include "graph/graph.h"
#include "i18n/schermteksten.h"
#include "mail/intake.h"
#include "store/instellingcatalogus.h"
#include "store/teams.h"
#include "web/paginabericht.h"
#include "web/storefout.h"
#include "web/web.h"

namespace orvanta::web {

bool magKoppelingen(const Server& s, http::ResponseWriter& w, const http::Request& r) {
    return magOfWeiger(w, store::Mag(s.db(), "koppelingen.beheren", s.gebruikerUit(r)),
                       i18n::foutmelding::AlleenBeheerder);
}

void zetInstellingGelogd(store::Store& db, const store::InstellingDef& def, std::string_view waarde) {
    store::LogBijFout(db.ZetInstelling(def, waarde), "instelling " + std::string(def.sleutel));
}

std::string postbusMelding(const Server& s, const http::Request& r, std::string_view laatsteFout) {
    store::ToestandWaarden melding = store::LeesWaarden(laatsteFout);
    const auto code = melding.find("code");
    // Anything but the set-aside notice is shown as an ordinary code, without values of its own.
    if (code == melding.end() || code->second != mail::OpzijMelding) return codeMetWaarden(s, r, laatsteFout, {});
    // The limits are in bytes; shifting by 20 gives whole mebibytes for the sentences that name a
    // size.
    const store::ToestandWaarden maten{{"mb_bericht", std::to_string(mail::kMaxBericht >> 20)},
                                       {"mb_regel", std::to_string(mail::kMaxRegel >> 20)}};
    std::string redenen;
    // Apart from "code" and "n", each key is a reason and its value a count. Two reasons with
    // counts 2 and 1 become "2 × first; 1 × second", while "n" goes into the sentence around them.
    for (const auto& [reden, aantal] : melding) {
        if (reden == "code" || reden == "n") continue;
        redenen += (redenen.empty() ? "" : "; ") + aantal + " × " + codeMetWaarden(s, r, reden, maten);
    }
    return codeMetWaarden(s, r, mail::OpzijMelding, {{"n", melding["n"]}, {"redenen", redenen}});
}

std::string loginBasis(store::Store& db) {
    return db.InstellingOf(store::inst::GraphLogin, graph::kStandaardLogin);
}

}  // namespace orvanta::web
