// Mailboxes as the mail intake and the mailbox forms write them: the record of
// handled messages per mailbox, each mailbox's last check, its sealed password,
// and the rows the forms add, change and remove.
// Each operation takes the store first; see store.h for the helpers they use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fout/fout.h"
#include "store/intake.h"

namespace orvanta::sqlite {
class Database;
}

namespace orvanta::store {

class Store;

// -- handled messages (table mail_messages, unique per mailbox and Message-ID)
// Whether the message was recorded as handled for this mailbox.
Uitkomst<bool> BerichtBekend(Store& st, int64_t accountID, std::string_view messageID);
// Records the message as handled; a record already there is left alone. Call it inside the
// transaction that stores what the message became, so that both or neither are kept.
Leeg LegBerichtVast(Store& st, int64_t accountID, std::string_view messageID);

// -- what the intake writes of a mailbox
// The mailbox's password, unsealed; empty when none is stored.
Uitkomst<std::string> MailWachtwoord(Store& st, int64_t accountID);
// laatste_controle = now, laatste_fout = the text (NULL when empty).
Leeg ZetPostbusStatus(Store& st, int64_t accountID, std::string_view fout);
// A ticket in status "wacht" goes to "in_behandeling"; any other status stays. updated_at is
// stamped either way.
Leeg HervatTicket(Store& st, int64_t ticketID);

// -- the mailbox forms
struct PostbusVelden {
    std::string Adres;
    std::string Protocol;  // graph, imap or pop3; the table refuses others
    std::string Host;
    int64_t Poort = 0;
    bool SSL = false;
    bool CertOverslaan = false;
    std::string Gebruiker;
    // The server whose Authentication-Results verdict counts (its authserv-id), when it is
    // not the mailbox server itself; empty: that server. A host name, at most 253 characters.
    std::string Controleur;
};
// A new active mailbox without team and of kind "storing"; a non-empty password is sealed.
// Mailbox ids are never given twice, also not after the highest was removed.
Uitkomst<int64_t> VoegPostbusToe(Store& st, const PostbusVelden& v, std::string_view wachtwoord);
// A Microsoft 365 mailbox by address; team 0 or less: none.
Uitkomst<int64_t> VoegGraphPostbusToe(Store& st, std::string_view adres, int64_t teamID);
// The fields of `v` and laatste_fout cleared; geenRijen for an unknown id.
Leeg WijzigPostbus(Store& st, int64_t id, const PostbusVelden& v);
// Seals and stores the password (never trimmed).
Leeg ZetPostbusWachtwoord(Store& st, int64_t id, std::string_view wachtwoord);
Leeg ZetPostbusActief(Store& st, int64_t id, bool actief);
// Switches the mailbox off, and with a Microsoft 365 row the link's mail with it
// (ms_mail_aan "0"; graph_mailbox emptied when it names this address, any case), in one
// transaction: all of it is written or nothing. geenRijen for an unknown id.
[[nodiscard]] Leeg VerbreekPostbus(Store& st, int64_t id);
// Removes the mailbox with its handled-message records and its intake cut-off
// (mail_vanaf_<id>) in one transaction. An unknown id is no error.
Leeg VerwijderPostbus(Store& st, int64_t id);
Leeg ZetPostbusTeam(Store& st, int64_t id, int64_t teamID);           // 0 or less: none
Leeg ZetPostbusSoort(Store& st, int64_t id, std::string_view soort);  // not a ticket kind: "storing"
// The mailbox with this address (case-insensitive), when there is one.
Uitkomst<std::optional<int64_t>> PostbusVoorAdres(Store& st, std::string_view adres);

}  // namespace orvanta::store
