#pragma once
#include "Runtime/GfxDevice/VertexDeclarationCache.h"

// GL has no declaration object: the layout is kept and turned into
// attribute pointers at each draw.
class VertexDeclarationGLES : public VertexDeclaration
{
public:
    ChannelInfo channels[kVertexChannelCount];
};

class VertexDeclarationCacheGLES : public VertexDeclarationCache
{
public:
    ~VertexDeclarationCacheGLES() override { Clear(); }

protected:
    VertexDeclaration* CreateDeclaration(const ChannelInfo* channels) override;
    void DestroyDeclaration(VertexDeclaration* declaration) override;
};
