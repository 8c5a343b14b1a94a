#include "Tracking/TextDetection/Hooks/TextRecoInterfaces.h"

namespace VRIX::TextDetection
{
VRIX_DEFINE_TYPE(WordListInterface, "IWordList")
VRIX_DEFINE_TYPE(WordFilterInterface, "IWordFilter")
VRIX_DEFINE_TYPE(RecoControlInterface, "IRecoControl")
// Registered under "IVisionTracker"; its own test adds the region.
VRIX_DEFINE_TYPE(TextVisionTracker, "TextVisionTracker")
}
