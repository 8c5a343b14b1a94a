#pragma once
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/FrameMarkers/Feature.h"

// Pose filtering: double exponential smoothing of each found target's
// position and quaternion, and for a short time after a target was lost its
// pose extrapolated and the target reported still. The filtered pose goes
// beside the raw one in the target.
namespace VRIX::FrameMarkers
{
class Target;

struct DespState
{
    Target* target = nullptr;  // not owned
    float alphaPosition = 0.5f;
    float s1Position[3] = {};
    float s2Position[3] = {};
    float alphaRotation = 0.5f;
    float s1Rotation[4] = {};
    float s2Rotation[4] = {};
    int32_t framesSinceSeen = 0;
    int32_t lastSeen = 0;  // low 32 bits of the millisecond clock
    bool updated = false;
};

void despReset(DespState& state);
void despSetFactors(DespState& state, float alphaPosition, float alphaRotation);
void despUpdate(DespState& state, const float position[3], const float quaternion[4]);
// k frames ahead; an unset pair of sums leaves its output unwritten.
void despPredict(const DespState& state, int32_t k, float position[3], float quaternion[4]);
void writeFilteredPose(Target& target, const float position[3], const float quaternion[4]);

struct DespEntry
{
    Target* target;
    DespState* state;
};

// The map grows by 16 pairs at a time.
struct DespMapStorage
{
    static void* allocate(size_t bytes) { return CountedMalloc(bytes); }
    static void free(void* block) { CountedFree(block); }
    static uint64_t grow(uint64_t count) { return count + 16; }
};
using DespMap = BasicKitVector<DespEntry, DespMapStorage>;

class PoseFilterDESP final : public PoseFilter
{
public:
    ~PoseFilterDESP() override;
    const char* typeName() const override { return "PoseFilterDESP"; }
    bool isOfType(const char* name) const override;
    bool init() override
    {
        m_Initialised = true;
        return true;
    }
    void filter(TargetManager* targets) override;
    // The clock (tests): the low 32 bits of milliseconds; null for the kit's.
    void setClock(int32_t (*clock)()) { m_Clock = clock; }
    const DespMap& states() const { return m_Map; }

private:
    DespMap m_Map;
    int32_t (*m_Clock)() = nullptr;
};
}
