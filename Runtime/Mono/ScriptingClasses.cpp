#include "Runtime/Mono/ScriptingClasses.h"

#include <memory>
#include <string>
#include <vector>

#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/Threads/Mutex.h"

const char* const kCoreLibraryAssemblyName = "mscorlib";

struct ScriptingClass
{
    std::string assemblyName;
    std::string nameSpace;
    std::string name;
    ScriptingClassPtr base;
    int fieldsSize;
    std::vector<ScriptingMethodPtr> methods;  // in declaration order
    bool engineClass = false;
};

struct ScriptingMethod
{
    ScriptingClassPtr klass;
    std::string name;
    int parameterCount;
    ManagedMethodBody body;
    void* userData;
    bool isGenericDefinition;
};

namespace
{
struct ManagedClassTable
{
    std::vector<std::string> assemblies;  // load order
    std::vector<std::unique_ptr<ScriptingClass>> classes;
    std::vector<std::unique_ptr<ScriptingMethod>> methods;
};

// Never destroyed: lookups may come from threads that outlive static objects.
RecursiveMutex& ClassTableLock()
{
    static RecursiveMutex* lock = new RecursiveMutex();
    return *lock;
}

ManagedClassTable*& ClassTablePointer()
{
    static ManagedClassTable* table = nullptr;
    return table;
}

ManagedClassTable& ClassTable()
{
    ManagedClassTable*& table = ClassTablePointer();
    if (table == nullptr)
        table = new ManagedClassTable();
    return *table;
}

// The built-in classes of the core library, in the order of CommonScriptingClasses.
struct CoreLibrary
{
    enum
    {
        kObject,
        kString,
        kInt32,
        kUInt32,
        kSingle,
        kArray,
        kType,
        kCount
    };
    ScriptingClass classes[kCount];
    CommonScriptingClasses common;

    CoreLibrary()
    {
        static const struct
        {
            const char* name;
            int fieldsSize;
        } kClasses[kCount] = {{"Object", 0}, {"String", 0}, {"Int32", 4}, {"UInt32", 4},
                              {"Single", 4}, {"Array", 0},  {"Type", 0}};
        for (int i = 0; i < kCount; ++i)
        {
            ScriptingClass& klass = classes[i];
            klass.assemblyName = kCoreLibraryAssemblyName;
            klass.nameSpace = "System";
            klass.name = kClasses[i].name;
            klass.base = i == kObject ? nullptr : &classes[kObject];
            klass.fieldsSize = kClasses[i].fieldsSize;
        }
        common = CommonScriptingClasses{&classes[kObject], &classes[kString], &classes[kInt32], &classes[kUInt32],
                                        &classes[kSingle], &classes[kArray],  &classes[kType]};
    }
};

CoreLibrary& Core()
{
    static CoreLibrary* core = new CoreLibrary();
    return *core;
}

bool Matches(const ScriptingClass& klass, const char* nameSpace, const char* className)
{
    return klass.nameSpace == nameSpace && klass.name == className;
}

ScriptingClassPtr FindInAssembly(const ManagedClassTable& table, const std::string& assembly, const char* nameSpace,
                                 const char* className)
{
    for (const auto& klass : table.classes)
        if (klass->assemblyName == assembly && Matches(*klass, nameSpace, className))
            return klass.get();
    return nullptr;
}
}

const CommonScriptingClasses& GetCommonScriptingClasses()
{
    return Core().common;
}

ScriptingClassPtr RegisterManagedClass(const char* assemblyName, const char* nameSpace, const char* className,
                                       ScriptingClassPtr base, int fieldsSize)
{
    if (className == nullptr)
        return nullptr;
    MutexLock lock(ClassTableLock());
    ManagedClassTable& table = ClassTable();
    const std::string assembly = assemblyName != nullptr ? assemblyName : "";
    bool known = false;
    for (const std::string& loaded : table.assemblies)
        known = known || loaded == assembly;
    if (!known)
        table.assemblies.push_back(assembly);
    auto klass = std::make_unique<ScriptingClass>();
    klass->assemblyName = assembly;
    klass->nameSpace = nameSpace != nullptr ? nameSpace : "";
    klass->name = className;
    klass->base = base;
    klass->fieldsSize = fieldsSize > 0 ? fieldsSize : 0;
    table.classes.push_back(std::move(klass));
    return table.classes.back().get();
}

void ScriptingClassMarkEngineClass(ScriptingClassPtr klass)
{
    if (klass != nullptr)
        klass->engineClass = true;
}

bool ScriptingClassIsEngineClass(ScriptingClassPtr klass)
{
    return klass != nullptr && klass->engineClass;
}

ScriptingMethodPtr RegisterManagedMethod(ScriptingClassPtr klass, const char* methodName, int parameterCount,
                                         ManagedMethodBody body, void* userData, bool isGenericDefinition)
{
    if (klass == nullptr || methodName == nullptr)
        return nullptr;
    MutexLock lock(ClassTableLock());
    auto method = std::make_unique<ScriptingMethod>(
        ScriptingMethod{klass, methodName, parameterCount, body, userData, isGenericDefinition});
    klass->methods.push_back(method.get());
    ManagedClassTable& table = ClassTable();
    table.methods.push_back(std::move(method));
    return table.methods.back().get();
}

void ClearManagedClasses()
{
    // Objects first: their clean-ups may still look at their classes.
    FreeManagedObjects();
    MutexLock lock(ClassTableLock());
    ManagedClassTable*& table = ClassTablePointer();
    delete table;
    table = nullptr;
    // Methods registered on built-in classes went with the table.
    for (ScriptingClass& klass : Core().classes)
        klass.methods.clear();
}

ScriptingClassPtr ScriptingFindClass(const char*, const char* nameSpace, const char* className)
{
    if (className == nullptr)
        return nullptr;
    if (nameSpace == nullptr)
        nameSpace = "";
    for (ScriptingClass& klass : Core().classes)
        if (Matches(klass, nameSpace, className))
            return &klass;
    MutexLock lock(ClassTableLock());
    ManagedClassTable* table = ClassTablePointer();
    if (table == nullptr)
        return nullptr;
    if (ScriptingClassPtr found = FindInAssembly(*table, kCoreLibraryAssemblyName, nameSpace, className))
        return found;
    for (const std::string& assembly : table->assemblies)
        if (assembly != kCoreLibraryAssemblyName)
            if (ScriptingClassPtr found = FindInAssembly(*table, assembly, nameSpace, className))
                return found;
    return nullptr;
}

ScriptingMethodPtr ScriptingFindMethod(ScriptingClassPtr klass, const char* methodName, int parameterCount)
{
    if (methodName == nullptr)
        return nullptr;
    MutexLock lock(ClassTableLock());
    for (ScriptingClassPtr current = klass; current != nullptr; current = current->base)
        for (ScriptingMethodPtr method : current->methods)
            if (!method->isGenericDefinition && method->name == methodName &&
                (parameterCount < 0 || method->parameterCount == parameterCount))
                return method;
    return nullptr;
}

const char* ScriptingClassGetName(ScriptingClassPtr klass)
{
    return klass != nullptr ? klass->name.c_str() : "";
}

const char* ScriptingClassGetNamespace(ScriptingClassPtr klass)
{
    return klass != nullptr ? klass->nameSpace.c_str() : "";
}

ScriptingClassPtr ScriptingClassGetBase(ScriptingClassPtr klass)
{
    return klass != nullptr ? klass->base : nullptr;
}

const char* ScriptingMethodGetName(ScriptingMethodPtr method)
{
    return method != nullptr ? method->name.c_str() : "";
}

ScriptingClassPtr ScriptingMethodGetClass(ScriptingMethodPtr method)
{
    return method != nullptr ? method->klass : nullptr;
}

int ScriptingMethodGetParameterCount(ScriptingMethodPtr method)
{
    return method != nullptr ? method->parameterCount : -1;
}

int ScriptingClassGetFieldsSize(ScriptingClassPtr klass)
{
    return klass != nullptr ? klass->fieldsSize : 0;
}

// The invocation's way into a method body (ScriptingInvocation.cpp).
ScriptingObjectPtr CallManagedMethodBody(ScriptingMethodPtr method, const ScriptingArguments& arguments,
                                         ScriptingObjectPtr target)
{
    return method->body != nullptr ? method->body(arguments, target, method->userData) : nullptr;
}
