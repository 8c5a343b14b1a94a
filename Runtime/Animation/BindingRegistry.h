#pragma once
#include <cstdint>

#include "Runtime/Utilities/dynamic_array.h"

class IAnimationBinding;

// The process's registry of pluggable binding kinds: the registrations in
// the order they came, and per kind (0-24) the interface that binds and
// reads its values. The interfaces are not owned.
class BindingRegistry
{
public:
    enum
    {
        kBindingKindCount = 25
    };
    struct Registration
    {
        int32_t classID;
        int32_t kind;
    };

    BindingRegistry();
    BindingRegistry(const BindingRegistry&) = delete;
    BindingRegistry& operator=(const BindingRegistry&) = delete;

    // A later registration of a kind replaces the earlier one's interface. A
    // kind outside the table is refused: kinds come from class registration
    // here, and from clip data where they are looked up.
    void RegisterBinding(int classID, int kind, IAnimationBinding* binding);
    // The kind's interface; null for an unregistered kind or one outside the table.
    IAnimationBinding* GetBinding(int kind) const;
    const dynamic_array<Registration>& GetRegistrations() const { return m_Registrations; }

private:
    dynamic_array<Registration> m_Registrations;
    dynamic_array<IAnimationBinding*> m_Interfaces;
};

// The process's registry.
BindingRegistry& GetBindingRegistry();
