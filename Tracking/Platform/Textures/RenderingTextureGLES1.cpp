// The OpenGL ES 1 path of the rendering textures: fixed-function texturing,
// client texture units and the draw with vertex and coordinate arrays.
#include <GLES/gl.h>

#include "Tracking/Platform/Textures/RenderingTextureInternal.h"

namespace VRIX
{
void EnableTexturingGLES1()
{
    // Fixed-function texturing is switched per unit, so this affects only the unit last chosen
    // with glActiveTexture.
    glEnable(GL_TEXTURE_2D);
}

void ClientActiveTextureGLES1(uint32_t unit)
{
    // Client units, which receive glTexCoordPointer and its enable, are selected separately from
    // glActiveTexture's units.
    glClientActiveTexture(GL_TEXTURE0 + unit);
}

int DrawGLES1(ARRenderingTexture& texture, const ARCameraFrame_& frame)
{
    const ARImageBuffer_* image = FindTextureImage(texture, frame);
    // Checked before any GL state is touched, so a frame without a matching image changes none.
    if (image == nullptr)
    {
        PLSetLastError(kPLErrorFailed);
        return -1;
    }
    glEnable(GL_TEXTURE_2D);
    glDisable(GL_LIGHTING);
    glDisable(GL_BLEND);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // With identity model-view, x and y from -1 to 1 span the whole viewport.
    glOrthof(-1, 1, -1, 1, -1, 1);
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glColor4f(1, 1, 1, 1);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    const uint32_t index = static_cast<uint32_t>(frame.frameIndex);
    // A repeated draw of frame 7 reuses its pixels; uploadedAny keeps the initial
    // lastUploadedFrame from matching a first frame.
    const bool upload = !(texture.uploadedAny && index == texture.lastUploadedFrame);
    for (uint32_t i = 0; i < texture.planeCount; ++i)
    {
        TexturePlane& plane = texture.planes[i];
        glActiveTexture(GL_TEXTURE0 + plane.unit);
        glClientActiveTexture(GL_TEXTURE0 + plane.unit);
        glBindTexture(GL_TEXTURE_2D, plane.name);
        if (upload && !UploadPlane(texture, plane, *image, plane.pixels))
        {
            glBindTexture(GL_TEXTURE_2D, 0);
            PLSetLastError(kPLErrorFailed);
            return -1;
        }
    }
    // Recorded only once all planes have succeeded, so a failure midway makes the next draw upload
    // them all again.
    if (upload)
    {
        texture.lastUploadedFrame = index;
        texture.uploadedAny = true;
    }
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, kQuadPositions);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glTexCoordPointer(2, GL_FLOAT, 0, texture.coordinates);
    // Six byte indices form two triangles; the client arrays are read during this call, so they
    // are disabled only afterwards.
    glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_BYTE, kQuadIndices);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    for (uint32_t i = 0; i < texture.planeCount; ++i)
    {
        glActiveTexture(GL_TEXTURE0 + texture.planes[i].unit);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    return 0;
}
}
