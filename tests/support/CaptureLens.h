#pragma once
// The lens a stand-in capture device reports (CaptureDevice::SetCalibration):
// a pinhole at the image size in pixels, with radial k1, k2 and tangential
// p1, p2. Header only.
#include "Platform/Media/Capture.h"

namespace orvex::test
{
inline orvex::media::CaptureCalibration CaptureLens(int width, int height, double focalX, double focalY,
                                                    double centreX, double centreY, double k1 = 0, double k2 = 0,
                                                    double p1 = 0, double p2 = 0)
{
    orvex::media::CaptureCalibration lens;
    lens.width = width;
    lens.height = height;
    lens.focalX = focalX;
    lens.focalY = focalY;
    lens.centreX = centreX;
    lens.centreY = centreY;
    lens.distortion[0] = k1;
    lens.distortion[1] = k2;
    lens.distortion[2] = p1;
    lens.distortion[3] = p2;
    return lens;
}
}
