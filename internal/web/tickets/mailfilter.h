// Mail filters made from a ticket, and the system-address mark.
//
// From a ticket that unwanted mail produced, an administrator or the service
// manager of the ticket's team marks the caller's address as a system address,
// makes intake filters on the sender and/or the subject after a trial run over
// the last 30 days, and may move this ticket or all tickets those filters catch
// to the trash. Administrators remove filters and switch the mark from the
// settings and user pages.
//
// Every function may be called from any handler thread; nothing here keeps state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "http/http.h"
#include "i18n/catalogus.h"
#include "store/intake.h"
#include "store/store.h"
#include "store/ticket.h"

namespace orvanta::web {

class Server;

// The filters a form asks for: a sender-only filter when "negeer_afzender" is exactly "1"
// and the trimmed "afzender" is not empty, then a subject-only filter likewise for
// "negeer_onderwerp" and "onderwerp". Never one filter with both patterns.
std::vector<store::MailFilter> gekozenFilters(const http::Values& v);

// The trial hits: tickets outside the trash made in the last 30 days, highest id first, that
// at least one filter matches with the caller address as sender. Only ID, Nummer, Onderwerp,
// MelderEmail, TeamID and ToegewezenID are filled. No filters, or a read that fails (logged):
// no hits.
std::vector<store::Ticket> mailFilterTreffers(store::Store& db, const std::vector<store::MailFilter>& filters);

// The trial run's fragment: the count in its plural form and up to 6 hits, all escaped.
std::string proefHtml(const i18n::Catalogus& talen, std::string_view taal, const std::vector<store::Ticket>& treffers);

// GET /tickets/{nummer}/mailfilter/proef
void mailFilterProef(const Server& s, http::Request& r, http::ResponseWriter& w);
// POST /tickets/{nummer}/mailfilter
void mailFilterMaken(const Server& s, http::Request& r, http::ResponseWriter& w);
// POST /instellingen/mailfilter/{id}/weg
void mailFilterWeg(const Server& s, http::Request& r, http::ResponseWriter& w);
// POST /gebruikers/{id}/systeemadres
void melderSysteemadres(const Server& s, http::Request& r, http::ResponseWriter& w);

void routesMailFilter(Server& s);

}  // namespace orvanta::web
