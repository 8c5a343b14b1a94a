/*
 * Sets the alpha as a touch begins and ends, and restores it on cancellation too, so a touch taken
 * over by a scroll leaves no tile dimmed.
 */
#include "NativeIOS/MUIView.h"

namespace
{
constexpr double kPressedAlpha = 0.7;
}

void MUIView::TouchesBegan(const orvex::ui::TouchSet&, const orvex::ui::TouchEvent&)
{
    SetAlpha(kPressedAlpha);
}

void MUIView::TouchesEnded(const orvex::ui::TouchSet& touches, const orvex::ui::TouchEvent& event)
{
    View::TouchesEnded(touches, event);
    SetAlpha(1.0);
}

void MUIView::TouchesCancelled(const orvex::ui::TouchSet& touches, const orvex::ui::TouchEvent& event)
{
    View::TouchesCancelled(touches, event);
    SetAlpha(1.0);
}
