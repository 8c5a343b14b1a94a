/*
 * Draws sprites, singly through the dynamic vertex buffer or in runs gathered into dynamic
 * batches. The sprite supplies the geometry, bounds and texture; the renderer adds a colour,
 * packed into the vertices, and a property block carrying the texture. Whenever the sprite
 * changes, by script, animation or loading, the bounds are marked dirty and the block is
 * rewritten, so drawing only has to read them. Both draw paths take their vertex layout from
 * GetSpriteDrawFormat and their packed colour from the same conversion. The default material has
 * to be loaded at graphics start-up before a reset can hand it out.
 */
#include "Runtime/Renderers/SpriteRenderer.h"

#include <cstring>
#include <vector>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/DrawBatcher.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Meshes/VertexKernels.h"
#include "Runtime/Meshes/VertexLayout.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include "Runtime/Resources/BuiltinResourceManager.h"
#include "Runtime/Serialize/FoundationTransfers.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Settings/PlayerSettings.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/OrvexPropertySheet.h"
#include "Runtime/Shaders/ShaderPropertyBlock.h"
#include "Runtime/Sprites/Sprite.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/UI/RectTransform.h"

namespace
{
// Main thread: set at graphics start-up and class clean-up.
PPtr<Orvex::Material> g_DefaultSpriteMaterial;
SpriteRendererAnimationBinding* g_SpriteBinding = nullptr;
FastPropertyName g_MainTex;
FastPropertyName g_MainTexTexelSize;

// A batch is closed before its index total would pass this limit; a single larger sprite is drawn
// by itself.
const uint32_t kMaxSpriteBatchIndices = 2048;

// What a rectangle transform sizes itself from (RectTransform::ResetFromContext).
bool SpriteSizingOf(GameObject& gameObject, UI::SpriteSizing& sizing)
{
    // False means there is no sprite renderer at all. A renderer without a sprite still returns
    // true, with hasSprite false and the other fields left as the caller set them.
    SpriteRenderer* renderer = gameObject.QueryComponent<SpriteRenderer>();
    if (renderer == nullptr)
        return false;
    Sprite* sprite = renderer->GetSprite().Dereference();
    sizing.hasSprite = sprite != nullptr;
    if (sprite == nullptr)
        return true;
    // Pixels become local units: a rectangle 200 pixels wide at 100 pixels per unit is 2 units
    // wide.
    sizing.size = Vector2f(sprite->GetRect().width / sprite->GetPixelsToUnits(),
                           sprite->GetRect().height / sprite->GetPixelsToUnits());
    const AABB bounds = sprite->GetBounds();
    sizing.boundsMin = Vector2f(bounds.GetCenter().x - bounds.GetExtent().x, bounds.GetCenter().y - bounds.GetExtent().y);
    return true;
}

void SpriteRendererPostInitialize()
{
    // The rectangle transform receives a function pointer, so it can ask for sprite sizes without
    // knowing this class.
    UI::SetRectTransformSpriteSizing(&SpriteSizingOf);
    g_MainTex.Init("_MainTex");
    g_MainTexTexelSize.Init("_MainTex_TexelSize");
    // The binding is made only when the animation module exists and only once; clean-up clears the
    // pointer so that it can be made again.
    if (IAnimation* animation = GetIAnimation(); animation != nullptr && g_SpriteBinding == nullptr)
    {
        g_SpriteBinding = new SpriteRendererAnimationBinding();
        animation->RegisterAnimationBinding(SpriteRenderer::kClassID, kBindSpriteRendererSprite, g_SpriteBinding);
    }
}

void SpriteRendererGraphicsInitialize()
{
    SpriteRenderer::LoadDefaultMaterial();
}

void SpriteRendererCleanup()
{
    delete g_SpriteBinding;
    g_SpriteBinding = nullptr;
    g_DefaultSpriteMaterial = PPtr<Orvex::Material>();
}

// Red lands in the lowest byte and alpha in the highest, so opaque red packs to 0xFF0000FF. Only
// the three colour channels are converted to linear space; alpha is coverage and stays as it is.
uint32_t PackSpriteColor(ColorRGBAf color, bool linear)
{
    if (linear)
    {
        color.r = GammaToLinearSpace(color.r);
        color.g = GammaToLinearSpace(color.g);
        color.b = GammaToLinearSpace(color.b);
    }
    const ColorRGBA32 packed(color);
    return uint32_t(packed.r) | uint32_t(packed.g) << 8 | uint32_t(packed.b) << 16 | uint32_t(packed.a) << 24;
}

// The type tag set by the constructor justifies the static_cast and avoids a dynamic_cast for each
// draw. Null and other renderer types give null.
SpriteRenderer* SpriteRendererOf(BaseRenderer* renderer)
{
    return renderer != nullptr && renderer->GetRendererType() == kRendererSprite
               ? static_cast<SpriteRenderer*>(renderer)
               : nullptr;
}

// The sprite with its counts, looked up once; null when it draws nothing.
Sprite* DrawableSprite(const SpriteRenderer* renderer, uint32_t& vertexCount, uint32_t& indexCount)
{
    // Cleared before any test, so the counts are zero whenever null is returned.
    vertexCount = indexCount = 0;
    Sprite* sprite = renderer != nullptr ? renderer->GetSprite().Dereference() : nullptr;
    if (sprite == nullptr)
        return nullptr;
    const SpriteRenderData& data = sprite->GetRenderData();
    if (data.vertices.empty() || data.indices.empty())
        return nullptr;
    vertexCount = uint32_t(data.vertices.size());
    indexCount = uint32_t(data.indices.size());
    return sprite;
}

// Draws one stretch of entries as a single dynamic batch. Only the first renderer's block reaches
// the device, so the caller must pass draws whose blocks agree. The totals must be the sums over
// the entries, since they size the batch before the entries are written.
void DrawBatch(const SpriteRenderer* first, Sprite* const* sprites, size_t spriteCount,
               const DynamicBatchSpriteEntry* entries, size_t count, uint32_t indexTotal, uint32_t vertexTotal,
               const ChannelAssignments& channels)
{
    if (indexTotal == 0 || vertexTotal == 0 || count == 0)
        return;
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr)
        return;
    // The batch shares the first renderer's block.
    if (ShaderPropertyBlock* block = first->GetPropertyBlock())
        device->SetMaterialProperties(*block);
    // The fence number is taken before the draw but the fence is inserted after the batch ends, so
    // once the device has passed it, it has finished with these meshes.
    const uint32_t fence = device->GetNextCPUFence();
    const SpriteDrawFormat format = GetSpriteDrawFormat(channels.sourceMask);
    device->BeginDynamicBatching(channels, format.channelMask, format.stride, format.declaration, vertexTotal,
                                 indexTotal, kPrimitiveTriangles);
    // The threaded device reads the meshes later: each sprite keeps its mesh
    // until the device has passed this fence.
    for (size_t i = 0; i < spriteCount; ++i)
        sprites[i]->SetRenderFence(fence);
    device->DynamicBatchSprites(entries, count);
    device->EndDynamicBatching(0);
    device->InsertCPUFence();
}
}

// The three hooks run at different stages: names and the animation binding after class
// registration, the default material once graphics start, and the release of both at clean-up.
IMPLEMENT_REGISTER_CLASS(SpriteRenderer, &SpriteRendererPostInitialize, &SpriteRendererGraphicsInitialize,
                         &SpriteRendererCleanup)
IMPLEMENT_OBJECT_SERIALIZE(SpriteRenderer)

void RegisterSpriteRendererClass()
{
    ReplacePlaceholderClass(SpriteRenderer::kClassID, &RegisterClass_SpriteRenderer);
}

SpriteRenderer::SpriteRenderer(MemLabelId label, ObjectCreationMode mode)
    : Renderer(label, mode, kRendererSprite), m_Color(1.0f, 1.0f, 1.0f, 1.0f)
{
    // A new sprite renderer starts with shadow casting and receiving off.
    m_CastShadows = 0;
    m_ReceiveShadows = false;
}

SpriteRenderer::~SpriteRenderer() = default;

// The same template serves each kind of transfer, so the order of these calls is the order of the
// fields in all of them: the base renderer's, then the sprite, then the colour.
template<class TransferFunction>
void SpriteRenderer::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Sprite, "m_Sprite");
    transfer.Transfer(m_Color, "m_Color");
    transfer.Align();
}

void SpriteRenderer::OnAfterLoad(int mode)
{
    // Loading fills m_Sprite directly and bypasses SetSprite, so the bounds and the property block
    // are brought up to date here.
    Super::OnAfterLoad(mode);
    MarkBoundsDirty();
    UpdatePropertyBlock();
}

void SpriteRenderer::ResetFromContext()
{
    Super::ResetFromContext();
    // The array must have its one slot before SetMaterial, which writes without a bounds check.
    SetMaterialCount(1);
    SetMaterial(g_DefaultSpriteMaterial, 0);
}

Orvex::Material* SpriteRenderer::GetDefaultMaterial()
{
    return g_DefaultSpriteMaterial.Dereference();
}

void SpriteRenderer::LoadDefaultMaterial()
{
    // Kept as a reference rather than a raw pointer and resolved at each use. Renderers reset
    // before this has run receive the empty reference.
    Orvex::Material* material = GetBuiltinResourceManager().GetResource<Orvex::Material>("Sprites-Default.mat");
    g_DefaultSpriteMaterial = PPtr<Orvex::Material>(material);
}

void SpriteRenderer::SetSprite(PPtr<Sprite> sprite)
{
    // Assigning the sprite already held costs nothing, which matters for curves that write the
    // same value frame after frame.
    if (sprite == m_Sprite)
        return;
    m_Sprite = sprite;
    MarkBoundsDirty();
    UpdatePropertyBlock();
}

void SpriteRenderer::UpdatePropertyBlock()
{
    Sprite* sprite = m_Sprite.Dereference();
    // Without a sprite the block keeps its former values; the draw paths skip such a renderer
    // before they read the block.
    if (sprite == nullptr)
        return;
    ShaderPropertyBlock& block = GetOrCreatePropertyBlock();
    Texture2D* texture = sprite->GetRenderData().texture.Dereference();
    // A sprite without a texture still writes a zero handle and a zero size, so nothing of the
    // previous sprite's texture stays in the block.
    Vector4f texelSize(0.0f, 0.0f, 0.0f, 0.0f);
    uint64_t handle = 0;
    if (texture != nullptr)
    {
        handle = texture->GetTextureID().m_ID;
        // The first two components are the texel size, the last two the data size in pixels: a
        // texture of 256 by 128 ends in 256 and 128.
        texelSize = Vector4f(texture->GetTexelSizeX(), texture->GetTexelSizeY(), float(texture->GetDataWidth()),
                             float(texture->GetDataHeight()));
    }
    // Both properties are written before the hash is brought up to date, so that it covers the new
    // texture and its size together.
    block.SetTexture(g_MainTex.index, kTexDim2D, handle);
    block.SetVector(g_MainTexTexelSize.index, texelSize);
    block.UpdateHash();
}

// Applies the same tests as DrawableSprite: false, with both counts zero, when the sprite is
// missing or has no vertices or no indices.
bool SpriteRenderer::GetDrawCounts(uint32_t& vertexCount, uint32_t& indexCount) const
{
    vertexCount = indexCount = 0;
    const Sprite* sprite = m_Sprite.Dereference();
    if (sprite == nullptr)
        return false;
    const SpriteRenderData& data = sprite->GetRenderData();
    if (data.vertices.empty() || data.indices.empty())
        return false;
    vertexCount = uint32_t(data.vertices.size());
    indexCount = uint32_t(data.indices.size());
    return true;
}

// The batched path packs colours with the same function and the same colour space test, so a
// sprite looks alike whether drawn alone or in a batch.
uint32_t SpriteRenderer::GetDrawColor() const
{
    return PackSpriteColor(m_Color, GetActiveColorSpace() == 1);
}

void SpriteRenderer::UpdateLocalAABB()
{
    const Sprite* sprite = m_Sprite.Dereference();
    // Without a sprite the box is reset to zero, so the bounds of a removed sprite do not linger.
    GetWritableTransformInfo().localAABB = sprite != nullptr ? sprite->GetBounds() : AABB::zero;
}

void SpriteRenderer::UpdateTransformAndBounds()
{
    // The order matters: the world box is built from the world matrix and the local box, so both
    // are refreshed first. It is recomputed on every call, as a change to either one invalidates
    // it.
    TransformInfo& info = GetWritableTransformInfo();
    if (IsTransformDirty())
    {
        // Stays 0 when there is no transform. The last step replaces the low three bits by 2 and
        // keeps the rest, so 5 becomes 2 and 8 becomes 10.
        uint32_t type = 0;
        if (Transform* transform = GetTransform())
            type = uint32_t(transform->UpdateCachedLocalToWorld(info.worldMatrix));
        else
            info.worldMatrix.SetIdentity();
        // Non-uniform scale and never the negative-scale bit: the device must
        // not flip culling for a mirrored sprite.
        info.transformType = (type & ~7u) | 2u;
    }
    if (IsBoundsDirty())
        UpdateLocalAABB();
    TransformAABB(info.localAABB, info.worldMatrix, info.worldAABB);
}

// Draws one sprite: reserves a chunk, fills it, commits it, then issues the draw. The subset index
// is ignored because a sprite is drawn whole. A missing sprite, device, buffer or chunk ends the
// call with nothing drawn.
void SpriteRenderer::Render(int, const ChannelAssignments& channels)
{
    uint32_t vertexCount = 0, indexCount = 0;
    Sprite* sprite = DrawableSprite(this, vertexCount, indexCount);
    GfxDevice* device = GetGfxDevicePtr();
    if (sprite == nullptr || device == nullptr)
        return;
    DynamicVBO* vbo = device->GetDynamicVBO();
    if (vbo == nullptr)
        return;
    // Needed before the reservation, since the stride decides how much vertex memory the chunk
    // takes.
    const SpriteDrawFormat format = GetSpriteDrawFormat(channels.sourceMask);
    void* vertices = nullptr;
    void* indices = nullptr;
    if (!vbo->ReserveChunk(format.stride, vertexCount, indexCount, kPrimitiveTriangles, &vertices, &indices) ||
        vertices == nullptr || indices == nullptr)
        return;
    const SpriteRenderData& data = sprite->GetRenderData();
    const uint32_t color = GetDrawColor();
    // Splits the packed value in the byte order PackSpriteColor used: 0x80FF0000 gives red 0,
    // green 0, blue 255 and alpha 128.
    const ColorRGBA32 packed(uint8_t(color), uint8_t(color >> 8), uint8_t(color >> 16), uint8_t(color >> 24));
    // The identity matrix leaves the positions in the sprite's local space, unlike a batch, whose
    // entries each bring a world matrix. The two flags must match the channel mask behind the
    // stride, or the vertices would not line up with the declaration.
    WriteSpriteVertices(static_cast<uint8_t*>(vertices), Matrix4x4f::identity, size_t(vertexCount) * sizeof(SpriteVertex),
                        data.vertices.data(), packed, (format.channelMask & (1u << kShaderChannelNormal)) != 0,
                        (format.channelMask & (1u << kShaderChannelTangent)) != 0);
    std::memcpy(indices, data.indices.data(), size_t(indexCount) * sizeof(uint16_t));
    // The chunk has to be committed with its final counts before DrawLastChunk, which draws the
    // chunk committed last.
    vbo->CommitChunk(vertexCount, indexCount);
    if (ShaderPropertyBlock* block = GetPropertyBlock())
        device->SetMaterialProperties(*block);
    vbo->DrawLastChunk(channels, format.declaration);
}

// Draws a run of sprites in order with as few batches as the index limit allows. Draws that are
// not sprites, have no sprite set or have empty geometry are skipped without closing the batch.
void SpriteRenderer::RenderMultiple(const BatchedDraw* draws, int count, const ChannelAssignments& channels, bool)
{
    if (count <= 0)
        return;
    // Main thread only, reused from run to run: the device entries of the
    // run's sprites and the sprites they read (once while neighbours repeat
    // one); each batch is a stretch of both.
    static std::vector<DynamicBatchSpriteEntry> entries;
    static std::vector<Sprite*> sprites;
    // The arrays grow but do not shrink. One place per draw is enough, because a draw adds at most
    // one entry and one sprite.
    if (entries.size() < size_t(count))
    {
        entries.resize(size_t(count));
        sprites.resize(size_t(count));
    }
    // Taken after the resize, which may move the storage; nothing resizes the arrays again during
    // the run.
    DynamicBatchSpriteEntry* const entry = entries.data();
    Sprite** const sprite = sprites.data();
    // The current batch is the stretch from firstEntry to entryCount, with its sprites from
    // firstSprite to spriteCount. Closing a batch moves the starts up to the ends instead of
    // clearing the arrays.
    size_t entryCount = 0, spriteCount = 0, firstEntry = 0, firstSprite = 0;
    const SpriteRenderer* first = nullptr;
    uint32_t indexTotal = 0, vertexTotal = 0;
    // Runs often repeat one sprite: its look-up is reused while the ID is.
    InstanceID lastID = 0;
    Sprite* last = nullptr;
    uint32_t lastVertices = 0, lastIndices = 0;
    const void* lastVertexData = nullptr;
    const uint16_t* lastIndexData = nullptr;
    const bool linear = GetActiveColorSpace() == 1;
    ColorRGBAf lastColor(1, 1, 1, 1);
    uint32_t lastPacked = PackSpriteColor(lastColor, linear);
    // One pass: each sprite is resolved and joins the batch, which is drawn
    // when the next sprite would take it past the index limit.
    for (int i = 0; i < count; ++i)
    {
        SpriteRenderer* renderer = SpriteRendererOf(draws[i].renderer);
        if (renderer == nullptr)
            continue;
        const InstanceID id = renderer->GetSprite().GetInstanceID();
        // ID 0 means no sprite. It is skipped before the comparison below because lastID starts at
        // 0 and would otherwise seem to match.
        if (id == 0)
            continue;
        if (id != lastID)
        {
            // The ID is remembered even if the sprite turns out not to be drawable, so its
            // neighbours with the same ID are skipped without another look-up.
            lastID = id;
            last = DrawableSprite(renderer, lastVertices, lastIndices);
            if (last != nullptr)
            {
                lastVertexData = last->GetRenderData().vertices.data();
                lastIndexData = last->GetRenderData().indices.data();
            }
        }
        if (last == nullptr)
            continue;
        // Neighbours often share a colour: its conversion is reused. The
        // bits are compared: equal colours of other bits pack alike.
        const ColorRGBAf& color = renderer->GetColor();
        if (std::memcmp(&color, &lastColor, sizeof(ColorRGBAf)) != 0)
        {
            lastColor = color;
            lastPacked = PackSpriteColor(lastColor, linear);
        }
        // The sum is taken in 64 bits so that it cannot wrap. With quads of 6 indices, 341 fill a
        // batch to 2046; the next would make 2052, so the batch is drawn and that quad starts a
        // new one.
        if (uint64_t(indexTotal) + lastIndices > kMaxSpriteBatchIndices)
        {
            // The total is zero when an oversized sprite meets an empty batch; there is nothing to
            // draw first then.
            if (indexTotal != 0)
            {
                DrawBatch(first, sprite + firstSprite, spriteCount - firstSprite, entry + firstEntry,
                          entryCount - firstEntry, indexTotal, vertexTotal, channels);
                firstEntry = entryCount;
                firstSprite = spriteCount;
                first = nullptr;
                indexTotal = vertexTotal = 0;
            }
            // Reached only after the pending batch has been drawn, so the oversized sprite keeps
            // its place in the draw order. The running totals stay zero, and the next sprite opens
            // a fresh batch.
            if (lastIndices > kMaxSpriteBatchIndices)
            {
                // Alone it has more than a batch holds: a batch of its own.
                const DynamicBatchSpriteEntry alone{&draws[i].worldMatrix, lastVertexData, lastIndexData,
                                                    lastVertices, lastIndices, lastPacked};
                DrawBatch(renderer, &last, 1, &alone, 1, lastIndices, lastVertices, channels);
                continue;
            }
        }
        // The renderer that opens a batch lends it its property block.
        if (first == nullptr)
            first = renderer;
        // A sprite is listed once while it repeats, but again at the start of each batch, even if
        // the previous batch ended with it: DrawBatch sets its fence only on the sprites in its
        // own stretch.
        if (spriteCount == firstSprite || sprite[spriteCount - 1] != last)
            sprite[spriteCount++] = last;
        entry[entryCount++] = DynamicBatchSpriteEntry{&draws[i].worldMatrix, lastVertexData, lastIndexData,
                                                      lastVertices, lastIndices, lastPacked};
        indexTotal += lastIndices;
        vertexTotal += lastVertices;
        // The renderers after it of the same sprite and colour bits join
        // the batch while it has room; anything else takes the way above.
        while (i + 1 < count)
        {
            // Looks one draw ahead without consuming it; a draw that fails the tests is left for
            // the outer loop to handle.
            const SpriteRenderer* next = SpriteRendererOf(draws[i + 1].renderer);
            if (next == nullptr || next->GetSprite().GetInstanceID() != lastID ||
                uint64_t(indexTotal) + lastIndices > kMaxSpriteBatchIndices ||
                std::memcmp(&next->GetColor(), &lastColor, sizeof(ColorRGBAf)) != 0)
                break;
            // Advanced before the entry is written, so the entry takes the matrix of the draw that
            // joins, and the outer loop resumes after it.
            ++i;
            entry[entryCount++] = DynamicBatchSpriteEntry{&draws[i].worldMatrix, lastVertexData, lastIndexData,
                                                          lastVertices, lastIndices, lastPacked};
            indexTotal += lastIndices;
            vertexTotal += lastVertices;
        }
    }
    // Draws what the loop left open. Nothing is left when no draw qualified or when the last one
    // was an oversized sprite.
    if (entryCount != firstEntry)
        DrawBatch(first, sprite + firstSprite, spriteCount - firstSprite, entry + firstEntry, entryCount - firstEntry,
                  indexTotal, vertexTotal, channels);
}

// Derives the vertex layout from the channels a pass reads. Mask, stride and declaration belong
// together: the vertices are written by the mask and stride and read through the declaration.
SpriteDrawFormat GetSpriteDrawFormat(uint32_t passChannels)
{
    uint32_t mask = GetSpriteVertexChannels(passChannels);
    // Tangents bring normals with them. The mask is widened before the stride and layout are
    // computed, so both include the added channel.
    if ((mask & (1u << kShaderChannelTangent)) != 0)
        mask |= 1u << kShaderChannelNormal;
    SpriteDrawFormat format;
    format.channelMask = mask;
    format.stride = GetVertexStride(mask, kDefaultChannelFormats);
    // Looked up at each draw: the registry may be made again (a restart).
    VertexLayout* layout = GetVertexLayoutRegistry().GetLayoutForChannelMask(mask);
    // The declaration is null when the registry has no layout for the mask.
    format.declaration = layout != nullptr ? layout->GetVertexDeclaration(passChannels) : nullptr;
    return format;
}

// ---- the sprite binding

void SpriteRendererAnimationBinding::SetObjectReferenceValue(const CurveTarget& bound, InstanceID value) const
{
    // Goes through SetSprite so that an animated change also refreshes the bounds and the texture
    // in the block. An owner of another class is ignored.
    if (auto* renderer = dynamic_cast<SpriteRenderer*>(bound.owner))
        renderer->SetSprite(PPtr<Sprite>(value));
}

InstanceID SpriteRendererAnimationBinding::GetObjectReferenceValue(const CurveTarget& bound) const
{
    auto* renderer = dynamic_cast<SpriteRenderer*>(bound.owner);
    return renderer != nullptr ? renderer->GetSprite().GetInstanceID() : 0;
}

bool SpriteRendererAnimationBinding::ParseAttributeName(const std::string& name, bool isObjectReferenceCurve,
                                                        GenericBinding& outBinding) const
{
    // Accepts the exact name and only for object reference curves. The attribute is 0 because
    // there is a single property to address.
    if (!isObjectReferenceCurve || name != "m_Sprite")
        return false;
    outBinding.attribute = 0;
    return true;
}

int SpriteRendererAnimationBinding::ResolveTarget(Object&, const GenericBinding&, uint32_t& outIndex) const
{
    // The index carries nothing, as reads and writes use only the owner; the returned class ID
    // tells that the curve's values are sprites.
    outIndex = 0;
    return Sprite::kClassID;
}

// Multiplies the texture by the vertex colour and blends by source alpha. Culling is off, so a
// sprite mirrored by negative scale still shows, and depth is not written, so what overlaps
// depends on draw order.
const char* GetSpriteDefaultShaderText()
{
    return "Shader \"Sprites/Default\" {\n"
           "Properties { _MainTex (\"Sprite Texture\", 2D) = \"white\" {} }\n"
           "SubShader { Tags { \"Queue\" = \"Transparent\" \"RenderType\" = \"Transparent\" }\n"
           "Pass { Cull Off ZWrite Off Blend SrcAlpha OneMinusSrcAlpha\n"
           "Program \"vp\" { SubProgram \"gles \" { \"!!GLES\n"
           "varying vec2 uv;\n"
           "varying vec4 color;\n"
           "#ifdef VERTEX\n"
           "uniform mat4 glstate_matrix_mvp;\n"
           "attribute vec4 _glesVertex;\n"
           "attribute vec4 _glesColor;\n"
           "attribute vec4 _glesMultiTexCoord0;\n"
           "void main() {\n"
           "  gl_Position = glstate_matrix_mvp * _glesVertex;\n"
           "  uv = _glesMultiTexCoord0.xy;\n"
           "  color = _glesColor;\n"
           "}\n"
           "#endif\n"
           "#ifdef FRAGMENT\n"
           "precision mediump float;\n"
           "uniform sampler2D _MainTex;\n"
           "void main() { gl_FragColor = texture2D(_MainTex, uv) * color; }\n"
           "#endif\n"
           "\" } } } } }\n";
}
