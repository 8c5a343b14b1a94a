#pragma once
#include <functional>

// View animations as the platform makes them: the changes block sets the
// views' values at once (what the model reads from then on; the drawing
// follows them over the duration), and the completion runs on the main run
// loop once the duration has passed, told the animation finished. A zero
// duration completes at the next turn. Main thread only.
namespace orvex::ui
{
void AnimateWithDuration(double seconds, const std::function<void()>& changes,
                         std::function<void(bool finished)> completion = nullptr);
}
