#include "Tracking/TextDetection/Detector/TextRecoFocus.h"

namespace VRIX
{
namespace
{
constexpr double kFocusCheckSeconds = 10.0;
constexpr double kNoReadingAfterFocusSeconds = 0.75;
constexpr double kRefocusIntervalSeconds = 2.0;
constexpr int32_t kBadQualityFramesForRefocus = 60;

double SecondsBetween(KitTimestamp from, KitTimestamp to)
{
    return static_cast<double>(to.toNanoseconds() - from.toNanoseconds()) * 1e-9;
}
}

void TextRecoFocus::checkFocusMode(TextRecoCamera* camera, KitTimestamp now)
{
    if (!focusManaged)
        return;
    if (lastFocusCheckTime.toNanoseconds() != 0 && SecondsBetween(lastFocusCheckTime, now) <= kFocusCheckSeconds)
        return;
    lastFocusCheckTime = now;
    // A camera that refuses the mode is not focusing continuously: the
    // single focus runs must stay on.
    continuousFocus = camera != nullptr && camera->isFocusModeSupported(kFocusContinuous) &&
                      camera->setFocusMode(kFocusContinuous);
}

void TextRecoFocus::updateFocusArea(TextRecoCamera* camera, const RecoRegion& tracking, bool& regionChanged)
{
    if (!focusManaged || !regionChanged || tracking.width == 0 || tracking.height == 0 || camera == nullptr)
        return;
    int32_t width = 0, height = 0;
    // No video size, no fractions: the area waits for a mode.
    if (!camera->videoSize(&width, &height) || width <= 0 || height <= 0)
        return;
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    const float x = static_cast<float>(tracking.x), y = static_cast<float>(tracking.y);
    camera->setFocusArea(x / w, y / h, (x + static_cast<float>(tracking.width)) / w,
                         (y + static_cast<float>(tracking.height)) / h);
    regionChanged = false;
}

bool TextRecoFocus::decide(const Frame& frame, TextRecoCamera* camera, KitTimestamp now)
{
    bool still = true;
    if (frame.useFrameMonitor && frame.monitorState != kStill)
    {
        still = false;
        emptyRecognitions = 0;
    }
    badQualityFrames = frame.monitorState == kBadQuality ? badQualityFrames + 1 : 0;

    const double sinceFocus = SecondsBetween(lastRefocusTime, now);
    const bool focusing = camera != nullptr && camera->isFocusing();
    bool recognizeNow = frame.recognitionEnabled && (frame.triggered || still) && !focusing &&
                        sinceFocus > kNoReadingAfterFocusSeconds;

    if (focusManaged && !continuousFocus && sinceFocus > kRefocusIntervalSeconds &&
        ((refocusRequested && still) || badQualityFrames >= kBadQualityFramesForRefocus))
    {
        if (camera != nullptr && camera->setFocusMode(kFocusSingleRun))
        {
            lastRefocusTime = now;
            recognizeNow = false;
        }
        refocusRequested = false;
        emptyRecognitions = 0;
    }
    return recognizeNow;
}

void TextRecoFocus::recordRecognition(bool foundWords)
{
    if (foundWords)
    {
        emptyRecognitions = 0;
        return;
    }
    if (emptyRecognitions >= 2)
        refocusRequested = true;
    ++emptyRecognitions;
}
}
