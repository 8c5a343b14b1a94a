/*
 * Drives the runtime's core, from class lookup to collection and invocation, with a hand-built
 * image of class definitions. The definitions point at one another and at field, method, interface
 * and attribute tables, and the image lists the classes that can be found by name. Tests pick
 * methods by their index in those tables, so the order of entries matters. The runtime and the g_
 * counters are shared by the whole process; a test resets the counter it reads, and restarts the
 * runtime where it needs a class that was never constructed. Collection tests watch objects
 * through weak handles, which do not keep them alive.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Platform/CollectorSignals.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "tests/support/ScrubStack.h"

// A small image of compiled managed code: a base and a derived class with
// fields, virtual and interface methods, statics with a class constructor,
// a finaliser, a value type with a reference, and an attribute pair.
namespace
{
// The building block of the collection tests: next forms chains, value tells whether a node's
// memory is still its own, and payload takes an object of another class that a filtered walk must
// leave out.
struct Node : mrt::Object
{
    Node* next;
    mrt::Object* payload;
    int32_t value;
    static const mrt::ClassDef kClassDef;
};

// A value type, so it has no object header and lies directly inside whatever contains it.
struct Pair
{
    mrt::Object* first;
    int32_t second;
    static const mrt::ClassDef kClassDef;
};

// Puts a reference inside a value-type field, so the collector and the walks must look into the
// embedded Pair to reach its first.
struct Holder : mrt::Object
{
    Pair pair;
    static const mrt::ClassDef kClassDef;
};

// Its class definition lists no fields; legs is read by native code through the struct.
struct Animal : mrt::Object
{
    int32_t legs;
    static const mrt::ClassDef kClassDef;
};

// Adds no data, so a function written for Animal works on a Dog unchanged.
struct Dog : Animal
{
    static const mrt::ClassDef kClassDef;
};

struct Finalized : mrt::Object
{
    static const mrt::ClassDef kClassDef;
};

// Instances carry nothing of interest; the class is there for its static block and its class
// constructor.
struct Counters : mrt::Object
{
    // The layout of the block that ClassGetStatics returns. The definition's staticsSize is taken
    // from this struct, so the two stay equal.
    struct Statics
    {
        // A static reference, from which WalkFromStatics reaches the long list in the walk test.
        Node* root;
        // Set to 7 by the class constructor; another value means that a thread saw the block too
        // early.
        int32_t constructed;
    };
    static const mrt::ClassDef kClassDef;
};

// Declared ahead because the references run in circles: classes name the image, the image lists
// the classes, and the tables before them name interfaces and attributes.
extern const mrt::ClassDef kSpeakerInterface;
extern const mrt::ClassDef kMarkAttribute;
extern const mrt::ClassDef kMarkSubAttribute;
extern const mrt::ImageDef kTestImage;

// Counts finaliser calls. It is atomic because a finaliser may run on another thread, which is one
// of the things being tested.
std::atomic<int> g_Finalized{0};
// Stays true once set, as no test resets it.
std::atomic<bool> g_FinalizedOffMain{false};
// Set in SetUp, so it is the thread that runs the test bodies.
std::thread::id g_MainThread;

const mrt::FieldDef kNodeFields[] = {MRT_FIELD(Node, next), MRT_FIELD(Node, payload), MRT_FIELD(Node, value)};
// Written out by hand because the offsets count from the start of a boxed object while offsetof
// counts from the bare struct. With the 16-byte header, first is at 16 + 0 = 16 and second at 16 +
// 8 = 24.
const mrt::FieldDef kPairFields[] = {
    mrt::FieldDef{"first", mrt::TypeOf<mrt::Object*>(), 16 + static_cast<int32_t>(offsetof(Pair, first)),
                  mrt::kFieldAttrPublic, nullptr},
    mrt::FieldDef{"second", mrt::TypeOf<int32_t>(), 16 + static_cast<int32_t>(offsetof(Pair, second)),
                  mrt::kFieldAttrPublic, nullptr}};
const mrt::FieldDef kHolderFields[] = {MRT_FIELD(Holder, pair)};

// Instance methods take their receiver as the first parameter, which is not counted among the
// managed parameters: "Legs" is invoked with no argument array.
int32_t Animal_Legs(Animal* self)
{
    return self->legs;
}
mrt::String* Animal_Speak(Animal*)
{
    return mrt::StringNew("...");
}
mrt::String* Dog_Speak(Dog*)
{
    return mrt::StringNew("woof");
}
// Despite its name this is not Animal's "Add": it sits in kDogExtraMethods, while Animal's entry
// runs Animal_AddBase. For 3 and 4 the results are 7 and 12, so a mix-up shows.
int32_t Animal_Add(int32_t a, int32_t b)
{
    return a + b;
}
int32_t Animal_AddBase(int32_t a, int32_t b)
{
    return a * b;
}
float Animal_Scale(float value, bool twice)
{
    return twice ? value * 2 : value;
}
// Combines a by-reference parameter with a value type passed by value, the two cases where an
// invoker must treat its argument pointers differently.
void Animal_Out(int32_t& result, Pair pair)
{
    result = pair.second + 1;
}
// The message is converted to UTF-8 and built into a new exception, so the test checks the text
// after a trip both ways.
void Animal_Throw(mrt::String* message)
{
    mrt::RaiseByName("System", "ArgumentException", mrt::StringToUtf8(message).c_str());
}
int32_t Animal_Nested(int32_t depth);
// Native code below a managed call failing the C++ way.
void Animal_RunOutOfMemory()
{
    throw std::bad_alloc();
}
void Animal_FailNatively()
{
    throw std::runtime_error("native failure");
}
void Counters_Construct();

// Lists of classes end with a null pointer, as no count goes with them in the definition.
const mrt::ClassDef* const kMarkOnly[] = {&kMarkAttribute, nullptr};
const mrt::ClassDef* const kMarkSubOnly[] = {&kMarkSubAttribute, nullptr};
const mrt::ClassDef* const kSpeaker[] = {&kSpeakerInterface, nullptr};

// The abstract declaration has no code and serves as the key from which an object's implementation
// is found.
const mrt::MethodDef kSpeakerMethods[] = {
    mrt::MethodWithoutCode<mrt::String*()>("Speak", mrt::kMethodAttrPublic | mrt::kMethodAttrVirtual |
                                                         mrt::kMethodAttrAbstract)};
// Tests refer to these entries by index, from 0 for "Legs" to 9 for "FailNatively". New methods
// belong at the end, or the indices in the tests must change too.
const mrt::MethodDef kAnimalMethods[] = {
    mrt::InstanceMethod<&Animal_Legs>("Legs"),
    mrt::InstanceMethod<&Animal_Speak>("Speak", mrt::kMethodAttrPublic | mrt::kMethodAttrVirtual),
    mrt::StaticMethod<&Animal_AddBase>("Add"),
    mrt::StaticMethod<&Animal_Scale>("Scale"),
    mrt::StaticMethod<&Animal_Out>("Out"),
    mrt::StaticMethod<&Animal_Throw>("Throw"),
    mrt::StaticMethod<&Animal_Nested>("Nested"),
    mrt::MethodWithoutCode<void()>("Missing", mrt::kMethodAttrPublic | mrt::kMethodAttrStatic),
    mrt::StaticMethod<&Animal_RunOutOfMemory>("RunOutOfMemory"),
    mrt::StaticMethod<&Animal_FailNatively>("FailNatively"),
};
// The one-parameter "Add" shares its name with Animal's two-parameter one, so a search has to look
// at the count. "Generic" is marked as an open generic definition by the last argument. "Speak"
// repeats Animal's name, signature and flags and so overrides it.
const mrt::MethodDef kDogMethods[] = {
    mrt::MethodWithoutCode<int32_t(int32_t)>("Add", mrt::kMethodAttrPublic | mrt::kMethodAttrStatic),
    mrt::MethodWithoutCode<void(mrt::Object*)>("Generic", mrt::kMethodAttrPublic, nullptr, true),
    mrt::InstanceMethod<&Dog_Speak>("Speak", mrt::kMethodAttrPublic | mrt::kMethodAttrVirtual),
};
// Belongs to no class definition, so a search by name cannot find it; it is invoked directly
// through its entry.
const mrt::MethodDef kDogExtraMethods[] = {mrt::StaticMethod<&Animal_Add>("Add")};

const mrt::FieldDef kCountersFields[] = {MRT_STATIC_FIELD(Counters::Statics, root),
                                         MRT_STATIC_FIELD(Counters::Statics, constructed)};

// Records both that it ran and whether it ran on a thread other than the test's own.
void FinalizeObject(mrt::Object*)
{
    g_Finalized.fetch_add(1);
    if (std::this_thread::get_id() != g_MainThread)
        g_FinalizedOffMain.store(true);
}

// Calls itself through the runtime until depth reaches 0, where it raises. Depth 2 therefore gives
// three nested frames, for 2, 1 and 0, and the exception passes through an out slot at each level
// on its way up.
int32_t Animal_Nested(int32_t depth)
{
    if (depth == 0)
        mrt::RaiseByName("System", "InvalidOperationException", "deep");
    // Asks for one parameter and no flags, the search that managed callers would make, rather than
    // using the table entry directly.
    const mrt::MethodDef* self = mrt::ClassFindMethod(&Animal::kClassDef, "Nested", 1, 0);
    int32_t next = depth - 1;
    void* arguments[] = {&next};
    mrt::Object* exception = nullptr;
    mrt::Object* result = mrt::Invoke(self, nullptr, arguments, &exception);
    // Raises the same object again, so its class and the frames gathered so far are kept for the
    // outer levels.
    if (exception != nullptr)
        mrt::Raise(exception);
    return *static_cast<int32_t*>(mrt::Unbox(result));
}

std::atomic<int> g_CountersConstructed{0};
// The pause comes before the write, so other threads have about 20 milliseconds in which to ask
// for the statics while they are still unset. They must wait for the value 7.
void Counters_Construct()
{
    g_CountersConstructed.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Asks for the statics of the class being constructed. On the constructing thread this has to
    // answer at once; waiting for the constructor to end would wait for itself.
    auto* statics = static_cast<Counters::Statics*>(mrt::ClassGetStatics(&Counters::kClassDef));
    statics->constructed = 7;
}

std::atomic<int> g_BrokenConstructed{0};
// Fails each time it runs, so a count of 1 after several uses proves that the runtime remembers
// the failure.
void Broken_Construct()
{
    g_BrokenConstructed.fetch_add(1);
    mrt::RaiseByName("System", "InvalidOperationException", "no configuration");
}
// Is not listed in the test image and is reached by address alone. It has a static block so that
// ClassGetStatics is a real use of it.
const mrt::ClassDef kBroken = {.nameSpace = "Test",
                               .name = "Broken",
                               .parent = &mrt::kObjectClass,
                               .elementType = mrt::kTypeClass,
                               .instanceSize = 16,
                               .staticsSize = 8,
                               .classConstructor = &Broken_Construct};
}

const mrt::ClassDef Node::kClassDef = {.nameSpace = "Test",
                                       .name = "Node",
                                       .parent = &mrt::kObjectClass,
                                       .flags = mrt::kTypeAttrPublic,
                                       .elementType = mrt::kTypeClass,
                                       .instanceSize = sizeof(Node),
                                       .fields = kNodeFields,
                                       .fieldCount = MRT_COUNT(kNodeFields),
                                       .image = &kTestImage};
// The instance size is that of the boxed form, header included: 16 + 16 = 32 bytes.
// ClassGetStorageSize must give the bare 16.
const mrt::ClassDef Pair::kClassDef = {.nameSpace = "Test",
                                       .name = "Pair",
                                       .parent = &mrt::kValueTypeClass,
                                       .flags = mrt::kTypeAttrPublic | mrt::kTypeAttrSealed,
                                       .elementType = mrt::kTypeValueType,
                                       .instanceSize = 16 + sizeof(Pair),
                                       .fields = kPairFields,
                                       .fieldCount = MRT_COUNT(kPairFields),
                                       .image = &kTestImage};
const mrt::ClassDef Holder::kClassDef = {.nameSpace = "Test",
                                         .name = "Holder",
                                         .parent = &mrt::kObjectClass,
                                         .elementType = mrt::kTypeClass,
                                         .instanceSize = sizeof(Holder),
                                         .fields = kHolderFields,
                                         .fieldCount = MRT_COUNT(kHolderFields),
                                         .image = &kTestImage};
// Dog inherits the interface listed here. The attribute, in contrast, counts for this class alone.
const mrt::ClassDef Animal::kClassDef = {.nameSpace = "Test",
                                         .name = "Animal",
                                         .parent = &mrt::kObjectClass,
                                         .flags = mrt::kTypeAttrPublic,
                                         .elementType = mrt::kTypeClass,
                                         .instanceSize = sizeof(Animal),
                                         .methods = kAnimalMethods,
                                         .methodCount = MRT_COUNT(kAnimalMethods),
                                         .interfaces = kSpeaker,
                                         .attributes = kMarkOnly,
                                         .image = &kTestImage};
// Names no interfaces of its own and carries only the derived attribute, which the subclass and
// attribute tests both depend on.
const mrt::ClassDef Dog::kClassDef = {.nameSpace = "Test",
                                      .name = "Dog",
                                      .parent = &Animal::kClassDef,
                                      .flags = mrt::kTypeAttrPublic,
                                      .elementType = mrt::kTypeClass,
                                      .instanceSize = sizeof(Dog),
                                      .methods = kDogMethods,
                                      .methodCount = MRT_COUNT(kDogMethods),
                                      .attributes = kMarkSubOnly,
                                      .image = &kTestImage};
// The finaliser is what sets objects of this class apart: after they become unreachable, one more
// step is due before they are done with.
const mrt::ClassDef Finalized::kClassDef = {.nameSpace = "Test",
                                            .name = "Finalized",
                                            .parent = &mrt::kObjectClass,
                                            .elementType = mrt::kTypeClass,
                                            .instanceSize = sizeof(Finalized),
                                            .finalizer = &FinalizeObject,
                                            .image = &kTestImage};
const mrt::ClassDef Counters::kClassDef = {.nameSpace = "Test",
                                           .name = "Counters",
                                           .parent = &mrt::kObjectClass,
                                           .elementType = mrt::kTypeClass,
                                           .instanceSize = sizeof(Counters),
                                           .fields = kCountersFields,
                                           .fieldCount = MRT_COUNT(kCountersFields),
                                           .staticsSize = sizeof(Counters::Statics),
                                           .classConstructor = &Counters_Construct,
                                           .image = &kTestImage};
namespace
{
const mrt::ClassDef kSpeakerInterface = {.nameSpace = "Test",
                                         .name = "ISpeaker",
                                         .flags = mrt::kTypeAttrPublic | mrt::kTypeAttrInterface |
                                                  mrt::kTypeAttrAbstract,
                                         .elementType = mrt::kTypeClass,
                                         .instanceSize = 16,
                                         .methods = kSpeakerMethods,
                                         .methodCount = MRT_COUNT(kSpeakerMethods),
                                         .image = &kTestImage};
const mrt::ClassDef kMarkAttribute = {.nameSpace = "Test",
                                      .name = "MarkAttribute",
                                      .parent = &mrt::kAttributeClass,
                                      .elementType = mrt::kTypeClass,
                                      .instanceSize = 16,
                                      .image = &kTestImage};
const mrt::ClassDef kMarkSubAttribute = {.nameSpace = "Test",
                                         .name = "MarkSubAttribute",
                                         .parent = &kMarkAttribute,
                                         .elementType = mrt::kTypeClass,
                                         .instanceSize = 16,
                                         .image = &kTestImage};
// Is in the image's list but marked as nested, so a search by namespace and name has to pass over
// it.
const mrt::ClassDef kInner = {.nameSpace = "Test",
                              .name = "Inner",
                              .parent = &mrt::kObjectClass,
                              .elementType = mrt::kTypeClass,
                              .instanceSize = 16,
                              .nestedIn = &Animal::kClassDef,
                              .image = &kTestImage};
// The classes that ClassFromName can search in this image. A definition that is left out still
// works by address.
const mrt::ClassDef* const kTestClasses[] = {&Node::kClassDef,     &Pair::kClassDef,      &Holder::kClassDef,
                                             &Animal::kClassDef,   &Dog::kClassDef,       &Finalized::kClassDef,
                                             &Counters::kClassDef, &kSpeakerInterface,    &kMarkAttribute,
                                             &kMarkSubAttribute,   &kInner};
const mrt::ImageDef kTestImage = {"Test.dll", kTestClasses, sizeof(kTestClasses) / sizeof(kTestClasses[0])};
}

class ManagedRuntimeCore : public ::testing::Test
{
protected:
    // Runs before each test, so registering the image and initialising have to tolerate
    // repetition. The image is registered before Initialize is called.
    void SetUp() override
    {
        g_MainThread = std::this_thread::get_id();
        mrt::RegisterImage(&kTestImage);
        mrt::Initialize("Test Root Domain");
    }
};

namespace
{
// Allocates in a frame of its own so that no stale copy of the pointer stays
// in this frame; answers a weak handle to the object.
__attribute__((noinline)) uint32_t WeakToGarbage(const mrt::ClassDef* klass)
{
    // A weak handle does not hold its target, so once this returns nothing is meant to refer to
    // the object.
    return mrt::HandleNewWeak(mrt::ObjectNew(klass));
}

// Clears what earlier calls left on the stack first, since an old pointer there could keep an
// object alive and make a test for garbage fail by chance.
void CollectHard()
{
    orvex::test::ScrubStack();
    mrt::Collect();
    mrt::Collect();
}
}

TEST_F(ManagedRuntimeCore, ClassLookupFollowsNamesExactly)
{
    const mrt::ImageDef* image = mrt::OpenImage("Test.dll");
    // Lookup hands back the registered definition itself, so identity can be compared here and in
    // the class checks below.
    ASSERT_EQ(&kTestImage, image);
    EXPECT_EQ(&Dog::kClassDef, mrt::ClassFromName(image, "Test", "Dog"));
    EXPECT_EQ(nullptr, mrt::ClassFromName(image, "Test", "dog"));
    EXPECT_EQ(nullptr, mrt::ClassFromName(image, "test", "Dog"));
    EXPECT_EQ(nullptr, mrt::ClassFromName(image, "Test", "Inner")) << "nested classes are not found";
    EXPECT_EQ(nullptr, mrt::OpenImage("Missing.dll"));
    EXPECT_EQ(&mrt::kInt32Class, mrt::ClassFromName(mrt::GetCorlib(), "System", "Int32"));
    // The name of a generic class includes its parameter count. The core library can be opened by
    // file name as well as through GetCorlib.
    EXPECT_EQ(&mrt::kListClass, mrt::ClassFromName(mrt::OpenImage("mscorlib.dll"), "System.Collections.Generic",
                                                   "List`1"));
}

// Two different relations: the subclass test follows parents and interfaces and counts a class as
// its own subclass, while the attribute test accepts the exact attribute class only.
TEST_F(ManagedRuntimeCore, SubclassAndExactAttributeTests)
{
    EXPECT_TRUE(mrt::ClassIsSubclassOf(&Dog::kClassDef, &Dog::kClassDef));
    EXPECT_TRUE(mrt::ClassIsSubclassOf(&Dog::kClassDef, &Animal::kClassDef));
    EXPECT_TRUE(mrt::ClassIsSubclassOf(&Dog::kClassDef, &kSpeakerInterface)) << "interfaces of a base count";
    EXPECT_TRUE(mrt::ClassIsSubclassOf(&mrt::kInt32Class, &mrt::kObjectClass));
    EXPECT_FALSE(mrt::ClassIsSubclassOf(&Animal::kClassDef, &Dog::kClassDef));
    EXPECT_TRUE(mrt::ClassHasAttribute(&Animal::kClassDef, &kMarkAttribute));
    // Neither route leads to the attribute: it is not inherited from Animal, which has it, nor
    // matched through MarkSubAttribute, which derives from it.
    EXPECT_FALSE(mrt::ClassHasAttribute(&Dog::kClassDef, &kMarkAttribute)) << "only a subclass of it is applied";
}

TEST_F(ManagedRuntimeCore, MethodSearchFlagsAndParameterCounts)
{
    struct Case
    {
        const mrt::ClassDef* klass;
        const char* name;
        // The number of parameters wanted, with -1 for any number.
        int count;
        // The rows use 1 for instance methods, 2 for static ones, 4 for methods without parameters
        // and 8 to leave out the base classes; 0 sets no limit.
        int flags;
        const mrt::MethodDef* expected;
    };
    // Expected results are table entries, so a row also shows which class the search stopped at.
    // For "Add" with any count, Dog's own entry comes before Animal's.
    const Case cases[] = {
        // Two parameters: skips Dog's one-parameter Add, finds the base's.
        {&Dog::kClassDef, "Add", 2, 0, &kAnimalMethods[2]},
        {&Dog::kClassDef, "Add", 1, 0, &kDogMethods[0]},
        {&Dog::kClassDef, "Add", -1, 0, &kDogMethods[0]},
        {&Dog::kClassDef, "Add", 2, 8, nullptr},  // not in the bases
        {&Dog::kClassDef, "Legs", -1, 2, nullptr}, // static only
        {&Dog::kClassDef, "Legs", -1, 1, &kAnimalMethods[0]},
        {&Dog::kClassDef, "Add", -1, 1, nullptr},  // instance only
        {&Animal::kClassDef, "Scale", -1, 4, nullptr},  // no parameters only
        {&Dog::kClassDef, "Generic", -1, 0, nullptr},   // open generic definitions are never found
        {&Dog::kClassDef, "add", -1, 0, nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, mrt::ClassFindMethod(c.klass, c.name, c.count, c.flags))
            << c.klass->name << "." << c.name << "/" << c.count << " flags " << c.flags;
    // The entry was built without being told its class, so the runtime has to supply the owner.
    EXPECT_EQ(&Animal::kClassDef, mrt::MethodGetClass(&kAnimalMethods[2]));
}

TEST_F(ManagedRuntimeCore, StorageSizesAndTypeNames)
{
    // A reference is stored as a pointer of 8 bytes whatever the size of the object, which is why
    // Dog gives 8, while a value type takes up its bare size.
    EXPECT_EQ(0u, mrt::ClassGetStorageSize(&mrt::kVoidClass));
    EXPECT_EQ(1u, mrt::ClassGetStorageSize(&mrt::kBooleanClass));
    EXPECT_EQ(2u, mrt::ClassGetStorageSize(&mrt::kCharClass));
    EXPECT_EQ(4u, mrt::ClassGetStorageSize(&mrt::kSingleClass));
    EXPECT_EQ(8u, mrt::ClassGetStorageSize(&mrt::kDoubleClass));
    EXPECT_EQ(sizeof(Pair), mrt::ClassGetStorageSize(&Pair::kClassDef));
    EXPECT_EQ(8u, mrt::ClassGetStorageSize(&Dog::kClassDef));
    // A by-reference type adds "&" and an array adds "[]" to the full name of the underlying type.
    EXPECT_EQ("System.Int32&", mrt::TypeGetName(mrt::TypeOf<int32_t&>()));
    EXPECT_EQ("Test.Node[]", mrt::TypeGetName(mrt::TypeOf<mrt::ArrayOf<Node*>*>()));
    EXPECT_EQ(mrt::kTypeSzArray, mrt::TypeGetKind(mrt::TypeOf<mrt::ArrayOf<Node*>*>()));
    EXPECT_EQ(mrt::kTypeValueType, mrt::TypeGetKind(mrt::TypeOf<Pair>()));
    EXPECT_EQ(mrt::kTypeString, mrt::TypeGetKind(mrt::TypeOf<mrt::String*>()));
    // One type object per class, and back.
    mrt::Object* type = mrt::TypeObjectOf(&Dog::kClassDef);
    // Identity matters because code compares type objects by pointer.
    EXPECT_EQ(type, mrt::TypeObjectOf(&Dog::kClassDef));
    EXPECT_EQ(&Dog::kClassDef, mrt::ClassFromTypeObject(type));
    EXPECT_EQ(nullptr, mrt::ClassFromTypeObject(nullptr));
}

TEST_F(ManagedRuntimeCore, StringsKeepTheirLayoutAndTextBeyondTheBasicPlane)
{
    const char* text = "a\xC3\xA9\xF0\x9F\x98\x80";  // a, e acute, U+1F600
    mrt::String* string = mrt::StringNew(text);
    ASSERT_NE(nullptr, string);
    EXPECT_EQ(&mrt::kStringClass, string->klass);
    // The length is a 32-bit count of UTF-16 units right after the 16-byte header: 1 + 1 + 2 = 4
    // for this text.
    EXPECT_EQ(4, *reinterpret_cast<int32_t*>(reinterpret_cast<char*>(string) + 16)) << "a surrogate pair is two units";
    EXPECT_EQ(0xD83D, string->chars[2]);
    // The terminator lies after the last counted unit and is not part of the length.
    EXPECT_EQ(0, string->chars[4]) << "terminating zero unit";
    EXPECT_EQ(text, mrt::StringToUtf8(string));
    // ASCII runs between other characters, both ways.
    const char* mixed = "ab\xC3\xA9" "cd\xF0\x9F\x98\x80" "ef";
    EXPECT_EQ(mixed, mrt::StringToUtf8(mrt::StringNew(mixed)));
    // Two letters, one accented letter, two letters, a surrogate pair and two letters make 2 + 1 +
    // 2 + 2 + 2 = 9 units, and "c" comes at index 3.
    EXPECT_EQ(9, mrt::StringNew(mixed)->length);
    EXPECT_EQ(u'c', mrt::StringNew(mixed)->chars[3]);
    EXPECT_EQ("", mrt::StringToUtf8(mrt::StringNew("")));
    EXPECT_EQ("", mrt::StringToUtf8(nullptr));
    // A bad byte in the middle gives a null string and raises nothing, so callers have to check
    // the result.
    EXPECT_EQ(nullptr, mrt::StringNew("a\xFF" "b")) << "malformed UTF-8";
    // The length is in bytes: 4 takes "ab" and half of a four-byte sequence. Being cut at the end
    // is forgiven, unlike a bad byte further in.
    EXPECT_EQ("ab", mrt::StringToUtf8(mrt::StringNewLength("ab\xF0\x9F", 4))) << "a cut-off sequence is dropped";
    const char16_t lone[] = {u'x', 0xD800};
    // The whole conversion gives an empty result; even the valid "x" before the surrogate is not
    // kept.
    EXPECT_EQ("", mrt::StringToUtf8(mrt::StringNewUtf16(lone, 2))) << "an unpaired surrogate is illegal";
}

TEST_F(ManagedRuntimeCore, ArraysHaveTheirLayoutAndRefuseOverflowingLengths)
{
    mrt::Array* array = mrt::ArrayNew(&mrt::kInt32Class, 5);
    // The length is read as 32 bits at offset 24 and the elements begin at offset 32. Code that
    // computes element addresses itself depends on both.
    EXPECT_EQ(5u, *reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(array) + 24));
    EXPECT_EQ(reinterpret_cast<char*>(array) + 32, mrt::ArrayData(array));
    EXPECT_EQ(4u, mrt::ArrayClassElementSize(array->klass));
    // An element class has one array class, so arrays of the same kind can be compared by their
    // klass pointer.
    EXPECT_EQ(array->klass, mrt::ArrayClassOf(&mrt::kInt32Class));
    EXPECT_STREQ("Int32[]", array->klass->name);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(0, reinterpret_cast<int32_t*>(mrt::ArrayData(array))[i]);
    // Both powers of two have 32 low bits of zero, so a length cut to 32 bits would pass as 0 and
    // give an empty array. The check has to come before any narrowing.
    for (int64_t length : {int64_t(-1), int64_t(1) << 32, int64_t(1) << 40})
    {
        try
        {
            mrt::ArrayNew(&mrt::kDoubleClass, length);
            // Reached only if no exception was raised.
            ADD_FAILURE() << "length " << length << " was accepted";
        }
        catch (const mrt::ManagedException& exception)
        {
            EXPECT_EQ(&mrt::kOverflowExceptionClass, exception.Get()->klass);
            EXPECT_EQ("Arithmetic operation resulted in an overflow.", mrt::ExceptionGetMessage(exception.Get()));
        }
    }
}

TEST_F(ManagedRuntimeCore, StrongHandlesKeepAndWeakHandlesClear)
{
    const uint32_t weak = WeakToGarbage(&Node::kClassDef);
    Node* kept = static_cast<Node*>(mrt::ObjectNew(&Node::kClassDef));
    kept->value = 42;
    const uint32_t strong = mrt::HandleNew(kept);
    const uint32_t weakToKept = mrt::HandleNewWeak(kept);
    // Drops this frame's own reference, so that from here on the strong handle is what keeps the
    // node.
    kept = nullptr;
    CollectHard();
    EXPECT_EQ(nullptr, mrt::HandleGetTarget(weak));
    Node* target = static_cast<Node*>(mrt::HandleGetTarget(strong));
    ASSERT_NE(nullptr, target);
    EXPECT_EQ(42, target->value);
    // A weak handle still answers while something else keeps its target, and gives the same
    // address as the strong one.
    EXPECT_EQ(target, mrt::HandleGetTarget(weakToKept));
    mrt::HandleFree(strong);
    mrt::HandleFree(strong);  // not in use any more: nothing
    EXPECT_EQ(nullptr, mrt::HandleGetTarget(strong));
    // Zero stands for no handle and can be asked about without an error.
    EXPECT_EQ(nullptr, mrt::HandleGetTarget(0));
    mrt::HandleFree(weak);
    mrt::HandleFree(weakToKept);
}

TEST_F(ManagedRuntimeCore, StackAndReferenceFieldsKeepObjects)
{
    // Reached only from this frame, through a field, a value-type field and
    // a reference array's element.
    Node* local = static_cast<Node*>(mrt::ObjectNew(&Node::kClassDef));
    // The second node is held by the first one's field alone, which makes the field the thing
    // under test.
    local->next = static_cast<Node*>(mrt::ObjectNew(&Node::kClassDef));
    local->next->value = 7;
    Holder* holder = static_cast<Holder*>(mrt::ObjectNew(&Holder::kClassDef));
    // The string is reachable only through the Pair inside the Holder.
    holder->pair.first = mrt::StringNew("in a value");
    mrt::Array* array = mrt::ArrayNew(&Node::kClassDef, 1);
    reinterpret_cast<Node**>(mrt::ArrayData(array))[0] = static_cast<Node*>(mrt::ObjectNew(&Node::kClassDef));
    // Weak handles tell whether the objects survived without helping them to.
    const uint32_t weakNext = mrt::HandleNewWeak(local->next);
    const uint32_t weakElement = mrt::HandleNewWeak(reinterpret_cast<Node**>(mrt::ArrayData(array))[0]);
    for (int i = 0; i < 20000; ++i)
        mrt::ArrayNew(&mrt::kByteClass, 64);  // garbage, to reuse freed memory
    CollectHard();
    EXPECT_NE(nullptr, mrt::HandleGetTarget(weakNext));
    EXPECT_NE(nullptr, mrt::HandleGetTarget(weakElement));
    // Each holder is read after the collection, so that an optimising
    // compiler keeps it in this frame through it.
    EXPECT_EQ(7, local->next->value);
    EXPECT_EQ("in a value", mrt::StringToUtf8(static_cast<mrt::String*>(holder->pair.first)));
    EXPECT_EQ(mrt::HandleGetTarget(weakElement), reinterpret_cast<Node**>(mrt::ArrayData(array))[0]);
}

TEST_F(ManagedRuntimeCore, FinalizerRunsOnceOnTheThreadThatAsks)
{
    // Other tests share this counter, so it starts again from zero here.
    g_Finalized.store(0);
    const uint32_t weak = WeakToGarbage(&Finalized::kClassDef);
    // This finds the object dead and clears its weak handle, but does not run the finaliser, which
    // waits until RunPendingFinalizers is called.
    CollectHard();
    EXPECT_EQ(0, g_Finalized.load()) << "collection leaves finalisers pending";
    EXPECT_EQ(nullptr, mrt::HandleGetTarget(weak));
    // The return value is the number run. It is checked as at least 1, while the counter below is
    // exact for this class.
    EXPECT_GE(mrt::RunPendingFinalizers(), 1u);
    EXPECT_EQ(1, g_Finalized.load());
    // A second round over the same object: it has had its finaliser, so nothing may be queued for
    // it again.
    CollectHard();
    mrt::RunPendingFinalizers();
    EXPECT_EQ(1, g_Finalized.load()) << "a finaliser runs once";
    EXPECT_FALSE(g_FinalizedOffMain.load());
    mrt::HandleFree(weak);
}

TEST_F(ManagedRuntimeCore, ObjectsWaitingToBeHandedOutSurviveCollections)
{
    // This thread's first small object leaves the rest of a block waiting for
    // it; collections must neither reclaim those nor give them to another
    // thread, which would then share them with this one.
    Node* first = static_cast<Node*>(mrt::ObjectNew(&Node::kClassDef));
    first->value = -1;
    // The handle takes over from the local variable, which is cleared so that the frame does not
    // keep the node as well.
    const uint32_t keepFirst = mrt::HandleNew(first);
    first = nullptr;
    CollectHard();
    uint32_t chain = 0;
    std::thread other([&chain] {
        // The new thread attaches before it allocates and detaches when it has finished with
        // managed objects.
        mrt::Thread* thread = mrt::ThreadAttach();
        Node* head = nullptr;
        for (int i = 0; i < 20000; ++i)
        {
            Node* node = static_cast<Node*>(mrt::ObjectNew(&Node::kClassDef));
            node->value = i;
            node->next = head;
            head = node;
            // Collects at 0, 4000, 8000, 12000 and 16000, while the growing list is held by this
            // thread's stack alone.
            if (i % 4000 == 0)
                mrt::Collect();
        }
        // Made before the thread detaches, so the list passes from its stack to a handle and
        // outlives the thread. The test reads the handle number after the join.
        chain = mrt::HandleNew(head);
        mrt::ThreadDetach(thread);
    });
    other.join();
    CollectHard();  // the finished thread's waiting objects are garbage now
    std::vector<uint32_t> mine;
    for (int i = 0; i < 500; ++i)
    {
        Node* node = static_cast<Node*>(mrt::ObjectNew(&Node::kClassDef));
        // Fresh objects come zeroed, even when their memory held something else before.
        EXPECT_EQ(nullptr, node->next) << "handed out cleared";
        // These values lie far above the other thread's 0 to 19999, so an object given to both
        // threads shows up as a wrong value in one of the two checks.
        node->value = 1000000 + i;
        mine.push_back(mrt::HandleNew(node));
    }
    // Nodes were put in front, so the list runs from 19999 down to 0. Ending at -1 proves that
    // none is missing.
    int expected = 19999;
    for (Node* n = static_cast<Node*>(mrt::HandleGetTarget(chain)); n != nullptr; n = n->next, --expected)
        ASSERT_EQ(expected, n->value);
    EXPECT_EQ(-1, expected);
    EXPECT_EQ(-1, static_cast<Node*>(mrt::HandleGetTarget(keepFirst))->value);
    for (size_t i = 0; i < mine.size(); ++i)
        EXPECT_EQ(1000000 + static_cast<int>(i), static_cast<Node*>(mrt::HandleGetTarget(mine[i]))->value);
    for (uint32_t handle : mine)
        mrt::HandleFree(handle);
    mrt::HandleFree(chain);
    mrt::HandleFree(keepFirst);
}

// Threads taking turns on an engine lock and allocating while they hold it:
// when a collection stops the holder, the others are waiting on the lock and
// must still answer the collector's stop signal.
TEST_F(ManagedRuntimeCore, WaitersOnALockHeldAcrossAllocationsLetCollectionsThrough)
{
    std::mutex shared;
    Node* head = nullptr;  // under the lock; reachable from the holder's stack while it allocates
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&] {
            mrt::Thread* thread = mrt::ThreadAttach();
            for (int i = 0; i < 3000; ++i)
            {
                // Taken before the allocation and held to the end of the round, so a collection
                // that starts inside ObjectNew finds this thread owning the lock.
                orvex::platform::CollectorSafeLock<std::mutex> lock(shared);
                Node* node = static_cast<Node*>(mrt::ObjectNew(&Node::kClassDef));
                node->value = i;
                // Starts a new list at every hundredth round of a thread, which drops the old one
                // and gives the collector real garbage.
                node->next = (i % 100 == 0) ? nullptr : head;
                head = node;
            }
            mrt::ThreadDetach(thread);
        });
    // Collects from a thread that never takes the lock, so collections hit the others at arbitrary
    // points. It stops after 200 rounds or when the allocating threads are done.
    std::thread collector([&] {
        mrt::Thread* thread = mrt::ThreadAttach();
        for (int i = 0; i < 200 && !done.load(); ++i)
        {
            mrt::Collect();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        mrt::ThreadDetach(thread);
    });
    for (std::thread& thread : threads)
        thread.join();
    done.store(true);
    collector.join();
    // The threads above have detached, which leaves the test's own thread.
    EXPECT_EQ(1u, mrt::GetAttachedThreadCount());
}

TEST_F(ManagedRuntimeCore, FourThreadsAllocateDuringCollections)
{
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&failed, t] {
            mrt::Thread* thread = mrt::ThreadAttach();
            Node* head = nullptr;
            for (int i = 0; i < 50000; ++i)
            {
                Node* node = static_cast<Node*>(mrt::ObjectNew(&Node::kClassDef));
                node->value = i;
                // Begins a new list at every multiple of 1000. The last one starts at 49000, so
                // the list checked afterwards runs from 49999 down to 49000.
                node->next = (i % 1000 == 0) ? nullptr : head;
                head = node;
                // Only the first thread collects, at ten points from 0 to 45000. The main thread
                // adds ten more, so requests from two threads can meet.
                if (i % 5000 == 0 && t == 0)
                    mrt::Collect();
            }
            int expected = 49999;
            // A node that was freed too early and handed out again would carry another number and
            // break the countdown.
            for (Node* n = head; n != nullptr; n = n->next, --expected)
                if (n->value != expected)
                    failed.store(true);
            mrt::ThreadDetach(thread);
        });
    // Runs while the threads are still allocating; joining first would take away the overlap being
    // tested.
    for (int i = 0; i < 10; ++i)
        mrt::Collect();
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_FALSE(failed.load());
    EXPECT_EQ(1u, mrt::GetAttachedThreadCount()) << "only the main thread stays attached";
}

TEST_F(ManagedRuntimeCore, InvokersPassArgumentsAndBoxResults)
{
    int32_t a = 3, b = 4;
    // For value types each entry points at the argument's value, and the invoker reads it with the
    // parameter's type.
    void* addArguments[] = {&a, &b};
    mrt::Object* exception = nullptr;
    // The result comes back as a new boxed object, so it has to be unboxed with the type that the
    // method returns.
    mrt::Object* sum = mrt::Invoke(&kDogExtraMethods[0], nullptr, addArguments, &exception);
    ASSERT_EQ(nullptr, exception);
    EXPECT_EQ(&mrt::kInt32Class, sum->klass);
    EXPECT_EQ(7, *static_cast<int32_t*>(mrt::Unbox(sum)));

    float value = 1.5f;
    int32_t twice = 1;  // a boolean argument lives in a 32-bit slot
    void* scaleArguments[] = {&value, &twice};
    EXPECT_EQ(3.0f, *static_cast<float*>(mrt::Unbox(mrt::Invoke(&kAnimalMethods[3], nullptr, scaleArguments,
                                                                &exception))));

    int32_t result = 0;
    // A value type is passed by the address of the bare struct, without a header: 41 goes in and
    // the method writes 42 through the reference.
    Pair pair{nullptr, 41};
    void* outArguments[] = {&result, &pair};
    // A method that returns nothing gives null, so null alone does not mean failure; the exception
    // slot tells.
    EXPECT_EQ(nullptr, mrt::Invoke(&kAnimalMethods[4], nullptr, outArguments, &exception));
    EXPECT_EQ(42, result) << "by-reference parameters write through";

    Dog* dog = static_cast<Dog*>(mrt::ObjectNew(&Dog::kClassDef));
    dog->legs = 4;
    // The receiver is passed separately from the arguments, and an object of a derived class will
    // do.
    EXPECT_EQ(4, *static_cast<int32_t*>(mrt::Unbox(mrt::Invoke(&kAnimalMethods[0], dog, nullptr, &exception))));
}

// Resolving a method for an object gives the entry of the most derived implementation, and Invoke
// is then handed that entry.
TEST_F(ManagedRuntimeCore, VirtualAndInterfaceMethodsFindTheOverride)
{
    Dog* dog = static_cast<Dog*>(mrt::ObjectNew(&Dog::kClassDef));
    Animal* animal = static_cast<Animal*>(mrt::ObjectNew(&Animal::kClassDef));
    const mrt::MethodDef* speak = &kAnimalMethods[1];
    EXPECT_EQ(&kDogMethods[2], mrt::ObjectGetVirtualMethod(dog, speak));
    // An object of the declaring class itself gets the method it asked about.
    EXPECT_EQ(speak, mrt::ObjectGetVirtualMethod(animal, speak));
    // Its result is not needed. The lookup takes the runtime through the interface's method table
    // before that table's entry is used below.
    mrt::ClassFindMethod(&kSpeakerInterface, "Speak", 0, 0);
    // Starts from the interface's abstract entry. The interface is listed on Animal, yet the
    // answer is Dog's override.
    EXPECT_EQ(&kDogMethods[2], mrt::ObjectGetVirtualMethod(dog, &kSpeakerMethods[0]));
    EXPECT_EQ(&kAnimalMethods[0], mrt::ObjectGetVirtualMethod(dog, &kAnimalMethods[0])) << "not virtual";
    mrt::Object* exception = nullptr;
    EXPECT_EQ("woof", mrt::StringToUtf8(static_cast<mrt::String*>(
                          mrt::Invoke(mrt::ObjectGetVirtualMethod(dog, speak), dog, nullptr, &exception))));
}

TEST_F(ManagedRuntimeCore, ExceptionsLandInTheOutSlotWithTheirStackTrace)
{
    mrt::String* message = mrt::StringNew("bad value");
    // A reference argument is the object pointer itself, not the address of a variable holding it,
    // unlike the value types in the other calls.
    void* arguments[] = {message};
    mrt::Object* exception = nullptr;
    // With an out slot given, the exception is stored there and the call returns null; nothing is
    // thrown into this frame.
    EXPECT_EQ(nullptr, mrt::Invoke(&kAnimalMethods[5], nullptr, arguments, &exception));
    ASSERT_NE(nullptr, exception);
    EXPECT_EQ(&mrt::kArgumentExceptionClass, exception->klass);
    EXPECT_EQ("bad value", mrt::ExceptionGetMessage(exception));
    EXPECT_EQ("  at Test.Animal.Throw (System.String) [0x00000] in <filename unknown>:0\n",
              mrt::ExceptionGetStackTrace(exception));

    // Depth 2 calls 1 and then 0, which raises, so three equal lines are expected.
    int32_t depth = 2;
    void* nestedArguments[] = {&depth};
    // The slot still holds the first exception; the class check below shows that it was replaced.
    mrt::Invoke(&kAnimalMethods[6], nullptr, nestedArguments, &exception);
    ASSERT_NE(nullptr, exception);
    EXPECT_EQ(&mrt::kInvalidOperationExceptionClass, exception->klass);
    const std::string frame = "  at Test.Animal.Nested (System.Int32) [0x00000] in <filename unknown>:0\n";
    EXPECT_EQ(frame + frame + frame, mrt::ExceptionGetStackTrace(exception)) << "innermost first, one line a frame";
    EXPECT_EQ("", mrt::CurrentStackTrace()) << "frames are popped on the way out";

    // The entry has a signature but no code. Invoking it is reported as an ordinary managed
    // exception that names the class and method.
    mrt::Invoke(&kAnimalMethods[7], nullptr, nullptr, &exception);
    ASSERT_NE(nullptr, exception);
    EXPECT_EQ("Attempting to call method 'Test.Animal:Missing' for which no ahead of time (AOT) code was generated.",
              mrt::ExceptionGetMessage(exception));
}

// Native exceptions thrown below a managed call reach the caller as managed
// ones, in the out slot or thrown on, never as themselves.
TEST_F(ManagedRuntimeCore, NativeExceptionsBelowACallBecomeManagedOnes)
{
    // The bad_alloc gets a fixed message, while the other exception keeps its own text.
    const struct
    {
        const mrt::MethodDef* method;
        const mrt::ClassDef* expected;
        const char* message;
    } cases[] = {
        {&kAnimalMethods[8], &mrt::kOutOfMemoryExceptionClass, "Out of memory"},
        {&kAnimalMethods[9], &mrt::kExecutionEngineExceptionClass, "native failure"},
    };
    for (const auto& c : cases)
    {
        mrt::Object* exception = nullptr;
        EXPECT_EQ(nullptr, mrt::Invoke(c.method, nullptr, nullptr, &exception));
        ASSERT_NE(nullptr, exception) << c.method->name;
        EXPECT_EQ(c.expected, exception->klass) << c.method->name;
        EXPECT_EQ(c.message, mrt::ExceptionGetMessage(exception));
        // The conversion happens while the method's frame is still there, so the trace can name
        // it.
        EXPECT_NE(std::string::npos, mrt::ExceptionGetStackTrace(exception).find(c.method->name))
            << "raised in the method's frame";
        try
        {
            // Without an out slot the exception leaves Invoke as a C++ throw, already converted to
            // the managed type.
            mrt::Invoke(c.method, nullptr, nullptr, nullptr);
            ADD_FAILURE() << c.method->name << " returned";
        }
        catch (const mrt::ManagedException& thrown)
        {
            EXPECT_EQ(c.expected, thrown.Get()->klass);
        }
        EXPECT_EQ("", mrt::CurrentStackTrace()) << "frames are popped on the way out";
    }
}

// A walk whose callback throws gives collection back at once, reports
// nothing more and is still ended.
TEST_F(ManagedRuntimeCore, AWalkWhoseCallbackThrowsLetsCollectionRun)
{
    Node* root = static_cast<Node*>(mrt::ObjectNew(&Node::kClassDef));
    // Counts calls through the userData pointer, since a lambda with captures could not be passed
    // as a plain function pointer.
    int calls = 0;
    auto throwing = [](mrt::Object**, size_t, void* userData) {
        ++*static_cast<int*>(userData);
        throw std::bad_alloc();
    };
    // A batch size of 1 makes the callback run on the first object found, so it throws in the
    // middle of the walk.
    mrt::Walk* walk = mrt::WalkBegin(&Node::kClassDef, 1, throwing, &calls);
    EXPECT_THROW(mrt::WalkFromRoot(walk, root), std::bad_alloc);
    EXPECT_EQ(1, calls);
    // New garbage, to find out by its weak handle whether a collection really takes place after
    // the failed walk.
    const uint32_t weak = WeakToGarbage(&Node::kClassDef);
    CollectHard();
    EXPECT_EQ(nullptr, mrt::HandleGetTarget(weak)) << "collection runs again";
    mrt::WalkFromRoot(walk, root);
    EXPECT_EQ(1, calls) << "the walk has ended";
    // The failed walk must still be released by the caller; the exception does not do that.
    mrt::WalkEnd(walk);
    mrt::HandleFree(weak);
}

TEST_F(ManagedRuntimeCore, ClassConstructorRunsOnceAcrossThreads)
{
    // A runtime of its own: the class unconstructed, whatever ran before.
    mrt::Shutdown();
    mrt::Initialize("Test Root Domain");
    // Reset after the restart, so that runs of the constructor from earlier tests are not counted.
    g_CountersConstructed.store(0);
    std::vector<std::thread> threads;
    std::atomic<int> seenUnset{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&seenUnset] {
            mrt::Thread* thread = mrt::ThreadAttach();
            // The first thread to arrive runs the constructor, and the others have to wait inside
            // this call until it has ended.
            auto* statics = static_cast<Counters::Statics*>(mrt::ClassGetStatics(&Counters::kClassDef));
            // A thread that got the block during the constructor's pause would find something
            // other than 7 here.
            if (statics->constructed != 7)
                seenUnset.fetch_add(1);
            mrt::ThreadDetach(thread);
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(1, g_CountersConstructed.load());
    EXPECT_EQ(0, seenUnset.load()) << "no thread sees the statics before the constructor ends";
}

TEST_F(ManagedRuntimeCore, AFailedClassConstructorFailsEveryLaterUse)
{
    // A runtime of its own: the class not tried yet, whatever ran before.
    mrt::Shutdown();
    mrt::Initialize("Test Root Domain");
    g_BrokenConstructed.store(0);
    // The message names the class; the reason is found in the inner exception.
    const std::string message = "The type initializer for 'Test.Broken' threw an exception.";
    mrt::Object* first = nullptr;
    for (int use = 0; use < 3; ++use)
        try
        {
            // Uses 0 and 2 go through the statics and use 1 through an allocation, so both ways
            // into the class meet the remembered failure.
            if (use == 1)
                mrt::ObjectNew(&kBroken);
            else
                mrt::ClassGetStatics(&kBroken);
            ADD_FAILURE() << "use " << use << " went on with an unconstructed class";
        }
        catch (const mrt::ManagedException& exception)
        {
            mrt::Object* thrown = exception.Get();
            EXPECT_EQ(&mrt::kTypeInitializationExceptionClass, thrown->klass);
            EXPECT_EQ(message, mrt::ExceptionGetMessage(thrown));
            // The constructor's own exception is kept as the inner one, also on the later uses
            // that do not run it.
            mrt::Object* inner = static_cast<mrt::ExceptionObject*>(thrown)->innerException;
            ASSERT_NE(nullptr, inner);
            EXPECT_EQ("no configuration", mrt::ExceptionGetMessage(inner));
            if (first == nullptr)
                first = thrown;
            // Compares pointers: the later uses hand out the stored exception and do not build an
            // equal one.
            EXPECT_EQ(first, thrown) << "the same exception each time";
        }
    EXPECT_EQ(1, g_BrokenConstructed.load()) << "the constructor is not run again";
}

TEST_F(ManagedRuntimeCore, WalkReportsEachReachableObjectOnceInBatches)
{
    // A million-node list from a static, closed into a cycle, plus a root
    // that reaches into the same list: no recursion, no repeats. Under the
    // stress mode a shorter list does (a collection per 101 allocations).
    const int kNodes = std::getenv("ORVEX_GC_STRESS") != nullptr ? 20000 : 1000000;
    // Asking for the statics runs the class constructor if that has not happened, so it comes
    // before root is written.
    auto* statics = static_cast<Counters::Statics*>(mrt::ClassGetStatics(&Counters::kClassDef));
    Node* head = static_cast<Node*>(mrt::ObjectNew(&Node::kClassDef));
    Node* tail = head;
    for (int i = 1; i < kNodes; ++i)
    {
        Node* node = static_cast<Node*>(mrt::ObjectNew(&Node::kClassDef));
        tail->next = node;
        tail = node;
    }
    // The cycle would keep a walk that does not remember visited objects going for ever.
    tail->next = head;
    // Reachable from the list but of another class, so it tests the filter.
    tail->payload = mrt::StringNew("not a node");
    statics->root = head;
    Holder* root = static_cast<Holder*>(mrt::ObjectNew(&Holder::kClassDef));
    // Reaches the list from its tail through a value-type field. The Holder is no Node and is not
    // reported itself.
    root->pair.first = tail;

    // Collects the results across callbacks. The largest batch is kept to show that batches are
    // filled up to the limit and not beyond it.
    struct Seen
    {
        size_t total = 0;
        size_t largestBatch = 0;
        bool nonNode = false;
    } seen;
    auto callback = [](mrt::Object** objects, size_t count, void* userData) {
        Seen& s = *static_cast<Seen*>(userData);
        s.total += count;
        s.largestBatch = std::max(s.largestBatch, count);
        for (size_t i = 0; i < count; ++i)
            s.nonNode = s.nonNode || objects[i]->klass != &Node::kClassDef;
    };
    // With a million nodes and batches of 4096 there are 244 full batches, which hold 999424
    // nodes, and 576 are left over.
    mrt::Walk* walk = mrt::WalkBegin(&Node::kClassDef, 4096, callback, &seen);
    mrt::WalkFromStatics(walk);
    // Checked before WalkEnd, so the last, partly filled batch has to be reported before
    // WalkFromStatics returns.
    EXPECT_EQ(size_t(kNodes), seen.total);
    // Uses the same walk, so objects visited from the statics still count as seen and the total
    // stays as it was.
    mrt::WalkFromRoot(walk, root);
    mrt::WalkEnd(walk);
    EXPECT_EQ(size_t(kNodes), seen.total) << "objects already reported are not reported again";
    EXPECT_EQ(std::min<size_t>(4096, kNodes), seen.largestBatch);
    EXPECT_FALSE(seen.nonNode) << "the filter class holds";
    // Lets go of the list, which would otherwise stay alive and be found by later walks from the
    // statics.
    statics->root = nullptr;
}

TEST_F(ManagedRuntimeCore, InternalCallsResolveExactlyThenByTheirHead)
{
    // Stand for functions by their addresses; nothing calls them.
    int engine = 0, full = 0, other = 0;
    mrt::AddInternalCall("Test.Thing::set_enabled", &engine);
    mrt::AddInternalCall("Test.Thing::Get(System.Int32)", &full);
    // A key without a parameter list answers for signatures that have no entry of their own:
    // "Get(System.Single)" comes here, while "Get(System.Int32)" finds the entry above first.
    mrt::AddInternalCall("Test.Thing::Get", &other);
    mrt::AddInternalCall("Test.Thing::Twice", &engine);
    mrt::AddInternalCall("Test.Thing::Twice", &other);
    // A signature is looked up whole first and then, if that fails, by the part before its
    // parenthesis.
    const struct
    {
        const char* signature;
        const void* expected;
    } cases[] = {
        {"Test.Thing::set_enabled(System.Boolean)", &engine},
        {"Test.Thing::set_enabled(System.Int32,System.Boolean)", &engine},  // overloads share the entry
        {"Test.Thing::set_enabled", &engine},
        {"Test.Thing::Get(System.Int32)", &full},  // an exact entry wins over the head
        {"Test.Thing::Get(System.Single)", &other},
        {"Test.Thing::Twice()", &other},  // the second registration replaced the first
        {"Test.Thing::set_Enabled(System.Boolean)", nullptr},  // case-sensitive
        {"Test.Thing::missing", nullptr},
        {"Test.Thing::missing(System.Int32)", nullptr},
        {"System.Object::GetType()", mrt::ResolveInternalCall("System.Object::GetType()")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, mrt::ResolveInternalCall(c.signature)) << c.signature;
    EXPECT_NE(nullptr, mrt::ResolveInternalCall("System.Object::GetType()"));
    // The fallback goes one way: a full signature can be shortened to its head, but a bare head
    // does not find an entry registered with parameters.
    EXPECT_EQ(nullptr, mrt::ResolveInternalCall("System.Object::GetType")) << "the runtime's own keys are full";
}
