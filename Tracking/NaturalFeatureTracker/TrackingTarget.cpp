/*
 * Keeps a target's texture pyramid, features, edgels and surface geometry in step, and groups
 * targets into multi targets and object targets. Setting edgels also rebuilds the selector tables
 * of the target's own tracking state, because those tables point into the working edgel list. Part
 * poses and scaling derive working geometry from stored base geometry. A multi target borrows its
 * parts' targets, while an object target owns and deletes them. The loaders at the end fill
 * targets from archive members, texture first, then features, then edgels, since each step leans
 * on the one before.
 */
#include "Tracking/NaturalFeatureTracker/TrackingTarget.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/TextClassification/Hooks/AxisAngleRotation.h"

namespace VRIX::NaturalFeatures
{
namespace
{
void TargetRotate(const float r[9], const float in[3], float out[3])
{
    // The input is copied before the output is written, so in and out may be the same array.
    const float x = in[0], y = in[1], z = in[2];
    out[0] = r[0] * x + r[1] * y + r[2] * z;
    out[1] = r[3] * x + r[4] * y + r[5] * z;
    out[2] = r[6] * x + r[7] * y + r[8] * z;
}

void TargetTransform(const float pose[12], const float in[3], float out[3])
{
    // A pose is twelve floats: nine of a row-major rotation, then the translation at index 9. The
    // point is rotated first and shifted afterwards.
    TargetRotate(pose, in, out);
    for (int k = 0; k < 3; ++k)
        out[k] += pose[9 + k];
}

// Rᵀ and −Rᵀt.
void TargetInvertPose(const float pose[12], float inverse[12])
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            inverse[3 * r + c] = pose[3 * c + r];
    // Uses the transposed rotation written by the loop above, so the two loops cannot be merged or
    // swapped. For the same reason inverse must not be the same array as pose. The transpose is
    // the inverse only while the rows are orthonormal.
    for (int r = 0; r < 3; ++r)
        inverse[9 + r] = -(inverse[3 * r] * pose[9] + inverse[3 * r + 1] * pose[10] + inverse[3 * r + 2] * pose[11]);
}

void TargetNormaliseRow(float* row)
{
    const float length = std::sqrt(row[0] * row[0] + row[1] * row[1] + row[2] * row[2]);
    // A zero row stays as it is instead of becoming a division by zero.
    if (length > 0.0f)
        for (int i = 0; i < 3; ++i)
            row[i] /= length;
}

void TargetRemoveAlong(float* row, const float* unit)
{
    // Subtracts the projection on unit, which must have length 1 or the wrong amount is removed.
    // Row (3, 4, 0) against (1, 0, 0) gives d = 3 and leaves (0, 4, 0).
    const float d = row[0] * unit[0] + row[1] * unit[1] + row[2] * unit[2];
    for (int i = 0; i < 3; ++i)
        row[i] -= d * unit[i];
}

// Row 0 normalised, row 1 orthogonal to it and normalised, row 2
// orthogonal to both and normalised.
void TargetOrthonormaliseRows(float r[9])
{
    // The order matters: row 0 keeps its direction, and the later rows take up the correction.
    // Each row must be normalised before it serves as the unit vector for the next. Handedness is
    // not changed, so a mirrored matrix stays mirrored.
    TargetNormaliseRow(r);
    TargetRemoveAlong(r + 3, r);
    TargetNormaliseRow(r + 3);
    TargetRemoveAlong(r + 6, r);
    TargetRemoveAlong(r + 6, r + 3);
    TargetNormaliseRow(r + 6);
}

void TargetEdgelPose(const EdgelSet& set, float pose[12])
{
    // Packs the set's separate part rotation and translation into the twelve-float pose layout.
    std::memcpy(pose, set.partRotation, sizeof(float) * 9);
    std::memcpy(pose + 9, set.partTranslation, sizeof(float) * 3);
}

// The edgel sets of the state's members, in order.
bool TargetIndexStateEdgels(TargetTrackingState& state)
{
    // Up to eight members are listed on the stack; only a larger group needs a heap allocation.
    constexpr uint64_t kInline = 8;
    const EdgelSet* inlineParts[kInline];
    KitVector<const EdgelSet*> more;
    const EdgelSet** parts = inlineParts;
    const uint64_t n = state.members.size();
    if (n > kInline)
    {
        if (!more.resize(n))
            return true;
        parts = more.data();
    }
    // A member without a target keeps its slot as a null entry, so a part's index equals its
    // member's index.
    for (uint64_t i = 0; i < n; ++i)
        parts[i] = state.members[i].target != nullptr ? &state.members[i].target->edgelSet() : nullptr;
    return state.edgeModel.indexEdgels(parts, n);
}

float TargetRandomUnit()
{
    return static_cast<float>(RandomRange(0, 32768)) * (1.0f / 32768.0f);
}
}

// ---- the tracking state

TargetTrackingState::TargetTrackingState(TrackingTarget* target, bool isMulti)
{
    std::memcpy(pose.m, kIdentityPose, sizeof(pose.m));
    std::memcpy(smoothedPose.m, kIdentityPose, sizeof(pose.m));
    std::memcpy(appearancePose.m, kIdentityPose, sizeof(pose.m));
    std::memcpy(warperPose.m, kIdentityPose, sizeof(pose.m));
    // Both gains of each ring entry start at 1, not at zero.
    for (auto& gains : gainRing)
        gains[0] = gains[1] = 1.0f;
    // Multi targets and object targets pass no target here and so begin with an empty member list.
    if (target != nullptr)
        addMember(target, 1.0f);
    // The selector holds the address of this state's own list, so members added later are seen. A
    // plain copy of a state would still point at the list of the one it was copied from.
    selector.members = &members;
    multiTarget = isMulti ? 1 : 0;
}

// Joins the edgels of all parts into one flat table, numbered by part and then by place in the
// part, and sorts these numbers into grid cells by u and v. The tables hold pointers into each
// part's working and classes lists, so indexing has to be repeated when a list is replaced or
// moves in memory.
bool EdgelSearchState::indexEdgels(const EdgelSet* const* parts, uint64_t partCount)
{
    selector.force = 0;
    uint64_t total = 0;
    for (uint64_t p = 0; p < partCount; ++p)
        if (parts[p] != nullptr)
            total += parts[p]->working.size();
    edgelTable.resize(total);
    edgelStateTable.resize(total);
    uint64_t k = 0;
    float minU = 0, maxU = 0, minV = 0, maxV = 0;
    bool first = true;
    for (uint64_t p = 0; p < partCount; ++p)
    {
        if (parts[p] == nullptr)
            continue;
        // The orientation records are the set's own (one per working edgel
        // once classified).
        auto& classes = const_cast<EdgelSet*>(parts[p])->classes;
        const TargetEdgelList& working = parts[p]->working;
        for (uint64_t i = 0; i < working.size(); ++i, ++k)
        {
            edgelTable[k] = &working[i];
            // The classes list may be shorter than the working list; an edgel without a record
            // gets a null entry.
            edgelStateTable[k] = i < classes.size() ? &classes[i] : nullptr;
            const float u = working[i].u, v = working[i].v;
            // Such an edgel stays in the table but must not widen the range: an infinite maximum
            // would make the scale below zero and put every edgel in one column.
            if (!std::isfinite(u) || !std::isfinite(v))
                continue;
            // The first usable position seeds the range. Starting from the zeros above would
            // stretch it to the origin.
            if (first)
            {
                minU = maxU = u;
                minV = maxV = v;
                first = false;
            }
            minU = std::min(minU, u);
            maxU = std::max(maxU, u);
            minV = std::min(minV, v);
            maxV = std::max(maxV, v);
        }
    }
    selector.edgels = &edgelTable;
    selector.edgelStates = &edgelStateTable;
    selector.cells = &cells;

    cells.resize(EdgelSelector::kCells);
    for (KitVector<uint64_t>& cell : cells)
    {
        // Cells are emptied before refilling, so no number from an earlier table survives.
        cell.resize(0);
        cell.reserve(EdgelSelector::kCellCapacity);
    }
    // Spreads the range over 21 columns. With u from 0 to 42 the scale is 0.5, so u = 10 falls in
    // column 5, and u = 42 gives 21, which is clamped to 20. When all values are equal the scale
    // is 0 and everything lands in column 0.
    const float e = maxU > minU ? 21.0f / (maxU - minU) : 0.0f;
    const float d = maxV > minV ? 21.0f / (maxV - minV) : 0.0f;
    // Positions that are not numbers fall into column (row) 0.
    auto indexOf = [](float scale, float offset) {
        // The range is tested before the cast, because converting a NaN or an out-of-range float
        // to an integer is undefined.
        const float at = scale * offset;
        return at >= 0.0f && at < 20.0f ? static_cast<uint32_t>(at) : at >= 20.0f ? 20u : 0u;
    };
    for (uint64_t i = 0; i < total; ++i)
    {
        const uint32_t column = indexOf(e, edgelTable[i]->u - minU);
        const uint32_t row = indexOf(d, edgelTable[i]->v - minV);
        KitVector<uint64_t>& cell = cells[row * EdgelSelector::kGrid + column];
        // A full cell takes no more, so earlier parts and earlier edgels win. An edgel left out
        // here is still in edgelTable.
        if (cell.size() < EdgelSelector::kCellCapacity)
            cell.pushBack(i);
    }
    // Half a cell's extent in u and v. With the scale 0.5 a cell is 2 wide and the margin is 1.
    selector.margins[0] = e > 0.0f ? 0.5f / e : 0.0f;
    selector.margins[1] = d > 0.0f ? 0.5f / d : 0.0f;

    // Compares with the parts of the previous indexing, so it must run before selector.parts is
    // overwritten below. Only the number of parts and the edgel count of each are compared.
    bool same = selector.parts.size() == partCount;
    for (uint64_t p = 0; same && p < partCount; ++p)
        same = selector.parts[p].edgelCount ==
               static_cast<int32_t>(parts[p] != nullptr ? parts[p]->working.size() : 0);
    if (!same)
    {
        // With a different layout the edgel numbers mean something else, so the found lists of
        // every level are emptied and force is raised.
        selector.force = 1;
        for (uint32_t l = 0; l < EdgelSelector::kLevels; ++l)
        {
            selector.previousFound[l].resize(0);
            selector.found[l].resize(0);
        }
    }
    selector.partCount = static_cast<int32_t>(partCount);
    selector.parts.resize(partCount);
    for (uint64_t p = 0; p < partCount; ++p)
        selector.parts[p] =
            EdgelSelector::PartEntry{static_cast<int32_t>(parts[p] != nullptr ? parts[p]->working.size() : 0), 0};
    hasEdgels = total > 0 ? 1 : 0;
    return true;
}

// ---- cylinder geometry

CylinderGeometry::CylinderGeometry(float topRadius, float bottomRadius, float height, const float* placement)
    : r0(bottomRadius), r1(topRadius), h(height)
{
    // The constructor takes the top radius first although r0 is the bottom one. Radii are stored
    // as given here, even negative ones, and refresh then marks the geometry invalid.
    refresh();
    const float* pose = placement != nullptr ? placement : kIdentityPose;
    std::memcpy(M, pose, sizeof(M));
    std::memcpy(T, pose + 9, sizeof(T));
    // The placement is kept in both directions, M and T with the inverse Mi and Ti, and the two
    // must change together.
    float inverse[12];
    TargetInvertPose(pose, inverse);
    std::memcpy(Mi, inverse, sizeof(Mi));
    std::memcpy(Ti, inverse + 9, sizeof(Ti));
    // A random cached pose, so the first update always computes.
    float vector[3];
    for (float& value : vector)
        value = TargetRandomUnit();
    RotationFromAxisAngle(vector, cachedPose);
    for (int i = 0; i < 3; ++i)
        cachedPose[9 + i] = TargetRandomUnit();
}

void CylinderGeometry::refresh()
{
    // A radius of zero is allowed, which makes a cone with a point, but the height must be
    // positive. Values that are not numbers fail the comparisons and count as invalid.
    valid = h > 0.0f && r0 >= 0.0f && r1 >= 0.0f ? 1 : 0;
    // Change of radius per unit of height: a bottom radius of 30, a top radius of 20 and a height
    // of 50 give -0.2. Without a positive height it is 0, which avoids the division.
    k = h > 0.0f ? (r1 - r0) / h : 0.0f;
}

void CylinderGeometry::setBottomRadius(float radius)
{
    // A negative radius is refused: the former one stays, and valid is 0 until a later setter
    // calls refresh, which works it out again from the stored values.
    if (radius < 0.0f)
    {
        valid = 0;
        return;
    }
    r0 = radius;
    refresh();
}

void CylinderGeometry::setTopRadius(float radius)
{
    if (radius < 0.0f)
    {
        valid = 0;
        return;
    }
    r1 = radius;
    refresh();
}

void CylinderGeometry::setHeight(float height)
{
    // Unlike the radii, a height of zero or less is stored; refresh then sets both valid and k to
    // 0.
    h = height;
    refresh();
}

// ---- the target

float FeatureWeightFor(uint64_t count)
{
    // The more features, the smaller the weight: 49 give 1, 50 give 0.8, 150 give 0.6, and 250 or
    // more give 0. At 0 loadImageTargetData skips edgel extraction altogether.
    return count < 50 ? 1.0f : count < 150 ? 0.8f : count < 250 ? 0.6f : 0.0f;
}

// Creates the target's own tracking state with the target as its first member, and the destructor
// deletes it. A null name becomes an empty one. Parts read from files are made with size 0 by 0,
// which other methods test to tell them from sized targets.
TrackingTarget::TrackingTarget(const char* name, float width, float height)
    : m_Name(name != nullptr ? name : ""), m_Size{width, height}, m_State(new TargetTrackingState(this)),
      m_Edgels(m_Name, width, height), m_Features(m_Name.c_str(), m_Size)
{
}

TrackingTarget::~TrackingTarget()
{
    delete m_State;
}

void TrackingTarget::resetTracking()
{
    // Clears the smoothing of the target's own state only; a multi target it belongs to has a
    // separate state.
    m_State->resetSmoothing();
    TrackedTargetBase::resetTracking();
}

void TrackingTarget::setTexture(const ImageBuffer& image)
{
    m_Pyramid.resize(4);
    m_Scales.resize(4);
    // The caller may pass the target's own level 0; it is then not assigned to itself, and just
    // the smaller levels are rebuilt.
    if (&image != &m_Pyramid[0])
        m_Pyramid[0].assign(image);
    m_Scales[0] = 1.0f;
    for (uint64_t level = 1; level < 4; ++level)
    {
        const ImageBuffer& previous = m_Pyramid[level - 1];
        ImageBuffer& next = m_Pyramid[level];
        // Each level has half the sides of the one before, rounded down: 640 by 480 becomes 320 by
        // 240, 160 by 120 and 80 by 60, with scales 0.5, 0.25 and 0.125.
        next.resize(KitSize{previous.width() / 2, previous.height() / 2});
        previous.downsampleBy2(next);
        m_Scales[level] = m_Scales[level - 1] * 0.5f;
    }
    // The edgel surface and the feature set get the pyramid from here, so this must come after all
    // levels are finished.
    m_Surface.pyramid.assign(m_Pyramid);
    m_Surface.scales.assign(m_Scales);
    m_Features.setTexture(m_Pyramid, m_Scales);
}

void TrackingTarget::setFeatures(const KitVector<TargetFeature>& features,
                                 const KitVector<FeatureOrientation>* orientations, const KitVector<int32_t>* histogram)
{
    m_Features.setFeatures(features);
    // Callers may pass empty lists for a part that has no orientation index; they are ignored,
    // like null ones.
    if (orientations != nullptr && histogram != nullptr && !orientations->empty() && !histogram->empty())
        m_Features.setOrientationIndex(*orientations, *histogram);
    m_FeatureWeight = FeatureWeightFor(features.size());
}

bool TrackingTarget::setEdgels(const TargetEdgelList& edgels)
{
    m_Edgels.setEdgels(edgels);
    // The state's tables point into the working list that was just replaced, so they are rebuilt
    // at once. The state of a multi target that holds this target is not touched here.
    return TargetIndexStateEdgels(*m_State);
}

bool TrackingTarget::setEdgelsWithFrame(const TargetEdgelList& edgels, const EdgelFileFrame& frame)
{
    m_Edgels.setEdgels(edgels);
    m_Surface.frame = frame;
    // The frame's normal, offset and corners are also kept as base values, because
    // ApplyEdgelPartPose overwrites the frame's corners and needs the unposed ones for the next
    // pose.
    std::memcpy(m_Surface.baseNormal, frame.normal, sizeof(frame.normal));
    m_Surface.baseOffset = frame.offset;
    std::memcpy(m_Surface.baseCorners, frame.corners, sizeof(frame.corners));
    TargetIndexStateEdgels(*m_State);
    return true;
}

void TrackingTarget::setCylinderGeometry(int32_t kind, float bottomDiameter, float topDiameter, float sideLength)
{
    m_Surface.surfaceKind = kind;
    CylinderGeometry& cylinder = m_Surface.cylinder;
    cylinder.setBottomRadius(bottomDiameter / 2.0f);
    cylinder.setTopRadius(topDiameter / 2.0f);
    const float delta = (topDiameter - bottomDiameter) / 2.0f;
    // Pythagoras on the side's cross-section: diameters 60 and 40 with side length 50 give delta =
    // -10 and 2500 - 100 = 2400, so the height is about 48.99.
    const float square = sideLength * sideLength - delta * delta;
    // The side length is the slant length of the cone's side.
    if (!(square > 0.0f))
    {
        // A side no longer than the difference of the radii leaves no height, so the part is
        // treated as planar. The negated test also catches values that are not numbers.
        m_Surface.surfaceKind = kSurfacePlanar;
        return;
    }
    cylinder.setHeight(std::sqrt(square));
}

bool TrackingTarget::scaleBy(float x)
{
    // Written as a negation so that NaN is refused along with zero and negative factors.
    if (!(x > 0.0f))
        return false;
    m_Features.scaleBy(x);
    ScaleEdgelSet(m_Edgels, m_Surface, x);
    return true;
}

bool TrackingTarget::setSize(const float newSize[2])
{
    // A target without area cannot be resized this way. Parts read from files have size 0 by 0 and
    // are scaled through scaleBy instead.
    if (m_Size[0] * m_Size[1] == 0.0f)
        return false;
    m_Size[0] = newSize[0];
    m_Size[1] = newSize[1];
    m_Features.rescale(newSize);
    m_Edgels.rescale(newSize);
    return true;
}

void TrackingTarget::applyPartPose(const float pose[12])
{
    m_Features.applyPartPose(pose);
    ApplyEdgelPartPose(m_Edgels, m_Surface, pose);
}

void ApplyEdgelPartPose(EdgelSet& set, EdgelSurface& surface, const float pose[12])
{
    set.applyPartPose(pose);
    float n[3];
    // Normal, offset and corners are computed from their base values, so applying a second pose
    // replaces the first instead of adding to it.
    TargetRotate(pose, surface.baseNormal, n);
    std::memcpy(surface.workingNormal, n, sizeof(n));
    // Moves the plane so that n · P + offset = 0 still holds for the moved points. Normal (0, 0,
    // 1) with offset 0, shifted by 5 along z, gives offset -5, and a point at z = 5 yields 0.
    surface.workingOffset = surface.baseOffset - (n[0] * pose[9] + n[1] * pose[10] + n[2] * pose[11]);
    // Parts read from files have no size: their corners are the frame's.
    if (set.width * set.height == 0.0f)
        for (int c = 0; c < 4; ++c)
            TargetTransform(pose, surface.baseCorners[c], surface.frame.corners[c]);
    else if (set.boundsValid)
        for (int c = 0; c < 4; ++c)
        {
            float out[3];
            // The corner is read as three consecutive floats starting at x, so Point3 must keep x,
            // y and z adjacent.
            TargetTransform(pose, &set.boundCorners[c].x, out);
            set.corners[c] = Point3{out[0], out[1], out[2]};
        }
}

bool ScaleEdgelSet(EdgelSet& set, EdgelSurface& surface, float x)
{
    if (!(x > 0.0f))
        return false;
    if (x == 1.0f)
        return true;
    // Only the base edgels are scaled here; the working ones are rebuilt from them further down.
    // P, Q and both axes take the factor, while u and v are left alone.
    for (TargetEdgel& e : set.base)
        for (int k = 0; k < 3; ++k)
        {
            e.P[k] *= x;
            e.Q[k] *= x;
            e.axisU[k] *= x;
            e.axisV[k] *= x;
        }
    if (surface.surfaceKind == kSurfaceCurvedSide)
    {
        // Radii and height take the same factor, so the slope k stays the same. Each setter
        // refreshes the derived values.
        CylinderGeometry& cylinder = surface.cylinder;
        cylinder.setBottomRadius(cylinder.r0 * x);
        cylinder.setTopRadius(cylinder.r1 * x);
        cylinder.setHeight(cylinder.h * x);
    }
    set.width *= x;
    set.height *= x;
    float pose[12];
    // The pose is copied out first, so the set's own part pose is not read while applyPartPose
    // works on that set.
    TargetEdgelPose(set, pose);
    // The working edgels follow the scaled base ones before their bounds
    // are taken.
    if (IsIdentityPose(pose))
        set.working.assign(set.base);
    else
        ApplyEdgelPartPose(set, surface, pose);
    set.updateBounds();
    return true;
}

// ---- virtual buttons

TrackerVirtualButton::TrackerVirtualButton()
{
    // Nine entries, the longest history in the sensitivity table below.
    history.resize(9);
}

bool TrackerVirtualButton::setTarget(TrackingTarget* owner)
{
    // setRectangle divides by the owner's width and height, so a target without area is refused
    // here.
    if (owner == nullptr || owner->size()[0] * owner->size()[1] == 0.0f)
        return false;
    target = owner;
    return true;
}

void TrackerVirtualButton::setSensitivity(int32_t sensitivity)
{
    static const struct
    {
        float threshold;
        int32_t count;
        uint64_t history;
    } kTable[3] = {{0.7f, 3, 5}, {0.8f, 4, 7}, {0.8f, 6, 9}};
    // An unknown level leaves the current settings and history unchanged.
    if (sensitivity < 0 || sensitivity > 2)
        return;
    occlusionThreshold = kTable[sensitivity].threshold;
    pressedCount = kTable[sensitivity].count;
    // Shrinking to nothing first drops the old entries, which a plain resize would keep.
    history.resize(0);
    history.resize(kTable[sensitivity].history);
}

// Takes the rectangle in target units, origin at the target's centre and y upwards, and turns it
// into texture pixels with y downwards. From these it builds a grid of sample points and the four
// corners, both as features. The target must already have a size and a texture.
bool TrackerVirtualButton::setRectangle(float left, float top, float right, float bottom)
{
    if (target == nullptr || target->pyramid().empty())
        return false;
    const float gw = target->size()[0], gh = target->size()[1];
    if (gw * gh == 0.0f)
        return false;
    const ImageBuffer& level0 = target->pyramid()[0];
    const auto width0 = static_cast<float>(level0.width()), height0 = static_cast<float>(level0.height());
    const float cx = static_cast<float>(static_cast<int32_t>(width0 * 0.5f));
    const float cy = static_cast<float>(static_cast<int32_t>(height0 * 0.5f));
    // Example: a 200 by 100 target with a 400 by 200 texture has its centre at pixel (200, 100).
    // Left -50, top 25, right 50 and bottom -25 become 100, 50, 300 and 150.
    const float edges[4] = {cx + left * width0 / gw, cy - top * height0 / gh, cx + right * width0 / gw,
                            cy - bottom * height0 / gh};
    // Pixels outside the keypoints' 16-bit range (or no number at all)
    // cannot become samples.
    for (float edge : edges)
        if (!(edge > -1.0f && edge < 65536.0f))
            return false;
    rectangle[0] = left;
    rectangle[1] = top;
    rectangle[2] = right;
    rectangle[3] = bottom;
    // Truncation towards zero turns an edge between -1 and 0 into pixel 0, which is why the check
    // above lets it through.
    const auto l = static_cast<int32_t>(edges[0]), t = static_cast<int32_t>(edges[1]);
    const auto r = static_cast<int32_t>(edges[2]), b = static_cast<int32_t>(edges[3]);
    const int32_t width = r - l, height = b - t;
    const float aspect = height > 0 ? static_cast<float>(width) / static_cast<float>(height) : 0.0f;
    // The grid follows the rectangle's shape while the number of samples stays between 16 and 18.
    // The rectangle of 200 by 100 pixels has aspect 2, so it gets 6 columns and 3 rows. One
    // without positive height gets 8 by 2.
    int32_t columns = 4, rows = 4;
    if (height <= 0 || aspect > 2.8f)
        columns = 8, rows = 2;
    else if (aspect > 1.8f)
        columns = 6, rows = 3;
    else if (aspect < 0.4f)
        columns = 2, rows = 8;
    else if (aspect < 0.6f)
        columns = 3, rows = 6;
    gridColumns = columns;
    gridRows = rows;

    auto keypoint = [](float x, float y, Keypoint16& out) {
        // Checked before the cast to 16 bits, where a value outside the range would be undefined.
        // NaN fails the comparisons too.
        if (!(x >= 0.0f && x < 65536.0f && y >= 0.0f && y < 65536.0f))
            return false;
        out = Keypoint16{static_cast<uint16_t>(x), static_cast<uint16_t>(y)};
        return true;
    };
    KitVector<Keypoint16> points;
    points.reserve(static_cast<uint64_t>(columns * rows));
    const auto fw = static_cast<float>(width), fh = static_cast<float>(height);
    for (int32_t i = 0; i < rows; ++i)
        for (int32_t j = 0; j < columns; ++j)
        {
            // The middle of column j, rounded to a whole pixel by adding 0.5 and truncating. With
            // l = 100, a width of 200 and 6 columns the first sample is at 117.17, so pixel 117.
            const auto x = static_cast<float>(static_cast<int32_t>(
                static_cast<float>(l) + fw / static_cast<float>(columns) * 0.5f +
                fw * static_cast<float>(j) / static_cast<float>(columns) + 0.5f));
            const auto y = static_cast<float>(static_cast<int32_t>(
                static_cast<float>(t) + fh / static_cast<float>(rows) * 0.5f +
                fh * static_cast<float>(i) / static_cast<float>(rows) + 0.5f));
            Keypoint16 point;
            if (!keypoint(x, y, point))
                return false;
            points.pushBack(point);
        }
    const float imageSize[2] = {width0, height0};
    samples.reserve(points.size());
    if (!keypointsToFeatures(imageSize, points, target->size(), samples, nullptr))
        return false;
    // One value per sample, so this follows the conversion that fills the samples.
    sampleValues.resize(samples.size());
    KitVector<Keypoint16> cornerPoints;
    // Corners run round the rectangle: left top, right top, right bottom, left bottom.
    const float cornerXY[4][2] = {{edges[0], edges[1]}, {edges[2], edges[1]}, {edges[2], edges[3]}, {edges[0], edges[3]}};
    for (const auto& c : cornerXY)
    {
        Keypoint16 point;
        if (!keypoint(static_cast<float>(static_cast<int32_t>(c[0])), static_cast<float>(static_cast<int32_t>(c[1])),
                      point))
            return false;
        cornerPoints.pushBack(point);
    }
    corners.reserve(4);
    return keypointsToFeatures(imageSize, cornerPoints, target->size(), corners, nullptr);
}

// ---- multi targets

TrackingMultiTarget::TrackingMultiTarget() : m_State(nullptr, true)
{
    m_State.threeDimensional = 1;
}

TrackingMultiTarget::~TrackingMultiTarget()
{
    for (MultiTargetPart* part : m_Parts)
    {
        // The target itself is not deleted, since the multi target only borrows it. Its back
        // pointer is cleared only if it still names this multi target, as the target may have been
        // given to another one since.
        if (part->target != nullptr && part->target->owningMultiTarget() == this)
            part->target->setOwningMultiTarget(nullptr);
        delete part;
    }
}

uint64_t TrackingMultiTarget::addPart(TrackingTarget* target)
{
    const uint64_t index = m_Parts.size();
    auto* part = new MultiTargetPart;
    part->target = target;
    if (!m_Parts.pushBack(part))
    {
        delete part;
        // After a failed append the returned index equals the number of parts, so setPartPose and
        // removePart refuse it as long as no further part is added. The target's owner is left
        // unchanged.
        return index;
    }
    if (target != nullptr)
        target->setOwningMultiTarget(this);
    return index;
}

bool TrackingMultiTarget::removePart(uint64_t index)
{
    if (index >= m_Parts.size())
        return false;
    MultiTargetPart* part = m_Parts[index];
    if (part->target != nullptr && part->target->owningMultiTarget() == this)
        part->target->setOwningMultiTarget(nullptr);
    delete part;
    m_Parts.erase(index);
    return true;
}

bool TrackingMultiTarget::setPartPose(uint64_t index, const float pose[12])
{
    if (index >= m_Parts.size() || pose == nullptr)
        return false;
    MultiTargetPart& part = *m_Parts[index];
    std::memcpy(part.pose, pose, sizeof(part.pose));
    // The inverse is stored next to the pose and must be renewed with it.
    TargetInvertPose(pose, part.inverse);
    // Passes the pose on to the part's target, so its features and edgels are placed by the same
    // pose as the part record.
    if (part.target != nullptr)
        part.target->applyPartPose(pose);
    return true;
}

// ---- object targets

TrackingObjectTarget::TrackingObjectTarget() : m_State(nullptr, false)
{
    m_State.threeDimensional = 1;
}

TrackingObjectTarget::~TrackingObjectTarget()
{
    // Unlike a multi target, an object target owns the targets of its parts.
    for (ObjectTargetPart& part : m_Parts)
        delete part.target;
}

bool TrackingObjectTarget::addPart(const ObjectTargetPart& part)
{
    if (m_Parts.pushBack(part))
        return true;
    // Ownership passes with the call even when it fails, so the caller must not use or delete
    // part.target after a false result.
    delete part.target;
    return false;
}

void TrackingObjectTarget::updateBounds()
{
    for (ObjectTargetPart& part : m_Parts)
    {
        if (!part.hasPose)
            continue;
        const float* t = part.translation;
        // The direction is the unit vector from the object's origin to the part: a translation of
        // (0, 0, -5) gives (0, 0, -1). Parts without a pose are skipped and keep the direction
        // they had.
        const float length = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
        // A cap at the object's origin (a cylinder's base with the bottom rim
        // at z = 0) has no translation to point outwards: its rotated z axis,
        // the cap's normal, does.
        for (int k = 0; k < 3; ++k)
            part.direction[k] = length > 0.0f ? t[k] / length : part.rotation[3 * k + 2];
    }
    // The first part alone decides whether boxes are built: it needs a target with both features
    // and working edgels.
    const bool boxes = !m_Parts.empty() && m_Parts[0].target != nullptr &&
                       !m_Parts[0].target->featureSet().features().empty() &&
                       !m_Parts[0].target->edgelSet().working.empty();
    if (!boxes)
    {
        for (int k = 0; k < 3; ++k)
            featureCentre[k] = featureSize[k] = 0.0f;
        return;
    }
    // Shared by two record types: visit calls the inner function once per point, and that widens
    // the range. The first point seeds the range, and with no points centre and size are 0. Values
    // of -2 and 6 along an axis give centre 2 and size 8.
    auto box = [](auto&& visit, float centre[3], float size[3]) {
        float low[3], high[3];
        bool any = false;
        visit([&](const float* p) {
            for (int k = 0; k < 3; ++k)
            {
                low[k] = any ? std::min(low[k], p[k]) : p[k];
                high[k] = any ? std::max(high[k], p[k]) : p[k];
            }
            any = true;
        });
        for (int k = 0; k < 3; ++k)
        {
            centre[k] = any ? (low[k] + high[k]) / 2.0f : 0.0f;
            size[k] = any ? high[k] - low[k] : 0.0f;
        }
    };
    box(
        [&](auto&& take) {
            for (const ObjectTargetPart& part : m_Parts)
                if (part.target != nullptr)
                    for (const TargetFeature& f : part.target->featureSet().features())
                        take(f.P);
        },
        featureCentre, featureSize);
    box(
        [&](auto&& take) {
            for (const ObjectTargetPart& part : m_Parts)
                if (part.target != nullptr)
                    for (const TargetEdgel& e : part.target->edgelSet().working)
                        take(e.P);
        },
        edgelCentre, edgelSize);
}

bool TrackingObjectTarget::setSize(float scale)
{
    if (!(scale > 0.0f))
        return false;
    // The argument is an absolute scale, but the parts already carry the current one, so only the
    // ratio is applied: going from 2 to 3 multiplies by 1.5. Since only positive scales are
    // stored, a later call does not divide by zero.
    const float factor = scale / m_SizeScale;
    for (ObjectTargetPart& part : m_Parts)
    {
        if (part.target == nullptr || !part.target->scaleBy(factor))
            return false;
        // The offsets grow with the parts, so caps stay attached to the side.
        if (part.hasPose)
            for (float& value : part.translation)
                value *= factor;
    }
    m_SizeScale = scale;
    return true;
}

// ---- part files

bool readTargetEdgelFile(KitInputFile* file, TargetEdgelList& edgels, EdgelFileFrame* frame)
{
    // A record is 17 floats of 4 bytes with no padding, 68 in all. The reader fills it through one
    // float pointer starting at u, so adding or reordering a field breaks the match with the file.
    static_assert(sizeof(TargetEdgel) == 68);
    static const uint8_t kGroups[17] = {0, 0, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 3, 3, 3};
    const detail::SizeRecords size = [](void* list, uint64_t count) -> float* {
        // Every record is written in full before a successful read ends.
        auto& edgels = *static_cast<TargetEdgelList*>(list);
        // The list is emptied first, so the records replace its old content. A null result means
        // that there are no records or that no room could be had.
        edgels.resize(0);
        TargetEdgel* first = edgels.appendUninitialised(count);
        return first != nullptr && count > 0 ? &first->u : nullptr;
    };
    return detail::ReadPartFile(file, &edgels, size, 17, kGroups, frame, true);
}

namespace
{
KitString TargetMember(const KitString& name, const char* suffix)
{
    KitString member(name);
    member.append(suffix, std::strlen(suffix));
    return member;
}

bool TargetEndsWith(const KitString& text, const char* suffix)
{
    const uint64_t n = std::strlen(suffix), length = text.length();
    // The length is compared first: with unsigned numbers length - n would wrap for a text shorter
    // than the suffix.
    return length >= n && std::memcmp(text.c_str() + length - n, suffix, n) == 0;
}
}

bool loadImageTargetData(TrackingTarget& target, const float targetSize[2], const float unpaddedSize[2],
                         const ImageBuffer& texture, ArchiveMembers& members, const KitString& keypointPath)
{
    const int32_t width = texture.width(), height = texture.height();
    // Sides divisible by 8 halve exactly three times, as the four pyramid levels need: 640 by 480
    // ends at 80 by 60. Everything else is refused before the target is changed.
    if (width <= 0 || height <= 0 || width % 8 != 0 || height % 8 != 0)
        return false;
    target.setTexture(texture);
    target.setSize(targetSize);
    KitInputFile* file = members.open(keypointPath);
    if (file == nullptr)
        return false;
    KitVector<Keypoint16> keypoints;
    const bool read = readKeypointFile(file, keypoints);
    // Closed before the result is looked at, so both outcomes release the file.
    KitInputFile::destroy(file);
    if (!read)
        return false;
    float imageSize[2] = {static_cast<float>(target.pyramid()[0].width()),
                          static_cast<float>(target.pyramid()[0].height())};
    // If both unpadded sides are given, they replace the texture's size as the pixel extent that
    // corresponds to targetSize. Otherwise padding at the border would count as part of the target
    // and shift the features.
    if (unpaddedSize[0] > 0.0f && unpaddedSize[1] > 0.0f)
    {
        imageSize[0] = unpaddedSize[0];
        imageSize[1] = unpaddedSize[1];
    }
    KitVector<TargetFeature> features;
    features.reserve(keypoints.size());
    if (!keypointsToFeatures(imageSize, keypoints, targetSize, features, nullptr))
        return false;
    target.setFeatures(features);
    // With 250 features or more the weight is 0. The target then gets an empty edgel list, which
    // also resets the state's tables, and loading still succeeds without the extraction.
    if (target.featureWeight() == 0.0f)
    {
        target.setEdgels(TargetEdgelList());
        return true;
    }
    const LineProfileTable profiles;
    ContourModel model;
    const int32_t size[2] = {static_cast<int32_t>(imageSize[0]), static_cast<int32_t>(imageSize[1])};
    extractTargetEdgels(profiles, target.pyramid()[0], targetSize, size, model, 0, 9);
    TargetEdgelList edgels;
    edgels.resize(model.modelEdgels.size());
    modelEdgelsToTargetEdgels(imageSize, targetSize, model, edgels, nullptr);
    target.setEdgels(edgels);
    return true;
}

bool readObjectTargetParts(TrackingObjectTarget& object, ArchiveMembers& members, const KitVector<PartKeyframe>& keyframes,
                           float bottomDiameter, float topDiameter, float sideLength, TrackingTargetSet* set,
                           uint16_t dataSetId)
{
    // A single keyframe without a pose makes the whole object a cylinder. This needs its own pass,
    // because a cap may come before the side in the list and must already know it.
    bool curved = false;
    for (const PartKeyframe& keyframe : keyframes)
        curved = curved || !keyframe.hasPose;
    // A part that fails is left out and the rest are still read; the function then returns false
    // although the object may hold some parts.
    bool failed = false;
    for (const PartKeyframe& keyframe : keyframes)
    {
        ImageBuffer texture;
        KitInputFile* file = members.open(TargetMember(keyframe.name, ".tex.jpg"));
        const bool decoded = file != nullptr && readImageGrayFile(*file, texture);
        KitInputFile::destroy(file);
        if (!decoded)
        {
            failed = true;
            continue;
        }
        KitVector<TargetFeature> features;
        file = members.open(TargetMember(keyframe.name, ".kpts"));
        const bool read = file != nullptr && readTargetFeatureFile(file, features);
        KitInputFile::destroy(file);
        if (!read)
        {
            failed = true;
            continue;
        }
        KitVector<FeatureOrientation> orientations;
        KitVector<int32_t> histogram;
        // Only the curved side gets an orientation index. For other parts both lists stay empty
        // and setFeatures ignores them.
        if (curved && !keyframe.hasPose)
            buildOrientationIndex(features, orientations, histogram);
        auto* target = new TrackingTarget(keyframe.name.c_str(), 0.0f, 0.0f);
        target->setTexture(texture);
        target->setFeatures(features, &orientations, &histogram);
        file = members.open(TargetMember(keyframe.name, ".edgels"));
        // The edgel member is optional: without it the part simply has no edgels, but one that is
        // present and cannot be read fails the part.
        if (file != nullptr)
        {
            TargetEdgelList edgels;
            EdgelFileFrame frame;
            const bool edgelsRead = readTargetEdgelFile(file, edgels, &frame);
            KitInputFile::destroy(file);
            if (!edgelsRead)
            {
                // The target has not been handed to the object yet, so it must be deleted here.
                delete target;
                failed = true;
                continue;
            }
            target->setEdgelsWithFrame(edgels, frame);
        }
        // The keyframe without a pose is the side; of those with one, a name ending in ".Top" is
        // the top cap and any other the bottom cap. setCylinderGeometry may still turn the part
        // planar if the side length does not fit.
        if (curved)
            target->setCylinderGeometry(!keyframe.hasPose                   ? kSurfaceCurvedSide
                                        : TargetEndsWith(keyframe.name, ".Top") ? kSurfaceTopCap
                                                                          : kSurfaceBottomCap,
                                        bottomDiameter, topDiameter, sideLength);
        target->setTargetSet(set);
        target->setKey(TaggedByteArray(keyframe.name.c_str(), dataSetId));
        ObjectTargetPart part;
        part.target = target;
        part.hasPose = keyframe.hasPose;
        if (keyframe.hasPose)
        {
            std::memcpy(part.translation, keyframe.translation, sizeof(part.translation));
            AxisAngleToRotation(keyframe.rotation[0], keyframe.rotation[1], keyframe.rotation[2], keyframe.rotation[3],
                                part.rotation);
            // Removes small errors left by the conversion. updateBounds may take this matrix's
            // third column as a direction and does not normalise it again.
            TargetOrthonormaliseRows(part.rotation);
        }
        // On failure addPart has already deleted the target, so nothing is left to release here.
        if (!object.addPart(part))
            failed = true;
    }
    return !failed;
}
}
