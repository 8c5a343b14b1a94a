/*
 * Turns the texts of a GLSL program's stages into a linked GL program, lists what the program
 * reads, and sends values to it for draws. CompileAndLinkGlsl first tries a binary from the cache
 * folder and compiles the stages on a miss; both ways end in FinishLinked. FillGlslParams then
 * asks GL for the active uniforms, blocks and counters and records them as named parameters. The
 * constructor runs these steps in that order, with the program in use before samplers are
 * assigned. At draw time ApplyParameters binds the program and reads a packed stream in parameter
 * order, while ApplyBuiltins and ApplyPropertyBlock look single values up by name. Vectors outside
 * constant buffers go through one uniform cache per program.
 */
#include "Runtime/GfxDevice/opengles/GlslGpuProgramGLES.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "Runtime/Files/FileUtilities.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/GpuProgramCreation.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/GLApi.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/opengles/GraphicsCapsGLESDetect.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Math/Matrix3x3.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Shaders/ShaderPropertyBlock.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/TexEnv.h"
#include "Runtime/Utilities/Hash128.h"

namespace
{
// The start of a cached binary: what it was made from and by, and the
// binary's format; the binary follows.
struct ProgramBinaryHeader
{
    uint32_t magic;
    // Not compared with an expected value like the other fields: it is known only once GL hands
    // out a binary, and on loading it is checked against the driver's list.
    uint32_t format;
    // Sum of the byte lengths of the stage texts, a second check beside their hash.
    uint64_t textLength;
    Hash128 textHash;
    Hash128 rendererHash;
};
// 4 + 4 + 8 + 16 + 16 bytes. The struct is copied to and from the file as raw memory, so padding
// would put undefined bytes on disk and shift the binary that follows.
static_assert(sizeof(ProgramBinaryHeader) == 48, "the header has no padding");
constexpr uint32_t kProgramBinaryMagic = 0x4250584F;  // "OXPB"
// 16 MiB for the whole file, header included. Saving and loading both apply it, so a file that
// gets written is never too large to be read back.
constexpr uint64_t kMaxProgramBinaryFile = 16u << 20;

// The order feeds the hash, so changing it changes each cache file's name and makes the existing
// files miss.
const GlslStageTexts::Member kStageMembers[] = {&GlslStageTexts::vertex, &GlslStageTexts::fragment,
                                                &GlslStageTexts::geometry, &GlslStageTexts::hull,
                                                &GlslStageTexts::domain};

// Each text's size is hashed ahead of its bytes, which keeps stage boundaries in the result: "ab"
// followed by an empty text differs from "a" followed by "b". An empty stage still adds its zero
// size. length is overwritten with the total.
Hash128 HashStageTexts(const GlslStageTexts& texts, uint64_t& length)
{
    Hash128 hash;
    length = 0;
    for (GlslStageTexts::Member member : kStageMembers)
    {
        const std::string& text = texts.*member;
        const uint64_t size = text.size();
        HashValue(size, hash);
        HashBytes(text.data(), text.size(), hash);
        length += size;
    }
    return hash;
}

// Ties a binary to the driver that made it. The terminating zero is hashed with each string, so
// text cannot move from the end of one string to the start of the next unnoticed; a null answer
// counts as an empty string.
Hash128 HashRenderer(GLApi& api)
{
    Hash128 hash;
    for (GLenum name : {GLenum(GL_RENDERER), GLenum(GL_VERSION)})
    {
        const GLubyte* text = api.glGetString(name);
        const char* chars = text != nullptr ? reinterpret_cast<const char*>(text) : "";
        HashBytes(chars, std::strlen(chars) + 1, hash);
    }
    return hash;
}

// GL refuses a binary of a format the driver does not list with an error (a
// file from another driver's build, or damaged): such a file counts as
// missing.
bool DriverListsBinaryFormat(GLApi& api, GLenum format)
{
    GLint count = 0;
    api.glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &count);
    // glGetIntegerv writes as many formats as the driver has and takes no buffer size, so a count
    // above 32 must be refused before the list is asked for.
    GLint formats[32];
    if (count <= 0 || count > 32)
        return false;
    api.glGetIntegerv(GL_PROGRAM_BINARY_FORMATS, formats);
    return std::find(formats, formats + count, static_cast<GLint>(format)) != formats + count;
}

// The linked program of a cache file that matches, or 0 (the file counts as
// missing, or the driver rejected its binary). layout is left as it was
// unless a program comes back.
GLuint LoadCachedProgram(GLApi& api, const std::string& path, const ProgramBinaryHeader& expected,
                         const std::string& vertex, ChannelAssignments& layout)
{
    const uint64_t length = GetFileLength(path);
    // A file of just 48 bytes is a header with no binary behind it, hence "<=" and not "<".
    if (length <= sizeof(ProgramBinaryHeader) || length > kMaxProgramBinaryFile)
        return 0;
    std::string data;
    // The size is checked again after reading, because the length passed to GL below comes from
    // the earlier query and the file may have changed in between.
    if (!ReadStringFromFile(&data, path) || data.size() != length)
        return 0;
    ProgramBinaryHeader header;
    // Copied out because the string's bytes need not be aligned for the header's 64-bit field.
    std::memcpy(&header, data.data(), sizeof(header));
    if (header.magic != expected.magic || header.textLength != expected.textLength ||
        header.textHash != expected.textHash || header.rendererHash != expected.rendererHash ||
        !DriverListsBinaryFormat(api, header.format))
        return 0;
    // The attribute step below works on a copy, so each failure after this point leaves the
    // caller's layout untouched for the compile path that follows.
    ChannelAssignments loaded = layout;
    GLuint program = api.glCreateProgram();
    if (!BindGlslAttributeLocations(api, program, vertex, loaded, GetGraphicsCaps().gles.maxVertexAttribs))
    {
        api.glDeleteProgram(program);
        return 0;
    }
    // The bytes after the header go to GL unchanged. glProgramBinary sets the link status just as
    // linking does, and a driver may still reject data in a format it lists, so that status
    // decides.
    api.glProgramBinary(program, header.format, data.data() + sizeof(header),
                        static_cast<GLsizei>(length - sizeof(header)));
    GLint linked = GL_FALSE;
    api.glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE)
    {
        api.glDeleteProgram(program);
        return 0;
    }
    layout = loaded;
    return program;
}

// Stores a linked program for later runs. header comes by value because its format is filled in
// here; the caller has set the other fields. Whenever GL offers no usable binary, no file is
// written and the program itself is unaffected.
void SaveCachedProgram(GLApi& api, const std::string& path, ProgramBinaryHeader header, GLuint program)
{
    GLint length = 0;
    api.glGetProgramiv(program, GL_PROGRAM_BINARY_LENGTH, &length);
    // The limit leaves room for the header, so the file as a whole stays within what
    // LoadCachedProgram accepts.
    if (length <= 0 || uint64_t(length) > kMaxProgramBinaryFile - sizeof(header))
        return;
    std::vector<uint8_t> file(sizeof(header) + size_t(length));
    GLsizei written = 0;
    GLenum format = 0;
    api.glGetProgramBinary(program, length, &written, &format, file.data() + sizeof(header));
    // GL may write fewer bytes than it announced. Just the written part goes to the file, since
    // the loader takes the binary's length from the file's length.
    if (written <= 0 || written > length)
        return;
    header.format = format;
    std::memcpy(file.data(), &header, sizeof(header));
    WriteBytesToFile(file.data(), sizeof(header) + uint64_t(written), path);
}
bool CompileStage(GLApi& api, int stage, const std::string& text, GLuint& shader)
{
    shader = api.CreateShader(stage, text.c_str());
    return api.CheckShader(shader);
}
}

// Gives a linked program in linked, from the cache or by compiling, and returns false if the texts
// cannot be used. layout goes through the attribute binding on both paths. A program from the
// cache has no shader objects, so its entries in linked.shaders stay 0.
bool CompileAndLinkGlsl(GLApi& api, const GlslStageTexts& texts, ChannelAssignments& layout,
                        GlslLinkedProgram& linked)
{
    // This forgets ids without deleting them, so linked must not own GL objects when it comes in.
    linked = GlslLinkedProgram();
    const GraphicsCaps& caps = GetGraphicsCaps();
    // A plain search through the text, run before any GL object exists. It matches the words
    // anywhere, comments and longer names such as "texture2DLod" included.
    if (caps.gles.maxVertexTextureUnits == 0 &&
        (texts.vertex.find("texture2D") != std::string::npos || texts.vertex.find("tex2D") != std::string::npos))
    {
        ORVEX_LOG_ERROR("GLES20: vprog textures are used, but not supported.\n");
        return false;
    }
    // A binary cached from the same texts by the same driver skips compiling.
    std::string cacheFile;
    ProgramBinaryHeader header = {};
    // cacheFile stays empty unless caching is on, and that is what later decides whether the
    // linked program is saved.
    if (caps.gles.useProgramBinaryCache && !GetProgramBinaryCachePath().empty())
    {
        cacheFile = GetGlslBinaryCacheFile(texts);
        header.magic = kProgramBinaryMagic;
        // header.format is still zero here. The loader does not compare it, and SaveCachedProgram
        // sets it if the lookup misses and the same header is written out.
        header.textHash = HashStageTexts(texts, header.textLength);
        header.rendererHash = HashRenderer(api);
        const GLuint cached = LoadCachedProgram(api, cacheFile, header, texts.vertex, layout);
        if (cached != 0)
        {
            linked.program = cached;
            FinishLinked(api, texts, linked);
            return true;
        }
    }
    const bool highp = caps.gles.useHighpDefaultPrecision;
    struct Stage
    {
        int index;
        int glStage;
        const std::string* text;
    };
    const Stage stages[] = {
        {GlslLinkedProgram::kVertex, kGLStageVertex, &texts.vertex},
        {GlslLinkedProgram::kFragment, kGLStageFragment, &texts.fragment},
        {GlslLinkedProgram::kGeometry, kGLStageGeometry, &texts.geometry},
        {GlslLinkedProgram::kHull, kGLStageTessControl, &texts.hull},
        {GlslLinkedProgram::kDomain, kGLStageTessEvaluation, &texts.domain},
    };
    for (const Stage& stage : stages)
    {
        // Relies on the geometry, hull and domain indices coming after vertex and fragment. Those
        // three are optional and skipped when empty; vertex and fragment are compiled even from an
        // empty text.
        const bool auxiliary = stage.index >= GlslLinkedProgram::kGeometry;
        if (auxiliary && stage.text->empty())
            continue;
        std::string text = *stage.text;
        // The vertex text is compiled as it stands. Geometry, hull and domain texts are patched at
        // each level, the fragment text at the ES 2.0 level alone.
        if (auxiliary || (stage.index == GlslLinkedProgram::kFragment && api.GetEffectiveLevel() == kGLES20))
            text = PatchGlslDefaultPrecision(text, !auxiliary, highp);
        GLuint shader = 0;
        if (!CompileStage(api, stage.glStage, text, shader))
        {
            DestroyLinkedGlsl(api, linked);
            return false;
        }
        linked.shaders[stage.index] = shader;
    }
    // The arguments follow the pipeline, with hull and domain ahead of geometry, not the order of
    // the stages table. A stage that was skipped passes 0.
    GLuint program = api.CreateProgram(linked.shaders[GlslLinkedProgram::kVertex],
                                       linked.shaders[GlslLinkedProgram::kHull],
                                       linked.shaders[GlslLinkedProgram::kDomain],
                                       linked.shaders[GlslLinkedProgram::kGeometry],
                                       linked.shaders[GlslLinkedProgram::kFragment]);
    // Its result is not needed here: a location past the limit fails the link.
    BindGlslAttributeLocations(api, program, texts.vertex, layout, caps.gles.maxVertexAttribs);
    // Attribute locations take effect only when a program is linked, so the binding above has to
    // come first.
    api.glLinkProgram(program);
    if (!api.CheckProgram(program))
    {
        DestroyLinkedGlsl(api, linked);
        return false;
    }
    linked.program = program;
    // Reached on a cache miss alone, since a hit has returned by now. The header already carries
    // the hashes of these texts and this driver.
    if (!cacheFile.empty())
        SaveCachedProgram(api, cacheFile, header, program);
    FinishLinked(api, texts, linked);
    return true;
}

// Fills in what drawing needs to know about the stages. It uses the texts and queries on the
// program, never the shader ids, so it works the same for a program loaded from the cache.
// linked.program must already be linked.
void FinishLinked(GLApi& api, const GlslStageTexts& texts, GlslLinkedProgram& linked)
{
    const GLuint program = linked.program;
    linked.present[GlslLinkedProgram::kVertex] = true;
    linked.present[GlslLinkedProgram::kFragment] = true;
    linked.present[GlslLinkedProgram::kGeometry] = !texts.geometry.empty();
    linked.present[GlslLinkedProgram::kHull] = !texts.hull.empty();
    linked.present[GlslLinkedProgram::kDomain] = !texts.domain.empty();
    // GL answers this query with an error for a program without a tessellation control stage, so
    // it is asked only when there is a hull text. The geometry query below is guarded for the same
    // reason.
    if (linked.present[GlslLinkedProgram::kHull])
    {
        GLint vertices = 0;
        api.glGetProgramiv(program, GL_TESS_CONTROL_OUTPUT_VERTICES, &vertices);
        linked.patchVertices = vertices;
    }
    if (linked.present[GlslLinkedProgram::kGeometry])
    {
        GLint inputType = 0;
        api.glGetProgramiv(program, GL_GEOMETRY_INPUT_TYPE, &inputType);
        linked.geometryInputType = static_cast<uint32_t>(inputType);
    }
}

// The folder followed by 32 hex digits of the text hash; a byte 0x3A becomes "3a". No separator is
// added, so the folder must end with its own. The driver is not part of the name: after a driver
// change the same file is found, and the renderer hash in its header makes it a miss.
std::string GetGlslBinaryCacheFile(const GlslStageTexts& texts)
{
    const std::string& folder = GetProgramBinaryCachePath();
    if (folder.empty())
        return std::string();
    uint64_t length = 0;
    const Hash128 hash = HashStageTexts(texts, length);
    static const char kDigits[] = "0123456789abcdef";
    std::string name = folder;
    for (uint8_t byte : hash.hashData.bytes)
    {
        name += kDigits[byte >> 4];
        name += kDigits[byte & 15];
    }
    return name;
}

// Zero ids are skipped, which covers absent stages and programs from the cache. The reset at the
// end makes a second call do nothing.
void DestroyLinkedGlsl(GLApi& api, GlslLinkedProgram& linked)
{
    for (uint32_t& shader : linked.shaders)
        if (shader != 0)
            api.DeleteShader(shader);
    if (linked.program != 0)
        api.DeleteProgram(linked.program);
    linked = GlslLinkedProgram();
}

// Maps a GL uniform name to the property name that values are set under.
// "_glesLightSource[2].diffuse" becomes "orvex_LightColor2" and "hlslcc_zcmpShadow" becomes
// "Shadow". A name that fits no rule, such as a light index above 3 or another light member, comes
// back unchanged.
std::string GetGlslPropertyName(const std::string& uniform)
{
    static const char kLightPrefix[] = "_glesLightSource[";
    // sizeof counts the terminating zero, so it is 18 for the 17 characters of the prefix. The
    // light's digit is at 17, "]" at 18, "." at 19 and the member starts at 20. An index of two
    // digits fails the "]" test.
    if (uniform.compare(0, sizeof(kLightPrefix) - 1, kLightPrefix) == 0 && uniform.size() > sizeof(kLightPrefix) + 1 &&
        uniform[sizeof(kLightPrefix)] == ']' && uniform[sizeof(kLightPrefix) + 1] == '.')
    {
        const char light = uniform[sizeof(kLightPrefix) - 1];
        const std::string member = uniform.substr(sizeof(kLightPrefix) + 2);
        if (light >= '0' && light <= '3')
        {
            if (member == "diffuse")
                return std::string("orvex_LightColor") + light;
            if (member == "position")
                return std::string("orvex_LightPosition") + light;
            if (member == "spotDirection")
                return std::string("orvex_SpotDirection") + light;
            if (member == "atten")
                return std::string("orvex_LightAtten") + light;
        }
    }
    if (uniform == "_glesLightModel.ambient")
        return "glstate_lightmodel_ambient";
    static const char kZcmpPrefix[] = "hlslcc_zcmp";
    if (uniform.compare(0, sizeof(kZcmpPrefix) - 1, kZcmpPrefix) == 0)
        return uniform.substr(sizeof(kZcmpPrefix) - 1);
    return uniform;
}

namespace
{
// What a uniform type gives: a value of a parameter type and columns, a
// matrix of rows x columns, or a texture of a dimension.
struct GlslUniformKind
{
    enum { kNone, kValue, kMatrix, kTexture, kAtomicCounter, kImage } kind = kNone;
    int type = kGpuParameterFloat;
    int columns = 1;
    int rows = 1;
    int dimension = kTexDimNone;
};

// Types without a case, for example GL_FLOAT_MAT2 or the non-square matrices, stay kNone, and
// FillGlslParams leaves such uniforms out of the parameters. Unsigned integers share the int
// parameter type.
GlslUniformKind KindOfUniform(GLenum type)
{
    GlslUniformKind kind;
    const auto value = [&kind](int parameterType, int columns) {
        kind.kind = GlslUniformKind::kValue;
        kind.type = parameterType;
        kind.columns = columns;
    };
    switch (type)
    {
    case GL_FLOAT: value(kGpuParameterFloat, 1); break;
    case GL_FLOAT_VEC2: value(kGpuParameterFloat, 2); break;
    case GL_FLOAT_VEC3: value(kGpuParameterFloat, 3); break;
    case GL_FLOAT_VEC4: value(kGpuParameterFloat, 4); break;
    case GL_INT: case GL_UNSIGNED_INT: value(kGpuParameterInt, 1); break;
    case GL_INT_VEC2: case GL_UNSIGNED_INT_VEC2: value(kGpuParameterInt, 2); break;
    case GL_INT_VEC3: case GL_UNSIGNED_INT_VEC3: value(kGpuParameterInt, 3); break;
    case GL_INT_VEC4: case GL_UNSIGNED_INT_VEC4: value(kGpuParameterInt, 4); break;
    case GL_BOOL: value(kGpuParameterBool, 1); break;
    case GL_BOOL_VEC2: value(kGpuParameterBool, 2); break;
    case GL_BOOL_VEC3: value(kGpuParameterBool, 3); break;
    case GL_BOOL_VEC4: value(kGpuParameterBool, 4); break;
    case GL_FLOAT_MAT3: kind.kind = GlslUniformKind::kMatrix; kind.rows = kind.columns = 3; break;
    case GL_FLOAT_MAT4: kind.kind = GlslUniformKind::kMatrix; kind.rows = kind.columns = 4; break;
    case GL_SAMPLER_2D: case GL_SAMPLER_2D_SHADOW:
        kind.kind = GlslUniformKind::kTexture;
        kind.dimension = kTexDim2D;
        break;
    case GL_SAMPLER_3D:
        kind.kind = GlslUniformKind::kTexture;
        kind.dimension = kTexDim3D;
        break;
    case GL_SAMPLER_CUBE: case GL_SAMPLER_CUBE_SHADOW:
        kind.kind = GlslUniformKind::kTexture;
        kind.dimension = kTexDimCUBE;
        break;
    case GL_UNSIGNED_INT_ATOMIC_COUNTER: kind.kind = GlslUniformKind::kAtomicCounter; break;
    case GL_IMAGE_2D: case GL_IMAGE_3D: case GL_IMAGE_CUBE: case GL_IMAGE_2D_ARRAY:
    case GL_INT_IMAGE_2D: case GL_INT_IMAGE_3D: case GL_INT_IMAGE_CUBE: case GL_INT_IMAGE_2D_ARRAY:
    case GL_UNSIGNED_INT_IMAGE_2D: case GL_UNSIGNED_INT_IMAGE_3D: case GL_UNSIGNED_INT_IMAGE_CUBE:
    case GL_UNSIGNED_INT_IMAGE_2D_ARRAY:
        kind.kind = GlslUniformKind::kImage;
        break;
    default: break;
    }
    return kind;
}

// One property of an active uniform, or -1 where the entry point does not exist. GL also answers
// -1 for the block index of a uniform outside any block, so callers see one "none" value.
GLint ActiveUniformValue(GLApi& api, GLuint program, GLuint index, GLenum name)
{
    GLint value = -1;
    if (api.glGetActiveUniformsiv != nullptr)
        api.glGetActiveUniformsiv(program, 1, &index, name, &value);
    return value;
}

// The buffer binding of a block or counter buffer. The entry point is called unchecked, so this
// may be used only after the compute test in FillGlslParams. The result stays -1 if GL writes
// nothing.
GLint ResourceBinding(GLApi& api, GLuint program, GLenum interface, GLuint index)
{
    const GLenum property = GL_BUFFER_BINDING;
    GLint binding = -1;
    api.glGetProgramResourceiv(program, interface, index, 1, &property, 1, nullptr, &binding);
    return binding;
}

// A counter named after a storage block: "<block>_counter".
bool IsBlockCounterName(const std::string& name)
{
    static const char kSuffix[] = "_counter";
    const size_t suffix = sizeof(kSuffix) - 1;
    // The name must be longer than the suffix, so the block name cut out of it is never empty.
    return name.size() > suffix && name.compare(name.size() - suffix, suffix, kSuffix) == 0;
}
}

// Reads the program's interface into parameters. Constant buffers and counter bindings are cleared
// first where they are supported; the other lists are added to. With bindSamplers the program must
// be the one in use, because glUniform1i acts on the current program.
void FillGlslParams(GLApi& api, uint32_t program, GpuProgramParameters& parameters, Prismel::PropertyUsage* usage,
                    bool bindSamplers)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    char name[1024];
    if (caps.gles.hasUniformBuffers && api.glGetActiveUniformBlockiv != nullptr)
    {
        // Uniforms further down name their constant buffer by the block index GL reports, which
        // counts from 0 within this program, so entries from before have to go.
        parameters.GetConstantBuffers().clear();
        GLint blocks = 0;
        api.glGetProgramiv(program, GL_ACTIVE_UNIFORM_BLOCKS, &blocks);
        for (GLint block = 0; block < blocks; ++block)
        {
            GLsizei length = 0;
            api.glGetActiveUniformBlockName(program, GLuint(block), sizeof(name), &length, name);
            GLint size = 0;
            api.glGetActiveUniformBlockiv(program, GLuint(block), GL_UNIFORM_BLOCK_DATA_SIZE, &size);
            parameters.AddConstantBuffer(FastPropertyName::FromText(name), size, block);
            // Each block is given its own index as binding point: block 2 reads from binding 2,
            // whatever the shader text declared.
            api.glUniformBlockBinding(program, GLuint(block), GLuint(block));
        }
    }

    // The reported capability is not enough, as the entry points are called directly. If one is
    // missing, counters and storage blocks are left out and the rest is still filled.
    const bool compute = caps.hasComputeShaders && api.glGetProgramInterfaceiv != nullptr &&
                         api.glGetProgramResourceiv != nullptr && api.glGetProgramResourceName != nullptr;
    std::vector<int32_t>& counterBindings = parameters.GetAtomicCounterBindings();
    if (compute)
    {
        counterBindings.clear();
        GLint buffers = 0;
        api.glGetProgramInterfaceiv(program, GL_ATOMIC_COUNTER_BUFFER, GL_ACTIVE_RESOURCES, &buffers);
        // A binding is added for each buffer, even a -1, because the uniforms below use GL's
        // buffer index as the position in this list.
        for (GLint buffer = 0; buffer < buffers; ++buffer)
            counterBindings.push_back(ResourceBinding(api, program, GL_ATOMIC_COUNTER_BUFFER, GLuint(buffer)));
    }
    // Storage blocks' counters by block name: (name id, counter binding).
    std::vector<std::pair<int, int>> counters;

    GLint uniforms = 0;
    api.glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &uniforms);
    int textures = 0;
    for (GLint uniform = 0; uniform < uniforms; ++uniform)
    {
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        api.glGetActiveUniform(program, GLuint(uniform), sizeof(name), &length, &size, &type, name);
        // The length stays 0 if GL reports nothing, and the name is then empty. The max keeps a
        // negative length from turning into a huge size.
        const std::string uniformName(name, size_t(std::max(length, 0)));
        if (uniformName == "_orvex_FogParams" || uniformName == "_orvex_FogColor" ||
            uniformName.compare(0, 3, "gl_") == 0)
            continue;
        const GlslUniformKind kind = KindOfUniform(type);
        if (kind.kind == GlslUniformKind::kNone)
            continue;
        // A counter has no location to ask for (drivers answer one with an
        // error): only its buffer's index.
        if (kind.kind == GlslUniformKind::kAtomicCounter)
        {
            if (compute && IsBlockCounterName(uniformName))
            {
                // Active-uniform indices are the uniform resources' indices.
                const GLenum property = GL_ATOMIC_COUNTER_BUFFER_INDEX;
                GLint buffer = -1;
                api.glGetProgramResourceiv(program, GL_UNIFORM, GLuint(uniform), 1, &property, 1, nullptr, &buffer);
                const bool known = buffer >= 0 && size_t(buffer) < counterBindings.size();
                // The 8 is the length of "_counter": "_Items_counter" is stored under "_Items",
                // the name its storage block is looked up by at the end.
                const std::string block = uniformName.substr(0, uniformName.size() - 8);
                counters.emplace_back(FastPropertyName::FromText(block.c_str()),
                                      known ? counterBindings[size_t(buffer)] : -1);
            }
            continue;
        }
        // GL is asked with the uniform's own name, while the parameter is registered under the
        // property name, so both are kept from here on.
        const std::string property = GetGlslPropertyName(uniformName);
        GLint location = api.glGetUniformLocation(program, name);
        int constantBuffer = -1;
        // A uniform inside a block has no location. Its byte offset takes the location's place,
        // and the block index says which buffer that offset belongs to.
        const bool inBlock = location == -1;
        if (inBlock)
        {
            location = ActiveUniformValue(api, program, GLuint(uniform), GL_UNIFORM_OFFSET);
            constantBuffer = ActiveUniformValue(api, program, GLuint(uniform), GL_UNIFORM_BLOCK_INDEX);
        }
        bool endsInZero = false;
        const bool isArray = IsArrayUniformName(uniformName.c_str(), uniformName.size(), size, &endsInZero);
        int elements = size;
        // The array is cut, not refused: one of 120 elements gets parameters for elements 0 to 98.
        if (elements >= 100)
        {
            ORVEX_LOG_ERROR("GLSL: array sizes larger than 99 not supported");
            elements = 99;
        }
        // GL reports an array as "_Colors[0]". Dropping those last three characters gives
        // "_Colors", from which both the parameter names and the element queries are built.
        const std::string base = endsInZero ? property.substr(0, property.size() - 3) : property;
        const std::string baseUniform = endsInZero ? uniformName.substr(0, uniformName.size() - 3) : uniformName;

        if (kind.kind == GlslUniformKind::kImage)
        {
            GLint unit = 0;
            // The unit is read from the program, not assigned as for samplers: it is the one set
            // by the binding in the shader text.
            api.glGetUniformiv(program, location, &unit);
            GpuProgramParameters::ImageParameter image;
            image.nameId = FastPropertyName::FromText(base.c_str());
            image.unit = unit;
            parameters.GetImageParameters().push_back(image);
            continue;
        }
        if (kind.kind == GlslUniformKind::kTexture)
        {
            // Units are handed out in the order GL lists the samplers, so the third one found gets
            // unit 2. This happens with bindSamplers off too; only the write to the program is
            // left out then.
            const int unit = textures++;
            if (bindSamplers)
                api.glUniform1i(location, unit);
            parameters.AddTextureParameter(unit, unit, base.c_str(), kind.dimension, usage);
            continue;
        }
        const auto elementLocation = [&](int element) {
            if (inBlock)
                return location + 16 * element;
            // Outside a block each element is asked for by name, since GL ES 2.0 does not promise
            // consecutive locations for array elements. An element GL does not know gives -1.
            const std::string member = baseUniform + "[" + std::to_string(element) + "]";
            return int(api.glGetUniformLocation(program, member.c_str()));
        };
        if (kind.kind == GlslUniformKind::kMatrix)
        {
            if (!isArray)
            {
                parameters.AddMatrixParameter(location, kGpuParameterFloat, base.c_str(), kind.rows, kind.columns,
                                              constantBuffer, usage);
                continue;
            }
            // Elements are registered as "_Bones0", "_Bones1" and so on. Unlike vector arrays, a
            // matrix array gets no entry under its bare name.
            for (int element = 0; element < elements; ++element)
                parameters.AddMatrixParameter(elementLocation(element), kGpuParameterFloat,
                                              (base + std::to_string(element)).c_str(), kind.rows, kind.columns,
                                              constantBuffer, usage);
            continue;
        }
        if (!isArray)
        {
            parameters.AddValueParameter(location, kind.type, kind.columns, base.c_str(), constantBuffer, usage);
            continue;
        }
        // The base name stands for element 0: it takes the element's columns,
        // or a vector sent through it would reach GL as glUniform1 to a vec4,
        // and it shares element 0's value.
        const GLint baseLocation = inBlock ? location : api.glGetUniformLocation(program, baseUniform.c_str());
        GpuProgramParameters::ValueParameter* baseEntry =
            parameters.AddValueParameter(baseLocation, kind.type, kind.columns, base.c_str(), constantBuffer, usage);
        // Copied out, and the base entry completed, before the loop adds more parameters: growing
        // the list can leave baseEntry pointing at freed memory.
        const int32_t baseId = baseEntry->nameId;
        const int32_t elementZeroId = FastPropertyName::FromText((base + "0").c_str());
        baseEntry->arrayBaseNameId = baseId;
        baseEntry->elementZeroNameId = elementZeroId;
        for (int element = 0; element < elements; ++element)
        {
            GpuProgramParameters::ValueParameter* entry =
                parameters.AddValueParameter(elementLocation(element), kind.type, kind.columns,
                                             (base + std::to_string(element)).c_str(), constantBuffer, usage);
            // Element 0 carries the same pair of ids as the base entry, so the link between the
            // two names can be followed from either side. "_Colors[4]" thus yields five entries:
            // "_Colors" and "_Colors0" to "_Colors3".
            if (element == 0)
            {
                entry->arrayBaseNameId = baseId;
                entry->elementZeroNameId = elementZeroId;
            }
        }
    }

    if (!compute)
        return;
    GLint blocks = 0;
    api.glGetProgramInterfaceiv(program, GL_SHADER_STORAGE_BLOCK, GL_ACTIVE_RESOURCES, &blocks);
    for (GLint block = 0; block < blocks; ++block)
    {
        GLsizei length = 0;
        api.glGetProgramResourceName(program, GL_SHADER_STORAGE_BLOCK, GLuint(block), sizeof(name), &length, name);
        const int nameId = FastPropertyName::FromText(name);
        // Stays -1 for a block without a counter. The match is by name id, which both sides get
        // from the block's name.
        int counter = -1;
        for (const std::pair<int, int>& entry : counters)
            if (entry.first == nameId)
                counter = entry.second;
        // Registered by the binding the program already has, not by block index: storage blocks
        // are not rebound here as uniform blocks are.
        parameters.AddBufferParameter(ResourceBinding(api, program, GL_SHADER_STORAGE_BLOCK, GLuint(block)), name,
                                      usage, counter);
    }
}

// ---- GlslGpuProgramGLES

namespace
{
// The device that owns the GL context. Behind a threaded client the current
// device is the client, which the worker thread running these must not call:
// what they bind or register would go back into the command stream.
GfxDevice* ContextDevice()
{
    if (GfxDeviceGLES* gles = GetGfxDeviceGLES())
        return gles;
    return GetGfxDevicePtr();
}

// A value's texture to the unit of the program's texture parameter (the
// fragment stage, no mip bias limit), through the context's device.
void BindValueTexture(const GpuProgramParameters::TextureParameter* texture, uint32_t textureId)
{
    // A null texture means the program has no such parameter; the value is then ignored without
    // asking for a device.
    GfxDevice* owner = texture != nullptr ? ContextDevice() : nullptr;
    if (owner == nullptr)
        return;
    TextureID id;
    id.m_ID = textureId;
    owner->SetTexture(static_cast<ShaderType>(2), texture->index, texture->samplerIndex, id,
                      static_cast<TextureDimension>(texture->dimension), std::numeric_limits<float>::infinity());
}

// A vector value through the cache, by the parameter's columns.
void SetVector(UniformValueCacheGLES& cache, const GpuProgramParameters::ValueParameter& parameter,
               const float* vector)
{
    // Bool parameters take the integer path as well, though the values arrive as floats.
    const bool isInteger = parameter.type != kGpuParameterFloat;
    switch (parameter.colCount)
    {
    case 1: cache.Set1(isInteger, parameter.index, vector); break;
    case 2: cache.Set2(isInteger, parameter.index, vector); break;
    case 3: cache.Set3(isInteger, parameter.index, vector); break;
    default: cache.Set4(isInteger, parameter.index, vector); break;
    }
}

// A matrix uniform: a 3x3 parameter takes the upper-left of the 4x4 value.
void SetMatrix(GLApi& api, const GpuProgramParameters::ValueParameter& parameter, const float* values)
{
    Matrix4x4f matrix;
    std::memcpy(matrix.m_Data, values, sizeof(matrix.m_Data));
    if (parameter.rowCount == 3 && parameter.colCount == 3)
    {
        const Matrix3x3f upperLeft(matrix);
        api.glUniformMatrix3fv(parameter.index, 1, GL_FALSE, upperLeft.m_Data);
    }
    else
        api.glUniformMatrix4fv(parameter.index, 1, GL_FALSE, matrix.m_Data);
}

// One named value to where the program reads it: its constant buffer's
// shadow copy, a matrix uniform or a vector through the cache.
void WriteNamedValue(GLApi& api, UniformValueCacheGLES& cache, const GpuProgramParameters& parameters,
                     const GpuProgramParameters::ValueParameter& parameter, int constantBuffer, bool isMatrix,
                     const float* floats)
{
    // Values in a buffer have an offset instead of a location, so they must never reach the
    // glUniform calls below. Without a GLES device such a value is dropped.
    if (constantBuffer != -1)
    {
        if (GfxDeviceGLES* device = GetGfxDeviceGLES())
            device->WriteConstantBufferValue(parameters.GetConstantBuffers()[static_cast<size_t>(constantBuffer)],
                                             parameter, floats);
        return;
    }
    if (isMatrix)
        SetMatrix(api, parameter, floats);
    else
        SetVector(cache, parameter, floats);
}
}

GlslGpuProgramGLES::GlslGpuProgramGLES(const char* text, CreateGpuProgramOutput& output)
{
    programType = kProgramTypeGLSL;
    if (text == nullptr || text[0] == '\0' || !IsGfxDevice())
        return;
    // Set before the work and cleared on the last line, so each early return from here on leaves
    // the program marked unsupported. The return above, for an empty text or no device, does not
    // touch the flag.
    notSupported = true;
    GfxDevice& device = GetGfxDevice();
    if (device.GetRenderer() != kGfxRendererOpenGLES20 && device.GetRenderer() != kGfxRendererOpenGLES3x &&
        device.GetRenderer() != kGfxRendererOpenGLCore)
        return;
    GLApi& api = *GetCurrentGLApi();
    ChannelAssignments& layout = output.GetChannelAssignments();
    GpuProgramParameters& parameters = output.GetParameters();
    const char* name = output.name != nullptr ? output.name : "<unknown>";
    if (!CompileAndLinkGlsl(api, SplitGlslStages(text), layout, m_Linked))
    {
        PrintConsole("Note: Creation of internal variant of shader '%s' failed.\n", name);
        return;
    }
    // Must come before FillGlslParams, whose sampler assignments go to the program in use.
    api.UseProgram(m_Linked.program);
    FillGlslParams(api, m_Linked.program, parameters, output.usage, true);
    GfxDevice& owner = *ContextDevice();
    for (const GpuProgramParameters::ConstantBufferInfo& buffer : parameters.GetConstantBuffers())
        owner.RegisterConstantBuffer(buffer.nameId, buffer.size);
    // The uniform cache is created from the parameter list, so the list is completed first.
    parameters.Finalize();
    m_UniformCache.Create(api, parameters, -1, -1);
    // With a limit of 16, sixteen textures pass and seventeen do not. The linked program is kept
    // in m_Linked even then and is released by the destructor.
    if (static_cast<int>(parameters.GetTextureParameters().size()) > GetGraphicsCaps().maxTextureImageUnits)
    {
        PrintConsole("Warning: Shader '%s' exceeds the number of texture image units, marking as unsupported.\n",
                     name);
        return;
    }
    notSupported = false;
}

GlslGpuProgramGLES::~GlslGpuProgramGLES()
{
    // GL objects can be deleted only through a current api; the cache is destroyed either way.
    if (GLApi* api = GetCurrentGLApi())
        DestroyLinkedGlsl(*api, m_Linked);
    m_UniformCache.Destroy();
}

// Binds the program and unpacks values in a fixed order: value parameters, constant buffer values,
// texture records, then one handle per storage buffer. The stream carries no lengths or names, so
// it must have been written for this same parameter list; one wrong size shifts all that follows.
void GlslGpuProgramGLES::ApplyParameters(const GpuProgramParameters& parameters, const uint8_t* values)
{
    GLApi* current = GetCurrentGLApi();
    if (m_Linked.program == 0 || current == nullptr)
        return;
    GLApi& api = *current;
    GfxDeviceGLES* glesDevice = GetGfxDeviceGLES();
    if (glesDevice != nullptr)
        glesDevice->BindProgram(m_Linked.program, HasTessellation(), m_Linked.patchVertices);
    else
        api.UseProgram(m_Linked.program);
    const uint8_t* cursor = values;
    // Used when there is no GLES device to consume the constant buffer values: they must still be
    // stepped over, or the texture records would be read from the wrong place.
    const auto skipValues = [&cursor](const std::vector<GpuProgramParameters::ValueParameter>& list) {
        for (const GpuProgramParameters::ValueParameter& parameter : list)
            cursor += parameter.isMatrix || parameter.arraySize > 1 ? 68 : 16;
    };
    for (const GpuProgramParameters::ValueParameter& parameter : parameters.GetValueParameters())
    {
        if (parameter.isMatrix || parameter.arraySize > 1)
        {
            float matrix[16];
            // A matrix or array record is 68 bytes: 4 that are skipped here, then 16 floats.
            std::memcpy(matrix, cursor + 4, sizeof(matrix));
            cursor += 68;
            SetMatrix(api, parameter, matrix);
            continue;
        }
        float vector[4];
        // A vector takes 16 bytes whatever its column count; SetVector decides how many of them
        // are used.
        std::memcpy(vector, cursor, sizeof(vector));
        cursor += 16;
        SetVector(m_UniformCache, parameter, vector);
    }
    // The device applies the buffers' values and returns the position after them, where the
    // texture records begin.
    if (glesDevice != nullptr)
        cursor = glesDevice->ApplyConstantBufferValues(parameters, cursor);
    else
        for (const GpuProgramParameters::ConstantBufferInfo& buffer : parameters.GetConstantBuffers())
            skipValues(buffer.valueParameters);
    GfxDevice* owner = ContextDevice();
    if (owner == nullptr)
        return;
    GfxDevice& device = *owner;
    for (const GpuProgramParameters::TextureParameter& parameter : parameters.GetTextureParameters())
    {
        // memcpy, because the 68-byte records leave the cursor without any useful alignment. Just
        // the low four bits of the record's dimension are passed on as the texture dimension.
        Prismel::TextureBindingRecord record;
        std::memcpy(&record, cursor, sizeof(record));
        cursor += sizeof(record);
        // Stage 2, as programs of this device bind their textures.
        device.SetTexture(static_cast<ShaderType>(2), parameter.index, parameter.index, record.texture,
                          static_cast<TextureDimension>(record.dimension & 15), record.mipBias);
    }
    // The handles that remain are the last part of the stream, so leaving them unread upsets
    // nothing.
    if (glesDevice == nullptr)
        return;
    // Storage blocks read their buffers at the block's binding, with the
    // block's counter; a draw does not count as writing them.
    for (const GpuProgramParameters::BufferParameter& slot : parameters.GetBufferParameters())
    {
        uint64_t handle;
        std::memcpy(&handle, cursor, sizeof(handle));
        cursor += sizeof(handle);
        ComputeBufferID buffer;
        // The id is the low 32 bits of the 8-byte handle. A zero handle binds nothing, but the
        // cursor has already moved past it, so the next slot still reads its own.
        buffer.m_ID = static_cast<uint32_t>(handle);
        if (handle != 0 && slot.nameId != -1)
            glesDevice->BindComputeBuffer(buffer, slot.index, slot.value, false, true, false);
    }
}

// Sends values that are looked up by name instead of by position. It does not bind the program,
// and glUniform calls act on the one in use, so ApplyParameters has to run first. An entry that
// does not fit is skipped and the rest still go through.
void GlslGpuProgramGLES::ApplyBuiltins(const GpuProgramParameters& parameters, const GlslBuiltinValue* entries,
                                       int count, const uint32_t* words, size_t wordCount)
{
    GLApi* api = GetCurrentGLApi();
    if (m_Linked.program == 0 || api == nullptr || entries == nullptr || words == nullptr)
        return;
    for (int i = 0; i < count; ++i)
    {
        const GlslBuiltinValue& entry = entries[i];
        // Sizes in 32-bit words: a texture id is one, a matrix 16, a vector 4 even if the
        // parameter has fewer columns.
        const size_t needed = entry.textureDimension != 0 ? 1 : entry.kind == 4 ? 16 : 4;
        // The sign is tested before the cast, which would turn a negative offset into a huge one.
        // A matrix at offset 12 of 24 words needs 28 and is skipped.
        if (entry.wordOffset < 0 || static_cast<size_t>(entry.wordOffset) + needed > wordCount)
            continue;
        const uint32_t* value = words + entry.wordOffset;
        if (entry.textureDimension != 0)
        {
            BindValueTexture(parameters.FindTextureParameter(entry.nameId, entry.textureDimension), value[0]);
            continue;
        }
        int constantBuffer = -1;
        const GpuProgramParameters::ValueParameter* parameter =
            parameters.FindValueParameter(entry.nameId, &constantBuffer);
        // The kind has to equal the parameter's row count, so a matrix entry reaches only
        // parameters with four rows.
        if (parameter == nullptr || parameter->rowCount != entry.kind)
            continue;
        float floats[16];
        // The words hold the bit patterns of floats, so they are copied, not converted.
        std::memcpy(floats, value, needed * sizeof(float));
        WriteNamedValue(*api, m_UniformCache, parameters, *parameter, constantBuffer, entry.kind == 4, floats);
    }
}

// Applies a block's overrides by name. As in ApplyBuiltins, the program must already be in use. An
// entry counts as a texture if it has a dimension, else as a vector with one row or a matrix with
// four; other row counts are skipped.
void GlslGpuProgramGLES::ApplyPropertyBlock(const GpuProgramParameters& parameters, const ShaderPropertyBlock& block)
{
    GLApi* api = GetCurrentGLApi();
    const ShaderPropertyBlockEntry* entries = block.GetEntries();
    const float* values = block.GetValues();
    if (m_Linked.program == 0 || api == nullptr || entries == nullptr || values == nullptr)
        return;
    for (size_t i = 0; i < block.GetEntryCount(); ++i)
    {
        const ShaderPropertyBlockEntry& entry = entries[i];
        const bool isTexture = entry.textureDimension != 0;
        const bool isMatrix = entry.rows == 4;
        if (!isTexture && entry.rows != 1 && !isMatrix)
            continue;
        // A matrix is read whole whatever columns the entry claims.
        const size_t needed = isTexture ? 2 : isMatrix ? 16 : entry.columns == 4 ? 4 : 1;
        // Offsets count floats. A texture handle fills two, so at offset 6 of 8 values it fits and
        // at 7 it is skipped.
        if (entry.offset < 0 || static_cast<size_t>(entry.offset) + needed > block.GetValueCount())
            continue;
        const float* value = values + entry.offset;
        if (isTexture)
        {
            uint64_t handle;
            // The 8-byte handle lies across two float slots and is taken out as raw bits; its low
            // 32 bits are the texture id.
            std::memcpy(&handle, value, sizeof(handle));
            BindValueTexture(parameters.FindTextureParameter(entry.name, entry.textureDimension),
                             static_cast<uint32_t>(handle));
            continue;
        }
        // Only matrix against vector is compared below, not the row count, so a 3x3 parameter
        // accepts a matrix here and SetMatrix takes its upper-left part.
        int constantBuffer = -1;
        const GpuProgramParameters::ValueParameter* parameter =
            parameters.FindValueParameter(entry.name, &constantBuffer);
        // A vector never goes to a matrix or an array's base, nor a matrix
        // to a vector: GL would refuse the call.
        if (parameter == nullptr || parameter->isMatrix != isMatrix || (!isMatrix && parameter->arraySize > 1))
            continue;
        // Zeroed because an entry whose columns are not 4 supplies a single float: sent to a
        // four-column parameter, it arrives as (x, 0, 0, 0).
        float floats[16] = {};
        std::memcpy(floats, value, needed * sizeof(float));
        WriteNamedValue(*api, m_UniformCache, parameters, *parameter, constantBuffer, isMatrix, floats);
    }
}

// An object comes back even if compiling or linking failed; the caller has to look at its
// notSupported flag.
GpuProgram* MakeGlslGpuProgramGLES(const char* text, CreateGpuProgramOutput& output)
{
    return ORVEX_NEW(GlslGpuProgramGLES, kMemGfxDevice)(text, output);
}
