#pragma once
#include <vector>

#include "Runtime/Mono/InternalCallConventions.h"

// The native implementations of the scripting API's internal calls, one
// file per managed class, each with its table of keys. Those of the engine
// are here (orvex_runtime_bindings); those that call the phone shell are
// ShellBindings.h's. The program entry registers both before the managed
// runtime starts (AddInternalCallRegistration).

// Every entry of this library's files, file by file.
void CollectRuntimeBindings(std::vector<InternalCallEntry>& entries);
// Adds every entry (AddInternalCalls).
void RegisterRuntimeBindings();

// The files' tables.
void CollectObjectBindings(std::vector<InternalCallEntry>& entries);
void CollectComponentBindings(std::vector<InternalCallEntry>& entries);
void CollectColliderBindings(std::vector<InternalCallEntry>& entries);
void CollectTerrainBindings(std::vector<InternalCallEntry>& entries);
void CollectGameObjectBindings(std::vector<InternalCallEntry>& entries);
void CollectTransformBindings(std::vector<InternalCallEntry>& entries);
void CollectTimeBindings(std::vector<InternalCallEntry>& entries);
void CollectRandomBindings(std::vector<InternalCallEntry>& entries);
void CollectInputBindings(std::vector<InternalCallEntry>& entries);
void CollectPlayerPrefsBindings(std::vector<InternalCallEntry>& entries);
void CollectMonoBehaviourBindings(std::vector<InternalCallEntry>& entries);
void CollectAssetBundleCreateRequestBindings(std::vector<InternalCallEntry>& entries);
void CollectAssetBundleBindings(std::vector<InternalCallEntry>& entries);
void CollectResourcesBindings(std::vector<InternalCallEntry>& entries);
void CollectWWWBindings(std::vector<InternalCallEntry>& entries);
void CollectAsyncOperationBindings(std::vector<InternalCallEntry>& entries);
void CollectScriptableObjectBindings(std::vector<InternalCallEntry>& entries);
void CollectApplicationBindings(std::vector<InternalCallEntry>& entries);
void CollectLayerMaskBindings(std::vector<InternalCallEntry>& entries);
void CollectBehaviourBindings(std::vector<InternalCallEntry>& entries);
void CollectCoroutineBindings(std::vector<InternalCallEntry>& entries);
void CollectDebugBindings(std::vector<InternalCallEntry>& entries);
void CollectQuaternionBindings(std::vector<InternalCallEntry>& entries);
void CollectMatrix4x4Bindings(std::vector<InternalCallEntry>& entries);
void CollectBoundsBindings(std::vector<InternalCallEntry>& entries);
void CollectTextureBindings(std::vector<InternalCallEntry>& entries);
void CollectRenderTextureBindings(std::vector<InternalCallEntry>& entries);
void CollectTexture2DBindings(std::vector<InternalCallEntry>& entries);
void CollectCameraBindings(std::vector<InternalCallEntry>& entries);
// debug drawing and gradients
void CollectGizmosBindings(std::vector<InternalCallEntry>& entries);
void CollectGradientBindings(std::vector<InternalCallEntry>& entries);
// the immediate-mode GUI
void CollectGUIStyleBindings(std::vector<InternalCallEntry>& entries);
void CollectGUIBindings(std::vector<InternalCallEntry>& entries);
void CollectEventBindings(std::vector<InternalCallEntry>& entries);
void CollectScreenBindings(std::vector<InternalCallEntry>& entries);
void CollectGLBindings(std::vector<InternalCallEntry>& entries);
// meshes, renderers, materials and shaders
void CollectMeshBindings(std::vector<InternalCallEntry>& entries);
void CollectMeshFilterBindings(std::vector<InternalCallEntry>& entries);
void CollectRendererBindings(std::vector<InternalCallEntry>& entries);
void CollectShaderBindings(std::vector<InternalCallEntry>& entries);
void CollectMaterialBindings(std::vector<InternalCallEntry>& entries);
void CollectQualitySettingsBindings(std::vector<InternalCallEntry>& entries);
void CollectSphericalHarmonicsL2Bindings(std::vector<InternalCallEntry>& entries);
// the audio source's play, stop, loop and clip
void CollectAudioSourceBindings(std::vector<InternalCallEntry>& entries);
void CollectWebCamTextureBindings(std::vector<InternalCallEntry>& entries);
// animation curves and the animator's name keys
void CollectAnimationCurveBindings(std::vector<InternalCallEntry>& entries);
void CollectAnimatorBindings(std::vector<InternalCallEntry>& entries);
void CollectAnimationBindings(std::vector<InternalCallEntry>& entries);
// fonts and the scripted text generator
void CollectFontBindings(std::vector<InternalCallEntry>& entries);
void CollectTextGeneratorBindings(std::vector<InternalCallEntry>& entries);
