/*
 * Keeps one process-wide atomic flag; relaxed access makes reads and writes whole but orders no
 * other data.
 */
#include "Platform/IdleTimer.h"

#include <atomic>

namespace orvex::platform
{
namespace
{
std::atomic<bool> g_IdleTimerDisabled{false};
}

bool IsIdleTimerDisabled()
{
    return g_IdleTimerDisabled.load(std::memory_order_relaxed);
}

void SetIdleTimerDisabled(bool disabled)
{
    g_IdleTimerDisabled.store(disabled, std::memory_order_relaxed);
}
}
