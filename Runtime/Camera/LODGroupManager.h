#pragma once
#include <cstddef>
#include <cstdint>

#include "Runtime/Allocator/MemoryLabels.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/dynamic_array.h"

class Camera;
class LODGroup;
struct CullSettings;
struct LODDataEntry;
typedef LODDataEntry LODDataArray;

enum
{
    kMaximumLODLevels = 8
};

// Fade-slot patterns of an entry (read as 32-bit words): a positive float is
// the width of a distance cross-fade band ending at the level's distance, 0
// no fade, negative zero a Percentage level, the two markers animated
// cross-fades (the second when the previous level cross-fades too).
enum : uint32_t
{
    kLODFadePercentage = 0x80000000u,
    kLODFadeAnimated = 0x80000001u,
    kLODFadeAnimatedAfterFade = 0x80000003u
};

// One enabled LOD group, flat so a camera's pass over all groups touches
// contiguous memory.
struct LODGroupData
{
    Vector3f worldReferencePoint;
    float worldSpaceSize = 0.0f;
    float maxDistanceSq = 0.0f;
    int32_t lodCount = 0;
    float distances[kMaximumLODLevels] = {};
    float fadeSlots[kMaximumLODLevels] = {};
    LODGroup* lodGroup = nullptr;
};

// A camera's active masks and fades, one per entry of its manager.
struct CameraLODData
{
    explicit CameraLODData(MemLabelId label) : activeMasks(label), fades(label) {}
    const Camera* camera = nullptr;
    double lastUpdateTime = 0.0;
    dynamic_array<uint8_t> activeMasks;
    dynamic_array<float> fades;
};

// The LOD records of one set of groups and, per camera, which LOD of each
// is visible this frame and how far its cross-fade has come. Entry 0 is
// reserved (all zero, mask always 0). Main thread only; culling jobs read a
// camera's finished arrays.
class LODGroupManager
{
public:
    explicit LODGroupManager(MemLabelId label = kMemRenderer);
    ~LODGroupManager();
    LODGroupManager(const LODGroupManager&) = delete;
    LODGroupManager& operator=(const LODGroupManager&) = delete;

    uint32_t GetManagerIndex() const { return m_ManagerIndex; }
    int AddLODGroup(LODGroup& group, const Vector3f& worldReferencePoint, float worldSize);
    void UpdateLODGroupParameters(int index, LODGroup& group, const Vector3f& worldReferencePoint, float worldSize);
    void UpdateWorldReferencePoint(int index, const Vector3f& point);
    void RemoveLODGroup(int index);
    void Reserve(size_t count);
    void Clear();

    // The camera's masks and fades, recomputed when its last update is more
    // than a millisecond old. now is seconds since start-up.
    LODDataArray CalculateLODMasks(const CullSettings& settings, const Camera* camera, float deltaTime);
    LODDataArray CalculateLODMasks(const CullSettings& settings, const Camera* camera, float deltaTime, double now);
    void RemoveCamera(const Camera* camera);
    // Drops every camera not updated for longer than the cross-fade duration.
    void GarbageCollectCameraLODData();
    void GarbageCollectCameraLODData(double now);

    float GetLODBias() const { return m_LODBias; }
    void SetLODBias(float bias) { m_LODBias = bias; }
    int GetMaximumLODLevel() const { return m_MaximumLODLevel; }
    void SetMaximumLODLevel(int level) { m_MaximumLODLevel = level; }
    float GetCrossFadeDuration() const { return m_CrossFadeDuration; }
    void SetCrossFadeDuration(float seconds) { m_CrossFadeDuration = seconds; }

    size_t GetEntryCount() const { return m_Groups.size(); }
    const LODGroupData& GetEntry(size_t index) const { return m_Groups[index]; }
    size_t GetCameraCount() const { return m_Cameras.size(); }
    const CameraLODData* FindCameraData(const Camera* camera) const;

private:
    void ComputeAll(CameraLODData& data, const CullSettings& settings, float deltaTime);

    MemLabelId m_Label;
    uint32_t m_ManagerIndex;
    dynamic_array<LODGroupData> m_Groups;
    // Per entry, what settles a group beyond its last level: its reference
    // point, the squared distance beyond which it settles (maxDistanceSq, or
    // infinity when its last level fades out, so that it never settles
    // there) and the culled mask; kept apart, one array per field, so that a
    // camera's pass over the groups settles four at a time and reads 17
    // bytes of each.
    struct CullRecord
    {
        Vector3f point;
        float maxDistanceSq = 0.0f;
        uint8_t culledMask = 0;
        bool fadesOut = false;
    };
    struct CullColumns
    {
        explicit CullColumns(MemLabelId label)
            : x(label), y(label), z(label), settleDistanceSq(label), culledMask(label)
        {
        }
        void Set(size_t i, const CullRecord& record);
        void SetPoint(size_t i, const Vector3f& point);
        void Push(const CullRecord& record);
        void Copy(size_t to, size_t from);
        void Resize(size_t count);
        void Reserve(size_t count);
        dynamic_array<float> x, y, z, settleDistanceSq;
        dynamic_array<uint8_t> culledMask;
    };
    CullColumns m_CullData;
    // The entries a perspective pass left to its second step (scratch).
    dynamic_array<uint32_t> m_Near;
    float m_LODBias = 1.0f;
    int32_t m_MaximumLODLevel = 0;
    float m_CrossFadeDuration = 0.5f;
    dynamic_array<CameraLODData*> m_Cameras;
};

// The global manager (index 0), between the engine's init and clean-up
// passes; null outside them.
LODGroupManager* GetLODGroupManager();

// Sizes managers to the manager-index allocator's slots, nulls them, puts
// the global manager into slot 0 and, unless flags bit 0 is set, lets the
// terrain module put its tree managers for the camera into theirs.
void CollectLODGroupManagers(const Camera* camera, dynamic_array<LODGroupManager*>& managers, uint32_t flags = 0);

// The LOD fade a renderer of LOD mask rendererMask in group index reports
// (0 outside LOD groups and for a renderer in both LODs of a cross-fade).
float CalculateLODFade(size_t groupIndex, uint32_t rendererMask, const uint8_t* activeMasks, const float* fades);
