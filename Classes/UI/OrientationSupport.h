#pragma once
#include <cstdint>

#include "Platform/Services/UIKit.h"

// Orientation arithmetic shared by the engine view, the view controllers and
// the splash screen. Codes: 1 portrait, 2 upside down, 3 landscape left, 4
// landscape right (engine and platform alike), 0 unknown, 5 auto-rotation.

// The identity for 0 to 4, portrait (1) for anything else.
int ConvertToOrvexScreenOrientation(int platformOrientation);
int ConvertToIosScreenOrientation(int orvexOrientation);
// 1 << code.
inline uint32_t OrientationMask(int orientation)
{
    return 1u << orientation;
}

// 1 identity, 2 a half turn, 3 a quarter turn (pi/2), 4 (-pi/2); others identity.
orvex::ui::AffineTransform TransformForOrientation(int orientation);
// Undoes from's transform, then applies to's.
orvex::ui::AffineTransform TransformBetweenOrientations(int from, int to);
// The orientation after rotating by the transform's angle (in whole degrees).
// A code outside 1-4 with a non-zero angle prints "rotation unhandled: %d\n"
// and stays; an angle that is no multiple of 90 stops with an assertion.
int OrientationAfterTransform(int orientation, const orvex::ui::AffineTransform& transform);
// Turns the view to the orientation relative to the controller's current
// interface orientation: its transform and its bounds' size change.
void OrientView(orvex::ui::ViewController* controller, orvex::ui::View* view, int orientation);
