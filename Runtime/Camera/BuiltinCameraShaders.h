#pragma once
// The texts of the render loops' built-in shaders, which the built-in
// resources writers store under their table's names: the depth-normals
// replacement shader ("Hidden/Camera-DepthNormalTexture", RenderType
// Opaque), the depth-normals combiner ("Hidden/Internal-CombineDepthNormals"),
// the light pre-pass lighting shader ("Hidden/Internal-PrePassLighting":
// pass 0 LDR, pass 1 HDR) and the deferred shading shader
// ("Hidden/Internal-DeferredShading": pass 0 a light, pass 1 the final
// copy). Programs for OpenGL ES; each light pass reads the depth and the
// normals of the pixel and lights it in view space.
const char* GetDepthNormalTextureShaderText();
const char* GetCombineDepthNormalsShaderText();
const char* GetPrePassLightingShaderText();
const char* GetDeferredShadingShaderText();
// The screen-space shadow collection ("Hidden/Internal-PrePassCollectShadows",
// stored as "Internal-PrePassCollectShadows.shader", 64): a plain subshader
// and one tagged "ShadowmapFilter" "PCF_5x5"; OpenGL ES 3 programs with
// native depth comparison.
const char* GetCollectShadowsShaderText();
// The overlays' shaders, stored as "Internal-GUITexture.shader" (9002),
// "Internal-Flare.shader" (102) and "Internal-Halo.shader" (105):
// "Hidden/Internal-GUITexture" (_MainTex), "Hidden/Internal-Flare"
// (_FlareTexture) and "Hidden/Internal-Halo" (_HaloFalloff), one pass each.
const char* GetGUITextureShaderText();
const char* GetFlareShaderText();
const char* GetHaloShaderText();
// The plain diffuse shader, stored as "Normal-Diffuse.shader" (7):
// "Legacy Shaders/Diffuse" (found as "Diffuse" too), _Color times _MainTex
// lit per vertex; fixed function, so every device runs it.
const char* GetDiffuseShaderText();
