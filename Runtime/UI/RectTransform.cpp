#include "Runtime/UI/RectTransform.h"

#include <algorithm>
#include <cmath>

#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Serialize/TransferFunctions.h"

namespace UI
{
IMPLEMENT_REGISTER_CLASS(RectTransform, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(RectTransform)

namespace
{
bool RectValuesEqual(float a, float b)
{
    const float tolerance = std::max(0.00008f, 0.000001f * std::max(std::fabs(a), std::fabs(b)));
    return std::fabs(a - b) <= tolerance;
}
}

RectTransform::RectTransform(MemLabelId label, ObjectCreationMode mode) : Transform(label, mode)
{
}

template<class TransferFunction>
void RectTransform::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_AnchoredPosition, "m_AnchoredPosition");
}

void RectTransform::OnAfterLoad(int mode)
{
    // The rectangle's own after-load step has nothing to re-derive yet.
    Super::OnAfterLoad(mode);
}

void RectTransform::SetAnchoredPosition(const Vector2f& position)
{
    if (RectValuesEqual(m_AnchoredPosition.x, position.x) && RectValuesEqual(m_AnchoredPosition.y, position.y))
        return;
    m_AnchoredPosition = position;
    AddPendingChanges(kRectTransformChanged);
}

void RectTransform::RecordValuesBeforeReparent(Vector3f&)
{
    // The rectangle keeps the world position the transform recorded.
}

void RectTransform::RestoreValuesAfterReparent()
{
}
}
