/*
 * Gathers a test scene's occlusion input in kit form, and Install turns it into saved bytes, loads
 * them through the occlusion module and makes the result the renderer scene's source. The source
 * points into this object's own arrays, so everything must be added before Install, and the object
 * must outlive its use. The destructor takes the source away and rebuilds the renderer scene
 * before it unloads the data.
 */
#include "tests/support/OcclusionScene.h"

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include "Runtime/Renderers/Renderer.h"

namespace orvex::test
{
namespace
{
// The scene installed last. The registered callback is a plain function with no argument to carry
// the scene, so it finds it here.
OcclusionScene* g_Installed = nullptr;

const SceneOcclusionSource* InstalledSource()
{
    return g_Installed != nullptr ? &g_Installed->GetSource() : nullptr;
}
}

occlusionkit::Box ToKitBox(const AABB& bounds)
{
    // From centre and half size to corners: centre (1,0,0) with extent (2,1,1) gives (-1,-1,-1) to
    // (3,1,1).
    const Vector3f lo = bounds.m_Center - bounds.m_Extent;
    const Vector3f hi = bounds.m_Center + bounds.m_Extent;
    return occlusionkit::Box{{lo.x, lo.y, lo.z}, {hi.x, hi.y, hi.z}};
}

OcclusionScene::~OcclusionScene()
{
    // A scene that another has since replaced must not remove its successor's source; it only
    // unloads its own data.
    if (g_Installed == this)
    {
        g_Installed = nullptr;
        SetSceneOcclusionSourceFunction(nullptr);
        GetRendererScene().InvalidateOcclusion();
        GetRendererScene().RebuildIfNeeded();
    }
    if (m_Data != nullptr && GetIUmbra() != nullptr)
        GetIUmbra()->UnloadOcclusionData(m_Data);
}

void OcclusionScene::AddObject(Renderer* renderer, const AABB& bounds)
{
    AABB box = bounds;
    if (box.m_Extent == Vector3f::zero && renderer != nullptr)
        renderer->GetWorldAABB(box);
    // Without a renderer the entry holds instance ID 0 and the given box is used as it is. The
    // entry is added first, because its index becomes the object's user ID.
    m_Objects.push_back(renderer != nullptr ? renderer->GetInstanceID() : 0);
    AddObjectForEntry(static_cast<int32_t>(m_Objects.size() - 1), box);
}

void OcclusionScene::AddObjectForEntry(int32_t entry, const AABB& bounds)
{
    occlusionkit::Object object;
    object.userID = entry;
    object.bounds = ToKitBox(bounds);
    m_KitObjects.push_back(object);
}

void OcclusionScene::AddSolid(const AABB& bounds, int32_t portal)
{
    occlusionkit::Occluder occluder;
    occluder.bounds = ToKitBox(bounds);
    occluder.portal = portal;
    m_Occluders.push_back(occluder);
}

int OcclusionScene::AddPortal()
{
    occlusionkit::Portal portal;
    // Portal user IDs follow the object entries.
    portal.userID = static_cast<int32_t>(1000000 + m_Portals.size());
    m_Portals.push_back(portal);
    // One entry per portal, kept in step with m_Portals, since Install hands the array over with
    // its own count.
    m_PortalEntries.push_back(0);
    return static_cast<int>(m_Portals.size() - 1);
}

int OcclusionScene::AddCell(const AABB& bounds)
{
    occlusionkit::Cell cell;
    cell.bounds = ToKitBox(bounds);
    m_Cells.push_back(cell);
    return static_cast<int>(m_Cells.size() - 1);
}

void OcclusionScene::AddObjectToCell(int cell, int object)
{
    m_Cells[static_cast<size_t>(cell)].objects.push_back(object);
}

int OcclusionScene::AddPortal(const AABB& door, int cellA, int cellB)
{
    // Goes through the plain AddPortal so that the user ID and the array entry are made too, then
    // fills in the portal just added.
    const int portal = AddPortal();
    m_Portals.back().bounds = ToKitBox(door);
    m_Portals.back().cells[0] = cellA;
    m_Portals.back().cells[1] = cellB;
    return portal;
}

bool OcclusionScene::Install()
{
    occlusionkit::Tome* tome = occlusionkit::Tome::Create(m_KitObjects, m_Occluders, m_Portals, m_Cells);
    if (tome == nullptr || GetIUmbra() == nullptr)
        return false;
    // The bytes are a vector of their own, so the tome can be released before they are loaded.
    const std::vector<uint8_t> bytes = tome->Save();
    occlusionkit::Tome::Release(tome);
    m_Data = GetIUmbra()->LoadOcclusionData(bytes.data(), bytes.size());
    if (m_Data == nullptr)
        return false;
    m_Source.occlusionData = m_Data;
    // Raw pointers into the vectors: a later AddObject, AddArrayEntry or AddPortal could move the
    // storage and leave them dangling.
    m_Source.pvsObjects = m_Objects.data();
    m_Source.pvsObjectCount = m_Objects.size();
    m_Source.pvsPortals = m_PortalEntries.data();
    m_Source.pvsPortalCount = m_PortalEntries.size();
    // Set before the callback is registered, so its first call already finds this scene. The
    // failure returns above come earlier and leave a previously installed scene in place.
    g_Installed = this;
    SetSceneOcclusionSourceFunction(&InstalledSource);
    GetRendererScene().InvalidateOcclusion();
    GetRendererScene().RebuildIfNeeded();
    return true;
}
}
