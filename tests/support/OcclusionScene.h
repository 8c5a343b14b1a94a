#pragma once
#include <cstdint>
#include <vector>

#include "Platform/Occlusion/OcclusionKit.h"
#include "Runtime/Camera/RendererScene.h"
#include "Runtime/Geometry/AABB.h"

class Renderer;

namespace orvex::test
{
// Baked occlusion data for a test scene, loaded through the occlusion module
// and offered to the renderer scene as the scene settings would: static
// objects (each naming an entry of the scene's object array), solid boxes
// and portal doors, or cells joined by portals. Installed for its lifetime; the renderer scene rebuilds
// its static nodes at the next rebuild.
class OcclusionScene
{
public:
    OcclusionScene() = default;
    ~OcclusionScene();
    OcclusionScene(const OcclusionScene&) = delete;
    OcclusionScene& operator=(const OcclusionScene&) = delete;

    // The renderer's entry in the object array, and an object naming it
    // with the given world box (the renderer's own bounds when empty).
    void AddObject(Renderer* renderer, const AABB& bounds);
    // An object naming the given entry of the array (which may be missing).
    void AddObjectForEntry(int32_t entry, const AABB& bounds);
    void AddArrayEntry(int32_t instanceID) { m_Objects.push_back(instanceID); }
    void AddSolid(const AABB& bounds, int32_t portal = -1);
    // A portal of the data (all open at first); returns its index.
    int AddPortal();
    // Cell data: a cell (returns its index), an object joining a cell, and a
    // portal door joining two cells (open at first; returns its index).
    int AddCell(const AABB& bounds);
    void AddObjectToCell(int cell, int object);
    int AddPortal(const AABB& door, int cellA, int cellB);
    int GetObjectCount() const { return static_cast<int>(m_KitObjects.size()); }

    // Saves, loads through the module and installs; false when the module
    // refused the data.
    bool Install();
    const OcclusionData* GetData() const { return m_Data; }
    const SceneOcclusionSource& GetSource() const { return m_Source; }

private:
    std::vector<occlusionkit::Object> m_KitObjects;
    std::vector<occlusionkit::Occluder> m_Occluders;
    std::vector<occlusionkit::Portal> m_Portals;
    std::vector<occlusionkit::Cell> m_Cells;
    std::vector<int32_t> m_Objects;
    std::vector<int32_t> m_PortalEntries;
    OcclusionData* m_Data = nullptr;
    SceneOcclusionSource m_Source;
};

occlusionkit::Box ToKitBox(const AABB& bounds);
}
