#pragma once
#include <cstdint>
#include <memory>
#include <vector>

namespace orvex::gfx
{
class EAGLContext;
}

namespace orvex::test
{
// One OpenGL ES 3 context of the platform's EGL layer per test process (ES 2
// where the process is limited to it), made current on the calling thread
// and kept until the process ends. False when EGL or the context cannot be
// had.
bool MakeTestGLContextCurrent();
// The context's handle (null before MakeTestGLContextCurrent succeeded).
const void* GetTestGLContext();
// An OpenGL ES 1.1 context on the same display drawing into a pbuffer of the
// size (a complete framebuffer 0), made current on the calling thread after
// the ES 3 context is released; MakeTestGLContextCurrent switches back. One
// per size, kept until the process ends. False when it cannot be had.
bool MakeTestGLES1ContextCurrent(int width, int height);
// The context itself, for code that takes the shell's rendering context.
std::shared_ptr<orvex::gfx::EAGLContext> GetTestEAGLContext();

// An RGBA8 framebuffer object of a fixed size, bound for drawing and reading
// while it lives (the previous binding comes back afterwards).
class TestFramebuffer
{
public:
    TestFramebuffer(int width, int height);
    ~TestFramebuffer();
    TestFramebuffer(const TestFramebuffer&) = delete;
    TestFramebuffer& operator=(const TestFramebuffer&) = delete;

    bool IsComplete() const { return m_Complete; }
    void Clear(float r, float g, float b, float a);
    // The pixels of a rectangle, RGBA, bottom row first.
    std::vector<uint8_t> Read(int x, int y, int width, int height) const;

private:
    uint32_t m_Framebuffer = 0;
    uint32_t m_Renderbuffer = 0;
    int32_t m_Previous = 0;
    bool m_Complete = false;
};

// A square display of the size for a device's back buffer: an RGBA
// texture (nearest filtering) and a packed depth-stencil renderbuffer
// attached to a new framebuffer object. False when the framebuffer is not
// complete. Nothing stays bound.
struct TestDisplay
{
    uint32_t texture = 0;
    uint32_t depthStencil = 0;
    uint32_t framebuffer = 0;
};
bool MakeTestDisplay(int size, TestDisplay& display);

// The RGBA pixels of a 2D texture (bottom row first), read through a
// framebuffer it is attached to.
std::vector<uint8_t> ReadTextureRGBA(uint32_t texture, int width, int height);

// The 2D texture bound to a texture unit (unit 0 is active again after).
uint32_t BoundTexture(uint32_t unit);
}
