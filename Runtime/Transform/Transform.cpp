/*
 * Keeps a tree of transforms, each with a local rotation, position and scale, and computes world
 * values by walking the parent chain. The plain setters change local values and call
 * SetDirtyRecursive, which drops the cached matrices of the subtree and sends change messages; the
 * deferred setters only note bits in m_PendingChanges until FlushPendingChanges does so.
 * UpdateCachedLocalToWorld fills the caches again on demand, while the position, rotation and
 * inverse queries read the local values directly. The ordinary walks have no guard against loops,
 * so SetParent refuses to make one and the consistency check cuts those read from a file.
 */
#include "Runtime/Transform/Transform.h"

#include <algorithm>
#include <cstring>

#include "Platform/Prefetch.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Math/FloatMath.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Serialize/TransferFunctions.h"

IMPLEMENT_REGISTER_CLASS(Transform, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(Transform)

namespace
{
// Meta flags of the spatial values and of the parent link.
enum : uint32_t
{
    kSpatialValueMetaFlags = 0x800,
    kFatherMetaFlags = 0x10001,
};
// The deferred setters ignore changes up to this distance.
const float kDeferredEpsilon = 0.00001f;
// Axes that differ by no more than this count as equal, and a uniform scale this close to 1 counts
// as none: 1.00005 is treated as exactly 1 in the matrices.
const float kUniformScaleEpsilon = 0.0001f;
const float kDegreesToRadians = 0.017453294f;

float MakeFinite(float value)
{
    return IsFinite(value) ? value : 0.0f;
}

// An axis scaled to nearly nothing has no usable inverse; 0 is given instead of a huge or infinite
// factor. So 0.5 gives 2, and 0.000001 gives 0.
float ReciprocalOfScale(float s)
{
    return Abs(s) > 0.00001f ? 1.0f / s : 0.0f;
}

Vector3f ReciprocalOfScale(const Vector3f& s)
{
    return Vector3f(ReciprocalOfScale(s.x), ReciprocalOfScale(s.y), ReciprocalOfScale(s.z));
}

void SendToGameObject(Transform& transform, const MessageIdentifier& message)
{
    if (GameObject* gameObject = transform.GetGameObjectPtr())
    {
        MessageData data;
        gameObject->SendMessageToComponents(message, data);
    }
}

// Length of the first component of a path: up to the first "/" or the end.
size_t FirstPathComponentLength(const char* path)
{
    const char* slash = std::strchr(path, '/');
    return slash != nullptr ? static_cast<size_t>(slash - path) : std::strlen(path);
}

// The component is not zero-terminated where it ends, hence the explicit length. Comparing lengths
// first keeps memcmp inside the name and stops "arm" from matching the first letters of "army".
bool NameMatches(const char* name, const char* component, size_t length)
{
    return std::strlen(name) == length && std::memcmp(name, component, length) == 0;
}

// A transform and its ancestors, root first. The walks of world values
// follow the chain from the root down without recursion, in the order the
// recursion had (so their arithmetic is unchanged); a deep chain spills from
// the inline slots to the temporary allocator.
class AncestorChain
{
public:
    // A null transform gives an empty chain, for which FromRoot must not be called. The walk ends
    // only at a transform without a parent, so the chain must be free of loops.
    explicit AncestorChain(const Transform* t) : m_Spilled(kMemTempAlloc)
    {
        for (const Transform* walk = t; walk != nullptr; walk = walk->GetParent())
        {
            if (m_Count < kInlineSlots)
                m_Inline[m_Count] = walk;
            else
            {
                // On the 33rd entry the 32 inline ones are copied over first, so m_Spilled holds
                // the whole chain and FromRoot can read from a single array.
                if (m_Spilled.empty())
                    m_Spilled.assign(m_Inline, m_Inline + kInlineSlots);
                m_Spilled.push_back(walk);
            }
            ++m_Count;
        }
    }
    size_t size() const { return m_Count; }
    // i = 0 is the root, size() - 1 the transform itself.
    const Transform& FromRoot(size_t i) const
    {
        const size_t index = m_Count - 1 - i;
        return m_Spilled.empty() ? *m_Inline[index] : *m_Spilled[index];
    }

private:
    enum { kInlineSlots = 32 };
    const Transform* m_Inline[kInlineSlots];
    dynamic_array<const Transform*> m_Spilled;
    size_t m_Count = 0;
};

// Depth of the path lookups now under way, shared by the two functions that recurse into each
// other. It is a plain int, so lookups must stay on one thread at a time.
int g_PathLookupNesting = 0;
const int kMaxPathLookupNesting = 2000;

struct PathLookupNesting
{
    PathLookupNesting() { ++g_PathLookupNesting; }
    ~PathLookupNesting() { --g_PathLookupNesting; }
};
}

// The cached matrix is given no value here, which m_HasCachedLocalToWorld tells. The pending bits
// start full, so the first SetDirtyRecursive reports everything as changed, whatever bits it is
// given.
Transform::Transform(MemLabelId label, ObjectCreationMode mode)
    : Component(label, mode)
    , m_LocalRotation(Quaternionf::identity)
    , m_LocalPosition(Vector3f::zero)
    , m_LocalScale(Vector3f::one)
    , m_Children(label)
    , m_CachedTransformType(0)
    , m_HasCachedLocalToWorld(false)
    , m_PendingChanges(kAllValuesChanged)
    , m_InternalTransformType(0)
    , m_TransformChangedListener(0)
    , m_Father(nullptr)
{
}

Transform::~Transform()
{
}

template<class TransferFunction>
void Transform::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_LocalRotation, "m_LocalRotation", kSpatialValueMetaFlags);
    transfer.Transfer(m_LocalPosition, "m_LocalPosition", kSpatialValueMetaFlags);
    transfer.Transfer(m_LocalScale, "m_LocalScale", kSpatialValueMetaFlags);
    // The type is not stored in the data but derived from the scale, so it has to follow each
    // read; GetLocalMatrix would otherwise pick its form by the old scale.
    if constexpr (TransferFunction::IsReading())
        RecalculateTransformType();
    // Copies and clones rebuild the hierarchy links themselves.
    if ((transfer.GetFlags() & kDontTransferGameObjectLinks) == 0)
    {
        transfer.Transfer(m_Children, "m_Children", kGameObjectLinkMetaFlags);
        transfer.Transfer(m_Father, "m_Father", kFatherMetaFlags);
    }
}

// ======================================================================
// Object-model slots

void Transform::Reset()
{
    Super::Reset();
    m_LocalRotation = Quaternionf::identity;
    m_LocalPosition = Vector3f::zero;
    m_LocalScale = Vector3f::one;
    RecalculateTransformType();
    m_HasCachedLocalToWorld = false;
    if (GetGameObjectPtr() != nullptr)
        SetDirtyRecursive(kAllValuesChanged);
}

void Transform::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    if (mode != 0)
        return;
    // Drops the caches of the whole subtree before messages go out, because SetDirtyRecursive
    // clears them only as it descends and a listener could otherwise read a stale matrix further
    // down.
    InvalidateCachesRecursive();
    RecalculateTransformType();
    SetDirtyRecursive(kLoadedChanged);
}

void Transform::CheckConsistency()
{
    Super::CheckConsistency();
    // Comes before the normalising, as one component that is not a number would spread to the
    // other three.
    for (int i = 0; i < 4; ++i)
        m_LocalRotation[i] = MakeFinite(m_LocalRotation[i]);
    for (int i = 0; i < 3; ++i)
    {
        m_LocalPosition[i] = MakeFinite(m_LocalPosition[i]);
        m_LocalScale[i] = MakeFinite(m_LocalScale[i]);
    }
    m_LocalRotation = NormalizeSafe(m_LocalRotation);

    RepairHierarchyLinks([](const Transform*) { return true; }, true);
}

// The walks that repair a hierarchy read from a file. inBatch tells the
// transforms that may be read and changed: every one on the main thread, only
// those of a batch still being loaded on the loading thread (the others
// belong to the main thread; their links are checked when the batch is
// integrated there).
template<class InBatch>
Transform::ParentChain Transform::CheckParentChainWithin(InBatch inBatch) const
{
    // The fast walker meets this transform when it is on a loop; meeting the
    // slow walker first means a loop further up. Either way the walk stops
    // after at most kMaxHierarchyDepth ancestors.
    auto parentOf = [&inBatch](const Transform* t) -> const Transform* {
        // A parent outside the batch ends the chain as a root would, so its fields are never read.
        const Transform* parent = t->GetParent();
        return parent != nullptr && inBatch(parent) ? parent : nullptr;
    };
    const Transform* slow = this;
    const Transform* fast = this;
    int depth = 0;
    for (;;)
    {
        // Two steps of fast to one of slow. With A under B, B under C and C under B, a walk from A
        // has fast on C and slow on B after one round, and both on C after the next: a loop above.
        // With B under A instead, fast comes back to A in its second step, a loop through A.
        for (int step = 0; step < 2; ++step)
        {
            fast = parentOf(fast);
            if (fast == nullptr)
                return kChainEndsAtRoot;
            if (fast == this)
                return kChainLoopsThroughThis;
            if (++depth > kMaxHierarchyDepth)
                return kChainTooDeep;
        }
        slow = parentOf(slow);
        if (fast == slow)
            return kChainLoopsAbove;
    }
}

template<class InBatch>
void Transform::RepairHierarchyLinks(InBatch inBatch, bool listInParent)
{
    // A parent chain that leads back here would make every walk up the
    // hierarchy endless, and one deeper than the walks of a hierarchy may
    // recurse would overflow them: this transform becomes a root. (A loop
    // further up is broken by the check of its own members.)
    const ParentChain chain = CheckParentChainWithin(inBatch);
    if (chain == kChainLoopsThroughThis || chain == kChainTooDeep)
    {
        if (chain == kChainLoopsThroughThis)
            LogMessage("CheckConsistency: Transform parent chain leads back to the transform; it becomes a root", 0, "",
                       __LINE__, kLogModeError, GetInstanceID());
        else
            LogMessageFormat(kLogModeError, "", __LINE__, GetInstanceID(),
                             "CheckConsistency: Transform hierarchy is deeper than %d levels; the transform becomes a "
                             "root",
                             kMaxHierarchyDepth);
        // The parent has to be looked up and relieved of its entry while m_Father still names it;
        // otherwise its list would keep a child that no longer points back.
        if (Transform* parent = GetParent(); parent != nullptr && inBatch(parent))
            parent->EraseChild(this);
        m_Father = nullptr;
    }
    // A parent that is named here but does not list this transform gets it added, so both
    // directions of the link agree. After the cut above there is no parent and nothing is added.
    if (Transform* parent = GetParent())
        if (listInParent && inBatch(parent) && parent->FindChild(this) == parent->m_Children.end())
            parent->m_Children.push_back(this);

    // The children linked more than once, found in a sorted copy: the pass
    // below stays linear in the number of links, in whatever order a file
    // lists them. Each keeps its first link; the first extra one is reported.
    dynamic_array<const Transform*> repeated(kMemTempAlloc);
    // Example: in the list a, b, a, a the sorted copy puts the three a side by side, so repeated
    // holds a once. The pass below then keeps the first a and b, reports the second a and drops
    // the third without a message.
    if (m_Children.size() > 1)
    {
        dynamic_array<const Transform*> sorted(kMemTempAlloc);
        sorted.reserve(m_Children.size());
        for (size_t i = 0; i < m_Children.size(); ++i)
            sorted.push_back(m_Children[i]);
        std::sort(sorted.begin(), sorted.end());
        for (size_t i = 1; i < sorted.size(); ++i)
            if (sorted[i] != nullptr && sorted[i] == sorted[i - 1] &&
                (repeated.empty() || repeated.back() != sorted[i]))
                repeated.push_back(sorted[i]);
    }
    enum : uint8_t { kNotMet, kMet, kReported };
    // One state for each entry of repeated, at the same index. The binary search below relies on
    // repeated being in sorted order, which it takes from the sorted copy.
    dynamic_array<uint8_t> state(repeated.size(), kNotMet, kMemTempAlloc);
    size_t kept = 0;
    for (size_t i = 0; i < m_Children.size(); ++i)
    {
        Transform* child = m_Children[i];
        if (child == nullptr)
        {
            LogMessage("CheckConsistency: Transform child can't be loaded", 0, "", __LINE__, kLogModeError,
                       GetInstanceID());
            continue;
        }
        // Only a child in the batch may be asked for its parent; a link to one outside is not
        // judged here. In the batch the child's own m_Father decides, and a list entry that
        // contradicts it is dropped.
        if (inBatch(child) && child->GetParent() != this)
        {
            LogMessage("CheckConsistency: Transform child has another parent", 0, "", __LINE__, kLogModeError,
                       child->GetInstanceID());
            continue;
        }
        const auto at = std::lower_bound(repeated.begin(), repeated.end(), child);
        if (at != repeated.end() && *at == child)
        {
            uint8_t& met = state[static_cast<size_t>(at - repeated.begin())];
            if (met != kNotMet)
            {
                if (met == kMet)
                    LogMessage("CheckConsistency: Transform child is linked multiple times to parent; removed "
                               "extraneous links from parent",
                               0, "", __LINE__, kLogModeError, child->GetInstanceID());
                met = kReported;
                continue;
            }
            met = kMet;
        }
        // Closes the gaps in place. kept never runs ahead of i, so no link is overwritten before
        // it was looked at, and the remaining children stay in order.
        m_Children[kept++] = m_Children[i];
    }
    m_Children.resize_uninitialized(kept);
}

void Transform::RepairLinksOfLoadingBatch(bool (*inBatch)(const Transform* transform, void* context), void* context)
{
    // Listed in its parent too: a game object's repair may merge a parent
    // away, and only the children it lists follow to the kept transform.
    RepairHierarchyLinks([inBatch, context](const Transform* t) { return t != nullptr && inBatch(t, context); },
                         true);
}

GameObject* Transform::GetPlacedGameObject() const
{
    GameObject* gameObject = GetGameObjectPtr();
    return gameObject != nullptr && gameObject->GetTransformComponent() == this ? gameObject : nullptr;
}

Transform::ParentChain Transform::CheckParentChain() const
{
    return CheckParentChainWithin([](const Transform*) { return true; });
}

bool Transform::IsOnParentCycle() const
{
    return CheckParentChain() == kChainLoopsThroughThis;
}

uint32_t Transform::GetSupportedMessages()
{
    GameObject* gameObject = GetGameObjectPtr();
    const bool listens = gameObject != nullptr && gameObject->WillHandleMessage(kMessageOnTransformChanged);
    return listens ? static_cast<uint32_t>(kTransformChangedListener) : 0u;
}

void Transform::SupportedMessagesDidChange(int mask)
{
    // Keeps the answer in a byte of the transform, so SetDirtyRecursive can test for a listener in
    // the middle of its walk without asking the game object.
    m_TransformChangedListener = static_cast<uint8_t>(mask & kTransformChangedListener);
}

// ======================================================================
// Hierarchy

bool Transform::SetParent(Transform* newParent, int options)
{
    Transform* oldParent = GetParent();
    if (newParent == oldParent)
        return true;
    GameObject* gameObject = GetGameObjectPtr();
    GameObject* newParentObject = newParent != nullptr ? newParent->GetGameObjectPtr() : nullptr;
    GameObject* oldParentObject = oldParent != nullptr ? oldParent->GetGameObjectPtr() : nullptr;
    if ((gameObject != nullptr && gameObject->IsDestroying()) ||
        (newParentObject != nullptr && newParentObject->IsDestroying()))
        return false;
    if ((oldParentObject != nullptr && oldParentObject->IsActivating()) ||
        (newParentObject != nullptr && newParentObject->IsActivating()))
    {
        LogMessage("Cannot change GameObject hierarchy while activating or deactivating the parent.", 0, "", __LINE__,
                   kLogModeError, GetInstanceID());
        return false;
    }
    // Hanging a transform under itself or one of its descendants would close a loop, and the walks
    // up the hierarchy would never end.
    if (newParent != nullptr && IsChildOrSameTransform(newParent, this))
        return false;

    const bool notify = (options & kDisableNotifications) == 0;
    const bool keepWorld = (options & kWorldPositionStays) != 0;
    if (notify)
        SendBeforeParentChanged();
    Vector3f worldPosition;
    Quaternionf worldRotation;
    Matrix3x3f worldRotationAndScale;
    // World values have to be taken while the old parent is still linked, since they are computed
    // from the parent chain.
    if (keepWorld)
    {
        GetPositionAndRotation(worldPosition, worldRotation);
        worldRotationAndScale = GetWorldRotationAndScale();
    }
    RecordValuesBeforeReparent(worldPosition);

    SetParentInternal(newParent);

    if (notify)
    {
        int bits = kReparentedChanged;
        if (keepWorld)
        {
            // The rotation goes first, because SetWorldRotationAndScale works out the scale from
            // what the new parent and the new local rotation leave over. Neither of the two sends
            // messages; SetDirtyRecursive below does so once the values are settled.
            SetPositionAndRotationWithoutNotification(worldPosition, worldRotation);
            SetWorldRotationAndScale(worldRotationAndScale);
            RestoreValuesAfterReparent();
            bits = kParentChanged;
        }
        SetDirtyRecursive(bits);
        MessageData data;
        if (oldParentObject != nullptr)
            oldParentObject->SendMessageToComponents(kMessageOnTransformChildrenChanged, data);
        if (newParentObject != nullptr)
            newParentObject->SendMessageToComponents(kMessageOnTransformChildrenChanged, data);
    }
    // Needed on its own when notifications are off, as SetDirtyRecursive has not run then and the
    // subtree's cached matrices would still belong to the old parent.
    InvalidateCachesRecursive();
    return true;
}

void Transform::SetParentInternal(Transform* newParent)
{
    // Only the links change here; the check for loops, the messages and the dropping of caches are
    // done by SetParent around this call. The old parent comes first, because m_Father is the only
    // way to its list and is overwritten at the end.
    if (Transform* oldParent = GetParent())
        oldParent->EraseChild(this);
    if (newParent != nullptr)
        newParent->m_Children.push_back(this);
    m_Father = newParent;
}

void Transform::RemoveFromParent(bool notify)
{
    Transform* parent = GetParent();
    if (parent == nullptr)
        return;
    const bool tell = notify && GetGameObjectPtr() != nullptr;
    if (tell)
        SendBeforeParentChanged();
    parent->EraseChild(this);
    if (tell)
    {
        SetDirtyRecursive(kParentChanged);
        SendToGameObject(*parent, kMessageOnTransformChildrenChanged);
    }
}

Transform::iterator Transform::FindChild(const Transform* child)
{
    for (iterator it = m_Children.begin(); it != m_Children.end(); ++it)
        if (it->GetTarget() == child)
            return it;
    return m_Children.end();
}

void Transform::EraseChild(const Transform* child)
{
    iterator it = FindChild(child);
    if (it != m_Children.end())
        m_Children.erase(it);
}

Transform& Transform::GetRoot()
{
    Transform* root = this;
    while (Transform* parent = root->GetParent())
        root = parent;
    return *root;
}

int Transform::GetDepth() const
{
    int depth = 0;
    for (const Transform* parent = GetParent(); parent != nullptr; parent = parent->GetParent())
        ++depth;
    return depth;
}

// ======================================================================
// Change propagation

void Transform::SetDirtyRecursive(int changeBits)
{
    // Bits noted by deferred setters go out with this change. They are cleared, and the cache
    // dropped, before messages are sent, so a listener does not get this transform's old matrix
    // and a deferred change it makes itself is not lost.
    const int changes = m_PendingChanges | changeBits;
    m_PendingChanges = 0;
    m_HasCachedLocalToWorld = false;
    // Most transforms have no listener and keep their parent: the walk stays small.
    if (__builtin_expect((m_TransformChangedListener | (changes & kParentChanged)) != 0, 0))
        SendChangeMessages(changes);
    // A child moves in the world whatever changed above it: a turned parent gives its children the
    // rotation bit and the position bit too.
    const int childChanges = changes | kPositionChanged;
    // Most children are leaves without listeners, done here without a call of
    // their own. Only a call may change the child list (through a listener),
    // so the list is read again after calls only.
    const ImmediatePtr<Transform>* children = m_Children.data();
    size_t count = m_Children.size();
    for (size_t i = 0; i < count; ++i)
    {
        // Children lie apart in memory; the ones a few steps ahead are asked
        // for early so that their fields are at hand when their turn comes.
        if (i + 8 < count)
            if (Transform* ahead = children[i + 8])
                orvex::platform::PrefetchReadUnfenced(&ahead->m_Children);
        Transform* child = children[i];
        if (child == nullptr)
            continue;
        // The short way does what a call would do for such a child. The pending bits are part of
        // the test, because a parent change noted there would need SendChangeMessages.
        if (child->m_Children.empty() &&
            (child->m_TransformChangedListener | ((child->m_PendingChanges | childChanges) & kParentChanged)) == 0)
        {
            child->m_PendingChanges = 0;
            child->m_HasCachedLocalToWorld = false;
            continue;
        }
        child->SetDirtyRecursive(childChanges);
        children = m_Children.data();
        count = m_Children.size();
    }
}

void Transform::SendChangeMessages(int changes)
{
    GameObject* gameObject = GetGameObjectPtr();
    if (gameObject == nullptr)
        return;
    if (m_TransformChangedListener != 0)
    {
        MessageData data;
        data.SetData<int>(changes, MessageIdentifier::kParameterInt);
        gameObject->SendMessageToComponents(kMessageOnTransformChanged, data);
    }
    // Runs even without a listener, since a new parent can switch the object on or off. The
    // listener's message above goes out first, before the activation is looked at again.
    if (changes & (kParentChanged | kParentChangedForListeners))
    {
        // Whether it is active depends on the new parent.
        gameObject->ReevaluateActivation();
        MessageData data;
        gameObject->SendMessageToComponents(kMessageOnTransformParentChanged, data);
    }
}

void Transform::FlushPendingChanges()
{
    // SetDirtyRecursive walks the entire subtree and takes the children's pending bits along, so
    // there is nothing left to flush below. Without bits here, the search goes on in the children.
    if (m_PendingChanges != 0)
    {
        SetDirtyRecursive(m_PendingChanges);
        return;
    }
    for (size_t i = 0; i < m_Children.size(); ++i)
        if (Transform* child = m_Children[i])
            child->FlushPendingChanges();
}

void Transform::InvalidateCachesRecursive()
{
    m_HasCachedLocalToWorld = false;
    for (size_t i = 0; i < m_Children.size(); ++i)
        if (Transform* child = m_Children[i])
            child->InvalidateCachesRecursive();
}

void Transform::SendBeforeParentChanged()
{
    SendToGameObject(*this, kMessageOnBeforeTransformParentChanged);
    for (size_t i = 0; i < m_Children.size(); ++i)
        if (Transform* child = m_Children[i])
            child->SendBeforeParentChanged();
}

void Transform::BroadcastMessageInHierarchy(const MessageIdentifier& message, MessageData& data)
{
    if (GameObject* gameObject = GetGameObjectPtr())
        gameObject->SendMessageToComponents(message, data);
    for (size_t i = 0; i < m_Children.size(); ++i)
        if (Transform* child = m_Children[i])
            child->BroadcastMessageInHierarchy(message, data);
}

void Transform::SetLocalPositionDeferred(const Vector3f& position)
{
    // Squares are compared on both sides, which spares a square root. A change that passes is only
    // stored and noted: no message goes out, and cached matrices keep the old position until a
    // flush or another SetDirtyRecursive reaches them.
    if (SqrMagnitude(position - m_LocalPosition) <= kDeferredEpsilon * kDeferredEpsilon)
        return;
    m_LocalPosition = position;
    m_PendingChanges |= kPositionChanged;
}

void Transform::SetLocalRotationDeferred(const Quaternionf& rotation)
{
    // q and -q are the same rotation.
    if (SqrMagnitude(rotation - m_LocalRotation) <= kDeferredEpsilon * kDeferredEpsilon ||
        SqrMagnitude(rotation + m_LocalRotation) <= kDeferredEpsilon * kDeferredEpsilon)
        return;
    m_LocalRotation = rotation;
    m_PendingChanges |= kRotationChanged;
}

void Transform::SetLocalRotationTolerant(const Quaternionf& rotation)
{
    if (SqrMagnitude(rotation - m_LocalRotation) <= kDeferredEpsilon * kDeferredEpsilon)
        return;
    m_LocalRotation = rotation;
    m_PendingChanges |= kRotationChanged;
}

void Transform::SetLocalScaleDeferred(const Vector3f& scale)
{
    if (SqrMagnitude(scale - m_LocalScale) <= kDeferredEpsilon * kDeferredEpsilon)
        return;
    m_LocalScale = scale;
    // The type cannot wait for the flush, because GetLocalMatrix and InverseTransformPoint use it
    // to decide whether the scale is applied.
    RecalculateTransformType();
    m_PendingChanges |= kScaleChanged;
}

void Transform::RecalculateTransformType()
{
    // Examples: (2, 2, 2) is uniform; (-1, -1, -1) counts as non-uniform and mirrored; (1, -1, 1)
    // has a negative product and is mirrored; (-1, -1, 1) has a positive one, as two mirrored axes
    // amount to a rotation, and is only non-uniform.
    const Vector3f& s = m_LocalScale;
    const bool uniform = Abs(s.x - s.y) <= kUniformScaleEpsilon && Abs(s.y - s.z) <= kUniformScaleEpsilon;
    uint8_t type;
    if (uniform)
    {
        if (Abs(s.x - 1.0f) <= kUniformScaleEpsilon)
            type = NoScale;
        else
            type = s.x < 0.0f ? (NonUniformScale | OddNegativeScale) : UniformScale;
    }
    else
    {
        type = NonUniformScale;
        if (s.x * s.y * s.z < 0.0f)
            type |= OddNegativeScale;
    }
    m_InternalTransformType = type;
}

// ======================================================================
// Free functions of the hierarchy

bool IsChildOrSameTransform(const Transform* t, const Transform* ancestor)
{
    for (const Transform* walk = t; walk != nullptr; walk = walk->GetParent())
        if (walk == ancestor)
            return true;
    return false;
}

Transform* FindRelativeTransformWithPath(Transform* start, const char* path, bool activeOnly)
{
    PathLookupNesting nesting;
    // Each path component costs one level of recursion, so a path with thousands of components
    // ends here with null rather than exhausting the stack.
    if (g_PathLookupNesting > kMaxPathLookupNesting || start == nullptr || path == nullptr)
        return nullptr;
    if (*path == '\0')
        return start;
    const size_t length = FirstPathComponentLength(path);
    // rest is null when this is the last component but empty after a trailing slash: "arm/" then
    // looks up "" below arm and gives arm itself.
    const char* rest = path[length] == '/' ? path + length + 1 : nullptr;
    if (length == 2 && path[0] == '.' && path[1] == '.')
    {
        Transform* parent = start->GetParent();
        if (parent == nullptr)
            return nullptr;
        return rest != nullptr ? FindRelativeTransformWithPath(parent, rest, activeOnly) : parent;
    }
    // A leading slash leaves start behind and searches from the roots. This also happens within a
    // path: in "arm//hand" the rest is "/hand".
    if (path[0] == '/')
        return FindActiveTransformWithPath(path);
    for (int i = 0; i < start->GetChildrenCount(); ++i)
    {
        Transform* child = start->GetChildPtr(i);
        if (child == nullptr)
            continue;
        if (activeOnly)
        {
            GameObject* gameObject = child->GetGameObjectPtr();
            if (gameObject == nullptr || !gameObject->IsActive())
                continue;
        }
        if (!NameMatches(child->GetName(), path, length))
            continue;
        if (rest == nullptr)
            return child;
        // A miss does not end the loop, so of two children with the same name the second is tried
        // when the first lacks the rest. activeOnly covers only the children looked at here; below
        // them inactive ones match too.
        if (Transform* found = FindRelativeTransformWithPath(child, rest, false))
            return found;
    }
    return nullptr;
}

Transform* FindActiveTransformWithPath(const char* path)
{
    if (path == nullptr)
        return nullptr;
    // "/arm/hand" accepts only an arm without a parent, "arm/hand" an arm at any depth. A lone "/"
    // or an empty path gives null, whereas the relative lookup gives start for an empty path.
    const bool absolute = *path == '/';
    if (absolute)
        ++path;
    if (*path == '\0')
        return nullptr;
    const size_t length = FirstPathComponentLength(path);
    const char* rest = path[length] == '/' ? path + length + 1 : nullptr;
    const ActiveGameObjectLists lists = GetActiveGameObjectLists();
    // Tagged objects are searched first, so they win over untagged ones that match the same path.
    for (GameObjectList* list : {lists.tagged, lists.untagged})
    {
        if (list == nullptr)
            continue;
        for (ListNode<GameObject>& node : *list)
        {
            GameObject* gameObject = node.GetData();
            if (!NameMatches(gameObject->GetName(), path, length))
                continue;
            Transform* transform = gameObject->GetTransformComponent();
            if (transform == nullptr || (absolute && transform->GetParent() != nullptr))
                continue;
            if (rest == nullptr)
                return transform;
            if (Transform* found = FindRelativeTransformWithPath(transform, rest, true))
                return found;
        }
    }
    return nullptr;
}

std::string CalculateTransformPath(const Transform* t, const Transform* stop)
{
    if (t == nullptr || t == stop)
        return std::string();
    std::string path = t->GetName();
    // Names are put in front while walking up, and stop itself is left out: for root/arm/hand with
    // stop at root the result is "arm/hand". When stop is not an ancestor, the path begins at the
    // root.
    for (const Transform* walk = t->GetParent(); walk != nullptr && walk != stop; walk = walk->GetParent())
        path = std::string(walk->GetName()) + "/" + path;
    return path;
}

// ======================================================================
// Local values

void Transform::SetLocalValuesInternal(const Quaternionf& rotation, const Vector3f& position, const Vector3f& scale,
                                       uint8_t transformType)
{
    m_LocalRotation = rotation;
    m_LocalPosition = position;
    m_LocalScale = scale;
    m_InternalTransformType = transformType;
}

void Transform::SetLocalPosition(const Vector3f& position)
{
    if (position == m_LocalPosition)
        return;
    m_LocalPosition = position;
    SetDirtyRecursive(kPositionChanged);
}

void Transform::SetLocalRotation(const Quaternionf& rotation)
{
    SetLocalRotationUnnormalized(NormalizeSafe(rotation));
}

void Transform::SetLocalRotationUnnormalized(const Quaternionf& rotation)
{
    if (rotation == m_LocalRotation)
        return;
    m_LocalRotation = rotation;
    SetDirtyRecursive(kRotationChanged);
}

void Transform::SetLocalEulerAngles(const Vector3f& degrees)
{
    SetLocalRotation(EulerToQuaternion(degrees * kDegreesToRadians));
}

void Transform::SetLocalScale(const Vector3f& scale)
{
    if (scale == m_LocalScale)
        return;
    m_LocalScale = scale;
    RecalculateTransformType();
    SetDirtyRecursive(kAllValuesChanged);
}

void Transform::SetLocalTRS(const Vector3f& position, const Quaternionf& rotation, const Vector3f& scale)
{
    const Quaternionf normalized = NormalizeSafe(rotation);
    if (position == m_LocalPosition && normalized == m_LocalRotation && scale == m_LocalScale)
        return;
    m_LocalRotation = normalized;
    m_LocalPosition = position;
    // Compared before m_LocalScale is overwritten, so an unchanged scale is announced as a change
    // of position and rotation only.
    if (scale == m_LocalScale)
    {
        RecalculateTransformType();
        SetDirtyRecursive(kPositionAndRotationChanged);
        return;
    }
    m_LocalScale = scale;
    RecalculateTransformType();
    SetDirtyRecursive(kAllValuesChanged);
}

// ======================================================================
// World values

Vector3f Transform::GetPosition() const
{
    // Each ancestor scales, rotates and then shifts the point. A local x of 1 under a parent at x
    // = 10 with scale 2 and no rotation gives 10 + 2 * 1 = 12. The transform's own rotation and
    // scale do not move it.
    Vector3f position = m_LocalPosition;
    for (const Transform* a = GetParent(); a != nullptr; a = a->GetParent())
        position = a->m_LocalPosition + RotateVectorByQuat(a->m_LocalRotation, Scale(a->m_LocalScale, position));
    return position;
}

Quaternionf Transform::GetRotation() const
{
    Quaternionf rotation = m_LocalRotation;
    // Parents multiply from the left. Scale has no part in this, so a mirrored ancestor does not
    // show in the result.
    for (const Transform* a = GetParent(); a != nullptr; a = a->GetParent())
        rotation = a->m_LocalRotation * rotation;
    return rotation;
}

void Transform::GetPositionAndRotation(Vector3f& position, Quaternionf& rotation) const
{
    position = m_LocalPosition;
    rotation = m_LocalRotation;
    for (const Transform* a = GetParent(); a != nullptr; a = a->GetParent())
    {
        position = a->m_LocalPosition + RotateVectorByQuat(a->m_LocalRotation, Scale(a->m_LocalScale, position));
        rotation = a->m_LocalRotation * rotation;
    }
}

int Transform::GetPositionAndRotationWithTransformType(Vector3f& position, Quaternionf& rotation) const
{
    position = m_LocalPosition;
    rotation = m_LocalRotation;
    int bits = m_InternalTransformType;
    for (const Transform* a = GetParent(); a != nullptr; a = a->GetParent())
    {
        position = a->m_LocalPosition + RotateVectorByQuat(a->m_LocalRotation, Scale(a->m_LocalScale, position));
        rotation = a->m_LocalRotation * rotation;
        bits |= a->m_InternalTransformType;
    }
    return CombineTransformType(bits, *this);
}

void Transform::SetPosition(const Vector3f& position)
{
    const Transform* parent = GetParent();
    SetLocalPosition(parent != nullptr ? InverseTransformPoint(parent, position) : position);
}

void Transform::SetRotation(const Quaternionf& rotation)
{
    const Transform* parent = GetParent();
    // The conjugate undoes the parent's rotation, which holds for unit quaternions only.
    const Quaternionf local = parent != nullptr ? Conjugate(parent->GetRotation()) * rotation : rotation;
    SetLocalRotationUnnormalized(NormalizeSafe(local));
}

void Transform::SetRotationUnnormalized(const Quaternionf& rotation)
{
    const Transform* parent = GetParent();
    SetLocalRotationUnnormalized(parent != nullptr ? Conjugate(parent->GetRotation()) * rotation : rotation);
}

void Transform::SetPositionAndRotation(const Vector3f& position, const Quaternionf& rotation)
{
    SetPositionAndRotationWithoutNotification(position, rotation);
    SetDirtyRecursive(kPositionAndRotationChanged);
}

void Transform::SetPositionAndRotationWithoutNotification(const Vector3f& position, const Quaternionf& rotation)
{
    // Messages and caches are left to the caller: SetPositionAndRotation calls SetDirtyRecursive
    // right after this.
    const Transform* parent = GetParent();
    if (parent == nullptr)
    {
        m_LocalPosition = position;
        m_LocalRotation = NormalizeSafe(rotation);
        return;
    }
    m_LocalPosition = InverseTransformPoint(parent, position);
    m_LocalRotation = NormalizeSafe(Conjugate(parent->GetRotation()) * rotation);
}

void Transform::SetPositionWithoutNotification(const Vector3f& position)
{
    const Transform* parent = GetParent();
    m_LocalPosition = parent != nullptr ? InverseTransformPoint(parent, position) : position;
}

void Transform::SetRotationWithoutNotification(const Quaternionf& rotation)
{
    const Transform* parent = GetParent();
    m_LocalRotation = parent != nullptr ? Conjugate(parent->GetRotation()) * rotation : rotation;
}

namespace
{
Matrix3x3f LocalRotationAndScale(const Transform& t)
{
    Matrix3x3f rotation;
    QuaternionToMatrix3x3(t.GetLocalRotation(), rotation);
    Matrix3x3f scale;
    scale.SetScale(t.GetLocalScale());
    // Scale stands on the right, so it acts on a vector first, along the transform's own axes.
    return rotation * scale;
}
}

Matrix3x3f Transform::GetWorldRotationAndScale() const
{
    const AncestorChain chain(this);
    Matrix3x3f world = LocalRotationAndScale(chain.FromRoot(0));
    for (size_t i = 1; i < chain.size(); ++i)
        world = world * LocalRotationAndScale(chain.FromRoot(i));
    return world;
}

void Transform::SetWorldRotationAndScale(const Matrix3x3f& worldRotationAndScale)
{
    // With its own scale set to one, the world matrix holds the parents' part and the own
    // rotation; its inverse times the wanted matrix leaves the own scale. Under an unrotated
    // parent of scale 2, a wanted 6 gives 3. Only the diagonal is kept, so skew that a local scale
    // cannot express is dropped.
    m_LocalScale = Vector3f::one;
    Matrix3x3f inverse = GetWorldRotationAndScale();
    inverse.Invert();
    const Matrix3x3f local = inverse * worldRotationAndScale;
    m_LocalScale = Vector3f(local.Get(0, 0), local.Get(1, 1), local.Get(2, 2));
    RecalculateTransformType();
}

Matrix3x3f Transform::GetWorldScale() const
{
    Matrix3x3f rotation;
    QuaternionToMatrix3x3(GetRotation(), rotation);
    // For a rotation the transpose is the inverse, so this takes the world rotation out and leaves
    // scale and skew.
    rotation.Transpose();
    return rotation * GetWorldRotationAndScale();
}

Vector3f Transform::GetLossyScale() const
{
    const Matrix3x3f scale = GetWorldScale();
    return Vector3f(scale.Get(0, 0), scale.Get(1, 1), scale.Get(2, 2));
}

// ======================================================================
// Points and directions

Vector3f Transform::TransformPointFrom(const Vector3f& point) const
{
    Vector3f p = point;
    for (const Transform* t = this; t != nullptr; t = t->GetParent())
        p = t->m_LocalPosition + RotateVectorByQuat(t->m_LocalRotation, Scale(t->m_LocalScale, p));
    return p;
}

Vector3f InverseTransformPoint(const Transform* t, const Vector3f& point)
{
    // Parents first: from the root down to t.
    const AncestorChain chain(t);
    Vector3f p = point;
    for (size_t i = 0; i < chain.size(); ++i)
    {
        // Undoes one level in reverse order: shift, rotation, then scale. For an unrotated
        // transform at x = 10 with scale 2, an x of 12 gives (12 - 10) / 2 = 1. A null t has an
        // empty chain, so the point comes back unchanged.
        const Transform& a = chain.FromRoot(i);
        p = RotateVectorByQuat(Conjugate(a.GetLocalRotation()), p - a.GetLocalPosition());
        if (a.GetInternalTransformType() != NoScale)
            p = Scale(p, ReciprocalOfScale(a.GetLocalScale()));
    }
    return p;
}

Vector3f Transform::TransformDirection(const Vector3f& direction) const
{
    return RotateVectorByQuat(GetRotation(), direction);
}

Vector3f Transform::InverseTransformDirection(const Vector3f& direction) const
{
    return RotateVectorByQuat(Conjugate(GetRotation()), direction);
}

Vector3f Transform::GetPositionForLocalPointAt(const Vector3f& target, const Vector3f& localPoint) const
{
    // Moving the transform shifts the local point by the same amount, so the gap between them is
    // constant. With the transform at 5, the point at 7 and a target of 10, the answer is 10 - 7 +
    // 5 = 8.
    return target - TransformPointFrom(localPoint) + GetPosition();
}

void Transform::MoveLocalPointTo(const Vector3f& target, const Vector3f& localPoint)
{
    SetPosition(GetPositionForLocalPointAt(target, localPoint));
}

// ======================================================================
// Matrices

int CombineTransformType(int bits, const Transform& t)
{
    // The caller's bits were joined with OR, which cannot tell one mirrored transform from two.
    // XOR along the chain can: a mirrored child under a mirrored parent gives 0, not mirrored. The
    // extra walk is taken only when a mirror was seen.
    if (bits & OddNegativeScale)
    {
        int parity = 0;
        for (const Transform* walk = &t; walk != nullptr; walk = walk->GetParent())
        {
            const int type = walk->GetInternalTransformType();
            parity ^= type & OddNegativeScale;
            bits |= type & ~OddNegativeScale;
        }
        bits = (bits & ~OddNegativeScale) | parity;
    }
    if (bits & NonUniformScale)
        bits &= ~UniformScale;
    return bits;
}

void Transform::GetLocalMatrix(Matrix4x4f& out) const
{
    if (m_InternalTransformType != NoScale)
        out.SetTRS(m_LocalPosition, m_LocalRotation, m_LocalScale);
    else
        out.SetTR(m_LocalPosition, m_LocalRotation);
}

int CalculateLocalToWorldIterative(Transform& transform)
{
    if (transform.m_HasCachedLocalToWorld)
        return transform.m_CachedTransformType;
    Matrix4x4f matrix;
    transform.GetLocalMatrix(matrix);
    int bits = transform.m_InternalTransformType;
    // Joins upwards and stops at the first ancestor with a valid cache, whose matrix already
    // covers what lies above it. Only the result for the given transform is cached, not those of
    // the ancestors passed on the way.
    for (Transform* a = transform.GetParent(); a != nullptr; a = a->GetParent())
    {
        Matrix4x4f product;
        if (a->m_HasCachedLocalToWorld)
        {
            MultiplyMatrices3x4(a->m_CachedLocalToWorld, matrix, product);
            matrix = product;
            bits |= a->m_CachedTransformType;
            break;
        }
        Matrix4x4f local;
        a->GetLocalMatrix(local);
        MultiplyMatrices3x4(local, matrix, product);
        matrix = product;
        bits |= a->m_InternalTransformType;
    }
    transform.m_CachedLocalToWorld = matrix;
    transform.m_CachedTransformType = static_cast<uint8_t>(CombineTransformType(bits, transform));
    transform.m_HasCachedLocalToWorld = true;
    return transform.m_CachedTransformType;
}

int Transform::UpdateCachedLocalToWorld(Matrix4x4f& out)
{
    if (m_HasCachedLocalToWorld)
    {
        out = m_CachedLocalToWorld;
        return m_CachedTransformType;
    }
    // The uncached part of the chain, without heap allocation; deeper chains
    // compute the transform above the array on their own.
    enum { kChainSlots = 32, kChainLength = kChainSlots - 1 };
    Transform* chain[kChainSlots];
    int count = 0;
    Transform* base = this;
    // Collects uncached transforms from this one upwards. With 40 uncached in the chain, the
    // nearest 31 fill the array and base is the 32nd; it is computed on its own, which covers the
    // other 9.
    while (base != nullptr && !base->m_HasCachedLocalToWorld && count < kChainLength)
    {
        chain[count++] = base;
        base = base->GetParent();
    }
    int bits = 0;
    if (base != nullptr && !base->m_HasCachedLocalToWorld)
        bits = CalculateLocalToWorldIterative(*base);
    // Runs from the top of the array down to this transform, so that base, the parent of each
    // entry, has its cache filled before the entry needs it.
    for (int i = count - 1; i >= 0; --i)
    {
        Transform& entry = *chain[i];
        Matrix4x4f local;
        entry.GetLocalMatrix(local);
        // base is null only for a root, whose local matrix is already its world matrix.
        if (base != nullptr)
        {
            MultiplyMatrices3x4(base->m_CachedLocalToWorld, local, entry.m_CachedLocalToWorld);
            bits |= entry.m_InternalTransformType | base->m_CachedTransformType;
        }
        else
        {
            entry.m_CachedLocalToWorld = local;
            bits |= entry.m_InternalTransformType;
        }
        entry.m_CachedTransformType = static_cast<uint8_t>(CombineTransformType(bits, entry));
        entry.m_HasCachedLocalToWorld = true;
        base = &entry;
    }
    out = m_CachedLocalToWorld;
    return m_CachedTransformType;
}

namespace
{
Matrix4x4f LocalInverseMatrix(const Transform& t)
{
    Matrix4x4f matrix;
    // The inverse of scale, rotation and shift undoes them in the opposite order, so the
    // reciprocal scale is multiplied from the left to act last.
    matrix.SetTRInverse(t.GetLocalPosition(), t.GetLocalRotation());
    if (t.GetInternalTransformType() != NoScale)
    {
        Matrix4x4f scale;
        scale.SetScale(ReciprocalOfScale(t.GetLocalScale()));
        matrix = scale * matrix;
    }
    return matrix;
}
}

Matrix4x4f Transform::GetWorldToLocalMatrix() const
{
    const AncestorChain chain(this);
    // The root's inverse acts first on a world point, so each further level is multiplied from the
    // left. The result is not cached; each call walks the chain.
    Matrix4x4f matrix = LocalInverseMatrix(chain.FromRoot(0));
    for (size_t i = 1; i < chain.size(); ++i)
        matrix = LocalInverseMatrix(chain.FromRoot(i)) * matrix;
    return matrix;
}

Matrix4x4f Transform::GetLocalToWorldMatrixNoScale() const
{
    Vector3f position;
    Quaternionf rotation;
    GetPositionAndRotation(position, rotation);
    Matrix4x4f matrix;
    matrix.SetTR(position, rotation);
    return matrix;
}

Matrix4x4f Transform::GetWorldToLocalMatrixNoScale() const
{
    Vector3f position;
    Quaternionf rotation;
    GetPositionAndRotation(position, rotation);
    Matrix4x4f matrix;
    matrix.SetTRInverse(position, rotation);
    return matrix;
}

Matrix4x4f Transform::GetWorldScaleMatrix()
{
    Matrix4x4f localToWorld;
    const int type = UpdateCachedLocalToWorld(localToWorld);
    if ((type & (UniformScale | NonUniformScale)) == 0)
        return Matrix4x4f();
    const Matrix4x4f noScale = GetWorldToLocalMatrixNoScale();
    // Takes world position and rotation out of the full matrix, which leaves scale and skew. The
    // translation is then cleared, as rounding may leave a small rest in it.
    Matrix4x4f scale = noScale * localToWorld;
    scale.m_Data[12] = scale.m_Data[13] = scale.m_Data[14] = 0.0f;
    return scale;
}
