#pragma once
#include <cstdint>
#include <string>

#include "Runtime/BaseClasses/Component.h"
#include "Runtime/Math/Matrix3x3.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/dynamic_array.h"

// The component that places a game object in the scene graph: rotation,
// position and scale relative to the parent, the child transforms and the
// parent. Every change of a local value, of the parent or of a batch of
// deferred values ends in SetDirtyRecursive, which clears the cached
// local-to-world matrices of the changed subtree and tells the listeners.
class Transform : public Component
{
    REGISTER_DERIVED_CLASS(Transform, Component, 4)
    DECLARE_OBJECT_SERIALIZE()
public:
    typedef dynamic_array<ImmediatePtr<Transform>> TransformComList;
    typedef TransformComList::iterator iterator;

    // Change bits of the pending mask, of SetDirtyRecursive and of the
    // integer sent with "OnTransformChanged".
    enum ChangeBits
    {
        kPositionChanged = 0x1,
        kRotationChanged = 0x2,
        kScaleChanged = 0x8,
        kParentChanged = 0x20,
        kPassedOnChange = 0x40,
        kParentChangedForListeners = 0x80,
        kPositionAndRotationChanged = kPositionChanged | kRotationChanged,
        kAllValuesChanged = kPositionChanged | kRotationChanged | kScaleChanged,
        kReparentedChanged = kAllValuesChanged | kParentChanged,
        kLoadedChanged = kAllValuesChanged | kPassedOnChange,
    };
    // Options of SetParent.
    enum SetParentOption
    {
        kNoOptions = 0,
        kWorldPositionStays = 1,
        kDisableNotifications = 8,
    };

    Transform(MemLabelId label, ObjectCreationMode mode);
    ~Transform() override;

    // ---- object-model slots
    void Reset() override;
    void OnAfterLoad(int mode) override;
    void CheckConsistency() override;
    uint32_t GetSupportedMessages() override;
    void SupportedMessagesDidChange(int mask) override;

    // ---- hierarchy
    // Refuses (false) a move into the own subtree, while this or the new
    // parent's game object is being destroyed, and while the old or new
    // parent's game object is being activated (with a message).
    bool SetParent(Transform* newParent, int options = kWorldPositionStays);
    // Relinks only.
    void SetParentInternal(Transform* newParent);
    // Takes the transform out of its parent's child list; m_Father stays.
    void RemoveFromParent(bool notify);
    Transform* GetParent() const { return m_Father.GetTarget(); }
    int GetChildrenCount() const { return static_cast<int>(m_Children.size()); }
    Transform& GetChild(int index) const { return *m_Children[static_cast<size_t>(index)]; }
    // The child entry as it is: null for a child that could not be loaded
    // (until the loaded hierarchy is repaired). Walks of a hierarchy use it.
    Transform* GetChildPtr(int index) const { return m_Children[static_cast<size_t>(index)]; }
    // The game object this transform places in the hierarchy: its own, when
    // it is that game object's transform. A loaded prefab may keep extra
    // transforms on one game object (removing them would not be safe); such a
    // transform places none, so the walks of game objects up and down the
    // hierarchy reach each game object once, through its own transform, and
    // can never go round: otherwise two hierarchies that share a game object
    // make every walk below it twice, and a chain of them doubles the work
    // per link.
    GameObject* GetPlacedGameObject() const;
    TransformComList& GetChildrenInternal() { return m_Children; }
    const TransformComList& GetChildren() const { return m_Children; }
    void SetParentPointerInternal(Transform* parent) { m_Father.SetTarget(parent); }
    iterator FindChild(const Transform* child);
    void EraseChild(const Transform* child);
    Transform& GetRoot();
    int GetDepth() const;
    // The deepest hierarchy that loading keeps: the walks of a hierarchy
    // (activation, cloning, destruction, change propagation) recurse over it.
    static constexpr int kMaxHierarchyDepth = 1000;
    enum ParentChain
    {
        kChainEndsAtRoot,
        kChainLoopsThroughThis,
        kChainLoopsAbove,
        kChainTooDeep,  // more than kMaxHierarchyDepth ancestors
    };
    // What the parent chain does (only data read from files can loop); walks
    // at most kMaxHierarchyDepth ancestors.
    ParentChain CheckParentChain() const;
    bool IsOnParentCycle() const;
    // The link repairs of CheckConsistency for a transform of a batch that is
    // being read (on the loading thread): only transforms for which inBatch
    // answers true are read or changed. Run on the whole batch before any of
    // it is integrated, so that nothing walks a loop or an endless chain.
    void RepairLinksOfLoadingBatch(bool (*inBatch)(const Transform* transform, void* context), void* context);

    // ---- change propagation
    void SetDirtyRecursive(int changeBits);
    void FlushPendingChanges();
    void InvalidateCachesRecursive();
    void SendBeforeParentChanged();
    void BroadcastMessageInHierarchy(const MessageIdentifier& message, MessageData& data);
    // Store a value and record it as pending without propagating.
    void SetLocalPositionDeferred(const Vector3f& position);
    void SetLocalRotationDeferred(const Quaternionf& rotation);
    void SetLocalScaleDeferred(const Vector3f& scale);
    // What animation writes every frame: store a value and raise its change
    // flag unless it lies within 1e-5 of the old one; no propagation (the
    // writer sends the pending changes once for the hierarchy). Unlike the
    // deferred rotation, a rotation's sign counts: it is stored as written.
    void SetLocalPositionTolerant(const Vector3f& position) { SetLocalPositionDeferred(position); }
    void SetLocalRotationTolerant(const Quaternionf& rotation);
    void SetLocalScaleTolerant(const Vector3f& scale) { SetLocalScaleDeferred(scale); }
    // What an animation pose writes every frame: the value as it is, its
    // change flag raised, no propagation.
    void StoreLocalPosition(const Vector3f& position)
    {
        m_LocalPosition = position;
        m_PendingChanges |= kPositionChanged;
    }
    void StoreLocalRotation(const Quaternionf& rotation)
    {
        m_LocalRotation = rotation;
        m_PendingChanges |= kRotationChanged;
    }
    void StoreLocalScale(const Vector3f& scale)
    {
        m_LocalScale = scale;
        RecalculateTransformType();
        m_PendingChanges |= kScaleChanged;
    }
    // A change made through a field the transform does not see (an animated
    // rectangle field), sent with the next pending changes.
    void RaisePendingChanges(uint8_t bits) { m_PendingChanges |= bits; }
    uint8_t GetPendingChanges() const { return m_PendingChanges; }
    bool HasValidCachedLocalToWorld() const { return m_HasCachedLocalToWorld; }
    bool HasTransformChangedListener() const { return m_TransformChangedListener != 0; }
    void SetTransformChangedListenerInternal(uint8_t flag) { m_TransformChangedListener = flag; }
    uint8_t GetTransformChangedListenerInternal() const { return m_TransformChangedListener; }

    // ---- local values
    const Vector3f& GetLocalPosition() const { return m_LocalPosition; }
    const Quaternionf& GetLocalRotation() const { return m_LocalRotation; }
    const Vector3f& GetLocalScale() const { return m_LocalScale; }
    void SetLocalPosition(const Vector3f& position);
    void SetLocalRotation(const Quaternionf& rotation);
    void SetLocalRotationUnnormalized(const Quaternionf& rotation);
    void SetLocalEulerAngles(const Vector3f& degrees);
    void SetLocalScale(const Vector3f& scale);
    void SetLocalTRS(const Vector3f& position, const Quaternionf& rotation, const Vector3f& scale);
    // For cloning and merging: the values as they are, no propagation.
    void SetLocalValuesInternal(const Quaternionf& rotation, const Vector3f& position, const Vector3f& scale,
                                uint8_t transformType);

    // ---- world values
    Vector3f GetPosition() const;
    Quaternionf GetRotation() const;
    void GetPositionAndRotation(Vector3f& position, Quaternionf& rotation) const;
    int GetPositionAndRotationWithTransformType(Vector3f& position, Quaternionf& rotation) const;
    void SetPosition(const Vector3f& position);
    void SetRotation(const Quaternionf& rotation);
    void SetRotationUnnormalized(const Quaternionf& rotation);
    void SetPositionAndRotation(const Vector3f& position, const Quaternionf& rotation);
    void SetPositionAndRotationWithoutNotification(const Vector3f& position, const Quaternionf& rotation);
    void SetPositionWithoutNotification(const Vector3f& position);
    void SetRotationWithoutNotification(const Quaternionf& rotation);
    Matrix3x3f GetWorldRotationAndScale() const;
    void SetWorldRotationAndScale(const Matrix3x3f& worldRotationAndScale);
    Matrix3x3f GetWorldScale() const;
    Vector3f GetLossyScale() const;

    // ---- points and directions
    Vector3f TransformPointFrom(const Vector3f& point) const;
    Vector3f TransformDirection(const Vector3f& direction) const;
    Vector3f InverseTransformDirection(const Vector3f& direction) const;
    Vector3f GetPositionForLocalPointAt(const Vector3f& target, const Vector3f& localPoint) const;
    void MoveLocalPointTo(const Vector3f& target, const Vector3f& localPoint);

    // ---- matrices
    // Through the cache; renderers read it every frame.
    Matrix4x4f GetLocalToWorldMatrix()
    {
        if (m_HasCachedLocalToWorld)
            return m_CachedLocalToWorld;
        Matrix4x4f matrix;
        UpdateCachedLocalToWorld(matrix);
        return matrix;
    }
    // Fills the cache of this transform (and of its uncached ancestors) and
    // answers the combined transform type.
    int UpdateCachedLocalToWorld(Matrix4x4f& out);
    Matrix4x4f GetWorldToLocalMatrix() const;
    Matrix4x4f GetLocalToWorldMatrixNoScale() const;
    Matrix4x4f GetWorldToLocalMatrixNoScale() const;
    Matrix4x4f GetWorldScaleMatrix();
    // The local matrix: TRS when the transform type is nonzero, else TR.
    void GetLocalMatrix(Matrix4x4f& out) const;

    // The scale classification of m_LocalScale: bit 1 uniform, 2 non-uniform,
    // 4 odd negative.
    void RecalculateTransformType();
    uint8_t GetInternalTransformType() const { return m_InternalTransformType; }

protected:
    // Steps of a derived rectangle transform around a change of parent: the
    // world position to keep may be replaced, and with kept world values the
    // derived values are re-derived after the move.
    virtual void RecordValuesBeforeReparent(Vector3f& worldPosition) {}
    virtual void RestoreValuesAfterReparent() {}
    // The pending change mask, for derived classes that mark their own changes.
    void AddPendingChanges(uint8_t bits) { m_PendingChanges |= bits; }

private:
    template<class InBatch>
    ParentChain CheckParentChainWithin(InBatch inBatch) const;
    template<class InBatch>
    void RepairHierarchyLinks(InBatch inBatch, bool listInParent);

    // The messages of SetDirtyRecursive, out of its hot path.
    __attribute__((noinline, cold)) void SendChangeMessages(int changes);

    friend void MergeTransformInto(Transform& from, Transform& to, bool copyValues);
    friend int CalculateLocalToWorldIterative(Transform& transform);

    Quaternionf m_LocalRotation;
    Vector3f m_LocalPosition;
    Vector3f m_LocalScale;
    Matrix4x4f m_CachedLocalToWorld;
    // The change walk reads the child count and the flags below of every
    // transform it passes: kept next to each other, they share a cache line
    // more often.
    TransformComList m_Children;
    uint8_t m_CachedTransformType;
    bool m_HasCachedLocalToWorld;
    uint8_t m_PendingChanges;
    uint8_t m_InternalTransformType;
    uint8_t m_TransformChangedListener;
    ImmediatePtr<Transform> m_Father;
};

// Combined transform type of a cached matrix: with the odd-negative bit, its
// parity is taken over t and all its ancestors; non-uniform drops uniform.
int CombineTransformType(int bits, const Transform& t);

// True when ancestor is t or one of t's ancestors.
bool IsChildOrSameTransform(const Transform* t, const Transform* ancestor);
// Path lookup relative to start ("" is start itself, ".." the parent, a
// leading "/" an absolute lookup among the active game objects).
Transform* FindRelativeTransformWithPath(Transform* start, const char* path, bool activeOnly);
// Lookup among the active game objects (tagged list first).
Transform* FindActiveTransformWithPath(const char* path);
// The names from t up to stop (excluded), outermost first, joined by "/".
std::string CalculateTransformPath(const Transform* t, const Transform* stop);
// p in t's local space (parents first).
Vector3f InverseTransformPoint(const Transform* t, const Vector3f& point);
