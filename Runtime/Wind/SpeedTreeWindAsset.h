#pragma once
#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/Wind/SpeedTreeWind.h"

// The wind settings of a SpeedTree model, shared by every tree of it. The
// wind is registered with the local-wind manager from load to deletion.
class SpeedTreeWindAsset : public NamedObject
{
    REGISTER_DERIVED_CLASS(SpeedTreeWindAsset, NamedObject, 228)
    DECLARE_OBJECT_SERIALIZE()
public:
    SpeedTreeWindAsset(MemLabelId label, ObjectCreationMode mode);
    // Unregisters too, so the manager never keeps a wind that is gone.
    ~SpeedTreeWindAsset() override;

    void CleanupBeforeDelete() override;
    void OnAfterLoad(int mode) override;

    SpeedTreeWind m_Wind;
};
