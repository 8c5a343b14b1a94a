/*
 * Carries a terrain asset through load, checking and teardown, and passes change flags on to the
 * game objects that use it. Loading has two steps: the threaded one repairs and prepares the splat
 * and detail data, then the main-thread one repairs again, heights included, and finishes the
 * parts. Repair comes first in both, because the calls after it read data it may have emptied.
 * Users are kept as instance ids in one sorted list that registration, lookup and notices share.
 */
#include "Runtime/Terrain/TerrainData.h"

#include <algorithm>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Serialize/TransferFunctions.h"

namespace
{
// The class id Terrain registers with, repeated here because Terrain.h is not included; the two
// must agree or NotifyUsers finds no terrain component.
constexpr int kTerrainClassID = 218;
TerrainChangeHandler g_ChangeHandler = nullptr;
}  // namespace

void SetTerrainChangeHandler(TerrainChangeHandler handler)
{
    g_ChangeHandler = handler;
}

IMPLEMENT_REGISTER_CLASS(TerrainData, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(TerrainData)

TerrainData::TerrainData(MemLabelId label, ObjectCreationMode mode)
    : NamedObject(label, mode),
      m_SplatDatabase(this),
      m_TreeDatabase(this),
      m_DetailDatabase(this, &m_TreeDatabase),
      m_Heightmap(this)
{
}

TerrainData::~TerrainData()
{
    m_Users.clear();
}

template<class TransferFunction>
void TerrainData::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_SplatDatabase, "m_SplatDatabase", kHideInEditorMask);
    transfer.Transfer(m_DetailDatabase, "m_DetailDatabase", kHideInEditorMask);
    transfer.Transfer(m_Heightmap, "m_Heightmap", kHideInEditorMask);
}

void TerrainData::RepairDamage(bool loaderThread)
{
    auto report = [this](const char* reason) {
        LogMessageFormat(kLogModeError, "", __LINE__, GetInstanceID(), "TerrainData '%s' is damaged (%s) and was emptied",
                         GetName(), reason);
    };
    if (const char* reason = m_SplatDatabase.FindDamage())
    {
        report(reason);
        m_SplatDatabase.Clear();
    }
    if (const char* reason = m_DetailDatabase.FindDamage())
    {
        report(reason);
        m_DetailDatabase.Clear();
    }
    // The heightmap belongs to the main thread, so the loader's pass ends here and OnAfterLoad
    // checks the heights.
    if (loaderThread)
        return;
    if (const char* reason = m_Heightmap.FindDamage())
    {
        report(reason);
        m_Heightmap.Clear();
        // Written as a negated range so that NaN fails it too. Zero thickness passes but zero
        // scale does not: a scale still at (2, 0, NaN) here becomes (2, 1, 1).
        if (!(m_Heightmap.m_Thickness >= 0.0f && m_Heightmap.m_Thickness < 3.4e38f))
            m_Heightmap.m_Thickness = 1.0f;
        for (float* s : {&m_Heightmap.m_Scale.x, &m_Heightmap.m_Scale.y, &m_Heightmap.m_Scale.z})
            if (!(*s > 0.0f && *s < 3.4e38f))
                *s = 1.0f;
    }
}

void TerrainData::CleanupBeforeDelete()
{
    // Sent first, so that a handler that still reads the asset does so before the calls below tear
    // its parts down.
    NotifyUsers(kTerrainChangedWillBeDestroyed);
    m_SplatDatabase.OnDestroy();
    m_TreeDatabase.DestroyPrototypeObjects();
    m_DetailDatabase.OnDestroy();
    Super::CleanupBeforeDelete();
}

void TerrainData::OnAfterLoadThreaded()
{
    RepairDamage(true);
    m_SplatDatabase.OnLoadedThreaded();
    m_DetailDatabase.PrepareAtlasFromPreload();
}

void TerrainData::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    // Data made by code or read by a road without the consistency step is checked here too.
    RepairDamage(false);
    m_SplatDatabase.OnLoaded();
    m_DetailDatabase.OnLoaded();
    m_TreeDatabase.RefreshPrototypes();
    // Sent once the splat, detail and tree parts have finished loading, so handlers that read them
    // see the new state.
    NotifyUsers(kTerrainChangedFlushRenderers);
    m_Heightmap.OnHeightsLoaded();
}

void TerrainData::CheckConsistency()
{
    Super::CheckConsistency();
    RepairDamage(false);
    m_TreeDatabase.ValidateTrees();
    m_DetailDatabase.RemoveInvalidLayers();
}

// Keeps m_Users ascending and free of duplicates, as the binary searches need. Adding 7 to {3, 9}
// gives {3, 7, 9}; a second 7 changes nothing, so one UnregisterUser removes it however often it
// was registered. A null user counts as id 0.
void TerrainData::RegisterUser(GameObject* user)
{
    const InstanceID id = user != nullptr ? user->GetInstanceID() : 0;
    auto at = std::lower_bound(m_Users.begin(), m_Users.end(), id);
    if (at != m_Users.end() && *at == id)
        return;
    m_Users.insert(at, 1, id);
}

void TerrainData::UnregisterUser(GameObject* user)
{
    const InstanceID id = user != nullptr ? user->GetInstanceID() : 0;
    auto at = std::lower_bound(m_Users.begin(), m_Users.end(), id);
    if (at != m_Users.end() && *at == id)
        m_Users.erase(at);
}

bool TerrainData::HasUser(GameObject* user) const
{
    const InstanceID id = user != nullptr ? user->GetInstanceID() : 0;
    return std::binary_search(m_Users.begin(), m_Users.end(), id);
}

void TerrainData::NotifyUsers(int flags)
{
    // By index over a copy: a handler must not change the list, but one that
    // does cannot make this walk read freed storage.
    const dynamic_array<InstanceID> users(m_Users);
    for (InstanceID id : users)
    {
        // Ids are resolved at each notice; one that no longer resolves is skipped but stays in the
        // list.
        GameObject* gameObject = PPtr<GameObject>(id);
        if (gameObject == nullptr)
            continue;
        if (g_ChangeHandler != nullptr)
            for (int i = 0; i < gameObject->GetComponentCount(); ++i)
                if (::IsDerivedFrom(gameObject->GetComponentClassIDAtIndex(i), kTerrainClassID))
                {
                    g_ChangeHandler(gameObject->GetComponentAtIndex(i), flags);
                    // Only the first terrain component gets the handler call. The message below is
                    // sent whether or not a handler is installed.
                    break;
                }
        MessageData data;
        data.SetData<int>(flags, MessageIdentifier::kParameterInt);
        gameObject->SendMessageToComponents(kMessageOnTerrainChanged, data);
    }
}

// Moves the box without rotating or scaling it: a local centre of (500, 50, 500) at position (100,
// 0, 0) becomes (600, 50, 500), with the extent unchanged.
AABB GetTerrainWorldBounds(const TerrainData& data, const Vector3f& position)
{
    const Heightmap& heightmap = data.m_Heightmap;
    const AABB local = heightmap.PatchBounds(0, 0, heightmap.GetLevels());
    return AABB(local.GetCenter() + position, local.GetExtent());
}
