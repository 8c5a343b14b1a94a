/*
 * Pins down the rules for adding, removing, destroying and finding components, including the exact
 * wording of the messages a refusal gives. Add and ComponentNames carry many of the tests: the one
 * adds by class name and can hand back an error text, the other reads back the resulting component
 * list in order. Refused additions report through that error string, while refused destruction
 * reports to the log, which LogCapture counts. The last tests cover text forms, hierarchy
 * searches, messages sent to game objects and the choice of the main camera.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Transform/Transform.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SceneFixtures.h"

using namespace orvex::test;

namespace
{
typedef std::vector<std::string> Names;

class ComponentRulesTest : public SceneTest
{
};

Names ComponentNames(const GameObject& gameObject)
{
    Names names;
    for (int i = 0; i < gameObject.GetComponentCount(); ++i)
        names.push_back(ClassIDToString(gameObject.GetComponentClassIDAtIndex(i)));
    return names;
}

// Shortens AddComponent to a class name and an optional error text. Without an error string the
// caller can tell a refusal by the null result.
Component* Add(GameObject& gameObject, const char* className, std::string* error = nullptr)
{
    return AddComponent(gameObject, ClassNameToID(className), nullptr, error);
}

TEST_F(ComponentRulesTest, AdditionsFollowRequirementsConflictsAndDuplicates)
{
    // One row per rule: the components put on beforehand, the class then requested, and what must
    // be there afterwards. In the first row the object has just its transform, TextMesh is
    // requested, and MeshRenderer is added before it, giving Transform, MeshRenderer, TextMesh. In
    // a refused row the final list equals the starting one, so a refusal must leave nothing half
    // added.
    struct Case
    {
        Names existing;
        const char* added;
        bool succeeds;
        Names after;
        const char* error;
    } cases[] = {
        // Required components come first; the requested one is returned.
        {{}, "TextMesh", true, {"Transform", "MeshRenderer", "TextMesh"}, ""},
        {{"SpriteRenderer"}, "MeshFilter", false, {"Transform", "SpriteRenderer"},
         "Can't add component 'MeshFilter' to G because it conflicts with the existing 'SpriteRenderer' derived "
         "component!"},
        {{"BoxCollider"}, "BoxCollider", true, {"Transform", "BoxCollider", "BoxCollider"}, ""},
        {{"Rigidbody"}, "Rigidbody", false, {"Transform", "Rigidbody"},
         "Can't add component 'Rigidbody' to G because such a component is already added to the game object!"},
        // 2D and 3D physics never mix; one effector at most.
        {{"BoxCollider"}, "Rigidbody2D", false, {"Transform", "BoxCollider"},
         "Can't add component 'Rigidbody2D' to G because it conflicts with the existing 'BoxCollider' derived "
         "component!"},
        {{"AreaEffector2D"}, "PointEffector2D", false, {"Transform", "AreaEffector2D"},
         "Can't add component 'PointEffector2D' to G because it conflicts with the existing 'AreaEffector2D' derived "
         "component!"},
        // The required class is abstract: its concrete classes are listed by class ID.
        {{}, "AudioLowPassFilter", false, {"Transform"},
         "Adding component failed. Add required component of type 'AudioListener' or 'AudioSource' to the game "
         "object 'G' first."},
        {{"AudioSource"}, "AudioLowPassFilter", true, {"Transform", "AudioSource", "AudioLowPassFilter"}, ""},
        {{"Rigidbody"}, "HingeJoint", true, {"Transform", "Rigidbody", "HingeJoint"}, ""},
        {{}, "HingeJoint", true, {"Transform", "Rigidbody", "HingeJoint"}, ""},
        {{}, "Behaviour", false, {"Transform"},
         "Cannot add component of type 'Behaviour' because it is abstract. Add component of type that is derived "
         "from 'Behaviour' instead."},
        {{}, "Material", false, {"Transform"}, "Can't add component because 'Material' is not derived from Component."},
        // A RectTransform is a Transform: a plain one cannot be added next to it.
        {{"RectTransform"}, "Transform", false, {"RectTransform"},
         "Can't add component 'Transform' to G because such a component is already added to the game object!"},
        {{}, "RectTransform", true, {"RectTransform"}, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string("adding ") + c.added);
        GameObject& gameObject = MakeGameObject("G");
        for (const std::string& name : c.existing)
            ASSERT_NE(nullptr, Add(gameObject, name.c_str())) << name;
        // Starts with text in it, so a successful addition has to clear the string to match the
        // empty error of its row.
        std::string error = "stale";
        Component* added = Add(gameObject, c.added, &error);
        EXPECT_EQ(c.succeeds, added != nullptr);
        if (added != nullptr)
        {
            EXPECT_STREQ(c.added, added->GetClassName());
        }
        EXPECT_EQ(c.error, error);
        EXPECT_EQ(c.after, ComponentNames(gameObject));
        DestroyObjectChecked(&gameObject);
    }
}

TEST_F(ComponentRulesTest, AdditionsToObjectsThatCannotChange)
{
    GameObject& dying = MakeGameObject("dying");
    dying.MarkBeingDestroyed();
    std::string error;
    EXPECT_EQ(nullptr, Add(dying, "Light", &error));
    EXPECT_EQ("Can't add component to object that is being destroyed.", error);

    GameObject& generated = MakeGameObject("generated");
    generated.SetIsPersistent(true);
    generated.SetHideFlags(8);
    EXPECT_EQ(nullptr, Add(generated, "Light", &error));
    EXPECT_EQ("Can't add component 'Light' to generated because the game object is a generated prefab and can only "
              "be modified through an AssetPostprocessor.",
              error);
    // The count of 1 is the transform, so the refused Light left nothing behind.
    EXPECT_EQ(1, generated.GetComponentCount());
    generated.SetIsPersistent(false);
}

TEST_F(ComponentRulesTest, AdditionsByName)
{
    GameObject& gameObject = MakeGameObject("byName");
    std::string error;
    // The name may carry the "OrvexEngine." prefix. A bare name such as Material below is looked
    // up as well, since its refusal concerns the base class and not a missing class.
    Component* light = AddComponentByName(gameObject, "OrvexEngine.Light", &error);
    ASSERT_NE(nullptr, light);
    EXPECT_STREQ("Light", light->GetClassName());
    EXPECT_EQ(nullptr, AddComponentByName(gameObject, "Lamp", &error));
    EXPECT_EQ("Can't add component because class 'Lamp' doesn't exist!", error);
    EXPECT_EQ(nullptr, AddComponentByName(gameObject, "Material", &error));
    EXPECT_EQ("Can't add component because 'Material' is not derived from Component.", error);
    // The prefix is exact and case-sensitive.
    EXPECT_EQ(nullptr, AddComponentByName(gameObject, "orvexengine.Camera", &error));

    // A failure in a list is logged and the rest is still added.
    LogCapture log;
    // The names end with a null pointer, which closes the argument list. Naming Transform
    // explicitly does not give the object a second one.
    GameObject& made = *CreateGameObjectWithComponents("made", "Transform", "Lamp", "Camera", nullptr);
    EXPECT_EQ(1u, log.CountContaining("Can't add component because class 'Lamp' doesn't exist!"));
    EXPECT_EQ((Names{"Transform", "Camera"}), ComponentNames(made));
    EXPECT_TRUE(made.IsActive());
    EXPECT_STREQ("made", made.GetName());
}

TEST_F(ComponentRulesTest, RemovalsKeepWhatOthersDependOn)
{
    GameObject& gameObject = MakeGameObject("G");
    Component* body = Add(gameObject, "Rigidbody");
    Add(gameObject, "HingeJoint");
    std::string error;
    // The HingeJoint requires a Rigidbody and this is the only one on the object, so it has to
    // stay.
    EXPECT_FALSE(CanRemoveComponent(*body, &error));
    EXPECT_EQ("Can't remove Rigidbody because HingeJoint depends on it", error);

    LogCapture log;
    // The plain call applies the same dependency check: it logs the text that CanRemoveComponent
    // gave and leaves the body in place, still found under class ID 54.
    DestroyObjectChecked(body);
    EXPECT_EQ(1u, log.CountContaining("Can't remove Rigidbody because HingeJoint depends on it"));
    EXPECT_EQ(body, gameObject.QueryComponentByClassID(54));
    // Passing true overrides the dependency. The joint then stays behind without its Rigidbody, so
    // a caller that forces a removal has to deal with what depended on it.
    DestroyObjectChecked(body, true);
    EXPECT_EQ(nullptr, gameObject.QueryComponentByClassID(54));
    EXPECT_EQ((Names{"Transform", "HingeJoint"}), ComponentNames(gameObject));

    // Two of a kind: either may go.
    Component* first = Add(gameObject, "BoxCollider");
    Add(gameObject, "BoxCollider");
    EXPECT_TRUE(CanRemoveComponent(*first, &error));
    // The string still held the refusal about the Rigidbody, so an empty one shows that a positive
    // answer resets it.
    EXPECT_EQ("", error);
}

TEST_F(ComponentRulesTest, DestroyRefusals)
{
    GameObject& gameObject = MakeGameObject("G");
    Transform& transform = gameObject.GetComponentTransform();
    Component* light = Add(gameObject, "Light");
    GameObject& ui = *CreateGameObjectWithComponents("ui", "RectTransform", nullptr);

    LogCapture log;
    DestroyObjectChecked(&transform);
    EXPECT_EQ(1u, log.CountContaining(
                      "Can't destroy Transform component of 'G'. If you want to destroy the game object, please call "
                      "'Destroy' on the game object instead. Destroying the transform component is not allowed."));
    DestroyObjectChecked(ui.GetTransformComponent());
    EXPECT_EQ(1u, log.CountContaining(
                      "Can't destroy RectTransform component of 'ui'. If you want to destroy the game object, please "
                      "call 'Destroy' on the game object instead. Destroying the RectTransform component is not "
                      "allowed."));

    // The switch is not tied to one object, so it is on for just these two calls. A component and
    // a game object get separate messages, which is why both are tried.
    SetDisallowImmediateDestroy(true);
    DestroyObjectChecked(light);
    DestroyObjectChecked(&gameObject);
    SetDisallowImmediateDestroy(false);
    EXPECT_EQ(1u, log.CountContaining("Destroying components immediately is not permitted during physics "
                                      "trigger/contact, animation event callbacks or OnValidate. You must use Destroy "
                                      "instead."));
    EXPECT_EQ(1u, log.CountContaining("Destroying GameObjects immediately is not permitted during physics "
                                      "trigger/contact, animation event callbacks or OnValidate. You must use Destroy "
                                      "instead."));

    Object* bundle = Object::Produce(ClassNameToID("AssetBundle"), 0, kMemBaseObject, kCreateDefault);
    DestroyObjectChecked(bundle);
    EXPECT_EQ(1u, log.CountContaining(
                      "Destroying AssetBundle directly is not permitted.\nUse AssetBundle.UnloadBundle to destroy an "
                      "AssetBundle."));
    // Two transform refusals, two for immediate destruction and one for the bundle make five; a
    // sixth entry would mean an unexpected message.
    EXPECT_EQ(5u, log.Count());
    const std::vector<Object*> kept = {&gameObject, &transform, light, bundle, &ui};
    for (Object* object : kept)
        EXPECT_EQ(object, FindLoadedObject(object->GetInstanceID()));
}

TEST_F(ComponentRulesTest, DestroyingAHierarchyDeletesItAllAtOnce)
{
    GameObject& parent = MakeGameObject("parent");
    GameObject& root = MakeGameObject("root", &parent.GetComponentTransform());
    GameObject& child = MakeGameObject("child", &root.GetComponentTransform());
    GameObject& grandchild = MakeGameObject("grandchild", &child.GetComponentTransform());
    // The listener sits on the parent, which survives, and records that its children changed.
    AddTestComponent<TestListener>(parent, "parent");
    TestBehaviour& behaviour = AddTestComponent<TestBehaviour>(grandchild, "g");
    // Destroys the behaviour again while it is already being destroyed; the inner call must be
    // turned away with a log entry and not delete it a second time.
    behaviour.onWillDestroy = [](TestBehaviour& self) { DestroyObjectChecked(&self); };
    // IDs are collected up front, for the game objects and their components, because the pointers
    // are of no use once the objects are deleted.
    std::vector<InstanceID> ids;
    for (GameObject* gameObject : {&root, &child, &grandchild})
    {
        ids.push_back(gameObject->GetInstanceID());
        for (int i = 0; i < gameObject->GetComponentCount(); ++i)
            ids.push_back(gameObject->GetComponentPtrAtIndex(i)->GetInstanceID());
    }
    SceneEvents().clear();

    LogCapture log;
    DestroyObjectChecked(&root);
    for (InstanceID id : ids)
        EXPECT_EQ(nullptr, FindLoadedObject(id)) << id;
    EXPECT_EQ(0, parent.GetComponentTransform().GetChildrenCount());
    // Deactivated first (as destruction), then marked, then taken from the parent.
    EXPECT_EQ((std::vector<std::string>{"g.Deactivate(2)", "g.RemoveFromManager", "g.WillDestroyComponent",
                                        "parent.OnTransformChildrenChanged"}),
              SceneEvents());
    EXPECT_EQ(1u, log.CountContaining("Destroying object multiple times. Don't use DestroyImmediate on the same "
                                      "object in OnDisable or OnDestroy."));
}

TEST_F(ComponentRulesTest, TextFormsOfObjects)
{
    GameObject& car = MakeGameObject("Car");
    GameObject& wheel = MakeGameObject("Wheel", &car.GetComponentTransform());
    Component* lamp = Add(MakeGameObject("Lamp"), "Light");
    EXPECT_EQ("Lamp (OrvexEngine.Light)", ObjectToString(lamp));
    EXPECT_EQ("null", ObjectToString(nullptr));
    EXPECT_EQ("Car/Wheel", GetHierarchyPath(&wheel));
    EXPECT_EQ("Car/Wheel", GetHierarchyPath(wheel.GetTransformComponent()));
    EXPECT_EQ("Scene hierarchy path \"Car/Wheel\"", GetHierarchyPathForMessage(&wheel));
    Object* material = Object::Produce(ClassNameToID("Material"), 0, kMemBaseObject, kCreateDefault);
    // A Material has no place in a hierarchy, so both forms are empty; the second does not wrap an
    // empty path in its usual words.
    EXPECT_EQ("", GetHierarchyPath(material));
    EXPECT_EQ("", GetHierarchyPathForMessage(material));
}

TEST_F(ComponentRulesTest, FindingComponentsInAHierarchy)
{
    GameObject& root = MakeGameObject("root");
    GameObject& off = MakeGameObject("off", &root.GetComponentTransform());
    GameObject& deep = MakeGameObject("deep", &off.GetComponentTransform());
    GameObject& on = MakeGameObject("on", &root.GetComponentTransform());
    // Listed in depth-first order: root, off, deep below off, then on. The expected results use
    // the same order.
    Component* lights[] = {Add(root, "Light"), Add(off, "Light"), Add(deep, "Light"), Add(on, "Light")};
    // Deactivating off also takes out deep, which lies below it though its own flag is still set.
    // The search without inactive objects therefore loses lights 1 and 2 and keeps 0 and 3.
    off.Deactivate();

    dynamic_array<Component*> found;
    GetComponentsInChildren(root, false, ClassNameToID("Behaviour"), found);
    EXPECT_EQ((std::vector<Component*>{lights[0], lights[3]}), std::vector<Component*>(found.begin(), found.end()));
    found.clear();
    GetComponentsInChildren(root, true, ClassNameToID("Behaviour"), found);
    EXPECT_EQ((std::vector<Component*>{lights[0], lights[1], lights[2], lights[3]}),
              std::vector<Component*>(found.begin(), found.end()));
    found.clear();
    // The Lights were found above as kinds of Behaviour; the exact search does not follow base
    // classes and finds none.
    GetComponentsInChildrenWithExactClassID(root, ClassNameToID("Behaviour"), found);
    EXPECT_TRUE(found.empty());

    GameObject& below = MakeGameObject("below", &deep.GetComponentTransform());
    // The object named below has no Light, so the search climbs to deep, whose being inactive is
    // no obstacle. The next check finds the Light on the starting object itself, so the search
    // does not begin at the parent.
    EXPECT_EQ(lights[2], FindComponentInParents(below, ClassNameToID("Light")));
    EXPECT_EQ(lights[3], FindComponentInParents(on, ClassNameToID("Light")));
    EXPECT_EQ(nullptr, FindComponentInParents(below, ClassNameToID("Behaviour")));
}

TEST_F(ComponentRulesTest, MessagesToEveryActiveGameObjectGoByInstanceID)
{
    GameObject& first = MakeGameObject("first");
    GameObject& hidden = MakeGameObject("hidden");
    GameObject& second = MakeGameObject("second");
    // The hidden object gets a listener as well, so its silence below comes from being inactive
    // and not from having nobody to hear the message.
    for (GameObject* gameObject : {&second, &hidden, &first})
        AddTestComponent<TestListener>(*gameObject);
    hidden.Deactivate();
    SceneEvents().clear();
    MessageData data;
    SendMessageToAllActiveGameObjects(kMessageOnApplicationQuit, data);
    // Created first, so the higher (less negative) instance ID comes last.
    EXPECT_EQ((std::vector<std::string>{"second.OnApplicationQuit", "first.OnApplicationQuit"}), SceneEvents());
}

TEST_F(ComponentRulesTest, TheMainCameraIsTheFirstEnabledCameraTaggedMainCamera)
{
    EXPECT_EQ(nullptr, FindMainCamera());
    // An enabled camera without the tag is present from the start, so a choice that ignored the
    // tag could return it.
    GameObject& untagged = MakeGameObject("untagged");
    Add(untagged, "Camera");
    GameObject& tagged = MakeGameObject("tagged");
    Behaviour* camera = static_cast<Behaviour*>(Add(tagged, "Camera"));
    tagged.SetTag(5);
    tagged.OnAfterLoad(0);
    EXPECT_EQ(camera, FindMainCamera());
    camera->SetEnabled(false);
    // With the tagged camera disabled there is no fallback to the untagged one.
    EXPECT_EQ(nullptr, FindMainCamera());
}
}
