#pragma once
// A map from outside data meshed as the mapper's mesher meshes it: by the
// height grid, and by labelled points in the frame of its dominant plane,
// textured from its keyframes.
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"
#include "Tracking/SLAMReconstruction/MapMeshes/MapPointMesher.h"

inline void MeshFuzzMap(VRIX::SLAMMap& map)
{
    for (const bool labelled : {false, true})
    {
        VRIX::SLAMConfiguration settings;
        settings.meshFromPoints = labelled ? 1 : 0;
        settings.meshAlignToPlane = labelled ? 1 : 0;
        settings.meshExportTexture = labelled ? 1 : 0;
        VRIX::SmartPtr<VRIX::MapPointMesher> mesher(new VRIX::MapPointMesher(&settings));
        mesher->update(map);
    }
}
