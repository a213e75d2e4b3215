// The who-am-I read and the mailbox probes with which the Microsoft 365 pages test a
// link: the desk's delegated token for a scope, a read of the signed-in account's
// inbox, and a read of the linked shared mailbox. Each asks one token and makes one
// request of at most 30 seconds; any thread may call them. Errors are in the desk's
// words and never carry a token.
#pragma once

#include <string_view>

#include "fout/fout.h"
#include "graph/graph.h"
#include "store/store.h"

namespace orvanta::msgegevens {

// The account of the desk's link, with a token for `scope` at sign-in base `basis` and `tenant`.
[[nodiscard]] Uitkomst<graph::Profiel> Wie(store::InstellingSchrijver& db, std::string_view basis,
                                           std::string_view tenant, std::string_view scope);
// Reads one message id of the linked account's own inbox.
[[nodiscard]] Leeg ProbeerPostbus(store::InstellingSchrijver& db, std::string_view basis, std::string_view tenant,
                                  std::string_view scope);
// Reads one message id of the linked shared mailbox `adres`; fails without a request when
// `adres` is not that mailbox.
[[nodiscard]] Leeg ProbeerGedeeld(store::InstellingSchrijver& db, std::string_view adres);

}  // namespace orvanta::msgegevens
