/*
 * Gives tests a minimal texture with a chosen dimension and size, and a holder that allocates it,
 * gives it an instance ID and destroys it.
 */
#pragma once
#include <new>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Textures/Texture.h"

namespace orvex::test
{
// A texture of a given dimension and size, as the texture classes will be.
class ShaderTestTexture : public Texture
{
public:
    ShaderTestTexture(TextureDimension dimension, int width, int height)
        : Texture(kMemTexture, kCreateDefault), m_Dimension(dimension), m_Width(width), m_Height(height)
    {
        // The sizes are turned into floats before dividing, as integer division would give 0. A 64
        // by 32 texture gets 0.015625 and 0.03125.
        SetTexelSize(1.0f / static_cast<float>(width), 1.0f / static_cast<float>(height));
    }
    TextureDimension GetDimension() const override { return m_Dimension; }
    int GetDataWidth() const override { return m_Width; }
    int GetDataHeight() const override { return m_Height; }

private:
    TextureDimension m_Dimension;
    int m_Width;
    int m_Height;
};

// Destroyed with the holder.
struct ScopedTestTexture
{
    ShaderTestTexture* texture;
    explicit ScopedTestTexture(TextureDimension dimension = kTexDim2D, int width = 64, int height = 32)
    {
        void* memory = AllocateWithLabel(sizeof(ShaderTestTexture), 16, kMemTexture, kAllocateOptionNone, "",
                                         __LINE__);
        // The object is built in place in labelled memory, and gets its instance ID only once it
        // is constructed.
        texture = new (memory) ShaderTestTexture(dimension, width, height);
        AllocateAndAssignInstanceID(texture);
    }
    ~ScopedTestTexture() { Destroy(); }
    void Destroy()
    {
        if (texture != nullptr)
            DestroySingleObject(texture);
        // Clearing the pointer lets a test call Destroy early: the destructor then finds null and
        // does nothing.
        texture = nullptr;
    }
    // A copied holder would destroy the same texture a second time.
    ScopedTestTexture(const ScopedTestTexture&) = delete;
    ScopedTestTexture& operator=(const ScopedTestTexture&) = delete;
    ShaderTestTexture* operator->() const { return texture; }
};
}
