#pragma once

namespace Prismel
{
class Pass;

// What a grab pass does when it is applied: copies what has been rendered
// so far into a temporary texture and publishes it as a global texture
// property for the passes after it. An unnamed pass ("_GrabTexture") grabs
// again at every application into a fresh texture, the previous one going
// back to the pool; a named pass grabs once per name until the textures are
// released. With no current camera, or without a temporary texture, nothing
// is grabbed or published. Main thread.
void GrabScreen(const Pass& pass);
// Every grab texture back to the temporary-texture pool, and forgotten
// (camera rendering, when a camera is finished).
void ReleaseGrabTextures();
// Forgets the grab textures without giving them back (engine shutdown,
// before the pool goes).
void ResetGrabTextures();
}
