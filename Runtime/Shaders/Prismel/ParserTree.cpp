/*
 * Builds and tears down the records of one shader's parse tree. Constructors give each record a
 * neutral start, and the Declare, Add and Set functions copy the grammar's texts and numbers in,
 * so the caller keeps ownership of what it passes. Ownership runs downward: the shader deletes its
 * subshaders, they delete their passes, and a normal pass destroys its program lists. Call order
 * matters for parameters, because value and matrix parameters go to whichever constant buffer was
 * added last.
 */
#include "Runtime/Shaders/Prismel/ParserTree.h"

#include <cstddef>

#include "Runtime/Shaders/Prismel/ShaderDiagnostics.h"
#include "Runtime/Shaders/Prismel/ShaderTags.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/TexEnv.h"
#include "Runtime/Utilities/Word.h"

namespace Prismel
{
namespace
{
// The property id has to be -1: a zero-filled StateFloat would name property 0 instead of being a
// literal.
const StateFloat kNoValue = StateFloat::Literal(0.0f);
const StateVector kNoVector = StateVector::Literal(0.0f, 0.0f, 0.0f, 0.0f);

// Shared by the five property kinds, which differ only in the type and in how they fill the four
// values. A known attribute sets the bit at its table position (position 2 adds 4 to the flags),
// so repeating it changes nothing; an unknown one is kept as text, repeats included.
void Declare(ParserPropertyList& list, const char* name, const char* description,
             const ParserStringList& attributes, int32_t type, const float (&values)[4])
{
    ParserProperty property;
    property.name = name;
    property.description = description;
    property.type = type;
    for (const std::string& attribute : attributes)
    {
        const int bit = FindPropertyAttribute(attribute.c_str());
        if (bit >= 0)
            property.flags |= 1u << bit;
        else
            property.otherAttributes.push_back(attribute);
    }
    for (int i = 0; i < 4; ++i)
        property.defaultValues[i] = values[i];
    list.push_back(std::move(property));
}

// A list owning its entries, destroyed with them (null: nothing).
template<class List>
void DestroyOwningList(List* list)
{
    if (list == nullptr)
        return;
    for (auto* entry : *list)
        delete entry;
    delete list;
}
}

// Unbound targets need -1 because 0 is a real source, the vertex position.
ParserChannelBindings::ParserChannelBindings()
{
    for (int32_t& source : sourceOfTarget)
        source = -1;
}

// StateFloat and StateVector have no initial values of their own, so a member of these types left
// out of this list would start with an indeterminate number and property id.
ParserShaderState::ParserShaderState()
    : depthTest(kNoValue),
      depthWrite(kNoValue),
      alphaTest(kNoValue),
      alphaReference(kNoValue),
      shininess(kNoValue),
      cullMode(kNoValue),
      offsetFactor(kNoValue),
      offsetUnits(kNoValue),
      alphaToMask(kNoValue),
      sourceFactor(kNoValue),
      destinationFactor(kNoValue),
      alphaSourceFactor(kNoValue),
      alphaDestinationFactor(kNoValue),
      blendOperation(kNoValue),
      alphaBlendOperation(kNoValue),
      colorMask(kNoValue),
      color(kNoVector),
      diffuse(kNoVector),
      ambient(kNoVector),
      specular(kNoVector),
      emission(kNoVector),
      stencilBoth{kNoValue, kNoValue, kNoValue, kNoValue},
      stencilFront{kNoValue, kNoValue, kNoValue, kNoValue},
      stencilBack{kNoValue, kNoValue, kNoValue, kNoValue},
      stencilReadMask(kNoValue),
      stencilWriteMask(kNoValue),
      stencilReference(kNoValue),
      fogStart(kNoValue),
      fogEnd(kNoValue),
      fogDensity(kNoValue),
      fogColor(kNoVector)
{
}

void ParserState::AddTags(const ParserTagMap& added)
{
    // Map insertion skips keys that exist: adding {5:2, 6:3} to {5:1} gives {5:1, 6:3}.
    tags.insert(added.begin(), added.end());
}

ParserTextureStage::ParserTextureStage()
    : colorCombiner(kCombinerDefaultColor), alphaCombiner(kCombinerDefaultAlpha), constantColor(kNoVector)
{
}

ParserSubProgram::ParserSubProgram()
{
    // Reserves room only; the lists stay empty and can grow past these counts.
    valueParams.reserve(8);
    matrixParams.reserve(4);
    textureParams.reserve(4);
}

void ParserSubProgram::AddBuffer(const char* name, int32_t index)
{
    AddBufferBinding(buffers, name, index);
}

void DestroySubProgramList(ParserSubProgramList* list)
{
    DestroyOwningList(list);
}

// Virtual, so that deleting a pass through the base pointers of a pass list also runs ParserPass's
// destructor and frees its programs.
ParserBasePass::~ParserBasePass() = default;

void ParserGrabPass::AddTags(const ParserTagMap& added)
{
    tags.insert(added.begin(), added.end());
}

// The frame is copied, so popping or changing it later does not affect the pass. The name belongs
// to the base class and therefore has to be assigned in the body.
ParserPass::ParserPass(const ParserState& frame)
    : ParserBasePass(kParserPassNormal), state(frame.state), tags(frame.tags), lod(frame.lod)
{
    name = frame.name;
}

ParserPass::~ParserPass()
{
    for (ParserSubProgramList*& list : programs)
    {
        // Slots never filled are null, which the call accepts.
        DestroySubProgramList(list);
        list = nullptr;
    }
}

void DestroyPassList(ParserPassList* list)
{
    DestroyOwningList(list);
}

ParserSubShader::~ParserSubShader()
{
    for (ParserBasePass* pass : passes)
        delete pass;
}

ParserShader::~ParserShader()
{
    for (ParserSubShader* subShader : subshaders)
        delete subShader;
}

void DeclareColorProperty(ParserPropertyList& list, const char* name, const char* description,
                          const ParserStringList& attributes, float r, float g, float b, float a)
{
    Declare(list, name, description, attributes, kPropColor, {r, g, b, a});
}

void DeclareVectorProperty(ParserPropertyList& list, const char* name, const char* description,
                           const ParserStringList& attributes, float x, float y, float z, float w)
{
    Declare(list, name, description, attributes, kPropVector, {x, y, z, w});
}

void DeclareFloatProperty(ParserPropertyList& list, const char* name, const char* description,
                          const ParserStringList& attributes, float value)
{
    Declare(list, name, description, attributes, kPropFloat, {value, 0.0f, 0.0f, 0.0f});
}

void DeclareRangeProperty(ParserPropertyList& list, const char* name, const char* description,
                          const ParserStringList& attributes, float value, float minimum, float maximum)
{
    // A range from 0 to 1 with default 0.5 is stored as {0.5, 0, 1, 0}.
    Declare(list, name, description, attributes, kPropRange, {value, minimum, maximum, 0.0f});
}

void DeclareTextureProperty(ParserPropertyList& list, const char* name, const char* description,
                            const ParserStringList& attributes, const ParserDefaultTexture& defaultTexture)
{
    Declare(list, name, description, attributes, kPropTexture, {0.0f, 0.0f, 0.0f, 0.0f});
    // Relies on Declare having just appended the property, so back() is the new one.
    list.back().defaultTexture = defaultTexture.name;
    list.back().textureDimension = defaultTexture.dimension;
}

void SetKeywords(ParserSubProgram& subProgram, const ParserStringList& keywords)
{
    ShaderKeywordSet set;
    for (const std::string& keyword : keywords)
        set.Enable(GetOrCreateShaderKeyword(keyword.c_str()));
    // Replaces the whole mask: a second call does not add to the keywords of the first.
    subProgram.keywordMask[0] = set.words[0];
    subProgram.keywordMask[1] = set.words[1];
}

void AddConstantBuffer(ParserSubProgram& subProgram, const char* name, int32_t size)
{
    ParserConstantBuffer buffer;
    buffer.name = name;
    buffer.size = size;
    subProgram.constantBuffers.push_back(std::move(buffer));
}

void AddBufferBinding(std::vector<ParserBufferBinding>& list, const char* name, int32_t index)
{
    ParserBufferBinding binding;
    binding.name = name;
    binding.index = index;
    list.push_back(std::move(binding));
}

void AddValueParam(ParserSubProgram& subProgram, int32_t baseType, int32_t index, int32_t columnCount,
                   const char* name)
{
    ParserValueParam param;
    param.name = name;
    param.baseType = baseType;
    param.index = index;
    param.columnCount = columnCount;
    // Once a sub-program has a constant buffer, its own list receives no more values, so a buffer
    // must be added before its parameters and loose parameters before the first buffer.
    std::vector<ParserValueParam>& list =
        subProgram.constantBuffers.empty() ? subProgram.valueParams : subProgram.constantBuffers.back().valueParams;
    list.push_back(std::move(param));
}

void AddMatrixParam(ParserSubProgram& subProgram, int32_t baseType, int32_t index, const char* name,
                    int32_t rowCount)
{
    ParserMatrixParam param;
    param.name = name;
    param.baseType = baseType;
    param.index = index;
    param.rowCount = rowCount;
    std::vector<ParserMatrixParam>& list = subProgram.constantBuffers.empty()
                                               ? subProgram.matrixParams
                                               : subProgram.constantBuffers.back().matrixParams;
    list.push_back(std::move(param));
}

void AddTextureParam(ParserSubProgram& subProgram, const char* name, int32_t textureIndex, int32_t samplerIndex,
                     int32_t dimension)
{
    ParserTextureParam param;
    param.name = name;
    param.textureIndex = textureIndex;
    param.samplerIndex = samplerIndex;
    param.dimension = dimension;
    // Textures stay with the sub-program even when constant buffers exist.
    subProgram.textureParams.push_back(std::move(param));
}

bool ValidateChannelBinding(int32_t source, int32_t target, ShaderDiagnostics* diagnostics)
{
    // Normal (1) goes to target 2 and colour (2) to target 1, so the numbers cross over: 2 to 1
    // passes, 2 to 2 does not. Sources 3 to 7, tangent included, may feed any texture coordinate
    // target, and the generic targets 12 to 27 accept every source, even -1.
    const bool allowed = target == -1 || (target >= 12 && target <= 27) || (source == 0 && target == 0) ||
                         (source == 1 && target == 2) || (source == 2 && target == 1) ||
                         (source >= 3 && source <= 7 && target >= 3 && target <= 11);
    if (!allowed && diagnostics != nullptr)
        diagnostics->Add(Format("Invalid channel binding (%d to %d)", source, target), 0, false, false);
    return allowed;
}

void AddChannelBinding(ParserChannelBindings& bindings, int32_t source, int32_t target, bool validate,
                       ShaderDiagnostics* diagnostics)
{
    if (validate && !ValidateChannelBinding(source, target, diagnostics))
        return;
    if (target >= 0 && target < kChannelTargetCount)
    {
        // A later binding of the same target replaces its source, but the earlier source stays
        // marked as used: 3 to 4 followed by 5 to 4 leaves source 5 at target 4 and usedSources at
        // 8 + 32 = 40.
        bindings.sourceOfTarget[target] = source;
        bindings.boundTargets |= 1u << target;
    }
    // An unknown source name (-1) marks no source as used.
    if (source >= 0 && source < 32)
        bindings.usedSources |= 1u << source;
}

void MergeChannelBindings(ParserChannelBindings& destination, const ParserChannelBindings& source)
{
    for (int target = 0; target < kChannelTargetCount; ++target)
    {
        // Targets not bound in the source keep what the destination has; where both bind a target,
        // the source wins. A channel recorded with target -1 has no bit here and is not carried
        // over.
        if ((source.boundTargets & (1u << target)) == 0)
            continue;
        const int32_t channel = source.sourceOfTarget[target];
        destination.sourceOfTarget[target] = channel;
        destination.boundTargets |= 1u << target;
        if (channel >= 0 && channel < 32)
            destination.usedSources |= 1u << channel;
    }
}

int32_t GetChannelSourceFromName(const char* name)
{
    // The position in this table is the source number, so the order must match the numbering of
    // the bindings. The first texture coordinate is plain "TEXCOORD" (3); "TEXCOORD0" is not
    // listed and answers -1.
    static const char* const kSources[] = {"VERTEX",    "NORMAL",    "COLOR",     "TEXCOORD",
                                           "TEXCOORD1", "TEXCOORD2", "TEXCOORD3", "TANGENT"};
    if (name == nullptr)
        return -1;
    for (int32_t i = 0; i < 8; ++i)
        if (StrICmp(name, kSources[i]) == 0)
            return i;
    return -1;
}
}
