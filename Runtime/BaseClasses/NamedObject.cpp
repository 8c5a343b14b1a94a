/*
 * Holds an asset's name and serializes it after the fields of the base class.
 */
#include "Runtime/BaseClasses/NamedObject.h"

#include <cstring>

#include "Runtime/Serialize/TransferFunctions.h"

IMPLEMENT_REGISTER_CLASS(NamedObject, nullptr, nullptr, nullptr)

void NamedObject::SetName(const char* name)
{
    // Null counts as the empty name, because strcmp below needs a real string.
    if (name == nullptr)
        name = "";
    if (std::strcmp(m_Name.c_str(), name) != 0)
        m_Name.assign(name, GetMemoryLabel());
}

template<class TransferFunction>
void NamedObject::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Name, CommonString(m_Name), kHideInEditorMask);
}

IMPLEMENT_OBJECT_SERIALIZE(NamedObject)
