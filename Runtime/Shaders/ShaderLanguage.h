#pragma once
#include <cstdint>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/PropertySheet.h"

struct GlobalShaderState;
class Matrix4x4f;
namespace Prismel
{
class TexEnv;
}

// The registries the shader language needs for the whole run (keywords, tags
// and the parse-state stack), made and destroyed by the start-up list at
// order 0.
void InitializeShaderLanguage(void* userData = nullptr);
void CleanupShaderLanguage(void* userData = nullptr);

// Where a property value was found.
enum ShaderPropertySource : uint32_t
{
    kPropertySourceSheet = 0,    // the given sheet
    kPropertySourceGlobal = 1,   // the global shader properties
    kPropertySourceBuiltin = 2,  // a built-in value of the device
    kPropertySourceNone = 3,     // id -1: no property
    kPropertySourceDefault = 4,  // found nowhere: the default
};

// A property's value by id, in a fixed order: the sheet (may be null), the
// global sheet of globals, the current device's built-ins (a built-in id
// answers the device's value whatever the sheets hold), then a default: 0,
// (0, 0, 0, 0), identity, the null buffer, the default texture binding of the
// dimension. The value stays valid while its source does. A built-in id
// without a device answers the default (still as built-in).
inline const float* FindFloatValue(const Prismel::PropertySheet* sheet, const GlobalShaderState& globals, int id,
                                   uint32_t& source);
inline const Vector4f* FindVectorValue(const Prismel::PropertySheet* sheet, const GlobalShaderState& globals, int id,
                                       uint32_t& source);
const Matrix4x4f* FindMatrixValue(const Prismel::PropertySheet* sheet, const GlobalShaderState& globals, int id,
                                  uint32_t& source);
// No built-in buffers.
const ComputeBufferID* FindBufferValue(const Prismel::PropertySheet* sheet, const GlobalShaderState& globals, int id,
                                       uint32_t& source);
// A binding whose texture suits the dimension (5 accepts any): one with a
// texture handle given and that dimension bound. A sheet's binding without a
// texture falls back to its default texture name's binding (global or
// built-in). A dimension outside 0..5 is taken as 0.
const Prismel::TexEnv* FindTexEnv(const Prismel::PropertySheet* sheet, const GlobalShaderState& globals, int id,
                                  int dimension, uint32_t& source);
// The bound dimension of the property's binding (built-in, else the sheet's,
// else the global one's): false and -1 when none holds one.
bool FindTextureDimension(const Prismel::PropertySheet* sheet, const GlobalShaderState& globals, int id,
                          int& dimensionOut);

// The six bindings the texture look-ups fall back to, by dimension 0 to 5.
// InitDefaultTexEnvs runs once (later calls return at once): it also sets the
// global maximum shader LOD to 2147483647. Cleanup destroys them (they are
// made again when a look-up needs them) and the parser's current-shader name.
void InitDefaultTexEnvs();
void CleanupDefaultTexEnvs();
const Prismel::TexEnv& GetDefaultTexEnv(int dimension);

// Passes look up values at every draw: built-in ids and the given sheet are
// answered here, inline; only the global sheet and the defaults are out of
// line.
namespace ShaderLanguageDetail
{
extern const Vector4f kZeroVector;

// The current device's built-in vector at the index; the zero vector without
// a device or outside the table.
inline const Vector4f* BuiltinVectorOrDefault(int index)
{
    const GfxDevice* device = GetGfxDevicePtr();
    return device != nullptr && index < kBuiltinVectorCount ? &device->GetBuiltinParamValues().GetVector(index)
                                                            : &kZeroVector;
}

// The steps after the given sheet: id -1, the global sheet, the default.
const float* FindFloatPastSheet(const GlobalShaderState& globals, int id, uint32_t& source);
const Vector4f* FindVectorPastSheet(const GlobalShaderState& globals, int id, uint32_t& source);
}

inline const float* FindFloatValue(const Prismel::PropertySheet* sheet, const GlobalShaderState& globals, int id,
                                   uint32_t& source)
{
    const FastPropertyName name(id);
    if (name.IsBuiltin())
    {
        source = kPropertySourceBuiltin;
        return &ShaderLanguageDetail::BuiltinVectorOrDefault(name.BuiltinIndex())->x;
    }
    if (sheet != nullptr && id != -1)
        if (const float* value = sheet->FindFloat(id))
        {
            source = kPropertySourceSheet;
            return value;
        }
    return ShaderLanguageDetail::FindFloatPastSheet(globals, id, source);
}

inline const Vector4f* FindVectorValue(const Prismel::PropertySheet* sheet, const GlobalShaderState& globals, int id,
                                       uint32_t& source)
{
    const FastPropertyName name(id);
    if (name.IsBuiltin())
    {
        source = kPropertySourceBuiltin;
        return ShaderLanguageDetail::BuiltinVectorOrDefault(name.BuiltinIndex());
    }
    if (sheet != nullptr && id != -1)
        if (const Vector4f* value = sheet->FindVector(id))
        {
            source = kPropertySourceSheet;
            return value;
        }
    return ShaderLanguageDetail::FindVectorPastSheet(globals, id, source);
}
