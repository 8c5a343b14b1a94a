#pragma once
// The coupling engine of the SLAM coupler node in its least form: it keeps
// the values the node hands it (calibration, the accepted target ids and
// marker names, the map handle and key, the keyframe-from-target switch
// and request), attaches to a mapper's map store as the reader "Coupler",
// and, per coupled frame, records which inputs came and extends its
// target-to-map alignment history. With no map to align against yet the
// alignment is the identity, so a frame's two aligned poses are its target
// pose (in the map, and in the map as the target's own motion reports it);
// seeding and extending the map from target poses (keyframe posting) comes
// with the mapper's keyframe insertion.
//
// Threads: everything runs on the coupler node's worker; the node keeps
// what its adapters set under its own leaf lock and hands it over between
// frames.
#include <cstdint>

#include "Tracking/Base/KitByteArray.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/SLAMMap/Hooks/MapHandles.h"

namespace VRIX
{
class CameraFrameData;
class SharedImage;
class SLAMMapper;
class SLAMMapperBackend;
class SlamContext;
struct TargetPoseRecord;

class Coupler
{
public:
    // The inputs of the last couple call, as given (absent ones absent).
    struct FrameInputs
    {
        KitTimestamp time;
        int32_t levels = 0;
        bool depth = false;
        bool colour = false;
        bool target = false;
        bool gravity = false;
        KitByteArray targetId;
    };
    static constexpr char kReaderName[] = "Coupler";
    // The alignment history keeps this many target poses.
    static constexpr uint64_t kHistory = 32;

    explicit Coupler(SlamContext* holder);
    ~Coupler();
    Coupler(const Coupler&) = delete;
    Coupler& operator=(const Coupler&) = delete;

    bool isReady() const { return true; }
    // False for a calibration without a size.
    bool setCalibration(const CameraCalibration& calibration);
    const CameraCalibration& calibration() const { return m_Calibration; }
    // Needs a map handle first; registers the reader once per store.
    bool attachMapper(SLAMMapper* mapper);
    bool isAttached() const { return m_Backend != nullptr; }
    int32_t readerBit() const { return m_ReaderBit; }

    // One frame. True when it had a target pose and the history grew.
    bool couple(KitTimestamp t, const CameraFrameData& frame, const KitVector<SmartPtr<SharedImage>>& levels,
                SharedImage* depth, SharedImage* colour, const TargetPoseRecord* target, const float* gravity);
    // The two aligned poses of the last frame, when it had them.
    bool hasAlignedPoses() const { return m_Aligned; }
    const float* alignedPose(int32_t which) const { return m_AlignedPoses[which != 0 ? 1 : 0]; }
    // A relocaliser pose for the alignment (kept; true when taken).
    bool applyRelocalisation(const float pose[12], KitTimestamp t);
    const float* relocalisationPose() const { return m_Relocalisation; }
    KitTimestamp relocalisationTime() const { return m_RelocalisationTime; }
    // Forgets the history, the relocaliser pose and the last frame's poses.
    void reset();
    float poseScale() const { return 1.0f; }
    uint64_t historySize() const { return m_History.size(); }
    // The target pose of the frame `back` frames before the newest (0 the
    // newest); null beyond the history.
    const float* historyPose(uint64_t back) const;
    const FrameInputs& lastInputs() const { return m_Last; }
    uint64_t coupledFrames() const { return m_Frames; }

    // What the node's ISLAMTracker hands over.
    void setKeyframeFromTargetEnabled(bool on) { m_KeyframeFromTarget = on; }
    bool keyframeFromTargetEnabled() const { return m_KeyframeFromTarget; }
    void requestKeyframeFromTarget() { m_KeyframeRequested = true; }
    bool keyframeRequested() const { return m_KeyframeRequested; }
    bool setAcceptedTargetIds(const KitVector<KitByteArray>& ids) { return m_TargetIds.assign(ids); }
    bool setAcceptedMarkerNames(const KitVector<KitString>& names) { return m_MarkerNames.assign(names); }
    const KitVector<KitByteArray>& acceptedTargetIds() const { return m_TargetIds; }
    const KitVector<KitString>& acceptedMarkerNames() const { return m_MarkerNames; }
    void setMap(uint16_t id, uint16_t generation) { m_Map = MakeMapHandle(id, generation); }
    void clearMap() { m_Map = 0; }
    MapHandle map() const { return m_Map; }
    void setMapKey(const KitByteArray& key) { m_MapKey = key; }
    const KitByteArray& mapKey() const { return m_MapKey; }

private:
    struct HistoryEntry
    {
        KitTimestamp time;
        float pose[12];
    };

    SmartPtr<SlamContext> m_Holder;
    CameraCalibration m_Calibration;
    SLAMMapperBackend* m_Backend = nullptr;
    int32_t m_ReaderBit = -1;
    KitVector<HistoryEntry> m_History;  // a ring once full
    uint64_t m_Next = 0;                 // the ring's next slot
    FrameInputs m_Last;
    uint64_t m_Frames = 0;
    bool m_Aligned = false;
    float m_AlignedPoses[2][12] = {};
    float m_Relocalisation[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    KitTimestamp m_RelocalisationTime;
    bool m_KeyframeFromTarget = false;
    bool m_KeyframeRequested = false;
    KitVector<KitByteArray> m_TargetIds;
    KitVector<KitString> m_MarkerNames;
    MapHandle m_Map = 0;
    KitByteArray m_MapKey;
};
}
