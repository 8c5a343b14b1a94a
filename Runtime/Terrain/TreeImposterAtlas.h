#pragma once
#include <cstdint>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Utilities/dynamic_array.h"

class Camera;
class GameObject;
class RenderTexture;
class TreeDatabase;

// The images distant trees are drawn with: one per tree prototype side by
// side in a render texture, rendered by a hidden orthographic camera from the
// main camera's direction. While the view turns the images go to a working
// texture; after 16 still frames they are rendered once more into a
// mip-mapped final texture, which serves until the next turn. Main thread.
class TreeImposterAtlas
{
public:
    static constexpr int kStillFrames = 16;
    static constexpr float kTurnLimit = 0.0017453292f;  // 0.1 degree in radians
    static constexpr int kHeight = 256;
    static constexpr int kMaxWidth = 2048;

    explicit TreeImposterAtlas(TreeDatabase* database);
    ~TreeImposterAtlas();
    TreeImposterAtlas(const TreeImposterAtlas&) = delete;
    TreeImposterAtlas& operator=(const TreeImposterAtlas&) = delete;

    // Renders the images when the rules ask; true when the texture in use changed.
    bool Update(Camera& mainCamera);
    RenderTexture* GetTexture() const;
    // Squash and fade factors from the pitch of the last rendering.
    void GetBillboardFade(float& squash, float& fade) const;

    bool IsEnabled() const { return m_Enabled; }
    int GetWidth() const { return m_Width; }
    const dynamic_array<Rectf>& GetRectangles() const { return m_Rectangles; }
    // Columns of the imposter camera's camera-to-world matrix at the last rendering.
    const Vector4f& GetOrientation(int column) const { return m_Orientation[column & 3]; }
    bool IsUsingFinalTexture() const { return m_UsingFinal; }
    int GetUnchangedFrames() const { return m_UnchangedFrames; }
    int GetRenderCount() const { return m_RenderCount; }
    Camera* GetImposterCamera() const;

    // The atlas width for prototypes of these aspect ratios.
    static int ComputeWidth(const float* ratios, size_t count);

private:
    void Render();

    TreeDatabase* m_Database;
    PPtr<GameObject> m_CameraObject;
    PPtr<RenderTexture> m_Working;
    PPtr<RenderTexture> m_Final;
    dynamic_array<Rectf> m_Rectangles;
    bool m_Enabled = false;
    float m_LastPitch;
    float m_LastYaw;
    // The main camera's angles read by this update, stored when it renders.
    float m_PendingPitch = 0.0f;
    float m_PendingYaw = 0.0f;
    bool m_UsingFinal = true;
    int32_t m_UnchangedFrames = 0;
    int32_t m_Width = 0;
    int32_t m_RenderCount = 0;
    Vector4f m_Orientation[4];
};
