// Components by managed type through the calls of GameObject and Component:
// engine classes (abstract ones too), script bases and interfaces, inactive
// subtrees, both directions, arrays and lists, and the fast path.
#include <algorithm>

#include "Platform/ManagedRuntime/MrtAllocations.h"
#include "Platform/ManagedRuntime/MrtCorlib.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Mono/ComponentSearch.h"
#include "Runtime/Transform/Transform.h"
#include "tests/artifacts/generated/common/runtime/BindingsFixture.h"

namespace binding_tests
{
namespace
{
// The flags travel as int32_t, and their order has to follow the four Booleans in the bound
// signature string, since swapped flags would still compile. The last argument picks the way out:
// with a null list the matches come back as a new array, with a list they go into it and the
// return value is null.
typedef ScriptingObjectPtr (*GetComponents)(ScriptingObjectPtr self, ScriptingObjectPtr type, int32_t asElementType,
                                            int32_t recursive, int32_t includeInactive, int32_t reverse,
                                            ScriptingObjectPtr list);
// Nothing is returned; slotEnd is the address just past a reference slot, so the result lands one
// pointer below it.
typedef void (*FastPath)(ScriptingObjectPtr self, ScriptingObjectPtr type, void* slotEnd);

// root: MeshRenderer, Enemy (a Base that is IDamageable)
//   child: SkinnedMeshRenderer, Base
//     grandchild: MeshRenderer, Enemy
//   other (inactive): MeshRenderer
//     hidden (active itself): Base
class ComponentSearchTest : public BindingsTest
{
protected:
    void SetUp() override
    {
        BindingsTest::SetUp();
        // SetUp runs before each test, but the classes are made just once and shared through this
        // static, so later tests reuse the same three instead of registering the names again.
        static ScriptingClassPtr const* const classes = [] {
            static ScriptingClassPtr made[3];
            made[0] = Script("SearchBase", {});
            made[1] = orvex::test::AddTestClass(kScripts, "", "IDamageable", nullptr, 0,
                                                mrt::kTypeAttrInterface | mrt::kTypeAttrAbstract);
            made[2] = Script("SearchEnemy", {}, made[0]);
            // The list of interfaces ends with nullptr, and it is static because the class keeps
            // the pointer after the lambda has returned.
            static const mrt::ClassDef* const interfaces[] = {made[1], nullptr};
            const_cast<mrt::ClassDef*>(made[2])->interfaces = interfaces;
            return made;
        }();
        base = classes[0];
        damageable = classes[1];
        enemy = classes[2];
        // Creation order matters: child is made before other, and the expected arrays rely on that
        // sibling order, with the whole child subtree coming before other.
        root = &orvex::test::MakeGameObject("root");
        child = &orvex::test::MakeGameObject("child", root->GetTransformComponent());
        grandchild = &orvex::test::MakeGameObject("grandchild", child->GetTransformComponent());
        other = &orvex::test::MakeGameObject("other", root->GetTransformComponent());
        hidden = &orvex::test::MakeGameObject("hidden", other->GetTransformComponent());
        rootRenderer = AddComponentByName(*root, "MeshRenderer");
        rootEnemy = &AddScript(*root, enemy);
        childRenderer = AddComponentByName(*child, "SkinnedMeshRenderer");
        childBase = &AddScript(*child, base);
        grandchildRenderer = AddComponentByName(*grandchild, "MeshRenderer");
        grandchildEnemy = &AddScript(*grandchild, enemy);
        otherRenderer = AddComponentByName(*other, "MeshRenderer");
        hiddenBase = &AddScript(*hidden, base);
        // Only other is switched off. hidden keeps its own active flag and is inactive merely
        // through its parent.
        other->SetActive(false);
        // AddComponentByName reports failure as null, so a missing renderer stops here instead of
        // turning up later as a null in an expected list.
        ASSERT_TRUE(rootRenderer && childRenderer && grandchildRenderer && otherRenderer);
    }

    static ScriptingObjectPtr Type(ScriptingClassPtr klass) { return ScriptingClassGetTypeObject(klass); }
    // The objects behind an array's wrappers, in order.
    static std::vector<Object*> Natives(ScriptingObjectPtr array, size_t count)
    {
        // The count is the caller's to bound. It exists for list arrays, whose tail past the
        // matches holds null references that have no native object to read.
        std::vector<Object*> natives;
        for (size_t i = 0; i < count; ++i)
            natives.push_back(ScriptingObjectGetCachedPtr(ScriptingArrayGetRef(array, i)));
        return natives;
    }
    // Null gives an empty vector just as an empty array does, so a test that must tell them apart
    // has to check the array first.
    static std::vector<Object*> Natives(ScriptingObjectPtr array)
    {
        return Natives(array, array != nullptr ? ScriptingArrayLength(array) : 0);
    }

    const GetComponents getComponents = Bound<GetComponents>(
        "OrvexEngine.GameObject::GetComponentsInternal(System.Type,System.Boolean,System.Boolean,System.Boolean,"
        "System.Boolean,System.Object)");

    ScriptingClassPtr base = nullptr, damageable = nullptr, enemy = nullptr;
    // These pointers are good for one test only: the hierarchy is built anew in SetUp, and the
    // fast path test destroys grandchild along the way.
    GameObject *root = nullptr, *child = nullptr, *grandchild = nullptr, *other = nullptr, *hidden = nullptr;
    Component *rootRenderer = nullptr, *childRenderer = nullptr, *grandchildRenderer = nullptr,
              *otherRenderer = nullptr;
    Component *rootEnemy = nullptr, *childBase = nullptr, *grandchildEnemy = nullptr, *hiddenBase = nullptr;
};

// Depth first, each object before its children, components in list order;
// with reverse the start object first, then its parents.
TEST_F(ComponentSearchTest, ArraysHoldEveryMatchInVisitingOrder)
{
    ScriptingObjectPtr renderer = TypeOfEngineClass("Renderer");
    // expected is compared as a whole vector, so a wrong order or a duplicate fails as surely as a
    // missing component.
    struct Case
    {
        const char* what;
        GameObject* start;
        ScriptingObjectPtr type;
        bool recursive;
        bool includeInactive;
        bool reverse;
        std::vector<Object*> expected;
    };
    // In the first case the walk goes root, child, grandchild, other, and SkinnedMeshRenderer
    // counts because it derives from Renderer. In the last, hidden holds just a script; the
    // renderer on its parent is not found, as a downward search never looks up.
    const Case cases[] = {
        {"abstract engine class, down", root, renderer, true, true, false,
         {rootRenderer, childRenderer, grandchildRenderer, otherRenderer}},
        {"inactive subtree left out", root, renderer, true, false, false,
         {rootRenderer, childRenderer, grandchildRenderer}},
        {"script base class", root, Type(base), true, true, false, {rootEnemy, childBase, grandchildEnemy, hiddenBase}},
        {"interface", root, Type(damageable), true, false, false, {rootEnemy, grandchildEnemy}},
        {"up through the parents", grandchild, Type(base), true, false, true, {grandchildEnemy, childBase, rootEnemy}},
        {"the object alone", child, renderer, false, false, false, {childRenderer}},
        {"none", hidden, renderer, true, true, false, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ScriptingObjectPtr array = getComponents(WrapperOf(*c.start), c.type, 1, c.recursive, c.includeInactive,
                                                 c.reverse, nullptr);
        // Needed before Natives, which would turn a null array into the empty vector that the last
        // case expects.
        ASSERT_NE(nullptr, array);  // an empty array for none, never null
        EXPECT_EQ(c.expected, Natives(array));
    }
    // The elements are of the asked class, or Component.
    EXPECT_EQ(EngineClass("Renderer"),
              ScriptingArrayGetElementClass(getComponents(WrapperOf(*root), renderer, 1, 0, 0, 0, nullptr)));
    EXPECT_EQ(EngineClass("Component"),
              ScriptingArrayGetElementClass(getComponents(WrapperOf(*root), renderer, 0, 0, 0, 0, nullptr)));
    EXPECT_EQ("System.ArgumentException: Type cannot be null.",
              Raised([&] { getComponents(WrapperOf(*root), nullptr, 1, 1, 1, 0, nullptr); }));
}

// A list long enough keeps its array (the rest nulled); a shorter one gets
// a new array of exactly the matches; both count and bump the version.
TEST_F(ComponentSearchTest, ListsAreFilledInPlaceOrGivenANewArray)
{
    ScriptingObjectPtr renderer = TypeOfEngineClass("Renderer");
    ScriptingObjectPtr filler = WrapperOf(*root);
    // The search below finds three renderers, so 8 leaves room to spare and 2 is one short.
    for (const size_t capacity : {size_t(8), size_t(2)})
    {
        SCOPED_TRACE(capacity);
        ScriptingObjectPtr list = ScriptingObjectNew(&mrt::kListClass);
        mrt::ListObject* fields = static_cast<mrt::ListObject*>(list);
        ScriptingArrayPtr items = ScriptingArrayNew(EngineClass("Renderer"), sizeof(void*), capacity);
        // Each slot starts non-null, so the nulls checked later can come only from the fill.
        for (size_t i = 0; i < capacity; ++i)
            ScriptingArraySetRef(items, i, filler);
        fields->_items = static_cast<mrt::Array*>(items);
        // The old size is 1 and must become 3, not 4: matches replace the contents from index 0
        // and are not appended.
        fields->_size = 1;
        fields->_version = 7;
        EXPECT_EQ(nullptr, getComponents(WrapperOf(*root), renderer, 1, 1, 0, 0, list));
        EXPECT_EQ(3, fields->_size);
        EXPECT_EQ(8, fields->_version);
        if (capacity == 8)
        {
            EXPECT_EQ(items, fields->_items);
        }
        // With 8 the length stays 8, with 2 it becomes 3. This is an ASSERT because the reads
        // below index up to the third element.
        ASSERT_EQ(std::max<size_t>(capacity, 3), ScriptingArrayLength(fields->_items));
        EXPECT_EQ((std::vector<Object*>{rootRenderer, childRenderer, grandchildRenderer}),
                  Natives(fields->_items, 3));
        // Covers slots 3 to 7 for the capacity of 8; for 2 the new array has no tail and the loop
        // does not run.
        for (size_t i = 3; i < ScriptingArrayLength(fields->_items); ++i)
            EXPECT_EQ(nullptr, ScriptingArrayGetRef(fields->_items, i));
        // Once the array has room, a fill allocates no managed memory.
        const uint64_t allocations = mrt::GetThreadAllocationCount();
        // Now both arrays have room, even the one of exactly three. The wrappers exist from the
        // first fill, so they add no allocations either.
        getComponents(WrapperOf(*root), renderer, 1, 1, 0, 0, list);
        EXPECT_EQ(allocations, mrt::GetThreadAllocationCount());
        // The version moves again although the contents are the same.
        EXPECT_EQ(9, fields->_version);
    }
}

// One component: the first match of the object itself, null for none; the
// fast path writes it into the slot before the address it is given, and a
// destroyed this writes null there before raising.
TEST_F(ComponentSearchTest, OneComponentByTypeAndTheFastPath)
{
    const auto getComponent = Bound<ScriptingObjectPtr (*)(ScriptingObjectPtr, ScriptingObjectPtr)>(
        "OrvexEngine.GameObject::GetComponent(System.Type)");
    const auto gameObjectFast = Bound<FastPath>("OrvexEngine.GameObject::GetComponentFastPath(System.Type,System.IntPtr)");
    const auto componentFast = Bound<FastPath>("OrvexEngine.Component::GetComponentFastPath(System.Type,System.IntPtr)");
    // Comparing wrappers checks identity: the search must return the object's existing managed
    // wrapper.
    EXPECT_EQ(WrapperOf(rootEnemy), getComponent(WrapperOf(*root), Type(damageable)));
    EXPECT_EQ(nullptr, getComponent(WrapperOf(*root), TypeOfEngineClass("Camera")));
    // Inactive objects are searched too.
    EXPECT_EQ(WrapperOf(hiddenBase), getComponent(WrapperOf(*hidden), Type(base)));

    // value sits directly before end, both pointer sized, so the address of end is the slot end
    // that the fast path expects. value starts non-null so that a call that writes nothing is
    // noticed.
    struct Result
    {
        ScriptingObjectPtr value;
        void* end[1];
    } result{WrapperOf(*root), {}};
    gameObjectFast(WrapperOf(*child), TypeOfEngineClass("Renderer"), &result.end);
    EXPECT_EQ(WrapperOf(childRenderer), result.value);
    // Starting from a component searches its whole GameObject: the renderer leads to the Enemy
    // beside it, which matches as a Base.
    componentFast(WrapperOf(grandchildRenderer), Type(base), &result.end);
    EXPECT_EQ(WrapperOf(grandchildEnemy), result.value);
    componentFast(WrapperOf(grandchildRenderer), TypeOfEngineClass("Camera"), &result.end);
    EXPECT_EQ(nullptr, result.value);

    // The wrapper is taken first, because grandchild can't be dereferenced once the hierarchy is
    // destroyed.
    ScriptingObjectPtr gone = WrapperOf(*grandchild);
    DestroyGameObjectHierarchy(*grandchild);
    // The Camera search left null here, so the slot is refilled; otherwise the last check would
    // pass without any write.
    result.value = WrapperOf(*root);
    EXPECT_EQ(kNullReference, Raised([&] { gameObjectFast(gone, Type(base), &result.end); }));
    EXPECT_EQ(nullptr, result.value);
}
}
}
