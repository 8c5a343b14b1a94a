#pragma once
#include <cstdint>
#include <string>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Camera/GUILayer.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector2.h"

namespace Orvex
{
class Material;
}

namespace TextRenderingPrivate
{
class Font;
struct CachedTextMesh;

// The legacy screen text element: one string at its transform's position in
// normalised viewport coordinates, its mesh asked of the text mesh cache at
// every draw and measurement; pixel correct on whole pixels of the camera's
// rectangle, else scaled with the transform and the font's pixel scale.
class GUIText : public GUIElement
{
    REGISTER_DERIVED_CLASS(GUIText, GUIElement, 132)
    DECLARE_OBJECT_SERIALIZE()
public:
    GUIText(MemLabelId label, ObjectCreationMode mode);
    ~GUIText() override;

    void Reset() override;
    void RenderGUIElement(const Rectf& cameraRect) override;
    Rectf GetScreenRect(const Rectf& cameraRect) override;

    // The font and material to draw with: the element's, the font's
    // material, else the built-in default font's; false (logged) when even
    // that is missing.
    bool ChooseFontAndMaterial(Font*& font, Orvex::Material*& material) const;

    static void RegisterClassCallbacks();

    std::string m_Text;
    int16_t m_Alignment = 0;
    int16_t m_Anchor = 0;
    float m_LineSpacing = 1.0f;
    float m_TabSize = 4.0f;
    bool m_PixelCorrect = true;
    bool m_RichText = true;
    Vector2f m_PixelOffset = Vector2f(0.0f, 0.0f);
    int32_t m_FontSize = 0;
    int32_t m_FontStyle = 0;
    ColorRGBA32 m_Color = ColorRGBA32(255, 255, 255, 255);
    PPtr<Font> m_Font;
    PPtr<Orvex::Material> m_Material;

private:
    CachedTextMesh* RequestMesh(Font* font) const;
    // The entry's anchor position in the element's rectangle (0, 0, -w, 2h).
    Vector2f AnchorOf(const CachedTextMesh& entry) const;
};
}
