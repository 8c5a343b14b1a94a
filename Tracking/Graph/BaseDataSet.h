#pragma once
#include <cstdint>

#include "Tracking/Graph/KitType.h"

namespace VRIX
{
// The root of the kit's data sets: a typed, counted object asked for its
// roles ("IDataSet", "IImageTargetDataSet", ...) through an interface table,
// as a node is. Concrete data sets make their adapters, attach them to
// themselves and register them in their constructors, and delete them in
// their destructors.
class BaseDataSet : public Object
{
    VRIX_TYPE(BaseDataSet, Object)

public:
    BaseDataSet() = default;

    virtual uint64_t interfaceCount() const { return m_Interfaces.interfaceCount(); }
    // Null for an index past the table.
    virtual TypeId interfaceType(uint64_t index) const { return m_Interfaces.interfaceType(index); }
    // The adapter (not retained) and true on a hit; otherwise false, out unchanged.
    virtual bool queryInterface(TypeId type, Interface** out) const { return m_Interfaces.queryInterface(type, out); }
    virtual const char* interfaceName(uint64_t index) const { return m_Interfaces.interfaceName(index); }

    void registerInterface(const char* name, TypeId type, Interface* adapter)
    {
        m_Interfaces.registerInterface(name, type, adapter);
    }
    const InterfaceTable& interfaces() const { return m_Interfaces; }
    template<class T>
    T* findInterface() const
    {
        Interface* found = nullptr;
        return queryInterface(T::typeId(), &found) ? static_cast<T*>(found) : nullptr;
    }

private:
    InterfaceTable m_Interfaces;
};
}
