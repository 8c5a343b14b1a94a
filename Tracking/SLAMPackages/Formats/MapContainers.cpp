/*
 * Copies index lists by value, keeps calibrations in a tree and drops bundled references in a
 * fixed order. Failed allocations are reported through the return value, not as exceptions.
 */
#include "Tracking/SLAMPackages/Formats/MapContainers.h"

#include <new>

namespace VRIX
{
bool IndexListVector::pushBack(const KitVector<int32_t>& list)
{
    // The vector grows (16, then twice the count) before the copy is made,
    // so a list of this vector's own is copied from where it now lives.
    KitVector<int32_t> copied;
    if (!copied.assign(list) || !m_Lists.pushBack(KitVector<int32_t>()))
        return false;
    // The copy is already complete, so a failed copy leaves no empty list at the end.
    m_Lists[m_Lists.size() - 1].swap(copied);
    return true;
}

bool IndexListVector::copy(const IndexListVector& other)
{
    if (this == &other)
        return true;
    if (!m_Lists.resize(other.m_Lists.size()))
        return false;
    for (uint64_t i = 0; i < other.m_Lists.size(); ++i)
        if (!m_Lists[i].assign(other.m_Lists[i]))
            return false;
    return true;
}

bool IndexListVector::assign(uint64_t count, const KitVector<int32_t>& list)
{
    // Taken before the clear below, which would destroy the list if it is one of this vector's
    // own.
    KitVector<int32_t> kept;
    if (!kept.assign(list))
        return false;
    m_Lists.clear();
    if (!m_Lists.resize(count))
        return false;
    for (uint64_t i = 0; i < count; ++i)
        if (!m_Lists[i].assign(kept))
            return false;
    return true;
}

CameraCalibration* CalibrationTable::findOrInsert(int32_t id)
{
    try
    {
        // An existing calibration is left untouched. Tree nodes do not move, so the pointer
        // survives later insertions.
        return &m_Entries.try_emplace(id).first->second;
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}

const CameraCalibration* CalibrationTable::find(int32_t id) const
{
    const auto found = m_Entries.find(id);
    return found != m_Entries.end() ? &found->second : nullptr;
}

void ReferenceBundle::release()
{
    second.reset();
    first.reset();
    references.clear();
}

bool answerTrue()
{
    return true;
}
}
