#include "Runtime/Animation/BindingRegistry.h"

BindingRegistry::BindingRegistry() : m_Registrations(kMemAnimation), m_Interfaces(kMemAnimation)
{
    m_Interfaces.resize_initialized(kBindingKindCount, nullptr);
}

void BindingRegistry::RegisterBinding(int classID, int kind, IAnimationBinding* binding)
{
    if (kind < 0 || kind >= kBindingKindCount)
        return;
    m_Registrations.push_back(Registration{classID, kind});
    m_Interfaces[static_cast<size_t>(kind)] = binding;
}

IAnimationBinding* BindingRegistry::GetBinding(int kind) const
{
    return kind >= 0 && kind < kBindingKindCount ? m_Interfaces[static_cast<size_t>(kind)] : nullptr;
}

BindingRegistry& GetBindingRegistry()
{
    // Made on first use and kept for the process: the binding classes
    // register during class initialisation, before anything else runs.
    static BindingRegistry* registry = new BindingRegistry();
    return *registry;
}
