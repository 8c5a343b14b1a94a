/*
 * Implements the engine's occlusion interface by turning its opaque handles into the occlusion
 * kit's objects and passing the work on. Loaded data is a kit tome, and visibilities and shadow
 * workspaces are kit objects made and freed here. A camera query may be split over several
 * visibilities, which are then combined into the first; its buffer can afterwards reject lights
 * and boxes. Portal states are a bit array built from the scene's occlusion source, and building
 * it also binds the portal components to their indices. The module object exists between the two
 * registered callbacks.
 */
#include "Runtime/Camera/UmbraModule.h"

#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Camera/SceneSettings.h"

#include <algorithm>
#include <vector>

#include "Platform/Occlusion/OcclusionKit.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/RuntimeModuleCallbacks.h"
#include "Runtime/Camera/CullResults.h"
#include "Runtime/Camera/RendererScene.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"

// The module's handles are the kit's objects.
namespace
{
using occlusionkit::Box;
using occlusionkit::Tome;
using occlusionkit::Visibility;

// The handle is the tome's own address under another type, so the cast is valid only for pointers
// that LoadOcclusionData returned.
const Tome* AsTome(const OcclusionData* data)
{
    return reinterpret_cast<const Tome*>(data);
}

Visibility* AsVisibility(OcclusionVisibility* visibility)
{
    return reinterpret_cast<Visibility*>(visibility);
}

// Centre and half-size become two corners: centre 5 with extent 2 gives 3 to 7 on that axis.
Box ToBox(const AABB& bounds)
{
    const Vector3f lo = bounds.m_Center - bounds.m_Extent;
    const Vector3f hi = bounds.m_Center + bounds.m_Extent;
    return Box{{lo.x, lo.y, lo.z}, {hi.x, hi.y, hi.z}};
}

// Merges the entries of from that are not yet marked into to[count...].
void MergeUnique(const int32_t* from, int fromCount, int32_t* to, int& count, std::vector<uint32_t>& marks)
{
    for (int i = 0; i < fromCount; ++i)
    {
        // Index 37 uses bit 5 of word 1. A negative index turns into a huge unsigned value and
        // fails the size test below, as does one past the marks.
        const uint32_t v = static_cast<uint32_t>(from[i]);
        if (v / 32 >= marks.size())
            continue;
        uint32_t& word = marks[v / 32];
        if ((word >> (v & 31u)) & 1u)
            continue;
        word |= 1u << (v & 31u);
        // count never gets ahead of i when from and to are the same array and count starts at
        // zero, so a list can be compacted in place.
        to[count++] = from[i];
    }
}

// Has no fields of its own; what a call works on arrives through its handles and contexts.
class UmbraModule final : public IUmbra
{
public:
    OcclusionData* LoadOcclusionData(const uint8_t* bytes, size_t size) override
    {
        if (bytes == nullptr || size == 0)
            return nullptr;
        occlusionkit::Status status;
        Tome* tome = Tome::Load(bytes, size, status);
        // A tome can come back with a bad status, so the pointer alone does not decide; it is
        // released before the failure is reported as null.
        if (tome == nullptr || status != occlusionkit::kStatusValid)
        {
            Tome::Release(tome);
            LogMessage("Loading deprecated Occlusion Culling is not supported. Please rebake the occlusion culling data.",
                       0, "", __LINE__, kLogModeWarning, 0);
            return nullptr;
        }
        return reinterpret_cast<OcclusionData*>(tome);
    }
    void UnloadOcclusionData(OcclusionData* data) override { Tome::Release(reinterpret_cast<Tome*>(data)); }
    int32_t GetOcclusionDataSize(const OcclusionData* data) override
    {
        return data != nullptr ? static_cast<int32_t>(AsTome(data)->GetStoredSize()) : 0;
    }
    int32_t GetStaticObjectCount(const OcclusionData* data) override
    {
        return data != nullptr ? AsTome(data)->GetObjectCount() : 0;
    }
    int32_t GetObjectUserID(const OcclusionData* data, int32_t object) override
    {
        // An index outside the data gives -1 instead of reaching the kit.
        if (data == nullptr || object < 0 || object >= AsTome(data)->GetObjectCount())
            return -1;
        return AsTome(data)->GetObject(object).userID;
    }
    OcclusionShadowWorkspace* CreateShadowCullingWorkspace() override
    {
        return reinterpret_cast<OcclusionShadowWorkspace*>(new occlusionkit::ShadowWorkspace());
    }
    void DestroyShadowCullingWorkspace(OcclusionShadowWorkspace* workspace) override
    {
        // Cast back to the real type first, so that the matching destructor runs for what
        // CreateShadowCullingWorkspace allocated.
        delete reinterpret_cast<occlusionkit::ShadowWorkspace*>(workspace);
    }
    OcclusionBuffer* GetOcclusionBuffer(OcclusionVisibility* visibility) override
    {
        // The buffer is a member of the visibility: it lives exactly as long and must not be freed
        // separately.
        return visibility != nullptr ? reinterpret_cast<OcclusionBuffer*>(&AsVisibility(visibility)->buffer) : nullptr;
    }
    // A caller's index array is used in place and must have room for every object of the data;
    // with null the visibility makes and owns one. Null data gives a capacity of zero.
    OcclusionVisibility* CreateVisibility(const OcclusionData* data, int32_t* objectIndices) override
    {
        Visibility* visibility = new Visibility();
        const int objects = data != nullptr ? AsTome(data)->GetObjectCount() : 0;
        visibility->objectCapacity = objects;
        visibility->ownsObjects = objectIndices == nullptr;
        // The extra slot keeps the array at one element or more even when there are no objects.
        visibility->objects = objectIndices != nullptr ? objectIndices : new int32_t[static_cast<size_t>(objects) + 1];
        visibility->cellCapacity = data != nullptr ? AsTome(data)->GetCellCount() : 0;
        visibility->cells.reserve(static_cast<size_t>(visibility->cellCapacity));
        return reinterpret_cast<OcclusionVisibility*>(visibility);
    }
    // With freeObjectArray false the index array stays allocated for whoever still reads it.
    void DestroyVisibility(OcclusionVisibility* handle, bool freeObjectArray) override
    {
        Visibility* visibility = AsVisibility(handle);
        if (visibility == nullptr)
            return;
        // Only an array the module made is ever freed here.
        if (freeObjectArray && visibility->ownsObjects)
            delete[] visibility->objects;
        delete visibility;
    }
    void SetPortalState(const OcclusionData* data, uint32_t* portalStates, int32_t portal, bool open) override
    {
        if (data == nullptr)
            return;
        // The unsigned comparison rejects negative indices along with those that are too large. It
        // comes before the null test on the states, so a bad index is logged even when there are
        // none.
        if (static_cast<uint32_t>(portal) >= static_cast<uint32_t>(AsTome(data)->GetPortalCount()))
        {
            LogMessage("Invalid portal index", 0, "", __LINE__, kLogModeError, 0);
            return;
        }
        if (portalStates == nullptr)
            return;
        // Portal 37 is bit 5 of word 1; a set bit means open.
        const uint32_t bit = 1u << (portal & 31);
        portalStates[portal >> 5] = open ? (portalStates[portal >> 5] | bit) : (portalStates[portal >> 5] & ~bit);
    }
    // The caller gets the array and returns it through DestroyPortalStates. Null means there are
    // no portals to track. Besides building the bits this changes the portal components, which
    // learn their index here.
    uint32_t* CreatePortalStates() override
    {
        const SceneOcclusionSource* source = GetSceneOcclusionSource();
        if (source == nullptr || source->occlusionData == nullptr || source->pvsPortalCount == 0)
            return nullptr;
        const Tome& tome = *AsTome(source->occlusionData);
        if (tome.GetPortalCount() == 0)
            return nullptr;
        // Every portal starts open; each loaded portal component the scene's
        // portal array names binds to its index and sets its bit.
        const int words = tome.GetPortalStateWords();
        uint32_t* states = new uint32_t[static_cast<size_t>(words)];
        std::fill(states, states + words, 0xFFFFFFFFu);
        for (int i = 0; i < tome.GetPortalCount(); ++i)
        {
            // Portals are numbered after the objects: with 100 objects, user ID 103 is entry 3 of
            // the portal array, while 99 gives -1 and is skipped. The 64-bit subtraction cannot
            // overflow.
            const int64_t k = static_cast<int64_t>(tome.GetPortalUserID(i)) - static_cast<int64_t>(source->pvsObjectCount);
            if (k < 0 || static_cast<uint64_t>(k) >= source->pvsPortalCount)
                continue;
            Object* object = FindLoadedObject(source->pvsPortals[k]);
            // The ID may belong to nothing loaded or to another class, so the class is checked
            // before the cast; such a portal simply stays open.
            if (object == nullptr || object->GetClassID() != OcclusionPortal::kClassID)
                continue;
            OcclusionPortal* portal = static_cast<OcclusionPortal*>(object);
            // From here on the component can pass its own changes to the renderer scene.
            portal->SetPortalIndex(i);
            if (!portal->IsOpen())
                states[i >> 5] &= ~(1u << (i & 31));
        }
        return states;
    }
    void DestroyPortalStates(uint32_t* portalStates) override { delete[] portalStates; }
    // Filters the list in place and also reorders it: visible lights with a flag come first, the
    // other visible ones after them, each group in its old order. If 4, 7 and 9 are visible and
    // only 7 is flagged, the result is 7, 4, 9.
    void OcclusionCullLights(const OcclusionLightCullContext& context, int32_t start, int32_t& count) override
    {
        const auto* buffer = &AsVisibility(context.visibility)->buffer;
        int32_t* indices = context.lightIndices + start;
        std::vector<int32_t> aside;
        int kept = 0;
        for (int i = 0; i < count; ++i)
        {
            const int32_t light = indices[i];
            // Four floats per light, centre then radius, so light 8 starts at float 32.
            const float* sphere = context.lightSpheres + 4 * light;
            // The box encloses the whole sphere, so a light may be kept needlessly but is not
            // dropped for a part left untested.
            const Box box{{sphere[0] - sphere[3], sphere[1] - sphere[3], sphere[2] - sphere[3]},
                          {sphere[0] + sphere[3], sphere[1] + sphere[3], sphere[2] + sphere[3]}};
            if (!buffer->IsBoxVisible(box))
                continue;
            // Without flags every visible light is set aside, which leaves the order unchanged.
            // kept cannot pass i, so no unread entry is overwritten.
            if (context.lightFlags != nullptr && context.lightFlags[light] != 0)
                indices[kept++] = light;
            else
                aside.push_back(light);
        }
        // The kit's light query has nothing more to drop.
        for (int32_t light : aside)
            indices[kept++] = light;
        count = kept;
    }
    // Writes only inside its own stretch of the index array, so disjoint ranges do not touch each
    // other's output. A range starting at 64 with 3 visible casters fills slots 64 to 66 and
    // returns 3; closing the gaps between ranges is left to the caller.
    int32_t CullShadowCasterRange(const OcclusionShadowCasterContext& context, int32_t start, int32_t count,
                                  int32_t) override
    {
        const auto& workspace = *reinterpret_cast<const occlusionkit::ShadowWorkspace*>(context.workspace);
        int32_t written = 0;
        for (int32_t i = start; i < start + count; ++i)
            if (occlusionkit::IsShadowCasterVisible(workspace, ToBox(context.bounds[i])))
                context.indices[start + written++] = i;
        return written;
    }
    // Gathers the results of several queries into the first visibility; the others are only read.
    // An empty list leaves the state untouched.
    void CombineVisibilities(OcclusionQueryState& state, const OcclusionData* data,
                             OcclusionVisibility* const* visibilities, int32_t count) override
    {
        if (count <= 0)
            return;
        Visibility& first = *AsVisibility(visibilities[0]);
        state.visibleCount = first.objectCount;
        if (count == 1 || data == nullptr)
            return;
        // One bit per object, rounded up to whole words: 70 objects need 3.
        std::vector<uint32_t> marks(static_cast<size_t>(AsTome(data)->GetObjectCount() + 31) / 32, 0u);
        int merged = 0;
        // Merging the first list into itself marks its entries and drops repeats before the others
        // are added behind them.
        MergeUnique(first.objects, first.objectCount, first.objects, merged, marks);
        for (int v = 1; v < count; ++v)
        {
            const Visibility& other = *AsVisibility(visibilities[v]);
            // The marks admit each object once, so the merged list stays within the object count,
            // which the first visibility's array has to hold.
            MergeUnique(other.objects, other.objectCount, first.objects, merged, marks);
            first.buffer.Combine(other.buffer);
            for (int32_t cell : other.cells)
                if (std::find(first.cells.begin(), first.cells.end(), cell) == first.cells.end())
                    first.cells.push_back(cell);
        }
        first.objectCount = merged;
        state.visibleCount = merged;
    }
    bool QueryVisibility(OcclusionVisibility* handle, const CullSettings& camera, const OcclusionData* data,
                         const uint32_t* portalStates, int32_t jobIndex, int32_t jobCount) override
    {
        // A missing handle or missing data gives the same answer as running out of space.
        if (handle == nullptr || data == nullptr)
            return true;
        occlusionkit::QueryCamera query;
        query.eye = {camera.position.x, camera.position.y, camera.position.z};
        for (int i = 0; i < camera.planeCount; ++i)
        {
            const Plane& p = camera.planes[i];
            query.planes.push_back({p.normal.x, p.normal.y, p.normal.z, p.distance});
        }
        Visibility& visibility = *AsVisibility(handle);
        // A visibility can be used for one query after another, so the previous count must not
        // survive.
        visibility.objectCount = 0;
        return occlusionkit::QueryVisibility(*AsTome(data), portalStates, query, jobIndex, jobCount, visibility) ==
               occlusionkit::kStatusOutOfSpace;
    }
    bool PrepareShadowCulling(OcclusionShadowWorkspace* workspace, OcclusionVisibility* camera,
                              const OcclusionData* data, const float lightDirection[3], const AABB* cascadeBoxes,
                              int32_t cascadeCount) override
    {
        // A null box array is accepted only together with zero cascades.
        if (workspace == nullptr || camera == nullptr || data == nullptr || cascadeCount < 0 ||
            (cascadeCount > 0 && cascadeBoxes == nullptr))
            return false;
        std::vector<Box> boxes;
        for (int32_t i = 0; i < cascadeCount; ++i)
            boxes.push_back(ToBox(cascadeBoxes[i]));
        return occlusionkit::PrepareShadowCulling(*reinterpret_cast<occlusionkit::ShadowWorkspace*>(workspace),
                                                  *AsTome(data), *AsVisibility(camera),
                                                  {lightDirection[0], lightDirection[1], lightDirection[2]},
                                                  boxes.data(), cascadeCount);
    }
    // bounds is looked up through the index list, unlike in CullShadowCasterRange, where the
    // position itself is the index. Survivors move to the front in their old order.
    void OcclusionCullBounds(const AABB* bounds, const OcclusionBuffer* buffer, int32_t* indices,
                             int32_t& count) override
    {
        const auto& kitBuffer = *reinterpret_cast<const occlusionkit::OcclusionBuffer*>(buffer);
        int32_t kept = 0;
        for (int32_t i = 0; i < count; ++i)
            if (kitBuffer.IsBoxVisible(ToBox(bounds[indices[i]])))
                indices[kept++] = indices[i];
        count = kept;
    }
};

void InitializeUmbraModule()
{
    // A module that is already set is kept, so a repeated start-up does not leak or replace it.
    if (GetIUmbra() == nullptr)
        SetIUmbra(ORVEX_NEW(UmbraModule, kMemRenderer)());
}

void ShutdownUmbraModule()
{
    if (IUmbra* module = GetIUmbra())
    {
        // Cleared before the delete, so that GetIUmbra does not hand out a freed module. The
        // SceneSettings code tests that pointer for null for this reason.
        SetIUmbra(nullptr);
        ORVEX_DELETE(static_cast<UmbraModule*>(module), kMemRenderer);
    }
}
}

void RegisterUmbraModule(RuntimeModuleCallbacks& callbacks)
{
    callbacks.Register(&InitializeUmbraModule, &ShutdownUmbraModule);
}
