#pragma once
#include "Runtime/Textures/Texture.h"

class RenderSurfaceBase;

// A texture the device renders into (class 84), as far as the shaders and
// the temporary-texture pool use it so far: its size and formats, the colour
// and depth surfaces made on the current device, the active target, and the
// grab of a rectangle of the current target. The texture subsystem grows it
// in place (its stored fields, script access, mip maps, cube faces).
// Main thread.
class RenderTexture : public Texture
{
    REGISTER_DERIVED_CLASS(RenderTexture, Texture, 84)
public:
    // The colour format that stands for the device's default, and its
    // high-dynamic-range sibling.
    enum { kFormatDefault = 7, kFormatDefaultHDR = 9, kFormatMaximum = 21 };

    explicit RenderTexture(MemLabelId label = kMemTexture, ObjectCreationMode mode = kCreateDefault);
    // The surfaces go with it.
    ~RenderTexture() override;

    // Refused with an error once the surfaces exist.
    void SetWidth(int width);
    void SetHeight(int height);
    // 0 none, 1 16-bit, 2 24-bit with stencil.
    void SetDepthFormat(int format);
    // kFormatDefault and kFormatDefaultHDR become the device's formats.
    void SetColorFormat(int format);
    void SetAntiAliasing(int samples) { m_AntiAliasing = samples < 1 ? 1 : samples; }
    int GetWidth() const { return m_Width; }
    int GetHeight() const { return m_Height; }
    int GetDepthFormat() const { return m_DepthFormat; }
    int GetColorFormat() const { return m_ColorFormat; }
    int GetAntiAliasing() const { return m_AntiAliasing; }

    // Makes the surfaces on the current device; false (nothing made) without
    // a device, without render-texture support or for a size below 1.
    bool Create();
    bool IsCreated() const { return m_ColorSurface != nullptr; }
    // Destroys the surfaces; the texture stops being the active target.
    void Release();
    RenderSurfaceBase* GetColorSurface() const { return m_ColorSurface; }
    RenderSurfaceBase* GetDepthSurface() const { return m_DepthSurface; }

    TextureDimension GetDimension() const override { return kTexDim2D; }
    int GetDataWidth() const override { return m_Width; }
    int GetDataHeight() const override { return m_Height; }

    // The created render texture whose colour surface has that texture id,
    // or null; its colour format decides how the device may bind it.
    static RenderTexture* FindByTextureID(TextureID id);

    // The render texture set on the current device, or null (the back buffer).
    static RenderTexture* GetActive();
    // Makes the texture (made first when needed) the device's target, or
    // the back buffer for null or a texture that cannot be made.
    static bool SetActive(RenderTexture* texture, int mipLevel = 0, int cubeFace = -1, uint32_t flags = 0);

    // Copies the rectangle (x, y, width, height) of the current target into
    // the texture through the device, clamped to the texture's size (a
    // negative x or y shrinks the rectangle); nothing without a colour surface.
    void GrabFromCurrentTarget(int x, int y, int width, int height);
    // The vertical texel size made positive or negative, unless the device
    // renders targets the way up textures are read (OpenGL texture
    // coordinates), where the sign stays.
    void SetVerticalTexelSign(bool positive);

private:
    void UpdateTexelSize();

    int m_Width = 256;
    int m_Height = 256;
    int m_DepthFormat = 2;
    int m_ColorFormat = kFormatDefault;
    int m_AntiAliasing = 1;
    RenderSurfaceBase* m_ColorSurface = nullptr;
    RenderSurfaceBase* m_DepthSurface = nullptr;
};
