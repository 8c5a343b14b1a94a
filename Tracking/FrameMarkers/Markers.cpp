/*
 * Builds markers, keeps their model corners in step with their size, and holds the target poses
 * that callers read back raw, filtered or re-orthonormalised. A marker carries its own detection
 * data and a plain back pointer to its target; a multi-marker target also owns its members'
 * markers, while a single-marker target only refers to its one. setPose marks the cached
 * translation and quaternion stale, and the getters rebuild them on demand. Handles reach a marker
 * through a type test by name before casting, so a missing or different target gives a neutral
 * answer. There is no locking here, so callers must serialise access.
 */
#include "Tracking/FrameMarkers/Markers.h"

#include <cmath>
#include <cstring>

#include "Tracking/Base/KitStorage.h"
#include "Tracking/FrameMarkers/Feature.h"
#include "Tracking/FrameMarkers/MarkerGeometry.h"
#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/Image/Core/FixedPoint.h"

namespace VRIX::FrameMarkers
{
namespace
{
// A zero vector is left as it is, which avoids a division by zero and the NaNs that would spread
// through a pose.
void Normalise3(float v[3])
{
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length > 0)
        for (int i = 0; i < 3; ++i)
            v[i] /= length;
}
}

MarkerData::MarkerData()
{
    // Clearing the whole object at once works only while the struct stays plain data; a virtual
    // function or a member with its own constructor would be overwritten here.
    std::memset(this, 0, sizeof(*this));
    const float identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 10};
    for (int i = 0; i < 12; ++i)
        pose[i] = identity[i];
    // The same pose in 16.16 fixed point: 0x10000 is 1.0 and 0xA0000 is 10.0, so both forms start
    // with no rotation and a translation of (0, 0, 10). Change the two tables together.
    const int32_t fixedIdentity[12] = {0x10000, 0, 0, 0, 0, 0x10000, 0, 0, 0, 0, 0x10000, 0xA0000};
    for (int i = 0; i < 12; ++i)
        fixedPose[i] = fixedIdentity[i];
}

Marker::Marker() : data(new MarkerData()) {}

Marker::~Marker()
{
    delete data;
}

bool Marker::isOfType(const char* name) const
{
    return TypeNameIs("Marker", name) || TypeNameIs("BaseType", name);
}

// Width, height and both sets of model corners change together here. Writing width or height
// directly would leave the corners at the old size. Corners already stored in a multi-marker
// member are not updated.
void Marker::setSize(float w, float h)
{
    width = w;
    height = h;
    int32_t size[2] = {FloatToFixed(16, w), FloatToFixed(16, h)};
    makeMarkerCornersFixed(size, &data->fixedModelCorners[0][0]);
    makeMarkerCorners(w, h, &data->modelCorners[0][0], 0);
}

bool MarkerRectangle::isOfType(const char* name) const
{
    return TypeNameIs("MarkerRectangle", name) || Marker::isOfType(name);
}

bool MarkerFrameSimpleId::isOfType(const char* name) const
{
    return TypeNameIs("MarkerFrameSimpleId", name) || MarkerRectangle::isOfType(name);
}

bool MarkerSimpleId::isOfType(const char* name) const
{
    return TypeNameIs("MarkerSimpleId", name) || MarkerRectangle::isOfType(name);
}

bool MarkerTemplate::isOfType(const char* name) const
{
    return TypeNameIs("MarkerTemplate", name) || MarkerRectangle::isOfType(name);
}

// The id is checked before anything is allocated, so a refused id leaves nothing to free. On
// success the caller receives the new marker and must hand it on or delete it.
MarkerFrameSimpleId* MarkerFrameSimpleId::create(int32_t markerId, float size)
{
    if (markerId < 0 || markerId > 511)
        return nullptr;
    auto* marker = new MarkerFrameSimpleId();
    marker->markerId = markerId;
    marker->setSquareSize(size);
    return marker;
}

MarkerSimpleId* MarkerSimpleId::create(int32_t markerId, float size)
{
    if (markerId < 0 || markerId > 511)
        return nullptr;
    auto* marker = new MarkerSimpleId();
    marker->markerId = markerId;
    marker->setSquareSize(size);
    return marker;
}

MarkerTemplate* loadTemplateMarker(const char* path, float size)
{
    if (path == nullptr)
        return nullptr;
    const SmartPtr<SharedImage> image = ReadPgm(StoragePath(path, kStorageAuto));
    if (!image)
        return nullptr;
    auto* marker = new MarkerTemplate();
    marker->patternFile = KitString(path);
    const uint32_t w = static_cast<uint32_t>(image->width()), h = static_cast<uint32_t>(image->height());
    marker->pattern.resize(w, h);
    // Rows are copied one by one because the image's stride may exceed its width, while the
    // pattern is packed. With width 5 and stride 8, row 2 is read from byte 16 and written at byte
    // 10.
    for (uint32_t y = 0; y < h; ++y)
        std::memcpy(marker->pattern.pixels + static_cast<uint64_t>(y) * w,
                    image->pixels() + static_cast<int64_t>(image->stride()) * y, w);
    marker->pattern.statisticsFlags = 0;
    marker->setSquareSize(size);
    return marker;
}

// ---- targets --------------------------------------------------------------------------

Target::Target(const char* targetName) : name(targetName != nullptr ? targetName : "") {}

bool Target::isOfType(const char* typeNameToTest) const
{
    return TypeNameIs("Target", typeNameToTest) || TypeNameIs("BaseType", typeNameToTest);
}

void Target::setSmoothing(int32_t prediction, float position, float rotation)
{
    predictionMilliseconds = prediction;
    positionSmoothing = position;
    rotationSmoothing = rotation;
}

// Sets only the back pointer; ownership does not move. Attaching a marker again simply replaces
// its earlier target.
void Target::attachMarker(Marker* marker)
{
    if (marker != nullptr)
        marker->target = this;
}

// The pose is a row-major 3x4 matrix with the translation at indices 3, 7 and 11. Code that writes
// the pose array directly must also set both dirty flags, or the getters keep returning old
// values.
void Target::setPose(const float values[12])
{
    for (int i = 0; i < 12; ++i)
        pose[i] = values[i];
    translationDirty = true;
    rotationDirty = true;
}

// Returns a pointer into the target, not a copy: the unfiltered values change on the first such
// call after a new setPose. The filtered values bypass the cache and its flag.
const float* Target::getTranslation(bool filtered)
{
    if (filtered)
        return filteredTranslation;
    if (translationDirty)
    {
        translationCache[0] = pose[3];
        translationCache[1] = pose[7];
        translationCache[2] = pose[11];
        translationDirty = false;
    }
    return translationCache;
}

const float* Target::getRotation(bool filtered)
{
    if (filtered)
        return filteredRotation;
    if (rotationDirty)
    {
        // Takes the 3x3 part by skipping the translation column, since the conversion is given
        // nine consecutive values.
        const float rotation[9] = {pose[0], pose[1], pose[2], pose[4], pose[5], pose[6], pose[8], pose[9], pose[10]};
        rotationToQuaternion(rotation, rotationCache);
        rotationDirty = false;
    }
    return rotationCache;
}

// The output layout differs from the pose member: nine rotation values come first, then the three
// translation values at 9 to 11. The stored pose is not altered.
bool Target::getPose(float out[12], bool filtered) const
{
    float r[3][3];
    if (filtered)
    {
        float rotation[9];
        quaternionToRotation(filteredRotation, rotation, true);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                r[i][j] = rotation[i * 3 + j];
    }
    else
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                r[i][j] = pose[i * 4 + j];
    // The order matters: row 0 keeps its direction, and each later row loses its share along the
    // rows already finished. For example, (2, 0, 0) becomes (1, 0, 0), and a second row (1, 1, 0)
    // then has d10 = 1 and becomes (0, 1, 0).
    Normalise3(r[0]);
    const float d10 = Dot3(r[1], r[0]);
    for (int j = 0; j < 3; ++j)
        r[1][j] -= d10 * r[0][j];
    Normalise3(r[1]);
    const float d20 = Dot3(r[2], r[0]), d21 = Dot3(r[2], r[1]);
    for (int j = 0; j < 3; ++j)
        r[2][j] -= d20 * r[0][j] + d21 * r[1][j];
    Normalise3(r[2]);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[i * 3 + j] = r[i][j];
    if (filtered)
        for (int i = 0; i < 3; ++i)
            out[9 + i] = filteredTranslation[i];
    else
    {
        out[9] = pose[3];
        out[10] = pose[7];
        out[11] = pose[11];
    }
    return true;
}

// A null marker is accepted, which is why the handle methods test the marker as well as the
// target.
TargetSingleMarker::TargetSingleMarker(const char* targetName, Marker* held) : Target(targetName), marker(held)
{
    attachMarker(held);
}

bool TargetSingleMarker::isOfType(const char* typeNameToTest) const
{
    return TypeNameIs("TargetSingleMarker", typeNameToTest) || Target::isOfType(typeNameToTest);
}

TargetMultiMarker::~TargetMultiMarker()
{
    for (MultiMarkerMember& member : members)
        delete member.marker;
    members.clear();
}

bool TargetMultiMarker::isOfType(const char* typeNameToTest) const
{
    return TypeNameIs("TargetMultiMarker", typeNameToTest) || Target::isOfType(typeNameToTest);
}

// Takes over any non-null marker: it ends up in the member list or is deleted, so a caller must
// not use or delete it after a false result. Corners are computed from the marker's size at this
// moment, so set the size first.
bool TargetMultiMarker::addMember(Marker* marker, const float offset[3], const float right[3], const float up[3],
                                  float angle)
{
    if (marker == nullptr)
        return false;
    MultiMarkerMember member{};
    member.marker = marker;
    const float e = marker->width / 2, f = marker->height / 2;
    const float ox = offset[0], oy = offset[1], oz = offset[2];
    // The comparison is exact, so directions that are only nearly the axes take the general
    // branch, where the angle argument is ignored.
    if (right[0] == 1 && right[1] == 0 && right[2] == 0 && up[0] == 0 && up[1] == 1 && up[2] == 0)
    {
        const float c = std::cos(angle), s = std::sin(angle);
        // g and k are the half sides after the turn. A square of side 2 has e = f = 1: at angle 0
        // both are 1 and the first corner is (-1, 1) from the offset; at 90 degrees g = 1 and k =
        // -1, which moves it to (-1, -1), a counter-clockwise turn.
        const float g = e * c + f * s, k = f * c - e * s;
        member.offset[0] = ox;
        member.offset[1] = oy;
        member.offset[2] = 0;
        member.angle = angle;
        const float rotation[9] = {c, s, 0, -s, c, 0, 0, 0, 1};
        for (int i = 0; i < 9; ++i)
            member.rotation[i] = rotation[i];
        const float corners[4][3] = {{ox - g, oy + k, oz}, {ox + k, oy + g, oz}, {ox + g, oy - k, oz},
                                     {ox - k, oy - g, oz}};
        std::memcpy(member.corners, corners, sizeof(corners));
    }
    else
    {
        float r[3] = {right[0], right[1], right[2]}, u[3] = {up[0], up[1], up[2]};
        Normalise3(r);
        Normalise3(u);
        // The absolute value folds obtuse angles onto acute ones, so 93 degrees reads as 87 and
        // the lower bound does the work. A dot product of 0.05 gives about 87.1 and passes; 0.06
        // gives about 86.6 and fails.
        const float degrees = std::acos(std::fabs(Dot3(r, u))) * (180.0f / 3.1415927f);
        // Written as a negated range so that a NaN, which fails every comparison, is refused too.
        if (!(degrees >= 87 && degrees <= 93))
        {
            delete marker;
            return false;
        }
        for (int i = 0; i < 3; ++i)
            member.offset[i] = offset[i];
        member.angle = 0;
        // The third row is the cross product of right and up, the normal of the marker's plane.
        const float n[3] = {r[1] * u[2] - r[2] * u[1], r[2] * u[0] - r[0] * u[2], r[0] * u[1] - r[1] * u[0]};
        for (int i = 0; i < 3; ++i)
        {
            member.rotation[i] = r[i];
            member.rotation[3 + i] = u[i];
            member.rotation[6 + i] = n[i];
            member.corners[0][i] = offset[i] - e * r[i] + f * u[i];
            member.corners[1][i] = offset[i] + e * r[i] + f * u[i];
            member.corners[2][i] = offset[i] + e * r[i] - f * u[i];
            member.corners[3][i] = offset[i] - e * r[i] - f * u[i];
        }
    }
    attachMarker(marker);
    if (!members.pushBack(member))
    {
        marker->target = nullptr;
        delete marker;
        return false;
    }
    return true;
}

// ---- handles -------------------------------------------------------------------------

namespace
{
// Returns null for a null target or another type, so a non-null result makes the cast valid.
const TargetSingleMarker* SingleOf(const Target* target)
{
    return target != nullptr && target->isOfType("TargetSingleMarker") ? static_cast<const TargetSingleMarker*>(target)
                                                                      : nullptr;
}
}

int32_t MarkerHandleImpl::getType() const
{
    const TargetSingleMarker* single = SingleOf(m_Target);
    return single != nullptr && single->marker != nullptr && single->marker->isOfType("MarkerFrameSimpleId")
               ? kFrameMarker
               : kOtherTarget;
}

const KitString& MarkerHandleImpl::getName() const
{
    // Allocated once and never deleted, so the returned reference stays valid even while other
    // statics are destroyed at exit. With a target, the reference lives only as long as that
    // target.
    static const KitString* const kNone = new KitString();
    return m_Target != nullptr ? m_Target->name : *kNone;
}

bool MarkerHandleImpl::setSize(const float size[2])
{
    const TargetSingleMarker* single = SingleOf(m_Target);
    if (single == nullptr || single->marker == nullptr || size == nullptr)
        return false;
    single->marker->setSize(size[0], size[1]);
    return true;
}

void MarkerHandleImpl::getSize(float out[2]) const
{
    const TargetSingleMarker* single = SingleOf(m_Target);
    const bool sized = single != nullptr && single->marker != nullptr;
    out[0] = sized ? single->marker->width : 0;
    out[1] = sized ? single->marker->height : 0;
}

bool MarkerHandleImpl::getMarkerId(int32_t& out) const
{
    if (getType() != kFrameMarker)
        return false;
    // The type test above already guarantees a target, a marker and its exact class, so neither
    // the dereference nor the cast needs another check. On a false return, out is left untouched.
    out = static_cast<const MarkerFrameSimpleId*>(SingleOf(m_Target)->marker)->markerId;
    return true;
}
}
