#include "Runtime/Player/Screenshot.h"

#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>

#include "Platform/Folders.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Files/FileUtilities.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Image/ImageEncoder.h"
#include "Runtime/Image/PixelImage.h"
#include "Runtime/Textures/Texture.h"
#include "Runtime/IMGUI/GUIManager.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Player/PlayerLoopCallbacks.h"
#include "Runtime/Threads/Thread.h"

namespace
{
struct ScreenshotRequest
{
    std::mutex mutex;
    std::string path;  // empty: nothing pending
    int superSize = 0;
};

ScreenshotRequest g_ScreenshotRequest;

// One capture handed to the writer thread, which alone frees it.
struct ScreenshotJob
{
    std::string path;
    PixelImage image;
    // Written past the engine's file layer: frames are also presented while
    // the application terminates, after that layer has gone.
    bool plainFile = false;
};

bool WritePlainFile(const dynamic_array<uint8_t>& bytes, const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

// Restarted for every capture; a run waits for the previous one to end.
Thread g_ScreenshotWriter;

void* WriteScreenshotJob(void* userData)
{
    ScreenshotJob* job = static_cast<ScreenshotJob*>(userData);
    const PixelImage rgb = job->image.Converted(kTexFormatRGB24);
    dynamic_array<uint8_t> png(kMemTexture);
    if (!rgb.HasPixels() || !EncodeImageToPNG(rgb, png) ||
        !(job->plainFile ? WritePlainFile(png, job->path) : WriteBytesToFile(png.data(), png.size(), job->path)))
        ORVEX_LOG_ERROR("Failed to store screen shot");
    ORVEX_DELETE(job, kMemTexture);
    return nullptr;
}

void RunScreenshotJob(const std::string& path, PixelImage&& image, bool plainFile);

std::string ResolveScreenshotPath(const char* path)
{
    if (path[0] == '/')
        return path;
    std::string resolved = GetDocumentsPath();
    if (!resolved.empty() && resolved.back() != '/')
        resolved += '/';
    return resolved + path;
}

// The largest side of a captured image: a factor that would pass it is
// refused (it would also overflow the size arithmetic).
const int64_t kLargestScreenshotSide = 16384;

// What a super-sampled capture changes and must put back. The passes run GUI
// and callbacks, which may remove cameras: each is kept by its registration
// and looked up again at every use.
struct SavedRenderState
{
    // (Parentheses: braces would make the label the first element of a
    // list of numbers.)
    CameraRegistry* registry = nullptr;
    dynamic_array<InstanceID> cameras = dynamic_array<InstanceID>(kMemTempAlloc);
    dynamic_array<Camera::ProjectionState> projections = dynamic_array<Camera::ProjectionState>(kMemTempAlloc);
    dynamic_array<InstanceID> textures = dynamic_array<InstanceID>(kMemTempAlloc);
    dynamic_array<float> mipBiases = dynamic_array<float>(kMemTempAlloc);
    int minAniso = 1;
    int maxAniso = 16;
};

void LowerTextureMipBiases(int superSize, SavedRenderState& saved)
{
    dynamic_array<Object*> textures(kMemTempAlloc);
    FindObjectsOfType(Texture::GetClassIDStatic(), textures);
    const float lowering = 1.0f + std::log2(static_cast<float>(superSize));
    for (Object* object : textures)
    {
        Texture& texture = *static_cast<Texture*>(object);
        saved.textures.push_back(texture.GetInstanceID());
        saved.mipBiases.push_back(texture.GetSettings().m_MipBias);
        if (texture.HasMipMap() && texture.GetSettings().m_FilterMode == kTexFilterTrilinear)
            texture.GetSettings().m_MipBias -= lowering;
        texture.ApplySettings();
    }
}

void RestoreRenderState(const SavedRenderState& saved)
{
    SetAnisoLimits(saved.minAniso, saved.maxAniso);
    for (size_t i = 0; i < saved.textures.size(); ++i)
    {
        // A texture that went away during the passes is skipped.
        if (Object* object = FindLoadedObject(saved.textures[i]))
        {
            Texture& texture = *static_cast<Texture*>(object);
            texture.GetSettings().m_MipBias = saved.mipBiases[i];
            texture.ApplySettings();
        }
    }
    // Cameras that had an automatic projection get it back; a projection
    // set by hand is kept rather than lost to the automatic one.
    for (size_t i = 0; i < saved.cameras.size(); ++i)
        if (Camera* camera = CameraRegistry::ResolveCamera(saved.cameras[i]))
            camera->SetProjectionState(saved.projections[i]);
}

// Every camera's projection moved by a fraction of a pixel: column offset i
// and row offset j of n.
void OffsetCameraProjections(const SavedRenderState& saved, int i, int j, int n)
{
    for (const InstanceID id : saved.cameras)
    {
        Camera* camera = CameraRegistry::ResolveCamera(id);
        if (camera == nullptr)
            continue;  // gone during an earlier pass
        camera->ResetProjectionMatrix();
        const RectInt pixels = camera->GetScreenViewportRect();
        Matrix4x4f projection = camera->GetProjectionMatrix();
        const float dx = (static_cast<float>(i) / n - 0.5f) / (pixels.width * 0.5f);
        const float dy = (static_cast<float>(j) / n - 0.5f) / (pixels.height * 0.5f);
        if (camera->GetOrthographic())
        {
            projection[12] -= dx;
            projection[13] -= dy;
        }
        else
        {
            projection[8] += dx;
            projection[9] += dy;
        }
        camera->SetProjectionMatrix(projection);
    }
}

// n x n passes, each scattered into every n-th pixel of the result. Any pass
// that cannot be read back spoils the whole image, which is then dropped.
PixelImage CaptureSuperSampled(GfxDevice& device, CameraRegistry* registry, int x, int y, int w, int h, int n)
{
    PixelImage result(w * n, h * n, kTexFormatRGBA32);
    PixelImage pass(w, h, kTexFormatRGBA32);
    if (!result.HasPixels() || !pass.HasPixels())
        return PixelImage();

    SavedRenderState saved;
    saved.registry = registry;
    if (registry != nullptr)
        for (const InstanceID id : registry->GetOnscreenCameras())
            if (const Camera* camera = CameraRegistry::ResolveCamera(id))
            {
                saved.cameras.push_back(id);
                saved.projections.push_back(camera->GetProjectionState());
            }
    LowerTextureMipBiases(n, saved);
    GetAnisoLimits(saved.minAniso, saved.maxAniso);
    SetAnisoLimits(16, 16);

    bool complete = true;
    for (int j = 0; j < n && complete; ++j)
        for (int i = 0; i < n && complete; ++i)
        {
            OffsetCameraProjections(saved, i, j, n);
            if (registry != nullptr)
                registry->RenderCameras();
            if (GUIManager* gui = GetGUIManagerPtr())
                gui->Repaint();
            GetPlayerLoopCallbacks().Run(kCanvasRenderOverlays);

            if (!device.CaptureScreenshot(x, y, w, h, pass.GetImageData()))
            {
                complete = false;
                break;
            }
            for (int r = 0; r < h; ++r)
            {
                const uint32_t* source = reinterpret_cast<const uint32_t*>(pass.GetRowPtr(r));
                uint32_t* target = reinterpret_cast<uint32_t*>(result.GetRowPtr(r * n + j)) + i;
                for (int c = 0; c < w; ++c)
                    target[c * n] = source[c];
            }
        }

    RestoreRenderState(saved);
    return complete ? std::move(result) : PixelImage();
}
}

void RequestScreenshot(const char* path, int superSize)
{
    std::lock_guard<std::mutex> lock(g_ScreenshotRequest.mutex);
    g_ScreenshotRequest.path = path != nullptr && *path != '\0' ? ResolveScreenshotPath(path) : std::string();
    g_ScreenshotRequest.superSize = superSize;
}

bool IsScreenshotPending()
{
    std::lock_guard<std::mutex> lock(g_ScreenshotRequest.mutex);
    return !g_ScreenshotRequest.path.empty();
}

void CaptureScreenshotNow()
{
    std::string path;
    int n = 0;
    {
        std::lock_guard<std::mutex> lock(g_ScreenshotRequest.mutex);
        if (g_ScreenshotRequest.path.empty())
            return;
        path.swap(g_ScreenshotRequest.path);
        n = g_ScreenshotRequest.superSize;
    }

    PixelImage image;
    GfxDevice* device = GetGfxDevicePtr();
    CameraRegistry* registry = GetCameraRegistry();
    const Rectf screen = registry != nullptr ? registry->GetWindowRect() : Rectf();
    const int x = static_cast<int>(screen.x);
    const int y = static_cast<int>(screen.y);
    const int w = static_cast<int>(screen.width);
    const int h = static_cast<int>(screen.height);
    if (device != nullptr && w > 0 && h > 0)
    {
        if (n < 2)
        {
            image = PixelImage(w, h, kTexFormatRGBA32);
            if (!image.HasPixels() || !device->CaptureScreenshot(x, y, w, h, image.GetImageData()))
                image = PixelImage();
        }
        else if (int64_t(w) * n <= kLargestScreenshotSide && int64_t(h) * n <= kLargestScreenshotSide)
            image = CaptureSuperSampled(*device, registry, x, y, w, h, n);
    }

    if (!image.HasPixels())
    {
        ORVEX_LOG_ERROR("Failed to capture screen shot");
        return;
    }
    RunScreenshotJob(path, std::move(image), false);
}

void WriteImageOnScreenshotWriter(const std::string& path, PixelImage&& image)
{
    RunScreenshotJob(path, std::move(image), true);
}

namespace
{
void RunScreenshotJob(const std::string& path, PixelImage&& image, bool plainFile)
{
    ScreenshotJob* job = ORVEX_NEW(ScreenshotJob, kMemTexture)();
    job->path = path;
    job->image = std::move(image);
    job->plainFile = plainFile;
    g_ScreenshotWriter.WaitForExit(false);
    g_ScreenshotWriter.SetPriority(kBelowNormalPriority);
    if (!g_ScreenshotWriter.Run(&WriteScreenshotJob, job))
        WriteScreenshotJob(job);
}
}

void WaitForScreenshotWriter()
{
    g_ScreenshotWriter.WaitForExit(false);
}
