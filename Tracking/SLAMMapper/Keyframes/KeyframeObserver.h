#pragma once
// Hears of every keyframe a keyframe command adds to a map, on the back
// end's thread with its map access lock held (so it must not queue and wait
// for a command): the map's handle, the keyframe inserter's input record for
// the keyframe, the new-point detector's frame data of that keyframe (null
// when the command had no detector) and the typical scene depth.
#include "Tracking/SLAMMap/Hooks/MapHandles.h"

namespace VRIX
{
struct KeyframeInput;
struct NewPointFrameData;

class KeyframeObserver
{
public:
    virtual void keyframeAdded(MapHandle map, KeyframeInput* input, const NewPointFrameData* frameData,
                               float sceneScale) = 0;

protected:
    ~KeyframeObserver() = default;
};
}
