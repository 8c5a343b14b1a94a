#pragma once
#include <cstdint>

#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Shaders/TexEnv.h"

// The graphics device's built-in shader parameters: values only the engine
// knows (camera, lights, fog, shadows, time, the fixed-function emulation),
// each under a fixed name. Interned property names of these texts get tagged
// ids that index straight into the device's store (0x40000000 | i vectors,
// 0x80000000 | i matrices, 0xC0000000 | i textures); a fourth table names the
// per-draw matrices that the device computes at draw time.

enum
{
    kBuiltinVectorCount = 180,
    kBuiltinMatrixCount = 17,
    kBuiltinTextureCount = 24,
    kBuiltinPerDrawMatrixCount = 7,
};

// Indices of the vector table that the engine writes by index.
enum BuiltinShaderVectorParam
{
    kShaderVecLightColor0 = 0,      // ... 7
    kShaderVecLightPosition0 = 8,   // ... 15
    kShaderVecSpotDirection0 = 16,  // ... 23
    kShaderVecLightAtten0 = 24,     // ... 31
    kShaderVecLightModelAmbient = 32,
    kShaderVecWorldSpaceCameraPos = 35,
    kShaderVecProjectionParams = 36,
    kShaderVecScreenParams = 37,
    kShaderVecLODFade = 58,
    kShaderVecLightmapST = 59,
    kShaderVecTime = 68,
    kShaderVecSinTime = 69,
    kShaderVecCosTime = 70,
    kShaderVecPiTime = 71,
    kShaderVecDeltaTime = 72,
    kShaderVecFogColor = 80,
    kShaderVecFogParams = 81,
    kShaderVecColorSpaceGrey = 82,
    kShaderVecColorSpaceDouble = 83,
    kShaderVecColorSpaceLuminance = 84,
    kShaderVecLightGammaCorrectionConsts = 85,
    kShaderVecColorSpaceDielectricSpec = 96,
    kShaderVecWhiteTexelSize = 106,  // the "_TexelSize" companions of the textures ...
    kShaderVecWhiteHDR = 127,        // ... and their "_HDR" companions
};

enum BuiltinShaderMatrixParam
{
    kShaderMatView = 0,
    kShaderMatProj = 1,
    kShaderMatViewProj = 2,
    kShaderMatWorldToCamera = 3,
    kShaderMatCameraToWorld = 4,
    kShaderMatWorldToShadow = 5,
    kShaderMatLightmapMatrix = 9,
};

enum BuiltinShaderTextureParam
{
    kShaderTexWhite = 0,
    kShaderTexBlack = 1,
    kShaderTexBump = 7,
    kShaderTexLightmap = 10,
};

// The look-up structure exists from the first BuildBuiltinParamNameTables to
// DestroyBuiltinParamNameTables; it is built at start-up before other threads
// intern names and only read afterwards. Both are idempotent.
void BuildBuiltinParamNameTables();
void DestroyBuiltinParamNameTables();
bool AreBuiltinParamNameTablesBuilt();

// True and the index when the name (or an alias) is in the table; false, the
// index untouched, otherwise (also while the tables are not built). Names are
// exact and case-sensitive.
bool FindBuiltinVector(const char* name, int& index);
bool FindBuiltinMatrix(const char* name, int& index);
bool FindBuiltinTexture(const char* name, int& index);
bool FindBuiltinPerDrawMatrix(const char* name, int& index);

// The table text of an index (never an alias); null outside the table.
const char* GetBuiltinVectorName(int index);
const char* GetBuiltinMatrixName(int index);
const char* GetBuiltinTextureName(int index);
const char* GetBuiltinPerDrawMatrixName(int index);

// One per-draw matrix parameter of a GPU program: absent while its location
// is -1.
struct PerDrawMatrixParam
{
    int32_t location = -1;
    int32_t arraySize = 0;
    int32_t rowCount = 0;
    int32_t columnCount = 0;
    int32_t bufferIndex = 0;
    bool IsPresent() const { return location != -1; }
};

// The device's store: vector i holds the value of vector-table name i, and so
// on. Written by the code that owns each value, read by index; nothing
// validates a value.
struct BuiltinParamValues
{
    Vector4f vectors[kBuiltinVectorCount];
    Matrix4x4f matrices[kBuiltinMatrixCount];
    Prismel::TexEnv textures[kBuiltinTextureCount];

    // Every vector and matrix zero, the x of the eight light positions 1,
    // every texture binding its default.
    BuiltinParamValues();

    Vector4f& GetVector(int index) { return vectors[index]; }
    const Vector4f& GetVector(int index) const { return vectors[index]; }
    Matrix4x4f& GetMatrix(int index) { return matrices[index]; }
    const Matrix4x4f& GetMatrix(int index) const { return matrices[index]; }
    Prismel::TexEnv& GetTexEnv(int index) { return textures[index]; }
    const Prismel::TexEnv& GetTexEnv(int index) const { return textures[index]; }
};
