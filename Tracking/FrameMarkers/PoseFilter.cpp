/*
 * Smooths the poses of found targets and, for a while after a target is lost, extrapolates its
 * pose and reports it as found. The filter method passes a raw pose through despUpdate into two
 * running sums, turns the sums into a pose with despPredict and stores it with writeFilteredPose.
 * The sums live in one DespState per target, kept between frames in a map ordered by target
 * address.
 */
#include "Tracking/FrameMarkers/PoseFilter.h"

#include <algorithm>

#include "Tracking/Base/KitTime.h"
#include "Tracking/FrameMarkers/Markers.h"
#include "Tracking/FrameMarkers/TargetManager.h"

namespace VRIX::FrameMarkers
{
namespace
{
// In a sum's first component this marks the whole sum as not started; the other components are not
// checked.
constexpr float kUnset = 1e10f;

// The first entry not before the target (the map is ordered by address).
uint64_t EntryAt(const DespMap& map, const Target* target)
{
    return LowerBound(map, [target](const DespEntry& entry) { return entry.target < target; });
}

// s2 follows the new s1, so the two smoothing loops must keep this order. The first value seeds
// both sums, avoiding a climb from zero. With alpha 0.5, both sums at 0 and a value of 8, s1
// becomes 4 and s2 becomes 2.
template<int N>
void Smooth(float alpha, const float* value, float* s1, float* s2)
{
    if (s1[0] == kUnset || s2[0] == kUnset)
        for (int i = 0; i < N; ++i)
            s1[i] = s2[i] = value[i];
    for (int i = 0; i < N; ++i)
        s1[i] = alpha * value[i] + (1 - alpha) * s1[i];
    for (int i = 0; i < N; ++i)
        s2[i] = alpha * s1[i] + (1 - alpha) * s2[i];
}

// The gap between s1 and s2 gives the trend. With alpha 0.5, s1 = 4 and s2 = 2, k = 0 gives 6; k =
// 1 makes g = 1 and gives 3 * 4 - 2 * 2 = 8.
template<int N>
void Predict(float alpha, int32_t k, const float* s1, const float* s2, float* out)
{
    if (s1[0] == kUnset || s2[0] == kUnset)
        return;
    // An alpha of 1 would divide by zero; both sums then equal the last value, which the plain
    // form returns for any k.
    if (k != 0 && alpha != 1)
    {
        const float g = alpha * static_cast<float>(k) / (1 - alpha);
        for (int i = 0; i < N; ++i)
            out[i] = (2 + g) * s1[i] - (1 + g) * s2[i];
    }
    else
        for (int i = 0; i < N; ++i)
            out[i] = 2 * s1[i] - s2[i];
}
}

void despReset(DespState& state)
{
    state.alphaPosition = 0.5f;
    state.alphaRotation = 0.5f;
    for (int i = 0; i < 3; ++i)
        state.s1Position[i] = state.s2Position[i] = 0;
    for (int i = 0; i < 4; ++i)
        state.s1Rotation[i] = state.s2Rotation[i] = 0;
    state.s1Position[0] = state.s2Position[0] = kUnset;
    state.s1Rotation[0] = state.s2Rotation[0] = kUnset;
    state.framesSinceSeen = 0;
    state.updated = false;
}

void despSetFactors(DespState& state, float alphaPosition, float alphaRotation)
{
    state.alphaPosition = alphaPosition;
    state.alphaRotation = alphaRotation;
}

void despUpdate(DespState& state, const float position[3], const float quaternion[4])
{
    Smooth<3>(state.alphaPosition, position, state.s1Position, state.s2Position);
    Smooth<4>(state.alphaRotation, quaternion, state.s1Rotation, state.s2Rotation);
}

void despPredict(const DespState& state, int32_t k, float position[3], float quaternion[4])
{
    Predict<3>(state.alphaPosition, k, state.s1Position, state.s2Position, position);
    Predict<4>(state.alphaRotation, k, state.s1Rotation, state.s2Rotation, quaternion);
}

void writeFilteredPose(Target& target, const float position[3], const float quaternion[4])
{
    for (int i = 0; i < 3; ++i)
        target.filteredTranslation[i] = position[i];
    for (int i = 0; i < 4; ++i)
        target.filteredRotation[i] = quaternion[i];
}

PoseFilterDESP::~PoseFilterDESP()
{
    for (DespEntry& entry : m_Map)
        delete entry.state;
}

bool PoseFilterDESP::isOfType(const char* name) const
{
    return TypeNameIs("PoseFilterDESP", name) || PoseFilter::isOfType(name);
}

void PoseFilterDESP::filter(TargetManager* targets)
{
    if (targets == nullptr)
        return;
    const int32_t now = m_Clock != nullptr ? m_Clock() : static_cast<int32_t>(static_cast<uint32_t>(GetEpochMilliseconds()));
    for (DespEntry& entry : m_Map)
        entry.state->updated = false;
    // Indexed: reporting a lost target below grows the found list.
    const KitVector<Target*>& found = targets->foundTargets();
    const uint64_t foundCount = found.size();
    for (uint64_t f = 0; f < foundCount; ++f)
    {
        Target* target = found[f];
        float x[3], q[4];
        const float* t = target->getTranslation(false);
        const float* r = target->getRotation(false);
        std::copy(t, t + 3, x);
        std::copy(r, r + 4, q);
        uint64_t at = EntryAt(m_Map, target);
        if (at == m_Map.size() || m_Map[at].target != target)
        {
            auto* state = new DespState();
            despReset(*state);
            // A smoothing of 0 gives alpha 1, which passes the raw pose through. The factors are
            // read only when the state is made.
            despSetFactors(*state, 1 - target->positionSmoothing, 1 - target->rotationSmoothing);
            state->target = target;
            if (!m_Map.insertAt(at, DespEntry{target, state}))
            {
                delete state;
                continue;
            }
        }
        DespState& state = *m_Map[at].state;
        float p[3] = {x[0], x[1], x[2]}, pq[4] = {q[0], q[1], q[2], q[3]};
        despUpdate(state, x, q);
        despPredict(state, 0, p, pq);
        state.updated = true;
        state.framesSinceSeen = 0;
        state.lastSeen = now;
        writeFilteredPose(*target, p, pq);
    }
    DespMap kept;
    const KitVector<Target*>& all = targets->targets();
    for (DespEntry& entry : m_Map)
    {
        DespState& state = *entry.state;
        // Compared by address alone: a target removed since the last frame may be destroyed, so it
        // is dereferenced only once known to be registered.
        const bool registered = std::find(all.begin(), all.end(), entry.target) != all.end();
        bool keep = false;
        // The unsigned difference survives a wrap of the 32-bit clock: lastSeen 0xFFFFFFF0 and now
        // 0x10 give 32 ms. lastSeen is not refreshed while predicting, so the target is dropped
        // once its window has passed.
        if (!registered)
            keep = false;
        else if (state.updated)
            keep = true;
        else if (static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(state.lastSeen)) <
                 entry.target->predictionMilliseconds)
        {
            // The prediction reaches one frame further with each lost frame.
            ++state.framesSinceSeen;
            float p[3], pq[4];
            despPredict(state, state.framesSinceSeen, p, pq);
            writeFilteredPose(*entry.target, p, pq);
            keep = true;
            targets->reportTargetFound(entry.target);
        }
        if (keep)
            kept.insertAt(EntryAt(kept, entry.target), entry);
        else
            delete entry.state;
    }
    m_Map.swap(kept);
}
}
