/*
 * Keeps one invitation hook per desk and runs it for newly made agents, logging when there is
 * none.
 */
#include "web/agentuitnodiging.h"

#include <mutex>
#include <string>

#include "log/log.h"
#include "web/web.h"

namespace orvanta::web {

namespace {

struct UitnodigingStaat {
    std::mutex mu;
    AgentenUitnodigen hook;  // guarded by mu
};

}  // namespace

void zetAgentenUitnodigen(const Server& s, AgentenUitnodigen hook) {
    auto& staat = s.staat<UitnodigingStaat>();
    std::lock_guard slot(staat.mu);
    staat.hook = std::move(hook);
}

void nodigAgentenUit(const Server& s, const std::vector<int64_t>& ids) {
    AgentenUitnodigen hook;
    {
        auto& staat = s.staat<UitnodigingStaat>();
        std::lock_guard slot(staat.mu);
        // Copied under the lock and called after it is released, so a slow hook blocks nobody and
        // may itself replace the hook.
        hook = staat.hook;
    }
    if (!hook) {
        if (!ids.empty())
            log::Line("[web] " + std::to_string(ids.size()) +
                      " nieuwe agents niet uitgenodigd: geen uitnodiging ingesteld");
        return;
    }
    hook(s, ids);
}

}  // namespace orvanta::web
