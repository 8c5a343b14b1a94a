#pragma once
#include <cstdint>

#include "Platform/ManagedRuntime/MrtCollections.h"
#include "Scripting/OrvexEngine/Graphics.h"
#include "Scripting/Vesprin/Bridge/VRIXRecords.h"

// The managed face of the camera the kit drives: CameraDevice (the
// singleton, its one implementation CameraDeviceImpl) initialises, starts,
// stops and releases it through the wrapper, chooses a video mode, switches
// torch and focus, asks the kit for extra copies of each frame in chosen
// pixel formats and keeps one Image per format, which the kit manager fills
// every frame. In the editor (play mode) the web camera serves instead.
// Main thread only; only the singleton's creation takes a lock.
namespace Vesprin
{
struct WebCamImpl;

struct Image : mrt::Object
{
    enum class PIXEL_FORMAT : int32_t
    {
        UNKNOWN_FORMAT = 0,
        RGB565 = 1,
        RGB888 = 2,
        GRAYSCALE = 4,
        YUV = 8,
        RGBA8888 = 16,
    };
    static const mrt::ClassDef kClassDef;
    static const mrt::ClassDef kPixelFormatClass;
    // Bytes one pixel takes in an image buffer (1 for a format not listed).
    static int32_t BytesPerPixel(PIXEL_FORMAT format);
};

struct ImageImpl : Image
{
    int32_t mWidth;
    int32_t mHeight;
    int32_t mStride;
    int32_t mBufferWidth;
    int32_t mBufferHeight;
    PIXEL_FORMAT mPixelFormat;
    mrt::Array* mData;      // byte[]
    void* mUnmanagedData;   // the block the kit writes the frame into, owned here
    int32_t mUnmanagedSize; // its bytes
    bool mDataSet;
    mrt::Array* mPixel32;   // Color32[]
    static const mrt::ClassDef kClassDef;

    static ImageImpl* New();

    static int32_t get_Width(ImageImpl* self) { return self->mWidth; }
    static void set_Width(ImageImpl* self, int32_t value) { self->mWidth = value; }
    static int32_t get_Height(ImageImpl* self) { return self->mHeight; }
    static void set_Height(ImageImpl* self, int32_t value) { self->mHeight = value; }
    static int32_t get_Stride(ImageImpl* self) { return self->mStride; }
    static void set_Stride(ImageImpl* self, int32_t value) { self->mStride = value; }
    static int32_t get_BufferWidth(ImageImpl* self) { return self->mBufferWidth; }
    static void set_BufferWidth(ImageImpl* self, int32_t value) { self->mBufferWidth = value; }
    static int32_t get_BufferHeight(ImageImpl* self) { return self->mBufferHeight; }
    static void set_BufferHeight(ImageImpl* self, int32_t value) { self->mBufferHeight = value; }
    static PIXEL_FORMAT get_PixelFormat(ImageImpl* self) { return self->mPixelFormat; }
    static void set_PixelFormat(ImageImpl* self, PIXEL_FORMAT value) { self->mPixelFormat = value; }
    static mrt::Array* get_Pixels(ImageImpl* self) { return self->mData; }
    static void set_Pixels(ImageImpl* self, mrt::Array* value) { self->mData = value; }
    static void* get_UnmanagedData(ImageImpl* self) { return self->mUnmanagedData; }
    // Takes over the block of size bytes, freeing the one held before.
    static void set_UnmanagedData(ImageImpl* self, void* value, int32_t size);

    static bool IsValid(ImageImpl* self);
    // The unmanaged frame into the managed pixels: as many bytes as the
    // buffer's pixels take, never more than either buffer holds.
    static void CopyPixelsFromUnmanagedBuffer(ImageImpl* self);
    // The pixels into the texture (resized to the image in its format),
    // not applied; pixels the managed buffer does not reach are black.
    static void CopyToTexture(ImageImpl* self, OrvexEngine::Texture2D* texture2D);
    // The managed pixels as 32-bit colours, one array kept while the size stays.
    static mrt::Array* GetPixels32(ImageImpl* self);
    static OrvexEngine::TextureFormat ConvertPixelFormat(PIXEL_FORMAT format);
};

struct CameraDevice : mrt::Object
{
    enum class CameraDeviceMode : int32_t
    {
        MODE_DEFAULT = -1,
        MODE_OPTIMIZE_SPEED = -2,
        MODE_OPTIMIZE_QUALITY = -3,
    };
    enum class FocusMode : int32_t
    {
        FOCUS_MODE_NORMAL = 0,
        FOCUS_MODE_TRIGGERAUTO = 1,
        FOCUS_MODE_CONTINUOUSAUTO = 2,
        FOCUS_MODE_INFINITY = 3,
        FOCUS_MODE_MACRO = 4,
    };
    enum class CameraDirection : int32_t
    {
        CAMERA_DEFAULT = 0,
        CAMERA_BACK = 1,
        CAMERA_FRONT = 2,
    };
    struct Statics
    {
        CameraDevice* mInstance;
    };
    static const mrt::ClassDef kClassDef;
    static const mrt::ClassDef kCameraDeviceModeClass;
    static const mrt::ClassDef kFocusModeClass;
    static const mrt::ClassDef kCameraDirectionClass;
    static Statics& GetStatics();
    // The singleton, made on first use.
    static CameraDevice* get_Instance();
};

struct CameraDeviceImpl : CameraDevice
{
    mrt::DictionaryObject* mCameraImages;  // PIXEL_FORMAT to Image, in the order requested
    mrt::ListObject* mForcedCameraFormats; // boxed PIXEL_FORMAT
    bool mCameraReady;
    bool mIsDirty;
    CameraDirection mCameraDirection;
    CameraDeviceMode mCameraDeviceMode;
    VideoModeData mVideoModeData;
    bool mVideoModeDataNeedsUpdate;
    bool mHasCameraDeviceModeBeenSet;
    struct Statics
    {
        WebCamImpl* mWebCam;
    };
    static const mrt::ClassDef kClassDef;
    static Statics& GetStatics();
    static CameraDeviceImpl* New();

    static bool Init(CameraDeviceImpl* self, CameraDirection cameraDirection);
    static bool Deinit(CameraDeviceImpl* self);
    static bool Start(CameraDeviceImpl* self);
    static bool Stop(CameraDeviceImpl* self);
    static VideoModeData GetVideoMode(CameraDeviceImpl* self);
    static VideoModeData GetVideoMode(CameraDeviceImpl* self, CameraDeviceMode mode);
    static bool SelectVideoMode(CameraDeviceImpl* self, CameraDeviceMode mode);
    static bool GetSelectedVideoMode(CameraDeviceImpl* self, CameraDeviceMode& mode);
    static bool SetFlashTorchMode(CameraDeviceImpl* self, bool on);
    static bool SetFocusMode(CameraDeviceImpl* self, FocusMode mode);
    static bool SetFrameFormat(CameraDeviceImpl* self, Image::PIXEL_FORMAT format, bool enabled);
    static Image* GetCameraImage(CameraDeviceImpl* self, Image::PIXEL_FORMAT format);
    static CameraDirection GetCameraDirection(CameraDeviceImpl* self) { return self->mCameraDirection; }

    static WebCamImpl* get_WebCam() { return GetStatics().mWebCam; }
    static bool get_CameraReady(CameraDeviceImpl* self);
    static mrt::DictionaryObject* GetAllImages(CameraDeviceImpl* self) { return self->mCameraImages; }
    static bool IsDirty(CameraDeviceImpl* self);
    static void ResetDirtyFlag(CameraDeviceImpl* self) { self->mIsDirty = false; }
};

// Restarts the phone's camera when no frame arrives for a while after the
// application comes back to the foreground: up to 20 frames' wait, 15
// frames of checking, then a stop and start, at most ten times. Does
// nothing off the phone.
struct IOSCamRecoveringHelper
{
    static constexpr int32_t CHECKED_FAILED_FRAME_MAX = 15;
    static constexpr int32_t WAITED_FRAME_RECOVER_MAX = 20;
    static constexpr int32_t RECOVER_ATTEMPT_MAX = 10;
    struct Statics
    {
        bool sHasJustResumed;
        bool sCheckFailedFrameAfterResume;
        int32_t sCheckedFailedFrameCounter;
        bool sWaitToRecoverCameraRestart;
        int32_t sWaitedFrameRecoverCounter;
        int32_t sRecoveryAttemptCounter;
    };
    static const mrt::ClassDef kClassDef;
    static Statics& GetStatics();

    static void SetHasJustResumed();
    static bool TryToRecover();
    static void SetSuccessfullyRecovered();
};
}
