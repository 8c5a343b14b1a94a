#include "Runtime/Misc/UnusedAssetCollector.h"

namespace
{
// Texture, Texture2D, Mesh, TagManager, RenderTexture, Cubemap, MonoScript,
// Texture3D, AssetBundle, ResourceManager, NetworkManager, PreloadData,
// WebCamTexture, SparseTexture: exact classes, not their derived ones.
bool IsLeafClass(int classID)
{
    switch (classID)
    {
    case 27: case 28: case 43: case 78: case 84: case 89: case 115:
    case 117: case 142: case 147: case 149: case 150: case 158: case 171:
        return true;
    default:
        return false;
    }
}
}

void MarkObjectReachable(InstanceID instanceID, UnusedAssetCollector& collector)
{
    if (instanceID == 0)
        return;
    auto found = collector.loadedObjects.find(instanceID);
    if (found == collector.loadedObjects.end() || found->second.marked)
        return;
    found->second.marked = true;
    if (!IsLeafClass(found->second.classID))
        collector.pending.push_back(instanceID);
}
