/*
 * Converts between orientation codes, rotation transforms and view geometry. The mapping from code
 * to transform is the base: the turn between two codes is built from it, and the reverse step
 * reads the angle out of a matrix and looks the new code up in small tables. OrientView uses the
 * same pieces to turn a view and resize its bounds.
 */
#include "Classes/UI/OrientationSupport.h"

#include <cmath>
#include <cstdio>

#include "Classes/ShellEnvironment.h"

using orvex::ui::AffineTransform;

int ConvertToOrvexScreenOrientation(int platformOrientation)
{
    return platformOrientation >= 0 && platformOrientation <= 4 ? platformOrientation : 1;
}

int ConvertToIosScreenOrientation(int orvexOrientation)
{
    return orvexOrientation >= 0 && orvexOrientation <= 4 ? orvexOrientation : 1;
}

AffineTransform TransformForOrientation(int orientation)
{
    switch (orientation)
    {
        case 2:
            return AffineTransform::Rotation(M_PI);
        case 3:
            return AffineTransform::Rotation(M_PI_2);
        case 4:
            return AffineTransform::Rotation(-M_PI_2);
        default:
            return AffineTransform::Identity();
    }
}

AffineTransform TransformBetweenOrientations(int from, int to)
{
    return TransformForOrientation(from).Inverted().Concat(TransformForOrientation(to));
}

int OrientationAfterTransform(int orientation, const AffineTransform& transform)
{
    // Rounding absorbs the tiny errors of sine and cosine. A half turn can come out as 180 or
    // -180, depending on the sign of a near-zero b, so both are accepted below.
    const int rotDeg = static_cast<int>(std::round(std::atan2(transform.b, transform.a) * 180.0 / M_PI));
    if (rotDeg == 0)
        return orientation;
    if (orientation < 1 || orientation > 4)
    {
        std::printf("rotation unhandled: %d\n", rotDeg);
        return orientation;
    }
    if (rotDeg == 180 || rotDeg == -180)
    {
        // The tables are indexed by code, and slot 0 is unused because codes below 1 have
        // returned. Code 1 turned by 90 gives 3, and 3 turned by -90 gives 1 again.
        static const int kHalfTurn[] = {0, 2, 1, 4, 3};
        return kHalfTurn[orientation];
    }
    else if (rotDeg == 90)
    {
        static const int kQuarter[] = {0, 3, 4, 2, 1};
        return kQuarter[orientation];
    }
    else if (rotDeg == -90)
    {
        static const int kBackQuarter[] = {0, 4, 3, 1, 2};
        return kBackQuarter[orientation];
    }
    orvex::ui::StopWithAssertion("OrientationAfterTransform",
                                 "rotDeg == 0 || rotDeg == 90 || rotDeg == -90 || rotDeg == 180 || rotDeg == -180");
}

void OrientView(orvex::ui::ViewController* controller, orvex::ui::View* view, int orientation)
{
    const int current = ConvertToOrvexScreenOrientation(controller != nullptr ? controller->GetInterfaceOrientation() : 0);
    const AffineTransform wanted =
        _ios80orNewer ? TransformBetweenOrientations(current, orientation) : TransformForOrientation(orientation);
    if (view == nullptr)
        return;
    // m is the turn still to make from the view's present transform. For a quarter turn a and d
    // are near zero, so bounds of 320 by 480 become 480 by 320; fabs drops the sign the rotation
    // brings in.
    const AffineTransform m = view->GetTransform().Inverted().Concat(wanted);
    const double w = view->GetBounds().width, h = view->GetBounds().height;
    view->SetTransform(wanted);
    view->SetBounds(orvex::ui::Rect{0, 0, std::fabs(w * m.a + h * m.c), std::fabs(w * m.b + h * m.d)});
}
