/*
 * Forwards script-side calls on components, game objects, transforms and behaviours to the engine,
 * naming each internal call by its full managed signature. The thin wrappers pass self on
 * unchecked, while the methods that chain several calls test it with NotNull first. The OfClass
 * methods turn a class definition into a type object, go through the calls that take a type, and
 * hand back the result as the requested class. The child search is done here rather than in the
 * engine, and walks the hierarchy with Transform's own enumerator.
 */
#include "Scripting/OrvexEngine/Components.h"

#include <vector>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtCorlib.h"
#include "Scripting/OrvexEngine/EngineServices.h"
#include "Scripting/OrvexEngine/InternalCall.h"

namespace OrvexEngine
{
const char* const kRectTransformParentWarning =
    "Parent of RectTransform is being set with parent property. Consider using the SetParent method instead, with "
    "the worldPositionStays argument set to false. This will retain local orientation and scale rather than world "
    "orientation and scale, which can prevent common UI scaling issues.";


// ---- Component ----

Transform* Component::get_transform(Component* self)
{
    return CallInternal<"OrvexEngine.Component::get_transform()", Transform*>(self);
}

GameObject* Component::get_gameObject(Component* self)
{
    return CallInternal<"OrvexEngine.Component::get_gameObject()", GameObject*>(self);
}

// The address passed is one pointer past the slot that receives the component, so callers must own
// the memory just before it.
void Component::GetComponentFastPath(Component* self, mrt::Object* type, void* oneFurtherThanResultValue)
{
    CallInternal<"OrvexEngine.Component::GetComponentFastPath(System.Type,System.IntPtr)">(self, type,
                                                                                          oneFurtherThanResultValue);
}

// The search starts at the component's own game object, so a match there comes before one on a
// child.
Component* Component::GetComponentInChildren(Component* self, mrt::Object* type)
{
    return GameObject::GetComponentInChildren(NotNull(get_gameObject(NotNull(self))), type);
}

namespace
{
// GetComponent<T>: the native side writes the component into the helper's t.
template<class Self>
Component* ComponentThroughCastHelper(Self* self, const mrt::ClassDef* klass)
{
    // Both members start as null, so a lookup that writes nothing returns null. The engine gets
    // the address of the second member and writes into t, which therefore has to sit directly
    // before it.
    CastHelper helper{nullptr, nullptr};
    Self::GetComponentFastPath(NotNull(self), mrt::TypeObjectOf(klass), &helper.onePointerFurtherThanT);
    // This cast is not checked at run time, unlike the CastTo in the InChildren variants; it
    // relies on the engine having searched for klass.
    return static_cast<Component*>(helper.t);
}
}

Component* Component::GetComponentOfClass(Component* self, const mrt::ClassDef* klass)
{
    return ComponentThroughCastHelper(self, klass);
}

Component* Component::GetComponentInChildrenOfClass(Component* self, const mrt::ClassDef* klass)
{
    return static_cast<Component*>(CastTo(GetComponentInChildren(NotNull(self), mrt::TypeObjectOf(klass)), klass));
}

mrt::Array* Component::GetComponentsInChildrenOfClass(Component* self, const mrt::ClassDef* klass, bool includeInactive)
{
    return GameObject::GetComponentsInChildrenOfClass(NotNull(get_gameObject(NotNull(self))), klass, includeInactive);
}

// ---- GameObject ----

GameObject* GameObject::New(mrt::String* name)
{
    // The managed object has to exist before the internal call, which takes it as an argument
    // along with the name.
    GameObject* self = static_cast<GameObject*>(mrt::ObjectNew(EngineClassDef("GameObject")));
    Internal_CreateGameObject(self, name);
    return self;
}

GameObject* GameObject::New(mrt::String* name, mrt::Array* components)
{
    GameObject* self = New(name);
    // The check comes after New, so a null array fails only once the game object has been created.
    NotNull(components);
    mrt::Object** types = reinterpret_cast<mrt::Object**>(mrt::ArrayData(components));
    // Components are added in array order, so a type that needs another one already present should
    // come after it.
    for (uint32_t i = 0; i < mrt::ArrayLength(components); ++i)
        AddComponent(self, types[i]);
    return self;
}

void GameObject::Internal_CreateGameObject(GameObject* mono, mrt::String* name)
{
    CallInternal<"OrvexEngine.GameObject::Internal_CreateGameObject(OrvexEngine.GameObject,System.String)">(mono, name);
}

Component* GameObject::AddComponent(GameObject* self, mrt::Object* componentType)
{
    return CallInternal<"OrvexEngine.GameObject::Internal_AddComponentWithType(System.Type)", Component*>(
        self, componentType);
}

GameObject* GameObject::CreatePrimitive(PrimitiveType type)
{
    return CallInternal<"OrvexEngine.GameObject::CreatePrimitive(OrvexEngine.PrimitiveType)", GameObject*>(
        static_cast<int32_t>(type));
}

Component* GameObject::GetComponent(GameObject* self, mrt::Object* type)
{
    return CallInternal<"OrvexEngine.GameObject::GetComponent(System.Type)", Component*>(self, type);
}

void GameObject::GetComponentFastPath(GameObject* self, mrt::Object* type, void* oneFurtherThanResultValue)
{
    CallInternal<"OrvexEngine.GameObject::GetComponentFastPath(System.Type,System.IntPtr)">(self, type,
                                                                                           oneFurtherThanResultValue);
}

mrt::Array* GameObject::GetComponentsInternal(GameObject* self, mrt::Object* type, bool useSearchTypeAsArrayReturnType,
                                              bool recursive, bool includeInactive, bool reverse,
                                              mrt::Object* resultList)
{
    // Each flag goes through ManagedBool to match the System.Boolean parameters in the signature.
    // The order of the four flags matters, since swapping two would still compile.
    return CallInternal<"OrvexEngine.GameObject::GetComponentsInternal(System.Type,System.Boolean,System.Boolean,"
                        "System.Boolean,System.Boolean,System.Object)",
                        mrt::Array*>(self, type, ManagedBool(useSearchTypeAsArrayReturnType), ManagedBool(recursive),
                                     ManagedBool(includeInactive), ManagedBool(reverse), resultList);
}

// Depth first in child order, as the recursive form of the search visits
// them, over an explicit stack of child enumerators: a hierarchy as deep as
// its scene file makes it cannot exhaust the native stack.
Component* GameObject::GetComponentInChildren(GameObject* self, mrt::Object* type)
{
    // Looked up once, because the cast of every visited child needs it.
    const mrt::ClassDef* transformClass = EngineClassDef("Transform");
    // Holds one enumerator for each level still being walked, with the deepest at the back.
    std::vector<Transform::Enumerator*> open;
    // A non-null current is an object still to be visited; null means carry on with the enumerator
    // at the back of open.
    GameObject* current = NotNull(self);
    for (;;)
    {
        if (current != nullptr)
        {
            // An inactive object is not asked for the component, but its children are still
            // walked.
            if (get_activeInHierarchy(current))
            {
                Component* found = GetComponent(current, type);
                // Uses the engine's object equality instead of a plain pointer test, and so does
                // the transform check below.
                if (!Object::op_Equality(found, nullptr))
                    return found;
            }
            Transform* transform = get_transform(current);
            // Pushing the children now puts them ahead of the object's later siblings. For a root
            // with children A and B, where A has a child C, the visits run root, A, C, B.
            if (!Object::op_Equality(transform, nullptr))
                open.push_back(Transform::GetEnumerator(transform));
        }
        // Nothing is left to resume, so the whole hierarchy was walked without a match.
        if (open.empty())
            return nullptr;
        Transform::Enumerator* children = open.back();
        if (!Transform::Enumerator::MoveNext(children))
        {
            open.pop_back();
            // Without this the next pass would visit the same object again and push its children a
            // second time.
            current = nullptr;
            continue;
        }
        Transform* child = static_cast<Transform*>(CastTo(Transform::Enumerator::get_Current(children), transformClass));
        current = NotNull(Component::get_gameObject(NotNull(child)));
    }
}

bool GameObject::get_activeInHierarchy(GameObject* self)
{
    return CallInternal<"OrvexEngine.GameObject::get_activeInHierarchy()", int32_t>(self) != 0;
}

Transform* GameObject::get_transform(GameObject* self)
{
    return CallInternal<"OrvexEngine.GameObject::get_transform()", Transform*>(self);
}

int32_t GameObject::get_layer(GameObject* self)
{
    return CallInternal<"OrvexEngine.GameObject::get_layer()", int32_t>(self);
}

void GameObject::set_layer(GameObject* self, int32_t value)
{
    CallInternal<"OrvexEngine.GameObject::set_layer(System.Int32)">(self, value);
}

void GameObject::SetActive(GameObject* self, bool value)
{
    CallInternal<"OrvexEngine.GameObject::SetActive(System.Boolean)">(self, ManagedBool(value));
}

void GameObject::SendMessage(GameObject* self, mrt::String* methodName, mrt::Object* value, SendMessageOptions options)
{
    CallInternal<"OrvexEngine.GameObject::SendMessage(System.String,System.Object,OrvexEngine.SendMessageOptions)">(
        self, methodName, value, static_cast<int32_t>(options));
}

// Shares the cast helper with the Component version; the template picks GameObject's own fast path
// through Self.
Component* GameObject::GetComponentOfClass(GameObject* self, const mrt::ClassDef* klass)
{
    return ComponentThroughCastHelper(self, klass);
}

Component* GameObject::AddComponentOfClass(GameObject* self, const mrt::ClassDef* klass)
{
    return static_cast<Component*>(CastTo(AddComponent(NotNull(self), mrt::TypeObjectOf(klass)), klass));
}

Component* GameObject::GetComponentInChildrenOfClass(GameObject* self, const mrt::ClassDef* klass)
{
    return static_cast<Component*>(CastTo(GetComponentInChildren(NotNull(self), mrt::TypeObjectOf(klass)), klass));
}

mrt::Array* GameObject::GetComponentsInChildrenOfClass(GameObject* self, const mrt::ClassDef* klass,
                                                       bool includeInactive)
{
    // The first true asks for an array typed by the search class, which the cast to klass's array
    // type below depends on. The second makes the search recursive; the order is not reversed, and
    // no result list is supplied.
    mrt::Array* found =
        GetComponentsInternal(NotNull(self), mrt::TypeObjectOf(klass), true, true, includeInactive, false, nullptr);
    return static_cast<mrt::Array*>(CastTo(found, mrt::ArrayClassOf(klass)));
}

// ---- Transform ----

#define ORVEX_TRANSFORM_PROPERTY(Type, name)                                                                          \
    Type Transform::get_##name(Transform* self)                                                                     \
    {                                                                                                               \
        Type value{};                                                                                               \
        CallInternal<"OrvexEngine.Transform::INTERNAL_get_" #name "(OrvexEngine." #Type "&)">(self, &value);        \
        return value;                                                                                               \
    }
// The parameter is already a copy, so the engine receives the address of that copy and not of the
// caller's variable.
#define ORVEX_TRANSFORM_SETTER(Type, name)                                                                            \
    void Transform::set_##name(Transform* self, Type value)                                                         \
    {                                                                                                               \
        CallInternal<"OrvexEngine.Transform::INTERNAL_set_" #name "(OrvexEngine." #Type "&)">(self, &value);        \
    }
// The type and property names are pasted into the signature text, so both must match the engine's
// spelling exactly. Getters start from a zeroed value that the engine fills by address. The last
// two properties have no setter.
ORVEX_TRANSFORM_PROPERTY(Vector3, position)
ORVEX_TRANSFORM_SETTER(Vector3, position)
ORVEX_TRANSFORM_PROPERTY(Vector3, localPosition)
ORVEX_TRANSFORM_SETTER(Vector3, localPosition)
ORVEX_TRANSFORM_PROPERTY(Quaternion, rotation)
ORVEX_TRANSFORM_SETTER(Quaternion, rotation)
ORVEX_TRANSFORM_PROPERTY(Quaternion, localRotation)
ORVEX_TRANSFORM_SETTER(Quaternion, localRotation)
ORVEX_TRANSFORM_PROPERTY(Vector3, localScale)
ORVEX_TRANSFORM_SETTER(Vector3, localScale)
ORVEX_TRANSFORM_PROPERTY(Vector3, lossyScale)
ORVEX_TRANSFORM_PROPERTY(Matrix4x4, localToWorldMatrix)
#undef ORVEX_TRANSFORM_PROPERTY
#undef ORVEX_TRANSFORM_SETTER

void Transform::set_parent(Transform* self, Transform* value)
{
    // A null self skips the class test, which would read its klass, and goes straight on to the
    // internal call.
    if (self != nullptr && mrt::ClassIsSubclassOf(self->klass, EngineClassDef("RectTransform")))
        Debug::LogWarning(reinterpret_cast<mrt::Object*>(mrt::StringNew(kRectTransformParentWarning)), self);
    // The warning is only advice: the parent is set whether or not it was logged.
    set_parentInternal(self, value);
}

Transform* Transform::get_parentInternal(Transform* self)
{
    return CallInternal<"OrvexEngine.Transform::get_parentInternal()", Transform*>(self);
}

void Transform::set_parentInternal(Transform* self, Transform* value)
{
    CallInternal<"OrvexEngine.Transform::set_parentInternal(OrvexEngine.Transform)">(self, value);
}

Transform* Transform::get_root(Transform* self)
{
    return CallInternal<"OrvexEngine.Transform::get_root()", Transform*>(self);
}

int32_t Transform::get_childCount(Transform* self)
{
    return CallInternal<"OrvexEngine.Transform::get_childCount()", int32_t>(self);
}

Transform* Transform::GetChild(Transform* self, int32_t index)
{
    return CallInternal<"OrvexEngine.Transform::GetChild(System.Int32)", Transform*>(self, index);
}

Transform* Transform::Find(Transform* self, mrt::String* name)
{
    return CallInternal<"OrvexEngine.Transform::Find(System.String)", Transform*>(self, name);
}

// The point goes in by address, as the signature's reference parameter requires, while the result
// comes back by value.
Vector3 Transform::TransformPoint(Transform* self, Vector3 position)
{
    return CallInternal<"OrvexEngine.Transform::INTERNAL_CALL_TransformPoint(OrvexEngine.Transform,"
                        "OrvexEngine.Vector3&)",
                        Vector3>(self, &position);
}

Vector3 Transform::InverseTransformPoint(Transform* self, Vector3 position)
{
    return CallInternal<"OrvexEngine.Transform::INTERNAL_CALL_InverseTransformPoint(OrvexEngine.Transform,"
                        "OrvexEngine.Vector3&)",
                        Vector3>(self, &position);
}

void Transform::Rotate(Transform* self, Vector3 eulerAngles, Space relativeTo)
{
    const Quaternion q = Quaternion::Euler(eulerAngles.x, eulerAngles.y, eulerAngles.z);
    // Self multiplies the local rotation by q on the right, turning about the object's own axes.
    // The other branch first re-expresses q in the object's frame; with R as the world rotation, R
    // * (inverse(R) * q * R) comes to q * R, a turn about the world axes. If R is the identity,
    // the result is simply q.
    if (relativeTo == Space::Self)
        set_localRotation(self, get_localRotation(self) * q);
    else
        set_rotation(self, get_rotation(self) * (Quaternion::Inverse(get_rotation(self)) * q * get_rotation(self)));
}

// A null self is stored without complaint and fails only at the first MoveNext, which checks
// outer.
Transform::Enumerator* Transform::GetEnumerator(Transform* self)
{
    Enumerator* enumerator = static_cast<Enumerator*>(mrt::ObjectNew(&Enumerator::kClassDef));
    enumerator->outer = self;
    // Sits before the first child, so MoveNext must be called once before get_Current.
    enumerator->currentIndex = -1;
    return enumerator;
}

bool Transform::Enumerator::MoveNext(Enumerator* self)
{
    // The count is read again at every step, so children added or removed during a walk change
    // where it ends.
    const int32_t count = get_childCount(NotNull(NotNull(self)->outer));
    // The index moves even when the result is false. With two children it goes from -1 to 0 and 1,
    // both true, then to 2, which ends the walk.
    self->currentIndex += 1;
    return self->currentIndex < count;
}

mrt::Object* Transform::Enumerator::get_Current(Enumerator* self)
{
    // Does no range check of its own, so the index is meaningful only after MoveNext has returned
    // true.
    return GetChild(NotNull(self)->outer, self->currentIndex);
}

// ---- Behaviour and MonoBehaviour ----

bool Behaviour::get_enabled(Behaviour* self)
{
    return CallInternal<"OrvexEngine.Behaviour::get_enabled()", int32_t>(self) != 0;
}

void Behaviour::set_enabled(Behaviour* self, bool value)
{
    CallInternal<"OrvexEngine.Behaviour::set_enabled(System.Boolean)">(self, ManagedBool(value));
}

// The routine is typed as a plain object and not tested here, so the caller must pass an
// IEnumerator, as the signature demands.
Coroutine* MonoBehaviour::StartCoroutine(MonoBehaviour* self, mrt::Object* routine)
{
    return CallInternal<"OrvexEngine.MonoBehaviour::StartCoroutine_Auto(System.Collections.IEnumerator)", Coroutine*>(
        self, routine);
}
}
