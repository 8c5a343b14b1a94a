/*
 * Drives a web camera through an adaptor in the editor and moves frames between the engine and the
 * kit. New picks the device and adaptor and takes the buffer layer out of the AR cameras' masks;
 * StartCamera and StopCamera act on the adaptor. The first Update that sees a new frame settles
 * the resampled size and creates the renderer and read-back texture that GetPixels32AndBufferFrame
 * needs. RenderFrame goes the other way, from the kit's image to the background texture.
 * mIsTextureSizeAvailable is the shared gate: Update sets it, the frame and dirty queries wait for
 * it, and OnDestroy clears it and restores the masks.
 */
#include "Scripting/Vesprin/Runtime/WebCamImpl.h"

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Platform/ManagedRuntime/MrtText.h"
#include "Scripting/OrvexEngine/AudioVideo.h"
#include "Scripting/OrvexEngine/CameraDisplay.h"
#include "Scripting/OrvexEngine/EngineServices.h"
#include "Scripting/OrvexEngine/Graphics.h"
#include "Scripting/OrvexEngine/Object.h"
#include "Scripting/Vesprin/Behaviours/SceneBehaviours.h"
#include "Scripting/Vesprin/Behaviours/TextureRenderer.h"
#include "Scripting/Vesprin/Bridge/VRIXWrapper.h"
#include "Scripting/Vesprin/Runtime/CameraDevice.h"
#include "Scripting/Vesprin/Runtime/VRIXRenderer.h"
#include "Scripting/Vesprin/Runtime/VRIXRuntimeUtilities.h"
#include "Scripting/Vesprin/VesprinImage.h"

namespace Vesprin
{
namespace
{
// These rows are what the class definition below tells the runtime about the members, so a member
// added to the struct needs its own row here. mBufferReadTexture is entered as a plain object, not
// as a texture class.
const mrt::FieldDef kWebCamImplFields[] = {
    VRIX_TYPED_FIELD(WebCamImpl, mARCameras, &mrt::kArrayClass, kPrivate),
    VRIX_TYPED_FIELD(WebCamImpl, mOriginalCameraCullMask, &mrt::kArrayClass, kPrivate),
    VRIX_TYPED_FIELD(WebCamImpl, mWebCamTexture, &WebCamTexAdaptor::kClassDef, kPrivate),
    VRIX_TYPED_FIELD(WebCamImpl, mVideoModeData, &VideoModeData::kClassDef, kPrivate),
    VRIX_TYPED_FIELD(WebCamImpl, mVideoTextureInfo, &VideoTextureInfo::kClassDef, kPrivate),
    VRIX_TYPED_FIELD(WebCamImpl, mTextureRenderer, &TextureRenderer::kClassDef, kPrivate),
    VRIX_TYPED_FIELD(WebCamImpl, mBufferReadTexture, &mrt::kObjectClass, kPrivate),
    VRIX_TYPED_FIELD(WebCamImpl, mReadPixelsRect, &OrvexEngine::Rect::kClassDef, kPrivate),
    VRIX_TYPED_FIELD(WebCamImpl, mWebCamProfile, &ProfileData::kClassDef, kPrivate),
    VRIX_TYPED_FIELD(WebCamImpl, mFlipHorizontally, &mrt::kBooleanClass, kPrivate),
    VRIX_TYPED_FIELD(WebCamImpl, mIsDirty, &mrt::kBooleanClass, kPrivate),
    VRIX_TYPED_FIELD(WebCamImpl, mLastFrameIdx, &mrt::kInt32Class, kPrivate),
    VRIX_TYPED_FIELD(WebCamImpl, mRenderTextureLayer, &mrt::kInt32Class, kPrivate),
    VRIX_TYPED_FIELD(WebCamImpl, mWebcamPlaying, &mrt::kBooleanClass, kPrivate),
    VRIX_TYPED_FIELD(WebCamImpl, mIsTextureSizeAvailable, &mrt::kBooleanClass, kPrivate),
};

// The lookup dereferences mWebCamTexture, so callers test it for null first or rely on
// mIsTextureSizeAvailable, which Update sets only after such a test.
const WebCamTexAdaptor::Slots& AdaptorOf(WebCamImpl* self)
{
    return self->mWebCamTexture->SlotsOf();
}

// The listed device of the name, else the first listed; null without one.
mrt::String* ChosenDevice(mrt::String* wanted)
{
    mrt::Array* devices = OrvexEngine::WebCamTexture::get_devices();
    if (devices == nullptr || mrt::ArrayLength(devices) == 0)
        return nullptr;
    // The array holds the device structs themselves, one after another, hence the cast to an
    // element pointer. The comparison is ordinal, so a name that differs only in case does not
    // match, and entries without a name are passed over.
    const auto* listed = reinterpret_cast<const OrvexEngine::WebCamDevice*>(mrt::ArrayData(devices));
    for (uint32_t i = 0; i < mrt::ArrayLength(devices); ++i)
        if (wanted != nullptr && listed[i].name() != nullptr &&
            mrt::StringEqualsOrdinal(std::u16string_view(listed[i].name()->chars, size_t(listed[i].name()->length)),
                                     std::u16string_view(wanted->chars, size_t(wanted->length))))
            return listed[i].name();
    // A null wanted name ends up here too. If the first device has no name the result is null,
    // which New handles as having no device.
    return listed[0].name();
}
}

const mrt::ClassDef WebCamImpl::kClassDef = RefClass("WebCamImpl", {.instanceSize = sizeof(WebCamImpl),
                                                                    .fields = kWebCamImplFields,
                                                                    .fieldCount = MRT_COUNT(kWebCamImplFields)});

WebCamImpl* WebCamImpl::New(mrt::Array* arCameras, int32_t renderTextureLayer, mrt::String* webcamDeviceName,
                            bool flipHorizontally)
{
    auto* self = static_cast<WebCamImpl*>(mrt::ObjectNew(&kClassDef));
    self->mIsDirty = true;
    // RenderFrame skips an index equal to this one, so starting at -1 lets index 0 count as new.
    self->mLastFrameIdx = -1;
    // Outside the editor the camera arrays, adaptor and profile are not filled in, which is why
    // the other methods test for null, the size flag or the editor before they touch them.
    if (!OrvexEngine::Application::get_isEditor())
        return self;
    self->mRenderTextureLayer = renderTextureLayer;
    self->mARCameras = arCameras;
    const uint32_t cameras = arCameras != nullptr ? mrt::ArrayLength(arCameras) : 0;
    // Each mask is kept at the index of its camera; OnDestroy relies on that pairing to put the
    // masks back.
    self->mOriginalCameraCullMask = mrt::ArrayNew(&mrt::kInt32Class, cameras);
    auto** items = reinterpret_cast<OrvexEngine::Camera**>(cameras > 0 ? mrt::ArrayData(arCameras) : nullptr);
    auto* masks = reinterpret_cast<int32_t*>(mrt::ArrayData(self->mOriginalCameraCullMask));
    // The AR cameras never see the buffer quad (a layer outside 0..31 has no bit).
    const int32_t layerBit = renderTextureLayer >= 0 && renderTextureLayer < 32 ? int32_t(1u << renderTextureLayer) : 0;
    for (uint32_t i = 0; i < cameras; ++i)
    {
        // The full mask is saved before the bit is cleared. With layer 3 the bit is 8, so a mask
        // of 0xFF is stored as 0xFF and the camera gets 0xF7.
        masks[i] = OrvexEngine::Camera::get_cullingMask(items[i]);
        OrvexEngine::Camera::set_cullingMask(items[i], masks[i] & ~layerBit);
    }
    WebCamProfile* profile = WebCamProfile::New();
    // The null adaptor serves two cases: the kit is disabled, or it is enabled but no device was
    // found. Its constructor tells them apart by asking IsVRIXEnabled again, and reports an error
    // only in the second.
    mrt::String* device = VRIXRuntimeUtilities::IsVRIXEnabled() ? ChosenDevice(webcamDeviceName) : nullptr;
    if (device != nullptr)
    {
        self->mWebCamProfile = WebCamProfile::GetProfile(profile, device);
        self->mWebCamTexture = WebCamTexAdaptorImpl::New(device, self->mWebCamProfile.RequestedFPS,
                                                         self->mWebCamProfile.RequestedTextureSize);
    }
    else
    {
        self->mWebCamProfile = WebCamProfile::get_Default(profile);
        self->mWebCamTexture =
            NullWebCamTexAdaptor::New(self->mWebCamProfile.RequestedFPS, self->mWebCamProfile.RequestedTextureSize);
    }
    self->mFlipHorizontally = flipHorizontally;
    return self;
}

bool WebCamImpl::get_DidUpdateThisFrame(WebCamImpl* self)
{
    // The size flag is tested first, so the adaptor is not looked up before Update has found one
    // and seen a frame from it.
    return self->mIsTextureSizeAvailable && AdaptorOf(self).get_DidUpdateThisFrame(self->mWebCamTexture);
}
bool WebCamImpl::get_IsPlaying(WebCamImpl* self)
{
    return self->mWebCamTexture != nullptr && AdaptorOf(self).get_IsPlaying(self->mWebCamTexture);
}
int32_t WebCamImpl::get_ActualWidth(WebCamImpl* self)
{
    return self->mTextureRenderer != nullptr ? TextureRenderer::get_Width(self->mTextureRenderer) : 0;
}
int32_t WebCamImpl::get_ActualHeight(WebCamImpl* self)
{
    return self->mTextureRenderer != nullptr ? TextureRenderer::get_Height(self->mTextureRenderer) : 0;
}

bool WebCamImpl::IsRendererDirty(WebCamImpl* self)
{
    // A query made before the size is known returns false and leaves mIsDirty set, so the one true
    // answer is not used up too early.
    const bool dirty = self->mIsTextureSizeAvailable && self->mIsDirty;
    if (self->mIsTextureSizeAvailable)
        self->mIsDirty = false;
    return dirty;
}

void WebCamImpl::StartCamera(WebCamImpl* self)
{
    // Records the requested state even when there is no adaptor or it plays already; ResetPlaying
    // reads this flag to apply the same state again.
    self->mWebcamPlaying = true;
    if (self->mWebCamTexture != nullptr && !AdaptorOf(self).get_IsPlaying(self->mWebCamTexture))
        AdaptorOf(self).Play(self->mWebCamTexture);
}
void WebCamImpl::StopCamera(WebCamImpl* self)
{
    self->mWebcamPlaying = false;
    if (self->mWebCamTexture != nullptr)
        AdaptorOf(self).Stop(self->mWebCamTexture);
}
void WebCamImpl::ResetPlaying(WebCamImpl* self)
{
    if (self->mWebcamPlaying)
        StartCamera(self);
    else
        StopCamera(self);
}

void WebCamImpl::Update(WebCamImpl* self)
{
    // Once the size is known this returns at once, so the setup below runs on a single frame. The
    // adaptor is asked directly because get_DidUpdateThisFrame of this class stays false until the
    // flag is set. That question comes last: it needs a non-null adaptor, and the null adaptor
    // uses up its pending frame in answering.
    if (!OrvexEngine::Application::get_isEditor() || self->mIsTextureSizeAvailable || self->mWebCamTexture == nullptr ||
        !AdaptorOf(self).get_DidUpdateThisFrame(self->mWebCamTexture))
        return;
    self->mIsTextureSizeAvailable = true;
    OrvexEngine::Texture* texture = AdaptorOf(self).get_Texture(self->mWebCamTexture);
    // A reference into the profile, so a height worked out below is also what
    // get_ResampledTextureSize returns afterwards.
    Vec2I& size = self->mWebCamProfile.ResampledTextureSize;
    if (size.y == 0)
    {
        // A height of 0 means it follows from the camera's proportions: a 1280 by 720 texture with
        // a resampled width of 640 gives 360. The kit's camera is stopped and deinitialised before
        // the new size is set, then initialised and started again with it.
        size.y = ResampledHeight(OrvexEngine::Texture::get_width(texture), OrvexEngine::Texture::get_height(texture), size.x);
        IVRIXWrapper* kit = TheKit();
        kit->CameraDeviceStopCamera();
        kit->CameraDeviceDeinitCamera();
        kit->CameraDeviceSetCameraConfiguration(size.x, size.y);
        kit->CameraDeviceInitCamera(1);
        kit->CameraDeviceStartCamera();
    }
    self->mVideoModeData = VideoModeData{size.x, size.y, float(self->mWebCamProfile.RequestedFPS), 0};
    self->mVideoTextureInfo = VideoTextureInfo{size, size};
    // The renderer, the read-back texture and the rectangle share one size, so a read covers the
    // whole buffer: 640 by 360 gives the rectangle (0, 0, 640, 360).
    self->mTextureRenderer = TextureRenderer::New(texture, self->mRenderTextureLayer, size);
    self->mBufferReadTexture = OrvexEngine::Texture2D::New(size.x, size.y);
    self->mReadPixelsRect = OrvexEngine::Rect{0, 0, float(size.x), float(size.y)};
}

mrt::Array* WebCamImpl::GetPixels32AndBufferFrame(WebCamImpl* self)
{
    if (self->mTextureRenderer == nullptr || self->mBufferReadTexture == nullptr)
        return mrt::ArrayNew(&OrvexEngine::Color32::kClassDef, 0);
    OrvexEngine::RenderTexture* rendered = TextureRenderer::Render(self->mTextureRenderer);
    // ReadPixels is given no source; it reads the active render texture, so the rendered frame has
    // to be made active first.
    OrvexEngine::RenderTexture::set_active(rendered);
    OrvexEngine::Texture2D::ReadPixels(self->mBufferReadTexture, self->mReadPixelsRect, 0, 0, false);
    mrt::Array* colors = OrvexEngine::Texture2D::GetPixels32(self->mBufferReadTexture);
    // The colours now come from mBufferReadTexture, so the temporary texture can go back.
    // Releasing it before ReadPixels would take away the source of the copy.
    if (rendered != nullptr)
        OrvexEngine::RenderTexture::ReleaseTemporary(rendered);
    return colors;
}

void WebCamImpl::RenderFrame(WebCamImpl* self, int32_t frameIndex)
{
    if (frameIndex == self->mLastFrameIdx)
        return;
    // The index is stored before the texture and image are checked, so an index that arrives
    // without a valid image is not tried again; drawing resumes with the next different index.
    self->mLastFrameIdx = frameIndex;
    OrvexEngine::Texture2D* texture =
        VRIXRendererImpl::get_VideoBackgroundTexture(static_cast<VRIXRendererImpl*>(VRIXRenderer::get_Instance()));
    auto* image = static_cast<ImageImpl*>(CameraDeviceImpl::GetCameraImage(
        static_cast<CameraDeviceImpl*>(CameraDevice::get_Instance()), Image::PIXEL_FORMAT::RGBA8888));
    if (!OrvexEngine::Object::op_Implicit(texture) || image == nullptr || !ImageImpl::IsValid(image))
        return;
    // The texture must have the image's buffer size before the colours are set. It is resized only
    // when size or format differs, so a steady stream of equal frames reuses it. RGB24 has no
    // alpha channel, so the image's alpha is not kept.
    if (OrvexEngine::Texture::get_width(texture) != image->mBufferWidth ||
        OrvexEngine::Texture::get_height(texture) != image->mBufferHeight ||
        OrvexEngine::Texture2D::get_format(texture) != OrvexEngine::TextureFormat::RGB24)
        OrvexEngine::Texture2D::Resize(texture, image->mBufferWidth, image->mBufferHeight, OrvexEngine::TextureFormat::RGB24,
                                       false);
    OrvexEngine::Texture2D::SetPixels32(texture, ImageImpl::GetPixels32(image));
    OrvexEngine::Texture2D::Apply(texture);
}

void WebCamImpl::OnDestroy(WebCamImpl* self)
{
    if (!OrvexEngine::Application::get_isEditor())
        return;
    const uint32_t cameras = self->mARCameras != nullptr ? mrt::ArrayLength(self->mARCameras) : 0;
    auto** items = reinterpret_cast<OrvexEngine::Camera**>(cameras > 0 ? mrt::ArrayData(self->mARCameras) : nullptr);
    const auto* masks = reinterpret_cast<const int32_t*>(mrt::ArrayData(self->mOriginalCameraCullMask));
    // A camera may already have been destroyed by the time this runs, so each one is tested before
    // its saved mask is written back.
    for (uint32_t i = 0; i < cameras; ++i)
        if (OrvexEngine::Object::op_Implicit(items[i]))
            OrvexEngine::Camera::set_cullingMask(items[i], masks[i]);
    self->mIsTextureSizeAvailable = false;
    if (self->mTextureRenderer != nullptr)
        TextureRenderer::Destroy(self->mTextureRenderer);
}

WebCamImpl* WebCamImpl::FromScene()
{
    auto* behaviour = static_cast<WebCamAbstractBehaviour*>(
        OrvexEngine::Object::FindObjectOfType(mrt::TypeObjectOf(&WebCamAbstractBehaviour::kClassDef)));
    if (!OrvexEngine::Object::op_Implicit(behaviour))
        return nullptr;
    // InitCamera has to run before mWebCamImpl is read, since the behaviour may not have set its
    // camera up yet.
    WebCamAbstractBehaviour::InitCamera(behaviour);
    return behaviour->mWebCamImpl;
}
}
