#include "artifacts/generated/common/runtime/RuntimeBindings.h"

#include "Runtime/Lighting/MatrixStack.h"

void CollectRuntimeBindings(std::vector<InternalCallEntry>& entries)
{
    CollectObjectBindings(entries);
    CollectComponentBindings(entries);
    CollectGameObjectBindings(entries);
    CollectTransformBindings(entries);
    CollectTimeBindings(entries);
    CollectRandomBindings(entries);
    CollectInputBindings(entries);
    CollectPlayerPrefsBindings(entries);
    CollectMonoBehaviourBindings(entries);
    CollectAssetBundleCreateRequestBindings(entries);
    CollectAssetBundleBindings(entries);
    CollectResourcesBindings(entries);
    CollectWWWBindings(entries);
    CollectAsyncOperationBindings(entries);
    CollectScriptableObjectBindings(entries);
    CollectApplicationBindings(entries);
    CollectLayerMaskBindings(entries);
    CollectBehaviourBindings(entries);
    CollectCoroutineBindings(entries);
    CollectDebugBindings(entries);
    CollectQuaternionBindings(entries);
    CollectMatrix4x4Bindings(entries);
    CollectBoundsBindings(entries);
    CollectTextureBindings(entries);
    CollectRenderTextureBindings(entries);
    CollectTexture2DBindings(entries);
    CollectCameraBindings(entries);
    // debug drawing and gradients
    CollectGizmosBindings(entries);
    CollectGradientBindings(entries);
    // the immediate-mode GUI
    CollectGUIStyleBindings(entries);
    CollectGUIBindings(entries);
    CollectEventBindings(entries);
    CollectScreenBindings(entries);
    // immediate-mode device calls and the rendering-plug-in events
    CollectGLBindings(entries);
    // meshes, renderers, materials and shaders
    CollectMeshBindings(entries);
    CollectMeshFilterBindings(entries);
    CollectRendererBindings(entries);
    CollectShaderBindings(entries);
    CollectMaterialBindings(entries);
    CollectQualitySettingsBindings(entries);
    CollectSphericalHarmonicsL2Bindings(entries);
    // animation curves, the animator's name keys and the legacy animation component
    CollectAnimationCurveBindings(entries);
    CollectAnimatorBindings(entries);
    CollectAnimationBindings(entries);
    // the audio source's play, stop, loop and clip
    CollectAudioSourceBindings(entries);
    CollectWebCamTextureBindings(entries);
    // colliders switched with their tracked targets
    CollectColliderBindings(entries);
    // terrains seamed by scripts
    CollectTerrainBindings(entries);
    // fonts and the scripted text generator
    CollectFontBindings(entries);
    CollectTextGeneratorBindings(entries);
}

void RegisterRuntimeBindings()
{
    // Scripting starts with empty transform stacks.
    ResetMatrixStacks();
    std::vector<InternalCallEntry> entries;
    CollectRuntimeBindings(entries);
    AddInternalCalls(entries.data(), entries.size());
}
