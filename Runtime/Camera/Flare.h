#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Runtime/BaseClasses/Behaviour.h"
#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/BitField.h"

class Texture;
struct ChannelAssignments;
struct OverlayVertex;

// One quad of a flare, placed on the line from the light through the screen
// centre (0 at the light, 1 at the centre).
struct FlareElement
{
    DECLARE_SERIALIZE(FlareElement)
    // The fewest stored bytes of one: a stored count is checked against them.
    static constexpr size_t kMinimumByteSize = 32;
    static constexpr bool kMightContainPPtr = false;

    uint32_t m_ImageIndex = 0;
    float m_Position = 0.0f;
    float m_Size = 0.5f;
    ColorRGBAf m_Color = ColorRGBAf(1.0f, 1.0f, 1.0f, 0.0f);
    bool m_UseLightColor = true;
    bool m_Rotate = false;
    bool m_Zoom = true;
    bool m_Fade = true;
};

// The flare asset (class 121): which images of a sheet, where along the line,
// how large and in which colour.
class Flare : public NamedObject
{
    REGISTER_DERIVED_CLASS(Flare, NamedObject, 121)
    DECLARE_OBJECT_SERIALIZE()
public:
    Flare(MemLabelId label, ObjectCreationMode mode);

    void Reset() override;
    void OnAfterLoad(int mode) override;

    // The image (x0, x1, y0, y1; from the top left, y down) of layout and
    // index, inset by half a texel (hx, hy).
    static void GetImageRect(int layout, uint32_t index, float hx, float hy, float out[4]);
    // The elements' vertices (4 each) for a flare at camera-space p with the
    // light's colour and brightness; false when the dynamic buffer gives no
    // chunk. Drawn with the applied pass's channels.
    bool Render(const Vector3f& p, const ColorRGBAf& lightColor, const ChannelAssignments& channels,
                float brightness);
    // The four vertices of one element (no chunk needed).
    void BuildElement(const FlareElement& element, const Vector3f& p, const ColorRGBAf& lightColor,
                      float brightness, OverlayVertex* out);

    Texture* GetTexture() const;

    std::vector<FlareElement> m_Elements;
    PPtr<Texture> m_FlareTexture;
    int32_t m_TextureLayout = 0;
    bool m_UseFog = true;

private:
    void EnsureHalfTexel();
    float m_HalfTexelX = -1.0f;
    float m_HalfTexelY = -1.0f;
};

// A flare placed in the world by its game object (class 123).
class LensFlare : public Behaviour
{
    REGISTER_DERIVED_CLASS(LensFlare, Behaviour, 123)
    DECLARE_OBJECT_SERIALIZE()
public:
    LensFlare(MemLabelId label, ObjectCreationMode mode);

    void Reset() override;
    void OnAfterLoad(int mode) override;
    void AddToManager() override;
    void RemoveFromManager() override;
    void OnTransformChanged();
    // Writes the entry (position or forward direction, colour, layers).
    void UpdateFlareEntry();
    int GetHandle() const { return m_Handle; }

    PPtr<Flare> m_Flare;
    ColorRGBAf m_Color = ColorRGBAf(1.0f, 1.0f, 1.0f, 0.0f);
    float m_Brightness = 1.0f;
    float m_FadeSpeed = 3.0f;
    BitField m_IgnoreLayers = BitField(6);
    bool m_Directional = false;

private:
    int m_Handle = -1;
};

// Marks a camera that draws lens flares (class 124).
class FlareLayer : public Behaviour
{
    REGISTER_DERIVED_CLASS(FlareLayer, Behaviour, 124)
    DECLARE_OBJECT_SERIALIZE()
public:
    FlareLayer(MemLabelId label, ObjectCreationMode mode) : Behaviour(label, mode) {}
    void AddToManager() override;
    void RemoveFromManager() override;
};
