#pragma once

// The skinned-mesh renderers are brought up to date once per frame, before
// rendering, while a valid graphics device renders. They come with the mesh
// subsystem; until then there is nothing to skin.
void UpdateAllSkinnedMeshes();
