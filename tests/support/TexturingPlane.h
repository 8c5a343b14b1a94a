#pragma once
// A textured plane z = depth seen by small pinhole cameras that look along
// +z from chosen centres: its true colour at every point, exact RGB565
// colour, grey and float depth images of it, the keyframe records the
// texturing reads, and grid meshes lying on it (normals towards the
// cameras). The texturing tests' small fixture.
#include <cstdint>
#include <vector>

#include "Tracking/Base/SharedImage.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/SLAMReconstruction/ReconstructionMesh.h"
#include "Tracking/SLAMReconstruction/Texturing/KeyframeTexture.h"
#include "Tracking/SLAMReconstruction/Texturing/TexturedMeshModel.h"

namespace orvex::test
{
struct TexturingPlane
{
    // 64 x 48 pixels, focal length 60, principal point at the centre.
    static VRIX::CameraCalibration Camera(int32_t width = 64, int32_t height = 48, float focal = 60.0f);

    float depth = 2.0f;
    VRIX::CameraCalibration camera = Camera();
    // Scales every colour channel of the images (a darker or brighter
    // keyframe), then the channels are truncated to RGB565.
    float brightness = 1.0f;

    // The plane's colour at (x, y) in 0..1 per channel.
    static void Colour(double x, double y, float rgb[3]);
    VRIX::SmartPtr<VRIX::SharedImage> colourImage(const float centre[3]) const;
    VRIX::SmartPtr<VRIX::SharedImage> greyImage(const float centre[3]) const;
    // Camera z of the plane (depth - centre z), or the value where given.
    VRIX::SmartPtr<VRIX::SharedImage> depthImage(const float centre[3], float value = -1.0f) const;
    // A keyframe at the centre looking along +z.
    VRIX::KeyframeTexture keyframe(uint16_t id, const float centre[3], bool colour = true, bool withDepth = true) const;

    // (columns + 1) x (rows + 1) vertices over [x0, x1] x [y0, y1] on the
    // plane, two triangles per cell.
    void grid(VRIX::MeshChannels& mesh, float x0, float x1, float y0, float y1, int32_t columns,
              int32_t rows) const;
    void grid(VRIX::TexturedMeshModel& model, float x0, float x1, float y0, float y1, int32_t columns,
              int32_t rows) const;
};
}
