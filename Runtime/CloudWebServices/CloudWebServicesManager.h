#pragma once
#include <cstdint>

#include "Runtime/BaseClasses/GameManager.h"

// Dispatches the cloud web-service events once per frame. The manager
// takes its place in the frame (the callback slot of the cloud services) when
// the global managers are loaded, and leaves it when destroyed. There are no
// events to send yet; the manager counts the frames it was updated.
class CloudWebServicesManager : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(CloudWebServicesManager, GlobalGameManager, 301)
    DECLARE_OBJECT_SERIALIZE()
public:
    CloudWebServicesManager(MemLabelId label, ObjectCreationMode mode) : GlobalGameManager(label, mode) {}

    void OnAfterLoad(int mode) override;
    void CleanupBeforeDelete() override;

    void Update() { ++m_UpdateCount; }
    int32_t GetUpdateCount() const { return m_UpdateCount; }

private:
    int32_t m_UpdateCount = 0;
};

// The manager-context entry 18, or null.
CloudWebServicesManager* GetCloudWebServicesManagerPtr();
