#include "tests/support/TrueMapSnapshots.h"

#include <cstring>

#include "Tracking/SLAMMap/Store/SLAMMapStore.h"

namespace orvex::test
{
using namespace VRIX;

PinnedTrueMap::PinnedTrueMap(const TrueMapContents& contents) : m_Store(std::make_unique<SLAMMapStore>())
{
    SLAMMap* map = m_Store->createMap();
    if (map == nullptr)
        return;
    for (size_t k = 0; k < contents.keyframes.size() && k < 0xFFFF; ++k)
    {
        SmartPtr<Keyframe> keyframe(new Keyframe());
        keyframe->handle = KeyframeHandle::idOnly(static_cast<uint16_t>(k));
        keyframe->pose.setFromMatrix(contents.keyframes[k].pose);
        keyframe->timestamp = KitTimestamp::fromNanoseconds(contents.keyframes[k].stamp);
        map->keyframes.add(keyframe);
    }
    for (const TrueMapPoint& p : contents.points)
    {
        SmartPtr<MapPoint> point = map->points.createPointWithId(p.id, 0, 0, p.valid);
        if (!point)
            continue;
        std::memcpy(point->position, p.position, sizeof(p.position));
        std::memcpy(point->normal, p.direction, sizeof(p.direction));
        point->status = 5;
        point->uncertaintyState = p.uncertainty;
        std::memcpy(point->positionCovariance, p.covariance, sizeof(p.covariance));
        point->activeObservations = p.observations;
        map->points.addPoint(point);
    }
    for (const TrueMapLine& l : contents.lines)
    {
        SmartPtr<MapLine> line = map->lines.createLine(0, l.valid);
        if (!line)
            break;
        std::memcpy(line->geometry.start, l.start, sizeof(l.start));
        std::memcpy(line->geometry.end, l.end, sizeof(l.end));
        map->lines.addLine(line);
    }
    SLAMMap::markModified(map, 0);
    if (!m_Store->publishSnapshot(map->id()))
        return;
    m_Reader = m_Store->registerClient("PlaneDetector");
    m_Snapshot = m_Store->acquireSnapshot(map->handle(), m_Reader, nullptr);
}

PinnedTrueMap::~PinnedTrueMap()
{
    if (m_Snapshot != nullptr)
        m_Store->releaseSnapshot(m_Reader, m_Snapshot, nullptr);
}
}
