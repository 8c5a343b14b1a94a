#pragma once
// The relocaliser's keyframe record ("RELOCATOR-SBI"): the camera model of
// the keyframe's small image, four grid points of its small image and their
// correspondences, the homography and pose solvers' state and the
// alignment's workspace. The SLAM tracking area grows it in place.
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/Image/Core/SmallImageAlignment.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/SLAMPackages/Hooks/SE3GaussNewton.h"
#include "Tracking/TextClassification/Hooks/HomographySolvers.h"

namespace VRIX
{
struct RelocaliserKeyframe
{
    static constexpr char kMethodName[] = "RELOCATOR-SBI";

    CameraCalibration record;
    float gridPoints[4][2] = {};
    // Keyframe normalised point, current normalised point, squared residual.
    float correspondences[4][HomographyFit::kCorrespondenceFloats] = {};
    int32_t correspondenceCount = 0;
    HomographyFit homography;
    AlignmentWorkspace workspace;
    AlignmentResult result;
    // World point (3), normalised current point (2), unused (1).
    KitVector<float> observations;
    PoseSolver poseSolver;
    SE3GaussNewton refinement;
    ReprojectionCost reprojection;

    // The grid points (w/3, h/3), (2w/3, h/3), (w/3, 2h/3), (2w/3, 2h/3) of
    // the small image and, as the first two floats of each correspondence,
    // their normalised coordinates.
    void buildGrid();
};
}
