#pragma once
#include <cstdint>

#include "Scripting/OrvexEngine/MathTypes.h"
#include "Scripting/OrvexEngine/Object.h"

// Game objects, components, transforms and behaviours as compiled managed
// code: internal-call wrappers, plus the members computed here (the child
// search, the typed component look-up through CastHelper, Rotate, forward,
// the parent setter's warning, the child enumerator). Instance members take
// their object first; a member computed here raises NullReferenceException
// for a null object before any internal call.
namespace OrvexEngine
{
struct GameObject;
struct Transform;

enum class PrimitiveType : int32_t
{
    Sphere = 0,
    Capsule = 1,
    Cylinder = 2,
    Cube = 3,
    Plane = 4,
    Quad = 5,
};
enum class SendMessageOptions : int32_t
{
    RequireReceiver = 0,
    DontRequireReceiver = 1,
};
enum class Space : int32_t
{
    World = 0,
    Self = 1,
};

// The result slot of the generic GetComponent: the native side writes the
// component found (or null) one word before onePointerFurtherThanT, into t.
struct CastHelper
{
    mrt::Object* t;
    void* onePointerFurtherThanT;
};

struct Component : Object
{
    static Transform* get_transform(Component* self);
    static GameObject* get_gameObject(Component* self);
    static void GetComponentFastPath(Component* self, mrt::Object* type, void* oneFurtherThanResultValue);
    static Component* GetComponentInChildren(Component* self, mrt::Object* type);
    // The generic forms with T's class.
    static Component* GetComponentOfClass(Component* self, const mrt::ClassDef* klass);
    static Component* GetComponentInChildrenOfClass(Component* self, const mrt::ClassDef* klass);
    static mrt::Array* GetComponentsInChildrenOfClass(Component* self, const mrt::ClassDef* klass,
                                                      bool includeInactive = false);
};

struct GameObject : Object
{
    // new GameObject(), new GameObject(name), new GameObject(name, components):
    // the components added in index order; a null array raises
    // NullReferenceException once the game object exists.
    static GameObject* New(mrt::String* name = nullptr);
    static GameObject* New(mrt::String* name, mrt::Array* components);
    static void Internal_CreateGameObject(GameObject* mono, mrt::String* name);
    static Component* AddComponent(GameObject* self, mrt::Object* componentType);
    static GameObject* CreatePrimitive(PrimitiveType type);
    static Component* GetComponent(GameObject* self, mrt::Object* type);
    static void GetComponentFastPath(GameObject* self, mrt::Object* type, void* oneFurtherThanResultValue);
    static mrt::Array* GetComponentsInternal(GameObject* self, mrt::Object* type, bool useSearchTypeAsArrayReturnType,
                                             bool recursive, bool includeInactive, bool reverse,
                                             mrt::Object* resultList);
    // Depth first, the object itself first; an inactive object's own
    // components are skipped, its children still searched.
    static Component* GetComponentInChildren(GameObject* self, mrt::Object* type);
    static bool get_activeInHierarchy(GameObject* self);
    static Transform* get_transform(GameObject* self);
    static int32_t get_layer(GameObject* self);
    static void set_layer(GameObject* self, int32_t value);
    static void SetActive(GameObject* self, bool value);
    static void SendMessage(GameObject* self, mrt::String* methodName, mrt::Object* value = nullptr,
                            SendMessageOptions options = SendMessageOptions::RequireReceiver);

    // The generic forms with T's class (InvalidCastException when the
    // result is not of it).
    static Component* GetComponentOfClass(GameObject* self, const mrt::ClassDef* klass);
    static Component* AddComponentOfClass(GameObject* self, const mrt::ClassDef* klass);
    static Component* GetComponentInChildrenOfClass(GameObject* self, const mrt::ClassDef* klass);
    static mrt::Array* GetComponentsInChildrenOfClass(GameObject* self, const mrt::ClassDef* klass,
                                                      bool includeInactive = false);
};

struct Transform : Component
{
    // The child enumerator: outer, then currentIndex from -1; it asks for
    // the child count at every step.
    struct Enumerator : mrt::Object
    {
        Transform* outer;
        int32_t currentIndex;
        static const mrt::ClassDef kClassDef;

        static bool MoveNext(Enumerator* self);
        static mrt::Object* get_Current(Enumerator* self);
    };

    static Vector3 get_position(Transform* self);
    static void set_position(Transform* self, Vector3 value);
    static Vector3 get_localPosition(Transform* self);
    static void set_localPosition(Transform* self, Vector3 value);
    static Quaternion get_rotation(Transform* self);
    static void set_rotation(Transform* self, Quaternion value);
    static Quaternion get_localRotation(Transform* self);
    static void set_localRotation(Transform* self, Quaternion value);
    static Vector3 get_localScale(Transform* self);
    static void set_localScale(Transform* self, Vector3 value);
    static Vector3 get_lossyScale(Transform* self);
    static Matrix4x4 get_localToWorldMatrix(Transform* self);
    static Vector3 get_forward(Transform* self) { return get_rotation(self) * Vector3::forward(); }
    static Transform* get_parent(Transform* self) { return get_parentInternal(self); }
    // A RectTransform logs the warning of the parent property first.
    static void set_parent(Transform* self, Transform* value);
    static Transform* get_parentInternal(Transform* self);
    static void set_parentInternal(Transform* self, Transform* value);
    static Transform* get_root(Transform* self);
    static int32_t get_childCount(Transform* self);
    static Transform* GetChild(Transform* self, int32_t index);
    static Transform* Find(Transform* self, mrt::String* name);
    static Transform* FindChild(Transform* self, mrt::String* name) { return Find(self, name); }
    static Vector3 TransformPoint(Transform* self, Vector3 position);
    static Vector3 InverseTransformPoint(Transform* self, Vector3 position);
    static void Rotate(Transform* self, Vector3 eulerAngles, Space relativeTo = Space::Self);
    static Enumerator* GetEnumerator(Transform* self);
};

struct Behaviour : Component
{
    static bool get_enabled(Behaviour* self);
    static void set_enabled(Behaviour* self, bool value);
};

struct Coroutine;
struct MonoBehaviour : Behaviour
{
    static Coroutine* StartCoroutine(MonoBehaviour* self, mrt::Object* routine);
    static Coroutine* StartCoroutine_Auto(MonoBehaviour* self, mrt::Object* routine) { return StartCoroutine(self, routine); }
};

extern const char* const kRectTransformParentWarning;
}
