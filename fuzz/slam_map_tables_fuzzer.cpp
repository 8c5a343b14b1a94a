/*
 * Plays an input as a script of up to 400 steps on a point table and a line table, and aborts as
 * soon as an answer breaks an expectation. Reader turns bytes into step codes, handles and floats,
 * and yields zeros once the input has run out, so a step begun near the end still completes. Point
 * steps are mirrored in a map from id to point, whose size must match the table's after each step.
 * Lines have no such mirror: they are checked for NaN when made and by their count in the
 * snapshot.
 */
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <vector>

#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/SLAMMap/MapLineFitting.h"
#include "Tracking/SLAMMap/MapSnapshot.h"
#include "Tracking/SLAMMap/MapTables.h"
#include "Tracking/SLAMTracking/MapTracking/ProjectedLineSet.h"

// A SLAM map's tables as a map file and the mapper fill them: operations and
// their values from the input (points created, created with a given id,
// added, removed, invalidated and looked up with any handle; lines from
// sightings with planes and segments taken from the input, refitted, merged,
// detached and removed), each table answer checked against a model of what
// the table holds. Then the integrity check, a snapshot copy and a projected
// line set for a pose from the input.
namespace
{
using namespace VRIX;

struct Reader
{
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool more() const { return at < size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    // The first byte read is the highest: 1, 2, 3, 4 give 0x01020304.
    uint32_t word()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = v << 8 | byte();
        return v;
    }
    // Mostly small values; now and then anything a float holds.
    float value()
    {
        const uint8_t kind = byte();
        // Kinds below 240 read the low 16 bits as a signed number, so the result lies from -4 to
        // just under 4: 0x2000 gives 1 and 0xE000 gives -1.
        if (kind < 240)
            return static_cast<float>(static_cast<int16_t>(word() & 0xFFFF)) / 8192.0f;
        // The other kinds take the 32 bits as they are, NaN and infinities included.
        uint32_t bits = word();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
};

// Uses abort rather than assert, so a mismatch still stops the run when NDEBUG is defined.
[[noreturn]] void Disagree()
{
    std::abort();
}

void PlaneFrom(Reader& in, LinePlane& plane)
{
    for (float& n : plane.normal)
        n = in.value();
    const float length = std::sqrt(plane.normal[0] * plane.normal[0] + plane.normal[1] * plane.normal[1] +
                                   plane.normal[2] * plane.normal[2]);
    // A normal of (3, 0, 4) has length 5 and becomes (0.6, 0, 0.8). For a zero or non-finite
    // length the byte is not even read, so the order of these tests decides what the bytes after
    // it mean.
    if (length > 0 && std::isfinite(length) && in.byte() < 200)
        for (float& n : plane.normal)
            n /= length;
    plane.offset = in.value();
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reader in{data, size};
    SLAMMap map(1, 1);
    for (uint16_t k = 0; k < 4; ++k)
    {
        SmartPtr<Keyframe> keyframe(new Keyframe());
        float r[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, t[3] = {0.5f * k, 0, 4};
        keyframe->pose.set(r, t);
        keyframe->handle.id = k;
        map.keyframes.insert(keyframe);
    }
    // These tables are separate from the map's own and are given its address, so the map is
    // declared first and outlives them.
    MapPointTable points(&map);
    MapLineTable lines(&map);
    std::map<uint32_t, SmartPtr<MapPoint>> model;
    // Handles stay here after their point is removed, so later steps look up stale ones too.
    std::vector<MapPointHandle> handles;
    // Keeps a reference to each added line even after removeLine, so later steps can still refit,
    // merge or remove it again.
    std::vector<SmartPtr<MapLine>> made;
    std::deque<LineSegment> segments;  // stable addresses for the lines' pointers

    for (int step = 0; step < 400 && in.more(); ++step)
    {
        const uint8_t op = in.byte() % 11;
        switch (op)
        {
        case 0:
        case 1:
        {
            SmartPtr<MapPoint> point = op == 0 ? points.createPoint(0, 0, in.byte() & 1)
                                               : points.createPointWithId(in.word(), 0, 0, in.byte() & 1);
            if (!point)
                break;
            for (float& p : point->position)
                p = in.value();
            // An id a held point has is refused; any other is taken.
            const bool fresh = model.find(point->handle.id) == model.end();
            if (points.addPoint(point) != fresh)
                Disagree();
            if (fresh)
            {
                model[point->handle.id] = point;
                handles.push_back(point->handle);
            }
            break;
        }
        case 2:
        case 3:
        case 4:
        {
            MapPointHandle h;
            const uint8_t pick = in.byte();
            // Pick 6 uses a recorded handle as it is, 7 wipes its slot and leaves the id, and 200
            // takes both fields from the input.
            if (!handles.empty() && pick < 200)
                h = handles[in.word() % handles.size()];
            else
                h = MapPointHandle{in.word(), in.word()};
            if (pick & 1)
                h.slot = MapPointHandle::kInvalid;
            // Looked up before anything changes, because the results of removal and invalidation
            // are compared with it; step 4 is the lookup alone.
            MapPoint* found = points.findMapPoint(h).get();
            if (found != nullptr && found->handle.id != h.id)
                Disagree();
            if (op == 2)
            {
                if (points.removePoint(h) != (found != nullptr))
                    Disagree();
                if (found != nullptr)
                {
                    const auto it = model.find(h.id);
                    if (it != model.end() && it->second.get() == found)
                        model.erase(it);
                }
            }
            else if (op == 3)
            {
                // The mirror is left alone here, so the size check after the step expects an
                // invalidated point to count as live.
                if (points.invalidatePoint(h) != (found != nullptr))
                    Disagree();
            }
            break;
        }
        case 5:
        {
            // A line from two sightings, grown by more.
            SmartPtr<MapLine> line = lines.createLine(0, in.byte() & 1);
            if (!line)
                break;
            // Two to six sightings: byte 9 gives 6. Keyframes may repeat among them.
            const int count = 2 + in.byte() % 5;
            for (int s = 0; s < count; ++s)
            {
                segments.emplace_back();
                LineSegment& segment = segments.back();
                segment.x0 = in.value();
                segment.y0 = in.value();
                segment.x1 = in.value();
                segment.y1 = in.value();
                PlaneFrom(in, segment.plane);
                PlaneFrom(in, segment.startPlane);
                PlaneFrom(in, segment.endPlane);
                Keyframe* keyframe = map.keyframes.at(in.byte() % 4).get();
                line->addObservation(keyframe, &segment, std::fabs(in.value()));
                // Tried once, right after the second sighting; later sightings join a line that
                // may already have geometry.
                if (s == 1 && line->initialiseFromTwoViews(kTwoPlaneCosineLimit))
                    line->state = MapLine::kStateInitialised;
            }
            // Raises the state to at most 3 and never lowers it, even where the two-view set-up
            // failed.
            line->state = std::max(line->state, static_cast<int32_t>(in.byte() % 4));
            for (const float v : {line->geometry.start[0], line->geometry.start[1], line->geometry.start[2],
                                  line->geometry.end[0], line->geometry.end[1], line->geometry.end[2]})
                if (std::isnan(v))
                    Disagree();  // no NaN reaches a line's geometry
            if (lines.addLine(line))
                made.push_back(line);
            break;
        }
        case 6:
            if (!made.empty())
                made[in.byte() % made.size()]->refit(std::fabs(in.value()));
            break;
        case 7:
            if (made.size() >= 2)
            {
                MapLine& a = *made[in.byte() % made.size()];
                MapLine& b = *made[in.byte() % made.size()];
                // Skips a line paired with itself and a b that is already merged; a is not tested
                // for that.
                if (&a != &b && b.state != MapLine::kStateMerged)
                    a.absorbObservations(b, std::fabs(in.value()));
            }
            break;
        case 8:
            if (!made.empty())
                made[in.byte() % made.size()]->detachObservations();
            break;
        case 9:
            if (!made.empty())
            {
                const size_t i = in.byte() % made.size();
                lines.removeLine(made[i]->handle);
            }
            break;
        default:
            // The mirror and the handles must be emptied together with the table, or the size
            // check fails. Lines are kept.
            if (in.byte() < 20)
            {
                points.clear();
                model.clear();
                handles.clear();
            }
            break;
        }
        if (points.live() != model.size())
            Disagree();
    }
    if (!points.checkIntegrity())
        Disagree();

    SmartPtr<SLAMMapSnapshot> snapshot(new SLAMMapSnapshot());
    snapshot->copyFrom(map, points, lines);
    // The second copy must replace the first: with 5 live points the snapshot has to hold 5, not
    // 10.
    snapshot->copyFrom(map, points, lines);
    if (snapshot->lines.liveCount() != lines.slotCount() || snapshot->points.size() != points.live())
        Disagree();
    CameraCalibration calibration;
    const float distortion[8] = {in.value() / 8, in.value() / 8, 0, 0, 0, 0, 0, 0};
    calibration.setParameters(Vec2{640, 480}, Vec2{500, 500}, Vec2{320, 240}, distortion);
    float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, in.value(), in.value(), in.value()};
    const float a = in.value(), b = in.value();
    // A turn by a in the x and z elements; the middle element then becomes cos(b), so the matrix
    // is a pure rotation only when that is 1.
    pose[0] = std::cos(a), pose[2] = std::sin(a), pose[6] = -std::sin(a), pose[8] = std::cos(a);
    pose[4] = std::cos(b);
    ProjectedLineSet set;
    set.collectVisibleLines(*snapshot, calibration, pose);
    for (ProjectedLine* item : set.lines)
    {
        // The argument runs from -8 to 247, so zero and negative values are tried as well.
        item->sampleImagePoints(static_cast<int32_t>(in.byte()) - 8);
        item->backProjectSamples();
    }
    return 0;
}
