#pragma once
#include <cstdint>
#include <string>

#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/opengles/GlslProgramTextGLES.h"
#include "Runtime/GfxDevice/opengles/UniformValueCacheGLES.h"

class GLApi;
class GpuProgramParameters;
class ShaderPropertyBlock;
struct ChannelAssignments;
struct CreateGpuProgramOutput;
namespace Prismel
{
struct PropertyUsage;
}

// A GLSL program linked from its stage texts: the program, its shaders
// (index 0 unused; then vertex, fragment, geometry, hull, domain; 0 when
// absent), which stages are present, and what the linked program reports for
// its geometry and hull stages.
struct GlslLinkedProgram
{
    enum { kVertex = 1, kFragment, kGeometry, kHull, kDomain, kShaderCount };

    uint32_t program = 0;
    uint32_t shaders[kShaderCount] = {};
    bool present[kShaderCount] = {};
    uint32_t geometryInputType = 0;
    int patchVertices = 0;
};

// Compiles the stages and links them with the vertex inputs at their fixed
// locations (layout records the channels they read). A vertex text that
// samples textures on a device without vertex texture units, a compile or a
// link failure fails (logged), leaving nothing made. On ES 2 the fragment
// text, and on every level the geometry, hull and domain texts, get the
// device's default float precision (PatchGlslDefaultPrecision).
//
// With the program-binary cache, a file named by a hash of the five texts
// holds a header (magic, that hash and the texts' total length, a hash of
// the GL renderer and version, the binary's format) and the linked binary:
// a file that matches is loaded instead of compiling; a file shorter than
// its header, over 16 MiB, not matching or of a format the driver does not
// list counts as missing, and a binary the driver rejects falls back to
// compiling. A program compiled with the cache on is written to its file,
// replacing it.
bool CompileAndLinkGlsl(GLApi& api, const GlslStageTexts& texts, ChannelAssignments& layout,
                        GlslLinkedProgram& linked);
// The stage flags, and what the linked program reports for its geometry and
// hull stages.
void FinishLinked(GLApi& api, const GlslStageTexts& texts, GlslLinkedProgram& linked);
// The cache file of the texts: 32 hexadecimal digits in the program-binary
// cache folder; empty without the folder.
std::string GetGlslBinaryCacheFile(const GlslStageTexts& texts);
// Deletes the program and its shaders; everything becomes 0.
void DestroyLinkedGlsl(GLApi& api, GlslLinkedProgram& linked);

// Enters the linked program's uniform blocks (as constant buffers bound at
// their own index; with uniform buffers) and active uniforms into the
// parameters, under their engine property names: values by type and columns,
// value arrays as their base name then one parameter per element, matrices
// (3x3, 4x4) one per element; samplers take the next texture unit (set in
// the program, which must be current, when bindSamplers). "_orvex_FogParams",
// "_orvex_FogColor" and "gl_" names are skipped; an array of 100 or more
// elements counts as 99, with an error. With compute shaders also the atomic
// counter buffers' bindings, images with their units and storage blocks as
// buffer parameters at their binding, each with the binding of the counter
// named after it ("<block>_counter"), else -1. Each parameter is reported to
// usage (may be null).
void FillGlslParams(GLApi& api, uint32_t program, GpuProgramParameters& parameters, Prismel::PropertyUsage* usage,
                    bool bindSamplers);
// The engine property name of a GLSL uniform name: the fixed-function light
// and light-model members by their engine names, "hlslcc_zcmp" names without
// that prefix, any other name itself.
std::string GetGlslPropertyName(const std::string& uniform);

// A GLSL program of the OpenGL ES device (kind 6), made from one text that
// holds every stage, on the thread that owns the context. Creation fills
// the output's channel assignments and parameter table; a program that
// does not link, or that samples more textures than the device has units,
// is not supported (with a console note or warning naming the program).
// One of the device's built-in values for a program: the property, its kind
// (1 a vector, 4 a 4x4 matrix), a texture dimension (0: not a texture) and
// where the value starts in the device's value words.
struct GlslBuiltinValue
{
    int32_t nameId;
    uint8_t kind;
    uint8_t textureDimension;
    int32_t wordOffset;
};

class GlslGpuProgramGLES : public GpuProgram
{
public:
    GlslGpuProgramGLES(const char* text, CreateGpuProgramOutput& output);
    ~GlslGpuProgramGLES() override;

    // Makes the program current and writes the values PrepareValues
    // gathered: vectors through the uniform cache, matrices always (3x3 ones
    // from the upper left of their 4x4 value); then binds the textures to
    // their units through the device. Block members go into the device's
    // uniform buffers.
    void ApplyParameters(const GpuProgramParameters& parameters, const uint8_t* values) override;

    // Built-in values into the parameters of the table that take them: a
    // texture to the unit of its parameter of that dimension; a value to a
    // parameter whose rows match the kind (a block member into the device's
    // uniform buffer). words
    // holds wordCount words; entries reaching past them are skipped.
    void ApplyBuiltins(const GpuProgramParameters& parameters, const GlslBuiltinValue* entries, int count,
                       const uint32_t* words, size_t wordCount);
    // A renderer's values over the material's, until the next apply: a
    // texture entry to the unit of the table's texture of that name and
    // dimension; a 4-row entry to a matrix (a 3x3 one from the upper left),
    // a 1-row entry to a single vector as (x, y, z, w) when it has 4
    // columns, else (x, 0, 0, 0); a block member into the device's uniform
    // buffer. Names the table lacks, other shapes and entries reaching past
    // the block's values are skipped.
    void ApplyPropertyBlock(const GpuProgramParameters& parameters, const ShaderPropertyBlock& block);
    bool HasTessellation() const
    {
        return m_Linked.present[GlslLinkedProgram::kHull] || m_Linked.present[GlslLinkedProgram::kDomain];
    }

    uint32_t GetGLName() const { return m_Linked.program; }
    const GlslLinkedProgram& GetLinked() const { return m_Linked; }
    UniformValueCacheGLES& GetUniformCache() { return m_UniformCache; }

private:
    GlslLinkedProgram m_Linked;
    UniformValueCacheGLES m_UniformCache;
};

// The OpenGL ES family's program maker: a GlslGpuProgramGLES of the text
// (the device registers it while it lives).
GpuProgram* MakeGlslGpuProgramGLES(const char* text, CreateGpuProgramOutput& output);
