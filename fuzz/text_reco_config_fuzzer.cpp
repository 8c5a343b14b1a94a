// The text-recognition node's "Config" element from bytes, through the kit's
// guarded XML loader, then as deep as its values go: the requested region's
// window in a camera image, the window turned upright and copied out of the
// image, and a recognised word placed back through that window; and the
// same element through the node's own configure, whose region must be the
// one read.
#include <tinyxml.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Tracking/Base/KitXml.h"
#include "Tracking/TextDetection/Detector/TextEngine.h"
#include "Tracking/TextDetection/Detector/TextRecoConfig.h"
#include "Tracking/TextDetection/Detector/TextRecoNode.h"
#include "Tracking/TextDetection/Detector/TextRecoWindow.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace VRIX;
    constexpr int32_t kWidth = 320, kHeight = 240;
    static const std::vector<uint8_t> image = [] {
        std::vector<uint8_t> pixels(static_cast<size_t>(kWidth) * kHeight);
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<uint8_t>(i * 7);
        return pixels;
    }();
    TiXmlDocument* document = ParseXmlText(reinterpret_cast<const char*>(data), size);
    RecoRegion requested{0, 0, 0, 0, 1};
    KitString wordList;
    const TiXmlElement* root = document != nullptr ? document->RootElement() : nullptr;
    const bool configured = ReadTextRecoConfig(root, requested, wordList);
    {
        // One node for the run: its engine is made once.
        static TextRecoNode* node = [] {
            auto* made = new TextRecoNode();
            made->retain();
            return made;
        }();
        if (auto* vision = TypeCast<TextDetection::TextVisionTracker>(node->findInterface<IVisionTracker>()))
            vision->setRegionOfInterest(TextDetection::TextRegion{{0, 0, 0, 0}}, 1);
        if (node->configure(root) != configured)
            __builtin_trap();
        const RecoRegion read = node->requestedRegion();
        if (configured && (read.x != requested.x || read.y != requested.y || read.width != requested.width ||
                           read.height != requested.height || read.up != requested.up))
            __builtin_trap();
        // The worker's step without a frame: the window of the region, nothing read.
        node->process();
    }
    DeleteXmlDocument(&document);
    if (!configured)
        return 0;
    RecoRegion window = RecoWindow(requested, kWidth, kHeight);
    RecoRegion tracking = requested;
    if (RecoWindowIsWholeImage(window, true))
        window = tracking = RecoRegion{0, 0, kWidth, kHeight, 1};
    const RecoRegion upright = UprightWindow(window, true);
    std::vector<uint8_t> out(static_cast<size_t>(upright.width) * static_cast<size_t>(upright.height));
    if (!CopyUprightWindow(image.data(), kWidth, kHeight, kWidth, window, out.data(), out.size()))
        __builtin_trap();  // a window of the image always copies
    RecognizedWord word;
    const int32_t w = upright.width - 1, h = upright.height - 1;
    const int32_t corners[8] = {0, 0, w, 0, w, h, 0, h};
    for (int k = 0; k < 8; ++k)
        word.corners[k] = corners[k];
    const RecoWordPlacement placed = PlaceRecognizedWord(word, window, tracking, kWidth, kHeight);
    if (placed.box[0] > placed.box[1] || placed.box[2] > placed.box[3])
        __builtin_trap();
    return 0;
}
