#pragma once

// What a font's texture change asks of the text built on it. The text mesh
// cache and the text mesh components are not built yet: these least forms
// hold nothing to flush or regenerate.
namespace TextRenderingPrivate
{
// Drops every cached text mesh: their texture coordinates are stale.
void FlushCachedTextMeshes();
// Regenerates the mesh of every live text mesh component.
void UpdateAllTextMeshes();
}
