/*
 * Applies view changes inside the call and queues only the completion, so without a completion the
 * seconds have no effect.
 */
#include "Platform/Services/ViewAnimation.h"

#include "Platform/Services/UIKit.h"

namespace orvex::ui
{
void AnimateWithDuration(double seconds, const std::function<void()>& changes,
                         std::function<void(bool finished)> completion)
{
    if (changes)
        changes();
    if (completion)
        RunLoop::Main().PerformAfterDelay(seconds, [completion = std::move(completion)] { completion(true); });
}
}
