#pragma once
#include <cstdint>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Camera/GUILayer.h"
#include "Runtime/Math/Color.h"

class Texture;
struct OverlayVertex;
namespace Prismel
{
class PropertySheet;
}

// The textured screen element: a nine-slice quad with pixel borders, moved
// and grown by a pixel inset, drawn with the shared GUI texture material
// through a property sheet of its own.
class GUITexture : public GUIElement
{
    REGISTER_DERIVED_CLASS(GUITexture, GUIElement, 131)
    DECLARE_OBJECT_SERIALIZE()
public:
    GUITexture(MemLabelId label, ObjectCreationMode mode);
    ~GUITexture() override;

    void CleanupBeforeDelete() override;
    void OnAfterLoad(int mode) override;
    void Reset() override;

    void RenderGUIElement(const Rectf& cameraRect) override;
    Rectf GetScreenRect(const Rectf& cameraRect) override;

    // The sheet for the shared shader with _MainTex the texture; kept as it
    // is without a texture.
    void UpdateMaterialSheet();
    // The 16 vertices of the quad into r (colour m_Color, z 0), rows bottom
    // first; the texture's data size gives the borders' texture coordinates.
    void BuildQuad(const Rectf& r, int width, int height, OverlayVertex* vertices) const;

    Texture* GetTexture() const;
    void SetTexture(Texture* texture);
    const Prismel::PropertySheet* GetSheet() const { return m_Sheet; }

    int32_t m_LeftBorder = 0;
    int32_t m_RightBorder = 0;
    int32_t m_TopBorder = 0;
    int32_t m_BottomBorder = 0;
    PPtr<Texture> m_Texture;
    ColorRGBAf m_Color = ColorRGBAf(0.5f, 0.5f, 0.5f, 0.5f);
    Rectf m_PixelInset = Rectf(0.0f, 0.0f, 0.0f, 0.0f);

private:
    Prismel::PropertySheet* m_Sheet = nullptr;
    int32_t m_CachedWidth = 0;
    int32_t m_CachedHeight = 0;
    int32_t m_CachedMipShift = 0;
};
