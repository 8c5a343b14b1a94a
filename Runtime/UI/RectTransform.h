#pragma once
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Transform/Transform.h"

class GameObject;

namespace UI
{
// What ResetFromContext sizes a rectangle from: the game object's sprite
// renderer and its sprite's size in units (rect / pixels-to-units) and
// bounds' minimum corner. False when the game object has no sprite renderer;
// hasSprite false when it draws none.
struct SpriteSizing
{
    bool hasSprite = false;
    Vector2f size{0.0f, 0.0f};
    Vector2f boundsMin{0.0f, 0.0f};
};
typedef bool (*SpriteSizingQuery)(GameObject& gameObject, SpriteSizing& sizing);
// Set by the sprite renderer's class (above the object model); none: the
// rectangle has nothing to size from.
void SetRectTransformSpriteSizing(SpriteSizingQuery query);

// The scene-graph node of the user-interface canvas: a transform that also
// describes a rectangle, anchored in its parent's rectangle, sized beyond the
// anchors and placed by its pivot. Whenever one of these values changes it
// works out its rectangle and its pivot's local position, and tells its game
// object and its child rectangles when a rectangle's size or place changed.
// Registered with the core classes (224). Main thread.
class RectTransform : public Transform
{
    REGISTER_DERIVED_CLASS(RectTransform, Transform, 224)
    DECLARE_OBJECT_SERIALIZE()
public:
    // Its own changes travel with these bits.
    enum { kRectTransformChanged = kPositionChanged | kPassedOnChange };
    // UpdateRectAndPosition's result bits.
    enum { kPositionUpdated = 1, kRectUpdated = 2 };

    RectTransform(MemLabelId label, ObjectCreationMode mode);

    void OnAfterLoad(int mode) override;
    void Reset() override;
    void ResetFromContext() override;
    void SupportedMessagesDidChange(int mask) override;
    void Deactivate(int kind) override;

    // ---- geometry
    // The rectangle in the parent's rectangle space.
    Rectf CalculateRectInParentSpace() const;
    // The pivot in the parent's local space (z: the local position's).
    Vector3f CalculatePivotPositionInParentSpace() const;
    // The cached rectangle (relative to the pivot), worked out first while
    // it is (0, 0, 0, 0).
    Rectf GetRect();
    int UpdateRectAndPosition();
    // UpdateRectAndPosition, then the changed child rectangles (deepest
    // first) and the own game object are told.
    void UpdateRectTransform();
    // The parent's rectangle when the parent is a rectangle, else zeros.
    Rectf GetParentRect();

    // ---- values (each setter ignores a value approximately equal to the
    // stored one, else stores it and runs UpdateRectTransform)
    const Vector2f& GetAnchorMin() const { return m_AnchorMin; }
    const Vector2f& GetAnchorMax() const { return m_AnchorMax; }
    const Vector2f& GetAnchoredPosition() const { return m_AnchoredPosition; }
    const Vector2f& GetSizeDelta() const { return m_SizeDelta; }
    const Vector2f& GetPivot() const { return m_Pivot; }
    void SetAnchorMin(const Vector2f& value);
    void SetAnchorMax(const Vector2f& value);
    void SetAnchoredPosition(const Vector2f& value);
    void SetSizeDelta(const Vector2f& value);
    void SetPivot(const Vector2f& value);

    // ---- re-parenting with the world position kept
    // The rectangle and the world position before the move.
    void CaptureBeforeReparent(Rectf& rect, Vector3f& worldPosition);
    void RestoreAfterReparent(const Vector3f& worldPosition, const Rectf& oldRect);

    // ---- driven properties: kept for the canvas, no effect here
    void SetDrivenByObject(Object*) {}
    Object* GetDrivenByObject() const { return nullptr; }
    void SetDrivenProperties(int) {}

    // The "OnTransformChanged" handler.
    void OnTransformChanged(int mask);
    // The managed RectTransform.SendReapplyDrivenProperties with this one,
    // when there is a scripting manager.
    void SendReapplyDrivenProperties();

    // True for a RectTransform or a class derived from it.
    static bool IsRectTransform(const Transform* transform);

protected:
    void RecordValuesBeforeReparent(Vector3f& worldPosition) override;
    void RestoreValuesAfterReparent() override;

private:
    // Notifies the game object's components of a changed rectangle.
    void SendDimensionsChanged();

    Rectf m_Rect;
    Vector2f m_AnchorMin;
    Vector2f m_AnchorMax;
    Vector2f m_AnchoredPosition;
    Vector2f m_SizeDelta;
    Vector2f m_Pivot;
    // What CaptureBeforeReparent saw, for the restore after the move.
    Rectf m_ReparentRect;
    Vector3f m_ReparentWorldPosition;
};
}
