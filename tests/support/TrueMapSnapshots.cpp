/*
 * Builds a map in a SLAMMapStore from plain lists and, when it has a reader, keeps one snapshot
 * pinned for it. Both constructors put in the points and lines once through fill, then hand the
 * keyframes to advance. advance and rescale both end in republish, which swaps the pinned snapshot
 * for a newer one. m_Keyframes carries over between calls as the number of keyframes taken and the
 * next keyframe's id.
 */
#include "tests/support/TrueMapSnapshots.h"

#include <algorithm>
#include <cstring>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/SLAMMap/Store/SLAMMapStore.h"

namespace orvex::test
{
using namespace VRIX;

namespace
{
// An image allocated for its format and size, as many of the bytes copied
// in as it holds; null for no format or an image that cannot be had.
SmartPtr<SharedImage> StoredImage(const TrueMapImage& image)
{
    if (image.format == 0)
        return SmartPtr<SharedImage>();
    SmartPtr<SharedImage> stored(new SharedImage());
    if (!stored->allocate(KitSize{image.width, image.height}, KitSize{image.width, image.height}, image.format, 16))
        return SmartPtr<SharedImage>();
    const uint64_t room = stored->buffer() != nullptr ? stored->buffer()->size() : 0;
    const uint64_t bytes = std::min<uint64_t>(room, image.bytes.size());
    if (bytes != 0)
        std::memcpy(stored->pixels(), image.bytes.data(), bytes);
    return stored;
}

SmartPtr<Keyframe> KeyframeOf(const TrueMapKeyframe& source, uint16_t id)
{
    SmartPtr<Keyframe> keyframe(new Keyframe());
    keyframe->handle = KeyframeHandle::idOnly(id);
    keyframe->pose.setFromMatrix(source.pose);
    keyframe->timestamp = KitTimestamp::fromNanoseconds(source.stamp);
    KitVector<SmartPtr<SharedImage>> levels;
    for (const TrueMapImage& level : source.levels)
    {
        // The level's own format is ignored, so one left at 0 is still stored. A level that cannot
        // be allocated is dropped, and the later ones move up an index.
        TrueMapImage grey = level;
        grey.format = kPixelFormatGrayscale;
        if (SmartPtr<SharedImage> image = StoredImage(grey))
            levels.pushBack(image);
    }
    if (!levels.empty())
        keyframe->pyramid = KeyframePyramid::wrap(levels);
    keyframe->colourImage = StoredImage(source.colour);
    // The intrinsics refer to level 0, so its size goes with them; without levels the colour
    // image's size is used, and with neither it is 0 x 0.
    const float width = source.levels.empty() ? float(source.colour.width) : float(source.levels[0].width);
    const float height = source.levels.empty() ? float(source.colour.height) : float(source.levels[0].height);
    const float none[8] = {};
    keyframe->calibration.setParameters({width, height}, {source.focal[0], source.focal[1]},
                                        {source.principal[0], source.principal[1]}, none);
    keyframe->baseCalibration = keyframe->calibration;
    return keyframe;
}
}

PinnedTrueMap::PinnedTrueMap(const TrueMapContents& contents, const char* reader, uint64_t keyframeCount)
    : m_Owned(std::make_unique<SLAMMapStore>()), m_Store(m_Owned.get())
{
    m_Map = m_Store->createMap();
    if (m_Map == nullptr)
        return;
    // Must come before advance, since republish pins only when m_Reader is no longer -1.
    m_Reader = m_Store->registerClient(reader);
    fill(contents);
    advance(contents, keyframeCount);
}

// The store is borrowed and m_Reader stays -1, so republish stops after publishing and the
// destructor has nothing to release.
PinnedTrueMap::PinnedTrueMap(SLAMMapStore& store, const TrueMapContents& contents, uint64_t keyframeCount)
    : m_Store(&store)
{
    m_Map = m_Store->createMap();
    if (m_Map == nullptr)
        return;
    fill(contents);
    SLAMMap::commit(m_Map);
    advance(contents, keyframeCount);
}

void PinnedTrueMap::fill(const TrueMapContents& contents)
{
    for (const TrueMapPoint& p : contents.points)
    {
        SmartPtr<MapPoint> point = m_Map->points.createPointWithId(p.id, 0, 0, p.valid);
        if (!point)
            continue;
        std::memcpy(point->position, p.position, sizeof(p.position));
        std::memcpy(point->normal, p.direction, sizeof(p.direction));
        point->status = 5;
        point->uncertaintyState = p.uncertainty;
        std::memcpy(point->positionCovariance, p.covariance, sizeof(p.covariance));
        point->activeObservations = p.observations;
        m_Map->points.addPoint(point);
    }
    for (const TrueMapLine& l : contents.lines)
    {
        SmartPtr<MapLine> line = m_Map->lines.createLine(0, l.valid);
        // Stops instead of skipping, so the lines added stay an unbroken run from the start of the
        // list.
        if (!line)
            break;
        std::memcpy(line->geometry.start, l.start, sizeof(l.start));
        std::memcpy(line->geometry.end, l.end, sizeof(l.end));
        m_Map->lines.addLine(line);
    }
}

PinnedTrueMap::~PinnedTrueMap()
{
    // m_Owned is destroyed only after this body, so an owned store is still there to take the pin
    // back.
    if (m_Snapshot != nullptr)
        m_Store->releaseSnapshot(m_Reader, m_Snapshot, nullptr);
}

bool PinnedTrueMap::advance(const TrueMapContents& contents, uint64_t keyframeCount)
{
    if (m_Map == nullptr)
        return false;
    // Ids are 16 bits, hence the cap. With 3 keyframes taken, a count of 5 and a list of 4, only
    // index 3 is added; a count below 3 adds none but still republishes.
    const uint64_t end = std::min<uint64_t>({keyframeCount, contents.keyframes.size(), 0xFFFF});
    for (; m_Keyframes < end; ++m_Keyframes)
        m_Map->keyframes.add(KeyframeOf(contents.keyframes[m_Keyframes], static_cast<uint16_t>(m_Keyframes)));
    return republish();
}

bool PinnedTrueMap::rescale(float factor)
{
    // A missing map or a refused factor returns before republish, leaving the current pin in
    // place.
    return m_Map != nullptr && SLAMMap::setScaleFactor(m_Map, factor) && republish();
}

bool PinnedTrueMap::republish()
{
    // The old pin goes first, so a pointer from snapshot() is stale after this, and a failed
    // publish leaves null.
    if (m_Snapshot != nullptr)
        m_Store->releaseSnapshot(m_Reader, m_Snapshot, nullptr);
    m_Snapshot = nullptr;
    SLAMMap::markModified(m_Map, 0);
    if (!m_Store->publishSnapshot(m_Map->id()))
        return false;
    if (m_Reader == -1)
        return true;
    m_Snapshot = m_Store->acquireSnapshot(m_Map->handle(), m_Reader, nullptr);
    return m_Snapshot != nullptr;
}
}
