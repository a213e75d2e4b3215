// The report mail of the report schedules: the Dutch plain-text summary of the
// report figures (`RapportTekst`), its sending to every address of a schedule
// (`VerstuurRapport`) and the step of the notification pass that sends the
// schedules that are due (`geplandeRapporten`).
//
// The mail is Dutch whatever the languages of the desk. Its period ends
// yesterday in the desk's time zone and covers the schedule's Periode in days.
// Every function may run in any task: the pass calls them one schedule after
// the other, and the report page's send-now calls VerstuurRapport in its request.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "fout/fout.h"
#include "notify/bezorging.h"
#include "sla/sla.h"
#include "store/rapportplanning.h"

namespace orvanta::store {
class Store;
}

namespace orvanta::notify {

// Sends one plain-text mail to one address; the error is the mail route's own. The
// desk sends through stuurMail; tests give their own.
using Verzender =
    std::function<Leeg(store::Store&, std::string_view adres, std::string_view onderwerp, std::string_view tekst)>;

// Hours as the report mail shows them: "–" for 0 or less, "30 min" below an
// hour, "2,5 uur" below a day, then "1 dag 6 uur" or "2 dagen 2 uur".
std::string uren(double uur);

struct RapportMail {
    std::string Onderwerp;
    std::string Tekst;
};

// The mail of a schedule at `nu`. Errors: the report's own, and "het team van
// deze planning bestaat niet meer" for a team that is gone (its mail would
// otherwise show an empty report as if nothing happened).
Uitkomst<RapportMail> RapportTekst(store::Store& st, sla::Moment nu, const store::RapportPlanning& p);

// The stored form of a send's failure: a code the report page shows in its reader's
// language (the failure's own text goes to the log).
std::string RapportFoutCode(const Fout& fout);

// Sends the schedule's mail to each of its addresses, one mail each; a failed
// address does not stop the others. Errors: "er staan geen ontvangers in",
// RapportTekst's, or the failures as "<address>: <error>" joined by "; ".
Leeg VerstuurRapport(store::Store& st, sla::Moment nu, const store::RapportPlanning& p,
                     const Verzender& stuur = stuurMail);

// Send now: puts the schedule's mail for each of its addresses in the desk's mail queue
// under the key RapportSleutel(p), for the mail worker to deliver; returns at once.
// Errors, with nothing queued: "er staan geen ontvangers in", "geen mailverzending
// ingesteld" when no way out is set up, RapportTekst's, and the queue's own.
Leeg ZetRapportInRij(store::Store& st, sla::Moment nu, const store::RapportPlanning& p);
// The key under which the mail queue keeps a schedule's sent-now mails (store/postrij.h).
std::string RapportSleutel(int64_t planningID);

// One pass over the schedules: each one due at `nu` is sent, and the attempt is
// recorded with its error, so that a failure shows on the report page and waits
// for the next moment. The attempt is recorded before the mail goes out: when
// that record cannot be written the schedule is skipped, rather than mailed
// again at every pass. A failed read is logged and skips what it concerns.
void geplandeRapporten(store::Store& st, sla::Moment nu, const Verzender& stuur = stuurMail);

}  // namespace orvanta::notify
