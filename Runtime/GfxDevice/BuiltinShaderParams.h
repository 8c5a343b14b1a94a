#pragma once

// The graphics device's built-in shader parameters by name: per-object
// matrices, vector parameters, matrix parameters and texture parameters, each
// name with its index in its kind. The tables exist between
// InitializeBuiltinShaderParamNames and CleanupBuiltinShaderParamNames.
enum BuiltinShaderParamKind
{
    kBuiltinParamPerObjectMatrix = 0,
    kBuiltinParamVector = 1,
    kBuiltinParamMatrix = 2,
    kBuiltinParamTexture = 3,
    kBuiltinParamKindCount = 4,
};

// Builds the tables once; does nothing when they exist.
void InitializeBuiltinShaderParamNames();
// Frees the tables; does nothing when they were never built.
void CleanupBuiltinShaderParamNames();
bool AreBuiltinShaderParamNamesInitialized();

// The index of a built-in name of the kind, or -1 (also without tables).
int FindBuiltinShaderParam(BuiltinShaderParamKind kind, const char* name);
inline bool IsVectorBuiltinParam(const char* name, int* index)
{
    return (*index = FindBuiltinShaderParam(kBuiltinParamVector, name)) >= 0;
}
inline bool IsMatrixBuiltinParam(const char* name, int* index)
{
    return (*index = FindBuiltinShaderParam(kBuiltinParamMatrix, name)) >= 0;
}
inline bool IsTexEnvBuiltinParam(const char* name, int* index)
{
    return (*index = FindBuiltinShaderParam(kBuiltinParamTexture, name)) >= 0;
}
// The name at an index of the kind, or null.
const char* GetBuiltinShaderParamName(BuiltinShaderParamKind kind, int index);
