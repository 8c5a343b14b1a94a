/*
 * Places four grid points at the thirds of the keyframe's image and seeds the correspondences with
 * their normalised coordinates.
 */
#include "Tracking/SLAMTracking/Hooks/RelocaliserKeyframe.h"

namespace VRIX
{
void RelocaliserKeyframe::buildGrid()
{
    const float w = record.width, h = record.height;
    const float points[4][2] = {{w / 3, h / 3}, {2 * w / 3, h / 3}, {w / 3, 2 * h / 3}, {2 * w / 3, 2 * h / 3}};
    for (int32_t i = 0; i < 4; ++i)
    {
        gridPoints[i][0] = points[i][0];
        gridPoints[i][1] = points[i][1];
        // A point at x = 30 with principalX 45 and invFocalX 0.01 becomes -0.15.
        correspondences[i][0] = (points[i][0] - record.principalX) * record.invFocalX;
        correspondences[i][1] = (points[i][1] - record.principalY) * record.invFocalY;
        correspondences[i][2] = correspondences[i][3] = correspondences[i][4] = 0.0f;
    }
    correspondenceCount = 4;
}
}
