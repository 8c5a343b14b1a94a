/*
 * Keeps managed methods as linked indexes and turns them back into calls on request. An order
 * entry picks a ClassMethodInfo, its m_ClassIndex picks a ClassInfo, and that picks an assembly
 * name and a namespace name. CallLoadTimeMethods hands the two order arrays to CallMethodList,
 * which checks every link before it looks up and invokes the method. The Transfer functions fix
 * the stored field order and padding, so they must stay in step with existing data.
 */
#include "Runtime/Settings/RuntimeInitializeOnLoadManager.h"

#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/ScriptingInvocation.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Settings/SettingsTransfer.h"

template<class TransferFunction>
void RuntimeInitializeOnLoadManager::ClassInfo::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_AssemblyNameIndex, "m_AssemblyNameIndex");
    transfer.Transfer(m_NamespaceIndex, "m_NamespaceIndex");
    transfer.Align();
    transfer.Transfer(m_ClassName, "m_ClassName");
    transfer.Align();
    transfer.Transfer(m_NumOfMethods, "m_NumOfMethods");
    transfer.Transfer(m_MethodIndex, "m_MethodIndex");
    transfer.Align();
    transfer.Transfer(m_IsOrvexClass, "m_IsOrvexClass");
    // Pads after the bool so that the next element of the array starts at an aligned position.
    transfer.Align();
}
INSTANTIATE_TEMPLATE_TRANSFER(RuntimeInitializeOnLoadManager::ClassInfo)

template<class TransferFunction>
void RuntimeInitializeOnLoadManager::ClassMethodInfo::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_ClassIndex, "m_ClassIndex");
    transfer.Transfer(m_MethodName, "m_MethodName");
    transfer.Align();
    transfer.Transfer(m_OrderNumber, "m_OrderNumber");
    transfer.Align();
}
INSTANTIATE_TEMPLATE_TRANSFER(RuntimeInitializeOnLoadManager::ClassMethodInfo)

IMPLEMENT_REGISTER_CLASS(RuntimeInitializeOnLoadManager, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(RuntimeInitializeOnLoadManager)

RuntimeInitializeOnLoadManager::RuntimeInitializeOnLoadManager(MemLabelId label, ObjectCreationMode mode)
    : GlobalGameManager(label, mode)
{
}

template<class TransferFunction>
void RuntimeInitializeOnLoadManager::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(1);
    TransferSetting(transfer, m_AssemblyNames, "m_AssemblyNames");
    TransferSetting(transfer, m_NamespaceNames, "m_NamespaceNames");
    transfer.Align();
    // Data that ends inside this array leaves it and the arrays after it as they were: empty in a
    // newly constructed manager, and empty order arrays call nothing.
    TransferSetting(transfer, m_ClassInfos, "m_ClassInfos");
    transfer.Align();
    TransferSetting(transfer, m_ClassMethodInfos, "m_ClassMethodInfos");
    transfer.Align();
    TransferSetting(transfer, m_OrvexMethodExecutionOrders, "m_OrvexMethodExecutionOrders");
    TransferSetting(transfer, m_MethodExecutionOrders, "m_MethodExecutionOrders");
    transfer.Align();
    transfer.Align();
}

void RuntimeInitializeOnLoadManager::CallLoadTimeMethods()
{
    // Copies: a called method may reach the manager.
    const std::vector<int32_t> engineOrder = m_OrvexMethodExecutionOrders;
    CallMethodList(engineOrder);
    // Copied only after the engine methods have run, so changes they make to the project order
    // take effect.
    const std::vector<int32_t> projectOrder = m_MethodExecutionOrders;
    CallMethodList(projectOrder);
}

void RuntimeInitializeOnLoadManager::CallMethodList(const std::vector<int32_t>& order)
{
    for (const int32_t index : order)
    {
        // The sizes are read again for each entry because an earlier call may have changed the
        // arrays. With three method infos, the order {2, 7} calls the last one and skips 7.
        if (index < 0 || static_cast<size_t>(index) >= m_ClassMethodInfos.size())
            continue;
        const ClassMethodInfo& method = m_ClassMethodInfos[static_cast<size_t>(index)];
        if (method.m_ClassIndex < 0 || static_cast<size_t>(method.m_ClassIndex) >= m_ClassInfos.size())
            continue;
        const ClassInfo& info = m_ClassInfos[static_cast<size_t>(method.m_ClassIndex)];
        if (info.m_AssemblyNameIndex < 0 || static_cast<size_t>(info.m_AssemblyNameIndex) >= m_AssemblyNames.size() ||
            info.m_NamespaceIndex < 0 || static_cast<size_t>(info.m_NamespaceIndex) >= m_NamespaceNames.size())
            continue;
        // Copies again: the call may change the arrays these come from.
        const std::string assembly = m_AssemblyNames[static_cast<size_t>(info.m_AssemblyNameIndex)];
        const std::string nameSpace = m_NamespaceNames[static_cast<size_t>(info.m_NamespaceIndex)];
        const std::string methodName = method.m_MethodName;
        // This is the last use of info, so the invoked method can replace the arrays without
        // leaving a reference in use.
        ScriptingClassPtr klass = FindScriptingClass(assembly.c_str(), nameSpace.c_str(), info.m_ClassName.c_str());
        if (klass == nullptr)
            continue;
        ScriptingMethodPtr found = ScriptingClassGetMethod(klass, methodName.c_str(), -1);
        if (found == nullptr)
            continue;
        ScriptingInvocation invocation(found);
        invocation.Invoke();
    }
}

RuntimeInitializeOnLoadManager* GetRuntimeInitializeOnLoadManager()
{
    // The context hands back a plain Object, so the static_cast depends on the type check; an
    // empty entry or one of another class gives null.
    Object* manager = GetManagerFromContext(kRuntimeInitializeOnLoadManager);
    return manager != nullptr && manager->IsDerivedFrom<RuntimeInitializeOnLoadManager>()
               ? static_cast<RuntimeInitializeOnLoadManager*>(manager)
               : nullptr;
}
