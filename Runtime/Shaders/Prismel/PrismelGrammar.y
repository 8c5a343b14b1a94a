/* The shader language's grammar: an LALR(1) parser whose actions fill the
 * parse tree. Nested blocks (Category, SubShader, Pass; Fog, Material and
 * Stencil) inherit the state of the enclosing block through the frames of the
 * parse-state stack. Parsing stops at the first syntax error; semantic
 * problems become diagnostics and parsing goes on. The parser's stacks start
 * at 200 entries and double up to 10000; beyond that the parse fails with
 * "memory exhausted". Every value still on them when a parse fails is freed. */

%define api.pure full
%define api.prefix {prismel}
%define parse.error simple
%define api.header.include {"Runtime/Shaders/Prismel/PrismelGrammar.h"}
%expect 0

%code requires {
#include <cstdint>

#include "Runtime/Shaders/Prismel/ParserTree.h"

namespace Prismel
{
// A vector literal of the Properties block.
struct ParsedVector
{
    float values[4];
};
}
}

%code {
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Prismel/ParserContext.h"
#include "Runtime/Shaders/Prismel/ShaderBuilder.h"
#include "Runtime/Shaders/Prismel/ShaderDiagnostics.h"
#include "Runtime/Shaders/Prismel/ShaderTags.h"
#include "Runtime/Utilities/Word.h"

using namespace Prismel;

namespace
{
int prismellex(PRISMELSTYPE* value);
void prismelerror(const char* message);

ParserContext& Context()
{
    return GetParserContext();
}

ParserState* TopFrame()
{
    return GetParserStateStack().Top();
}

void Diagnose(const std::string& message, bool warning)
{
    if (ShaderDiagnostics* diagnostics = Context().diagnostics)
        diagnostics->Add(message, GetScannerLine(), warning, false);
}

// Numbers used as integers are truncated toward zero, saturating at the
// 32-bit range.
int32_t ToInt(float value)
{
    if (!(value == value))
        return 0;
    if (value >= 2147483647.0f)
        return INT32_MAX;
    if (value <= -2147483648.0f)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

std::string UpperCase(const char* text)
{
    std::string result(text);
    for (char& c : result)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return result;
}

StateFloat PropertyValue(char* text)
{
    const StateFloat value = StateFloat::Property(FastPropertyName::FromText(text));
    FreeTempString(text);
    return value;
}

void AddTag(ParserTagMap* tags, char* key, char* value)
{
    (*tags)[GetShaderTagID(key)] = GetShaderTagID(value);
    FreeTempString(key);
    FreeTempString(value);
}

ParserChannelBindings* AddPassBinding(ParserChannelBindings* bindings, char* source, int32_t target)
{
    AddChannelBinding(*bindings, GetChannelSourceFromName(source), target, true, Context().diagnostics);
    FreeTempString(source);
    return bindings;
}

void FreeTexts(char* a, char* b)
{
    FreeTempString(a);
    FreeTempString(b);
}

void FreeProperty(char* name, char* description, ParserStringList* attributes)
{
    FreeTexts(name, description);
    delete attributes;
}

void AddValueParam(ParserSubProgram* subProgram, int32_t baseType, float index, char* name, int32_t columns)
{
    if (subProgram != nullptr)
        Prismel::AddValueParam(*subProgram, baseType, ToInt(index), columns, name);
    FreeTempString(name);
}

void AddMatrixParam(ParserSubProgram* subProgram, int32_t baseType, float index, char* name, int32_t rows)
{
    if (subProgram != nullptr)
        Prismel::AddMatrixParam(*subProgram, baseType, ToInt(index), name, rows);
    FreeTempString(name);
}

void AddTextureParam(ParserSubProgram* subProgram, char* name, int32_t textureIndex, int32_t samplerIndex,
                     int32_t dimension)
{
    if (subProgram != nullptr)
        Prismel::AddTextureParam(*subProgram, name, textureIndex, samplerIndex, dimension);
    FreeTempString(name);
}

void TextureMatrixWarning(char* name)
{
    Diagnose(Format("Fixed function texture matrix '%s' used; they don't do anything now", name), true);
    FreeTempString(name);
}

void CombinerWarning(const char* form)
{
    Diagnose(std::string("Support for SetTexture combiner ") + form + " has been removed", true);
}

uint32_t Combiner(uint32_t first, uint32_t operation, uint32_t second, uint32_t scale)
{
    return first << 16 | operation << 8 | second | scale << 24;
}

void CopyFog(ParserShaderState& to, const ParserShaderState& from)
{
    to.fogColor = from.fogColor;
    to.fogMode = from.fogMode;
    to.fogDensity = from.fogDensity;
    to.fogStart = from.fogStart;
    to.fogEnd = from.fogEnd;
}

void CopyMaterial(ParserShaderState& to, const ParserShaderState& from)
{
    to.diffuse = from.diffuse;
    to.ambient = from.ambient;
    to.specular = from.specular;
    to.emission = from.emission;
    to.shininess = from.shininess;
}

void CopyStencil(ParserShaderState& to, const ParserShaderState& from)
{
    to.stencilBoth = from.stencilBoth;
    to.stencilFront = from.stencilFront;
    to.stencilBack = from.stencilBack;
    to.stencilReadMask = from.stencilReadMask;
    to.stencilWriteMask = from.stencilWriteMask;
    to.stencilReference = from.stencilReference;
}

// The Program block of a pass: its kind by the exact text; a second block of
// a kind replaces the first.
void SetProgram(char* kindText, ParserSubProgramList* list)
{
    static const char* const kKinds[kProgramSlotCount] = {"", "vp", "fp", "gp", "hp", "dp"};
    int kind = 0;
    for (int k = 1; k < kProgramSlotCount; ++k)
        if (std::strcmp(kindText, kKinds[k]) == 0)
            kind = k;
    if (kind == 0)
    {
        Diagnose("Shader program had errors", false);
        DestroySubProgramList(list);
    }
    else
    {
        ParserSubProgramList*& slot = Context().programSlots[kind];
        if (slot != nullptr)
        {
            Diagnose(Format("Shader program of type '%s' already exists", kindText), false);
            DestroySubProgramList(slot);
        }
        slot = list;
    }
    FreeTempString(kindText);
}
}
}

%union {
    int32_t integer;
    uint32_t word;
    float number;
    bool flag;
    char* text;
    Prismel::StateFloat stateFloat;
    Prismel::StateVector stateVector;
    Prismel::ParsedVector vector;
    Prismel::ParserPropertyList* properties;
    Prismel::ParserStringList* strings;
    Prismel::ParserTagMap* tags;
    Prismel::ParserChannelBindings* bindings;
    Prismel::ParserState* frame;
    Prismel::ParserSubShader* subShader;
    Prismel::ParserPassList* passes;
    Prismel::ParserBasePass* pass;
    Prismel::ParserGrabPass* grabPass;
    std::vector<Prismel::ParserTextureStage>* stages;
    Prismel::ParserTextureStage* stage;
    Prismel::ParserSubProgramList* subPrograms;
    Prismel::ParserSubProgram* subProgram;
    Prismel::ParserDefaultTexture* defaultTexture;
}

%token <number> TOK_NUMBER
%token <text> TOK_ID TOK_STRING TOK_BRACKETED
%token <integer> TOK_CULLMODE TOK_BLENDFACTOR TOK_BLENDOPVALUE TOK_COLORMATERIALMODE TOK_TEXDIM
%token <integer> TOK_COMBINERSOURCE TOK_TEXGENMODE TOK_CHANNEL TOK_CMPFUNC TOK_COLORMASKVALUE TOK_FOGMODE
%token <integer> TOK_STENCILOP
%token TOK_PROPERTIES TOK_RANGE TOK_BIND TOK_BINDCHANNELS TOK_TAGS TOK_LOD TOK_SHADER TOK_SUBSHADER
%token TOK_CATEGORY TOK_FALLBACK TOK_DEPENDENCY TOK_CUSTOMEDITOR TOK_ON TOK_OFF TOK_SEPARATESPECULAR
%token TOK_OFFSET TOK_NAME TOK_ZWRITE TOK_ZTEST TOK_ALPHATEST TOK_FOG TOK_STENCIL TOK_COLORMASK
%token TOK_ALPHATOMASK TOK_CULL TOK_MATERIAL TOK_AMBIENT TOK_DIFFUSE TOK_SPECULAR TOK_EMISSION
%token TOK_SHININESS TOK_BLEND TOK_BLENDOP TOK_COLORMATERIAL TOK_COLOR TOK_LIGHTING TOK_PASS TOK_GRABPASS
%token TOK_USEPASS TOK_PROGRAM TOK_SUBPROGRAM TOK_GPUPROGRAMID TOK_SETTEXTURE TOK_FLOAT TOK_VECTOR
%token TOK_MATRIX TOK_MATRIXHALF TOK_KEYWORDS TOK_CONSTBUFFER TOK_BINDCB TOK_SETBUFFER TOK_VECTORINT
%token TOK_SCALARINT TOK_VECTORBOOL TOK_SCALARBOOL TOK_VECTORHALF TOK_SCALARHALF TOK_VECTORSHORT
%token TOK_SCALARSHORT TOK_CONSTANTCOLOR TOK_COMBINE TOK_ONE TOK_QUAD TOK_DOUBLE TOK_LERP TOK_DOT3
%token TOK_DOT3RGBA TOK_LIGHTMAPMODE TOK_TEXGEN TOK_MODE TOK_DENSITY TOK_REF TOK_READMASK TOK_WRITEMASK
%token TOK_COMP TOK_COMPFRONT TOK_COMPBACK TOK_STENCILPASS TOK_FAIL TOK_ZFAIL TOK_PASSFRONT TOK_FAILFRONT
%token TOK_ZFAILFRONT TOK_PASSBACK TOK_FAILBACK TOK_ZFAILBACK

%type <properties> properties_opt property_list
%type <strings> property_attributes keyword_list
%type <tags> tag_list
%type <bindings> binding_list
%type <frame> state_list fog_body material_body stencil_body
%type <subShader> subshader
%type <passes> subshader_body
%type <pass> pass
%type <grabPass> grab_pass_body
%type <stages> texture_stages
%type <stage> set_texture texture_stage_body
%type <subPrograms> program_body
%type <subProgram> subprogram_body
%type <defaultTexture> texture_options
%type <word> combiner combiner_source combiner_scale combiner_op
%type <stateFloat> float_value blend_factor blend_op color_mask compare_func stencil_op cull_mode switch_value
%type <flag> on_off
%type <stateVector> color_value
%type <vector> vector_literal

/* What a failed parse leaves on the stacks. Frames belong to the parse-state
 * stack, which the driver empties. */
%destructor { FreeTempString($$); } <text>
%destructor { delete $$; } <properties> <strings> <tags> <bindings> <subShader> <pass> <grabPass> <stages> <stage> <subProgram> <defaultTexture>
%destructor { DestroyPassList($$); } <passes>
%destructor { DestroySubProgramList($$); } <subPrograms>

%start shader

%%

/* ---- shader, categories, fallbacks */

shader
    : shader_head '{' properties_block shader_body '}'
    ;

shader_head
    : TOK_SHADER TOK_STRING
        {
            Context().currentShader->name = $2;
            Context().currentShaderName = $2;
            FreeTempString($2);
        }
    ;

properties_block
    : properties_opt
        {
            if ($1 != nullptr)
                Context().currentShader->properties = std::move(*$1);
            delete $1;
        }
    ;

shader_body
    : %empty
    | shader_body category
    | shader_body subshader
        {
            if ($2 != nullptr)
                Context().currentShader->subshaders.push_back($2);
        }
    | shader_body fallback_or_dependency
    | shader_body custom_editor
    ;

category_begin
    : %empty { PushParserState(); }
    ;

category
    : TOK_CATEGORY '{' category_begin state_list shader_body '}' { PopParserState(); }
    ;

subshader_begin
    : %empty { PushParserState(); }
    ;

subshader
    : TOK_SUBSHADER '{' subshader_begin subshader_body '}'
        {
            $$ = new ParserSubShader;
            $$->tags = TopFrame()->tags;
            $$->lod = TopFrame()->lod;
            $$->passes = std::move(*$4);
            delete $4;
            PopParserState();
        }
    ;

fallback_or_dependency
    : TOK_FALLBACK TOK_STRING
        {
            Context().currentShader->fallback = $2;
            FreeTempString($2);
        }
    | TOK_FALLBACK TOK_STRING ',' TOK_NUMBER
        {
            Context().currentShader->fallback = $2;
            FreeTempString($2);
        }
    | TOK_FALLBACK TOK_OFF { Context().currentShader->fallbackOff = true; }
    | TOK_DEPENDENCY TOK_STRING '=' TOK_STRING
        {
            Context().currentShader->dependencies.emplace_back($2, $4);
            FreeTexts($2, $4);
        }
    ;

custom_editor
    : TOK_CUSTOMEDITOR TOK_STRING
        {
            Context().currentShader->customEditor = $2;
            FreeTempString($2);
        }
    ;

/* ---- subshaders and passes */

subshader_body
    : state_list pass
        {
            $$ = new ParserPassList;
            $$->push_back($2);
        }
    | subshader_body state_list pass
        {
            $$ = $1;
            $$->push_back($3);
        }
    ;

pass_begin
    : %empty
        {
            PushParserState();
            Context().ClearProgramSlots();
        }
    ;

pass
    : TOK_PASS '{' pass_begin state_list texture_stages '}'
        {
            ParserPass* pass = new ParserPass(*TopFrame());
            for (int slot = 0; slot < kProgramSlotCount; ++slot)
            {
                pass->programs[slot] = Context().programSlots[slot];
                Context().programSlots[slot] = nullptr;
            }
            pass->textureStages = std::move(*$5);
            delete $5;
            PopParserState();
            $$ = pass;
        }
    | TOK_GRABPASS '{' grab_pass_body '}' { $$ = $3; }
    | TOK_USEPASS TOK_STRING
        {
            ParserUsePass* pass = new ParserUsePass;
            pass->name = $2;
            FreeTempString($2);
            $$ = pass;
        }
    ;

grab_pass_body
    : %empty { $$ = new ParserGrabPass; }
    | grab_pass_body TOK_TAGS '{' tag_list '}'
        {
            $$ = $1;
            $$->AddTags(*$4);
            delete $4;
        }
    | grab_pass_body TOK_NAME TOK_STRING
        {
            $$ = $1;
            $$->name = UpperCase($3);
            FreeTempString($3);
        }
    | grab_pass_body TOK_STRING
        {
            $$ = $1;
            $$->textureName = $2;
            FreeTempString($2);
        }
    ;

/* ---- properties */

properties_opt
    : %empty { $$ = nullptr; }
    | TOK_PROPERTIES '{' property_list '}' { $$ = $3; }
    ;

property_list
    : %empty { $$ = new ParserPropertyList; }
    | property_list property_attributes TOK_ID '(' TOK_STRING ',' TOK_COLOR ')' '=' vector_literal
        {
            $$ = $1;
            DeclareColorProperty(*$$, $3, $5, *$2, $10.values[0], $10.values[1], $10.values[2], $10.values[3]);
            FreeProperty($3, $5, $2);
        }
    | property_list property_attributes TOK_ID '(' TOK_STRING ',' TOK_FLOAT ')' '=' vector_literal
        {
            $$ = $1;
            DeclareVectorProperty(*$$, $3, $5, *$2, $10.values[0], $10.values[1], $10.values[2], $10.values[3]);
            FreeProperty($3, $5, $2);
        }
    | property_list property_attributes TOK_ID '(' TOK_STRING ',' TOK_VECTOR ')' '=' vector_literal
        {
            $$ = $1;
            DeclareVectorProperty(*$$, $3, $5, *$2, $10.values[0], $10.values[1], $10.values[2], $10.values[3]);
            FreeProperty($3, $5, $2);
        }
    | property_list property_attributes TOK_ID '(' TOK_STRING ',' TOK_FLOAT ')' '=' TOK_NUMBER
        {
            $$ = $1;
            DeclareFloatProperty(*$$, $3, $5, *$2, $10);
            FreeProperty($3, $5, $2);
        }
    | property_list property_attributes TOK_ID '(' TOK_STRING ',' TOK_RANGE '(' TOK_NUMBER ',' TOK_NUMBER ')' ')' '=' TOK_NUMBER
        {
            $$ = $1;
            DeclareRangeProperty(*$$, $3, $5, *$2, $15, $9, $11);
            FreeProperty($3, $5, $2);
        }
    | property_list property_attributes TOK_ID '(' TOK_STRING ',' TOK_TEXDIM ')' '=' TOK_STRING
        {
            $$ = $1;
            ParserDefaultTexture texture;
            texture.name = $10;
            texture.dimension = $7;
            DeclareTextureProperty(*$$, $3, $5, *$2, texture);
            FreeProperty($3, $5, $2);
            FreeTempString($10);
        }
    | property_list property_attributes TOK_ID '(' TOK_STRING ',' TOK_TEXDIM ')' '=' TOK_STRING '{' texture_options '}'
        {
            $$ = $1;
            $12->name = $10;
            $12->dimension = $7;
            DeclareTextureProperty(*$$, $3, $5, *$2, *$12);
            delete $12;
            FreeProperty($3, $5, $2);
            FreeTempString($10);
        }
    ;

property_attributes
    : %empty { $$ = new ParserStringList; }
    | property_attributes TOK_BRACKETED
        {
            $$ = $1;
            $$->push_back($2);
            FreeTempString($2);
        }
    ;

/* ---- channel bindings and tags */

binding_list
    : TOK_BIND TOK_STRING ',' TOK_CHANNEL { $$ = AddPassBinding(new ParserChannelBindings, $2, $4); }
    | binding_list TOK_BIND TOK_STRING ',' TOK_CHANNEL { $$ = AddPassBinding($1, $3, $5); }
    ;

tag_list
    : %empty { $$ = new ParserTagMap; }
    | tag_list TOK_ID '=' TOK_ID
        {
            $$ = $1;
            AddTag($$, $2, $4);
        }
    | tag_list TOK_STRING '=' TOK_STRING
        {
            $$ = $1;
            AddTag($$, $2, $4);
        }
    ;

/* ---- state commands: in Category, SubShader and Pass bodies before their
 * passes or stages; each writes the frame in force */

state_list
    : %empty { $$ = TopFrame(); }
    | state_list TOK_LOD TOK_NUMBER
        {
            $$ = $1;
            $$->lod = ToInt($3);
        }
    | state_list TOK_NAME TOK_STRING
        {
            $$ = $1;
            $$->name = UpperCase($3);
            FreeTempString($3);
        }
    | state_list TOK_TAGS '{' tag_list '}'
        {
            $$ = $1;
            $$->AddTags(*$4);
            delete $4;
        }
    | state_list TOK_BINDCHANNELS '{' binding_list '}'
        {
            $$ = $1;
            MergeChannelBindings($$->state.channels, *$4);
            delete $4;
        }
    | state_list TOK_MATERIAL '{' material_body '}'
        {
            $$ = $1;
            CopyMaterial($$->state, $4->state);
            PopParserState();
        }
    | state_list TOK_FOG '{' fog_body '}'
        {
            $$ = $1;
            CopyFog($$->state, $4->state);
            PopParserState();
        }
    | state_list TOK_COLOR color_value
        {
            $$ = $1;
            $$->state.color = $3;
        }
    | state_list TOK_LIGHTING on_off
        {
            $$ = $1;
            $$->state.lighting = $3;
        }
    | state_list TOK_ALPHATOMASK switch_value
        {
            $$ = $1;
            $$->state.alphaToMask = $3;
        }
    | state_list TOK_ZTEST compare_func
        {
            $$ = $1;
            $$->state.depthTest = $3;
        }
    | state_list TOK_ZTEST TOK_ON
        {
            $$ = $1;
            $$->state.depthTest = StateFloat::Literal(4.0f);
        }
    | state_list TOK_ZTEST TOK_OFF
        {
            $$ = $1;
            $$->state.depthTest = StateFloat::Literal(0.0f);
        }
    | state_list TOK_ZWRITE switch_value
        {
            $$ = $1;
            $$->state.depthWrite = $3;
        }
    | state_list TOK_COLORMATERIAL TOK_COLORMATERIALMODE
        {
            $$ = $1;
            $$->state.colorMaterial = $3;
        }
    | state_list TOK_COLORMASK color_mask
        {
            $$ = $1;
            $$->state.colorMask = $3;
        }
    | state_list TOK_ALPHATEST compare_func float_value
        {
            $$ = $1;
            $$->state.alphaTest = $3;
            $$->state.alphaReference = $4;
        }
    | state_list TOK_ALPHATEST TOK_ON float_value
        {
            $$ = $1;
            $$->state.alphaTest = StateFloat::Literal(4.0f);
            $$->state.alphaReference = $4;
        }
    | state_list TOK_ALPHATEST TOK_OFF
        {
            $$ = $1;
            $$->state.alphaTest = StateFloat::Literal(0.0f);
        }
    | state_list TOK_CULL cull_mode
        {
            $$ = $1;
            $$->state.cullMode = $3;
        }
    | state_list TOK_CULL TOK_OFF
        {
            $$ = $1;
            $$->state.cullMode = StateFloat::Literal(0.0f);
        }
    | state_list TOK_BLEND blend_factor blend_factor ',' blend_factor blend_factor
        {
            $$ = $1;
            $$->state.sourceFactor = $3;
            $$->state.destinationFactor = $4;
            $$->state.alphaSourceFactor = $6;
            $$->state.alphaDestinationFactor = $7;
        }
    | state_list TOK_BLEND blend_factor blend_factor
        {
            $$ = $1;
            $$->state.sourceFactor = $3;
            $$->state.alphaSourceFactor = $3;
            $$->state.destinationFactor = $4;
            $$->state.alphaDestinationFactor = $4;
        }
    | state_list TOK_BLEND TOK_OFF
        {
            $$ = $1;
            $$->state.sourceFactor = StateFloat::Literal(1.0f);
            $$->state.alphaSourceFactor = StateFloat::Literal(1.0f);
            $$->state.destinationFactor = StateFloat::Literal(0.0f);
            $$->state.alphaDestinationFactor = StateFloat::Literal(0.0f);
        }
    | state_list TOK_BLENDOP blend_op ',' blend_op
        {
            $$ = $1;
            $$->state.blendOperation = $3;
            $$->state.alphaBlendOperation = $5;
        }
    | state_list TOK_BLENDOP blend_op
        {
            $$ = $1;
            $$->state.blendOperation = $3;
            $$->state.alphaBlendOperation = $3;
        }
    | state_list TOK_STENCIL '{' stencil_body '}'
        {
            $$ = $1;
            CopyStencil($$->state, $4->state);
            PopParserState();
        }
    | state_list TOK_SEPARATESPECULAR on_off
        {
            $$ = $1;
            $$->state.separateSpecular = $3;
        }
    | state_list TOK_OFFSET float_value ',' float_value
        {
            $$ = $1;
            $$->state.offsetFactor = $3;
            $$->state.offsetUnits = $5;
        }
    | state_list TOK_GPUPROGRAMID TOK_NUMBER
        {
            $$ = $1;
            $$->state.gpuProgramId = ToInt($3);
        }
    | state_list TOK_PROGRAM TOK_STRING '{' program_body '}'
        {
            $$ = $1;
            SetProgram($3, $5);
        }
    ;

/* ---- Fog, Material and Stencil blocks: each works on a frame of its own,
 * whose fields of the block the command copies into the frame below */

fog_body
    : %empty
        {
            PushParserState();
            $$ = TopFrame();
        }
    | fog_body TOK_COLOR color_value
        {
            $$ = $1;
            $$->state.fogColor = $3;
        }
    | fog_body TOK_MODE TOK_FOGMODE
        {
            $$ = $1;
            $$->state.fogMode = $3;
        }
    | fog_body TOK_DENSITY float_value
        {
            $$ = $1;
            $$->state.fogDensity = $3;
        }
    | fog_body TOK_RANGE float_value ',' float_value
        {
            $$ = $1;
            $$->state.fogStart = $3;
            $$->state.fogEnd = $5;
        }
    ;

material_body
    : %empty
        {
            PushParserState();
            $$ = TopFrame();
        }
    | material_body TOK_AMBIENT color_value
        {
            $$ = $1;
            $$->state.ambient = $3;
        }
    | material_body TOK_DIFFUSE color_value
        {
            $$ = $1;
            $$->state.diffuse = $3;
        }
    | material_body TOK_SPECULAR color_value
        {
            $$ = $1;
            $$->state.specular = $3;
        }
    | material_body TOK_EMISSION color_value
        {
            $$ = $1;
            $$->state.emission = $3;
        }
    | material_body TOK_SHININESS float_value
        {
            $$ = $1;
            $$->state.shininess = $3;
        }
    ;

stencil_body
    : %empty
        {
            PushParserState();
            $$ = TopFrame();
        }
    | stencil_body TOK_REF float_value { $$ = $1; $$->state.stencilReference = $3; }
    | stencil_body TOK_READMASK float_value { $$ = $1; $$->state.stencilReadMask = $3; }
    | stencil_body TOK_WRITEMASK float_value { $$ = $1; $$->state.stencilWriteMask = $3; }
    | stencil_body TOK_COMP compare_func { $$ = $1; $$->state.stencilBoth.compareFunction = $3; }
    | stencil_body TOK_STENCILPASS stencil_op { $$ = $1; $$->state.stencilBoth.passOperation = $3; }
    | stencil_body TOK_FAIL stencil_op { $$ = $1; $$->state.stencilBoth.failOperation = $3; }
    | stencil_body TOK_ZFAIL stencil_op { $$ = $1; $$->state.stencilBoth.depthFailOperation = $3; }
    | stencil_body TOK_COMPFRONT compare_func { $$ = $1; $$->state.stencilFront.compareFunction = $3; }
    | stencil_body TOK_PASSFRONT stencil_op { $$ = $1; $$->state.stencilFront.passOperation = $3; }
    | stencil_body TOK_FAILFRONT stencil_op { $$ = $1; $$->state.stencilFront.failOperation = $3; }
    | stencil_body TOK_ZFAILFRONT stencil_op { $$ = $1; $$->state.stencilFront.depthFailOperation = $3; }
    | stencil_body TOK_COMPBACK compare_func { $$ = $1; $$->state.stencilBack.compareFunction = $3; }
    | stencil_body TOK_PASSBACK stencil_op { $$ = $1; $$->state.stencilBack.passOperation = $3; }
    | stencil_body TOK_FAILBACK stencil_op { $$ = $1; $$->state.stencilBack.failOperation = $3; }
    | stencil_body TOK_ZFAILBACK stencil_op { $$ = $1; $$->state.stencilBack.depthFailOperation = $3; }
    ;

/* ---- texture stages (SetTexture), after the state commands of a Pass */

texture_stages
    : %empty { $$ = new std::vector<ParserTextureStage>; }
    | texture_stages set_texture
        {
            $$ = $1;
            $$->push_back(*$2);
            delete $2;
        }
    ;

set_texture
    : TOK_SETTEXTURE TOK_BRACKETED
        {
            $$ = new ParserTextureStage;
            $$->textureProperty = FastPropertyName::FromText($2);
            FreeTempString($2);
        }
    | TOK_SETTEXTURE TOK_BRACKETED '{' texture_stage_body '}'
        {
            $$ = $4;
            $$->textureProperty = FastPropertyName::FromText($2);
            FreeTempString($2);
        }
    ;

texture_stage_body
    : %empty { $$ = new ParserTextureStage; }
    | texture_stage_body TOK_CONSTANTCOLOR color_value
        {
            $$ = $1;
            $$->constantColor = $3;
            $$->hasConstantColor = true;
        }
    | texture_stage_body TOK_COMBINE combiner
        {
            $$ = $1;
            $$->colorCombiner = $3;
            $$->alphaCombiner = $3;
        }
    | texture_stage_body TOK_COMBINE combiner ',' combiner
        {
            $$ = $1;
            $$->colorCombiner = $3;
            $$->alphaCombiner = $5 | 0x00040004u;
        }
    | texture_stage_body TOK_MATRIX TOK_BRACKETED
        {
            $$ = $1;
            if (std::strcmp($3, "orvex_LightmapMatrix") == 0)
            {
                $$->usesLightmapMatrix = true;
                FreeTempString($3);
            }
            else
            {
                TextureMatrixWarning($3);
            }
        }
    ;

/* ---- programs and sub-programs */

program_body
    : %empty { $$ = new ParserSubProgramList; }
    | program_body TOK_SUBPROGRAM TOK_STRING '{'
        { Context().skipSubProgram = IsProgramForOtherRenderer(Context().renderer, $3); }
      subprogram_body '}'
        {
            $$ = $1;
            if ($6 != nullptr)
                $$->push_back($6);
            FreeTempString($3);
            Context().skipSubProgram = false;
        }
    | program_body TOK_SUBPROGRAM '{' subprogram_body '}'
        {
            $$ = $1;
            Context().skipSubProgram = false;
            if ($4 != nullptr)
                $$->push_back($4);
        }
    ;

subprogram_body
    : %empty { $$ = Context().skipSubProgram ? nullptr : new ParserSubProgram; }
    | subprogram_body TOK_STRING
        {
            $$ = $1;
            if ($$ != nullptr)
                $$->programText = $2;
            FreeTempString($2);
        }
    | subprogram_body TOK_BIND TOK_STRING TOK_CHANNEL
        {
            $$ = $1;
            if ($$ != nullptr)
                AddChannelBinding($$->channels, GetChannelSourceFromName($3), $4, false, nullptr);
            FreeTempString($3);
        }
    | subprogram_body TOK_FLOAT TOK_NUMBER TOK_BRACKETED { $$ = $1; AddValueParam($$, 0, $3, $4, 1); }
    | subprogram_body TOK_VECTOR TOK_NUMBER TOK_BRACKETED { $$ = $1; AddValueParam($$, 0, $3, $4, 4); }
    | subprogram_body TOK_VECTOR TOK_NUMBER TOK_BRACKETED TOK_NUMBER { $$ = $1; AddValueParam($$, 0, $3, $4, ToInt($5)); }
    | subprogram_body TOK_SCALARINT TOK_NUMBER TOK_BRACKETED { $$ = $1; AddValueParam($$, 1, $3, $4, 1); }
    | subprogram_body TOK_VECTORINT TOK_NUMBER TOK_BRACKETED TOK_NUMBER { $$ = $1; AddValueParam($$, 1, $3, $4, ToInt($5)); }
    | subprogram_body TOK_SCALARBOOL TOK_NUMBER TOK_BRACKETED { $$ = $1; AddValueParam($$, 2, $3, $4, 1); }
    | subprogram_body TOK_VECTORBOOL TOK_NUMBER TOK_BRACKETED TOK_NUMBER { $$ = $1; AddValueParam($$, 2, $3, $4, ToInt($5)); }
    | subprogram_body TOK_SCALARHALF TOK_NUMBER TOK_BRACKETED { $$ = $1; AddValueParam($$, 3, $3, $4, 1); }
    | subprogram_body TOK_VECTORHALF TOK_NUMBER TOK_BRACKETED TOK_NUMBER { $$ = $1; AddValueParam($$, 3, $3, $4, ToInt($5)); }
    | subprogram_body TOK_SCALARSHORT TOK_NUMBER TOK_BRACKETED { $$ = $1; AddValueParam($$, 4, $3, $4, 1); }
    | subprogram_body TOK_VECTORSHORT TOK_NUMBER TOK_BRACKETED TOK_NUMBER { $$ = $1; AddValueParam($$, 4, $3, $4, ToInt($5)); }
    | subprogram_body TOK_MATRIX TOK_NUMBER TOK_BRACKETED { $$ = $1; AddMatrixParam($$, 0, $3, $4, 4); }
    | subprogram_body TOK_MATRIX TOK_NUMBER TOK_BRACKETED TOK_NUMBER { $$ = $1; AddMatrixParam($$, 0, $3, $4, ToInt($5)); }
    | subprogram_body TOK_MATRIXHALF TOK_NUMBER TOK_BRACKETED { $$ = $1; AddMatrixParam($$, 3, $3, $4, 4); }
    | subprogram_body TOK_MATRIXHALF TOK_NUMBER TOK_BRACKETED TOK_NUMBER { $$ = $1; AddMatrixParam($$, 3, $3, $4, ToInt($5)); }
    | subprogram_body TOK_SETTEXTURE TOK_NUMBER TOK_BRACKETED TOK_TEXDIM TOK_NUMBER
        {
            $$ = $1;
            AddTextureParam($$, $4, ToInt($3), ToInt($6), $5);
        }
    | subprogram_body TOK_SETTEXTURE TOK_NUMBER TOK_BRACKETED TOK_TEXDIM
        {
            $$ = $1;
            AddTextureParam($$, $4, ToInt($3), ToInt($3), $5);
        }
    | subprogram_body TOK_SETTEXTURE TOK_BRACKETED TOK_TEXDIM
        {
            $$ = $1;
            const int32_t next = $$ != nullptr ? static_cast<int32_t>($$->textureParams.size()) : 0;
            AddTextureParam($$, $3, next, next, $4);
        }
    | subprogram_body TOK_KEYWORDS '{' keyword_list '}'
        {
            $$ = $1;
            if ($$ != nullptr)
                SetKeywords(*$$, *$4);
            delete $4;
        }
    | subprogram_body TOK_CONSTBUFFER TOK_STRING TOK_NUMBER
        {
            $$ = $1;
            if ($$ != nullptr)
                AddConstantBuffer(*$$, $3, ToInt($4));
            FreeTempString($3);
        }
    | subprogram_body TOK_BINDCB TOK_STRING TOK_NUMBER
        {
            $$ = $1;
            if ($$ != nullptr)
                AddBufferBinding($$->constantBufferBindings, $3, ToInt($4));
            FreeTempString($3);
        }
    | subprogram_body TOK_SETBUFFER TOK_NUMBER TOK_BRACKETED
        {
            $$ = $1;
            if ($$ != nullptr)
                $$->AddBuffer($4, ToInt($3));
            FreeTempString($4);
        }
    ;

keyword_list
    : %empty { $$ = new ParserStringList; }
    | keyword_list TOK_STRING
        {
            $$ = $1;
            $$->push_back($2);
            FreeTempString($2);
        }
    ;

/* ---- options of a texture property */

texture_options
    : %empty { $$ = new ParserDefaultTexture; }
    | texture_options TOK_TEXDIM
        {
            $$ = $1;
            $$->dimension = $2;
        }
    | texture_options TOK_TEXGEN TOK_TEXGENMODE
        {
            $$ = $1;
            Diagnose("Fixed function TexGen used; it doesn't do anything now", true);
        }
    | texture_options TOK_MATRIX TOK_BRACKETED
        {
            $$ = $1;
            TextureMatrixWarning($3);
        }
    | texture_options TOK_LIGHTMAPMODE { $$ = $1; }
    ;

/* ---- texture combiners: first source in bits 16-23, operation in 8-15,
 * second (or last) source in 0-7, scale in 24-31 */

combiner_source
    : TOK_COMBINERSOURCE { $$ = static_cast<uint32_t>($1); }
    | TOK_ONE '-' TOK_COMBINERSOURCE { $$ = static_cast<uint32_t>($3) + 8u; }
    ;

combiner_scale
    : %empty { $$ = 1; }
    | TOK_DOUBLE { $$ = 2; }
    | TOK_QUAD { $$ = 4; }
    ;

combiner_op
    : '+' { $$ = 2; }
    | '-' { $$ = 4; }
    | '+' '-'
        {
            $$ = 2;
            CombinerWarning("+-");
        }
    | TOK_DOT3
        {
            $$ = 2;
            CombinerWarning("dot3");
        }
    | TOK_DOT3RGBA
        {
            $$ = 2;
            CombinerWarning("dot3rgba");
        }
    | TOK_LERP '(' TOK_COMBINERSOURCE ')' { $$ = 0x80u + static_cast<uint32_t>($3); }
    ;

combiner
    : combiner_source combiner_scale { $$ = Combiner($1, 0, 0, $2); }
    | combiner_source combiner_op combiner_source combiner_scale { $$ = Combiner($1, $2, $3, $4); }
    | combiner_source '*' combiner_source combiner_scale { $$ = Combiner($1, 1, $3, $4); }
    | combiner_source '*' combiner_source '+' combiner_source combiner_scale
        {
            $$ = Combiner($1, 0xA0u + $3, $5, $6);
        }
    | combiner_source '*' combiner_source '+' '-' combiner_source combiner_scale
        {
            $$ = Combiner($1, 0xA0u + $3, $6, $7);
            CombinerWarning("*+-");
        }
    | combiner_source '*' combiner_source '-' combiner_source combiner_scale
        {
            $$ = Combiner($1, 0xA0u + $3, $5, $6);
            CombinerWarning("*-");
        }
    ;

/* ---- values */

float_value
    : TOK_NUMBER { $$ = StateFloat::Literal($1); }
    | TOK_BRACKETED { $$ = PropertyValue($1); }
    ;

blend_factor
    : TOK_BLENDFACTOR { $$ = StateFloat::Literal(static_cast<float>($1)); }
    | TOK_BRACKETED { $$ = PropertyValue($1); }
    ;

blend_op
    : TOK_BLENDOPVALUE { $$ = StateFloat::Literal(static_cast<float>($1)); }
    | TOK_BRACKETED { $$ = PropertyValue($1); }
    ;

color_mask
    : TOK_COLORMASKVALUE { $$ = StateFloat::Literal(static_cast<float>($1)); }
    | TOK_OFF { $$ = StateFloat::Literal(0.0f); }
    | TOK_BRACKETED { $$ = PropertyValue($1); }
    ;

compare_func
    : TOK_CMPFUNC { $$ = StateFloat::Literal(static_cast<float>($1)); }
    | TOK_BRACKETED { $$ = PropertyValue($1); }
    ;

stencil_op
    : TOK_STENCILOP { $$ = StateFloat::Literal(static_cast<float>($1)); }
    | TOK_BRACKETED { $$ = PropertyValue($1); }
    ;

cull_mode
    : TOK_CULLMODE { $$ = StateFloat::Literal(static_cast<float>($1)); }
    | TOK_BRACKETED { $$ = PropertyValue($1); }
    ;

switch_value
    : TOK_ON { $$ = StateFloat::Literal(1.0f); }
    | TOK_OFF { $$ = StateFloat::Literal(0.0f); }
    | TOK_BRACKETED { $$ = PropertyValue($1); }
    ;

on_off
    : TOK_ON { $$ = true; }
    | TOK_OFF { $$ = false; }
    ;

color_value
    : '(' float_value ',' float_value ',' float_value ',' float_value ')'
        {
            $$ = StateVector{$2, $4, $6, $8, -1};
        }
    | '(' float_value ',' float_value ',' float_value ')'
        {
            $$ = StateVector{$2, $4, $6, StateFloat::Literal(1.0f), -1};
        }
    | TOK_BRACKETED
        {
            $$ = StateVector::Property(FastPropertyName::FromText($1));
            FreeTempString($1);
        }
    ;

vector_literal
    : '(' TOK_NUMBER ',' TOK_NUMBER ',' TOK_NUMBER ',' TOK_NUMBER ')' { $$ = ParsedVector{{$2, $4, $6, $8}}; }
    | '(' TOK_NUMBER ',' TOK_NUMBER ',' TOK_NUMBER ')' { $$ = ParsedVector{{$2, $4, $6, 1.0f}}; }
    ;

%%

namespace
{
int prismellex(PRISMELSTYPE* value)
{
    const int kind = PrismelLex();
    const TokenValue& token = Context().tokenValue;
    switch (kind)
    {
        case TOK_NUMBER: value->number = token.number; break;
        case TOK_ID:
        case TOK_STRING:
        case TOK_BRACKETED: value->text = token.text; break;
        default: value->integer = token.integer; break;
    }
    return kind;
}

void prismelerror(const char* message)
{
    PrismelParseError(message);
}
}

namespace Prismel
{
int PrismelParse()
{
    return prismelparse();
}
}
