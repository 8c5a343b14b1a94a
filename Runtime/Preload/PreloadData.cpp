/*
 * Registers the preload object type and defines its Transfer, whose order (base class, assets,
 * dependencies) sets the order of the serialized fields.
 */
#include "Runtime/Preload/PreloadData.h"

#include "Runtime/BaseClasses/InternedStringTraits.h"
#include "Runtime/Serialize/TransferFunctions.h"

IMPLEMENT_REGISTER_CLASS(PreloadData, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(PreloadData)

template<class TransferFunction>
void PreloadData::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Assets, "m_Assets");
    transfer.Transfer(m_Dependencies, "m_Dependencies");
}
