#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/TextClassification/MserEngine.h"
#include "Tracking/TextDetection/Engine/LineBinarisation.h"
#include "Tracking/TextDetection/Engine/TextBlock.h"

// A grey image whose size (first two bytes, 1-160 each) and pixels (the rest,
// repeated) come from the input: its regions of both polarities on one
// thread and on two (which must agree), then a 54-row line of the same
// pixels binarised with a region mask of its darker half.
namespace
{
struct Regions
{
    int32_t counts[2] = {0, 0};
    std::vector<int32_t> sizes, coordinates;
};

Regions Extract(const std::vector<uint8_t>& image, int32_t w, int32_t h, int processors)
{
    static int wanted;
    wanted = processors;
    PLSetExtensionFunction("arignp", reinterpret_cast<PLExtensionFunction>(+[]() -> int { return wanted; }));
    VRIX::MserEngine* engine = nullptr;
    Regions out;
    const bool made = VRIX::MserEngine::create(w, h, 3, 8, static_cast<int32_t>(w * h * 0.3f + 0.5), &engine, 0.35f,
                                               0.03f);
    PLSetExtensionFunction("arignp", nullptr);
    if (!made)
        return out;
    const int32_t maxRegions = 2000, capacity = 30 * w * h;
    std::vector<int32_t> variation(2 * maxRegions), polarity(2 * maxRegions), ids(2 * maxRegions),
        counters(2 * maxRegions);
    out.sizes.resize(2 * maxRegions);
    out.coordinates.resize(4 * static_cast<size_t>(capacity));
    VRIX::MserEngine::extract(engine, image.data(), w, h, w, maxRegions, out.counts, out.sizes.data(),
                              out.coordinates.data(), capacity, variation.data(), polarity.data(), ids.data(),
                              counters.data());
    VRIX::MserEngine::destroy(engine);
    for (int p = 0; p < 2; ++p)
    {
        int64_t total = 0;
        for (int32_t r = 0; r < out.counts[p]; ++r)
        {
            const int32_t size = out.sizes[p * maxRegions + r];
            if (size <= 8 || size >= w * h)
                __builtin_trap();
            const int32_t* xy = out.coordinates.data() + p * 2ll * capacity + 2 * total;
            for (int32_t i = 0; i < size; ++i)
                if (xy[2 * i] < 0 || xy[2 * i] >= w || xy[2 * i + 1] < 0 || xy[2 * i + 1] >= h)
                    __builtin_trap();
            total += size;
        }
    }
    return out;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace VRIX;
    if (size < 3)
        return 0;
    const int32_t w = 1 + data[0] % 160, h = 1 + data[1] % 160;
    std::vector<uint8_t> image(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = data[2 + i % (size - 2)];
    const Regions one = Extract(image, w, h, 1), two = Extract(image, w, h, 2);
    if (one.counts[0] != two.counts[0] || one.counts[1] != two.counts[1])
        __builtin_trap();

    ByteImage grey;
    TextBlock block;
    TextBlock::init(block);
    block.polarity = data[0] & 1;
    block.meanStrokeRatio = 0.1f;
    if (ByteImage::create(grey, w, 54) && ByteImage::create(block.regionMask, w, 54))
    {
        for (int32_t y = 0; y < 54; ++y)
            for (int32_t x = 0; x < w; ++x)
            {
                grey.row(y)[x] = image[(static_cast<size_t>(y) * w + x) % image.size()];
                block.regionMask.row(y)[x] = grey.row(y)[x] < 128 ? 255 : 0;
            }
        const int32_t margin = BinarizeTextLine(grey, block, 10 + data[1] % 40, 3, 0);
        if (margin < -3 || margin > 54)
            __builtin_trap();
        for (int32_t y = 0; y < block.textMask.height; ++y)
            for (int32_t x = 0; x < block.textMask.width; ++x)
                if (block.textMask.row(y)[x] != 0 && block.textMask.row(y)[x] != 255)
                    __builtin_trap();
    }
    TextBlock::destroy(block);
    return 0;
}
