#include <gtest/gtest.h>

#include <GLES2/gl2.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "Platform/Graphics/EAGL.h"
#include "Tracking/Platform/Textures/RenderingTexture.h"
#include "Tracking/Platform/Textures/RenderingTextureInternal.h"
#include "tests/support/GLTestContext.h"
#include "tests/support/KitCameraFixture.h"

// Camera textures destroyed on another thread while the GL thread binds and
// collects. The destroying thread has a context of the GL thread's share
// group current, so a GL object it deleted would be gone for the GL thread
// too: every object must outlive the destroy and go only at collection.
namespace
{
constexpr int kTextures = 8;

void Keep(ARCameraFrame_* frame, void* data)
{
    static_cast<std::vector<ARCameraFrame_*>*>(data)->push_back(frame);
}
}

// A texture's GL objects after its first bind: planes, target, framebuffer.
struct CameraTextureGLObjects
{
    std::vector<uint32_t> textures;
    uint32_t framebuffer = 0;

    explicit CameraTextureGLObjects(const ARRenderingTexture& texture)
    {
        for (uint32_t i = 0; i < texture.planeCount; ++i)
            textures.push_back(texture.planes[i].name);
        textures.push_back(texture.target.name);
        framebuffer = texture.framebuffer;
    }
    // How many of them the current context still has.
    size_t Alive() const
    {
        size_t alive = glIsFramebuffer(framebuffer) == GL_TRUE ? 1 : 0;
        for (uint32_t name : textures)
            alive += glIsTexture(name) == GL_TRUE ? 1 : 0;
        return alive;
    }
    size_t Count() const { return textures.size() + 1; }
};

class CameraTextureThreads : public CameraFixture
{
protected:
    void SetUp() override
    {
        CameraFixture::SetUp();
        ASSERT_TRUE(orvex::test::MakeTestGLContextCurrent());
        const PLPlatformContext context = {nullptr, kPLRenderingGLES2};
        PLSetPlatformContext(&context);
        m_Shared = orvex::gfx::EAGLContext::Create(3, orvex::test::GetTestEAGLContext()->GetSharegroup());
        ASSERT_NE(m_Shared, nullptr);

        const uintptr_t handle = OpenBack();
        ASSERT_NE(handle, 0u);
        ASSERT_EQ(PLCameraAddCallback(handle, &Keep, &m_Kept), 0);
        CameraOf(handle).status.store(kARCameraStatusCapturing);
        for (int i = 0; i < kTextures; ++i)
        {
            m_Textures.push_back(arRenderingTextureCreateForCamera(handle, nullptr, nullptr, nullptr, nullptr, nullptr));
            ASSERT_NE(m_Textures.back(), nullptr);
        }
        VRIX::CameraInfo& camera = CameraOf(handle);
        camera.CaptureOutputDidOutputSampleBuffer(*camera.captureOutput, Sample(640, 480, 7));
        ASSERT_EQ(m_Kept.size(), 1u);
        m_Frame = m_Kept.front();
        for (ARRenderingTexture* texture : m_Textures)
        {
            ASSERT_EQ(arRenderingTextureBind(texture, m_Frame, 0), 0);
            m_Objects.emplace_back(*texture);
            ASSERT_EQ(m_Objects.back().Alive(), m_Objects.back().Count());
        }
        m_Camera = handle;
    }
    void TearDown() override
    {
        EXPECT_EQ(arRenderingTextureDestroyAll(), 0);
        for (ARCameraFrame_* frame : m_Kept)
            PLCameraReleaseFrame(frame);
        const PLPlatformContext none = {nullptr, kPLRenderingNone};
        PLSetPlatformContext(&none);
        orvex::test::MakeTestGLContextCurrent();
        CameraFixture::TearDown();
    }
    // Runs work on a thread with the shared context current.
    void OnOtherThread(const std::function<void()>& work, const std::function<void()>& meanwhile)
    {
        std::thread other([&] {
            ASSERT_TRUE(orvex::gfx::EAGLContext::SetCurrentContext(m_Shared.get()));
            work();
            glFinish();
            orvex::gfx::EAGLContext::SetCurrentContext(nullptr);
        });
        meanwhile();
        other.join();
        glFinish();
    }

    std::shared_ptr<orvex::gfx::EAGLContext> m_Shared;
    std::vector<ARCameraFrame_*> m_Kept;
    std::vector<ARRenderingTexture*> m_Textures;
    std::vector<CameraTextureGLObjects> m_Objects;
    ARCameraFrame_* m_Frame = nullptr;
    uintptr_t m_Camera = 0;
};

TEST_F(CameraTextureThreads, DestroyElsewhereLeavesGLObjectsToCollection)
{
    // The first half: destroyed while the GL thread keeps binding them (each
    // bind succeeds or fails as destroyed, never half done).
    std::atomic<int> destroyed{0};
    OnOtherThread(
        [&] {
            for (int i = 0; i < kTextures / 2; ++i)
            {
                EXPECT_EQ(arRenderingTextureDestroy(m_Textures[i]), 0);
                destroyed.store(i + 1, std::memory_order_release);
                std::this_thread::yield();
            }
        },
        [&] {
            while (destroyed.load(std::memory_order_acquire) < kTextures / 2)
                for (int i = 0; i < kTextures / 2; ++i)
                    if (arRenderingTextureBind(m_Textures[i], m_Frame, 0) != 0)
                    {
                        EXPECT_EQ(PLGetLastError(), kPLErrorFailed);
                    }
        });
    for (int i = 0; i < kTextures / 2; ++i)
    {
        EXPECT_EQ(arRenderingTextureBind(m_Textures[i], m_Frame, 0), -1);
        EXPECT_EQ(m_Objects[i].Alive(), m_Objects[i].Count()) << "texture " << i << " lost GL objects at destroy";
    }
    // The textures share one camera output, which stays while any lives.
    EXPECT_EQ(CameraOf(m_Camera).outputInfoArray.size(), 1u);

    // The second half: destroyed while the GL thread collects and binds the
    // rest. What was destroyed before a collection began is gone after it;
    // nothing goes before its collection.
    OnOtherThread(
        [&] {
            for (int i = kTextures / 2; i < kTextures; ++i)
            {
                EXPECT_EQ(arRenderingTextureDestroy(m_Textures[i]), 0);
                destroyed.store(i + 1, std::memory_order_release);
                std::this_thread::yield();
            }
        },
        [&] {
            // Before the first collection all are alive; after one, those the
            // other thread had not begun to destroy when it ended.
            int safeFrom = kTextures / 2;
            for (int before = 0; before < kTextures;)
            {
                for (int i = safeFrom; i < kTextures; ++i)
                    EXPECT_EQ(m_Objects[i].Alive(), m_Objects[i].Count()) << "texture " << i << " before collection";
                before = destroyed.load(std::memory_order_acquire);
                ASSERT_EQ(arRenderingTextureCollect(), 0);
                for (int i = 0; i < before; ++i)
                    EXPECT_EQ(m_Objects[i].Alive(), 0u) << "texture " << i << " after collection";
                safeFrom = destroyed.load(std::memory_order_acquire) + 1;
            }
        });
    EXPECT_EQ(CameraOf(m_Camera).outputInfoArray.size(), 0u);
}

TEST_F(CameraTextureThreads, DestroyingAllElsewhereTouchesNoGL)
{
    OnOtherThread([&] { EXPECT_EQ(arRenderingTextureDestroyAll(), 0); }, [] {});
    for (const CameraTextureGLObjects& objects : m_Objects)
    {
        EXPECT_EQ(objects.Alive(), objects.Count());
        glDeleteFramebuffers(1, &objects.framebuffer);
        glDeleteTextures(static_cast<GLsizei>(objects.textures.size()), objects.textures.data());
    }
    EXPECT_EQ(arRenderingTextureCollect(), 0);
}
