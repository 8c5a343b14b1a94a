/*
 * Keeps the camera device singleton, the images it fills per pixel format, and the logic that
 * restarts a phone camera after a resume. Camera calls split on play mode: there a WebCamImpl from
 * the scene decides success while the kit is told as well, and otherwise the kit's own result
 * counts. Init must find the webcam before the other play-mode paths can use it through
 * get_WebCam. SetFrameFormat creates an ImageImpl entry, pixel data arrives through its unmanaged
 * buffer, and GetCameraImage hands the image out once it is valid. IOSCamRecoveringHelper holds
 * its state in statics and drives Stop and Start on the same singleton.
 */
#include "Scripting/Vesprin/Runtime/CameraDevice.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Platform/ManagedRuntime/MrtMarshal.h"
#include "Platform/ManagedRuntime/MrtStringBuilder.h"
#include "Platform/ManagedRuntime/MrtText.h"
#include "Scripting/OrvexEngine/EngineServices.h"
#include "Scripting/OrvexEngine/Object.h"
#include "Scripting/Vesprin/Behaviours/VRIXAbstractBehaviour.h"
#include "Scripting/Vesprin/Bridge/VRIXWrapper.h"
#include "Scripting/Vesprin/Runtime/KitSingleton.h"
#include "Scripting/Vesprin/Runtime/VRIXManager.h"
#include "Scripting/Vesprin/Runtime/VRIXRuntimeUtilities.h"
#include "Scripting/Vesprin/Runtime/WebCamImpl.h"

namespace Vesprin
{
using PIXEL_FORMAT = Image::PIXEL_FORMAT;

namespace
{
void LogError(const char* text)
{
    OrvexEngine::Debug::LogError(mrt::StringNew(text));
}

// Boxes the format so that it can serve as a key in mCameraImages and as an element of
// mForcedCameraFormats. The box is made anew on each call, so a match has to rest on the value and
// not on the object's identity.
mrt::Object* FormatKey(PIXEL_FORMAT format)
{
    return mrt::Box(&Image::kPixelFormatClass, &format);
}

// The element count a buffer of width x height holds, 0 for a negative
// side, computed in 64 bits.
int64_t PixelCount(int32_t width, int32_t height)
{
    // The casts come before the multiplication: 65536 x 65536 gives 4294967296 here, which a
    // 32-bit product could not hold.
    return width > 0 && height > 0 ? int64_t(width) * int64_t(height) : 0;
}

// Used by SetFocusMode to print the mode. The numbers have to match the FocusMode values, because
// the enum is cast to an integer and looked up here.
const mrt::EnumMember kFocusModeNames[] = {
    {"FOCUS_MODE_NORMAL", 0},   {"FOCUS_MODE_TRIGGERAUTO", 1}, {"FOCUS_MODE_CONTINUOUSAUTO", 2},
    {"FOCUS_MODE_INFINITY", 3}, {"FOCUS_MODE_MACRO", 4},
};

// The image owns its unmanaged block, so the block is released along with the managed object.
// Clearing the pointer and size leaves nothing that refers to freed memory.
void FinalizeImage(mrt::Object* object)
{
    ImageImpl* image = static_cast<ImageImpl*>(object);
    mrt::FreeHGlobal(image->mUnmanagedData);
    image->mUnmanagedData = nullptr;
    image->mUnmanagedSize = 0;
}

// ---- class definitions

const mrt::FieldDef kImageFields[] = {
    MRT_FIELD_FLAGS(ImageImpl, mWidth, kPrivate),
    MRT_FIELD_FLAGS(ImageImpl, mHeight, kPrivate),
    MRT_FIELD_FLAGS(ImageImpl, mStride, kPrivate),
    MRT_FIELD_FLAGS(ImageImpl, mBufferWidth, kPrivate),
    MRT_FIELD_FLAGS(ImageImpl, mBufferHeight, kPrivate),
    VRIX_TYPED_FIELD(ImageImpl, mPixelFormat, &Image::kPixelFormatClass, kPrivate),
    mrt::FieldDef{"mData", mrt::TypeRef{&mrt::kByteClass, mrt::kTypeModSzArray},
                  static_cast<int32_t>(offsetof(ImageImpl, mData)), kPrivate, nullptr},
    MRT_FIELD_FLAGS(ImageImpl, mUnmanagedData, kPrivate),
    MRT_FIELD_FLAGS(ImageImpl, mUnmanagedSize, kPrivate),
    MRT_FIELD_FLAGS(ImageImpl, mDataSet, kPrivate),
    mrt::FieldDef{"mPixel32", mrt::TypeRef{&OrvexEngine::Color32::kClassDef, mrt::kTypeModSzArray},
                  static_cast<int32_t>(offsetof(ImageImpl, mPixel32)), kPrivate, nullptr},
};
const mrt::FieldDef kCameraDeviceStatics[] = {MRT_STATIC_FIELD(CameraDevice::Statics, mInstance)};
// The last entry differs from the rest: mWebCam is static, so its offset is measured within
// Statics rather than within the object, and it carries the static attribute to say so.
const mrt::FieldDef kCameraDeviceImplFields[] = {
    VRIX_TYPED_FIELD(CameraDeviceImpl, mCameraImages, &mrt::kDictionaryClass, kPrivate),
    VRIX_TYPED_FIELD(CameraDeviceImpl, mForcedCameraFormats, &mrt::kListClass, kPrivate),
    MRT_FIELD_FLAGS(CameraDeviceImpl, mCameraReady, kPrivate),
    MRT_FIELD_FLAGS(CameraDeviceImpl, mIsDirty, kPrivate),
    VRIX_TYPED_FIELD(CameraDeviceImpl, mCameraDirection, &CameraDevice::kCameraDirectionClass, kPrivate),
    VRIX_TYPED_FIELD(CameraDeviceImpl, mCameraDeviceMode, &CameraDevice::kCameraDeviceModeClass, kPrivate),
    MRT_FIELD_FLAGS(CameraDeviceImpl, mVideoModeData, kPrivate),
    MRT_FIELD_FLAGS(CameraDeviceImpl, mVideoModeDataNeedsUpdate, kPrivate),
    MRT_FIELD_FLAGS(CameraDeviceImpl, mHasCameraDeviceModeBeenSet, kPrivate),
    mrt::FieldDef{"mWebCam", mrt::TypeRef{&WebCamImpl::kClassDef, 0},
                  static_cast<int32_t>(offsetof(CameraDeviceImpl::Statics, mWebCam)),
                  static_cast<uint16_t>(kPrivate | mrt::kFieldAttrStatic), nullptr},
};
const mrt::FieldDef kRecoveryStatics[] = {
    MRT_STATIC_FIELD(IOSCamRecoveringHelper::Statics, sHasJustResumed),
    MRT_STATIC_FIELD(IOSCamRecoveringHelper::Statics, sCheckFailedFrameAfterResume),
    MRT_STATIC_FIELD(IOSCamRecoveringHelper::Statics, sCheckedFailedFrameCounter),
    MRT_STATIC_FIELD(IOSCamRecoveringHelper::Statics, sWaitToRecoverCameraRestart),
    MRT_STATIC_FIELD(IOSCamRecoveringHelper::Statics, sWaitedFrameRecoverCounter),
    MRT_STATIC_FIELD(IOSCamRecoveringHelper::Statics, sRecoveryAttemptCounter),
};
void ResetRecovery(IOSCamRecoveringHelper::Statics& statics)
{
    statics = IOSCamRecoveringHelper::Statics{};
}
// Starts the helper in its waiting phase, so the first TryToRecover calls after a resume count
// frames before any failure is counted.
void RecoveryClassConstructor()
{
    IOSCamRecoveringHelper::GetStatics().sWaitToRecoverCameraRestart = true;
}
}

const mrt::ClassDef Image::kClassDef = RefClass("Image", {.flags = kAbstractClass});
const mrt::ClassDef Image::kPixelFormatClass = EnumClass("PIXEL_FORMAT", &Image::kClassDef);
const mrt::ClassDef ImageImpl::kClassDef = RefClass("ImageImpl", {.parent = &Image::kClassDef,
                                                                  .instanceSize = sizeof(ImageImpl),
                                                                  .fields = kImageFields,
                                                                  .fieldCount = MRT_COUNT(kImageFields),
                                                                  .finalizer = &FinalizeImage});
const mrt::ClassDef CameraDevice::kClassDef =
    RefClass("CameraDevice", {.flags = kAbstractClass, .fields = kCameraDeviceStatics,
                              .fieldCount = MRT_COUNT(kCameraDeviceStatics), .staticsSize = sizeof(CameraDevice::Statics)});
const mrt::ClassDef CameraDevice::kCameraDeviceModeClass = EnumClass("CameraDeviceMode", &CameraDevice::kClassDef);
const mrt::ClassDef CameraDevice::kFocusModeClass = EnumClass("FocusMode", &CameraDevice::kClassDef);
const mrt::ClassDef CameraDevice::kCameraDirectionClass = EnumClass("CameraDirection", &CameraDevice::kClassDef);
const mrt::ClassDef CameraDeviceImpl::kClassDef =
    RefClass("CameraDeviceImpl", {.parent = &CameraDevice::kClassDef,
                                  .instanceSize = sizeof(CameraDeviceImpl),
                                  .fields = kCameraDeviceImplFields,
                                  .fieldCount = MRT_COUNT(kCameraDeviceImplFields),
                                  .staticsSize = sizeof(CameraDeviceImpl::Statics)});
const mrt::ClassDef IOSCamRecoveringHelper::kClassDef =
    RefClass("IOSCamRecoveringHelper", {.flags = kStaticClass,
                                        .fields = kRecoveryStatics,
                                        .fieldCount = MRT_COUNT(kRecoveryStatics),
                                        .staticsSize = sizeof(IOSCamRecoveringHelper::Statics),
                                        .classConstructor = &RecoveryClassConstructor});

// ---- Image

int32_t Image::BytesPerPixel(PIXEL_FORMAT format)
{
    switch (format)
    {
        case PIXEL_FORMAT::RGB565:
            return 2;
        case PIXEL_FORMAT::RGB888:
            return 3;
        case PIXEL_FORMAT::RGBA8888:
            return 4;
        // Any other format, the unknown one included, counts as one byte per pixel.
        // ConvertPixelFormat (Alpha8) and the last loop of CopyToTexture make the same assumption,
        // so a new format has to be added in all three places.
        default:
            return 1;
    }
}

ImageImpl* ImageImpl::New()
{
    ImageImpl* self = static_cast<ImageImpl*>(mrt::ObjectNew(&kClassDef));
    self->mPixelFormat = PIXEL_FORMAT::UNKNOWN_FORMAT;
    // An empty array rather than null, so GetPixels32 can take its length without a null check;
    // the first call for a non-empty buffer replaces it.
    self->mPixel32 = mrt::ArrayNew(&OrvexEngine::Color32::kClassDef, 0);
    return self;
}

// Takes ownership of the block: it is freed when a different pointer is set or when the image is
// finalized, so the caller must not free it as well.
void ImageImpl::set_UnmanagedData(ImageImpl* self, void* value, int32_t size)
{
    // Setting the same pointer again, perhaps with a new size, must not free the block that is
    // about to be kept.
    if (self->mUnmanagedData != value)
        mrt::FreeHGlobal(self->mUnmanagedData);
    self->mUnmanagedData = value;
    // A null block or a negative size is stored as 0, which makes CopyPixelsFromUnmanagedBuffer
    // copy nothing.
    self->mUnmanagedSize = value != nullptr && size > 0 ? size : 0;
}

bool ImageImpl::IsValid(ImageImpl* self)
{
    // Positive dimensions and an allocated array are not enough: mDataSet stays false until
    // CopyPixelsFromUnmanagedBuffer has run, so a newly registered image is not handed out by
    // GetCameraImage.
    return self->mWidth > 0 && self->mHeight > 0 && self->mStride > 0 && self->mBufferWidth > 0 &&
           self->mBufferHeight > 0 && self->mData != nullptr && self->mDataSet;
}

void ImageImpl::CopyPixelsFromUnmanagedBuffer(ImageImpl* self)
{
    if (self->mData == nullptr || self->mUnmanagedData == nullptr)
    {
        LogError("Image: Cannot copy image image data.");
        return;
    }
    const int64_t wanted = PixelCount(self->mBufferWidth, self->mBufferHeight) * BytesPerPixel(self->mPixelFormat);
    // The smallest of three sizes wins: what the dimensions call for, what the managed array can
    // take and what the unmanaged block holds. For a 640 x 480 RGB888 buffer the first is 307200 *
    // 3 = 921600 bytes; if the block holds only 900000, just those are copied and neither side is
    // overrun.
    const int64_t count = std::min({wanted, int64_t(mrt::ArrayLength(self->mData)), int64_t(self->mUnmanagedSize)});
    if (count > 0)
        std::memcpy(mrt::ArrayData(self->mData), self->mUnmanagedData, static_cast<size_t>(count));
    self->mDataSet = true;
}

OrvexEngine::TextureFormat ImageImpl::ConvertPixelFormat(PIXEL_FORMAT format)
{
    switch (format)
    {
        case PIXEL_FORMAT::RGB565:
            return OrvexEngine::TextureFormat::RGB565;
        case PIXEL_FORMAT::RGB888:
            return OrvexEngine::TextureFormat::RGB24;
        case PIXEL_FORMAT::RGBA8888:
            return OrvexEngine::TextureFormat::RGBA32;
        default:
            return OrvexEngine::TextureFormat::Alpha8;
    }
}

void ImageImpl::CopyToTexture(ImageImpl* self, OrvexEngine::Texture2D* texture2D)
{
    using namespace OrvexEngine;
    const TextureFormat format = ConvertPixelFormat(self->mPixelFormat);
    // Resized only when size or format differ. This has to come before GetPixels, so that the
    // array fetched below has the length of the final texture.
    if (Texture::get_width(texture2D) != self->mWidth || Texture::get_height(texture2D) != self->mHeight ||
        Texture2D::get_format(texture2D) != format)
        Texture2D::Resize(texture2D, self->mWidth, self->mHeight, format, false);
    mrt::Array* colors = Texture2D::GetPixels(texture2D);
    Color* pixels = reinterpret_cast<Color*>(mrt::ArrayData(NotNull(colors)));
    const uint32_t pixelCount = mrt::ArrayLength(colors);
    const uint8_t* bytes = self->mData != nullptr ? reinterpret_cast<const uint8_t*>(mrt::ArrayData(self->mData)) : nullptr;
    // With no managed data the byte count is 0, so the conversion loops do not run, the null
    // pointer is never read and the whole texture turns black.
    const size_t byteCount = self->mData != nullptr ? mrt::ArrayLength(self->mData) : 0;
    size_t at = 0;
    uint32_t i = 0;
    if (self->mPixelFormat == PIXEL_FORMAT::RGB565)
    {
        // Little-endian 5-6-5 words, each channel scaled to [0, 1].
        for (; i < pixelCount && at + 2 <= byteCount; ++i, at += 2)
        {
            // The low byte comes first. Bytes 0x00 0xF8 form 0xF800, whose top five bits are 31,
            // so the pixel is pure red: 31 / 31 = 1, with green and blue 0.
            const uint32_t word = uint32_t(bytes[at]) | (uint32_t(bytes[at + 1]) << 8);
            pixels[i] = Color{float((word >> 11) & 31) / 31.0f, float((word >> 5) & 63) / 63.0f,
                              float(word & 31) / 31.0f, 1.0f};
        }
    }
    else
    {
        // byte / 255 by table; each loop takes one format's channels, the
        // last one repeated into those the format lacks.
        static const auto* const unit = [] {
            auto* table = new std::array<float, 256>();
            for (int v = 0; v < 256; ++v)
                (*table)[size_t(v)] = float(v) / 255.0f;
            return table;
        }();
        const float* u = unit->data();
        // Each loop bound checks that a whole pixel is left in the buffer, so a truncated last
        // pixel is not read. With 10 bytes of RGBA8888, two pixels are converted and the remaining
        // 2 bytes are ignored.
        if (self->mPixelFormat == PIXEL_FORMAT::RGBA8888)
            for (; i < pixelCount && at + 4 <= byteCount; ++i, at += 4)
                pixels[i] = Color{u[bytes[at]], u[bytes[at + 1]], u[bytes[at + 2]], u[bytes[at + 3]]};
        else if (self->mPixelFormat == PIXEL_FORMAT::RGB888)
            for (; i < pixelCount && at + 3 <= byteCount; ++i, at += 3)
            {
                const float b = u[bytes[at + 2]];
                pixels[i] = Color{u[bytes[at]], u[bytes[at + 1]], b, b};
            }
        else
            for (; i < pixelCount && at + 1 <= byteCount; ++i, ++at)
            {
                const float v = u[bytes[at]];
                pixels[i] = Color{v, v, v, v};
            }
    }
    // The pixels the managed buffer does not reach are black, not what a
    // resized texture happened to hold.
    for (; i < pixelCount; ++i)
        pixels[i] = Color{0, 0, 0, 1};
    Texture2D::SetPixels(texture2D, colors);
}

// Copies the bytes as they are, without converting the format, so the colours are meaningful for
// data with four bytes per pixel. The returned array is the image's own and is reused while the
// size stays the same, so a later call overwrites what an earlier caller still holds.
mrt::Array* ImageImpl::GetPixels32(ImageImpl* self)
{
    const int64_t count = PixelCount(self->mBufferWidth, self->mBufferHeight);
    if (int64_t(mrt::ArrayLength(self->mPixel32)) != count)
        self->mPixel32 = mrt::ArrayNew(&OrvexEngine::Color32::kClassDef, count);
    if (self->mData != nullptr)
    {
        // The array is pinned so that its address stays fixed during the raw copy. The handle must
        // be freed afterwards, or the array would stay pinned.
        const uint32_t handle = mrt::PinnedHandleNew(self->mPixel32);
        // Bounded by the source length and by four bytes per element: a 2 x 2 buffer takes at most
        // 16 bytes, however long mData is.
        const int64_t bytes = std::min(int64_t(mrt::ArrayLength(self->mData)), count * 4);
        if (bytes > 0)
            std::memcpy(mrt::PinnedHandleAddress(handle), mrt::ArrayData(self->mData), static_cast<size_t>(bytes));
        mrt::HandleFree(handle);
    }
    return self->mPixel32;
}

// ---- CameraDevice

CameraDevice::Statics& CameraDevice::GetStatics()
{
    return *static_cast<Statics*>(mrt::ClassGetStatics(&kClassDef));
}

// The instance is created as a CameraDeviceImpl, which is what allows TryToRecover to cast the
// result back to that type.
CameraDevice* CameraDevice::get_Instance()
{
    return SingletonInstance(GetStatics().mInstance, &kClassDef,
                             [] { return static_cast<CameraDevice*>(CameraDeviceImpl::New()); });
}

// ---- CameraDeviceImpl

namespace
{
bool InPlayMode()
{
    return VRIXRuntimeUtilities::IsPlayMode();
}

// Returns nonzero on success. In play mode success means that a webcam was found in the scene; the
// kit is initialised either way and its result is not looked at.
int32_t InitCameraDevice(CameraDeviceImpl* self, int32_t camera)
{
    if (!InPlayMode())
        return TheKit()->CameraDeviceInitCamera(camera);
    int32_t result = 0;
    if (WebCamImpl* webCam = WebCamImpl::FromScene())
    {
        CameraDeviceImpl::GetStatics().mWebCam = webCam;
        const Vec2I size = WebCamImpl::get_ResampledTextureSize(webCam);
        // A height of 0 means there is no usable size to pass on, so the kit's camera
        // configuration is left alone.
        if (size.y != 0)
            TheKit()->CameraDeviceSetCameraConfiguration(size.x, size.y);
        result = 1;
    }
    TheKit()->CameraDeviceInitCamera(camera);
    // Dropping the images makes SetFrameFormat treat each format as not held, so the next request
    // reaches the kit again instead of returning early.
    mrt::DictionaryClear(self->mCameraImages);
    return result;
}

int32_t DeinitCameraDevice()
{
    if (!InPlayMode())
    {
        VRIXManagerImpl::SetStatesToDiscard(static_cast<VRIXManagerImpl*>(VRIXManager::get_Instance()));
        return TheKit()->CameraDeviceDeinitCamera();
    }
    int32_t result = 0;
    if (WebCamImpl* webCam = CameraDeviceImpl::get_WebCam())
    {
        WebCamImpl::StopCamera(webCam);
        result = 1;
    }
    TheKit()->CameraDeviceDeinitCamera();
    return result;
}

// Follows the same rule as initialisation: in play mode the result tells whether a webcam was
// there to act on, while the kit is started or stopped regardless.
int32_t StartOrStopCameraDevice(bool start)
{
    if (!InPlayMode())
        return start ? TheKit()->CameraDeviceStartCamera() : TheKit()->CameraDeviceStopCamera();
    int32_t result = 0;
    if (WebCamImpl* webCam = CameraDeviceImpl::get_WebCam())
    {
        start ? WebCamImpl::StartCamera(webCam) : WebCamImpl::StopCamera(webCam);
        result = 1;
    }
    start ? TheKit()->CameraDeviceStartCamera() : TheKit()->CameraDeviceStopCamera();
    return result;
}

// Compares the unboxed values and returns the first match, or -1 if the format is not forced.
int32_t ForcedIndex(CameraDeviceImpl* self, PIXEL_FORMAT format)
{
    for (int32_t i = 0; i < mrt::ListCount(self->mForcedCameraFormats); ++i)
        if (*static_cast<PIXEL_FORMAT*>(mrt::Unbox(mrt::ListGet(self->mForcedCameraFormats, i))) == format)
            return i;
    return -1;
}

// A forced format is one that SetFrameFormat refuses to switch off. Start and Stop use this to
// hold RGBA8888 while the camera runs in play mode.
void ForceFrameFormat(CameraDeviceImpl* self, PIXEL_FORMAT format, bool enabled)
{
    if (!enabled)
    {
        // The entry has to go before SetFrameFormat is called; while it is listed, that call
        // returns true early and leaves the format on.
        const int32_t at = ForcedIndex(self, format);
        if (at >= 0)
            mrt::ListRemoveAt(self->mForcedCameraFormats, at);
    }
    const bool done = CameraDeviceImpl::SetFrameFormat(self, format, enabled);
    // Listed only once the format is really on, and not twice: disabling removes a single entry,
    // so a duplicate would keep the format locked.
    if (enabled && done && ForcedIndex(self, format) < 0)
        mrt::ListAdd(self->mForcedCameraFormats, FormatKey(format));
}
}

CameraDeviceImpl::Statics& CameraDeviceImpl::GetStatics()
{
    return *static_cast<Statics*>(mrt::ClassGetStatics(&kClassDef));
}

CameraDeviceImpl* CameraDeviceImpl::New()
{
    CameraDeviceImpl* self = static_cast<CameraDeviceImpl*>(mrt::ObjectNew(&kClassDef));
    self->mCameraImages = mrt::DictionaryNew();
    self->mForcedCameraFormats = mrt::ListNew(&mrt::kObjectClass);
    self->mCameraDirection = CameraDirection::CAMERA_DEFAULT;
    self->mCameraDeviceMode = CameraDeviceMode::MODE_DEFAULT;
    // Starts out true so that the first GetVideoMode fetches the data instead of returning the
    // empty record.
    self->mVideoModeDataNeedsUpdate = true;
    return self;
}

bool CameraDeviceImpl::Init(CameraDeviceImpl* self, CameraDirection cameraDirection)
{
    // Play mode uses the back camera whatever the caller asked for, and that is also the direction
    // stored below.
    if (InPlayMode())
        cameraDirection = CameraDirection::CAMERA_BACK;
    if (InitCameraDevice(self, static_cast<int32_t>(cameraDirection)) == 0)
        return false;
    self->mCameraDirection = cameraDirection;
    self->mCameraReady = true;
    // Asked again although the flag was just set, because in play mode readiness depends on the
    // webcam's texture size. If that is not available yet, the background setup is skipped and
    // Init still returns true.
    if (get_CameraReady(self))
    {
        auto* behaviour = static_cast<VRIXAbstractBehaviour*>(
            OrvexEngine::Object::FindObjectOfType(mrt::TypeObjectOf(&VRIXAbstractBehaviour::kClassDef)));
        if (OrvexEngine::Object::op_Implicit(behaviour))
        {
            VRIXAbstractBehaviour::ResetBackgroundPlane(behaviour, true);
            VRIXAbstractBehaviour::ConfigureVideoBackground(behaviour, true);
        }
    }
    return true;
}

bool CameraDeviceImpl::Deinit(CameraDeviceImpl* self)
{
    if (DeinitCameraDevice() == 0)
        return false;
    self->mCameraReady = false;
    return true;
}

bool CameraDeviceImpl::Start(CameraDeviceImpl* self)
{
    self->mIsDirty = true;
    OrvexEngine::GL::Clear(false, true, OrvexEngine::Color{0, 0, 0, 1});
    if (StartOrStopCameraDevice(true) == 0)
        return false;
    // Done after the camera has started, and its outcome does not change the result of Start.
    if (InPlayMode() && VRIXRuntimeUtilities::IsVRIXEnabled())
        ForceFrameFormat(self, PIXEL_FORMAT::RGBA8888, true);
    return true;
}

bool CameraDeviceImpl::Stop(CameraDeviceImpl* self)
{
    // Releases the format forced by Start before the camera stops. If it was never forced, only
    // the ordinary switch-off remains.
    if (InPlayMode())
        ForceFrameFormat(self, PIXEL_FORMAT::RGBA8888, false);
    return StartOrStopCameraDevice(false) != 0;
}

VideoModeData CameraDeviceImpl::GetVideoMode(CameraDeviceImpl* self)
{
    // The record is cached until SelectVideoMode succeeds and marks it stale, so repeated calls do
    // not go to the kit or the webcam.
    if (!self->mVideoModeDataNeedsUpdate)
        return self->mVideoModeData;
    self->mVideoModeData = GetVideoMode(self, self->mCameraDeviceMode);
    self->mVideoModeDataNeedsUpdate = false;
    return self->mVideoModeData;
}

VideoModeData CameraDeviceImpl::GetVideoMode(CameraDeviceImpl*, CameraDeviceMode mode)
{
    if (InPlayMode())
    {
        WebCamImpl* webCam = get_WebCam();
        return webCam != nullptr ? WebCamImpl::GetVideoMode(webCam) : VideoModeData{};
    }
    // Our record's size: the kit writes its three fields, the spare word stays 0.
    mrt::HGlobalBlock room(sizeof(VideoModeData));
    std::memset(room.Get(), 0, sizeof(VideoModeData));
    TheKit()->CameraDeviceGetVideoMode(static_cast<int32_t>(mode), room.Get());
    return mrt::PtrToStructure<VideoModeData>(room.Get());
}

bool CameraDeviceImpl::SelectVideoMode(CameraDeviceImpl* self, CameraDeviceMode mode)
{
    // If the kit refuses, the stored mode and the cached data stay as they were.
    if (TheKit()->CameraDeviceSelectVideoMode(static_cast<int32_t>(mode)) == 0)
        return false;
    self->mCameraDeviceMode = mode;
    self->mVideoModeDataNeedsUpdate = true;
    self->mHasCameraDeviceModeBeenSet = true;
    return true;
}

// The mode is written in either case. A false result means no SelectVideoMode has succeeded yet,
// so the value is still the MODE_DEFAULT set at creation.
bool CameraDeviceImpl::GetSelectedVideoMode(CameraDeviceImpl* self, CameraDeviceMode& mode)
{
    mode = self->mCameraDeviceMode;
    return self->mHasCameraDeviceModeBeenSet;
}

bool CameraDeviceImpl::SetFlashTorchMode(CameraDeviceImpl*, bool on)
{
    const int32_t result = TheKit()->CameraDeviceSetFlashTorchMode(on ? 1 : 0);
    mrt::StringBuilder text;
    text.Append("Toggle flash ").Append(on ? "ON" : "OFF").Append(" ").Append(result != 0 ? "WORKED" : "FAILED");
    OrvexEngine::Debug::Log(text.ToString());
    return result != 0;
}

bool CameraDeviceImpl::SetFocusMode(CameraDeviceImpl*, FocusMode mode)
{
    const int32_t result = TheKit()->CameraDeviceSetFocusMode(static_cast<int32_t>(mode));
    mrt::StringBuilder text;
    text.Append("Requested Focus mode ")
        .Append(mrt::EnumToString(kFocusModeNames, static_cast<int64_t>(mode)))
        .Append(result != 0 ? " successfully." : ".  Not supported on this device.");
    OrvexEngine::Debug::Log(text.ToString());
    return result != 0;
}

bool CameraDeviceImpl::SetFrameFormat(CameraDeviceImpl* self, PIXEL_FORMAT format, bool enabled)
{
    mrt::Object* key = FormatKey(format);
    // A key in mCameraImages stands for a format that the kit has accepted, so enabling it twice
    // succeeds without a second kit call.
    const bool held = mrt::DictionaryContainsKey(self->mCameraImages, key);
    if (enabled)
    {
        if (held)
            return true;
        if (TheKit()->VrixSetFrameFormat(static_cast<int32_t>(format), 1) == 0)
        {
            LogError("Failed to set frame format");
            return false;
        }
        // Added only after the kit has agreed; a failed request leaves no entry behind that would
        // pass for an enabled format.
        ImageImpl* image = ImageImpl::New();
        image->mPixelFormat = format;
        mrt::DictionaryAdd(self->mCameraImages, key, image);
        return true;
    }
    // Turning off a format that is not on, or one that is forced, reports success without doing
    // anything. A caller disabling RGBA8888 while Start holds it gets true and the images keep
    // coming.
    if (!held || ForcedIndex(self, format) >= 0)
        return true;
    // On failure the image stays registered, in step with the kit still delivering the format.
    if (TheKit()->VrixSetFrameFormat(static_cast<int32_t>(format), 0) == 0)
    {
        LogError("Failed to set frame format");
        return false;
    }
    mrt::DictionaryRemove(self->mCameraImages, key);
    return true;
}

// Returns null both for a format that was not enabled and for one whose image has no valid data
// yet, so callers have to expect null in the first frames.
Image* CameraDeviceImpl::GetCameraImage(CameraDeviceImpl* self, PIXEL_FORMAT format)
{
    mrt::Object* image = nullptr;
    if (mrt::DictionaryTryGetValue(self->mCameraImages, FormatKey(format), &image) &&
        ImageImpl::IsValid(static_cast<ImageImpl*>(image)))
        return static_cast<Image*>(image);
    return nullptr;
}

bool CameraDeviceImpl::get_CameraReady(CameraDeviceImpl* self)
{
    // mCameraReady counts only outside play mode; within it the flag is ignored and the webcam's
    // texture size decides.
    if (!InPlayMode())
        return self->mCameraReady;
    WebCamImpl* webCam = get_WebCam();
    return webCam != nullptr && WebCamImpl::get_IsTextureSizeAvailable(webCam);
}

bool CameraDeviceImpl::IsDirty(CameraDeviceImpl* self)
{
    // A set flag settles the matter at once. The webcam's renderer is consulted only in play mode
    // and only when the flag is clear.
    if (!InPlayMode() || self->mIsDirty)
        return self->mIsDirty;
    WebCamImpl* webCam = get_WebCam();
    return webCam != nullptr && WebCamImpl::IsRendererDirty(webCam);
}

// ---- IOSCamRecoveringHelper

IOSCamRecoveringHelper::Statics& IOSCamRecoveringHelper::GetStatics()
{
    return *static_cast<Statics*>(mrt::ClassGetStatics(&kClassDef));
}

namespace
{
bool OnPhone()
{
    return OrvexEngine::Application::get_platform() == kIPhonePlayerPlatform;
}
}

void IOSCamRecoveringHelper::SetHasJustResumed()
{
    if (OnPhone())
        GetStatics().sHasJustResumed = true;
}

void IOSCamRecoveringHelper::SetSuccessfullyRecovered()
{
    if (!OnPhone())
        return;
    Statics& s = GetStatics();
    // Acts only after a resume and while one of the two phases is running. In the gap between
    // them, when the wait has ended and the check is not armed, the call changes nothing.
    if (s.sHasJustResumed && (s.sWaitToRecoverCameraRestart || s.sCheckFailedFrameAfterResume))
        ResetRecovery(s);
}

// Advances one step per call through three stages: wait, arm the check, count failures, then
// restart the camera. True means carry on; false means that the attempts are used up or that a
// restart failed. Off the phone, or without a resume, it returns true and touches no state.
bool IOSCamRecoveringHelper::TryToRecover()
{
    if (!OnPhone())
        return true;
    Statics& s = GetStatics();
    if (!s.sHasJustResumed)
        return true;
    if (s.sWaitToRecoverCameraRestart)
    {
        // The counter is raised before the comparison. If the maximum were 20, calls 1 to 20 would
        // return here and call 21 would end the wait.
        if (++s.sWaitedFrameRecoverCounter <= WAITED_FRAME_RECOVER_MAX)
            return true;
        s.sWaitToRecoverCameraRestart = false;
        s.sWaitedFrameRecoverCounter = 0;
        return true;
    }
    if (!s.sCheckFailedFrameAfterResume)
    {
        // This call only arms the check; counting starts with the next one.
        s.sCheckFailedFrameAfterResume = true;
        s.sCheckedFailedFrameCounter = 0;
        return true;
    }
    if (++s.sCheckedFailedFrameCounter <= CHECKED_FAILED_FRAME_MAX)
        return true;
    // Counts restarts across the whole recovery. If the maximum were 3, three restarts would be
    // tried, and the fourth time this point is reached the state is reset and false returned.
    if (++s.sRecoveryAttemptCounter > RECOVER_ATTEMPT_MAX)
    {
        ResetRecovery(s);
        return false;
    }
    auto* camera = static_cast<CameraDeviceImpl*>(CameraDevice::get_Instance());
    // A failed stop or start returns before the counters below are cleared, so the next call comes
    // straight back to another attempt, which also counts towards the limit.
    if (!CameraDeviceImpl::Stop(camera))
        return false;
    if (!CameraDeviceImpl::Start(camera))
        return false;
    // After a restart the cycle begins again with the waiting phase. sRecoveryAttemptCounter is
    // not cleared here, since the limit on attempts would otherwise never be reached.
    s.sWaitToRecoverCameraRestart = true;
    s.sWaitedFrameRecoverCounter = 0;
    s.sCheckFailedFrameAfterResume = false;
    s.sCheckedFailedFrameCounter = 0;
    return true;
}
}
