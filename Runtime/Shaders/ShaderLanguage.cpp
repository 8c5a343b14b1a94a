/*
 * Resolves shader property values and texture bindings by id, and sets up the registries that
 * shader parsing relies on. Each look-up walks a chain of sources, stops at the first match and
 * reports through source where the answer came from. Floats and vectors arrive here only after the
 * inline header code has tried the built-ins and the given sheet; matrices, buffers and textures
 * run their whole chain here. Results are pointers into the sheets, the device's tables or static
 * defaults, so nothing is copied and the value look-ups never return null.
 */
#include "Runtime/Shaders/ShaderLanguage.h"

#include <new>
#include <string>

#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/Prismel/ParserContext.h"
#include "Runtime/Shaders/Prismel/ShaderTags.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/TexEnv.h"

using Prismel::PropertySheet;
using Prismel::TexEnv;

namespace
{
const float kDefaultFloat = 0.0f;
// Refers to the same zero vector that the inline header code returns, so both paths answer with
// one object.
const Vector4f& kDefaultVector = ShaderLanguageDetail::kZeroVector;
const Matrix4x4f kDefaultMatrix = Matrix4x4f::identity;
const ComputeBufferID kDefaultBuffer{};

// The six default bindings live in static storage between their creation and
// CleanupDefaultTexEnvs.
alignas(TexEnv) unsigned char g_DefaultTexEnvStorage[kTexDimCount][sizeof(TexEnv)];
// Two separate states: the bindings can exist because a look-up needed one, without
// InitDefaultTexEnvs having run and set the LOD limit.
bool g_DefaultTexEnvsCreated = false;
bool g_DefaultTexEnvsInitialized = false;

// Builds all six bindings on the first request, whichever dimension is asked for, so that cleanup
// can destroy the whole array on a single flag. The dimension must already be within 0 to
// kTexDimCount - 1; the public functions clamp it first.
TexEnv& DefaultTexEnv(int dimension)
{
    if (!g_DefaultTexEnvsCreated)
    {
        for (int d = 0; d < kTexDimCount; ++d)
            new (g_DefaultTexEnvStorage[d]) TexEnv(d);
        g_DefaultTexEnvsCreated = true;
    }
    return *std::launder(reinterpret_cast<TexEnv*>(g_DefaultTexEnvStorage[dimension]));
}

bool IsBuiltinId(int id)
{
    return FastPropertyName(id).IsBuiltin();
}

int BuiltinIndex(int id)
{
    return FastPropertyName(id).BuiltinIndex();
}

// The device's built-in values, or null without a device.
const BuiltinParamValues* Builtins()
{
    const GfxDevice* device = GetGfxDevicePtr();
    return device != nullptr ? &device->GetBuiltinParamValues() : nullptr;
}

const TexEnv* BuiltinTexEnv(int id)
{
    const BuiltinParamValues* builtins = Builtins();
    const int index = BuiltinIndex(id);
    // Null means no device or an index past the built-in textures; IsUsable and
    // FindTextureDimension both accept that null.
    return builtins != nullptr && index < kBuiltinTextureCount ? &builtins->GetTexEnv(index) : nullptr;
}

// The value look-ups past the built-ins: id -1, the sheet, the global sheet,
// the default.
template<class T, class Find>
const T* FindInSheets(const PropertySheet* sheet, const GlobalShaderState& globals, int id, uint32_t& source,
                      const T& fallback, Find find)
{
    // -1 stands for no property, so neither sheet is searched for it.
    if (id == -1)
    {
        source = kPropertySourceNone;
        return &fallback;
    }
    if (sheet != nullptr)
        if (const T* value = find(*sheet, id))
        {
            source = kPropertySourceSheet;
            return value;
        }
    if (const T* value = find(globals.globalProperties, id))
    {
        source = kPropertySourceGlobal;
        return value;
    }
    source = kPropertySourceDefault;
    // The address of fallback is handed to the caller, so it must be an object that outlives the
    // call, such as the constants above; a temporary would leave a dangling pointer.
    return &fallback;
}

// A binding can exist without a texture, which shows as handle ID 0. Such a binding is passed
// over, as is one bound to another dimension, unless the caller asked for kTexDimAny.
bool IsUsable(const TexEnv* env, int dimension)
{
    return env != nullptr && env->GetGivenHandle().m_ID != 0 &&
           (env->GetBoundDimension() == dimension || dimension == kTexDimAny);
}

// Null both when the sheet lacks the property and when the property has no binding.
const TexEnv* SheetTexEnv(const PropertySheet& sheet, int id)
{
    const Prismel::TextureProperty* property = sheet.FindTexture(id);
    return property != nullptr ? property->texEnv : nullptr;
}
}

// The parameter is unused; it is there to fit the start-up list's callback signature.
void InitializeShaderLanguage(void*)
{
    CreateShaderKeywordRegistry();
    Prismel::InitShaderTags();
    Prismel::CreateParserStateStack();
}

void CleanupShaderLanguage(void*)
{
    Prismel::DestroyParserStateStack();
    DestroyShaderKeywordRegistry();
    Prismel::CleanupShaderTags();
}

namespace ShaderLanguageDetail
{
const Vector4f kZeroVector(0.0f, 0.0f, 0.0f, 0.0f);

const float* FindFloatPastSheet(const GlobalShaderState& globals, int id, uint32_t& source)
{
    // The sheet is passed as null because the inline caller has already searched it, so only the
    // global sheet and the default remain.
    return FindInSheets(nullptr, globals, id, source, kDefaultFloat,
                        [](const PropertySheet& s, int key) { return s.FindFloat(key); });
}

const Vector4f* FindVectorPastSheet(const GlobalShaderState& globals, int id, uint32_t& source)
{
    return FindInSheets(nullptr, globals, id, source, kDefaultVector,
                        [](const PropertySheet& s, int key) { return s.FindVector(key); });
}
}

const Matrix4x4f* FindMatrixValue(const PropertySheet* sheet, const GlobalShaderState& globals, int id,
                                  uint32_t& source)
{
    if (IsBuiltinId(id))
    {
        source = kPropertySourceBuiltin;
        const BuiltinParamValues* builtins = Builtins();
        const int index = BuiltinIndex(id);
        // Without a device, or with an index past the matrix table, the answer is identity, yet
        // source still says built-in.
        return builtins != nullptr && index < kBuiltinMatrixCount ? &builtins->GetMatrix(index) : &kDefaultMatrix;
    }
    return FindInSheets(sheet, globals, id, source, kDefaultMatrix,
                        [](const PropertySheet& s, int key) { return s.FindMatrix(key); });
}

const ComputeBufferID* FindBufferValue(const PropertySheet* sheet, const GlobalShaderState& globals, int id,
                                       uint32_t& source)
{
    // Built-in ids get no special treatment here and are looked up in the sheets like any other
    // id.
    return FindInSheets(sheet, globals, id, source, kDefaultBuffer,
                        [](const PropertySheet& s, int key) { return s.FindBuffer(key); });
}

// Unlike the value look-ups, a match by id is not enough: each candidate must also pass IsUsable,
// and a failed one lets the search go on. source is set before each test, so it ends up naming the
// step that succeeded. For example, a sheet binding with handle ID 0 and a non-built-in default
// name sets source to 0, then 1; if no global binding fits either, it ends as 4 with the default
// binding.
const TexEnv* FindTexEnv(const PropertySheet* sheet, const GlobalShaderState& globals, int id, int dimension,
                         uint32_t& source)
{
    if (dimension < 0 || dimension >= kTexDimCount)
        dimension = kTexDimNone;
    if (IsBuiltinId(id))
    {
        source = kPropertySourceBuiltin;
        const TexEnv* builtin = BuiltinTexEnv(id);
        if (IsUsable(builtin, dimension))
            return builtin;
    }
    if (sheet != nullptr)
        if (const TexEnv* own = SheetTexEnv(*sheet, id))
        {
            source = kPropertySourceSheet;
            if (IsUsable(own, dimension))
                return own;
            // No texture of its own: the default texture's binding.
            const FastPropertyName defaultName = own->GetDefaultTextureName();
            // The default texture's name decides where its binding lives: the device's table for
            // built-in names, the global sheet for others.
            if (!defaultName.IsBuiltin())
            {
                source = kPropertySourceGlobal;
                const TexEnv* global = SheetTexEnv(globals.globalProperties, defaultName.index);
                if (IsUsable(global, dimension))
                    return global;
            }
            else
            {
                source = kPropertySourceBuiltin;
                const TexEnv* builtin = BuiltinTexEnv(defaultName.index);
                if (IsUsable(builtin, dimension))
                    return builtin;
            }
        }
    // Also reached when the sheet's binding and its default texture were both unusable, so a
    // global texture with the property's own id can still stand in.
    source = kPropertySourceGlobal;
    const TexEnv* global = SheetTexEnv(globals.globalProperties, id);
    if (IsUsable(global, dimension))
        return global;
    source = kPropertySourceDefault;
    return &DefaultTexEnv(dimension);
}

// Reports what is bound without testing for a texture or a fitting dimension. A built-in id is
// answered by the device alone, and a binding in the sheet hides the global one even if it has no
// texture.
bool FindTextureDimension(const PropertySheet* sheet, const GlobalShaderState& globals, int id, int& dimensionOut)
{
    const TexEnv* env = nullptr;
    if (IsBuiltinId(id))
        env = BuiltinTexEnv(id);
    else
    {
        env = sheet != nullptr ? SheetTexEnv(*sheet, id) : nullptr;
        if (env == nullptr)
            env = SheetTexEnv(globals.globalProperties, id);
    }
    dimensionOut = env != nullptr ? env->GetBoundDimension() : -1;
    return env != nullptr;
}

void InitDefaultTexEnvs()
{
    if (g_DefaultTexEnvsInitialized)
        return;
    g_DefaultTexEnvsInitialized = true;
    SetGlobalMaximumShaderLOD(2147483647);
    // Asking for one binding creates all six.
    DefaultTexEnv(kTexDimNone);
}

void CleanupDefaultTexEnvs()
{
    // Lets InitDefaultTexEnvs run in full again, which also resets the LOD limit.
    g_DefaultTexEnvsInitialized = false;
    if (g_DefaultTexEnvsCreated)
    {
        // The created flag must stay set during the loop: cleared earlier, DefaultTexEnv would
        // construct new bindings over the ones being destroyed.
        for (int dimension = 0; dimension < kTexDimCount; ++dimension)
            DefaultTexEnv(dimension).~TexEnv();
        g_DefaultTexEnvsCreated = false;
    }
    // Swapping with an empty temporary releases the string's memory; clear() would usually keep
    // its capacity.
    std::string().swap(Prismel::GetParserContext().currentShaderName);
}

const TexEnv& GetDefaultTexEnv(int dimension)
{
    if (dimension < 0 || dimension >= kTexDimCount)
        dimension = kTexDimNone;
    return DefaultTexEnv(dimension);
}
