#pragma once
#include <functional>
#include <memory>

#include "Platform/Services/UIKit.h"

// The tap recogniser stand-in: attached to a view (View::AddGestureRecognizer),
// it calls its action for a tap on that view while the view takes touches.
// Tests and the finger stand-in tap through Tap. Main thread only.
namespace orvex::ui
{
class TapGestureRecognizer
{
public:
    explicit TapGestureRecognizer(std::function<void(TapGestureRecognizer&)> action) : m_Action(std::move(action)) {}

    // The view it is attached to, null before (or after the view went).
    std::shared_ptr<View> GetView() const { return m_View.lock(); }
    // A tap: the action runs when the view exists, is shown and takes touches.
    bool Tap();

private:
    friend class View;
    std::function<void(TapGestureRecognizer&)> m_Action;
    std::weak_ptr<View> m_View;
};
}
