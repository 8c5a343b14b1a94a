/*
 * Keeps two parallel arrays, in which one index names one slot, and the time of the last advance.
 * Slot changes are applied to both arrays alike so that their lengths stay equal.
 */
#include "Runtime/Mono/CameraLODFadeRecord.h"

#include "Runtime/Utilities/PlatformUtilities.h"

namespace
{
// The threshold as the engine stores it: 0.001 in single precision, compared
// in double precision (0.0010000000474974513).
constexpr double kMinimumAdvanceSeconds = static_cast<double>(0.001f);
}

CameraLODFadeRecord::CameraLODFadeRecord(const Camera* camera, uint64_t slotCount, MemLabelId label)
    : m_Camera(camera), m_Masks(label), m_Fades(label)
{
    m_Masks.reserve(static_cast<size_t>(slotCount));
    m_Masks.resize_initialized(static_cast<size_t>(slotCount), 0);
    m_Fades.reserve(static_cast<size_t>(slotCount));
    m_Fades.resize_initialized(static_cast<size_t>(slotCount), 0.0f);
}

bool CameraLODFadeRecord::PrepareUpdate(CameraLODFadeView* view)
{
    view->masks = m_Masks.data();
    view->fades = m_Fades.data();
    view->slotCount = m_Masks.size();
    const double now = GetTimeSinceStartup();
    // The stored time moves only on an advance. After one at 2.0000, a call at 2.0005 answers
    // false and one at 2.0012 answers true, so frequent calls cannot postpone the advance for
    // ever.
    if (now - m_LastAdvanceTime > kMinimumAdvanceSeconds)
    {
        m_LastAdvanceTime = now;
        return true;
    }
    return false;
}

bool CameraLODFadeRecord::IsOlderThan(float seconds) const
{
    // Subtracted in double precision and narrowed afterwards, so a short interval stays exact
    // enough even when the clock is large.
    const float elapsed = static_cast<float>(GetTimeSinceStartup() - m_LastAdvanceTime);
    return elapsed > seconds;
}

void CameraLODFadeRecord::AppendSlot()
{
    m_Masks.push_back(0);
    m_Fades.push_back(0.0f);
}

void CameraLODFadeRecord::RemoveSlot(uint64_t index)
{
    // Copied before the pop. With slots 0 to 3, removing 1 moves slot 3 there; removing 3 copies
    // it onto itself.
    m_Masks[static_cast<size_t>(index)] = m_Masks.back();
    m_Fades[static_cast<size_t>(index)] = m_Fades.back();
    m_Masks.pop_back();
    m_Fades.pop_back();
}

void CameraLODFadeRecord::ReserveSlots(uint64_t slotCount)
{
    m_Masks.reserve(static_cast<size_t>(slotCount));
    m_Fades.reserve(static_cast<size_t>(slotCount));
}

void CameraLODFadeRecord::ResetToPlaceholder()
{
    // An array without storage gets room for the placeholder first; a new
    // placeholder slot holds mask 0 and fade 0.
    m_Masks.resize_initialized(1, 0);
    m_Fades.resize_initialized(1, 0.0f);
}
