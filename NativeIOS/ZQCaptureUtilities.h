#pragma once
#include <functional>
#include <string>

// Merges the screen recorder's picture-only movie with the microphone's
// sound into the caches folder's "export2.mov" (a pass-through export: no
// re-encoding), then calls the action with the merged path and a null
// error on the export's thread, whatever the export's outcome. A movie
// without a video track merges nothing and calls nothing; a sound without
// an audio track merges the picture alone.
class ZQCaptureUtilities
{
public:
    typedef std::function<void(const std::string& mergedPath, const void* error)> MergeAction;
    // True when an export started (the action will be called); an empty
    // action is not called.
    static bool mergeVideo(const std::string& videoPath, const std::string& audioPath, MergeAction action);
    static std::string MergedPath();
};
