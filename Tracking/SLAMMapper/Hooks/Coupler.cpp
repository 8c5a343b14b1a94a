#include "Tracking/SLAMMapper/Hooks/Coupler.h"

#include <cstring>

#include "Tracking/SLAMMap/Store/SLAMMapStore.h"
#include "Tracking/SLAMMapCommands/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/Hooks/SLAMContexts.h"
#include "Tracking/SLAMMapper/Hooks/SLAMTrackingCore.h"
#include "Tracking/SLAMMapper/SLAMMapperNodes.h"

namespace VRIX
{
Coupler::Coupler(SlamContext* holder) : m_Holder(holder) {}

Coupler::~Coupler() = default;

bool Coupler::setCalibration(const CameraCalibration& calibration)
{
    if (calibration.width * calibration.height == 0.0f)
        return false;
    m_Calibration = calibration;
    return true;
}

bool Coupler::attachMapper(SLAMMapper* mapper)
{
    SLAMMapperCore* core = mapper != nullptr ? mapper->core() : nullptr;
    SLAMMapperBackend* backend = core != nullptr ? core->backend() : nullptr;
    if (backend == nullptr || m_Map == 0)
        return false;
    if (backend != m_Backend)
    {
        const int32_t bit = backend->mapStore().registerClient(kReaderName);
        if (bit < 0)
            return false;
        m_ReaderBit = bit;
        m_Backend = backend;
    }
    return true;
}

bool Coupler::couple(KitTimestamp t, const CameraFrameData&, const KitVector<SmartPtr<SharedImage>>& levels,
                     SharedImage* depth, SharedImage* colour, const TargetPoseRecord* target, const float* gravity)
{
    ++m_Frames;
    m_Last.time = t;
    m_Last.levels = static_cast<int32_t>(levels.size());
    m_Last.depth = depth != nullptr;
    m_Last.colour = colour != nullptr;
    m_Last.target = target != nullptr;
    m_Last.gravity = gravity != nullptr;
    m_Aligned = false;
    if (target == nullptr)
        return false;
    if (!(m_Last.targetId == target->targetId))
        m_Last.targetId = target->targetId;
    HistoryEntry entry{t, {}};
    std::memcpy(entry.pose, target->rotation, sizeof(target->rotation));
    std::memcpy(entry.pose + 9, target->translation, sizeof(target->translation));
    if (m_History.size() < kHistory)
        m_History.pushBack(entry);
    else
        m_History[m_Next] = entry;
    m_Next = (m_Next + 1) % kHistory;
    // Identity alignment: both aligned poses are the target's.
    std::memcpy(m_AlignedPoses[0], entry.pose, sizeof(entry.pose));
    std::memcpy(m_AlignedPoses[1], entry.pose, sizeof(entry.pose));
    m_Aligned = true;
    m_KeyframeRequested = false;
    return true;
}

bool Coupler::applyRelocalisation(const float pose[12], KitTimestamp t)
{
    std::memcpy(m_Relocalisation, pose, sizeof(m_Relocalisation));
    m_RelocalisationTime = t;
    return true;
}

const float* Coupler::historyPose(uint64_t back) const
{
    if (back >= m_History.size())
        return nullptr;
    return m_History[(m_Next + kHistory - 1 - back) % kHistory].pose;
}

void Coupler::reset()
{
    m_History.clear();
    m_Next = 0;
    m_Aligned = false;
    const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    std::memcpy(m_Relocalisation, identity, sizeof(identity));
    m_RelocalisationTime = KitTimestamp();
}
}
