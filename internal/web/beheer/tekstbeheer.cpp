/*
 * Handles two posts of the settings page: saving a message text, and setting the notification
 * choices of staff back to those of their roles. Both check a right first and report through a
 * redirect whose "melding" value tells the page what to show. A saved text with unknown
 * placeholders is kept, and the redirect then carries a warning about them.
 */
#include "web/beheer/tekstbeheer.h"

#include "log/log.h"
#include "store/berichten.h"
#include "store/meldingen.h"
#include "store/teams.h"
#include "store/teksten.h"
#include "web/gebieden.h"
#include "web/kader.h"
#include "web/melderbericht.h"
#include "web/storefout.h"
#include "web/web.h"

namespace orvanta::web {

void berichtenOpslaan(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!magOfWeiger(w, store::Mag(s.db(), "instellingen.beheren", s.gebruikerUit(r)), "Alleen een beheerder kan dit."))
        return;
    const http::Form* form = leesFormulier(r, w);
    if (!form) return;
    const http::Values& v = form->values;
    // Team 0 stands for the general text, also when the field is missing or does not parse.
    const int64_t team = atoi(v.Get("team_id")).value_or(0);
    const std::string onderwerp(v.Get("onderwerp")), tekst(v.Get("tekst")), sleutel(v.Get("sleutel"));
    // Without a key there is no text to store; the audit line, the warning and the redirect still
    // follow.
    if (!sleutel.empty()) {
        auto gezet =
            store::ZetBericht(s.db(), v.Get("soort"), sleutel, team, onderwerp, tekst, v.Get("actief") == "on");
        if (!gezet) {
            return storeFout(w, gezet.error(), "berichttekst " + sleutel + " opslaan");
        }
    }
    s.audit(r, "bericht.opgeslagen", "bericht", 0, sleutel);
    // Comes back empty when there is nothing to warn about. It must stand before "#berichten",
    // since what follows the # is not sent to the server.
    const std::string waarschuwing = waarschuwingVraag(s, r, onbekendeVariabelenTekst(onderwerp, tekst));
    if (team > 0)
        return naar(w, r,
                    "/instellingen?melding=bericht&bericht_team=" + std::to_string(team) + waarschuwing + "#berichten");
    naar(w, r, "/instellingen?melding=bericht" + waarschuwing + "#berichten");
}

void meldingenGelijkzetten(const Server& s, http::Request& r, http::ResponseWriter& w) {
    if (!magOfWeiger(w, store::Mag(s.db(), "meldingen.instellen", s.gebruikerUit(r)),
                     "Je mag de meldingen niet instellen."))
        return;
    // No form is read, so posted fields have no influence. The number is only checked for an error
    // here.
    auto aantal = store::ZetMeldingsregelsGelijk(s.db());
    if (!aantal) {
        return storeFout(w, aantal.error(), "meldingen gelijkzetten");
    }
    naar(w, r, "/instellingen?melding=gelijk#meldingen");
}

void routesTekstbeheer(Server& s) {
    moet(s.route("POST /instellingen/berichten", Bewaking::agent, Baan::verzoek, op(s, berichtenOpslaan)));
    moet(s.route("POST /instellingen/meldingen/gelijkzetten", Bewaking::agent, Baan::verzoek,
                 op(s, meldingenGelijkzetten)));
}

}  // namespace orvanta::web
