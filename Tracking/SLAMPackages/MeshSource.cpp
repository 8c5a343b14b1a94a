/*
 * Keeps a copy of a calibration and answers mesh lookups by index or id, a miss giving 0 or an
 * empty pointer.
 */
#include "Tracking/SLAMPackages/MeshSource.h"

namespace VRIX
{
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
    // The list may hold no null mesh; of two with one id, the lower index wins.
    for (const SmartPtr<MeshBuffer>& each : m_Meshes)
        if (each->id() == id)
            return each;
    return SmartPtr<MeshBuffer>();
}
}
