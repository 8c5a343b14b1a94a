// The calls of Object, Component and GameObject, and the search for game
// objects by tag.
#include <functional>

#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/Utilities/dynamic_array.h"
#include "tests/artifacts/generated/common/runtime/BindingsFixture.h"
#include "tests/support/LogCapture.h"

namespace binding_tests
{
namespace
{
// Binds script-facing engine calls by their managed signature text and calls them as plain
// function pointers, passing wrappers of native objects. The tests build native objects with the
// support helpers, or a bare wrapper where the call itself must make the object, and compare what
// comes back with the native object's own state. Exceptions are read as text through Raised, where
// an empty text means that nothing was raised, and messages through LogCapture. The tag search is
// the exception: it is called natively, without a binding.
typedef ScriptingObjectPtr (*Getter)(ScriptingObjectPtr self);

class ObjectCallsTest : public BindingsTest
{
};

// Names, clones and texts; a destroyed object still has a text ("null")
// but no name.
TEST_F(ObjectCallsTest, NamesClonesAndTexts)
{
    // The text selects the call and the template argument only states its type, so the compiler
    // cannot check one against the other. An instance call takes its wrapper as a first argument
    // that the text does not list; a static one such as Internal_CloneSingle lists all of its
    // arguments.
    const auto getName = Bound<Getter>("OrvexEngine.Object::get_name()");
    const auto setName = Bound<void (*)(ScriptingObjectPtr, ScriptingObjectPtr)>(
        "OrvexEngine.Object::set_name(System.String)");
    const auto clone = Bound<ScriptingObjectPtr (*)(ScriptingObjectPtr)>(
        "OrvexEngine.Object::Internal_CloneSingle(OrvexEngine.Object)");
    const auto toString = Bound<Getter>("OrvexEngine.Object::ToString()");
    const auto setHideFlags =
        Bound<void (*)(ScriptingObjectPtr, int32_t)>("OrvexEngine.Object::set_hideFlags(OrvexEngine.HideFlags)");
    const auto keep = Bound<void (*)(ScriptingObjectPtr)>("OrvexEngine.Object::DontDestroyOnLoad(OrvexEngine.Object)");

    GameObject& gameObject = orvex::test::MakeGameObject("Crate");
    ScriptingObjectPtr self = WrapperOf(gameObject);
    EXPECT_EQ("Crate", Text(getName(self)));
    // A null name is accepted and stored as an empty text; it does not raise.
    setName(self, nullptr);
    EXPECT_EQ("", Text(getName(self)));
    // The last character takes two bytes in UTF-8, so the comparison fails if either direction
    // converts byte by byte.
    setName(self, ScriptingStringNew("Kiste \xC3\xBC"));
    EXPECT_EQ("Kiste \xC3\xBC", Text(getName(self)));
    EXPECT_EQ(ObjectToString(&gameObject), Text(toString(self)));
    // 0x44 has bits 0x40 and 0x04 set; masking with 0x3F drops the first and leaves 0x04.
    setHideFlags(self, 0x44);
    EXPECT_EQ(0x04u, gameObject.GetHideFlags());  // the low six bits

    ScriptingObjectPtr copy = clone(self);
    ASSERT_NE(nullptr, copy);
    EXPECT_NE(self, copy);
    EXPECT_EQ("Kiste \xC3\xBC(Clone)", Text(getName(copy)));

    // Only the native object goes. The wrapper in self can still be passed, and the calls below
    // show how each one treats it.
    DestroyGameObjectHierarchy(gameObject);
    EXPECT_EQ("null", Text(toString(self)));
    EXPECT_EQ("null", Text(toString(nullptr)));
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { getName(self); }, [&] { clone(self); }, [&] { clone(nullptr); }, [&] { setHideFlags(self, 1); }})
        EXPECT_EQ(kNullReference, Raised(call));
    // Unlike the calls above, this one accepts both a destroyed object and null without raising.
    EXPECT_EQ("", Raised([&] { keep(self); }));
    EXPECT_EQ("", Raised([&] { keep(nullptr); }));
}

// A component reaches its game object and Transform; one attached to none
// has no game object, and asking for its transform raises.
TEST_F(ObjectCallsTest, AComponentsGameObjectAndTransform)
{
    const auto componentTransform = Bound<Getter>("OrvexEngine.Component::get_transform()");
    const auto componentGameObject = Bound<Getter>("OrvexEngine.Component::get_gameObject()");
    const auto gameObjectTransform = Bound<Getter>("OrvexEngine.GameObject::get_transform()");
    GameObject& gameObject = orvex::test::MakeGameObject("holder");
    Component& listener = orvex::test::AddTestComponent<orvex::test::TestListener>(gameObject);
    ScriptingObjectPtr transform = WrapperOf(gameObject.GetTransformComponent());
    // Comparing wrappers by pointer also shows that an object keeps one wrapper, whichever call
    // reaches it.
    EXPECT_EQ(WrapperOf(gameObject), componentGameObject(WrapperOf(listener)));
    EXPECT_EQ(transform, componentTransform(WrapperOf(listener)));
    EXPECT_EQ(transform, gameObjectTransform(WrapperOf(gameObject)));

    // Produced directly, not added to a game object, which is how the component comes to have no
    // owner.
    Object* loose = Object::Produce(orvex::test::TestListener::kClassID, 0, kMemBaseObject, kCreateDefault);
    ASSERT_NE(nullptr, loose);
    EXPECT_EQ(nullptr, componentGameObject(WrapperOf(loose)));
    EXPECT_EQ("OrvexEngine.OrvexException: The component is not attached to any game object!",
              Raised([&] { componentTransform(WrapperOf(loose)); }));
    // No hierarchy owns this component, so destroying a game object would not take it along.
    DestroySingleObject(loose);
}

// Layers 0 to 31 are stored; others are logged and change nothing.
// Booleans arrive as any non-zero value and go back as 0 or 1.
TEST_F(ObjectCallsTest, LayersAndActivation)
{
    const auto getLayer = Bound<int32_t (*)(ScriptingObjectPtr)>("OrvexEngine.GameObject::get_layer()");
    const auto setLayer =
        Bound<void (*)(ScriptingObjectPtr, int32_t)>("OrvexEngine.GameObject::set_layer(System.Int32)");
    const auto setActive =
        Bound<void (*)(ScriptingObjectPtr, int32_t)>("OrvexEngine.GameObject::SetActive(System.Boolean)");
    const auto active = Bound<int32_t (*)(ScriptingObjectPtr)>("OrvexEngine.GameObject::get_activeInHierarchy()");
    GameObject& gameObject = orvex::test::MakeGameObject("layered");
    ScriptingObjectPtr self = WrapperOf(gameObject);
    const char* const message = "A game object can only be in one layer. The layer needs to be in the range [0...31]";
    struct Case
    {
        int32_t layer;
        int32_t after;
        bool logged;
    };
    // 31 goes first so that the refused 32 and -1 have a value to leave in place: both must still
    // read 31. The closing 0 then shows that the lower bound is accepted and that the layer can
    // still change.
    for (const Case& c : {Case{31, 31, false}, Case{32, 31, true}, Case{-1, 31, true}, Case{0, 0, false}})
    {
        SCOPED_TRACE(c.layer);
        // A new capture for each case, so that the count covers this one call.
        orvex::test::LogCapture log;
        setLayer(self, c.layer);
        EXPECT_EQ(c.after, getLayer(self));
        EXPECT_EQ(c.logged ? 1u : 0u, log.CountContaining(message));
    }
    setActive(self, 0);
    EXPECT_EQ(0, active(self));
    setActive(self, 2);
    EXPECT_EQ(1, active(self));
}

// Game objects made from scripts: a null name is the default one, the
// wrapper being constructed is the one bound; components added by type;
// messages by name complete silently without a receiver, whatever the
// options.
TEST_F(ObjectCallsTest, CreatingAddingAndSendingFromScripts)
{
    const auto create = Bound<void (*)(ScriptingObjectPtr, ScriptingObjectPtr)>(
        "OrvexEngine.GameObject::Internal_CreateGameObject(OrvexEngine.GameObject,System.String)");
    const auto addComponent = Bound<ScriptingObjectPtr (*)(ScriptingObjectPtr, ScriptingObjectPtr)>(
        "OrvexEngine.GameObject::Internal_AddComponentWithType(System.Type)");
    const auto sendMessage = Bound<void (*)(ScriptingObjectPtr, ScriptingObjectPtr, ScriptingObjectPtr, int32_t)>(
        "OrvexEngine.GameObject::SendMessage(System.String,System.Object,OrvexEngine.SendMessageOptions)");
    // The wrapper exists before its native object, as in a managed constructor; create then ties a
    // new game object to it, which the cached pointer reveals.
    ScriptingObjectPtr self = ScriptingObjectNew(EngineClass("GameObject"));
    create(self, ScriptingStringNew("Made"));
    GameObject* gameObject = static_cast<GameObject*>(ScriptingObjectGetCachedPtr(self));
    ASSERT_NE(nullptr, gameObject);
    EXPECT_EQ(self, WrapperOf(gameObject));
    EXPECT_STREQ("Made", gameObject->GetName());
    // The Transform comes with the game object; nothing here asks for it.
    ASSERT_NE(nullptr, gameObject->GetTransformComponent());

    ScriptingObjectPtr camera = addComponent(self, TypeOfEngineClass("Camera"));
    ASSERT_NE(nullptr, camera);
    EXPECT_EQ(gameObject->QueryComponentByClassID(ClassNameToID("Camera")), ScriptingObjectGetCachedPtr(camera));

    orvex::test::LogCapture log;
    const int32_t requireReceiver = 1;
    EXPECT_EQ("", Raised([&] { sendMessage(self, ScriptingStringNew("NobodyListens"), nullptr, requireReceiver); }));
    // A null message name is tolerated as well; the log count below covers both calls.
    EXPECT_EQ("", Raised([&] { sendMessage(self, nullptr, nullptr, 0); }));
    EXPECT_EQ(0u, log.Count());
}

// Only active game objects that carry the tag, in the order of the list of
// active tagged objects.
TEST_F(ObjectCallsTest, GameObjectsByTag)
{
    // The tag is set while the object is inactive, so each one becomes active with its final tag
    // and in the order of the calls below.
    auto tagged = [](const char* name, uint16_t tag) -> GameObject& {
        GameObject& gameObject = orvex::test::MakeGameObject(name);
        gameObject.SetActive(false);
        gameObject.SetTag(tag);
        gameObject.SetActive(true);
        return gameObject;
    };
    GameObject& first = tagged("first", 5);
    tagged("player", 6);
    GameObject& inactive = tagged("inactive", 5);
    // It has the tag being searched for and was active once, so only its present state can keep it
    // out.
    inactive.SetActive(false);
    // Active but given no tag; the search for tag 0 at the end must still find nothing.
    orvex::test::MakeGameObject("untagged");
    GameObject& second = tagged("second", 5);
    dynamic_array<GameObject*> found(kMemTempAlloc);
    FindGameObjectsWithTag(5, found);
    EXPECT_EQ((std::vector<GameObject*>{&first, &second}), std::vector<GameObject*>(found.begin(), found.end()));
    // Emptied so that the last check speaks for the second search alone.
    found.clear();
    FindGameObjectsWithTag(0, found);
    EXPECT_TRUE(found.empty());
}
}
}
