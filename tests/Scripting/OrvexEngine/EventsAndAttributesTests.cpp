// The serialized events, the script attributes as AttributeHelperEngine
// reads them for the scripting bridge, and the small types.
#include <cstdlib>
#include <string>
#include <vector>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtCollections.h"
#include "Platform/ManagedRuntime/MrtStringBuilder.h"
#include "Runtime/Misc/UserAuthorizationDialog.h"
#include "Runtime/Mono/MonoScript.h"
#include "Scripting/OrvexEngine/Attributes.h"
#include "Scripting/OrvexEngine/Events.h"
#include "Scripting/OrvexEngine/GUI/GUIContent.h"
#include "Scripting/OrvexEngine/GUI/GUIStyle.h"
#include "Scripting/OrvexEngine/SmallTypes.h"
#include "tests/Runtime/Mono/ScriptTestFixture.h"
#include "tests/artifacts/generated/common/runtime/BindingsFixture.h"
#include "tests/support/TestImage.h"

namespace events_attributes_tests
{
namespace oe = OrvexEngine;
namespace ev = OrvexEngine::Events;
using script_tests::EngineClass;

// The file name of the test assembly. In the type names expected below it appears without its
// extension, as "EventScripts".
constexpr const char* kAssembly = "EventScripts.dll";

// Keeps null apart from empty text, since one of the rows below expects an empty name to stay
// empty.
std::string Utf8(mrt::String* text)
{
    return text != nullptr ? mrt::StringToUtf8(text) : "<null>";
}

// Adds nothing to the bindings fixture; it gives these tests a suite name of their own.
class EventsAndAttributesTest : public binding_tests::BindingsTest
{
};

TEST_F(EventsAndAttributesTest, TheArgumentTypeNameLosesVersionCultureAndKey)
{
    // Each row goes through both serializer callbacks. A part is cut only if its whole pattern
    // matches: a version needs four groups, so "Version=1.0" stays, and so does a culture without
    // a value. Text between the parts is kept, which is how "B" survives in "A, B".
    const struct
    {
        const char* stored;
        const char* tidied;
    } cases[] = {
        {"Game.Item, Game, Version=1.0.0.0, Culture=neutral, PublicKeyToken=null", "Game.Item, Game"},
        {"Game.Item, Game, Version=12.3.45.6", "Game.Item, Game"},
        // The dots match any character, as the pattern is written.
        {"A, Version=1x2y3z4, Culture=en", "A"},
        {"A, Version=1.0, Culture=", "A, Version=1.0, Culture="},
        {"A, PublicKeyToken=b77a5c561934e089, B, Culture=x", "A, B"},
        {"Game.Item", "Game.Item"},
        {"", ""},
    };
    for (const auto& row : cases)
    {
        ev::ArgumentCache* cache = ev::ArgumentCache::New();
        cache->m_ObjectArgumentAssemblyTypeName = mrt::StringNew(row.stored);
        ev::ArgumentCache::OnAfterDeserialize(cache);
        EXPECT_EQ(row.tidied, Utf8(cache->m_ObjectArgumentAssemblyTypeName)) << row.stored;
        // The first callback has already shortened the name, so the stored text is put back.
        // Without this the second check would pass even if OnBeforeSerialize did nothing.
        cache->m_ObjectArgumentAssemblyTypeName = mrt::StringNew(row.stored);
        ev::ArgumentCache::OnBeforeSerialize(cache);
        EXPECT_EQ(row.tidied, Utf8(cache->m_ObjectArgumentAssemblyTypeName)) << row.stored;
    }
    ev::ArgumentCache* cache = ev::ArgumentCache::New();
    // A new cache has no type name. Tidying leaves it null, without raising or turning it into an
    // empty string.
    ev::ArgumentCache::TidyAssemblyTypeName(cache);
    EXPECT_EQ(nullptr, cache->m_ObjectArgumentAssemblyTypeName);
    // The serializer's callbacks are found through the interface.
    EXPECT_TRUE(mrt::ClassIsSubclassOf(&ev::ArgumentCache::kClassDef, &oe::kSerializationCallbackReceiverClass));
    EXPECT_TRUE(mrt::ClassIsSubclassOf(&ev::OrvexEventBase::kClassDef, &oe::kSerializationCallbackReceiverClass));
}

// The call lists live only in their group and list objects: a collection
// keeps them and their calls (a list field read as a native pointer left the
// holder unscanned).
TEST_F(EventsAndAttributesTest, CallListsSurviveCollectionsThroughTheirHolders)
{
    // The handle is what keeps the event alive. The raw pointer used to fill it ends with the
    // block below, and the event is fetched from the handle again after the collections.
    const uint32_t handle = mrt::HandleNew(ev::OrvexEvent::New());
    {
        auto* event = static_cast<ev::OrvexEvent*>(mrt::HandleGetTarget(handle));
        // The call is reachable only through the event's group and that group's list, so it
        // survives only if the collector follows both holders.
        mrt::ListAdd(event->m_PersistentCalls->m_Calls, ev::PersistentCall::New());
    }
    // Enough garbage for the collector to run on its own each round; the
    // stress mode collects every 101st allocation, so a few hundred do there
    // (20,000 would be some 800 full collections of the engine's heap).
    const int garbage = std::getenv("ORVEX_GC_STRESS") != nullptr ? 500 : 20000;
    for (int round = 0; round < 4; ++round)
    {
        // Each round collects first and allocates afterwards. The new arrays can take the memory
        // that was just freed, so a list freed too early would be overwritten and noticed below.
        // In stress mode 20,000 allocations would mean about 198 collections a round, hence the
        // 800 for four rounds.
        mrt::Collect();
        for (int i = 0; i < garbage; ++i)
            mrt::ArrayNew(&mrt::kObjectClass, 4);
    }
    auto* event = static_cast<ev::OrvexEvent*>(mrt::HandleGetTarget(handle));
    ASSERT_EQ(1, mrt::ListCount(event->m_PersistentCalls->m_Calls));
    // The count alone could survive by chance; the class shows that the element is still the call
    // that was added.
    EXPECT_EQ(&ev::PersistentCall::kClassDef, mrt::ListGet(event->m_PersistentCalls->m_Calls, 0)->klass);
    EXPECT_EQ(0, mrt::ListCount(event->m_Calls->m_RuntimeCalls));
    EXPECT_EQ(0, mrt::ListCount(event->m_Calls->m_PersistentCalls));
    // Until this the handle would keep the event and its lists alive for the tests that follow.
    mrt::HandleFree(handle);
}

TEST_F(EventsAndAttributesTest, AnEventStartsDirtyWithItsListsAndTypeName)
{
    // The constructor also makes the argument object and sets the call state, so a new call can be
    // filled in at once.
    ev::PersistentCall* call = ev::PersistentCall::New();
    ASSERT_NE(nullptr, call->m_Arguments);
    EXPECT_EQ(ev::OrvexEventCallState::RuntimeOnly, call->m_CallState);
    EXPECT_EQ(0, mrt::ListCount(ev::PersistentCallGroup::New()->m_Calls));

    ev::OrvexEvent* plain = ev::OrvexEvent::New();
    EXPECT_TRUE(plain->m_CallsDirty);
    ASSERT_NE(nullptr, plain->m_Calls);
    // The invoke array has one slot for each argument of the event: none for the plain event, two
    // for the script's event below.
    EXPECT_EQ(0u, mrt::ArrayLength(plain->m_InvokeArray));
    // The event's own type name keeps version, culture and key; the shortening tested above
    // belongs to the argument cache.
    EXPECT_EQ("OrvexEngine.Events.OrvexEvent, OrvexEngine, Version=0.0.0.0, Culture=neutral, PublicKeyToken=null",
              Utf8(plain->m_TypeName));
    // The text has two parts separated by a space, and for this class both are the full type name.
    EXPECT_EQ("OrvexEngine.Events.OrvexEvent OrvexEngine.Events.OrvexEvent", Utf8(ev::OrvexEventBase::ToString(plain)));

    // A script's event of two arguments: its own type's name, an invoke
    // array of two.
    ScriptingClassPtr scoreEvent =
        orvex::test::AddTestClass(kAssembly, "Game", "ScoreEvent", &ev::OrvexEvent2::kClassDef);
    // This allocates the object without running the event's constructor; the next call does that.
    // It picks the array length from the event class the script type derives from, here the one
    // with two arguments.
    auto* score = static_cast<ev::OrvexEventBase*>(mrt::ObjectNew(scoreEvent));
    ev::ConstructOrvexEvent(score);
    EXPECT_EQ(2u, mrt::ArrayLength(static_cast<ev::OrvexEvent2*>(score)->m_InvokeArray));
    EXPECT_EQ("Game.ScoreEvent, EventScripts, Version=0.0.0.0, Culture=neutral, PublicKeyToken=null",
              Utf8(score->m_TypeName));

    // After a read, the persistent calls are cleared and marked dirty.
    score->m_CallsDirty = false;
    // Together with the cleared flag and the stale name, this puts the event in the opposite of
    // the expected state, so each check below shows something the callback did. A plain object
    // will do as the entry, since the list is emptied and not invoked.
    mrt::ListAdd(score->m_Calls->m_PersistentCalls, mrt::ObjectNew(&mrt::kObjectClass));
    score->m_TypeName = mrt::StringNew("stale");
    ev::OrvexEventBase::OnAfterDeserialize(score);
    EXPECT_TRUE(score->m_CallsDirty);
    EXPECT_EQ(0, mrt::ListCount(score->m_Calls->m_PersistentCalls));
    EXPECT_EQ("Game.ScoreEvent, EventScripts, Version=0.0.0.0, Culture=neutral, PublicKeyToken=null",
              Utf8(score->m_TypeName));
    // The callback needs the call list it clears: without one it raises a null reference and does
    // not skip the step.
    score->m_Calls = nullptr;
    EXPECT_EQ(binding_tests::kNullReference, binding_tests::Raised([&] { ev::OrvexEventBase::OnAfterDeserialize(score); }));
}

// Script classes carrying RequireComponent, DisallowMultipleComponent and
// ExecuteInEditMode; A, B and C are the required types.
ScriptingClassPtr g_A, g_B, g_C;
// Builds one attribute as a function without parameters, the form the attribute table stores. The
// types are passed as addresses of the globals and read when the function runs, so the globals
// have to be filled before the first query. A nullptr in the middle, as in Requires<&g_B, nullptr,
// &g_C>, leaves the second slot null.
template<ScriptingClassPtr* T0, ScriptingClassPtr* T1 = nullptr, ScriptingClassPtr* T2 = nullptr>
mrt::Object* Requires()
{
    // The first type goes through the constructor; the other two slots are written directly and
    // stay null when not given.
    oe::RequireComponent* attribute = oe::RequireComponent::New(mrt::TypeObjectOf(*T0));
    if constexpr (T1 != nullptr)
        attribute->m_Type1 = mrt::TypeObjectOf(*T1);
    if constexpr (T2 != nullptr)
        attribute->m_Type2 = mrt::TypeObjectOf(*T2);
    return attribute;
}

mrt::Object* Type(ScriptingClassPtr klass)
{
    return mrt::TypeObjectOf(klass);
}

// A null array and an empty one both give an empty list, so the caller checks for null separately.
// A null slot inside the array is listed as "null".
std::vector<std::string> Names(mrt::Array* types)
{
    std::vector<std::string> names;
    for (uint32_t i = 0; types != nullptr && i < mrt::ArrayLength(types); ++i)
    {
        const mrt::ClassDef* klass =
            mrt::ClassFromTypeObject(reinterpret_cast<mrt::Object**>(mrt::ArrayData(types))[i]);
        names.push_back(klass != nullptr ? klass->name : "null");
    }
    return names;
}

// Adds a script class with two kinds of attributes: those with values, each paired with the
// function that builds it, and those given as a bare class because only their presence counts.
ScriptingClassPtr Decorated(const char* name, ScriptingClassPtr base, const std::vector<mrt::CustomAttributeDef>& attributes,
                         const std::vector<ScriptingClassPtr>& plain = {})
{
    ScriptingClassPtr klass = orvex::test::AddTestClass(kAssembly, "Game", name, base);
    orvex::test::SetTestClassCustomAttributes(klass, attributes);
    orvex::test::SetTestClassAttributes(klass, plain);
    return klass;
}

TEST_F(EventsAndAttributesTest, TheBridgeLearnsRequiredComponentsAndSingleInclusion)
{
    ScriptingClassPtr mono = EngineClass("MonoBehaviour");
    // Set before the first query, because the attribute functions read these globals when they
    // run.
    g_A = orvex::test::AddTestClass(kAssembly, "Game", "A", mono);
    g_B = orvex::test::AddTestClass(kAssembly, "Game", "B", mono);
    g_C = orvex::test::AddTestClass(kAssembly, "Game", "C", mono);
    const mrt::ClassDef* require = &oe::RequireComponent::kClassDef;

    ScriptingClassPtr direct = Decorated("Direct", mono, {{require, &Requires<&g_A>}});
    // Carries no attribute; it puts a class between Deep and MonoBehaviour.
    ScriptingClassPtr middle = Decorated("Middle", mono, {});
    ScriptingClassPtr deep = Decorated("Deep", middle, {{require, &Requires<&g_A>}});
    ScriptingClassPtr twice = Decorated("Twice", mono, {{require, &Requires<&g_A, &g_B>}, {require, &Requires<&g_C>}});
    ScriptingClassPtr inherits = Decorated("Inherits", direct, {{require, &Requires<&g_B, nullptr, &g_C>}});
    ScriptingClassPtr none = Decorated("None", mono, {});
    // Direct sits right below MonoBehaviour with one attribute and gets that attribute's three
    // slots, nulls included. Deep has the same attribute but a script class as its base, and gets
    // a list without nulls. Twice joins its two attributes in order, A and B, then C. Inherits
    // gives B and C and then adds A from Direct.
    const struct
    {
        ScriptingClassPtr klass;
        std::vector<std::string> required;
        bool isNull;
    } cases[] = {
        {direct, {"A", "null", "null"}, false},  // the attribute's three slots as they are
        {deep, {"A"}, false},
        {twice, {"A", "B", "C"}, false},
        {inherits, {"B", "C", "A"}, false},  // the class's own first, then its base's
        {none, {}, true},
        {nullptr, {}, true},
    };
    for (const auto& row : cases)
    {
        mrt::Array* types = oe::AttributeHelperEngine::GetRequiredComponents(row.klass ? Type(row.klass) : nullptr);
        // Checked apart from the names, which are empty for a null result and for an empty array
        // alike.
        EXPECT_EQ(row.isNull, types == nullptr) << (row.klass ? row.klass->name : "null");
        EXPECT_EQ(row.required, Names(types)) << (row.klass ? row.klass->name : "null");
    }
    // The bridge's own call reaches the helper.
    dynamic_array<ScriptingClassPtr> required;
    // Deep is used because its answer is the list without nulls, so the bridge has to deliver
    // exactly one class.
    GetRequiredScriptClasses(deep, required);
    ASSERT_EQ(1u, required.size());
    EXPECT_EQ(g_A, required[0]);

    ScriptingClassPtr single = Decorated("Single", mono, {}, {&oe::kDisallowMultipleComponentClass});
    ScriptingClassPtr singleAgain = Decorated("SingleAgain", single, {}, {&oe::kDisallowMultipleComponentClass});
    ScriptingClassPtr below = Decorated("Below", singleAgain, {});
    // The answer is the highest class that carries the attribute, not the nearest. Below derives
    // from SingleAgain and that from Single; both are marked, and Single is returned whether the
    // search starts at Below or at SingleAgain.
    EXPECT_EQ(Type(single), oe::AttributeHelperEngine::GetParentTypeDisallowingMultipleInclusion(Type(below)));
    EXPECT_EQ(Type(single), oe::AttributeHelperEngine::GetParentTypeDisallowingMultipleInclusion(Type(singleAgain)));
    EXPECT_EQ(nullptr, oe::AttributeHelperEngine::GetParentTypeDisallowingMultipleInclusion(Type(deep)));
    EXPECT_EQ(nullptr, oe::AttributeHelperEngine::GetParentTypeDisallowingMultipleInclusion(nullptr));
    EXPECT_EQ(single, GetDisallowMultipleScriptClass(below));

    ScriptingClassPtr editor = Decorated("Editor", mono, {}, {&oe::kExecuteInEditModeClass});
    // The child has no attribute of its own: the mark on its base is enough.
    EXPECT_TRUE(oe::AttributeHelperEngine::CheckIsEditorScript(Type(Decorated("EditorChild", editor, {}))));
    EXPECT_FALSE(oe::AttributeHelperEngine::CheckIsEditorScript(Type(deep)));
    EXPECT_FALSE(oe::AttributeHelperEngine::CheckIsEditorScript(nullptr));
    // Its static arrays hold one null element each.
    oe::AttributeHelperEngine::Statics* statics =
        static_cast<oe::AttributeHelperEngine::Statics*>(mrt::ClassGetStatics(&oe::AttributeHelperEngine::kClassDef));
    // The array has a length of one with nothing in its slot, so it is neither null nor empty.
    ASSERT_EQ(1u, mrt::ArrayLength(statics->_requireComponentArray));
    EXPECT_EQ(nullptr, reinterpret_cast<mrt::Object**>(mrt::ArrayData(statics->_requireComponentArray))[0]);
}

TEST_F(EventsAndAttributesTest, AttributeValuesAndTheirEquality)
{
    // The constructor without an order leaves it at 0.
    EXPECT_EQ(0, oe::AddComponentMenu::New(mrt::StringNew("Game/Thing"))->m_Ordering);
    EXPECT_EQ(1, oe::TARSELStructAlignmentAttribute::New()->Align);
    EXPECT_EQ("old", Utf8(oe::FormerlySerializedAsAttribute::New(mrt::StringNew("old"))->m_oldName));
    EXPECT_EQ("ArrayOfTypeReferencedByFirstArgument",
              Utf8(oe::TypeInferenceRuleAttribute::ToString(
                  oe::TypeInferenceRuleAttribute::New(oe::TypeInferenceRules::ArrayOfTypeReferencedByFirstArgument))));
    // A rule without a name in the enumeration gives its number as text, where a known one gives
    // its name.
    EXPECT_EQ("7", Utf8(oe::TypeInferenceRuleAttribute::New(static_cast<oe::TypeInferenceRules>(7))->_rule));

    // A null text makes an attribute whose value is null, which is not the same as having no
    // attribute.
    auto value = [](const char* text) { return oe::DefaultValueAttribute::New(text ? mrt::StringNew(text) : nullptr); };
    const struct
    {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {{nullptr, nullptr, true}, {"x", "x", true}, {"x", "y", false}, {nullptr, "x", false}, {"x", nullptr, false}};
    // Two null values are equal, and a null value differs from any text, whichever side it is on.
    for (const auto& row : cases)
        EXPECT_EQ(row.equal, oe::DefaultValueAttribute::Equals(value(row.a), value(row.b)))
            << (row.a ? row.a : "null") << " " << (row.b ? row.b : "null");
    // An attribute holding null is still an object, so it does not equal null. In the same way the
    // bare string "x" does not equal an attribute that holds "x".
    EXPECT_FALSE(oe::DefaultValueAttribute::Equals(value(nullptr), nullptr));
    EXPECT_FALSE(oe::DefaultValueAttribute::Equals(value("x"), reinterpret_cast<mrt::Object*>(mrt::StringNew("x"))));
    // The hash is that of the value, so equal attributes made separately hash alike.
    EXPECT_EQ(oe::DefaultValueAttribute::GetHashCode(value("abc")), mrt::StringGetHashCode(mrt::StringNew("abc")));
    oe::DefaultValueAttribute* empty = value(nullptr);
    // With a null value there is nothing to take a hash from; the test asks only that the same
    // attribute gives the same number twice.
    EXPECT_EQ(oe::DefaultValueAttribute::GetHashCode(empty), oe::DefaultValueAttribute::GetHashCode(empty));
}

TEST_F(EventsAndAttributesTest, TrackedReferencesCompareByTheirPointer)
{
    // The pointer is set directly on a fresh object. The addresses are made up and serve only as
    // numbers to compare.
    auto make = [](uintptr_t pointer) {
        auto* reference = static_cast<oe::TrackedReference*>(mrt::ObjectNew(&oe::TrackedReference::kClassDef));
        reference->m_Ptr = reinterpret_cast<void*>(pointer);
        return reference;
    };
    oe::TrackedReference* zero = make(0);
    oe::TrackedReference* a = make(0x1000);
    oe::TrackedReference* alsoA = make(0x1000);
    // A reference with a zero pointer equals null in either order. Two different objects with the
    // same pointer are equal too, so identity plays no part.
    const struct
    {
        oe::TrackedReference* x;
        oe::TrackedReference* y;
        bool equal;
    } cases[] = {{nullptr, nullptr, true}, {zero, nullptr, true}, {nullptr, zero, true}, {a, nullptr, false},
                 {nullptr, a, false},       {a, alsoA, true},       {a, zero, false}};
    for (const auto& row : cases)
    {
        EXPECT_EQ(row.equal, oe::TrackedReference::op_Equality(row.x, row.y));
        // Inequality is checked on the same rows, so the two operators cannot drift apart.
        EXPECT_EQ(!row.equal, oe::TrackedReference::op_Inequality(row.x, row.y));
    }
    EXPECT_TRUE(oe::TrackedReference::Equals(a, alsoA));
    EXPECT_TRUE(oe::TrackedReference::Equals(zero, nullptr));
    EXPECT_TRUE(oe::TrackedReference::Equals(zero, mrt::ObjectNew(&mrt::kObjectClass)));  // not one: as null
    EXPECT_FALSE(oe::TrackedReference::Equals(a, mrt::ObjectNew(&mrt::kObjectClass)));
    // The low 32 bits, also of an address beyond them.
    EXPECT_EQ(0x1000, oe::TrackedReference::GetHashCode(a));
    // The upper part, 0x7000, is dropped and 0x2345 remains.
    EXPECT_EQ(0x2345, oe::TrackedReference::GetHashCode(make(0x700000002345ull)));
}

TEST_F(EventsAndAttributesTest, TheSmallTypesStartAsTheirConstructorsSay)
{
    oe::TextEditor* editor = oe::TextEditor::New();
    ASSERT_NE(nullptr, editor->content);
    EXPECT_EQ("", Utf8(editor->content->m_Text));
    // Compared by pointer: the editor holds the very object that get_none returns, not an equal
    // copy.
    EXPECT_EQ(oe::GUIStyle::get_none(), editor->style);
    EXPECT_EQ(-1, editor->m_iAltCursorPos);
    EXPECT_EQ(0, editor->pos);
    EXPECT_FALSE(editor->multiline);
    EXPECT_EQ(nullptr, editor->oldText);
    EXPECT_EQ(oe::TextEditor::DblClickSnapping::WORDS, editor->m_DblClickSnap);
    // The enumeration is stored in a single byte, which fixes the size of the editor's field.
    EXPECT_EQ(1u, mrt::ClassGetStorageSize(&oe::kTextEditorSnappingClass));
    oe::SliderState* slider = oe::SliderState::New();
    EXPECT_FALSE(slider->isDragging);
    oe::GenericStack* stack = oe::GenericStack::New();
    // The stack has no push or pop of its own here; the runtime's stack functions work on it
    // because it derives from the runtime's stack class.
    mrt::StackPush(stack, reinterpret_cast<mrt::Object*>(mrt::StringNew("a")));
    EXPECT_EQ("a", Utf8(static_cast<mrt::String*>(mrt::StackPop(stack))));
    EXPECT_TRUE(mrt::ClassIsSubclassOf(&oe::GenericStack::kClassDef, &mrt::kStackClass));
}
}

namespace events_attributes_tests
{
// The hidden dialog object of a user-authorization request now gets its
// script component, the script (a built-in resource in the player) naming
// the image's class.
TEST_F(EventsAndAttributesTest, TheAuthorizationDialogGetsItsScriptWhileRequested)
{
    // The script has to exist before the dialog is asked for, since the dialog's component gets
    // its class through it.
    ASSERT_NE(nullptr, CreateMonoScriptForClass(&oe::UserAuthorizationDialog::kClassDef));
    // Taken by reference, so the flag set below reaches the state that the dialog call reads and
    // updates.
    UserAuthorizationDialogState& state = *GetUserAuthorizationDialogState();
    state.m_RequestFlag = 1;
    // With the flag set, this call makes the dialog object and its script component; nothing
    // exists before it.
    Component* dialog = GetUserAuthorizationDialog(state);
    ASSERT_NE(nullptr, dialog);
    ScriptingObjectPtr instance = WrapperOf(dialog);
    ASSERT_NE(nullptr, instance);
    EXPECT_EQ(&oe::UserAuthorizationDialog::kClassDef, instance->klass);
    EXPECT_TRUE(mrt::ClassIsSubclassOf(instance->klass, EngineClass("MonoBehaviour")));
    // This looks at the declared type of the field, not at its value: the icon is a Texture of the
    // engine.
    const mrt::FieldDef* icon = mrt::ClassGetField(instance->klass, "warningIcon");
    ASSERT_NE(nullptr, icon);
    EXPECT_EQ(EngineClass("Texture"), icon->type.klass);
    // Asking again while the request lasts gives the same component and makes no second dialog.
    EXPECT_EQ(dialog, GetUserAuthorizationDialog(state));
    state.m_RequestFlag = 0;
    // Clearing the flag does not remove the dialog by itself; this call does. It returns null, and
    // the stored reference no longer resolves to an object, so the test leaves no dialog behind.
    EXPECT_EQ(nullptr, GetUserAuthorizationDialog(state));
    EXPECT_TRUE(state.m_Dialog.Dereference() == nullptr);
}
}
