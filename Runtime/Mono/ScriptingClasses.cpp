#include "Runtime/Mono/ScriptingClasses.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

const char* const kCoreLibraryAssemblyName = "mscorlib";

struct ScriptingClass
{
    std::string assemblyName;
    std::string nameSpace;
    std::string name;
    ScriptingClassPtr base;
    std::vector<ScriptingMethodPtr> methods;  // in declaration order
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

ScriptingClassPtr FindInAssembly(const ManagedClassTable& table, const std::string& assembly, const char* nameSpace,
                                 const char* className)
{
    for (const auto& klass : table.classes)
        if (klass->assemblyName == assembly && klass->nameSpace == nameSpace && klass->name == className)
            return klass.get();
    return nullptr;
}
}

ScriptingClassPtr RegisterManagedClass(const char* assemblyName, const char* nameSpace, const char* className,
                                       ScriptingClassPtr base)
{
    if (className == nullptr)
        return nullptr;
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
    table.classes.push_back(std::move(klass));
    return table.classes.back().get();
}

ScriptingMethodPtr RegisterManagedMethod(ScriptingClassPtr klass, const char* methodName, int parameterCount,
                                         ManagedMethodBody body, void* userData, bool isGenericDefinition)
{
    if (klass == nullptr || methodName == nullptr)
        return nullptr;
    auto method = std::make_unique<ScriptingMethod>(
        ScriptingMethod{klass, methodName, parameterCount, body, userData, isGenericDefinition});
    klass->methods.push_back(method.get());
    ManagedClassTable& table = ClassTable();
    table.methods.push_back(std::move(method));
    return table.methods.back().get();
}

void ClearManagedClasses()
{
    ManagedClassTable*& table = ClassTablePointer();
    delete table;
    table = nullptr;
}

ScriptingClassPtr ScriptingFindClass(const char*, const char* nameSpace, const char* className)
{
    ManagedClassTable* table = ClassTablePointer();
    if (table == nullptr || className == nullptr)
        return nullptr;
    if (nameSpace == nullptr)
        nameSpace = "";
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

// The invocation's way into a method body (ScriptingInvocation.cpp).
ScriptingObjectPtr CallManagedMethodBody(ScriptingMethodPtr method, const ScriptingArguments& arguments,
                                         ScriptingObjectPtr target)
{
    return method->body != nullptr ? method->body(arguments, target, method->userData) : nullptr;
}
