#pragma once
#include <array>

#include "Scripting/OrvexEngine/AnimationApi.h"
#include "Scripting/OrvexEngine/AudioVideo.h"
#include "Scripting/OrvexEngine/CameraDisplay.h"
#include "Scripting/OrvexEngine/EngineClassShells.h"
#include "Scripting/OrvexEngine/GeometryTypes.h"
#include "Scripting/OrvexEngine/Graphics.h"
#include "Scripting/OrvexEngine/TextGeneration.h"

// The classes of "OrvexEngine.dll" written out in the files of their areas
// (geometry, cameras and displays, graphics objects, animation, audio and
// video, text generation), which the image lists after its own; and the
// engine classes among them, whose made classes the image leaves out.
namespace OrvexEngine
{
inline constexpr const char* kAreaEngineClasses[] = {"Camera", "RectTransform", "AudioClip", "Font", "Canvas"};

constexpr bool IsWrittenOutByArea(const char* name)
{
    for (const char* written : kAreaEngineClasses)
        if (shells::SameName(name, written))
            return true;
    return false;
}

inline constexpr std::array kAreaClasses = {
    // geometry
    &Bounds::kClassDef, &Ray::kClassDef, &Plane::kClassDef, &Rendering::SphericalHarmonicsL2::kClassDef,
    &Rendering::ReflectionProbeBlendInfo::kClassDef, &BoneWeight::kClassDef,
    // cameras and displays
    &Camera::kClassDef, &Camera::CameraCallback::kClassDef, &Display::kClassDef,
    &Display::DisplaysUpdatedDelegate::kClassDef, &RenderBuffer::kClassDef,
    // graphics objects
    &RectTransform::kClassDef, &RectTransform::ReapplyDrivenProperties::kClassDef, &kSerializeFieldClass,
    &kSerializePrivateVariablesClass,
    // animation
    &Keyframe::kClassDef, &AnimatorClipInfo::kClassDef, &AnimatorStateInfo::kClassDef,
    &AnimatorTransitionInfo::kClassDef, &HumanLimit::kClassDef, &HumanBone::kClassDef, &SkeletonBone::kClassDef,
    &AnimationEvent::kClassDef, &AnimationCurve::kClassDef, &Animation::Enumerator::kClassDef,
    &AnimationState::kClassDef,
    // audio and video
    &AudioClip::kClassDef, &AudioClip::PCMReaderCallback::kClassDef, &AudioClip::PCMSetPositionCallback::kClassDef,
    &AudioSettings::kClassDef, &AudioSettings::AudioConfigurationChangeHandler::kClassDef, &WebCamDevice::kClassDef,
    &Resolution::kClassDef,
    // text generation
    &Font::kClassDef, &Font::FontTextureRebuildCallback::kClassDef, &Font::TextureRebuiltHandler::kClassDef,
    &Canvas::kClassDef, &Canvas::WillRenderCanvases::kClassDef, &TextGenerationSettings::kClassDef,
    &UIVertex::kClassDef, &UICharInfo::kClassDef, &UILineInfo::kClassDef, &CharacterInfo::kClassDef,
    &TextGenerator::kClassDef};
}
