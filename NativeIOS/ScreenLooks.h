#pragma once
#include "Platform/Services/UIKit.h"

// Looks the catalogue's screens share.
namespace screen_looks
{
constexpr int kContentModeScaleAspectFit = 1;
constexpr int kContentModeScaleAspectFill = 2;

// An opaque grey of level 0-255.
inline orvex::ui::Color Grey(int level)
{
    return orvex::ui::Color::FromBytes(level, level, level);
}

// A white card with rounded, clipped corners and a faint border.
inline void MakeCard(orvex::ui::View& view)
{
    view.SetBackgroundColor(orvex::ui::Color{1, 1, 1, 1});
    orvex::ui::Layer& layer = view.GetLayer();
    layer.cornerRadius = 3;
    layer.masksToBounds = true;
    layer.borderWidth = 0.5;
    layer.borderColor = Grey(200);
    layer.borderColor.alpha = 0.5;
}
}
