#pragma once
// The text-recognition node's configuration: its switches and the
// requested region as its "Config" element gives them.
#include <cstdint>

#include "Tracking/Base/KitString.h"
#include "Tracking/TextDetection/Detector/TextRecoWindow.h"

class TiXmlElement;

namespace VRIX
{
struct TextRecoConfig
{
    bool recognitionEnabled = true;
    bool useFrameMonitor = true;
    bool useRegion = true;
    bool applyModeAtStart = false;
    int32_t modeAtStart = 1;
    bool engineCreated = false;
    int32_t recognitionMode = 1;
};

// The node element's "Config" child: the integer attributes "ULx", "ULy",
// "width", "height" and "upDirection", each when present and in that order,
// into the requested region, then the required "wordList" path. False
// without "Config", at the first present attribute that is not a whole
// number within 32 bits (the values read before it stay), or without
// "wordList".
bool ReadTextRecoConfig(const TiXmlElement* element, RecoRegion& requested, KitString& wordList);
}
