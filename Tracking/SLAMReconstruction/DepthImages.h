#pragma once
// Projection of world points into one or two camera models, depth images
// between 16-bit millimetres and float metres, and the cell means of
// oriented point samples. Poses are 12 floats: the rotation row by row, then
// the translation.
#include <cstdint>

#include "Tracking/Api/Base/ApiTypes.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Image/Core/ImageBuffer.h"

namespace VRIX
{
class SharedImage;

// A surface sample: its position and the unit normal of the surface there.
struct OrientedPoint
{
    float position[3];
    float normal[3];
};

// True when the world point lies in front of the camera whose
// camera-to-world pose is given (strictly: a point in the camera plane is
// not in front).
bool isInFront(const float point[3], const float cameraToWorld[12]);
// The pixel and the camera depth of a world point; true when the pixel lies
// inside the image (the depth is not tested).
bool projectToImage(const float point[3], const float worldToCamera[12], const CameraCalibration& model,
                    float pixel[2], float& depth, bool distort);
// The depth, then the pixel in B, then in A, each written as far as it was
// computed; false for a negative depth or a pixel outside either image.
bool projectToTwoImages(const float point[3], const float worldToCamera[12], const CameraCalibration& modelA,
                        bool distortA, const CameraCalibration& modelB, bool distortB, float pixelA[2],
                        float pixelB[2], float& depth);
bool projectPoint(const float point[3], const float worldToCamera[12], const CameraCalibration& model, bool distort,
                  float pixel[2]);

// "DEPTH-USHORT" becomes metres in an image of the output's own; "DEPTH-FLOAT"
// a view of the source's pixels (no copy). Nothing for an empty source; an
// image of another format leaves the output empty.
void DepthImageAsMetres(const SharedImage& depth, ImageBuffer32& out);
// "DEPTH-USHORT" becomes a view of the source's pixels; "DEPTH-FLOAT" is
// converted, truncated towards zero, a value that is not finite or lies
// outside 0..65.535 m becoming 0 (no depth). Nothing for an empty source;
// another format leaves the output empty.
void DepthImageAsMillimetres(const SharedImage& depth, ImageBuffer16& out);

// Appends the mean position of the samples in each of 16 x 12 cells over a
// width x height image, row by row (192 points; (0, 0, 0) for an empty
// cell). Samples projecting (with distortion) outside the image join no cell.
void computeCellMeans(int32_t width, int32_t height, const float worldToCamera[12], const CameraCalibration& model,
                      const KitVector<OrientedPoint>& samples, KitVector<Vec3F>& out);
}
