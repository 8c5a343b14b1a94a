// Creation, validation, the texture list, collection, uploads and the bind
// and draw entries of the rendering textures; the OpenGL ES 1 and 2 paths
// are in files of their own.
#include "Tracking/Platform/Textures/RenderingTexture.h"

#include <GLES2/gl2.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "Tracking/Base/KitVector.h"
#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Platform/PlatformCamera.h"
#include "Tracking/Platform/PlatformTextures.h"
#include "Tracking/Platform/Textures/RenderingTextureInternal.h"
#include "Tracking/Platform/Textures/RenderingTextureTesting.h"

using VRIX::TexturePlane;

namespace VRIX
{
// Corners run counter-clockwise from the bottom left in clip space. The texture coordinates of
// arRenderingTextureCoordinates follow the same corner order, so changing one means changing the
// other.
const float kQuadPositions[12] = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
// Two triangles, 0-1-2 and 2-3-0, share the diagonal from corner 0 to corner 2.
const uint8_t kQuadIndices[6] = {0, 1, 2, 2, 3, 0};
}

namespace
{
// The list lock comes before any texture's mutex.
PLMutex* ListLock()
{
    // Made on the first call; the language runs this initialisation once even when two threads
    // arrive together.
    static PLMutex* lock = PLMutexCreate();
    return lock;
}

VRIX::KitVector<ARRenderingTexture*>& Textures()
{
    // Held through a pointer so that no destructor runs at program exit; the list stays usable by
    // code that runs late. Callers hold the list lock around its use.
    static auto* textures = new VRIX::KitVector<ARRenderingTexture*>();
    return *textures;
}

int32_t RenderingInterface()
{
    const PLPlatformContext* context = PLGetPlatformContext();
    return context != nullptr ? context->renderingInterface : kPLRenderingNone;
}

bool IsGLES1()
{
    return RenderingInterface() == kPLRenderingGLES1;
}

bool IsSupportedInterface()
{
    const int32_t api = RenderingInterface();
    return api == kPLRenderingGLES1 || api == kPLRenderingGLES2;
}

int Fail(int32_t code)
{
    PLSetLastError(code);
    return -1;
}

// The interface is tested first, so without a GL interface even a null texture reports
// kPLErrorFailed, not kPLErrorInvalidHandle. The flag is read from the texture itself, so the
// pointer must still be allocated: a texture that has been collected cannot be recognised here.
int Validate(const ARRenderingTexture* texture)
{
    if (!IsSupportedInterface())
        return Fail(kPLErrorFailed);
    if (texture == nullptr)
        return Fail(kPLErrorInvalidHandle);
    if (texture->destroyRequested.load(std::memory_order_acquire) != 0)
        return Fail(kPLErrorFailed);
    return 0;
}

}

int VRIX::ValidateTexture(const ARRenderingTexture* texture)
{
    return Validate(texture);
}

namespace
{
// Errors left by earlier calls must not count as ours.
void ClearGLErrors()
{
    // The count bounds the loop in case glGetError keeps answering with an error, as it may
    // without a current context.
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i)
    {
    }
}

// The type decides before the format: GL_RGB takes 2 bytes as 5-6-5 but 3 as unsigned bytes.
// UploadPlane derives its row length and bounds check from this, so a new format needs a matching
// case.
uint32_t BytesPerPixel(uint32_t glFormat, uint32_t glType)
{
    if (glType != GL_UNSIGNED_BYTE)
        return 2;  // the packed 16-bit types
    switch (glFormat)
    {
    case GL_LUMINANCE:
        return 1;
    case GL_LUMINANCE_ALPHA:
        return 2;
    case GL_RGB:
        return 3;
    default:
        return 4;
    }
}

// Reserves storage at the texture size without pixels and leaves the plane bound. The clamping and
// the filters without mipmaps matter: OpenGL ES 2 treats a texture whose size is not a power of
// two as incomplete under repeat wrapping or mipmap filtering, and the default minifying filter
// wants mipmaps.
bool AllocatePlane(const TexturePlane& plane)
{
    if (IsGLES1())
        VRIX::EnableTexturingGLES1();
    ClearGLErrors();
    glBindTexture(GL_TEXTURE_2D, plane.name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(plane.glFormat), static_cast<GLsizei>(plane.textureWidth),
                 static_cast<GLsizei>(plane.textureHeight), 0, plane.glFormat, plane.glType, nullptr);
    return glGetError() == GL_NO_ERROR;
}

// The name stays 0 when GL generates none.
uint32_t GenerateTexture()
{
    GLuint name = 0;
    glGenTextures(1, &name);
    return name;
}

// Frees a texture that never joined the list or left it: its generated GL
// objects only when GL may be touched.
void FreeTexture(ARRenderingTexture* texture, bool touchGL)
{
    // Without GL the names are simply dropped and only the program's record is freed. A name
    // supplied by the caller is not deleted on either path, because its ownership flag is off.
    if (touchGL)
    {
        for (uint32_t i = 0; i < texture->planeCount; ++i)
            if (texture->planes[i].ownsTexture && texture->planes[i].name != 0)
                glDeleteTextures(1, &texture->planes[i].name);
        if (texture->ownsTarget != 0 && texture->target.name != 0)
            glDeleteTextures(1, &texture->target.name);
        if (texture->framebuffer != 0)
            VRIX::DeleteFramebufferGLES2(texture->framebuffer);
        VRIX::DestroyProgramGLES2(texture->program);
    }
    else
        delete texture->program;
    texture->program = nullptr;
    // Must not be locked here: the collecting functions unlock it before they call.
    if (texture->mutex != nullptr)
        PLMutexDestroy(texture->mutex);
    delete texture;
}

// One image dimension from the camera's and the scale; 0 when out of range.
uint32_t ScaledSize(int32_t size, const float* scale, int axis)
{
    // The product is cut, not rounded, and computed in double. A float scale of 0.7 is slightly
    // below 0.7, so 640 gives 447.99999 and hence 447. A result below 1, above 65536 or not a
    // number gives 0, which SizeTexture turns into a failure.
    const double value = scale != nullptr ? std::trunc(static_cast<double>(scale[axis]) * size) : size;
    return value >= 1 && value <= 65536 ? static_cast<uint32_t>(value) : 0;
}

void SetPlaneMax(TexturePlane& plane)
{
    // The share of the texture the image fills: 640 x 480 inside 1024 x 512 gives 0.625 and
    // 0.9375. The texture sizes must not be 0.
    plane.maxU = static_cast<float>(plane.imageWidth) / static_cast<float>(plane.textureWidth);
    plane.maxV = static_cast<float>(plane.imageHeight) / static_cast<float>(plane.textureHeight);
}

// The flag is cleared before the texture becomes reachable through the list, so
// arRenderingTextureCollect cannot pick up a texture that was just added.
void Append(ARRenderingTexture* texture)
{
    texture->destroyRequested.store(0, std::memory_order_release);
    PLMutexLock(ListLock());
    Textures().pushBack(texture);
    PLMutexUnlock(ListLock());
}

// A new texture with its mutex and exact-size flag (null when the mutex
// cannot be had).
ARRenderingTexture* NewTexture(const int32_t* exactSize)
{
    auto* texture = new ARRenderingTexture();
    texture->mutex = PLMutexCreate();
    if (texture->mutex == nullptr)
    {
        delete texture;
        return nullptr;
    }
    // A null pointer means the flag is off, which selects power-of-two sizes in SizeTexture.
    texture->exactSize = exactSize != nullptr ? *exactSize : 0;
    return texture;
}

// The texture size (given, the image's with the exact-size flag, else powers
// of two) and the maximum coordinates; false when a size is 0.
bool SizeTexture(ARRenderingTexture& texture, const uint32_t* given)
{
    // Needs the image size set beforehand. A given size wins over the exact-size flag.
    if (given != nullptr)
    {
        texture.textureWidth = given[0];
        texture.textureHeight = given[1];
    }
    else if (texture.exactSize != 0)
    {
        texture.textureWidth = texture.imageWidth;
        texture.textureHeight = texture.imageHeight;
    }
    else
    {
        // An image of 640 x 480 gets a texture of 1024 x 512; a side above 65536 gives 0 and is
        // refused below.
        texture.textureWidth = arRenderingTexturePowerOfTwo(texture.imageWidth);
        texture.textureHeight = arRenderingTexturePowerOfTwo(texture.imageHeight);
    }
    // Tested before the divisions, which would otherwise divide by zero.
    if (texture.imageWidth == 0 || texture.imageHeight == 0 || texture.textureWidth == 0 ||
        texture.textureHeight == 0)
        return false;
    texture.maxU = static_cast<float>(texture.imageWidth) / static_cast<float>(texture.textureWidth);
    texture.maxV = static_cast<float>(texture.imageHeight) / static_cast<float>(texture.textureHeight);
    return true;
}

// The one plane of an RGB-type texture: unit 0, the texture's sizes (the
// output size as its image) and the GL format of the kit format.
TexturePlane& SinglePlane(ARRenderingTexture& texture, uint32_t format)
{
    // Copies the texture's sizes and maximum coordinates, so SizeTexture has to run first. The
    // returned reference points into the texture and lives as long as it does.
    TexturePlane& plane = texture.planes[0];
    plane.unit = 0;
    plane.textureWidth = texture.textureWidth;
    plane.textureHeight = texture.textureHeight;
    plane.imageWidth = texture.outputWidth;
    plane.imageHeight = texture.outputHeight;
    arRenderingTextureGLFormat(format, &plane.glFormat, &plane.glType);
    plane.maxU = texture.maxU;
    plane.maxV = texture.maxV;
    texture.planeCount = 1;
    return plane;
}

// Works in order: camera mode, sizes, formats, planes, camera output, list. A texture enters the
// list after the last step has succeeded, so other threads walking the list do not meet an
// unfinished one. Null for format, scale, size, name or flag selects the default.
ARRenderingTexture* CreateCameraTexture(uintptr_t camera, const uint32_t* textureName, const float* scale,
                                        const uint32_t* format, const uint32_t* textureSize, const int32_t* exactSize,
                                        bool addOutput)
{
    if (!IsSupportedInterface())
    {
        PLSetLastError(kPLErrorFailed);
        return nullptr;
    }
    PLCaptureMode mode = {};
    if (PLCameraGetCaptureMode(camera, &mode) != 0)
    {
        PLSetLastError(kPLErrorInvalidArgument);
        return nullptr;
    }
    if (mode.width <= 0 || mode.height <= 0)
    {
        PLSetLastError(kPLErrorFailed);
        return nullptr;
    }
    ARRenderingTexture* texture = NewTexture(exactSize);
    if (texture == nullptr)
        return nullptr;
    const bool gles2 = !IsGLES1();
    // The output size is also what FindTextureImage compares frame images with, so it has to equal
    // the size the camera delivers for this scale.
    texture->imageWidth = texture->outputWidth = ScaledSize(mode.width, scale, 0);
    texture->imageHeight = texture->outputHeight = ScaledSize(mode.height, scale, 1);

    const uint32_t requested = format != nullptr ? *format : VRIX::kPixelFormatNone;
    if (requested == VRIX::kPixelFormatNone || VRIX::IsBiPlanarYuv(requested))
    {
        // NV21 is converted like NV12 (its chroma pairs read the other way).
        texture->format = VRIX::kPixelFormatRGB565;
        // The fixed-function path has no shader to convert YUV, so there the camera is asked for
        // RGB565 directly. With OpenGL ES 2, no format or NV12 leads to NV12, and NV21 stays NV21;
        // the converted result is RGB565 in these cases.
        texture->cameraFormat = !gles2                                 ? VRIX::kPixelFormatRGB565
                                : requested == VRIX::kPixelFormatNV21 ? VRIX::kPixelFormatNV21
                                                                      : VRIX::kPixelFormatNV12;
    }
    else
        texture->format = texture->cameraFormat = requested;

    // From here a failure is carried in this flag, so that one place below frees whatever has been
    // made so far.
    bool made = SizeTexture(*texture, textureSize);
    // No image index is remembered yet; see FindTextureImage.
    texture->cachedImage = -1;
    // A name of 0 is no GL texture, so it counts as not given.
    const bool givenName = textureName != nullptr && *textureName != 0;

    // Reached under OpenGL ES 2 alone, as the choice above turns bi-planar requests into RGB565
    // for OpenGL ES 1.
    if (made && VRIX::IsBiPlanarYuv(texture->cameraFormat))
    {
        // Luma as a grey plane, then the chroma pairs at half size.
        TexturePlane& luma = SinglePlane(*texture, VRIX::kPixelFormatGrayscale);
        // For a 640 x 480 image in a 1024 x 512 texture, luma keeps these sizes and chroma has 320
        // x 240 in 512 x 256, each chroma texel holding one pair of bytes.
        TexturePlane& chroma = texture->planes[1];
        chroma.unit = 1;
        chroma.textureWidth = texture->textureWidth / 2;
        chroma.textureHeight = texture->textureHeight / 2;
        chroma.imageWidth = texture->outputWidth / 2;
        chroma.imageHeight = texture->outputHeight / 2;
        chroma.glFormat = GL_LUMINANCE_ALPHA;
        chroma.glType = GL_UNSIGNED_BYTE;
        // The divisor is the half width plus one, not the chroma texture's.
        chroma.maxU = static_cast<float>(texture->imageWidth / 2) / static_cast<float>(texture->textureWidth / 2 + 1);
        // With an image height of 480 in a texture of 512 this is 240 / 257, about 0.934, a little
        // under the 0.9375 of the luma plane.
        chroma.maxV =
            static_cast<float>(texture->imageHeight / 2) / static_cast<float>(texture->textureHeight / 2 + 1);
        texture->planeCount = 2;
        // Name and ownership are set before the allocation is tried, so FreeTexture also deletes a
        // plane whose allocation failed.
        for (TexturePlane* plane : {&luma, &chroma})
        {
            plane->name = GenerateTexture();
            plane->ownsTexture = true;
            made = made && AllocatePlane(*plane);
        }
        // The converted picture is drawn into this texture through the framebuffer. A name given
        // by the caller goes here, not to the planes, because this is the texture that ends up
        // holding RGB565.
        TexturePlane& target = texture->target;
        target.textureWidth = luma.textureWidth;
        target.textureHeight = luma.textureHeight;
        target.imageWidth = luma.imageWidth;
        target.imageHeight = luma.imageHeight;
        arRenderingTextureGLFormat(texture->format, &target.glFormat, &target.glType);
        target.name = givenName ? *textureName : GenerateTexture();
        texture->ownsTarget = givenName ? 0 : 1;
        SetPlaneMax(target);
        // Evaluated left to right: the target needs storage before a framebuffer can be complete
        // with it.
        made = made && AllocatePlane(target) && VRIX::MakeFramebufferGLES2(*texture);
    }
    else if (made)
    {
        TexturePlane& plane = SinglePlane(*texture, texture->cameraFormat);
        plane.name = givenName ? *textureName : GenerateTexture();
        // The caller keeps ownership of its texture name, though AllocatePlane gives that texture
        // new storage and parameters.
        plane.ownsTexture = !givenName;
        made = AllocatePlane(plane);
    }
    if (made && addOutput)
    {
        const float unit[2] = {1, 1};
        // Comes last among the steps that can fail: FreeTexture does not remove a camera output,
        // and after a failure here there is none to remove.
        texture->output = PLCameraAddOutput(camera, scale != nullptr ? scale : unit, &texture->cameraFormat);
        made = texture->output != nullptr;
    }
    if (!made)
    {
        FreeTexture(texture, true);
        PLSetLastError(kPLErrorFailed);
        return nullptr;
    }
    // From here on the texture is freed through the list, by arRenderingTextureCollect or
    // arRenderingTextureDestroyAll.
    Append(texture);
    return texture;
}

// The bind path of RGB565 camera textures: one upload per frame index.
int BindRgb(ARRenderingTexture& texture, const ARCameraFrame_& frame, uint32_t unit)
{
    // Runs with the texture and the frame's list locked by LockForFrame. On success the plane
    // stays bound to the requested unit for the caller's own drawing; on failure the unit is left
    // with no texture.
    TexturePlane& plane = texture.planes[0];
    if (IsGLES1())
    {
        VRIX::EnableTexturingGLES1();
        VRIX::ClientActiveTextureGLES1(plane.unit);
    }
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, plane.name);
    const ARImageBuffer_* image = VRIX::FindTextureImage(texture, frame);
    if (image == nullptr)
    {
        glBindTexture(GL_TEXTURE_2D, 0);
        return Fail(kPLErrorFailed);
    }
    // Binding the same frame again skips the upload, as the texture already holds its pixels. The
    // separate flag is needed because a first frame could carry the very index the field starts
    // with.
    const uint32_t index = static_cast<uint32_t>(frame.frameIndex);
    if (texture.uploadedAny && index == texture.lastUploadedFrame)
        return 0;
    VRIX::AssignPlanePixels(texture, *image);
    if (!VRIX::UploadPlane(texture, plane, *image, plane.pixels))
    {
        glBindTexture(GL_TEXTURE_2D, 0);
        return Fail(kPLErrorFailed);
    }
    // Noted after the upload has worked, so a failed one is tried again at the next bind of the
    // same frame.
    texture.lastUploadedFrame = index;
    texture.uploadedAny = true;
    return 0;
}

// Locks the texture and the frame's list after validation; -1 with the
// error set (nothing held) on failure.
int LockForFrame(ARRenderingTexture* texture, ARCameraFrame_* frame)
{
    // The texture's mutex comes before the frame's list, and UnlockForFrame releases them in
    // reverse. Other code that needs both must keep this order, or two threads can block each
    // other.
    if (frame == nullptr)
        return Fail(kPLErrorInvalidArgument);
    if (Validate(texture) != 0)
        return -1;
    if (PLMutexLock(texture->mutex) != 0)
        return Fail(kPLErrorFailed);
    if (PLCameraLockFrameList(frame, true) != 0)
    {
        PLMutexUnlock(texture->mutex);
        return Fail(kPLErrorFailed);
    }
    return 0;
}

void UnlockForFrame(ARRenderingTexture* texture, ARCameraFrame_* frame)
{
    PLCameraLockFrameList(frame, false);
    PLMutexUnlock(texture->mutex);
}
}

namespace VRIX
{
bool IsBiPlanarYuv(uint32_t format)
{
    return format == VRIX::kPixelFormatNV12 || format == VRIX::kPixelFormatNV21;
}

const ARImageBuffer_* FindTextureImage(ARRenderingTexture& texture, const ARCameraFrame_& frame)
{
    // Format and both dimensions have to agree, since one frame can carry images for several
    // outputs.
    auto matches = [&](const ARImageBuffer_* image) {
        return image != nullptr && image->format == texture.cameraFormat &&
               static_cast<uint32_t>(image->width) == texture.outputWidth &&
               static_cast<uint32_t>(image->height) == texture.outputHeight;
    };
    if (frame.images == nullptr)
        return nullptr;
    // The remembered index is a hint for speed: it is checked against this frame's count and image
    // again, because another frame may order its images differently. If it no longer fits, the
    // whole list is searched and the index renewed.
    if (texture.cachedImage >= 0 && static_cast<uint32_t>(texture.cachedImage) < frame.imageCount &&
        matches(frame.images[texture.cachedImage]))
        return frame.images[texture.cachedImage];
    for (uint32_t i = 0; i < frame.imageCount; ++i)
        if (matches(frame.images[i]))
        {
            texture.cachedImage = static_cast<int32_t>(i);
            return frame.images[i];
        }
    return nullptr;
}

// The pointers lead into the frame's image, so they are good while the frame's list is locked;
// bind and render assign them anew.
void AssignPlanePixels(ARRenderingTexture& texture, const ARImageBuffer_& image)
{
    for (uint32_t i = 0; i < texture.planeCount; ++i)
        texture.planes[i].pixels = image.pixels;
    // Bi-planar images are packed: the chroma pairs follow the luma.
    if (IsBiPlanarYuv(texture.cameraFormat) && texture.planeCount == 2 && image.pixels != nullptr)
        texture.planes[1].pixels =
            static_cast<const uint8_t*>(image.pixels) + static_cast<uint64_t>(image.width) * image.height;
}

// Uploads one plane to the texture currently bound, which the caller must have arranged. It
// returns false before touching GL when the sizes or the buffer do not fit.
bool UploadPlane(const ARRenderingTexture& texture, TexturePlane& plane, const ARImageBuffer_& image,
                 const void* pixels)
{
    if (pixels == nullptr || image.pixels == nullptr || image.width <= 0 || image.height <= 0)
        return false;
    const uint32_t width = static_cast<uint32_t>(image.width), height = static_cast<uint32_t>(image.height);
    // A plane covers the whole image or, as chroma does, half of it each way. Halves are cut: an
    // image 641 wide has chroma rows of 320 pairs.
    const bool full = plane.imageWidth == width && plane.imageHeight == height;
    const bool half = plane.imageWidth == width / 2 && plane.imageHeight == height / 2;
    if (!full && !half)
        return false;
    // The rows must lie inside the image's buffer.
    const uint64_t rowBytes = static_cast<uint64_t>(plane.imageWidth) * BytesPerPixel(plane.glFormat, plane.glType);
    // A bi-planar image's stride counts 12 bits a pixel, not its rows' bytes:
    // its planes are packed.
    const uint64_t stride = !IsBiPlanarYuv(image.format) && image.stride > rowBytes ? image.stride : rowBytes;
    // A pointer before the buffer's start gives a negative difference, which becomes a huge
    // unsigned number and fails the next check.
    const uint64_t offset =
        static_cast<uint64_t>(static_cast<const uint8_t*>(pixels) - static_cast<const uint8_t*>(image.pixels));
    // The last row needs its bytes but not its padding: RGB565 at 640 x 480 with a stride of 1344
    // needs 1344 * 479 + 1280 = 645056 bytes. Testing for a height of 0 and an excessive offset
    // first keeps both subtractions from wrapping around.
    if (plane.imageHeight == 0 || rowBytes == 0 || offset > image.bufferSize ||
        stride * (plane.imageHeight - 1) + rowBytes > image.bufferSize - offset)
        return false;
    ClearGLErrors();
    // The default alignment of 4 would make GL expect padding: a grey row of 321 bytes would be
    // read as 324 and shear the picture.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const auto w = static_cast<GLsizei>(plane.imageWidth), h = static_cast<GLsizei>(plane.imageHeight);
    if (stride == rowBytes)
    {
        // With the exact-size flag the storage is defined anew at the image size. Otherwise the
        // image fills the corner at (0, 0) of the larger texture, and the maximum coordinates keep
        // the rest out of view.
        if (texture.exactSize != 0)
            glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(plane.glFormat), w, h, 0, plane.glFormat, plane.glType,
                         pixels);
        else
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, plane.glFormat, plane.glType, pixels);
    }
    else
    {
        // Padded rows go one by one (OpenGL ES 2 has no row length).
        if (texture.exactSize != 0)
            glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(plane.glFormat), w, h, 0, plane.glFormat, plane.glType,
                         nullptr);
        // The pointer moves by the padded stride while GL reads one row's worth of pixels, so the
        // padding is left out.
        for (GLsizei row = 0; row < h; ++row)
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, row, w, 1, plane.glFormat, plane.glType,
                            static_cast<const uint8_t*>(pixels) + stride * static_cast<uint64_t>(row));
    }
    // A sampler of -1 marks a plane without one; the fixed-function path has no samplers.
    if (!IsGLES1() && plane.sampler != -1)
        SetSamplerGLES2(plane.sampler, plane.unit);
    // Speaks for the calls made here, since older errors were cleared before them.
    return glGetError() == GL_NO_ERROR;
}
}

// Rounds up: 640 gives 1024, 512 stays 512, 0 and 1 give 1, and 65537 gives 0 for "too large". The
// limit also keeps the shift from overflowing.
uint32_t arRenderingTexturePowerOfTwo(uint32_t n)
{
    if (n < 2)
        return 1;
    if (n > 65536)
        return 0;
    uint32_t power = 1;
    while (power < n)
        power <<= 1;
    return power;
}

// Either result pointer may be null. A format outside the table gives GL_INVALID_ENUM twice, which
// glTexImage2D rejects, so AllocatePlane fails and the creation with it.
void arRenderingTextureGLFormat(uint32_t format, uint32_t* glFormat, uint32_t* glType)
{
    struct Row
    {
        uint32_t kit;
        uint32_t format;
        uint32_t type;
    };
    static const Row kRows[] = {
        {VRIX::kPixelFormatGrayscale, GL_LUMINANCE, GL_UNSIGNED_BYTE},
        {VRIX::kPixelFormatRGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5},
        {VRIX::kPixelFormatRGB888, GL_RGB, GL_UNSIGNED_BYTE},
        {VRIX::kPixelFormatRGB8888, GL_RGBA, GL_UNSIGNED_BYTE},
        {VRIX::kPixelFormatRGB5551, GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1},
        {VRIX::kPixelFormatRGB4444, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4},
    };
    Row found = {format, GL_INVALID_ENUM, GL_INVALID_ENUM};
    for (const Row& row : kRows)
        if (row.kit == format)
            found = row;
    if (glFormat != nullptr)
        *glFormat = found.format;
    if (glType != nullptr)
        *glType = found.type;
}

// Writes u and v for four corners in the order of kQuadPositions. An unknown orientation returns
// false and leaves out untouched.
bool arRenderingTextureCoordinates(int32_t orientation, uint32_t mirror, float maxU, float maxV, float out[8])
{
    // Per code, which corners take the maximum u and v (bit i: corner i).
    struct Pattern
    {
        int32_t code;
        uint8_t fullU;
        uint8_t fullV;
    };
    // Traced for orientation 0: 0x6 gives the maximum u to corners 1 and 2, and 0x3 the maximum v
    // to corners 0 and 1. The corners become (0, V), (U, V), (U, 0), (0, 0), so image row 0
    // appears at the top of the quad.
    static const Pattern kPatterns[4] = {
        {kARTextureOrientation90, 0x3, 0x9},
        {kARTextureOrientation270, 0xC, 0x6},
        {kARTextureOrientation0, 0x6, 0x3},
        {kARTextureOrientation180, 0x9, 0xC},
    };
    const Pattern* pattern = nullptr;
    for (const Pattern& candidate : kPatterns)
        if (candidate.code == orientation)
            pattern = &candidate;
    if (pattern == nullptr)
        return false;
    for (int corner = 0; corner < 4; ++corner)
    {
        out[2 * corner] = (pattern->fullU >> corner) & 1 ? maxU : 0.0f;
        out[2 * corner + 1] = (pattern->fullV >> corner) & 1 ? maxV : 0.0f;
    }
    // After a quarter turn v changes from left to right and u from bottom to top, so the mirrors
    // have to swap the other coordinate. For orientation 90 the maximum v lies on corners 0 and 3,
    // the left side.
    const bool quarter = orientation == kARTextureOrientation90 || orientation == kARTextureOrientation270;
    // Compared with the full value, so a flag made of several bits counts when they are all set.
    const bool horizontal = (mirror & kARTextureMirrorHorizontal) == kARTextureMirrorHorizontal;
    const bool vertical = (mirror & kARTextureMirrorVertical) == kARTextureMirrorVertical;
    // u of corner i is out[2i], v is out[2i + 1].
    auto swapU = [&](int a, int b) { std::swap(out[2 * a], out[2 * b]); };
    auto swapV = [&](int a, int b) { std::swap(out[2 * a + 1], out[2 * b + 1]); };
    if (quarter)
    {
        // Corners 0 and 1 are the bottom edge, 3 and 2 the top edge; swapping within each edge
        // mirrors left and right.
        if (horizontal)
            swapV(0, 1), swapV(3, 2);
        if (vertical)
            swapU(1, 2), swapU(0, 3);
    }
    else
    {
        if (horizontal)
            swapU(0, 1), swapU(3, 2);
        // Swaps within the left edge, then within the right one. With both mirrors set the two
        // steps add up to a half turn.
        if (vertical)
            swapV(0, 3), swapV(1, 2);
    }
    return true;
}

ARRenderingTexture* arRenderingTextureCreateForCamera(uintptr_t camera, const uint32_t* textureName,
                                                      const float* scale, const uint32_t* format,
                                                      const uint32_t* textureSize, const int32_t* exactSize)
{
    return CreateCameraTexture(camera, textureName, scale, format, textureSize, exactSize, true);
}

ARRenderingTexture* arRenderingTextureCreateWithoutOutputForTests(uintptr_t camera, const float* scale,
                                                                  const uint32_t* format,
                                                                  const int32_t* exactSize)
{
    return CreateCameraTexture(camera, nullptr, scale, format, nullptr, exactSize, false);
}

// Copies the pixels into GL before returning, so the image need not outlive the call. There is no
// camera output; the texture is listed and destroyed like a camera texture.
ARRenderingTexture* arRenderingTextureCreateFromImage(const ARImageBuffer_* image, const int32_t* exactSize)
{
    if (!IsSupportedInterface())
    {
        PLSetLastError(kPLErrorFailed);
        return nullptr;
    }
    if (image == nullptr || image->pixels == nullptr || image->width <= 0 || image->height <= 0 ||
        image->width > 65536 || image->height > 65536)
    {
        PLSetLastError(kPLErrorInvalidArgument);
        return nullptr;
    }
    ARRenderingTexture* texture = NewTexture(exactSize);
    if (texture == nullptr)
        return nullptr;
    texture->imageWidth = texture->outputWidth = static_cast<uint32_t>(image->width);
    texture->imageHeight = texture->outputHeight = static_cast<uint32_t>(image->height);
    texture->format = texture->cameraFormat = image->format;
    // The result can be ignored: the checks above keep both sides between 1 and 65536, for which
    // neither sizing rule gives 0.
    SizeTexture(*texture, nullptr);
    TexturePlane& plane = SinglePlane(*texture, image->format);
    plane.name = GenerateTexture();
    plane.ownsTexture = true;
    texture->ownsTarget = 1;
    // The allocation leaves the plane bound, which the upload right after it relies on.
    if (!AllocatePlane(plane) || !VRIX::UploadPlane(*texture, plane, *image, image->pixels))
    {
        FreeTexture(texture, true);
        PLSetLastError(kPLErrorFailed);
        return nullptr;
    }
    Append(texture);
    return texture;
}

// Asks GL whether it knows at least one plane's name, so the calling thread needs the GL context
// current. Being false for a texture marked for destruction also sets the last error, through
// Validate.
bool arRenderingTextureIsValid(ARRenderingTexture* texture)
{
    if (Validate(texture) != 0 || PLMutexLock(texture->mutex) != 0)
        return false;
    bool valid = false;
    for (uint32_t i = 0; i < texture->planeCount; ++i)
        valid = valid || (texture->planes[i].name != 0 && glIsTexture(texture->planes[i].name) == GL_TRUE);
    PLMutexUnlock(texture->mutex);
    return valid;
}

int arRenderingTextureGetInfo(ARRenderingTexture* texture, ARRenderingTextureInfo* info)
{
    if (Validate(texture) != 0)
        return -1;
    if (info == nullptr)
        return Fail(kPLErrorInvalidArgument);
    // Read without the mutex: these fields get their values while the texture is being created,
    // before it is handed out.
    info->textureWidth = texture->textureWidth;
    info->textureHeight = texture->textureHeight;
    info->imageWidth = texture->imageWidth;
    info->imageHeight = texture->imageHeight;
    info->format = texture->format;
    info->exactSize = texture->exactSize;
    return 0;
}

int arRenderingTextureGetCoordinates(ARRenderingTexture* texture, float out[8])
{
    if (Validate(texture) != 0)
        return -1;
    // The null test comes first, so a null out takes no lock; the same test then picks the error
    // code.
    if (out == nullptr || PLMutexLock(texture->mutex) != 0)
        return Fail(out == nullptr ? kPLErrorInvalidArgument : kPLErrorFailed);
    // Copied under the mutex because bind and render rewrite all eight values.
    std::copy(texture->coordinates, texture->coordinates + 8, out);
    PLMutexUnlock(texture->mutex);
    return 0;
}

// Marks the texture and leaves its memory and GL objects to arRenderingTextureCollect, so this
// call itself makes no GL calls. A second call before the collection fails in Validate.
int arRenderingTextureDestroy(ARRenderingTexture* texture)
{
    if (Validate(texture) != 0)
        return -1;
    if (PLMutexLock(texture->mutex) != 0)
        return Fail(kPLErrorFailed);
    // The output goes before the flag is raised, as FreeTexture does not remove it later.
    if (texture->output != nullptr)
    {
        PLCameraRemoveOutput(texture->output);
        texture->output = nullptr;
    }
    texture->destroyRequested.store(1, std::memory_order_release);
    PLMutexUnlock(texture->mutex);
    return 0;
}

// Deletes GL objects, so it belongs on the thread where the GL context is current. The list stays
// locked for the whole pass, with the texture mutexes taken inside it.
int arRenderingTextureCollect()
{
    PLMutexLock(ListLock());
    VRIX::KitVector<ARRenderingTexture*>& textures = Textures();
    // The index moves on for textures that stay; after an erase the next texture has moved into
    // the same place.
    for (uint64_t i = 0; i < textures.size();)
    {
        ARRenderingTexture* texture = textures[i];
        if (texture->destroyRequested.load(std::memory_order_acquire) == 0)
        {
            ++i;
            continue;
        }
        // Taking the mutex waits for a bind or draw still using the texture. On failure the
        // textures freed so far stay freed, and the marked ones left are met again by the next
        // call.
        if (PLMutexLock(texture->mutex) != 0)
        {
            PLMutexUnlock(ListLock());
            return Fail(kPLErrorFailed);
        }
        textures.erase(i);
        // Unlocked before FreeTexture destroys the mutex along with the texture.
        PLMutexUnlock(texture->mutex);
        FreeTexture(texture, true);
    }
    PLMutexUnlock(ListLock());
    return 0;
}

// Empties the list whether or not destruction was requested and makes no GL calls, so it can run
// without a current context. The GL names are not deleted by this path.
int arRenderingTextureDestroyAll()
{
    PLMutexLock(ListLock());
    VRIX::KitVector<ARRenderingTexture*>& textures = Textures();
    int result = 0;
    while (!textures.empty())
    {
        ARRenderingTexture* texture = textures.back();
        // Taken off the list before the lock is tried, so a mutex that fails cannot keep the loop
        // going; the result still becomes -1.
        textures.erase(textures.size() - 1);
        if (PLMutexLock(texture->mutex) != 0)
        {
            result = Fail(kPLErrorFailed);
            continue;
        }
        PLMutexUnlock(texture->mutex);
        FreeTexture(texture, false);
    }
    PLMutexUnlock(ListLock());
    return result;
}

int arRenderingTextureBind(ARRenderingTexture* texture, ARCameraFrame_* frame, uint32_t unit)
{
    PLStopwatch* stopwatch = PLCameraTextureBindStopwatch();
    PLStopwatchStart(stopwatch);
    if (LockForFrame(texture, frame) != 0)
        return -1;
    // Orientation 0 is a known code, so the result needs no check.
    arRenderingTextureCoordinates(kARTextureOrientation0, kARTextureMirrorNone, texture->maxU, texture->maxV,
                                  texture->coordinates);
    // Flipped vertically: image row 0 lands on the target's bottom row.
    std::swap(texture->coordinates[1], texture->coordinates[7]);
    // The two swaps turn (0, V), (U, V), (U, 0), (0, 0) into (0, 0), (U, 0), (U, V), (0, V), with
    // U and V the maximum coordinates. BindYuvGLES2 runs after this, when the coordinates are in
    // place.
    std::swap(texture->coordinates[3], texture->coordinates[5]);
    int result;
    // Bi-planar frames take the OpenGL ES 2 path and RGB565 goes up directly; a texture created
    // with another camera format cannot be bound and fails here.
    if (VRIX::IsBiPlanarYuv(texture->cameraFormat) && !IsGLES1())
        result = VRIX::BindYuvGLES2(*texture, *frame, unit);
    else if (texture->cameraFormat == VRIX::kPixelFormatRGB565)
        result = BindRgb(*texture, *frame, unit);
    else
        result = Fail(kPLErrorFailed);
    PLPerfRecordTimer("TextureBindTime", stopwatch, 0);
    UnlockForFrame(texture, frame);
    return result;
}

int arRenderingTextureRenderOrthoQuad(ARRenderingTexture* texture, ARCameraFrame_* frame, int32_t orientation,
                                      uint32_t mirror, int32_t x, int32_t y, int32_t width, int32_t height)
{
    PLStopwatch* stopwatch = PLCameraTextureRenderStopwatch();
    PLStopwatchStart(stopwatch);
    if (LockForFrame(texture, frame) != 0)
        return -1;
    // Once the locks are held, the exits below go through this, so an added early return must do
    // so too or both locks stay taken.
    auto finish = [&](int result) {
        UnlockForFrame(texture, frame);
        PLPerfRecordTimer("TextureRenderTime", stopwatch, 0);
        return result;
    };
    // The front camera is mounted the other way round.
    PLCameraRecord record = {};
    // A camera mounted at 270 degrees exchanges the two quarter turns, while 0 and 180 stay as
    // given. When the camera's record cannot be read, the orientation is used unchanged.
    if (PLGetCameraInfoByHandle(frame->cameraHandle, &record) == 0 && record.rotation == 270)
    {
        if (orientation == kARTextureOrientation90)
            orientation = kARTextureOrientation270;
        else if (orientation == kARTextureOrientation270)
            orientation = kARTextureOrientation90;
    }
    if (!arRenderingTextureCoordinates(orientation, mirror, texture->maxU, texture->maxV, texture->coordinates))
        return finish(Fail(kPLErrorInvalidArgument));
    const ARImageBuffer_* image = VRIX::FindTextureImage(*texture, *frame);
    if (image == nullptr)
        return finish(Fail(kPLErrorFailed));
    // Has to follow the image search and precede the draw, since the planes may still point into
    // an earlier frame's image.
    VRIX::AssignPlanePixels(*texture, *image);
    glViewport(x, y, width, height);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    // With no buffer objects bound, GL takes vertex and index pointers as client memory and not as
    // offsets.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    const int result = IsGLES1() ? VRIX::DrawGLES1(*texture, *frame) : VRIX::DrawGLES2(*texture, *frame);
    // Unit 0 is active and the depth test on afterwards, whatever they were before the call;
    // culling stays off and the viewport keeps the new rectangle.
    glActiveTexture(GL_TEXTURE0);
    glEnable(GL_DEPTH_TEST);
    return finish(result);
}
