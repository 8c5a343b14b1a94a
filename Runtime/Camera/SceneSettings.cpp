/*
 * Keeps a scene's baked occlusion data and the portal components that open and close parts of it.
 * Reading the settings hands the stored bytes to the occlusion module, and the block it returns is
 * lent to the renderer scene, which must drop it before it is unloaded. A function installed at
 * class start-up lets the renderer scene fetch the data together with the instance IDs of its
 * renderers and portals. Portals report their state only once they are bound to an index in that
 * data.
 */
#include "Runtime/Camera/SceneSettings.h"

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/Serialize/FoundationTransfers.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Serialize/TransferFunctions.h"

namespace
{
void SceneSettingsPostInitialize()
{
    SetSceneOcclusionSourceFunction(&GetSceneSettingsOcclusionSource);
}

void SceneSettingsCleanup()
{
    SetSceneOcclusionSourceFunction(nullptr);
}
}

// The clean-up callback takes the function pointer back out, so the renderer scene does not call
// into this class after its shutdown.
IMPLEMENT_REGISTER_CLASS(SceneSettings, &SceneSettingsPostInitialize, nullptr, &SceneSettingsCleanup)
IMPLEMENT_OBJECT_SERIALIZE(SceneSettings)
IMPLEMENT_REGISTER_CLASS(OcclusionArea, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(OcclusionArea)
IMPLEMENT_REGISTER_CLASS(OcclusionPortal, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(OcclusionPortal)

SceneSettings* GetSceneSettingsPtr()
{
    return static_cast<SceneSettings*>(GetManagerFromContext(kSceneSettings));
}

// Looks the settings up on every call, so the installed pointer stays usable while scenes come and
// go; no settings and settings without data both give null.
const SceneOcclusionSource* GetSceneSettingsOcclusionSource()
{
    SceneSettings* settings = GetSceneSettingsPtr();
    return settings != nullptr ? settings->GetOcclusionSource() : nullptr;
}

SceneSettings::SceneSettings(MemLabelId label, ObjectCreationMode mode)
    : LevelGameManager(label, mode),
      m_PVSBytes(label),
      m_PVSObjectsArray(label),
      m_PVSPortalsArray(label),
      m_ObjectIDs(label),
      m_PortalIDs(label)
{
}

SceneSettings::~SceneSettings()
{
    // Freed without its clean-up (a failed read): nothing may keep the data.
    if (m_OcclusionData != nullptr)
    {
        // The renderer scene may be using another block, so it is invalidated only when it holds
        // this one, and before the unload.
        if (GetRendererScene().GetOcclusionData() == m_OcclusionData)
            GetRendererScene().InvalidateOcclusion();
        if (IUmbra* umbra = GetIUmbra())
            umbra->UnloadOcclusionData(m_OcclusionData);
        m_OcclusionData = nullptr;
    }
}

// The data itself is not transferred, only the bytes it was loaded from. All three branches visit
// the same property and alignment, so the layout is the same in each mode.
template<class TransferFunction>
void SceneSettings::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    if constexpr (TransferFunction::IsReading())
    {
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        transfer.Transfer(bytes, "m_PVSData");
        transfer.Align();
        // Input without the property leaves the current data alone, while a property that is
        // present but empty releases it.
        if (transfer.DidReadLastProperty())
            SetOcclusionBytes(bytes.data(), bytes.size());
    }
    else if constexpr (TransferFunction::IsWriting())
    {
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        // Without loaded data an empty array is written.
        if (m_OcclusionData != nullptr)
            bytes = m_PVSBytes;
        transfer.Transfer(bytes, "m_PVSData");
        transfer.Align();
    }
    else
    {
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        transfer.Transfer(bytes, "m_PVSData");
        transfer.Align();
    }
    transfer.Transfer(m_PVSObjectsArray, "m_PVSObjectsArray");
    transfer.Transfer(m_PVSPortalsArray, "m_PVSPortalsArray");
}

// m_PVSBytes is filled only when a load succeeds, so a failed load or an absent module leaves
// neither data nor bytes. The argument must not point into m_PVSBytes, which the release clears
// before the bytes are read.
void SceneSettings::SetOcclusionBytes(const uint8_t* bytes, size_t size)
{
    ReleaseOcclusionData();
    if (bytes == nullptr || size == 0)
        return;
    IUmbra* umbra = GetIUmbra();
    if (umbra == nullptr)
        return;
    m_OcclusionData = umbra->LoadOcclusionData(bytes, size);
    if (m_OcclusionData != nullptr)
        m_PVSBytes.assign(bytes, bytes + size);
}

// A second call does nothing, which lets the clean-up, a reload and the destructor follow one
// another in any order.
void SceneSettings::ReleaseOcclusionData()
{
    if (m_OcclusionData == nullptr)
        return;
    if (GetRendererScene().GetOcclusionData() == m_OcclusionData)
        GetRendererScene().InvalidateOcclusion();
    if (IUmbra* umbra = GetIUmbra())
        umbra->UnloadOcclusionData(m_OcclusionData);
    m_OcclusionData = nullptr;
    m_PVSBytes.clear();
}

void SceneSettings::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    // The data is loaded in the middle of the transfer, before the two arrays are read; here the
    // whole set is in place.
    GetRendererScene().InvalidateOcclusion();
}

void SceneSettings::CleanupBeforeDelete()
{
    ReleaseOcclusionData();
    Super::CleanupBeforeDelete();
}

// Rebuilds both ID arrays on each call and returns a pointer to a member. The result holds until
// the next call or the release of the data. With 3 renderers and 2 portals the counts are 3 and 2,
// and UmbraModule subtracts that 3 to find a portal's entry.
const SceneOcclusionSource* SceneSettings::GetOcclusionSource()
{
    if (m_OcclusionData == nullptr)
        return nullptr;
    m_ObjectIDs.resize_uninitialized(m_PVSObjectsArray.size());
    for (size_t i = 0; i < m_PVSObjectsArray.size(); ++i)
        m_ObjectIDs[i] = m_PVSObjectsArray[i].GetInstanceID();
    m_PortalIDs.resize_uninitialized(m_PVSPortalsArray.size());
    for (size_t i = 0; i < m_PVSPortalsArray.size(); ++i)
        m_PortalIDs[i] = m_PVSPortalsArray[i].GetInstanceID();
    m_Source.occlusionData = m_OcclusionData;
    m_Source.pvsObjects = m_ObjectIDs.data();
    m_Source.pvsObjectCount = m_ObjectIDs.size();
    m_Source.pvsPortals = m_PortalIDs.data();
    m_Source.pvsPortalCount = m_PortalIDs.size();
    return &m_Source;
}

// ---- areas and portals

OcclusionArea::OcclusionArea(MemLabelId label, ObjectCreationMode mode)
    : Component(label, mode), m_Size(1.0f, 1.0f, 1.0f), m_Center(0.0f, 0.0f, 0.0f)
{
}

void OcclusionArea::Reset()
{
    Super::Reset();
    m_Size = Vector3f(1.0f, 1.0f, 1.0f);
    m_Center = Vector3f(0.0f, 0.0f, 0.0f);
    m_IsViewVolume = true;
}

template<class TransferFunction>
void OcclusionArea::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(2);
    Super::Transfer(transfer);
    transfer.Transfer(m_Size, "m_Size");
    transfer.Transfer(m_Center, "m_Center");
    transfer.Transfer(m_IsViewVolume, "m_IsViewVolume");
    // Pads after the single bool so that what follows in the stream starts aligned.
    transfer.Align();
}

OcclusionPortal::OcclusionPortal(MemLabelId label, ObjectCreationMode mode)
    : Component(label, mode), m_Center(0.0f, 0.0f, 0.0f), m_Size(1.0f, 1.0f, 1.0f)
{
}

// The portal index is not stored: it starts at -1 and is bound again at run time by
// CreatePortalStates.
template<class TransferFunction>
void OcclusionPortal::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Open, "m_Open");
    transfer.Align();
    transfer.Transfer(m_Center, "m_Center");
    transfer.Transfer(m_Size, "m_Size");
}

// Closed needs all three: a game object, that object active, and m_Open false.
bool OcclusionPortal::IsOpen() const
{
    const GameObject* gameObject = GetGameObjectPtr();
    return gameObject == nullptr || !gameObject->IsActive() || m_Open;
}

void OcclusionPortal::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    // An unbound portal has no bit to change yet; CreatePortalStates asks IsOpen itself when it
    // binds one.
    if (m_PortalIndex != -1)
        GetRendererScene().ComputePortalVisibility(m_PortalIndex, IsOpen());
}

void OcclusionPortal::Deactivate(int kind)
{
    // Passes open outright, so the result does not depend on whether the game object already reads
    // as inactive.
    if (m_PortalIndex != -1)
        GetRendererScene().ComputePortalVisibility(m_PortalIndex, true);
}

void OcclusionPortal::SetOpen(bool open)
{
    // Stored first because IsOpen reads it. Closing a portal on an inactive object records false
    // but still reports open; the stored value counts once the object is active.
    m_Open = open;
    if (m_PortalIndex != -1)
        GetRendererScene().ComputePortalVisibility(m_PortalIndex, IsOpen());
}
