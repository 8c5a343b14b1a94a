#pragma once
#include <cstdint>

#include "Tracking/Api/Area.h"
#include "Tracking/Api/Base/ApiTypes.h"
#include "Tracking/Api/Base/TypeRegistry.h"

namespace VRIX
{
class Box3D;
class Trackable;

namespace SmartTerrain
{
class ReconstructionFromTargetImpl;
}

// A smart-terrain reconstruction as the application drives it: a validating
// front over the tracker's own reconstruction, which does the work and logs
// its own messages. Refusals here answer false and log nothing.
class Reconstruction
{
    VRIX_PUBLIC_CLASS_TYPE(Reconstruction)

public:
    virtual uint16_t getType() const = 0;
    // The area's corners in any order.
    virtual bool setMaximumArea(const Rectangle& area) = 0;
    // False (area untouched) while the reconstruction has none.
    virtual bool getMaximumArea(Rectangle& area) const = 0;
    virtual bool setNavMeshPadding(float padding) = 0;
    // Usage event 56 on success.
    virtual bool start() = 0;
    virtual bool stop() = 0;
    virtual bool reset() = 0;
    virtual bool isReconstructing() const = 0;
    virtual ~Reconstruction() = default;
    virtual bool isOfType(uint16_t type) const = 0;
};

// The reconstruction around a tracked image, cylinder or multi target (the
// scene's origin). It owns its implementation, which the smart-terrain
// builder only refers to while the reconstruction is added.
class ReconstructionFromTarget : public Reconstruction
{
    VRIX_PUBLIC_TYPE(ReconstructionFromTarget)

public:
    explicit ReconstructionFromTarget(SmartTerrain::ReconstructionFromTargetImpl* impl);
    ~ReconstructionFromTarget() override;
    ReconstructionFromTarget(const ReconstructionFromTarget&) = delete;
    ReconstructionFromTarget& operator=(const ReconstructionFromTarget&) = delete;

    bool setMaximumArea(const Rectangle& area) override;
    bool getMaximumArea(Rectangle& area) const override;
    bool setNavMeshPadding(float padding) override;
    bool start() override;
    bool stop() override;
    bool reset() override;
    bool isReconstructing() const override;

    // The identity offset.
    virtual bool setInitializationTarget(const Trackable* target, const Box3D& occluderBox);
    // A live image, cylinder or multi target; the box valid (no NaN, minimum
    // <= maximum on each axis, maximum z >= 0); the offset's twelve values
    // finite and its rotation rows independent (they reach the
    // implementation orthonormalised, the translation as given). A refusal
    // keeps the previous target.
    virtual bool setInitializationTarget(const Trackable* target, const Box3D& occluderBox,
                                         const Matrix34F& offsetToOccluderOrigin);
    // The target accepted last, or null.
    virtual const Trackable* getInitializationTarget() const { return m_InitializationTarget; }
    virtual SmartTerrain::ReconstructionFromTargetImpl* getImpl() const { return m_Impl; }

private:
    SmartTerrain::ReconstructionFromTargetImpl* m_Impl;
    const Trackable* m_InitializationTarget = nullptr;
    bool m_HasArea = false;
};

// The reconstruction of the surroundings alone, with no target to fix its
// origin. The builder makes none yet (its implementation comes with the
// tracker's own); what the C interface reads of it is its state.
class ReconstructionFromEnvironment : public Reconstruction
{
    VRIX_PUBLIC_CLASS_TYPE(ReconstructionFromEnvironment)

public:
    virtual int32_t getReconstructionState() const = 0;
};

namespace Tool
{
// Gram-Schmidt over the rotation rows of the pose, in order (the translation
// kept); false, pose untouched, when a row is zero or depends on the rows
// before it.
bool orthonormaliseRotationRows(Matrix34F& pose);
}
}
