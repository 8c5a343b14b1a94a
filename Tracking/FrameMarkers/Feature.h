#pragma once
#include <cstdint>

#include "Tracking/Base/KitVector.h"

// The marker pipeline's stage base and the services its driver shares with
// the stages: the log sink, the memory manager and the grey-conversion
// helper. Classes answer their type name and test types by name along their
// base chain, ending at "BaseType".
namespace VRIX
{
class SharedImage;
}

namespace VRIX::FrameMarkers
{
class TrackerMain;
class Fiducial;
class FiducialDetector;
class CameraMatlab;
class Camera;
class TargetManager;

// Where the driver's messages go: level 1 errors, 3 progress.
class MarkerLogSink
{
public:
    virtual ~MarkerLogSink() = default;
    virtual int32_t level() const = 0;
    virtual void write(int32_t level, const char* text) = 0;
};

class MemoryManager
{
public:
    virtual ~MemoryManager() = default;
    virtual const char* typeName() const { return "MemoryManager"; }
    virtual bool isOfType(const char* name) const;
    virtual void* allocate(uint64_t size);
    virtual bool free(void* block);
};

// The memory manager and the RGB565-to-grey table, made on first use and
// kept for the helper's life.
class ConversionHelper
{
public:
    explicit ConversionHelper(MemoryManager* memory) : m_Memory(memory) {}
    ~ConversionHelper();
    ConversionHelper(const ConversionHelper&) = delete;
    ConversionHelper& operator=(const ConversionHelper&) = delete;
    MemoryManager* memoryManager() const { return m_Memory; }
    // Entry v = (16 R + 20 G + 8 B) >> 3 of the 5-6-5 fields; null when
    // the memory cannot be had.
    const uint8_t* rgb565Table();

private:
    MemoryManager* m_Memory;
    uint8_t* m_Table = nullptr;
};

// A stage of the pipeline: owned by its driver from registration on.
class Feature
{
public:
    virtual ~Feature() = default;
    virtual const char* typeName() const { return "Feature"; }
    virtual bool isOfType(const char* name) const;
    virtual void setOwner(TrackerMain* owner) { m_Owner = owner; }
    virtual bool init() = 0;

    TrackerMain* owner() const { return m_Owner; }
    bool initialised() const { return m_Initialised; }
    // The owner's memory manager; null without an owner.
    MemoryManager* memoryManager() const;

protected:
    // The usual init: true when initialised or when the owner has a memory
    // manager (then initialised).
    bool initWithOwner();

    TrackerMain* m_Owner = nullptr;
    bool m_Initialised = false;
};

// Whether a type name is the class's own, else the base's answer.
bool TypeNameIs(const char* own, const char* name);

// The stages whose Parts come later: what the driver calls on them.
// An identification stage: the border width (a fraction of the marker's
// side), the intensity threshold (the thresholder's mean each frame) and the
// acceptance threshold of its kind.
class MarkerDetector : public Feature
{
public:
    MarkerDetector(float borderWidth, float acceptance) : m_BorderWidth(borderWidth), m_Acceptance(acceptance) {}
    const char* typeName() const override { return "MarkerDetector"; }
    bool isOfType(const char* name) const override;
    bool init() override
    {
        m_Initialised = true;
        return true;
    }
    virtual void setThreshold(int32_t threshold) { m_Threshold = threshold; }
    virtual void setBorderWidth(float width) { m_BorderWidth = width; }
    // False only for the stage's own failures (a camera of another kind, a
    // template index that names no marker).
    virtual bool detect(KitVector<Fiducial*>& fiducials, const SharedImage* image, Camera* camera,
                        TargetManager* targets) = 0;

    float borderWidth() const { return m_BorderWidth; }
    int32_t threshold() const { return m_Threshold; }
    float acceptance() const { return m_Acceptance; }

protected:
    float m_BorderWidth;
    int32_t m_Threshold = 100;
    float m_Acceptance;
};

class PoseEstimator : public Feature
{
public:
    const char* typeName() const override { return "PoseEstimator"; }
    bool isOfType(const char* name) const override;
    virtual void estimate(TargetManager* targets, Camera* camera) = 0;
    virtual int32_t pointCount() const { return 0; }
    virtual const float* imagePoints() const { return nullptr; }
    virtual const float* modelPoints() const { return nullptr; }
};

class PoseFilter : public Feature
{
public:
    const char* typeName() const override { return "PoseFilter"; }
    bool isOfType(const char* name) const override;
    virtual void filter(TargetManager* targets) = 0;
};

class MarkerFollower : public Feature
{
public:
    const char* typeName() const override { return "MarkerFollower"; }
    bool isOfType(const char* name) const override;
    virtual void setMeanThreshold(int32_t threshold) = 0;
    virtual void follow(FiducialDetector* fiducials, const SharedImage* image, Camera* camera,
                        TargetManager* targets) = 0;
    virtual void followOcclusionResistant(FiducialDetector* fiducials, const SharedImage* image, Camera* camera,
                                          TargetManager* targets, const SharedImage* binaryImage) = 0;
};
}
