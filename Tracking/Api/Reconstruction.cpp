/*
 * Checks and normalises what the application asks of a target-based reconstruction, then passes it
 * to the owned implementation. The most involved path is setInitializationTarget: it validates the
 * box and the offset, orthonormalises the rotation, finds the target's key and repacks the pose
 * before the implementation sees any of it. The front's own state, the accepted target and the
 * area flag, changes only after the implementation has agreed. A null implementation makes the
 * calls answer false.
 */
#include "Tracking/Api/Reconstruction.h"

#include <cmath>

#include "Tracking/Api/Geometry.h"
#include "Tracking/Api/Trackables.h"
#include "Tracking/ImageTargets/Hooks/TargetImpl.h"
#include "Tracking/Services/Diagnostics.h"
#include "Tracking/SmartTerrain/Hooks/SmartTerrainImpl.h"

namespace VRIX
{
namespace
{
float Smaller(float a, float b)
{
    return a < b ? a : b;
}

float Larger(float a, float b)
{
    return a > b ? a : b;
}

// A row left by the projections must keep at least this share of its own
// length to count as independent of the rows before it (float input: what
// is left below that is rounding).
constexpr double kIndependentShare = 1e-6;

// The key the trackers' poses carry for the target: its identifying data
// when it has any, else its map key (the tag of its data set's slot, then
// its name), which a loaded target's poses carry.
bool IdentifyingDataOf(const Trackable& target, KitByteArray& key)
{
    const uint16_t type = target.getType();
    const TypeRegistry& types = TypeRegistry::instance();
    const ImageTargets::TrackableImpl* impl = nullptr;
    // The type is tested before each static_cast, because the cast itself checks nothing. Another
    // kind of trackable leaves impl null and the key untouched.
    if (types.isOfType(type, ImageTargetLive::getClassType()))
        impl = static_cast<const ImageTargetLive&>(target).target();
    else if (types.isOfType(type, CylinderTargetLive::getClassType()))
        impl = static_cast<const CylinderTargetLive&>(target).target();
    else if (types.isOfType(type, MultiTargetLive::getClassType()))
        impl = static_cast<const MultiTargetLive&>(target).target();
    if (impl == nullptr)
        return false;
    if (impl->identifyingData().size() != 0)
        key = impl->identifyingData();
    else
        key = impl->getMapKey();
    return true;
}
}

namespace Tool
{
// Works on a copy in double and writes back only after the last row has passed, which is what
// leaves a refused pose untouched. Rows (2, 0, 0), (1, 1, 0), (0, 0, 3) become the unit axes: the
// second loses its dot of 1 along the first, leaving (0, 1, 0).
bool orthonormaliseRotationRows(Matrix34F& pose)
{
    double rows[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            rows[r][c] = pose.data[r * 4 + c];
    for (int r = 0; r < 3; ++r)
    {
        // Taken before the projections, so that what is left can be judged against the row's own
        // size, whatever its scale.
        const double length = std::sqrt(rows[r][0] * rows[r][0] + rows[r][1] * rows[r][1] + rows[r][2] * rows[r][2]);
        for (int before = 0; before < r; ++before)
        {
            const double dot =
                rows[r][0] * rows[before][0] + rows[r][1] * rows[before][1] + rows[r][2] * rows[before][2];
            for (int c = 0; c < 3; ++c)
                rows[r][c] -= dot * rows[before][c];
        }
        const double left = std::sqrt(rows[r][0] * rows[r][0] + rows[r][1] * rows[r][1] + rows[r][2] * rows[r][2]);
        // The comparisons are negated so that a NaN fails them too. For a row of length 2, a
        // remainder of 0.000002 or less counts as dependent.
        if (!(length > 0) || !std::isfinite(length) || !(left > kIndependentShare * length))
            return false;
        for (int c = 0; c < 3; ++c)
            rows[r][c] /= left;
    }
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            pose.data[r * 4 + c] = static_cast<float>(rows[r][c]);
    return true;
}
}

ReconstructionFromTarget::ReconstructionFromTarget(SmartTerrain::ReconstructionFromTargetImpl* impl) : m_Impl(impl) {}

ReconstructionFromTarget::~ReconstructionFromTarget()
{
    delete m_Impl;
}

bool ReconstructionFromTarget::setMaximumArea(const Rectangle& area)
{
    const float x0 = area.getLeftTopX(), x1 = area.getRightBottomX();
    const float y0 = area.getLeftTopY(), y1 = area.getRightBottomY();
    // Sorting each axis lets the corners come in any order: x values 2 and -3 are passed on as -3
    // and 2.
    if (m_Impl == nullptr || !m_Impl->setMaximumArea(Smaller(x0, x1), Larger(x0, x1), Smaller(y0, y1), Larger(y0, y1)))
        return false;
    m_HasArea = true;
    return true;
}

bool ReconstructionFromTarget::getMaximumArea(Rectangle& area) const
{
    float minX = 0, maxX = 0, minY = 0, maxY = 0;
    // Until an area has been accepted here, the implementation is not asked, so its own values do
    // not show through as if the application had set them.
    if (m_Impl == nullptr || !m_HasArea || !m_Impl->getMaximumArea(minX, maxX, minY, maxY))
        return false;
    area = Rectangle(minX, minY, maxX, maxY);
    return true;
}

bool ReconstructionFromTarget::setNavMeshPadding(float padding)
{
    return m_Impl != nullptr && m_Impl->setNavMeshPadding(padding);
}

bool ReconstructionFromTarget::start()
{
    if (m_Impl == nullptr || !m_Impl->start())
        return false;
    // Reached only after a successful start, so refused starts leave no usage event.
    DiagEvents::onReconstructionStart();
    return true;
}

bool ReconstructionFromTarget::stop()
{
    return m_Impl != nullptr && m_Impl->stop();
}

bool ReconstructionFromTarget::reset()
{
    return m_Impl != nullptr && m_Impl->reset();
}

bool ReconstructionFromTarget::isReconstructing() const
{
    return m_Impl != nullptr && m_Impl->isReconstructing();
}

bool ReconstructionFromTarget::setInitializationTarget(const Trackable* target, const Box3D& occluderBox)
{
    const Matrix34F identity{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}};
    return setInitializationTarget(target, occluderBox, identity);
}

bool ReconstructionFromTarget::setInitializationTarget(const Trackable* target, const Box3D& occluderBox,
                                                       const Matrix34F& offsetToOccluderOrigin)
{
    if (target == nullptr || m_Impl == nullptr)
        return false;
    const Vec3F& minimum = occluderBox.getMinimumPosition();
    const Vec3F& maximum = occluderBox.getMaximumPosition();
    if (!IsValidBox(occluderBox) || maximum.data[2] < 0)
        return false;
    Matrix34F offset = offsetToOccluderOrigin;
    // Covers the translation as well, which orthonormaliseRotationRows does not look at.
    for (float value : offset.data)
    {
        if (!std::isfinite(value))
            return false;
    }
    // Runs on the local copy, since the caller's offset is const and must keep its values.
    if (!Tool::orthonormaliseRotationRows(offset))
        return false;
    KitByteArray data;
    const bool keyed = IdentifyingDataOf(*target, data);
    // The implementation keeps the rotation row by row, then the translation.
    float pose[12];
    for (int r = 0; r < 3; ++r)
    {
        for (int c = 0; c < 3; ++c)
            pose[r * 3 + c] = offset.data[r * 4 + c];
        // Elements 3, 7 and 11 of the offset go to 9, 10 and 11 of the packed pose.
        pose[9 + r] = offset.data[r * 4 + 3];
    }
    if (!keyed || !m_Impl->setInitializationTarget(data, minimum.data, maximum.data, pose))
        return false;
    // Stored as a plain pointer without ownership, and only on success, so getInitializationTarget
    // keeps answering the earlier target after a refusal.
    m_InitializationTarget = target;
    return true;
}
}
