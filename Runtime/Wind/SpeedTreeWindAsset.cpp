/*
 * Holds a wind as a serialized asset and registers it with the local-wind manager once loaded,
 * then unregisters it on cleanup and again on destruction.
 */
#include "Runtime/Wind/SpeedTreeWindAsset.h"

#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Wind/SpeedTreeLocalWind.h"

IMPLEMENT_REGISTER_CLASS(SpeedTreeWindAsset, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(SpeedTreeWindAsset)

SpeedTreeWindAsset::SpeedTreeWindAsset(MemLabelId label, ObjectCreationMode mode) : NamedObject(label, mode) {}

SpeedTreeWindAsset::~SpeedTreeWindAsset()
{
    if (SpeedTreeLocalWind* manager = GetSpeedTreeLocalWind())
        manager->UnregisterWind(m_Wind);
}

template<class TransferFunction>
void SpeedTreeWindAsset::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Wind, "m_Wind");
}

// Registers last, when the base class has finished its own load step.
void SpeedTreeWindAsset::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    if (SpeedTreeLocalWind* manager = GetSpeedTreeLocalWind())
        manager->RegisterWind(m_Wind);
}

// The destructor repeats this call, so UnregisterWind has to accept a wind that is no longer
// registered.
void SpeedTreeWindAsset::CleanupBeforeDelete()
{
    if (SpeedTreeLocalWind* manager = GetSpeedTreeLocalWind())
        manager->UnregisterWind(m_Wind);
    Super::CleanupBeforeDelete();
}
