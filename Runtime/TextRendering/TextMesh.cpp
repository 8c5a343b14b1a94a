/*
 * Keeps a mesh of its own filled with a laid-out string and hands it to the mesh renderer on the
 * same game object. SetupRenderer connects mesh and material, on load and when a component is
 * added. UpdateMesh asks the cache for a layout and copies it, transformed, into the own mesh, so
 * the cached one stays unchanged for other users. Code that changes a field must call UpdateMesh
 * for the change to show. The own mesh is created on demand and destroyed in CleanupBeforeDelete.
 */
#include "Runtime/TextRendering/TextMesh.h"

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "Runtime/Serialize/FoundationTransfers.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/TextRendering/Font.h"
#include "Runtime/TextRendering/TextMeshCache.h"
#include "Runtime/TextRendering/UTF16String.h"

namespace TextRenderingPrivate
{
namespace
{
constexpr uint32_t kOwnMeshHideFlags = 61;

// Runs the setup again on this message, so a renderer added after the text is connected too.
void TextMeshDidAddComponent(void* receiver, int, MessageData&)
{
    static_cast<TextMesh*>(static_cast<Object*>(receiver))->SetupRenderer();
}

void TextMeshPostInitialize()
{
    RegisterMessageHandler(TextMesh::kClassID, kMessageOnDidAddComponent, &TextMeshDidAddComponent, 2);
}

// The mesh renderer beside it: class 23 exactly.
MeshRenderer* RendererBeside(const Component& component)
{
    // The exact class match is what makes the static_cast valid. The result is null without a game
    // object or renderer, and callers must check it.
    GameObject* gameObject = component.GetGameObjectPtr();
    return gameObject != nullptr
               ? static_cast<MeshRenderer*>(gameObject->FindComponentWithExactClassID(MeshRenderer::kClassID))
               : nullptr;
}
}

IMPLEMENT_REGISTER_CLASS(TextMesh, &TextMeshPostInitialize, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(TextMesh)

TextMesh::TextMesh(MemLabelId label, ObjectCreationMode mode) : Component(label, mode)
{
}

// The own mesh is not released here; CleanupBeforeDelete has to run first.
TextMesh::~TextMesh() = default;

void TextMesh::RegisterClassCallbacks()
{
    ReplacePlaceholderClass(kClassID, &RegisterClass_TextMesh);
}

// The names are the keys of the stored fields and the order is that of the stream, so changing
// either affects existing data. The own mesh is left out, because it can be rebuilt from these
// fields.
template<class TransferFunction>
void TextMesh::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Text, "m_Text");
    // Pads after the variable-length string, as the later call does after the one-byte bool, so
    // the next value starts aligned.
    transfer.Align();
    transfer.Transfer(m_OffsetZ, "m_OffsetZ");
    transfer.Transfer(m_CharacterSize, "m_CharacterSize");
    transfer.Transfer(m_LineSpacing, "m_LineSpacing");
    transfer.Transfer(m_Anchor, "m_Anchor");
    transfer.Transfer(m_Alignment, "m_Alignment");
    transfer.Transfer(m_TabSize, "m_TabSize");
    transfer.Transfer(m_FontSize, "m_FontSize");
    transfer.Transfer(m_FontStyle, "m_FontStyle");
    transfer.Transfer(m_RichText, "m_RichText");
    transfer.Align();
    transfer.Transfer(m_Font, "m_Font");
    transfer.Transfer(m_Color, "m_Color");
}

// Covers the placement and spacing fields; text, font, font size, style, colour and rich text keep
// their values.
void TextMesh::Reset()
{
    Super::Reset();
    m_OffsetZ = 0.0f;
    m_Alignment = 0;
    m_Anchor = 0;
    m_CharacterSize = 1.0f;
    m_LineSpacing = 1.0f;
    m_TabSize = 4.0f;
}

void TextMesh::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    GameObject* gameObject = GetGameObjectPtr();
    // Inactive objects get neither mesh nor layout at load.
    if (gameObject == nullptr || !gameObject->IsActive())
        return;
    SetupRenderer();
    UpdateMesh();
}

void TextMesh::CleanupBeforeDelete()
{
    if (m_Mesh != nullptr)
        DestroySingleObject(m_Mesh);
    // Cleared so that GetOwnMesh does not return a destroyed mesh.
    m_Mesh = nullptr;
    Super::CleanupBeforeDelete();
}

Mesh* TextMesh::GetMesh()
{
    // Creation may fail, so the result can be null, and the next call then tries again.
    if (m_Mesh == nullptr)
    {
        m_Mesh = CreateMeshFromCode(4, kMemFont);
        if (m_Mesh != nullptr)
            m_Mesh->SetHideFlags(kOwnMeshHideFlags);
    }
    return m_Mesh;
}

Font* TextMesh::GetFont() const
{
    Font* font = m_Font.Dereference();
    return font != nullptr ? font : GetBuiltinDefaultFont();
}

void TextMesh::SetupRenderer()
{
    GameObject* gameObject = GetGameObjectPtr();
    if (gameObject == nullptr || !gameObject->IsActive())
        return;
    MeshRenderer* renderer = RendererBeside(*this);
    if (renderer == nullptr)
        return;
    if (Mesh* mesh = GetMesh())
        renderer->SetSharedMesh(PPtr<Mesh>(mesh));
    // Fills the first slot when it exists and its material does not resolve. An assigned material
    // is kept, and a renderer without slots gets none.
    if (renderer->GetMaterialCount() > 0 && renderer->GetMaterialID(0).Dereference() == nullptr)
        if (Font* font = GetFont())
            renderer->SetMaterial(font->GetMaterial(), 0);
}

void TextMesh::UpdateMesh()
{
    Mesh* mesh = GetMesh();
    if (mesh == nullptr)
        return;
    Font* font = GetFont();
    const UTF16String text(m_Text);
    CachedTextMesh* entry = GetCachedTextMesh(text, font, m_Anchor, m_Alignment, m_RichText, false, m_Color,
                                              m_FontSize, 0.0f, m_TabSize, m_LineSpacing, m_FontStyle);
    Mesh* cached = entry != nullptr ? entry->GetMesh() : nullptr;
    // Without a cached mesh the own mesh keeps its previous contents.
    if (cached == nullptr)
        return;
    const float w = entry->rect.width, h = entry->rect.height;
    const Vector2f anchor = GetTextAnchorPosition(*entry, Rectf(0.0f, 0.0f, -w, 2.0f * h));
    // The anchor is a point for the whole text block; centred text moves right by half the width
    // and right-aligned text by all of it. A width of 80 adds 40 or 80.
    float ax = anchor.x;
    if (m_Alignment == 1)
        ax += w / 2.0f;
    else if (m_Alignment == 2)
        ax += w;
    const float e = m_CharacterSize * (font != nullptr ? font->GetPixelScale() : 1.0f);
    Matrix4x4f scale, matrix;
    // The negative y turns the layout's downward axis up.
    scale.SetScale(Vector3f(e, -e, e));
    matrix.SetTranslate(Vector3f(ax * e, anchor.y * e, m_OffsetZ));
    // The scale applies first, then the translation, which is why the anchor was already
    // multiplied by e while m_OffsetZ stays in local units. With e 0.1 and anchor (-50, 30), the
    // layout point (10, 20) lands at (-4, 1).
    matrix *= scale;
    mesh->CopyTransformed(*cached, matrix);
    AABB bounds;
    // The bounds must go through the same matrix as the vertices, or they would not enclose the
    // copied mesh.
    TransformAABB(cached->GetBounds(), matrix, bounds);
    mesh->SetBounds(bounds);
    if (MeshRenderer* renderer = RendererBeside(*this))
        renderer->SetSharedMesh(PPtr<Mesh>(mesh));
}
}
