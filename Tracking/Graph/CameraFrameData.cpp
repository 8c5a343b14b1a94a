/*
 * Turns the grayscale images of one camera source in a graph's attribute store into a set of
 * levels for the newest frame. configure has to run first, because its source name and image size
 * decide which images count. fetch queries the store and passes the list to select, which finds
 * the newest full-size image, lets buildPyramid reuse or compute the halved sizes, and may add one
 * more level near a wanted pixel count. Computed levels are published back to the store. The level
 * views point into images that m_LevelAttributes refers to, and hold no reference of their own.
 */
#include "Tracking/Graph/CameraFrameData.h"

#include <algorithm>
#include <new>
#include <cstdlib>

#include "Platform/ImagePrimitives/ImageScale.h"
#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/NodeGraph.h"

namespace VRIX
{
namespace
{
// Makes the buffer a view of a shared image with the image's buffer shape.
void ViewOf(ImageBuffer& view, const SharedImage& image)
{
    // Wrapped at the padded size first, so the shrink to the image size fits in the wrapped
    // memory. Callers that write through a view compare its pixels pointer with the image's
    // afterwards, to learn whether it still points there.
    view.wrap(image.pixels(), image.paddedSize(), image.stride());
    view.resize(image.size(), 1, false);
}
}

// Averages each 3x3 block into one pixel. Both sides must divide by 3 (640x480 is refused because
// of 640), and on that refusal the destination is left as it was.
bool ReduceByThree(const ImageBuffer& source, ImageBuffer& destination)
{
    const int32_t width = source.width(), height = source.height();
    if (width % 3 != 0 || height % 3 != 0)
        return false;
    if (!destination.resize(KitSize{width / 3, height / 3}, 16, false) || destination.pixels() == nullptr)
        return false;
    const int32_t outWidth = width / 3;
    const int64_t stride = source.stride();
    for (int32_t y = 0; y < height / 3; ++y)
    {
        const uint8_t* r0 = source.pixels() + stride * (3 * y);
        const uint8_t* r1 = r0 + stride;
        const uint8_t* r2 = r1 + stride;
        uint8_t* out = destination.row(y);
        auto block = [&](int32_t x) {
            const int32_t c = 3 * x;
            const uint32_t sum = static_cast<uint32_t>(r0[c]) + r0[c + 1] + r0[c + 2] + r1[c] + r1[c + 1] + r1[c + 2] +
                                 r2[c] + r2[c + 1] + r2[c + 2];
            // A fixed-point ninth: 116508 / 2^20 is just under 1/9 and the shift truncates, so
            // nine pixels of 255 sum to 2295 and give 254. The largest product, 267385860, fits in
            // 32 bits.
            return static_cast<uint8_t>((sum * 116508u) >> 20);
        };
        int32_t x = 0;
        for (; x + 4 <= outWidth; x += 4)
        {
            out[x] = block(x);
            out[x + 1] = block(x + 1);
            out[x + 2] = block(x + 2);
            out[x + 3] = block(x + 3);
        }
        for (; x < outWidth; ++x)
            out[x] = block(x);
    }
    return true;
}

CameraFrameData::CameraFrameData() = default;

void CameraFrameData::configure(const char* sourceName, KitSize imageSize, int32_t workingLevels,
                                int64_t requestedLevels)
{
    // The request is kept unclamped for buildPyramid, while the level counts are held to
    // 0..kMaxLevels: a request of -1 gives a count of 0.
    m_SourceName = sourceName;
    m_ImageSize = imageSize;
    m_WorkingLevels = workingLevels;
    m_RequestedLevels = requestedLevels;
    m_LevelCount = m_SecondLevelCount =
        static_cast<int32_t>(requestedLevels < kMaxLevels ? (requestedLevels < 0 ? 0 : requestedLevels) : kMaxLevels);
    m_LevelScale = 0.5f;
}

void CameraFrameData::setExtraLevel(int32_t pixelCount, bool evenSizesOnly)
{
    // Zero or a negative count turns the extra level off, as select tests for more than 0.
    m_ExtraPixels = pixelCount;
    m_EvenOnly = evenSizesOnly;
}

void CameraFrameData::reset()
{
    m_Candidates.reserve(0);
    m_Selected.reserve(0);
    m_LevelAttributes.reserve(0);
}

bool CameraFrameData::fetch(NodeGraph& graph, KitTimestamp since)
{
    // The query narrows by type and time only; name, source, format and size are checked in
    // select.
    SmartPtr<AttributeList> list =
        graph.store().query(QueryCriterion::ofType(QueryCriterion::kTypeExact, AttributeImage::typeId()),
                            QueryCriterion::ofTime(QueryCriterion::kDataTimeAfter, since));
    return select(graph, *list, since);
}

// Returns false when no full-size image is newer than since; m_Current and m_LastProcessed then
// keep their values. True does not promise a level: with zero levels requested the pyramid is
// empty.
bool CameraFrameData::select(NodeGraph& graph, AttributeList& attributes, KitTimestamp since)
{
    m_LevelAttributes.reserve(0);
    int64_t newest = since.toNanoseconds();
    bool found = false;
    for (uint64_t i = 0; i < attributes.size(); ++i)
    {
        AttributeImage* image = TypeCast<AttributeImage>(attributes.at(i));
        if (image == nullptr || image->getImage() == nullptr || !image->name().equals("camera-image") ||
            !image->source().equals(m_SourceName) || image->getImage()->format() != kPixelFormatGrayscale)
            continue;
        m_Candidates.pushBack(image);
        const int64_t time = image->dataTime().toNanoseconds();
        // Only a full-size image can set the frame time. Smaller ones are still candidates, as
        // they may serve as ready-made levels of that frame.
        if (image->getImage()->size() == m_ImageSize && time > newest)
        {
            newest = time;
            found = true;
        }
    }
    if (!found)
    {
        m_Candidates.reserve(0);
        return false;
    }
    // Images of one frame may differ by a nanosecond: with newest at 1000, times 999 to 1001 are
    // kept and 1002 is not.
    for (AttributeImage* candidate : m_Candidates)
        if (std::llabs(candidate->dataTime().toNanoseconds() - newest) <= 1)
            m_Selected.pushBack(candidate);
    m_Current = KitTimestamp::fromNanoseconds(newest);
    buildPyramid(graph);
    if (m_ExtraPixels > 0)
        addExtraLevel(graph);
    m_Candidates.reserve(0);
    m_Selected.reserve(0);

    // The extra level is last in the list, so it is the one without a view when the halved levels
    // already fill kMaxLevels.
    const uint64_t count = m_LevelAttributes.size() < kMaxLevels ? m_LevelAttributes.size() : kMaxLevels;
    m_LevelCount = m_SecondLevelCount = static_cast<int32_t>(count);
    m_LevelScale = 0.5f;
    m_LastProcessed = m_Current;
    for (uint64_t i = 0; i < count; ++i)
    {
        SharedImage* image = m_LevelAttributes[i]->getImage();
        ViewOf(m_Levels[i], *image);
        m_LevelTimes[i] = m_Current;
        m_Levels[i].setRequestedFormat(image->format() == kPixelFormatNone ? kPixelFormatGrayscale : image->format());
    }
    return true;
}

// Sets the name and source that select filters on, so another reader of the same source can pick
// this level up instead of computing it. The attribute is filled in before publish, which hands it
// to the store. Null when the pool yields no attribute.
AttributeImage* CameraFrameData::publishLevel(NodeGraph& graph, SharedImage* image)
{
    AttributeImage* attribute = TypeCast<AttributeImage>(graph.attributePool().acquire(AttributeImage::typeId()));
    if (attribute == nullptr)
        return nullptr;
    attribute->setName("camera-image");
    attribute->setSource(m_SourceName.c_str());
    attribute->setDataTime(m_Current);
    // The image carries the frame's time too (its user value).
    image->setUserValue(static_cast<uint64_t>(m_Current.toNanoseconds()));
    attribute->setImage(image);
    graph.store().publish(attribute);
    return attribute;
}

// Each level is a selected image of exactly the right size or, failing that, the previous level
// halved. Any failure ends the loop and keeps the levels made so far.
void CameraFrameData::buildPyramid(NodeGraph& graph)
{
    KitSize size = m_ImageSize;
    KitSize buffer = m_ImageSize;
    for (int64_t level = 0; level < m_RequestedLevels; ++level)
    {
        AttributeImage* chosen = nullptr;
        for (AttributeImage* selected : m_Selected)
            if (selected->getImage()->size() == size)
            {
                chosen = selected;
                break;
            }
        if (chosen != nullptr)
            buffer = chosen->getImage()->paddedSize();
        else
        {
            // Level 0 is never computed, since there is nothing larger to reduce.
            if (m_LevelAttributes.empty())
                break;
            // The buffer shape follows the padded size of the level above, rounded up to even: a
            // 646x480 buffer halves to 323x240, is allocated as 324x240, and the next level starts
            // from 162x120.
            KitSize padded{buffer.width + (buffer.width & 1), buffer.height + (buffer.height & 1)};
            SmartPtr<SharedImage> image(graph.imagePool().acquire(size, padded, kPixelFormatGrayscale, 16));
            if (!image)
                break;
            ImageBuffer from, to;
            ViewOf(from, *m_LevelAttributes.back()->getImage());
            ViewOf(to, *image);
            // A changed pointer means the result went to other memory and the pooled image does
            // not hold it.
            if (!from.downsampleBy2(to) || to.pixels() != image->pixels())
                break;
            chosen = publishLevel(graph, image.get());
            if (chosen == nullptr)
                break;
            buffer = padded;
        }
        m_LevelAttributes.pushBack(SmartPtr<AttributeImage>(chosen));
        size = KitSize{size.width / 2, size.height / 2};
        buffer = KitSize{buffer.width / 2, buffer.height / 2};
    }
}

// Adds a level whose pixel count is as near the target as a whole divisor of an existing level
// allows. With levels 720x480, 360x240 and 180x120 and a target of 38400, the search starts at
// 360x240, where the best is divisor 2 (ratio 1.78), then finds 720x480 by 3 = 240x160, an exact
// match.
void CameraFrameData::addExtraLevel(NodeGraph& graph)
{
    const double target = static_cast<double>(m_ExtraPixels);
    // Symmetric and at least 1, so half and double the target are equally far off; 1.0 is exact.
    auto ratio = [&](double pixels) { return pixels >= target ? pixels / target : target / pixels; };
    auto evenOk = [&](int32_t w, int32_t h) { return !m_EvenOnly || (w % 2 == 0 && h % 2 == 0); };
    const int64_t levels = static_cast<int64_t>(m_LevelAttributes.size());
    int64_t candidate = -1;
    // Searches from the last level back, for the first that reaches the target and meets the
    // even-size rule.
    for (int64_t i = levels - 1; i >= 0; --i)
    {
        const KitSize size = m_LevelAttributes[static_cast<uint64_t>(i)]->getImage()->size();
        if (static_cast<double>(size.width) * size.height >= target && evenOk(size.width, size.height))
        {
            candidate = i;
            break;
        }
    }
    if (candidate < 0)
        return;
    {
        const KitSize size = m_LevelAttributes[static_cast<uint64_t>(candidate)]->getImage()->size();
        // An existing level within a factor of 1.3 above the target is close enough.
        if (ratio(static_cast<double>(size.width) * size.height) < 1.3)
            return;
    }
    static const int32_t kDivisors[6] = {2, 3, 4, 5, 7, 9};
    double best = 0;
    int64_t bestLevel = -1;
    int32_t bestDivisor = 0;
    for (int64_t i = candidate; i >= 0 && best != 1.0; --i)
    {
        const KitSize size = m_LevelAttributes[static_cast<uint64_t>(i)]->getImage()->size();
        for (int32_t d : kDivisors)
        {
            if (size.width % d != 0 || size.height % d != 0 || !evenOk(size.width / d, size.height / d))
                continue;
            const double r = ratio(static_cast<double>(size.width / d) * (size.height / d));
            // Strictly less, so on a tie the level nearer the candidate and the smaller divisor
            // win.
            if (bestLevel < 0 || r < best)
            {
                best = r;
                bestLevel = i;
                bestDivisor = d;
            }
            if (r == 1.0)
                break;
        }
    }
    if (bestLevel < 0)
        return;
    SharedImage* sourceImage = m_LevelAttributes[static_cast<uint64_t>(bestLevel)]->getImage();
    const KitSize size{sourceImage->width() / bestDivisor, sourceImage->height() / bestDivisor};
    SmartPtr<SharedImage> image(graph.imagePool().acquire(size, kPixelFormatGrayscale, 16));
    if (!image)
        return;
    ImageBuffer from, to;
    ViewOf(from, *sourceImage);
    ViewOf(to, *image);
    bool ok = false;
    if (bestDivisor == 2)
        ok = from.downsampleBy2(to);
    else if (bestDivisor == 4)
        ok = from.downsampleBy4(to);
    else if (bestDivisor == 3)
    {
        // ReduceByThree resizes its destination, so it gets a buffer of its own; rows are copied
        // singly because the strides may differ.
        ImageBuffer reduced;
        ok = ReduceByThree(from, reduced);
        for (int32_t y = 0; ok && y < size.height; ++y)
            std::copy(reduced.row(y), reduced.row(y) + size.width, image->pixels() + static_cast<int64_t>(y) * image->stride());
    }
    else
        ok = orvex::ipp::ScaleDownByFactor(from.pixels(), from.width(), from.height(), from.stride(), image->pixels(),
                                           image->stride(), bestDivisor) == 0;
    // The pointer test matters for divisors 2 and 4, which write through the view; the others
    // write to the image's pixels directly.
    if (!ok || to.pixels() != image->pixels() || image->size() != size)
        return;
    if (AttributeImage* published = publishLevel(graph, image.get()))
        m_LevelAttributes.pushBack(SmartPtr<AttributeImage>(published));
}
}
