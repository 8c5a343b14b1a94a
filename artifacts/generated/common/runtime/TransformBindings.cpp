// OrvexEngine.Transform: local and world placement, the parent, the
// local-to-world matrix, point transforms, the root, children and the search
// by path. Structures cross as their float layouts.
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/Transform/Transform.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"

namespace
{
// Every binding below resolves its wrapper through here, so how an unusable wrapper is treated is
// decided in one place.
Transform& TransformOf(ScriptingObjectPtr self)
{
    return ScriptingThis<Transform>(self);
}

// Property getters write their structure through a pointer to the caller's storage, while the
// point transforms further down return theirs by value. The two forms must stay as the managed
// declarations have them.
void Transform_INTERNAL_get_position(ScriptingObjectPtr self, Vector3f* value)
{
    *value = TransformOf(self).GetPosition();
}

void Transform_INTERNAL_set_position(ScriptingObjectPtr self, const Vector3f* value)
{
    // World space: the position is the final one, whatever parents lie above.
    TransformOf(self).SetPosition(*value);
}

// Relative to the parent. Under an unrotated, unscaled parent at x = 10, a child at world x = 12
// reads 2 here.
void Transform_INTERNAL_get_localPosition(ScriptingObjectPtr self, Vector3f* value)
{
    *value = TransformOf(self).GetLocalPosition();
}

void Transform_INTERNAL_set_localPosition(ScriptingObjectPtr self, const Vector3f* value)
{
    TransformOf(self).SetLocalPosition(*value);
}

void Transform_INTERNAL_get_rotation(ScriptingObjectPtr self, Quaternionf* value)
{
    *value = TransformOf(self).GetRotation();
}

void Transform_INTERNAL_set_rotation(ScriptingObjectPtr self, const Quaternionf* value)
{
    // The quaternion is passed on as the script built it; nothing normalises it at this level.
    TransformOf(self).SetRotation(*value);
}

void Transform_INTERNAL_get_localRotation(ScriptingObjectPtr self, Quaternionf* value)
{
    *value = TransformOf(self).GetLocalRotation();
}

void Transform_INTERNAL_set_localRotation(ScriptingObjectPtr self, const Quaternionf* value)
{
    // Turns relative to the parent, so under a rotated parent the same value gives another world
    // rotation than set_rotation would.
    TransformOf(self).SetLocalRotation(*value);
}

void Transform_INTERNAL_get_localScale(ScriptingObjectPtr self, Vector3f* value)
{
    *value = TransformOf(self).GetLocalScale();
}

void Transform_INTERNAL_set_localScale(ScriptingObjectPtr self, const Vector3f* value)
{
    // Scale can be set only in its local form; the world counterpart, lossyScale, has a getter but
    // no setter in the table below.
    TransformOf(self).SetLocalScale(*value);
}

ScriptingObjectPtr Transform_get_parentInternal(ScriptingObjectPtr self)
{
    // A transform at the top of its hierarchy has no parent, and the script gets null.
    return GetScriptingWrapper(TransformOf(self).GetParent());
}

// A null or destroyed parent moves the transform to the top level. World placement is kept, so the
// local values change instead: a child at world x = 12 put under a plain parent at x = 10 stays at
// 12 and gets local x = 2.
void Transform_set_parentInternal(ScriptingObjectPtr self, ScriptingObjectPtr parent)
{
    // A refused change (a cycle, a hierarchy being activated or destroyed)
    // leaves the hierarchy as it was; scripts are not told.
    TransformOf(self).SetParent(ScriptingObjectArgument<Transform>(parent), Transform::kWorldPositionStays);
}

// Fills all sixteen floats of the caller's matrix, so the managed structure must have the same
// element order.
void Transform_INTERNAL_get_localToWorldMatrix(ScriptingObjectPtr self, Matrix4x4f* value)
{
    *value = TransformOf(self).GetLocalToWorldMatrix();
}

Vector3f Transform_INTERNAL_CALL_TransformPoint(ScriptingObjectPtr self, const Vector3f* position)
{
    // Takes a point from local to world space with scale, rotation and position. For an unrotated
    // transform at x = 10 with scale 2, the local point (1, 0, 0) becomes (12, 0, 0).
    return TransformOf(self).TransformPointFrom(*position);
}

Vector3f Transform_INTERNAL_CALL_InverseTransformPoint(ScriptingObjectPtr self, const Vector3f* position)
{
    // The way back from world to local: with the same transform, (12, 0, 0) gives (1, 0, 0). This
    // one is a free function that takes a pointer, not a member.
    return InverseTransformPoint(&TransformOf(self), *position);
}

ScriptingObjectPtr Transform_get_root(ScriptingObjectPtr self)
{
    // GetRoot returns a reference, so there is always a root; a transform without a parent is its
    // own.
    return GetScriptingWrapper(&TransformOf(self).GetRoot());
}

int32_t Transform_get_childCount(ScriptingObjectPtr self)
{
    // This is also the upper bound that GetChild tests its index against, so a script loop from 0
    // to below this count stays in range.
    return TransformOf(self).GetChildrenCount();
}

ScriptingObjectPtr Transform_Find(ScriptingObjectPtr self, ScriptingStringPtr name)
{
    Transform& transform = TransformOf(self);
    // The UTF-8 copy is a named local because the search reads its characters through c_str() and
    // needs them alive until it returns.
    const ScriptingUTF8String path(name);
    // The search starts from this transform. A path that matches nothing gives the script null,
    // where GetChild raises for a bad index.
    return GetScriptingWrapper(FindRelativeTransformWithPath(&transform, path.c_str(), false));
}

void Transform_INTERNAL_get_lossyScale(ScriptingObjectPtr self, Vector3f* value)
{
    *value = TransformOf(self).GetLossyScale();
}

ScriptingObjectPtr Transform_GetChild(ScriptingObjectPtr self, int32_t index)
{
    Transform& transform = TransformOf(self);
    // With three children, 0 to 2 pass while -1 and 3 raise; without children every index raises.
    // The test must stay ahead of GetChildPtr, which is then only asked for a child that exists.
    if (index < 0 || index >= transform.GetChildrenCount())
        ThrowEngineException("Transform child out of bounds");
    return GetScriptingWrapper(transform.GetChildPtr(index));
}
}

void CollectTransformBindings(std::vector<InternalCallEntry>& entries)
{
    // Each string must match its managed method exactly, and nothing here ties a string to the
    // right function: a getter and a setter of one type, swapped by mistake, would still compile.
    entries.insert(entries.end(), {
        InternalCall("OrvexEngine.Transform::INTERNAL_get_position", &Transform_INTERNAL_get_position),
        InternalCall("OrvexEngine.Transform::INTERNAL_set_position", &Transform_INTERNAL_set_position),
        InternalCall("OrvexEngine.Transform::INTERNAL_get_localPosition", &Transform_INTERNAL_get_localPosition),
        InternalCall("OrvexEngine.Transform::INTERNAL_set_localPosition", &Transform_INTERNAL_set_localPosition),
        InternalCall("OrvexEngine.Transform::INTERNAL_get_rotation", &Transform_INTERNAL_get_rotation),
        InternalCall("OrvexEngine.Transform::INTERNAL_set_rotation", &Transform_INTERNAL_set_rotation),
        InternalCall("OrvexEngine.Transform::INTERNAL_get_localRotation", &Transform_INTERNAL_get_localRotation),
        InternalCall("OrvexEngine.Transform::INTERNAL_set_localRotation", &Transform_INTERNAL_set_localRotation),
        InternalCall("OrvexEngine.Transform::INTERNAL_get_localScale", &Transform_INTERNAL_get_localScale),
        InternalCall("OrvexEngine.Transform::INTERNAL_set_localScale", &Transform_INTERNAL_set_localScale),
        InternalCall("OrvexEngine.Transform::get_parentInternal", &Transform_get_parentInternal),
        InternalCall("OrvexEngine.Transform::set_parentInternal", &Transform_set_parentInternal),
        InternalCall("OrvexEngine.Transform::INTERNAL_get_localToWorldMatrix",
                     &Transform_INTERNAL_get_localToWorldMatrix),
        InternalCall("OrvexEngine.Transform::INTERNAL_CALL_TransformPoint", &Transform_INTERNAL_CALL_TransformPoint),
        InternalCall("OrvexEngine.Transform::INTERNAL_CALL_InverseTransformPoint",
                     &Transform_INTERNAL_CALL_InverseTransformPoint),
        InternalCall("OrvexEngine.Transform::get_root", &Transform_get_root),
        InternalCall("OrvexEngine.Transform::get_childCount", &Transform_get_childCount),
        InternalCall("OrvexEngine.Transform::Find", &Transform_Find),
        InternalCall("OrvexEngine.Transform::INTERNAL_get_lossyScale", &Transform_INTERNAL_get_lossyScale),
        InternalCall("OrvexEngine.Transform::GetChild", &Transform_GetChild),
    });
}
