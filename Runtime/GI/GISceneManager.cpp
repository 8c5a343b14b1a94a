/*
 * Drives the GI clients from engine callbacks and decides, by comparing hashes, what each has to
 * be told. Create puts the single manager in g_GISceneManager and installs three free functions
 * that look the global up on each call and pass control to InvokeGlobalCallback or Update. In
 * Update's light pass the scene's lights are hashed into a fresh set and compared with the
 * client's own set; the environment pass compares a single hash. That remembered state lives in
 * the clients, so one that does not record what it was given is told again next frame.
 */
#include "Runtime/GI/GISceneManager.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GlobalCallbacks.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/LightmapSettings.h"
#include "Runtime/Lighting/RenderSettings.h"
#include "Runtime/Player/PlayerLoopCallbacks.h"
#include "Runtime/Settings/PlayerSettings.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Transform/Transform.h"

namespace
{
GISceneManager* g_GISceneManager = nullptr;

// Adds a half and cuts the fraction, so that float noise does not alter a hash: 0.0124 becomes
// 12.9 and then 12, and 0.0126 becomes 13.1 and then 13.
int32_t Thousandths(float value)
{
    return static_cast<int32_t>(value * 1000.0f + 0.5f);
}

int32_t ColorSpaceValue()
{
    return GetActiveColorSpace() == 1 ? 1 : 0;
}

ColorRGBAf Scaled(const ColorRGBAf& c, float k)
{
    return ColorRGBAf(c.r * k, c.g * k, c.b * k, c.a * k);
}

void OnGlobalList16()
{
    if (g_GISceneManager != nullptr)
        g_GISceneManager->InvokeGlobalCallback(16);
}

void OnGlobalList17()
{
    if (g_GISceneManager != nullptr)
        g_GISceneManager->InvokeGlobalCallback(17);
}

void OnGIUpdateSlot()
{
    if (g_GISceneManager != nullptr)
        g_GISceneManager->Update();
}

Hash128 SkyboxHash(Orvex::Material* skybox, float ambientIntensity)
{
    Vector3f dir(0.0f, 0.0f, -1.0f);
    // With no sun light, or a sun without a transform, the direction stays at (0, 0, -1), so the
    // hash is still well defined.
    if (Light* sun = GetRenderSettings().GetSunLight())
            if (Transform* transform = sun->GetTransformPtr())
                dir = transform->TransformDirection(dir);
    const Hash128 material = ComputeGIMaterialHash(skybox);
    // A sun turned too little to move a component to another thousandth leaves the hash as it was.
    // The ambient intensity below goes in as an exact float, so a change of any size counts there.
    const int32_t quantised[3] = {Thousandths(dir.x), Thousandths(dir.y), Thousandths(dir.z)};
    const Hash128 direction = ComputeHash128(quantised, sizeof(quantised));
    Hash128 h = material;
    HashValue(direction, h);
    HashValue(ambientIntensity, h);
    HashValue(ColorSpaceValue(), h);
    HashValue(kGIHashTerminator, h);
    return h;
}
}

GISceneManager* GetGISceneManagerPtr()
{
    return g_GISceneManager;
}

bool IsGISceneManagerCreated()
{
    return g_GISceneManager != nullptr;
}

void GISceneManagerClient::ApplyLightChanges(const GILightChanges& changes)
{
    if (!changes.removed.empty())
    {
        // Rebuilt without the removed hashes (matched by hash only).
        std::vector<GILightRecord> kept;
        // Two records with equal keys both go when that key is removed, whatever their instance
        // IDs. The survivors are copied out first because the set is then cleared and filled
        // again.
        for (const GILightRecord& record : m_LightSet)
        {
            bool removed = false;
            for (const GILightRecord& gone : changes.removed)
                removed = removed || gone.key == record.key;
            if (!removed)
                kept.push_back(record);
        }
        m_LightSet.Clear();
        for (const GILightRecord& record : kept)
            m_LightSet.Append(record);
    }
    for (const GILightRecord& record : changes.added)
        m_LightSet.Append(record);
    // Comes after the last append, as in UpdateLights, so that the set is marked before it is next
    // compared or searched.
    m_LightSet.MarkChanged();
}

void GISceneManagerClient::Reset()
{
    // Both halves of the remembered state go together. With an empty light set, UpdateLights finds
    // each current light's key unknown and reports it as added.
    m_LightSet.Clear();
    m_EnvironmentHash.Reset();
}

Hash128 GISceneManagerClient::GetEnvironmentHash() const
{
    return ComputeGIEnvironmentHash();
}

void GISceneManager::Create()
{
    // A second call keeps the existing manager and its clients. If the allocation below fails, no
    // hook is installed and the global stays null.
    if (g_GISceneManager != nullptr)
        return;
    void* memory = NewWithLabel(sizeof(GISceneManager), kMemGI, true, 16, "", __LINE__);
    if (memory == nullptr)
        return;
    g_GISceneManager = new (memory) GISceneManager();
    GlobalCallbacks& callbacks = GetGlobalCallbacks();
    // Destroy leaves the hooks registered, so a later Create finds them here; without the check
    // each callback would run twice after such a cycle. The player loop slot holds one pointer and
    // is simply written again.
    if (!callbacks.list16.IsRegistered(&OnGlobalList16))
        callbacks.list16.Register(&OnGlobalList16);
    if (!callbacks.list17.IsRegistered(&OnGlobalList17))
        callbacks.list17.Register(&OnGlobalList17);
    GetPlayerLoopCallbacks().slots[kGlobalIlluminationUpdate] = &OnGIUpdateSlot;
}

void GISceneManager::Destroy()
{
    GISceneManager* manager = g_GISceneManager;
    if (manager == nullptr)
        return;
    // Cleared before the destructor runs, so the hooks and GetGISceneManagerPtr already see no
    // manager while this one is being torn down.
    g_GISceneManager = nullptr;
    // The object was built with placement new, so it needs an explicit destructor call and then a
    // free under the label it was allocated with.
    manager->~GISceneManager();
    FreeWithLabel(manager, kMemGI);
}

void GISceneManager::AddClient(GISceneManagerClient* client)
{
    m_Clients.push_back(client);
    // The stable sort keeps clients of equal priority in the order they were added. Null entries
    // go last, and two nulls compare as equal, which keeps the ordering strict as the sort
    // demands. Priorities are read only here, so a client whose priority changes later keeps its
    // place until the next AddClient.
    std::stable_sort(m_Clients.begin(), m_Clients.end(), [](GISceneManagerClient* a, GISceneManagerClient* b) {
        if (a == nullptr || b == nullptr)
            return b == nullptr && a != nullptr;
        return a->GetPriority() < b->GetPriority();
    });
}

void GISceneManager::RemoveClient(GISceneManagerClient* client)
{
    // Erases the first match only, so a client added twice needs two removals. An unknown client
    // is ignored.
    GISceneManagerClient** found = std::find(m_Clients.begin(), m_Clients.end(), client);
    if (found != m_Clients.end())
        m_Clients.erase(found);
}

bool GISceneManager::ReadWorkflowValue()
{
    const LightmapSettings* settings = GetLightmapSettingsPtr();
    // Each call refreshes the stored value that GetLastWorkflowValue reports, also when the answer
    // is false. Without lightmap settings the value is 1, so the work goes ahead.
    m_LastWorkflowValue = settings != nullptr ? settings->GetGIUpdateMode() : 1;
    return m_LastWorkflowValue != 2;
}

void GISceneManager::OnSceneLoaded(const char* scenePath)
{
    if (!ReadWorkflowValue())
        return;
    // The string is held here so that the pointer handed out stays valid for the whole walk, and a
    // null path reaches the clients as an empty one.
    const std::string path = scenePath != nullptr ? scenePath : "";
    // A client may remove itself: walk a copy.
    const std::vector<GISceneManagerClient*> clients(m_Clients.begin(), m_Clients.end());
    for (GISceneManagerClient* client : clients)
        if (client != nullptr)
            client->OnSceneLoaded(path.c_str());
}

void GISceneManager::ResetAllClients()
{
    // Unlike the other walks this one does not ask for the workflow value, so the clients are
    // reset even while it is 2. Inactive clients are reset as well.
    const std::vector<GISceneManagerClient*> clients(m_Clients.begin(), m_Clients.end());
    for (GISceneManagerClient* client : clients)
        if (client != nullptr)
            client->Reset();
}

void GISceneManager::InvokeGlobalCallback(int list)
{
    if (!ReadWorkflowValue())
        return;
    const std::vector<GISceneManagerClient*> clients(m_Clients.begin(), m_Clients.end());
    // Any list number other than 16 ends in OnGlobalCallback17. IsActive is not asked here, so
    // inactive clients get these callbacks too.
    for (GISceneManagerClient* client : clients)
        if (client != nullptr)
            list == 16 ? client->OnGlobalCallback16() : client->OnGlobalCallback17();
}

void GISceneManager::Update()
{
    if (!ReadWorkflowValue())
        return;
    // IsActive is asked once per frame, and the result holds for all four passes. Clients added
    // during a pass wait for the next frame, and a client in this list must stay alive until the
    // passes are over.
    std::vector<GISceneManagerClient*> active;
    for (GISceneManagerClient* client : m_Clients)
        if (client != nullptr && client->IsActive())
            active.push_back(client);
    if (active.empty())
        return;
    // The order matters: lights and environment are delivered before the frame step that uses
    // them. The passes form the outer loop, so every active client finishes one pass before any
    // client begins the next.
    const uint32_t passes[4] = {kGIUpdatePass32, kGIUpdateLights, kGIUpdateEnvironment, kGIUpdateFrame};
    for (uint32_t flag : passes)
        for (GISceneManagerClient* client : active)
        {
            // Flags are read again in each pass, so a client can change what it gets from the
            // following pass on. Flags of 24, for instance, select the light pass (8) and the
            // environment pass (16) only.
            if ((client->GetUpdateFlags() & flag) != flag)
                continue;
            if (flag == kGIUpdatePass32)
                client->OnUpdatePass32();
            else if (flag == kGIUpdateLights)
                UpdateLights(*client);
            else if (flag == kGIUpdateEnvironment)
            {
                const Hash128 hash = client->GetEnvironmentHash();
                // The base ApplyEnvironment stores the hash. An override has to store it as well,
                // or this comparison fails again each frame. A new client starts with the default
                // hash, which is also the result for no ambient light, so it gets no call in that
                // case.
                if (hash != client->GetClientEnvironmentHash())
                    client->ApplyEnvironment(hash);
            }
            else
                client->Update();
        }
}

void GISceneManager::UpdateLights(GISceneManagerClient& client)
{
    const uint32_t mask = client.GetLightmappingMask();
    // Built afresh for each client because the mask differs between clients. Without a light
    // manager it stays empty, and whatever the client knew is then reported as removed.
    GIKeySet<GILightRecord> current;
    if (LightManager* lights = GetLightManagerPtr())
        for (LightListNode& node : lights->GetAllLights())
        {
            Light* light = node.GetData();
            if (light == nullptr || light->IsPersistent() || !light->GetEnabled())
                continue;
            GameObject* go = light->GetGameObjectPtr();
            if (go == nullptr || !go->IsActive())
                continue;
            const uint32_t value = static_cast<uint32_t>(light->GetGIBakeMode());
            // All of the light's bits must lie within the mask. With the default mask of 3, the
            // values 0 to 3 pass and 4 does not; with a mask of 2, a value of 3 is refused because
            // 3 & 2 is 2.
            if ((value & mask) != value)
                continue;
            current.Append(GILightRecord{ComputeGILightHash(*light), light->GetInstanceID()});
        }
    current.MarkChanged();
    const GIKeySet<GILightRecord>& known = client.GetLightSet();
    if (Equals(current, known))
        return;
    // A changed light has no record of its own kind: its new hash is added and its old one
    // removed, both with the same instance ID. Both lists are complete before the client is
    // called, since ApplyLightChanges may alter the set that known refers to.
    GILightChanges changes;
    for (const GILightRecord& record : current)
        if (!known.Contains(record.key))
            changes.added.push_back(record);
    for (const GILightRecord& record : known)
        if (!current.Contains(record.key))
            changes.removed.push_back(record);
    if (!changes.added.empty() || !changes.removed.empty())
        client.ApplyLightChanges(changes);
}

Hash128 ComputeGILightHash(const Light& light)
{
    Hash128 h;
    HashValue(static_cast<int32_t>(light.GetType()), h);
    Matrix4x4f matrix = light.GetWorldToLightMatrix();
    // Elements 12 to 14 hold the translation. With them cleared, moving a directional light
    // without turning it leaves its hash unchanged, so no client is bothered.
    if (light.GetType() == kLightDirectional)
    {
        matrix[12] = matrix[13] = matrix[14] = 0.0f;
        matrix[15] = 1.0f;
    }
    int32_t quantised[16];
    for (int i = 0; i < 16; ++i)
        quantised[i] = Thousandths(matrix[i]);
    HashValue(ComputeHash128(quantised, sizeof(quantised)), h);
    // From here on floats are hashed bit for bit, not in thousandths, so the smallest change in
    // range, angle, colour or intensity makes a new hash.
    HashValue(light.GetRange(), h);
    HashValue(light.GetSpotAngle(), h);
    const ColorRGBAf& color = light.GetColor();
    const float channels[4] = {color.r, color.g, color.b, color.a};
    HashBytes(channels, sizeof(channels), h);
    HashValue(light.GetIntensity(), h);
    HashValue(light.GetBounceIntensity(), h);
    HashValue(static_cast<int32_t>(light.GetShadows().m_Type), h);
    // These zeros are the same for every light and tell none apart, but they are part of the
    // hashed sequence: dropping or resizing one changes every light's hash.
    HashValue(int32_t(0), h);
    HashValue(int32_t(0), h);
    HashValue(uint64_t(0), h);
    HashValue(kGIHashTerminator, h);
    return h;
}

Hash128 ComputeGIEnvironmentHash()
{
    // The scene's settings, or the defaults without a scene.
    RenderSettings* settings = &GetRenderSettings();
    // Written as a negated comparison so that a NaN intensity also counts as no ambient light,
    // along with zero and negative values.
    if (!(settings->GetAmbientIntensity() > 0.0f))
        return Hash128();
    const float intensity = settings->GetAmbientIntensity();
    const int mode = settings->GetAmbientMode();
    // Skybox mode without a material does not return here; it goes on to the single-colour case at
    // the end and uses the sky colour.
    if (mode == kAmbientSkybox)
        if (Orvex::Material* skybox = settings->GetSkyboxMaterial())
            return SkyboxHash(skybox, intensity);
    Hash128 h;
    if (mode == kAmbientTrilight)
    {
        for (const ColorRGBAf* c : {&settings->GetAmbientSkyColor(), &settings->GetAmbientEquatorColor(),
                                    &settings->GetAmbientGroundColor()})
        {
            // Colour and intensity are hashed as a product: a channel of 1.0 at intensity 0.5
            // gives the same value as 0.5 at intensity 1.0, since the light is the same.
            const ColorRGBAf s = Scaled(*c, intensity);
            const float channels[4] = {s.r, s.g, s.b, s.a};
            HashBytes(channels, sizeof(channels), h);
        }
        HashValue(ColorSpaceValue(), h);
        HashValue(kGIHashTerminator, h);
        return h;
    }
    const ColorRGBAf c = Scaled(settings->GetAmbientSkyColor(), intensity);
    // Black counts as no ambient light whatever its alpha, and gives the same hash as zero
    // intensity.
    if (c.r == 0.0f && c.g == 0.0f && c.b == 0.0f)
        return Hash128();
    const float channels[4] = {c.r, c.g, c.b, c.a};
    HashBytes(channels, sizeof(channels), h);
    HashValue(kGIHashTerminator, h);
    return h;
}

Hash128 ComputeGIMaterialHash(Orvex::Material* material)
{
    if (material == nullptr)
        return Hash128();
    const OrvexPropertySheet& sheet = material->GetSavedProperties();
    std::vector<Hash128> properties;
    // Turns one property into its own hash, from the name's text followed by the value's bytes.
    // Keeping one hash per property lets them be sorted afterwards, whatever their type.
    auto property = [&](FastPropertyName name, const void* value, size_t size) {
        Hash128 p;
        const char* text = name.GetName();
        if (text != nullptr)
            HashBytes(text, std::char_traits<char>::length(text), p);
        HashBytes(value, size, p);
        properties.push_back(p);
    };
    for (const auto& entry : sheet.m_TexEnvs)
    {
        // The texture's instance ID, then its scale and offset's first half.
        uint8_t stored[16] = {};
        // A texture counts by its identity: assigning another one changes the hash, while new
        // pixels in the same texture do not.
        const InstanceID texture = entry.second.m_Texture.GetInstanceID();
        const float values[3] = {entry.second.m_Scale.x, entry.second.m_Scale.y, entry.second.m_Offset.x};
        std::memcpy(stored, &texture, sizeof(texture));
        std::memcpy(stored + 4, values, sizeof(values));
        property(entry.first, stored, sizeof(stored));
    }
    for (const auto& entry : sheet.m_Floats)
        property(entry.first, &entry.second, sizeof(float));
    for (const auto& entry : sheet.m_Colors)
    {
        const float channels[4] = {entry.second.r, entry.second.g, entry.second.b, entry.second.a};
        property(entry.first, channels, sizeof(channels));
    }
    // Sorting makes the result independent of the order in which the sheet's containers are
    // walked, so equal properties give equal hashes.
    std::sort(properties.begin(), properties.end());
    Hash128 h;
    if (!properties.empty())
        HashBytes(properties.data(), properties.size() * sizeof(Hash128), h);
    HashValue(material->GetLightmapFlags(), h);
    const std::string& keywords = material->GetShaderKeywords();
    HashBytes(keywords.data(), keywords.size(), h);
    return h;
}
