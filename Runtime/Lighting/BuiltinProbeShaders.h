#pragma once
// The texts of the reflection probes' built-in cube shaders, which the
// built-in resources writers store under their table's names (rows of our
// own: a player's name map lists only the game's shaders):
// "Hidden/CubeBlend" ("Internal-CubeBlend.shader", 9004): level _Level of the
// cubes _TexA and _TexB mixed by _value; "Hidden/CubeCopy"
// ("Internal-CubeCopy.shader", 9005): level _Level of the cube _MainTex (a
// fractional level samples between levels); "Hidden/CubeBlur"
// ("Internal-CubeBlur.shader", 9006): level _Level of _MainTex averaged over
// directions _Radius texels of _Texel apart, times _Scale. Each draws a
// cube face as a full-screen quad whose vertices carry the face corners'
// directions in their first texture coordinate. OpenGL ES 3 programs.
enum
{
    kCubeBlendBuiltinID = 9004,
    kCubeCopyBuiltinID = 9005,
    kCubeBlurBuiltinID = 9006
};
const char* GetCubeBlendShaderText();
const char* GetCubeCopyShaderText();
const char* GetCubeBlurShaderText();
