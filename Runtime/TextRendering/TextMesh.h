#pragma once
#include <cstdint>
#include <string>

#include "Runtime/BaseClasses/Component.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Math/Color.h"

class Mesh;

namespace TextRenderingPrivate
{
class Font;

// A string as a mesh in the game object's local space, drawn by a mesh
// renderer beside it: the layout comes from the text mesh cache and is
// copied into a mesh of its own through the anchor, alignment and
// character-size transform; a renderer without a material gets the font's.
class TextMesh : public Component
{
    REGISTER_DERIVED_CLASS(TextMesh, Component, 102)
    DECLARE_OBJECT_SERIALIZE()
public:
    TextMesh(MemLabelId label, ObjectCreationMode mode);
    ~TextMesh() override;

    void Reset() override;
    void OnAfterLoad(int mode) override;
    void CleanupBeforeDelete() override;

    // Gives a mesh renderer beside it the own mesh and, with none of its
    // own, the font's material (active game objects only).
    void SetupRenderer();
    // The layout again (also after a font texture rebuild).
    void UpdateMesh();
    // The own mesh, made on first use.
    Mesh* GetMesh();
    // The own mesh if made (null before).
    Mesh* GetOwnMesh() const { return m_Mesh; }
    // m_Font, else the built-in default font.
    Font* GetFont() const;

    static void RegisterClassCallbacks();

    std::string m_Text;
    PPtr<Font> m_Font;
    float m_OffsetZ = 0.0f;
    int16_t m_Alignment = 0;
    int16_t m_Anchor = 0;
    float m_CharacterSize = 1.0f;
    float m_LineSpacing = 1.0f;
    float m_TabSize = 4.0f;
    int32_t m_FontSize = 0;
    int32_t m_FontStyle = 0;
    ColorRGBA32 m_Color = ColorRGBA32(255, 255, 255, 255);
    bool m_RichText = true;

private:
    Mesh* m_Mesh = nullptr;
};
}
