#pragma once
// The deferred loops' light volumes, generated: an icosahedron and a twice
// subdivided icosphere that enclose the unit sphere (a point light scaled by
// its range), and a square pyramid with its apex at the origin and its base
// at z = 1 enclosing the unit circle there (a spot light scaled by range / c,
// range / c, range). Faces wind counter-clockwise seen from outside. The
// built-in resources writers put them in under their table's names.
#include <vector>

#include "tools/PlayerData/BuiltinResourceFiles.h"

class Mesh;

namespace orvex::tools
{
void BuildLightVolumeIcosahedron(Mesh& mesh);
void BuildLightVolumeIcosphere(Mesh& mesh);
void BuildLightVolumePyramid(Mesh& mesh);
// "icosphere.fbx" (10211), "icosahedron.fbx" (10212), "pyramid.fbx" (10213).
std::vector<orvex::tools::BuiltinObject> LightVolumeMeshObjects();
// The renderers' built-ins: "Sprites-Default.shader" (10753) and
// "Sprites-Default.mat" (10754), the sprite renderer's default material.
std::vector<orvex::tools::BuiltinObject> RendererBuiltinObjects();
// The meshes, the renderers' built-ins and the render loops' built-in shaders:
// "Camera-DepthNormalTexture.shader" (62), "Internal-PrePassLighting.shader"
// (63), "Internal-PrePassCollectShadows.shader" (64),
// "Internal-CombineDepthNormals.shader" (65) and
// "Internal-DeferredShading.shader" (67); the overlays' "Internal-Flare.shader"
// (102), "Internal-Halo.shader" (105) and "Internal-GUITexture.shader" (9002);
// and the built-in font "Arial.ttf" (10102), a dynamic font holding the bytes
// of DejaVu Sans (fonts-dejavu-core), whose characters are packed into its
// "Font Texture" (10103); then the GUI's default skin below.
std::vector<orvex::tools::BuiltinObject> RenderLoopBuiltinObjects();
// The GUI's default skin "GameSkin/GameSkin.guiskin" (11000), a scriptable
// object of the managed "GUISkin" (its script, 12001) whose styles draw the
// generated nine-slice textures "GameSkin/..." (11001-11026). Written only
// where the managed GUI classes exist (else the skin has no script).
std::vector<orvex::tools::BuiltinObject> GameSkinBuiltinObjects();
// What a player's built-in resources file holds besides: the error shader
// "Internal-ErrorShader.shader" (17, magenta, what shaders that cannot run
// draw with), "Internal-BlitCopy.shader" (66), the reflection probes' cube
// shaders "Internal-CubeBlend.shader", "Internal-CubeCopy.shader" and
// "Internal-CubeBlur.shader" (9004-9006), "Soft.psd" (10001) and "Cube.fbx"
// (10202); then the render loops' objects above.
std::vector<orvex::tools::BuiltinObject> PlayerBuiltinObjects();
}
