/*
 * Keeps a source's meshes in a list of counted references and finds them by index or id. The
 * lookups take no lock and so rely on the list staying unchanged after construction.
 */
#include "Tracking/SLAMReconstruction/MapMeshes/MeshSource.h"

#include "Tracking/SLAMReconstruction/ReconstructionMesh.h"

namespace VRIX
{
MeshSource::MeshSource() = default;
MeshSource::~MeshSource() = default;

bool MeshSource::addMesh(MeshBuffer* mesh)
{
    // Null is refused before the push because meshId and meshById dereference entries without a
    // check.
    return mesh != nullptr && m_Meshes.pushBack(SmartPtr<MeshBuffer>(mesh));
}

void MeshSource::setCalibration(const CameraCalibration& calibration)
{
    // A table that cannot grow is left empty, the other fields copied.
    m_Calibration.assignReusingStorage(calibration);
}

int32_t MeshSource::meshId(uint32_t index) const
{
    return index < m_Meshes.size() ? m_Meshes[index]->id() : 0;
}

SmartPtr<MeshBuffer> MeshSource::mesh(uint32_t index) const
{
    return index < m_Meshes.size() ? m_Meshes[index] : SmartPtr<MeshBuffer>();
}

SmartPtr<MeshBuffer> MeshSource::meshById(int32_t id) const
{
    for (const SmartPtr<MeshBuffer>& each : m_Meshes)
        if (each->id() == id)
            return each;
    return SmartPtr<MeshBuffer>();
}
}
