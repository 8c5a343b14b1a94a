#pragma once
#include "Platform/Services/UIKit.h"

// A home-screen tile: dimmed to alpha 0.7 while a finger is on it (the touch
// kept from the superview), back to 1.0 when it ends or is cancelled (those
// passed on). Its tap recognisers work as on any view.
class MUIView : public orvex::ui::View
{
public:
    using View::View;
    void TouchesBegan(const orvex::ui::TouchSet& touches, const orvex::ui::TouchEvent& event) override;
    void TouchesEnded(const orvex::ui::TouchSet& touches, const orvex::ui::TouchEvent& event) override;
    void TouchesCancelled(const orvex::ui::TouchSet& touches, const orvex::ui::TouchEvent& event) override;
};
