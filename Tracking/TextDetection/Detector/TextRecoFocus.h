#pragma once
// When the text-recognition node reads a frame, and how it keeps the camera
// focused while it reads: continuous focus where the camera has it (asked
// again every 10 seconds), the camera's focus area on the tracking region,
// and, without continuous focus, a single focus run after three readings
// that found nothing on a still view or after 60 frames of bad quality.
// No reading starts while the camera focuses nor within 0.75 s of a focus
// run.
//
// Threads: the node calls checkFocusMode, updateFocusArea and decide on
// the input thread only while it holds the node's processing lock (the
// worker is idle), and recordRecognition from the worker's step, which
// holds it too: the fields below are never touched by two threads at once.
#include <cstdint>

#include "Tracking/Base/KitTime.h"
#include "Tracking/TextDetection/Detector/TextRecoWindow.h"

namespace VRIX
{
// The camera as the node's focus handling sees it (the node's adapter sits
// on the graph camera's ICamera; null where no camera is found).
class TextRecoCamera
{
public:
    virtual ~TextRecoCamera() = default;
    virtual bool isFocusModeSupported(int32_t mode) = 0;
    virtual bool setFocusMode(int32_t mode) = 0;
    // True only when the camera reports that its lens is moving.
    virtual bool isFocusing() = 0;
    // The current video mode's size; false when there is none.
    virtual bool videoSize(int32_t* width, int32_t* height) = 0;
    // left, top, right, bottom as fractions of the video size.
    virtual bool setFocusArea(float left, float top, float right, float bottom) = 0;
};

class TextRecoFocus
{
public:
    // Focus modes at the camera interface.
    static constexpr int32_t kFocusSingleRun = 1;
    static constexpr int32_t kFocusContinuous = 2;
    // The frame monitor's states the decision reads.
    static constexpr int32_t kStill = 1;
    static constexpr int32_t kBadQuality = 3;

    // created: the time the last focus run counts from.
    explicit TextRecoFocus(KitTimestamp created) : lastRefocusTime(created) {}

    // Every 10 seconds (and first): continuous focus when the camera has it.
    void checkFocusMode(TextRecoCamera* camera, KitTimestamp now);
    // The camera's focus area on the tracking region once it changed;
    // regionChanged is cleared when the camera took it in hand.
    void updateFocusArea(TextRecoCamera* camera, const RecoRegion& tracking, bool& regionChanged);

    struct Frame
    {
        bool recognitionEnabled = true;
        bool triggered = false;  // a "start-text-reco" attribute is in the store
        bool useFrameMonitor = true;
        int32_t monitorState = 0;
    };
    // Whether this frame is read; may start a single focus run instead.
    bool decide(const Frame& frame, TextRecoCamera* camera, KitTimestamp now);
    // After a reading: the third empty one in a row asks for a focus run.
    void recordRecognition(bool foundWords);

    bool focusManaged = true;
    bool continuousFocus = false;
    bool refocusRequested = false;
    int32_t emptyRecognitions = 0;
    int32_t badQualityFrames = 0;
    KitTimestamp lastRefocusTime;
    KitTimestamp lastFocusCheckTime;  // 0 until the first check
};
}
