#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

class ShaderDiagnostics;

// The parse tree of one shader text: plain records that the grammar fills and
// the shader builder walks once, then destroys. Property ids are interned
// property names (-1: none); tag maps go from tag id to tag id.
namespace Prismel
{
// A render-state value: a literal, or (property id not -1) the value of a
// float property, the literal then 0. Enumerated settings keep their number
// as a float (4 is 4.0). A plain value, so that it can sit in the parser's
// value union: make it with Literal or Property, never uninitialised.
struct StateFloat
{
    float value;
    int32_t propertyId;

    static StateFloat Literal(float value) { return StateFloat{value, -1}; }
    static StateFloat Property(int32_t id) { return StateFloat{0.0f, id}; }
    bool IsLiteral() const { return propertyId == -1; }
};

// A colour or vector: literal components (each may itself name a float
// property), or (property id not -1) a vector property as a whole, every
// component then (0, -1). A plain value like StateFloat.
struct StateVector
{
    StateFloat x, y, z, w;
    int32_t propertyId;

    static StateVector Literal(float x, float y, float z, float w)
    {
        return StateVector{StateFloat::Literal(x), StateFloat::Literal(y), StateFloat::Literal(z),
                           StateFloat::Literal(w), -1};
    }
    static StateVector Property(int32_t id)
    {
        const StateFloat zero = StateFloat::Literal(0.0f);
        return StateVector{zero, zero, zero, zero, id};
    }
};

typedef std::map<int32_t, int32_t> ParserTagMap;
typedef std::vector<std::string> ParserStringList;

enum ParserPropertyType
{
    kPropColor = 0,
    kPropVector = 1,
    kPropFloat = 2,
    kPropRange = 3,
    kPropTexture = 4,
};

// Texture dimensions as the language's words give them.
enum
{
    kParserTexDim2D = 2,
    kParserTexDim3D = 3,
    kParserTexDimCube = 4,
    kParserTexDimAny = 5,
};

// A texture property's default: the quoted texture name and the dimension.
struct ParserDefaultTexture
{
    std::string name;
    int32_t dimension = kParserTexDimAny;
};

struct ParserProperty
{
    std::string name;
    std::string description;
    // Bracketed attributes that set no flag, in order, as written.
    ParserStringList otherAttributes;
    int32_t type = kPropFloat;
    // PropertyAttributeFlag bits (ShaderTags.h).
    uint32_t flags = 0;
    // Colour and vector: the four components; float: slot 0; range: default,
    // minimum, maximum; the rest 0.
    float defaultValues[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    std::string defaultTexture;
    int32_t textureDimension = kParserTexDimAny;
};

// Vertex channel bindings. Sources: 0 vertex, 1 normal, 2 colour, 3 to 6
// texture coordinates 0 to 3, 7 tangent. Targets: 0 position, 1 colour,
// 2 normal, 3 every texture coordinate, 4 to 11 texture coordinates 0 to 7,
// 12 to 27 generic attributes.
enum { kChannelTargetCount = 28 };
struct ParserChannelBindings
{
    int32_t sourceOfTarget[kChannelTargetCount];
    uint32_t boundTargets = 0;
    uint32_t usedSources = 0;

    ParserChannelBindings();
};

// The stencil operations of one face set, in the order the language names
// them.
struct ParserStencilSet
{
    StateFloat passOperation;
    StateFloat failOperation;
    StateFloat depthFailOperation;
    StateFloat compareFunction;
};

// The render and fixed-function state block. A new block has every value
// (0, -1), every vector's property id -1, both switches off and no bindings;
// SetDefaultPassState (ShaderState.h) gives the language's defaults.
struct ParserShaderState
{
    StateFloat depthTest;
    StateFloat depthWrite;
    StateFloat alphaTest;
    StateFloat alphaReference;
    StateFloat shininess;
    StateFloat cullMode;  // 0 off, 1 front, 2 back
    StateFloat offsetFactor;
    StateFloat offsetUnits;
    bool lighting = false;
    StateFloat alphaToMask;
    StateFloat sourceFactor;
    StateFloat destinationFactor;
    StateFloat alphaSourceFactor;
    StateFloat alphaDestinationFactor;
    StateFloat blendOperation;
    StateFloat alphaBlendOperation;
    StateFloat colorMask;  // R 8, G 4, B 2, A 1
    StateVector color;
    StateVector diffuse;
    StateVector ambient;
    StateVector specular;
    StateVector emission;
    bool separateSpecular = false;
    ParserStencilSet stencilBoth;
    ParserStencilSet stencilFront;
    ParserStencilSet stencilBack;
    StateFloat stencilReadMask;
    StateFloat stencilWriteMask;
    StateFloat stencilReference;
    StateFloat fogStart;
    StateFloat fogEnd;
    StateFloat fogDensity;
    StateVector fogColor;
    int32_t fogMode = 0;  // 0 off, 1 linear, 2 exp, 3 exp2, -1 the scene's
    int32_t gpuProgramId = -1;
    int32_t colorMaterial = 0;  // 0 none, 1 emission, 2 ambient and diffuse
    ParserChannelBindings channels;

    ParserShaderState();
};

// One frame of the parse-state stack: what a Category, SubShader, Pass or
// Fog, Material or Stencil block has in force.
struct ParserState
{
    std::string name;  // upper case
    ParserShaderState state;
    ParserTagMap tags;
    int32_t lod = 0;

    // Keys already present keep their value.
    void AddTags(const ParserTagMap& tags);
};

// One SetTexture block.
struct ParserTextureStage
{
    int32_t textureProperty = -1;
    uint32_t colorCombiner;
    uint32_t alphaCombiner;
    StateVector constantColor;
    bool hasConstantColor = false;
    bool usesLightmapMatrix = false;

    ParserTextureStage();
};

// Parameter base types: 0 float, 1 int, 2 bool, 3 half, 4 short.
struct ParserValueParam
{
    std::string name;
    int32_t baseType = 0;
    int32_t index = 0;
    int32_t columnCount = 1;
};

struct ParserMatrixParam
{
    std::string name;
    int32_t baseType = 0;
    int32_t index = 0;
    int32_t rowCount = 4;
};

struct ParserTextureParam
{
    std::string name;
    int32_t textureIndex = 0;
    int32_t samplerIndex = 0;
    int32_t dimension = kParserTexDimAny;
};

struct ParserConstantBuffer
{
    std::string name;
    std::vector<ParserMatrixParam> matrixParams;
    std::vector<ParserValueParam> valueParams;
    int32_t size = 0;
};

struct ParserBufferBinding
{
    std::string name;
    int32_t index = 0;
};

// One SubProgram block.
struct ParserSubProgram
{
    std::string programText;
    ParserChannelBindings channels;
    uint64_t keywordMask[2] = {0, 0};
    std::vector<ParserValueParam> valueParams;
    std::vector<ParserMatrixParam> matrixParams;
    std::vector<ParserTextureParam> textureParams;
    std::vector<ParserBufferBinding> buffers;
    std::vector<ParserConstantBuffer> constantBuffers;
    std::vector<ParserBufferBinding> constantBufferBindings;

    ParserSubProgram();
    void AddBuffer(const char* name, int32_t index);
};

// A program block's sub-programs, each owned by the list.
typedef std::vector<ParserSubProgram*> ParserSubProgramList;
void DestroySubProgramList(ParserSubProgramList* list);

enum ParserProgramKind
{
    kProgramVertex = 1,
    kProgramFragment = 2,
    kProgramGeometry = 3,
    kProgramHull = 4,
    kProgramDomain = 5,
    kProgramSlotCount = 6,  // slot 0 is never filled
};

enum ParserPassKind
{
    kParserPassNormal = 0,
    kParserPassUse = 1,
    kParserPassGrab = 2,
};

struct ParserBasePass
{
    int32_t passKind;
    // Normal pass: the name in force (upper case); use pass: the reference as
    // written; grab pass: its own Name (upper case).
    std::string name;

    explicit ParserBasePass(int32_t kind) : passKind(kind) {}
    ParserBasePass(const ParserBasePass&) = delete;
    ParserBasePass& operator=(const ParserBasePass&) = delete;
    virtual ~ParserBasePass();
};

struct ParserUsePass : ParserBasePass
{
    ParserUsePass() : ParserBasePass(kParserPassUse) {}
};

struct ParserGrabPass : ParserBasePass
{
    std::string textureName;  // empty: the shared grab texture
    ParserTagMap tags;

    ParserGrabPass() : ParserBasePass(kParserPassGrab) {}
    // Keys already present keep their value.
    void AddTags(const ParserTagMap& tags);
};

struct ParserPass : ParserBasePass
{
    ParserShaderState state;
    ParserTagMap tags;
    int32_t lod = 0;
    std::vector<ParserTextureStage> textureStages;
    // By ParserProgramKind; each null or an owned list.
    ParserSubProgramList* programs[kProgramSlotCount] = {};

    // Name, state, tags and LOD of the frame; no stages, no programs.
    explicit ParserPass(const ParserState& frame);
    ~ParserPass() override;
};

typedef std::vector<ParserBasePass*> ParserPassList;
void DestroyPassList(ParserPassList* list);

struct ParserSubShader
{
    ParserPassList passes;  // owned
    ParserTagMap tags;
    int32_t lod = 0;

    ParserSubShader() = default;
    ParserSubShader(const ParserSubShader&) = delete;
    ParserSubShader& operator=(const ParserSubShader&) = delete;
    ~ParserSubShader();
};

// The root. Destroying it destroys everything below.
struct ParserShader
{
    std::vector<ParserProperty> properties;
    std::vector<ParserSubShader*> subshaders;  // owned
    std::string name;
    std::string customEditor;
    std::string fallback;
    // (dependency name, shader name) per Dependency line.
    std::vector<std::pair<std::string, std::string>> dependencies;
    bool fallbackOff = false;

    ParserShader() = default;
    ParserShader(const ParserShader&) = delete;
    ParserShader& operator=(const ParserShader&) = delete;
    ~ParserShader();
};

// ---- builder operations (the grammar's actions call these)

typedef std::vector<ParserProperty> ParserPropertyList;
// Each appends one property with the name, the description and the
// attributes (flags from the attribute table, the rest kept as written).
void DeclareColorProperty(ParserPropertyList& list, const char* name, const char* description,
                          const ParserStringList& attributes, float r, float g, float b, float a);
void DeclareVectorProperty(ParserPropertyList& list, const char* name, const char* description,
                           const ParserStringList& attributes, float x, float y, float z, float w);
void DeclareFloatProperty(ParserPropertyList& list, const char* name, const char* description,
                          const ParserStringList& attributes, float value);
void DeclareRangeProperty(ParserPropertyList& list, const char* name, const char* description,
                          const ParserStringList& attributes, float value, float minimum, float maximum);
void DeclareTextureProperty(ParserPropertyList& list, const char* name, const char* description,
                            const ParserStringList& attributes, const ParserDefaultTexture& defaultTexture);

// The 128-bit mask of the keywords' indices (unknown keywords are registered).
void SetKeywords(ParserSubProgram& subProgram, const ParserStringList& keywords);
void AddConstantBuffer(ParserSubProgram& subProgram, const char* name, int32_t size);
void AddBufferBinding(std::vector<ParserBufferBinding>& list, const char* name, int32_t index);
// Into the lists of the most recent constant buffer when there is one, else
// into the sub-program's own.
void AddValueParam(ParserSubProgram& subProgram, int32_t baseType, int32_t index, int32_t columnCount,
                   const char* name);
void AddMatrixParam(ParserSubProgram& subProgram, int32_t baseType, int32_t index, const char* name,
                    int32_t rowCount);
void AddTextureParam(ParserSubProgram& subProgram, const char* name, int32_t textureIndex, int32_t samplerIndex,
                     int32_t dimension);

// True when the pair may be bound; otherwise adds the error "Invalid channel
// binding (%d to %d)" at line 0 (when diagnostics are given) and answers false.
bool ValidateChannelBinding(int32_t source, int32_t target, ShaderDiagnostics* diagnostics);
// Records target <- source (target -1: only the source as used); with validate,
// a pair not allowed is reported and not recorded.
void AddChannelBinding(ParserChannelBindings& bindings, int32_t source, int32_t target, bool validate,
                       ShaderDiagnostics* diagnostics);
// Every target bound in source, copied into destination.
void MergeChannelBindings(ParserChannelBindings& destination, const ParserChannelBindings& source);
// The source channel of a binding's quoted name ("VERTEX" 0 ... "TANGENT" 7,
// ASCII case ignored); -1 for any other text.
int32_t GetChannelSourceFromName(const char* name);
}
