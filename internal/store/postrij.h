// The desk's outgoing mail queue: mails a page hands over (a report sent now, a problem's
// notices, a sign-in code, an invitation) wait here until the mail worker (notify/postrij.h)
// has delivered them, so that neither the page, a client that leaves, nor a stop loses one.
// A page puts its mails in with its own writes, in its own transaction when it runs one;
// the worker takes them oldest first.
//
// Texts may carry a sign-in code or an invitation link: they are stored sealed and emptied
// once the mail went out. Rows stay a week after their last attempt, so that a page can say
// what became of its mail; then they go.
//
// Any thread may call these.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fout/fout.h"
#include "store/tijd.h"

namespace orvanta::store {

class Store;

// One mail to send.
struct UitgaandeMail {
    int64_t ID = 0;
    std::string Soort;  // what kind of mail: "rapport", "probleem", "code", "uitnodiging"
    std::string Aan;
    std::string Onderwerp;
    std::string Tekst;
    int64_t Pogingen = 0;  // attempts made before this one
};

// What became of the mails a page last put in under one key.
struct MailStand {
    int64_t Wacht = 0;
    int64_t Verzonden = 0;
    int64_t Mislukt = 0;
    std::string Fout;  // the catalogue code of the last failure; empty when none failed
    bool Leeg() const { return Wacht + Verzonden + Mislukt == 0; }
};

// One mail a page hands over.
struct NieuweMail {
    std::string Aan;
    std::string Onderwerp;
    std::string Tekst;
};

// Puts the mails in the queue as one batch under `sleutel` (who asks after them:
// "rapport:12", "code:7"); returns the batch's number (0 for no mails). Inside the caller's
// transaction when it runs one, and wakes the worker. Errors: the database's, and "mail
// verzegelen mislukt" when a text cannot be sealed (nothing is queued then).
[[nodiscard]] Uitkomst<int64_t> ZetMailsInRij(Store& st, std::string_view soort, std::string_view sleutel,
                                              const std::vector<NieuweMail>& mails);

// Runs `werk` (a page's writes, which give the mails they cause) and queues those mails as
// one batch under `sleutel`, all in one transaction: the writes and their mails stand or fall
// together. Returns the batch's number (0 when `werk` gave no mails). `werk`'s error rolls
// everything back and is returned unchanged.
[[nodiscard]] Uitkomst<int64_t> SchrijfMetMails(Store& st, std::string_view soort, std::string_view sleutel,
                                                const std::function<Uitkomst<std::vector<NieuweMail>>()>& werk);

// The oldest waiting mail whose time has come, its text opened; none when none is due.
[[nodiscard]] Uitkomst<std::optional<UitgaandeMail>> VolgendeMail(Store& st);
// When the next waiting mail is due; none when nothing waits.
[[nodiscard]] Uitkomst<std::optional<Moment>> VolgendeMailOp(Store& st);
// A delivered mail: its text is emptied.
[[nodiscard]] Leeg MailVerzonden(Store& st, int64_t id);
// A failed attempt with the failure's catalogue code: tried again at `opnieuw`, or, without
// one, given up (its text emptied).
[[nodiscard]] Leeg MailMislukt(Store& st, int64_t id, std::string_view code, std::optional<Moment> opnieuw);

// The state of the last batch under `sleutel`; empty when there is none.
[[nodiscard]] Uitkomst<MailStand> MailStandVan(Store& st, std::string_view sleutel);

// Removes delivered and given-up mails whose last attempt lies before `voor`.
[[nodiscard]] Leeg RuimMailRijOp(Store& st, Moment voor);

// What the worker `eigenaar` gives to be woken when a mail is queued; the last one set is
// woken. An empty function unsets it, only when `eigenaar` set it. The worker of this store
// sets it at start and unsets it when it stops.
void ZetMailWekker(Store& st, const void* eigenaar, std::function<void()> wek);

}  // namespace orvanta::store
