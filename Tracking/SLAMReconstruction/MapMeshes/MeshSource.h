#pragma once
// What makes meshes from the SLAM map inside the mapper back end (the map
// point mesher's mesh 1, the depth fusion's meshes 2 and 3): its list of
// meshes, fixed once its constructor has made them, the switch an update
// obeys, the camera calibration of the keyframe images and the neighbour
// statistics the point classification carries from one update to the next.
// The back end reaches every source's meshes only through these operations.
//
// update and reset run on the back end's thread, under its map lock, and
// lock each mesh they change; readers of a mesh's contents lock the mesh.
// The switch may be set from any thread.
//
// The meshes are ReconstructionMesh.h's, which declares the depth fusion's
// source on this base: a user of the meshes includes that header.
#include <atomic>
#include <cstdint>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/CameraCalibration.h"

namespace VRIX
{
class MeshBuffer;
class SLAMMap;

class MeshSource : public KitRefCounted
{
public:
    MeshSource();
    // Lets every mesh of the list go.
    ~MeshSource() override;
    MeshSource(const MeshSource&) = delete;
    MeshSource& operator=(const MeshSource&) = delete;

    // Empties the source's meshes.
    virtual bool reset() = 0;
    virtual void setEnabled(bool enabled) { m_Enabled.store(enabled ? 1 : 0, std::memory_order_relaxed); }
    virtual bool isEnabled() const { return m_Enabled.load(std::memory_order_relaxed) != 0; }
    // Rebuilds the meshes from the map (never a missing one).
    virtual bool update(SLAMMap& map) = 0;
    // The calibration copied whole; its distortion table's storage is grown
    // only when too small. On the back end's thread, or before the source is
    // added.
    virtual void setCalibration(const CameraCalibration& calibration);
    virtual int32_t meshCount() const { return static_cast<int32_t>(m_Meshes.size()); }
    // The id of the mesh at the index; 0 past the list.
    virtual int32_t meshId(uint32_t index) const;
    // The mesh at the index, retained for the caller; null past the list.
    virtual SmartPtr<MeshBuffer> mesh(uint32_t index) const;
    // The first mesh of the list with the id, retained; null when none has it.
    virtual SmartPtr<MeshBuffer> meshById(int32_t id) const;

    const CameraCalibration& calibration() const { return m_Calibration; }
    // The point classification's mean neighbour distance and its spread, as
    // the last classification left them (the map-point mesher's alone).
    float meanNeighbourDistance = 0.0f;
    float neighbourDistanceSpread = 10.0f;

protected:
    // For a derived constructor: the list holds a reference to the mesh.
    bool addMesh(MeshBuffer* mesh);

private:
    std::atomic<uint8_t> m_Enabled{1};
    CameraCalibration m_Calibration;
    KitVector<SmartPtr<MeshBuffer>> m_Meshes;
};
}
