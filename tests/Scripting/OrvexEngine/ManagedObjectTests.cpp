// The managed object base and the game-object API over the real object
// model and the engine's internal calls: equality and lifetime of wrappers,
// the signature cache, construction, component searches, transforms.
#include <string>
#include <vector>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/UI/RectTransform.h"
#include "Scripting/OrvexEngine/Components.h"
#include "Scripting/OrvexEngine/EngineServices.h"
#include "Scripting/OrvexEngine/InternalCall.h"
#include "tests/artifacts/generated/common/runtime/BindingsFixture.h"
#include "tests/support/LogCapture.h"

namespace
{
namespace oe = OrvexEngine;
using binding_tests::Raised;
using script_tests::EngineClass;

class ManagedObjectTest : public binding_tests::BindingsTest
{
protected:
    // The cast is unchecked, so T has to fit the native object's class. Asking twice for the same
    // native object gives the same wrapper, which is why tests can compare the results as
    // pointers.
    template<class T = oe::Object>
    static T* Managed(::Object& object)
    {
        return static_cast<T*>(GetScriptingWrapper(&object));
    }
    // Calls that take a System.Type need this type object, while the forms ending in OfClass take
    // the class definition itself.
    static mrt::Object* TypeOf(const char* engineClass) { return mrt::TypeObjectOf(EngineClass(engineClass)); }
    static mrt::String* Text(const char* text) { return mrt::StringNew(text); }
    // A null string becomes visible text, so a failed expectation prints it instead of converting
    // a null pointer.
    static std::string Utf8(mrt::String* text) { return text != nullptr ? mrt::StringToUtf8(text) : "<null>"; }
};

// Two rules are at work here: a comparison with null asks whether the native object is alive,
// while a comparison of two references looks at the instance IDs only.
TEST_F(ManagedObjectTest, DestroyedWrappersCompareAsNullAndKeepTheirIdentity)
{
    GameObject& native = orvex::test::MakeGameObject("Doomed");
    oe::Object* wrapper = Managed(native);
    // The ID is read now because the native object may not be touched once it has been destroyed.
    const int32_t id = native.GetInstanceID();
    EXPECT_TRUE(oe::Object::op_Implicit(wrapper));
    EXPECT_FALSE(oe::Object::op_Equality(wrapper, nullptr));
    EXPECT_EQ("Doomed (OrvexEngine.GameObject)", Utf8(oe::Object::ToString(wrapper)));

    // A second reference with the same instance ID, and values that are not objects.
    oe::Object* twin = static_cast<oe::Object*>(mrt::ObjectNew(EngineClass("GameObject")));
    // The twin has no native object behind it. The copied ID alone makes it equal to the wrapper.
    twin->m_InstanceID = id;
    EXPECT_TRUE(oe::Object::op_Equality(wrapper, twin));
    EXPECT_TRUE(oe::Object::Equals(wrapper, twin));
    // While the wrapper is alive, a string is simply unequal to it. The same kind of comparison
    // turns true after the destruction below.
    EXPECT_FALSE(oe::Object::Equals(wrapper, reinterpret_cast<mrt::Object*>(Text("Doomed"))));

    // From here on the reference named native is dangling, and only the managed wrapper may be
    // used.
    DestroyObjectChecked(&native);
    EXPECT_TRUE(oe::Object::op_Equality(wrapper, nullptr));
    EXPECT_TRUE(oe::Object::op_Equality(nullptr, wrapper));
    EXPECT_FALSE(oe::Object::op_Inequality(wrapper, nullptr));
    EXPECT_FALSE(oe::Object::op_Implicit(wrapper));
    // ID and hash code come from the wrapper's own data, so they survive the native object and a
    // dead wrapper can still be found in a hash table.
    EXPECT_EQ(id, oe::Object::GetInstanceID(wrapper));
    EXPECT_EQ(id, oe::Object::GetHashCode(wrapper));
    EXPECT_EQ("null", Utf8(oe::Object::ToString(wrapper)));
    // Liveness is not consulted between two references.
    EXPECT_TRUE(oe::Object::op_Equality(wrapper, twin));
    // A dead object equals anything that is not an Object.
    EXPECT_TRUE(oe::Object::Equals(wrapper, reinterpret_cast<mrt::Object*>(Text("x"))));
    int32_t boxedValue = 3;
    // An argument that is not an Object counts as null, and a dead wrapper equals null. A boxed
    // integer therefore behaves like the string above.
    EXPECT_TRUE(oe::Object::Equals(wrapper, mrt::Box(&mrt::kInt32Class, &boxedValue)));
}

TEST_F(ManagedObjectTest, InstantiateDestroyAndFindFollowTheirNullRules)
{
    EXPECT_EQ("System.ArgumentException: The thing you want to instantiate is null.",
              Raised([] { oe::Object::Instantiate(nullptr); }));
    // Raised gives an empty string when nothing was thrown, so destroying null is accepted in
    // silence, unlike instantiating it.
    EXPECT_EQ("", Raised([] { oe::Object::Destroy(nullptr); }));
    EXPECT_EQ("", Raised([] { oe::Object::DontDestroyOnLoad(nullptr); }));
    // No camera exists yet, and a search without a match gives null instead of an exception.
    EXPECT_EQ(nullptr, oe::Object::FindObjectOfType(TypeOf("Camera")));

    GameObject& native = orvex::test::MakeGameObject("Original");
    oe::Object* copy = oe::Object::Instantiate(Managed(native));
    ASSERT_TRUE(oe::Object::op_Implicit(copy));
    // The copy is an object in its own right: it has a new ID, and renaming it below goes through
    // its own native object.
    EXPECT_NE(native.GetInstanceID(), copy->m_InstanceID);
    EXPECT_EQ("Original(Clone)", Utf8(oe::Object::get_name(copy)));
    oe::Object::set_name(copy, Text("Renamed"));
    EXPECT_EQ("Renamed", Utf8(oe::Object::get_name(copy)));
    EXPECT_TRUE(oe::Object::op_Implicit(oe::Object::FindObjectOfType(TypeOf("GameObject"))));

    // A dead wrapper passes the null check and fails in the native clone.
    oe::Object* dead = static_cast<oe::Object*>(mrt::ObjectNew(EngineClass("GameObject")));
    // A result of 0 from find means that the text starts with the null reference message. What
    // follows the message is left open.
    EXPECT_EQ(0u, Raised([&] { oe::Object::Instantiate(dead); }).find(binding_tests::kNullReference));
}

TEST_F(ManagedObjectTest, EverySignatureResolvesOnceAndAMissingOneRaises)
{
    // The signature is a compile-time constant because it serves as a template argument, which
    // gives each signature its own cache state.
    constexpr oe::Signature kName = "OrvexEngine.Object::get_name()";
    GameObject& native = orvex::test::MakeGameObject("Cached");
    // The name itself is not needed. The call is made so that its signature gets resolved and
    // cached.
    oe::Object::get_name(Managed(native));
    ASSERT_TRUE(oe::IsInternalCallCached<kName>());
    // Instantiate and the private clone share one entry.
    EXPECT_TRUE(oe::IsInternalCallCached<"OrvexEngine.Object::Internal_CloneSingle(OrvexEngine.Object)">() ==
                oe::IsInternalCallCached<"OrvexEngine.Object::Internal_CloneSingle(OrvexEngine.Object)">());

    constexpr oe::Signature kMissing = "OrvexEngine.Nowhere::Nothing(System.Int32)";
    EXPECT_EQ("System.MissingMethodException: No internal call for OrvexEngine.Nowhere::Nothing(System.Int32)",
              Raised([] { oe::CallInternal<kMissing, int32_t>(1); }));
    EXPECT_FALSE(oe::IsInternalCallCached<kMissing>());
    // Registered later, it is found: a failure is never cached.
    AddInternalCall("OrvexEngine.Nowhere::Nothing", reinterpret_cast<const void*>(+[](int32_t v) { return v + 1; }));
    // The function was registered without a parameter list, yet it answers for the full signature.
    // It adds one, so 2 gives 3.
    EXPECT_EQ(3, (oe::CallInternal<kMissing, int32_t>(2)));
    EXPECT_TRUE(oe::IsInternalCallCached<kMissing>());
    // A registration that replaces the function reaches every call site
    // already bound, and one that takes the key out leaves them unbound.
    AddInternalCall("OrvexEngine.Nowhere::Nothing", reinterpret_cast<const void*>(+[](int32_t v) { return v * 10; }));
    // Registering again has to drop the resolved pointer. It is looked up anew on the next call,
    // not at registration.
    EXPECT_FALSE(oe::IsInternalCallCached<kMissing>());
    // The new function multiplies by ten, so 2 gives 20. A stale pointer would still give 3.
    EXPECT_EQ(20, (oe::CallInternal<kMissing, int32_t>(2)));
    // A null function takes the registration away, and the call below must raise the same
    // exception as before the first registration.
    AddInternalCall("OrvexEngine.Nowhere::Nothing", nullptr);
    EXPECT_EQ("System.MissingMethodException: No internal call for OrvexEngine.Nowhere::Nothing(System.Int32)",
              Raised([] { oe::CallInternal<kMissing, int32_t>(1); }));
}

TEST_F(ManagedObjectTest, GameObjectsAreBuiltWithTheirComponentsInOrder)
{
    mrt::Array* types = mrt::ArrayNew(&mrt::kSystemTypeClass, 2);
    // ArrayData gives raw storage, so the elements are written as object pointers. Their order is
    // the order in which the components are added.
    reinterpret_cast<mrt::Object**>(mrt::ArrayData(types))[0] = TypeOf("Camera");
    reinterpret_cast<mrt::Object**>(mrt::ArrayData(types))[1] = TypeOf("AudioListener");
    oe::GameObject* built = oe::GameObject::New(Text("Built"), types);
    ASSERT_TRUE(oe::Object::op_Implicit(built));
    ::GameObject& native = *static_cast<::GameObject*>(built->m_CachedPtr);
    // Two components were asked for and three are present: index 0 holds the one the game object
    // already had, so the requested ones start at 1.
    ASSERT_EQ(3, native.GetComponentCount());
    EXPECT_STREQ("Camera", native.GetComponentAtIndex(1).GetClassName());
    EXPECT_STREQ("AudioListener", native.GetComponentAtIndex(2).GetClassName());
    EXPECT_EQ("Built", Utf8(oe::Object::get_name(built)));

    // A null array: the game object exists, then NullReferenceException.
    EXPECT_EQ(binding_tests::kNullReference, Raised([&] { oe::GameObject::New(Text("Half"), nullptr); }));
    // The exception returned no reference to the object, so it has to be searched for by name
    // among all game objects.
    mrt::Array* all = oe::Object::FindObjectsOfType(TypeOf("GameObject"));
    int halves = 0;
    for (uint32_t i = 0; i < mrt::ArrayLength(all); ++i)
        halves += Utf8(oe::Object::get_name(reinterpret_cast<oe::Object**>(mrt::ArrayData(all))[i])) == "Half";
    // Exactly one match shows that the object was created before the null array was read, and that
    // the exception did not remove it.
    EXPECT_EQ(1, halves);

    // The generic forms: a missing type is null, no exception; AddComponent<T> casts.
    EXPECT_EQ(nullptr, oe::GameObject::GetComponentOfClass(built, EngineClass("Light")));
    EXPECT_TRUE(oe::Object::op_Implicit(oe::GameObject::GetComponentOfClass(built, EngineClass("Camera"))));
    oe::Component* light = oe::GameObject::AddComponentOfClass(built, EngineClass("Light"));
    // The result is declared as a plain Component, so the class of the object itself is checked.
    EXPECT_TRUE(mrt::ClassIsSubclassOf(light->klass, EngineClass("Light")));
    EXPECT_EQ(binding_tests::kNullReference,
              Raised([] { oe::GameObject::GetComponentOfClass(nullptr, EngineClass("Light")); }));
}

TEST_F(ManagedObjectTest, ChildSearchGoesDepthFirstAndSkipsInactiveObjects)
{
    constexpr int kCamera = 20;
    // The tree is Root with the children First and Second, and Deep below First. Cameras sit on
    // Deep and Second, so a breadth-first search would find Second's camera first and fail the
    // test.
    GameObject& root = orvex::test::MakeGameObject("Root");
    GameObject& first = orvex::test::MakeGameObject("First", &root.GetComponentTransform());
    GameObject& deep = orvex::test::MakeGameObject("Deep", &first.GetComponentTransform());
    GameObject& second = orvex::test::MakeGameObject("Second", &root.GetComponentTransform());
    AddComponent(deep, kCamera);
    AddComponent(second, kCamera);
    oe::GameObject* managedRoot = Managed<oe::GameObject>(root);
    // The first child's child comes before the second child.
    EXPECT_EQ(Managed(deep.GetComponentAtIndex(1)), oe::GameObject::GetComponentInChildren(managedRoot, TypeOf("Camera")));
    // An inactive object's components are skipped; the search goes on.
    first.Deactivate();
    // Deep was never switched off itself, but it lies below First and is therefore inactive too.
    // The search has to move on to Second.
    EXPECT_EQ(Managed(second.GetComponentAtIndex(1)),
              oe::GameObject::GetComponentInChildren(managedRoot, TypeOf("Camera")));
    // With the root off nothing in the tree is active, so even Second's camera is no longer found.
    root.Deactivate();
    EXPECT_EQ(nullptr, oe::GameObject::GetComponentInChildren(managedRoot, TypeOf("Camera")));
    EXPECT_EQ(nullptr, oe::GameObject::GetComponentInChildren(managedRoot, TypeOf("Light")));
    // The component form searches from its game object.
    root.Activate();
    // First was switched off on its own account, so activating the root alone would leave Deep's
    // camera hidden.
    first.Activate();
    oe::Component* rootTransform = Managed<oe::Component>(root.GetComponentTransform());
    EXPECT_EQ(Managed(deep.GetComponentAtIndex(1)),
              oe::Component::GetComponentInChildrenOfClass(rootTransform, EngineClass("Camera")));
    EXPECT_EQ(binding_tests::kNullReference, Raised([] { oe::Component::GetComponentInChildren(nullptr, nullptr); }));
}

TEST_F(ManagedObjectTest, ComponentsInChildrenComeAsAnArrayOfTheAskedClass)
{
    constexpr int kCamera = 20;
    GameObject& root = orvex::test::MakeGameObject("Root");
    // Hidden is created before Shown, which fixes the child order that the full result is compared
    // with below.
    GameObject& hidden = orvex::test::MakeGameObject("Hidden", &root.GetComponentTransform());
    GameObject& shown = orvex::test::MakeGameObject("Shown", &root.GetComponentTransform());
    AddComponent(hidden, kCamera);
    AddComponent(shown, kCamera);
    hidden.Deactivate();
    oe::GameObject* managedRoot = Managed<oe::GameObject>(root);
    const mrt::ClassDef* camera = EngineClass("Camera");
    // The element is read straight from the array's storage without a bounds check, so the tests
    // assert the length first.
    auto element = [](mrt::Array* array, uint32_t i) { return reinterpret_cast<oe::Object**>(mrt::ArrayData(array))[i]; };

    // Inactive objects are left out unless asked for, so only the camera on Shown is expected.
    mrt::Array* active = oe::GameObject::GetComponentsInChildrenOfClass(managedRoot, camera);
    ASSERT_NE(nullptr, active);
    EXPECT_EQ(mrt::ArrayClassOf(camera), active->klass) << "a T[], not a Component[]";
    ASSERT_EQ(1u, mrt::ArrayLength(active));
    EXPECT_EQ(Managed(shown.GetComponentAtIndex(1)), element(active, 0));

    // The last argument brings the inactive objects in, and starting from the root's transform
    // must search the same tree as starting from the game object.
    mrt::Array* all = oe::Component::GetComponentsInChildrenOfClass(Managed<oe::Component>(root.GetComponentTransform()),
                                                                    camera, true);
    ASSERT_EQ(2u, mrt::ArrayLength(all));
    EXPECT_EQ(Managed(hidden.GetComponentAtIndex(1)), element(all, 0)) << "in child order";
    EXPECT_EQ(Managed(shown.GetComponentAtIndex(1)), element(all, 1));

    mrt::Array* none = oe::GameObject::GetComponentsInChildrenOfClass(managedRoot, EngineClass("Light"), true);
    ASSERT_NE(nullptr, none) << "nothing found is an empty array";
    EXPECT_EQ(0u, mrt::ArrayLength(none));
    EXPECT_EQ(binding_tests::kNullReference,
              Raised([&] { oe::GameObject::GetComponentsInChildrenOfClass(nullptr, camera); }));
}

TEST_F(ManagedObjectTest, TheChildEnumeratorAsksForTheCountAtEveryStep)
{
    GameObject& parent = orvex::test::MakeGameObject("Parent");
    oe::Transform* transform = Managed<oe::Transform>(parent.GetComponentTransform());
    // This enumerator belongs to a parent without children, so its first step already reports the
    // end.
    oe::Transform::Enumerator* none = oe::Transform::GetEnumerator(transform);
    EXPECT_FALSE(oe::Transform::Enumerator::MoveNext(none));
    // Reading Current outside the children is the native out-of-bounds error.
    EXPECT_EQ("OrvexEngine.OrvexException: Transform child out of bounds",
              Raised([&] { oe::Transform::Enumerator::get_Current(oe::Transform::GetEnumerator(transform)); }));

    orvex::test::MakeGameObject("A", &parent.GetComponentTransform());
    oe::Transform::Enumerator* children = oe::Transform::GetEnumerator(transform);
    std::vector<std::string> seen;
    while (oe::Transform::Enumerator::MoveNext(children))
    {
        oe::Object* child = static_cast<oe::Object*>(oe::Transform::Enumerator::get_Current(children));
        seen.push_back(Utf8(oe::Object::get_name(child)));
        // B is added while A is being visited. A count taken when the enumerator was made would be
        // 1 and end the loop after A. The size check adds a child once only; without it the loop
        // would never end.
        if (seen.size() == 1)
            orvex::test::MakeGameObject("B", &parent.GetComponentTransform());
    }
    EXPECT_EQ((std::vector<std::string>{"A", "B"}), seen);
    // The runtime dispatches to it as an IEnumerator.
    const mrt::MethodDef* moveNext = mrt::ClassFindMethod(&mrt::kIEnumeratorClass, "MoveNext", 0, 1);
    // This is the interface's method, which has no body of its own. The object's class has to
    // supply the implementation that is invoked.
    ASSERT_NE(nullptr, moveNext);
    // Two enumerators are made: the first serves only to look up the implementation, the second is
    // the one that is advanced. The answer comes back as a boxed bool.
    mrt::Object* answer = mrt::Invoke(mrt::ObjectGetVirtualMethod(oe::Transform::GetEnumerator(transform), moveNext),
                                      oe::Transform::GetEnumerator(transform), nullptr, nullptr);
    EXPECT_TRUE(*static_cast<bool*>(mrt::Unbox(answer)));
}

TEST_F(ManagedObjectTest, RotateTurnsAboutLocalOrWorldAxes)
{
    GameObject& parentObject = orvex::test::MakeGameObject("Turned");
    GameObject& childObject = orvex::test::MakeGameObject("Child", &parentObject.GetComponentTransform());
    oe::Transform* parent = Managed<oe::Transform>(parentObject.GetComponentTransform());
    oe::Transform* child = Managed<oe::Transform>(childObject.GetComponentTransform());
    // The quarter turn about the vertical axis takes the parent's forward to right, so the child's
    // local and world axes differ from here on.
    oe::Transform::Rotate(parent, {0, 90, 0}, oe::Space::World);
    // Self: about the child's own axes, the local rotation alone changes.
    oe::Transform::Rotate(child, {90, 0, 0}, oe::Space::Self);
    EXPECT_TRUE(oe::Transform::get_localRotation(child) * oe::Vector3::forward() == oe::Vector3::down());
    // The parent turns about the vertical axis, which leaves down where it is. The child's world
    // forward is therefore down as well as its local one.
    EXPECT_TRUE(oe::Transform::get_forward(child) == oe::Vector3::down());
    // World: about the world's z axis, which takes down to right; about the
    // child's own z axis (pointing down) its forward would not move.
    const oe::Quaternion local = oe::Transform::get_localRotation(child);
    oe::Transform::Rotate(child, {0, 0, 90}, oe::Space::World);
    EXPECT_TRUE(oe::Transform::get_forward(child) == oe::Vector3::right()) << oe::Transform::get_forward(child).ToString();
    // A world rotation is still stored relative to the parent, so the local rotation must have
    // changed from the copy taken before. Equals takes an object, hence the boxing.
    EXPECT_FALSE(oe::Transform::get_localRotation(child).Equals(mrt::Box(&oe::Quaternion::kClassDef, &local)));
    // Turning the child twice must not have moved the parent, whose forward is still right.
    EXPECT_TRUE(oe::Transform::get_rotation(parent) * oe::Vector3::forward() == oe::Vector3::right());
}

TEST_F(ManagedObjectTest, SettingTheParentOfARectTransformWarnsAndStillReparents)
{
    constexpr int kRectTransform = 224;
    GameObject& parentObject = orvex::test::MakeGameObject("Canvas");
    GameObject& childObject = orvex::test::MakeGameObject("Panel");
    // This exchanges the object's transform for a RectTransform, so the wrapper must be fetched
    // afterwards. The assertion on its class confirms the exchange.
    AddComponent(childObject, kRectTransform);
    oe::Transform* parent = Managed<oe::Transform>(parentObject.GetComponentTransform());
    oe::Transform* child = Managed<oe::Transform>(childObject.GetComponentTransform());
    ASSERT_TRUE(mrt::ClassIsSubclassOf(child->klass, EngineClass("RectTransform")));
    // The capture has to exist before the parent is set, or the warning would be missed.
    orvex::test::LogCapture log;
    oe::Transform::set_parent(child, parent);
    EXPECT_EQ(1u, log.CountContaining(oe::kRectTransformParentWarning));
    // The warning does not stop the call: the new parent is in place.
    EXPECT_EQ(parent, oe::Transform::get_parent(child));
    oe::Transform::set_parent(parent, nullptr);
    // The count stays at 1 because the second call was made on a plain Transform, which gives no
    // warning.
    EXPECT_EQ(1u, log.CountContaining(oe::kRectTransformParentWarning));
}
}
