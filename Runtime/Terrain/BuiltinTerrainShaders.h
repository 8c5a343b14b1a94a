#pragma once
#include <cstddef>

// The terrain's own shader texts for the three material types' triples
// (first pass, add pass, base map): "Nature/Terrain/Diffuse", ".../Standard"
// and ".../Specular" with their "Hidden/TerrainEngine/Splatmap/..." passes.
// Each first pass carries "SplatCount" "4" and names its add pass and base
// shader as dependencies. Every one lights the blend of its four layers (the
// base map for the base shaders) by the main directional light's N.L and the
// ambient's first band; the standard and specular ones declare their layers'
// metallic, smoothness and specular properties and draw them the same way.
// The detail shaders draw grass meshes and camera-facing grass billboards
// (swaying with the wave) and vertex-lit meshes, alpha-tested at "_Cutoff";
// "Hidden/TerrainEngine/BillboardTree" spreads a tree's billboard corners
// along the imposter camera's right axis and up; "Nature/Terrain Tree" draws
// mesh trees scaled, bent and squashed per instance and names its imposter
// shader as its "BillboardShader".
// The built-in resources store them under these names (tools and tests).
struct BuiltinTerrainShader
{
    const char* name;
    const char* text;
};

const BuiltinTerrainShader* GetBuiltinTerrainShaders(size_t& count);
