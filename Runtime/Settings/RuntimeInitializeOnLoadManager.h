#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/Serialize/SerializeTraits.h"

// The static managed methods the player calls once, after the first scene
// has loaded: named by assembly, namespace, class and method, in two call
// orders (engine classes' methods first, then the project's). Written by the
// build tools; only read here.
class RuntimeInitializeOnLoadManager : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(RuntimeInitializeOnLoadManager, GlobalGameManager, 300)
    DECLARE_OBJECT_SERIALIZE()
public:
    struct ClassInfo
    {
        DECLARE_SERIALIZE(ClassInfo)

        int32_t m_AssemblyNameIndex = 0;
        int32_t m_NamespaceIndex = 0;
        std::string m_ClassName;
        int32_t m_NumOfMethods = 0;  // kept, not consulted
        int32_t m_MethodIndex = 0;   // kept, not consulted
        bool m_IsOrvexClass = false; // kept, not consulted
    };
    struct ClassMethodInfo
    {
        DECLARE_SERIALIZE(ClassMethodInfo)

        int32_t m_ClassIndex = 0;
        std::string m_MethodName;
        int32_t m_OrderNumber = 0;  // kept, not consulted
    };

    RuntimeInitializeOnLoadManager(MemLabelId label, ObjectCreationMode mode);

    // Every method of the engine order, then every method of the project
    // order. A class or method that cannot be found, or an index outside its
    // array, is skipped silently; an exception thrown by a method is logged
    // and the walk goes on.
    void CallLoadTimeMethods();
    // One order array: indexes into m_ClassMethodInfos, called in array order.
    void CallMethodList(const std::vector<int32_t>& order);

    std::vector<std::string> m_AssemblyNames;
    std::vector<std::string> m_NamespaceNames;
    std::vector<ClassInfo> m_ClassInfos;
    std::vector<ClassMethodInfo> m_ClassMethodInfos;
    std::vector<int32_t> m_OrvexMethodExecutionOrders;
    std::vector<int32_t> m_MethodExecutionOrders;
};

// The manager context's entry 17, or null.
RuntimeInitializeOnLoadManager* GetRuntimeInitializeOnLoadManager();
