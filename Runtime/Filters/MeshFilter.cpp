/*
 * Registers the mesh filter class and serializes it: the base component's data goes first, then
 * one reference, m_Mesh, which the setter replaces without touching anything else.
 */
#include "Runtime/Filters/MeshFilter.h"

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Serialize/TransferFunctions.h"

IMPLEMENT_REGISTER_CLASS(MeshFilter, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(MeshFilter)

MeshFilter::MeshFilter(MemLabelId label, ObjectCreationMode mode) : Component(label, mode)
{
}

template<class TransferFunction>
void MeshFilter::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Mesh, "m_Mesh");
}

void MeshFilter::SetSharedMesh(PPtr<Object> mesh)
{
    m_Mesh = mesh;
}
