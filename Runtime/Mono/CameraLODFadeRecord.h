#pragma once
#include <cstddef>
#include <cstdint>

#include "Runtime/Utilities/dynamic_array.h"

class Camera;

// What one camera's culling hands its job: the record's arrays as they are
// now. Valid until a slot is appended, removed or reserved, the record is
// reset, or it is dropped.
struct CameraLODFadeView
{
    const uint8_t* masks;
    const float* fades;
    uint64_t slotCount;
};

// One camera's level-of-detail blending state for one LOD group manager: per
// group slot of the manager, the mask of the levels this camera shows (bit k
// for level k) and their blend value. The manager owns its records, keeps
// their slots in step with its slot table (slot 0 is a placeholder: mask 0,
// fade 0) and drops a record whose camera has not advanced it for longer than
// the fade duration. The camera pointer is only the key: compared, never
// followed. Main thread; the arrays behind a view are read by that camera's
// culling job. No locks.
class CameraLODFadeRecord
{
public:
    // slotCount slots of mask 0 and fade 0, each array allocated at exactly
    // that size under label; last advanced at time 0.
    CameraLODFadeRecord(const Camera* camera, uint64_t slotCount, MemLabelId label);

    const Camera* GetCamera() const { return m_Camera; }
    double GetLastAdvanceTime() const { return m_LastAdvanceTime; }
    dynamic_array<uint8_t>& GetMasks() { return m_Masks; }
    dynamic_array<float>& GetFades() { return m_Fades; }

    // Fills the view, always. True (and the clock's value stored) when more
    // than 0.001 seconds, the 32-bit float widened, passed since the last
    // advance: the camera's fades should advance now. A camera that culls twice
    // within a millisecond advances once but gets the view both times.
    bool PrepareUpdate(CameraLODFadeView* view);
    // The time since the last advance, rounded to a 32-bit float, is strictly
    // greater than seconds (false when either is not a number).
    bool IsOlderThan(float seconds) const;

    // The manager's table changes, repeated on the record.
    void AppendSlot();
    // The last slot moves into slot index (1 to the last; not checked).
    void RemoveSlot(uint64_t index);
    void ReserveSlots(uint64_t slotCount);
    // Back to the placeholder slot, its values and the capacity kept.
    void ResetToPlaceholder();

private:
    const Camera* m_Camera;
    double m_LastAdvanceTime = 0.0;
    dynamic_array<uint8_t> m_Masks;
    dynamic_array<float> m_Fades;
};
