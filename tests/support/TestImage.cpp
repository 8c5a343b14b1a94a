/*
 * Builds managed class definitions at run time and registers them with the runtime. A class is
 * first made by NewClass, which puts it in its assembly's image; methods, fields, attributes and
 * interfaces are then attached to it through its handle. The definitions hold raw pointers into
 * strings and arrays owned by one process-wide store, so the containers are chosen or reserved so
 * that those elements never move. A call of a test method goes through one common invoker, which
 * finds the test's body by the method's address.
 */
#include "tests/support/TestImage.h"

#include <algorithm>
#include <deque>
#include <new>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orvex::test
{
namespace
{
// Room for the methods of one test class: handles to them stay valid.
constexpr int kMaxMethodsPerClass = 64;

// What a call needs beyond the runtime's definition: the test's function and its data, kept in a
// map beside the definition.
struct TestMethod
{
    TestMethodBody body = nullptr;
    void* userData = nullptr;
};

// Owns the strings and arrays that def points into, so an object of this type must stay at its
// address once def is filled in.
struct TestClass
{
    std::string nameSpace;
    std::string name;
    mrt::ClassDef def;
    std::unique_ptr<mrt::MethodDef[]> methods{new mrt::MethodDef[kMaxMethodsPerClass]{}};
    std::vector<std::string> methodNames;
    // Fields added by AddTestField (room reserved: handles to them stay
    // valid), their names, and where the next one goes.
    std::vector<mrt::FieldDef> fields;
    // A deque, because growing at the end leaves existing strings in place, and the field
    // definitions keep pointers to their characters.
    std::deque<std::string> fieldNames;
    int32_t nextFieldOffset = 16;
};

// Room for the fields of one test class.
constexpr size_t kMaxFieldsPerClass = 128;

// The image points at the characters of name and at the storage of classes, so it has to be
// rebuilt whenever that list changes.
struct TestAssembly
{
    std::string name;
    std::vector<const mrt::ClassDef*> classes;
    mrt::ImageDef image{};
};

struct TestImages
{
    // Kept to the end of the process: objects of these classes may outlive a test.
    std::deque<TestClass> classes;
    std::map<std::string, std::unique_ptr<TestAssembly>> assemblies;
    // One list of sixteen System.Object parameters, shared by the methods of AddTestMethod; each
    // uses as many entries from its start as it has parameters.
    std::vector<mrt::TypeRef> objectParameters = std::vector<mrt::TypeRef>(16, mrt::TypeRef{&mrt::kObjectClass, 0});
    std::map<const mrt::MethodDef*, TestMethod> bodies;
    // Parameter lists of shaped methods.
    std::deque<std::vector<mrt::TypeRef>> shapes;
    // Null-terminated class lists: attributes and interfaces.
    std::deque<std::vector<const mrt::ClassDef*>> classLists;
};

// Never destroyed: the runtime keeps state of these classes to the end.
TestImages& Images()
{
    static TestImages* images = new TestImages();
    return *images;
}

mrt::Object* InvokeTestMethod(const mrt::MethodDef& method, mrt::Object* target, void** arguments)
{
    // A method without an entry gets an empty one here, whose null body makes the call answer
    // null.
    const TestMethod& test = Images().bodies[&method];
    if (test.body == nullptr)
        return nullptr;
    return test.body(ScriptingArguments::FromPointers(arguments), target, test.userData);
}

// Used for classes made without a base. The offsets count from the start of the object, so the
// first field follows the 16 bytes of the header.
const mrt::FieldDef kWrapperFields[] = {
    {"m_InstanceID", {&mrt::kInt32Class, 0}, 16, mrt::kFieldAttrPrivate, nullptr},
    {"m_CachedPtr", {&mrt::kIntPtrClass, 0}, 24, mrt::kFieldAttrPrivate, nullptr},
};
}

namespace
{
// Finds the owning record by the definition's address. A class not made here gives null, and the
// functions that add to a class then leave it alone.
TestClass* TestOf(ScriptingClassPtr klass)
{
    for (TestClass& test : Images().classes)
        if (&test.def == klass)
            return &test;
    return nullptr;
}

mrt::ClassDef& NewClass(const char* assemblyName, const char* nameSpace, const char* className)
{
    TestImages& images = Images();
    // A null assembly name and an empty one share the same assembly.
    std::unique_ptr<TestAssembly>& assembly = images.assemblies[assemblyName != nullptr ? assemblyName : ""];
    if (assembly == nullptr)
    {
        assembly = std::make_unique<TestAssembly>();
        assembly->name = assemblyName != nullptr ? assemblyName : "";
    }
    TestClass& klass = images.classes.emplace_back();
    klass.nameSpace = nameSpace != nullptr ? nameSpace : "";
    klass.name = className;
    klass.def.nameSpace = klass.nameSpace.c_str();
    klass.def.name = klass.name.c_str();
    klass.def.image = &assembly->image;
    // A class made again under its name (a later test's) takes the earlier
    // one's place in the image: look-ups find the new one.
    std::erase_if(assembly->classes, [&klass](const mrt::ClassDef* made) {
        // The left sides are plain character pointers but the right sides are strings, so this
        // compares text. The replaced class leaves just the look-up list; its record stays, and
        // handles to it remain valid.
        return made->nameSpace == klass.nameSpace && made->name == klass.name;
    });
    assembly->classes.push_back(&klass.def);
    // Adding to the list may have moved its storage, so the image takes the pointer and the count
    // afresh before it is registered, for each class made.
    assembly->image = mrt::ImageDef{assembly->name.c_str(), assembly->classes.data(), assembly->classes.size()};
    mrt::RegisterImage(&assembly->image);
    return klass.def;
}
}

ScriptingClassPtr AddTestClass(const char* assemblyName, const char* nameSpace, const char* className,
                               ScriptingClassPtr base, int fieldsSize, uint32_t extraFlags)
{
    mrt::ClassDef& klass = NewClass(assemblyName, nameSpace, className);
    const int32_t parentSize = base != nullptr ? base->instanceSize : 16;
    klass.parent = base != nullptr ? base : &mrt::kObjectClass;
    klass.flags = mrt::kTypeAttrPublic | mrt::kTypeAttrScanUndescribedData | extraFlags;
    klass.elementType = mrt::kTypeClass;
    // The largest of three needs: the parent's instance, the header plus fieldsSize, and the
    // engine object wrapper. fieldsSize counts from the header, not from the end of the parent:
    // with a parent of 40 bytes and a fieldsSize of 100 the result is 116, not 140.
    klass.instanceSize =
        std::max({parentSize, 16 + std::max(fieldsSize, 0), int32_t(sizeof(ScriptingObjectWithCachedPtr))});
    klass.fields = base == nullptr ? kWrapperFields : nullptr;
    klass.fieldCount = base == nullptr ? 2 : 0;
    // Described fields start after the wrapper or after the parent's instance, whatever fieldsSize
    // reserved.
    TestOf(&klass)->nextFieldOffset = base == nullptr ? int32_t(sizeof(ScriptingObjectWithCachedPtr)) : parentSize;
    return &klass;
}

ScriptingClassPtr AddTestValueType(const char* assemblyName, const char* nameSpace, const char* className, int size,
                                   uint32_t extraFlags)
{
    mrt::ClassDef& klass = NewClass(assemblyName, nameSpace, className);
    klass.parent = &mrt::kValueTypeClass;
    klass.flags = mrt::kTypeAttrPublic | mrt::kTypeAttrSealed | mrt::kTypeAttrScanUndescribedData | extraFlags;
    klass.elementType = mrt::kTypeValueType;
    // The size includes the header, as for a boxed value: 12 bytes of data give 28.
    klass.instanceSize = 16 + std::max(size, 0);
    return &klass;
}

namespace
{
// Takes the next free slot of the class's fixed array and fills in what all test methods share;
// the callers add flags, parameters and body. Null when the class is not a test class or its slots
// are used up.
mrt::MethodDef* NewMethod(ScriptingClassPtr klass, const char* methodName)
{
    TestImages& images = Images();
    for (TestClass& test : images.classes)
    {
        if (&test.def != klass || test.def.methodCount >= kMaxMethodsPerClass)
            continue;
        mrt::MethodDef& method = test.methods[test.def.methodCount];
        // Takes effect on the first method; after that the names never move, which keeps the
        // pointers in earlier definitions valid.
        test.methodNames.reserve(kMaxMethodsPerClass);
        test.methodNames.emplace_back(methodName);
        method.name = test.methodNames.back().c_str();
        method.invoker = &InvokeTestMethod;
        method.declaringClass.store(klass);
        test.def.methods = test.methods.get();
        ++test.def.methodCount;
        return &method;
    }
    return nullptr;
}
}

ScriptingMethodPtr AddTestMethodOfShape(ScriptingClassPtr klass, const char* methodName,
                                        const std::vector<mrt::TypeRef>& parameters, mrt::TypeRef result,
                                        TestMethodBody body, void* userData, uint16_t flags)
{
    mrt::MethodDef* method = NewMethod(klass, methodName);
    if (method == nullptr)
        return nullptr;
    TestImages& images = Images();
    // Copies the caller's list into the store, since the definition keeps a pointer to it.
    const std::vector<mrt::TypeRef>& shape = images.shapes.emplace_back(parameters);
    method->flags = static_cast<uint16_t>(mrt::kMethodAttrPublic | flags);
    method->parameterCount = static_cast<int32_t>(shape.size());
    method->parameters = shape.data();
    method->returnType = result;
    method->code = reinterpret_cast<const void*>(body);
    images.bodies[method] = TestMethod{body, userData};
    return method;
}

ScriptingMethodPtr AddTestMethod(ScriptingClassPtr klass, const char* methodName, int parameterCount,
                                 TestMethodBody body, void* userData, bool isGenericDefinition)
{
    mrt::MethodDef* method = NewMethod(klass, methodName);
    if (method == nullptr)
        return nullptr;
    TestImages& images = Images();
    method->flags = mrt::kMethodAttrPublic;
    // Keeps the count within the shared list: 20 becomes 16, and -1 becomes 0.
    method->parameterCount = std::clamp(parameterCount, 0, 16);
    method->parameters = images.objectParameters.data();
    method->returnType = mrt::TypeRef{&mrt::kObjectClass, 0};
    method->code = reinterpret_cast<const void*>(body);
    method->genericDefinition = isGenericDefinition;
    images.bodies[method] = TestMethod{body, userData};
    return method;
}

ScriptingFieldPtr AddTestField(ScriptingClassPtr klass, const char* name, mrt::TypeRef type, uint16_t flags,
                               const std::vector<ScriptingClassPtr>& attributes)
{
    TestClass* test = TestOf(klass);
    if (test == nullptr)
        return nullptr;
    // The first added field moves the class from the constant wrapper table, if it has one, to a
    // list of its own. The room is reserved once, before any handle is given out.
    if (test->fields.empty())
    {
        test->fields.reserve(kMaxFieldsPerClass);
        // The wrapper fields of a class made over System.Object come first.
        for (int i = 0; i < test->def.fieldCount; ++i)
            test->fields.push_back(test->def.fields[i]);
    }
    // The wrapper fields count towards the limit, so a class made without a base has room for 126
    // more. Beyond the reserved room the list would move and break earlier handles.
    if (test->fields.size() >= kMaxFieldsPerClass)
        return nullptr;
    // An array field holds a reference of 8 bytes, whatever its element class.
    const int32_t size = (type.mods & mrt::kTypeModSzArray) != 0 ? 8 : int32_t(mrt::ClassGetStorageSize(type.klass));
    int32_t offset = 0;
    if ((flags & mrt::kFieldAttrStatic) == 0)
    {
        // The largest of 8, 4, 2 and 1 that divides the size. With the next offset at 33, a field
        // of 4 bytes goes to 36 and leaves 40 as the next; a value of 12 bytes aligns to 4.
        const int32_t alignment = size % 8 == 0 ? 8 : size % 4 == 0 ? 4 : size % 2 == 0 ? 2 : 1;
        offset = (test->nextFieldOffset + alignment - 1) / alignment * alignment;
        test->nextFieldOffset = offset + size;
        // Grows the instance just when the field passes its present end, so room reserved through
        // fieldsSize is used first.
        test->def.instanceSize = std::max(test->def.instanceSize, test->nextFieldOffset);
    }
    const mrt::ClassDef* const* attributeList = nullptr;
    if (!attributes.empty())
    {
        std::vector<const mrt::ClassDef*>& list = Images().classLists.emplace_back(attributes.begin(), attributes.end());
        list.push_back(nullptr);
        attributeList = list.data();
    }
    const char* storedName = test->fieldNames.emplace_back(name).c_str();
    test->fields.push_back(mrt::FieldDef{storedName, type, offset, flags, attributeList});
    test->def.fields = test->fields.data();
    test->def.fieldCount = static_cast<int32_t>(test->fields.size());
    return &test->fields.back();
}

namespace
{
// Copies the classes into a list that lives as long as the process and ends it with null, as there
// is no separate count. No classes give a list holding just the null.
const mrt::ClassDef* const* ClassList(const std::vector<ScriptingClassPtr>& classes)
{
    std::vector<const mrt::ClassDef*>& list = Images().classLists.emplace_back(classes.begin(), classes.end());
    list.push_back(nullptr);
    return list.data();
}
}

void SetTestClassAttributes(ScriptingClassPtr klass, const std::vector<ScriptingClassPtr>& attributes)
{
    if (TestClass* test = TestOf(klass))
        test->def.attributes = ClassList(attributes);
}

void SetTestClassCustomAttributes(ScriptingClassPtr klass, const std::vector<mrt::CustomAttributeDef>& attributes)
{
    // Kept for the life of the process, as the classes are.
    static std::deque<std::vector<mrt::CustomAttributeDef>>* lists = new std::deque<std::vector<mrt::CustomAttributeDef>>();
    if (TestClass* test = TestOf(klass))
    {
        const std::vector<mrt::CustomAttributeDef>& list = lists->emplace_back(attributes);
        test->def.customAttributes = list.data();
        // This list carries its length, so it needs no null at the end, unlike the plain class
        // lists.
        test->def.customAttributeCount = static_cast<int32_t>(list.size());
    }
}

void SetTestClassInterfaces(ScriptingClassPtr klass, const std::vector<ScriptingClassPtr>& interfaces)
{
    if (TestClass* test = TestOf(klass))
        test->def.interfaces = ClassList(interfaces);
}

void SetTestClassFinalizer(ScriptingClassPtr klass, void (*finalizer)(mrt::Object*))
{
    if (TestClass* test = TestOf(klass))
        test->def.finalizer = finalizer;
}

ScriptingClassPtr AddTestEnum(const char* assemblyName, const char* nameSpace, const char* className,
                              ScriptingClassPtr underlying)
{
    mrt::ClassDef& klass = NewClass(assemblyName, nameSpace, className);
    klass.parent = &mrt::kEnumClass;
    klass.flags = mrt::kTypeAttrPublic | mrt::kTypeAttrSealed;
    klass.elementType = mrt::kTypeValueType;
    klass.elementClass = underlying;
    // The header plus the underlying value: over a 32-bit integer, 16 + 4 = 20.
    klass.instanceSize = 16 + int32_t(mrt::ClassGetStorageSize(underlying));
    return &klass;
}

void ClearTestImages()
{
    // The assemblies keep their class lists, so the next class added to one registers its image
    // again with the earlier classes still in it.
    for (auto& entry : Images().assemblies)
        mrt::UnregisterImage(&entry.second->image);
}
}
