/*
 * Links a component into the process-wide list, or takes it out, through the node embedded in it,
 * and stores nothing beyond what the base class transfers.
 */
#include "Runtime/Lighting/LightProbeGroup.h"

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Serialize/TransferFunctions.h"

IMPLEMENT_REGISTER_CLASS(LightProbeGroup, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(LightProbeGroup)

LightProbeGroupList& GetLightProbeGroupList()
{
    // Built on the first call, so it exists whichever caller comes first.
    static LightProbeGroupList list;
    return list;
}

LightProbeGroup::LightProbeGroup(MemLabelId label, ObjectCreationMode mode) : Behaviour(label, mode), m_Node(this)
{
}

template<class TransferFunction>
void LightProbeGroup::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
}

void LightProbeGroup::AddToManager()
{
    GetLightProbeGroupList().push_front(m_Node);
}

void LightProbeGroup::RemoveFromManager()
{
    m_Node.RemoveFromList();
}
