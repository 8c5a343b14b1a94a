#pragma once
#include <cstdint>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/GI/GIKeySet.h"
#include "Runtime/Utilities/Hash128.h"
#include "Runtime/Utilities/dynamic_array.h"

class Light;
namespace Orvex
{
class Material;
}

// The GI scene manager watches the scene for the real-time GI runtimes (its
// clients): once a frame it hands each client the lights that changed since
// the last frame and the environment when its hash changed, then lets the
// client run its frame step; it forwards scene loads and shutdown. Change
// detection is by 128-bit hashes of what matters to GI, so nothing is sent
// while nothing relevant changed. Main thread only.

// A light as a client knows it: its hash, then the light's instance ID.
struct GILightRecord
{
    Hash128 key;
    InstanceID instanceID = 0;
};

struct GILightChanges
{
    GILightChanges() : added(kMemGI), removed(kMemGI) {}
    dynamic_array<GILightRecord> added;
    dynamic_array<GILightRecord> removed;
};

// The update flags a client asks for.
enum GIUpdateFlags
{
    kGIUpdateLights = 8,
    kGIUpdateEnvironment = 16,
    kGIUpdatePass32 = 32,
    kGIUpdateFrame = 64
};

class GISceneManagerClient
{
public:
    GISceneManagerClient() = default;
    virtual ~GISceneManagerClient() = default;
    GISceneManagerClient(const GISceneManagerClient&) = delete;
    GISceneManagerClient& operator=(const GISceneManagerClient&) = delete;

    virtual int GetPriority() const { return 2147483647; }
    virtual uint32_t GetUpdateFlags() const { return 0; }
    virtual void OnGlobalCallback16() {}
    virtual void OnGlobalCallback17() {}
    virtual void SpareHook0() {}
    virtual void OnSceneLoaded(const char* scenePath) { (void)scenePath; }
    virtual int SpareHook1() = 0;
    virtual void SpareHook2() = 0;
    virtual int SpareHook3() { return 1; }
    virtual void OnUpdatePass32() {}
    virtual void SpareHook4() {}
    virtual void SpareHook5() {}
    virtual void SpareHook6() {}
    // The base keeps the light set: removed records out, added ones in.
    virtual void ApplyLightChanges(const GILightChanges& changes);
    virtual void ApplyEnvironment(const Hash128& hash) { m_EnvironmentHash = hash; }
    virtual void SpareHook7() {}
    virtual void SpareHook8() {}
    // Which GI lightmapping values (a light's bits) the client wants.
    virtual uint32_t GetLightmappingMask() const { return 3; }
    virtual void Update() {}
    virtual void SpareHook9() {}
    virtual void SpareHook10() {}
    // Everything forgotten: the next frame reports every light as added and
    // the environment as changed.
    virtual void Reset();
    virtual void SpareHook11() {}
    virtual int SpareHook12() { return -1; }
    virtual void ReleaseAlbedoBuffers() {}
    virtual Hash128 GetEnvironmentHash() const;
    virtual bool IsActive() const { return true; }

    const GIKeySet<GILightRecord>& GetLightSet() const { return m_LightSet; }
    const Hash128& GetClientEnvironmentHash() const { return m_EnvironmentHash; }

protected:
    GIKeySet<GILightRecord> m_LightSet;
    Hash128 m_EnvironmentHash;
};

class GISceneManager
{
public:
    // Makes the global manager and installs its hooks (global callback lists
    // 16 and 17, the player loop's GI slot); the hooks stay installed and do
    // nothing without a manager.
    static void Create();
    // The clients are not destroyed.
    static void Destroy();

    // Sorted by priority, ascending.
    void AddClient(GISceneManagerClient* client);
    void RemoveClient(GISceneManagerClient* client);
    // After a scene load ("mainData" for the first scene).
    void OnSceneLoaded(const char* scenePath);
    // At engine shutdown.
    void ResetAllClients();
    // The passes of one frame, by flag: 32, lights (8), environment (16),
    // the clients' frame steps (64). Nothing while the GI workflow value is 2.
    void Update();
    void InvokeGlobalCallback(int list);

    const dynamic_array<GISceneManagerClient*>& GetClients() const { return m_Clients; }
    int GetLastWorkflowValue() const { return m_LastWorkflowValue; }

    GISceneManager() : m_Clients(kMemGI) {}

private:
    // Reads and stores the lightmap settings' workflow value; false while 2.
    bool ReadWorkflowValue();
    void UpdateLights(GISceneManagerClient& client);

    dynamic_array<GISceneManagerClient*> m_Clients;
    int32_t m_LastWorkflowValue = 1;
};

GISceneManager* GetGISceneManagerPtr();
bool IsGISceneManagerCreated();

// A light's GI hash: type, the world-to-light matrix in thousandths (without
// translation for a directional light), range, spot angle, colour,
// intensity, bounce, shadow type; ends in the GI constant.
Hash128 ComputeGILightHash(const Light& light);
// The render settings' environment: the zero hash without ambient light.
Hash128 ComputeGIEnvironmentHash();
// The saved properties (sorted by their hashes), lightmap flags and keywords;
// zero for no material.
Hash128 ComputeGIMaterialHash(Orvex::Material* material);

// Every GI hash ends with this.
constexpr uint32_t kGIHashTerminator = 0x0C02B212u;
