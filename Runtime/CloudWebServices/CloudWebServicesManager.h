#pragma once
#include <cstdint>
#include <list>
#include <map>

#include "Runtime/BaseClasses/GameManager.h"

// What the manager drives of a cloud service handler (the handlers live in
// orvex_cloud_web_services, above the object model).
class ICloudServiceHandler
{
public:
    // Once a frame while the handler is in the update list; true when the
    // handler is not running (it then leaves the list).
    virtual bool HandlerFrameUpdate() = 0;
    // Stops the handler; false when it was not running.
    virtual bool Release() = 0;

protected:
    ~ICloudServiceHandler() = default;
};

// Knows every cloud service handler and drives them once per frame. The
// manager takes its place in the frame (the callback slot of the cloud
// services) and its release-all in the global callback lists 17 and 1 when
// the global managers are loaded, and leaves them when destroyed.
// Main thread only.
class CloudWebServicesManager : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(CloudWebServicesManager, GlobalGameManager, 301)
    DECLARE_OBJECT_SERIALIZE()
public:
    CloudWebServicesManager(MemLabelId label, ObjectCreationMode mode) : GlobalGameManager(label, mode) {}

    void OnAfterLoad(int mode) override;
    void CleanupBeforeDelete() override;

    // Runs each handler of the update list; one that is not running leaves it.
    void Update();
    int32_t GetUpdateCount() const { return m_UpdateCount; }
    // Releases every handler of the map.
    void ReleaseAll();

    void AddHandler(int32_t key, ICloudServiceHandler* handler) { m_Handlers[key] = handler; }
    // Erases the key and every occurrence of the handler in the update list.
    void RemoveHandler(int32_t key, ICloudServiceHandler* handler);
    void AddToUpdateList(ICloudServiceHandler* handler) { m_UpdateList.push_back(handler); }
    void RemoveFromUpdateList(ICloudServiceHandler* handler) { m_UpdateList.remove(handler); }
    size_t GetHandlerCount() const { return m_Handlers.size(); }
    size_t GetUpdateListSize() const { return m_UpdateList.size(); }

private:
    int32_t m_UpdateCount = 0;
    std::map<int32_t, ICloudServiceHandler*> m_Handlers;
    std::list<ICloudServiceHandler*> m_UpdateList;
};

// The manager-context entry 18, or null.
CloudWebServicesManager* GetCloudWebServicesManagerPtr();
