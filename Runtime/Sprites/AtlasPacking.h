#pragma once
#include <cstdint>
#include <vector>

#include "Runtime/Math/Rect.h"

class Texture2D;

// The binary-tree rectangle packer of the atlas builder: a pool of nodes
// (node 0 the root, covering the whole atlas), each a leaf or split in two.
// Resetting frees every node but a new root.
class AtlasTree
{
public:
    struct Node
    {
        int32_t left = -1;  // both -1 for a leaf
        int32_t right = -1;
        float x = 0.0f, y = 0.0f, width = 0.0f, height = 0.0f;
        bool taken = false;
    };

    void Reset(float width, float height);
    // A leaf of at least width x height plus padding, split off a free leaf
    // and taken (its index), or -1 when none fits. align4 rounds split
    // positions up to multiples of 4. Walks the tree without recursion.
    int Insert(bool align4, float width, float height, float padding);
    const Node& GetNode(int index) const { return m_Nodes[static_cast<size_t>(index)]; }
    size_t GetNodeCount() const { return m_Nodes.size(); }

private:
    std::vector<Node> m_Nodes;
    std::vector<int32_t> m_Stack;
};

// Packs the distinct textures among the inputs into atlas (sides powers of
// two up to maxAtlasSize and the device's maximum, shrinking textures when
// they do not fit), writing each input's region in normalised coordinates
// into rects (duplicates share one region, null inputs get a zero
// rectangle). DXT textures of one mip setting are copied block by block;
// others are blitted, scaled where shrunk. With upload the atlas's mip chain
// is rebuilt and it is uploaded. False when the atlas cannot be made or the
// textures never fit.
bool PackTextures(Texture2D& atlas, int maxAtlasSize, int count, Texture2D* const* textures, Rectf* rects,
                  int padding, bool upload);
// The atlas step of PackTextures over distinct, non-null textures.
bool BuildAtlas(Texture2D& atlas, int maxSize, const std::vector<Texture2D*>& textures, std::vector<Rectf>& rects,
                int padding);
// Rebuilds the atlas's mip chain (unless compressed) and uploads it.
void ApplyAtlas(Texture2D& atlas);
