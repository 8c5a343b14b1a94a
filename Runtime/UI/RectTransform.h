#pragma once
#include "Runtime/Math/Vector2.h"
#include "Runtime/Transform/Transform.h"

namespace UI
{
// The transform of user-interface elements. What the object model needs of it
// so far: the class itself, its steps around a change of parent and after
// loading (which keep the plain transform's values as they are), and the
// anchored position.
class RectTransform : public Transform
{
    REGISTER_DERIVED_CLASS(RectTransform, Transform, 224)
    DECLARE_OBJECT_SERIALIZE()
public:
    // Its own changes travel with these bits.
    enum { kRectTransformChanged = kPositionChanged | kPassedOnChange };

    RectTransform(MemLabelId label, ObjectCreationMode mode);

    void OnAfterLoad(int mode) override;

    const Vector2f& GetAnchoredPosition() const { return m_AnchoredPosition; }
    // Stores the position unless both components are already equal within
    // max(8e-5, 1e-6 x the larger magnitude); a change is recorded as pending.
    void SetAnchoredPosition(const Vector2f& position);

protected:
    void RecordValuesBeforeReparent(Vector3f& worldPosition) override;
    void RestoreValuesAfterReparent() override;

private:
    Vector2f m_AnchoredPosition;
};
}
