#include "Runtime/TextRendering/TextMeshCache.h"

namespace TextRenderingPrivate
{
void FlushCachedTextMeshes()
{
}

void UpdateAllTextMeshes()
{
}
}
