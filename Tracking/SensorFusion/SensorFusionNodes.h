#pragma once
#include <atomic>
#include <cstdint>

#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Graph/BaseNode.h"
#include "Tracking/Graph/KitType.h"

// The visual-inertial filter as two graph nodes over one shared core: the
// prediction node hands the motion samples published since its last run to
// the core and runs the IMU stage up to the newest camera frame; the update
// node, its successor in the graph, runs the camera-frame step on that frame
// and publishes the output pose, the world-to-camera pose and "gravity".
//
// Locks, in the order they are taken: a node's process lock (the graph's),
// then the core's run lock (SensorFusionCore::runLock, held around each node
// run, ISensorFusion::reset and I3DFeatureSet::collectPoints), then the
// leaves below it: the graph's store and pool locks, the detector's lock and
// the drift report's lock.
namespace VRIX
{
class CameraFrameData;
class ISensorFusion;
class NodeFactory;
template<class Node>
class VisionTrackerFace;

namespace SensorFusion
{
class SensorFusionCore;
}

// One collected motion sample (kinds as SensorFusion::SensorKind).
struct SensorFusionSample
{
    float value[3];
    bool hasValue;
    int64_t time;
    int32_t kind;
};

// What both nodes keep of their camera and configuration file: the input
// name, the calibration, the frame pyramid and the IVisionTracker and
// ISensorFusion operations over them. Messages name the node class.
class SensorFusionNodeBase : public BaseNode
{
public:
    // The frame data made, the configuration file "config-CL.txt" (full path).
    explicit SensorFusionNodeBase(const char* className);
    ~SensorFusionNodeBase() override;

    void setCameraName(const KitString& name) { m_InputName = name; }
    KitString cameraName() const { return m_InputName; }
    // The model copied in (null: read from the graph); false without a size.
    bool updateCalibration(const CameraCalibration* calibration);
    bool setImageSize(int32_t, int32_t) { return false; }
    // Five levels: the full size (flag 1), then halves down to a sixteenth.
    bool getImageFormats(KitVector<ImageFormatRecord>& out);
    void setConfigFile(const StoragePath& path) { m_ConfigFile = path; }
    const StoragePath& configFile() const { return m_ConfigFile; }
    // The calibration read from the graph while it has no size; false
    // (and the message) while it still has none.
    bool checkCameraCalibration();

protected:
    const char* m_ClassName;
    StoragePath m_ConfigFile;
    KitString m_InputName;
    CameraCalibration m_Calibration;
    CameraFrameData* m_Frame;
};

class SensorFusionPredict final : public SensorFusionNodeBase
{
    VRIX_TYPE(SensorFusionPredict, BaseNode)

public:
    SensorFusionPredict();
    // Stops its worker (when the graph has not), then gives up its core
    // reference: the last node to go destroys the core.
    ~SensorFusionPredict() override;

    // With an element: its "Config" child's "file" (false without the
    // child). Without: the configuration tree's
    // Configuration/Vezo/SensorFusionPredict/Config "file".
    bool configure(const XmlElement* element) override;
    void process() override;
    bool init() { return true; }
    bool deinit() { return true; }

    // ISensorFusion::reset: the frame and motion-sample marks back to null
    // (the step and position marks stay).
    void reset();

    // The samples published since the marks, by time; true when any.
    bool collectSamples();
    void publishPredictedPose(int64_t time);

    const KitString& parameterFile() const { return m_ParameterFile; }
    const KitVector<SensorFusionSample>& samples() const { return m_Samples; }
    int64_t motionSampleMark() const { return m_MotionMark; }
    int64_t stepMark() const { return m_StepMark; }
    int64_t positionMark() const { return m_PositionMark; }
    int64_t frameMark() const { return m_FrameMark; }
    SensorFusion::SensorFusionCore& core() const { return *m_Core; }

private:
    ITracker* m_TrackerFace;
    VisionTrackerFace<SensorFusionPredict>* m_VisionFace;
    ISensorFusion* m_FusionFace;
    int64_t m_FrameMark = 0;
    int64_t m_MotionMark = 0;
    int64_t m_StepMark = 0;
    int64_t m_PositionMark = 0;
    KitVector<SensorFusionSample> m_Samples;
    KitString m_ParameterFile;
    SensorFusion::SensorFusionCore* m_Core;  // one reference
};

class SensorFusionUpdate final : public SensorFusionNodeBase
{
    VRIX_TYPE(SensorFusionUpdate, BaseNode)

public:
    SensorFusionUpdate();
    // As the prediction node's.
    ~SensorFusionUpdate() override;

    // The "FITSettings" child: "Enable", "InitRand" with "RandSeed" (the
    // drift report's seed and the filter's corner order; the process-wide
    // generator is left alone) and "LogTarget". False without an element.
    bool configure(const XmlElement* element) override;
    void process() override;
    // Reads the node configuration file beside the data folder; false only
    // when it opened and could not be read.
    bool init();
    bool deinit() { return true; }
    bool findDataFolder(const KitString& name);

    // ISensorFusion::reset: the filter's tracking reset, then the frame and
    // target-pose marks null.
    void reset();
    // The filter's 3D feature points of the last frame, the state's first,
    // then the tracks' (a feature outside the image: not valid, identifier
    // -1); false only when the list cannot grow.
    bool collectPoints(KitVector<FeaturePoint3D>& points);

    // The newest natural-feature target pose (source "DuridazAZO5", flag 4,
    // not the tracker's coasting prediction 0x100) after the mark into the
    // target-pose block.
    bool fetchTargetPose(int64_t& mark);
    void publishOutputs(int64_t time);

    const KitString& dataFolder() const { return m_DataFolder; }
    const float* targetPose() const { return m_TargetPose; }
    bool targetPoseFlag() const { return m_TargetFlag; }
    int64_t frameMark() const { return m_FrameMark; }
    int64_t targetPoseMark() const { return m_TargetMark; }
    // Frames handed to the camera-frame step so far (any thread may read it).
    uint64_t processedFrames() const { return m_Processed.load(std::memory_order_acquire); }
    SensorFusion::SensorFusionCore& core() const { return *m_Core; }

private:
    class FeatureSetFace;
    ITracker* m_TrackerFace;
    VisionTrackerFace<SensorFusionUpdate>* m_VisionFace;
    ISensorFusion* m_FusionFace;
    FeatureSetFace* m_FeatureSetFace;
    int64_t m_FrameMark = 0;
    int64_t m_TargetMark = 0;
    KitString m_DataFolder;
    float m_TargetPose[12];
    bool m_TargetFlag = false;
    std::atomic<uint64_t> m_Processed{0};
    SensorFusion::SensorFusionCore* m_Core;  // one reference
};

// The module's node factories: 0 the update node, 1 the prediction node
// (null for any other index; the caller owns the factory).
int32_t SensorFusionNodeFactoryCount();
NodeFactory* CreateSensorFusionNodeFactory(int32_t index);
}
