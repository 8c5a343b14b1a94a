/*
 * Registers CGProgram for serialization and transfers exactly what its TextAsset base does, adding
 * no fields.
 */
#include "Runtime/Shaders/CGProgram.h"

#include "Runtime/Serialize/TransferFunctions.h"

IMPLEMENT_REGISTER_CLASS(CGProgram, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(CGProgram)

template<class TransferFunction>
void CGProgram::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
}
