/*
 * Resolves animation curves aimed at script fields and checks what lands in the managed object
 * when values are written through them. The fixture builds script classes at run time, turns a
 * script asset and a field path into a binding, and resolves that binding against a game object's
 * Transform. The first test writes through the resolved targets and reads the fields back, then
 * goes through the bindings that must be refused. The second looks at the field lists kept per
 * script class, in the same registry that does the resolving.
 */
#include "tests/Runtime/Mono/components/ComponentFixture.h"

#include "Runtime/Animation/AnimationBinding.h"
#include "Runtime/Animation/AnimationClasses.h"
#include "Runtime/Animation/BindingRegistry.h"
#include "Runtime/BaseClasses/GlobalCallbacks.h"
#include "Runtime/Galvrin/NameIDs.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Transform/Transform.h"
#include "tests/support/TestImage.h"

namespace script_binding_tests
{
using namespace component_tests;

// The comma expression registers the classes during static initialisation and then yields true, so
// the registration is done before a test body runs.
const bool g_Registered = (RegisterAnimationClasses(), true);

// Adds the field's offset to the address of the object itself. Nothing compares T with the
// declared type, so the caller must name the type that the field really stores.
template<class T>
T& FieldOf(ScriptingObjectPtr instance, const char* name)
{
    ScriptingFieldPtr field = ScriptingClassGetField(ScriptingObjectGetClass(instance), name);
    return *reinterpret_cast<T*>(reinterpret_cast<char*>(instance) + ScriptingFieldGetOffset(field));
}

class ScriptBindingTest : public ScriptComponentTest
{
protected:
    // A script class whose serialized fields are a float, a bool, a byte, a texture,
    // another script and a structure holding a float and a texture.
    static ScriptingClassPtr Mover(const char* name, ScriptingClassPtr base = nullptr, MonoScript** script = nullptr)
    {
        ScriptingClassPtr klass = orvex::test::AddTestClass(
            kScripts, "", name, base != nullptr ? base : EngineClass("MonoBehaviour"), 0);
        // Only a class without a given base gets fields. A derived mover declares none of its own
        // and answers for "speed" through the class it inherits from.
        if (base == nullptr)
        {
            // The structure's name is built from the script's, so two movers never ask for the
            // same value type: "BoundMover" gets "BoundMoverHolder".
            ScriptingClassPtr holder = orvex::test::AddTestValueType(
                kScripts, "", (std::string(name) + "Holder").c_str(), 0, mrt::kTypeAttrSerializable);
            orvex::test::AddTestField(holder, "depth", TypeOf(&mrt::kSingleClass));
            orvex::test::AddTestField(holder, "art", TypeOf(EngineClass("Texture")));
            orvex::test::AddTestField(klass, "speed", TypeOf(&mrt::kSingleClass));
            orvex::test::AddTestField(klass, "running", TypeOf(&mrt::kBooleanClass));
            orvex::test::AddTestField(klass, "level", TypeOf(&mrt::kByteClass));
            orvex::test::AddTestField(klass, "skin", TypeOf(EngineClass("Texture")));
            orvex::test::AddTestField(klass, "buddy", TypeOf(EngineClass("MonoBehaviour")));
            orvex::test::AddTestField(klass, "nested", TypeOf(holder));
        }
        // The script asset is made even when the caller passes no pointer to receive it.
        MonoScript* made = CreateMonoScriptForClass(klass);
        if (script != nullptr)
            *script = made;
        return klass;
    }
    static GenericBinding Curve(MonoScript* script, const char* attribute, bool reference = false)
    {
        GenericBinding binding;
        binding.classID = MonoBehaviour::kClassID;
        // Without a script the binding carries instance ID 0, which is the "no script asset" case
        // below.
        binding.script = script != nullptr ? script->GetInstanceID() : 0;
        // The whole path goes into one name ID, so a field inside the structure is written with a
        // dot, as in "nested.depth".
        binding.attribute = galvrin::GetNameID(attribute);
        binding.isPPtrCurve = reference ? 1 : 0;
        return binding;
    }
    static int Bind(const GenericBinding& binding, GameObject& go, CurveTarget& target)
    {
        return GetBindingRegistry().BindCurve(binding, *go.QueryComponent<Transform>(), target);
    }
};

// Script fields: floats and bools through the managed instance, references
// to engine objects directly under the script (of the field's class only),
// nothing for a script-typed or nested reference, for a curve of the wrong
// kind or for a script asset the object has no component of.
TEST_F(ScriptBindingTest, ScriptFieldsBindInTheManagedInstance)
{
    MonoScript* script = nullptr;
    ScriptingClassPtr mover = Mover("BoundMover", nullptr, &script);
    ASSERT_NE(nullptr, script);
    GameObject& go = orvex::test::MakeGameObject("walker");
    MonoBehaviour& behaviour = AddScript(go, mover);
    ScriptingObjectPtr instance = behaviour.GetInstance();
    ASSERT_NE(nullptr, instance);

    CurveTarget speed;
    EXPECT_EQ(kBindTypeFloat, Bind(Curve(script, "speed"), go, speed));
    EXPECT_EQ(5, speed.kind);
    EXPECT_EQ(&behaviour, speed.owner);
    EXPECT_TRUE(BindingRegistry::WriteFloat(speed, 2.5f));
    EXPECT_EQ(2.5f, FieldOf<float>(instance, "speed"));
    CurveTarget running;
    EXPECT_EQ(kBindTypeBool, Bind(Curve(script, "running"), go, running));
    // Curves carry bools as floats. This value would truncate to 0 and is not above zero, so
    // reading true shows that small and negative values count as set.
    BindingRegistry::WriteFloat(running, -0.002f);
    EXPECT_TRUE(FieldOf<bool>(instance, "running"));
    CurveTarget depth;
    EXPECT_EQ(kBindTypeFloat, Bind(Curve(script, "nested.depth"), go, depth));

    CurveTarget skin;
    // For a reference the result is a class ID instead of one of the bind type constants, and
    // Texture2D must derive from that class.
    const int textureClass = Bind(Curve(script, "skin", true), go, skin);
    ASSERT_EQ(9, skin.kind);
    Texture2D& texture =
        *static_cast<Texture2D*>(Object::Produce(Texture2D::kClassID, 0, kMemBaseObject, kCreateDefault));
    EXPECT_TRUE(IsDerivedFrom(Texture2D::kClassID, textureClass));
    EXPECT_TRUE(BindingRegistry::WriteReference(skin, texture.GetInstanceID()));
    EXPECT_EQ(texture.GetInstanceID(), BindingRegistry::ReadReference(skin));
    // An object of another class never lands in the field.
    EXPECT_FALSE(BindingRegistry::WriteReference(skin, go.GetInstanceID()));
    EXPECT_EQ(texture.GetInstanceID(), BindingRegistry::ReadReference(skin));
    // Instance ID 0 is accepted by a reference field and clears it, whereas the refused write
    // above left the texture in place.
    EXPECT_TRUE(BindingRegistry::WriteReference(skin, 0));
    EXPECT_EQ(nullptr, FieldOf<ScriptingObjectPtr>(instance, "skin"));

    struct Refused
    {
        const char* what;
        GenericBinding binding;
    };
    MonoScript* elsewhere = nullptr;
    // This script has a "speed" field of its own, so the missing component is what makes its curve
    // fail.
    Mover("UnusedMover", nullptr, &elsewhere);
    const Refused refused[] = {
        {"script reference", Curve(script, "buddy", true)},
        {"nested reference", Curve(script, "nested.art", true)},
        {"reference curve on a float", Curve(script, "speed", true)},
        {"float curve on a reference", Curve(script, "skin")},
        {"unknown field", Curve(script, "absent")},
        {"byte that holds no bool", Curve(script, "level")},
        {"no component of the script", Curve(elsewhere, "speed")},
        {"no script asset", Curve(nullptr, "speed")},
    };
    for (const Refused& r : refused)
    {
        // A fresh target for each case keeps the kind and owner of an earlier one out of the
        // checks.
        CurveTarget target;
        EXPECT_EQ(-1, Bind(r.binding, go, target)) << r.what;
        EXPECT_EQ(0, target.kind) << r.what;
        EXPECT_EQ(nullptr, target.owner) << r.what;
    }
}

// One field list per script class: a second component of the class reuses
// it, a derived class gets its own; list 1 of the global callbacks empties
// them.
TEST_F(ScriptBindingTest, EachScriptClassHasItsOwnFieldList)
{
    MonoScript* script = nullptr;
    ScriptingClassPtr mover = Mover("ListedMover", nullptr, &script);
    ScriptingClassPtr runner = Mover("ListedRunner", mover);
    MonoBehaviour& first = AddScript(orvex::test::MakeGameObject("a"), mover);
    MonoBehaviour& second = AddScript(orvex::test::MakeGameObject("b"), mover);
    MonoBehaviour& derived = AddScript(orvex::test::MakeGameObject("c"), runner);
    BindingRegistry& registry = GetBindingRegistry();
    // The lists are compared by address: the same pointer means that the list was reused, not
    // built again with equal contents.
    const auto* list = registry.GetScriptFields(first);
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(list, registry.GetScriptFields(second));
    const auto* own = registry.GetScriptFields(derived);
    ASSERT_NE(nullptr, own);
    EXPECT_NE(list, own);
    // The derived class's component answers a curve of the base script too.
    CurveTarget target;
    EXPECT_EQ(kBindTypeFloat, Bind(Curve(script, "speed"), derived.GetGameObject(), target));
    EXPECT_EQ(&derived, target.owner);

    EXPECT_NE(0u, registry.GetScriptClassCount());
    GetGlobalCallbacks().list1.Invoke();
    EXPECT_EQ(0u, registry.GetScriptClassCount());
    const auto* rebuilt = registry.GetScriptFields(first);
    ASSERT_NE(nullptr, rebuilt);
    // One and not two: only the class just asked for is listed again, and the derived class stays
    // out until something asks for it.
    EXPECT_EQ(1u, registry.GetScriptClassCount());
}
}
