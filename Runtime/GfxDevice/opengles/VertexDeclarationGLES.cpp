/*
 * Allocates and frees vertex declarations, each a plain copy of a channel layout with no GL calls
 * involved.
 */
#include "Runtime/GfxDevice/opengles/VertexDeclarationGLES.h"

#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"

VertexDeclaration* VertexDeclarationCacheGLES::CreateDeclaration(const ChannelInfo* channels)
{
    VertexDeclarationGLES* declaration = ORVEX_NEW(VertexDeclarationGLES, kMemGfxDevice)();
    // Reads kVertexChannelCount entries, so channels must hold that many; the caller's array is
    // not needed afterwards.
    std::memcpy(declaration->channels, channels, sizeof(declaration->channels));
    return declaration;
}

void VertexDeclarationCacheGLES::DestroyDeclaration(VertexDeclaration* declaration)
{
    ORVEX_DELETE(static_cast<VertexDeclarationGLES*>(declaration), kMemGfxDevice);
}
