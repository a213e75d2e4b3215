// Inviting agents that another area made: the directory import makes agents, the
// account area owns the invitation mail. The account area sets the hook when its
// routes are registered; any area calls it through here. Each desk (`Server`)
// holds its own hook; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace orvanta::web {

class Server;

// Invites the users `ids` (the hook decides who qualifies and logs its own failures).
using AgentenUitnodigen = std::function<void(const Server&, const std::vector<int64_t>&)>;

// Replaces the desk's hook.
void zetAgentenUitnodigen(const Server& s, AgentenUitnodigen hook);
// Runs the desk's hook; without one (a desk without the account area) nobody is
// invited and that is logged.
void nodigAgentenUit(const Server& s, const std::vector<int64_t>& ids);

}  // namespace orvanta::web
