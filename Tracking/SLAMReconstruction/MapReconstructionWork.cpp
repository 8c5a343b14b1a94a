#include "Tracking/SLAMReconstruction/MapReconstructionWork.h"

namespace VRIX
{
// The members' own reverse order of declaration is the order wanted; the
// body only spells it out for the two images, released before the mesh.
MapReconstructionWork::~MapReconstructionWork()
{
    triangles.clear();
    depths = nullptr;
    labels = nullptr;
}
}
