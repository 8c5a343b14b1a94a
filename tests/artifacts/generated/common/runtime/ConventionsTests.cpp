// What every internal call shares, each shown on a real call: the key set
// against the signatures compiled code asks with, a destroyed this, a missing
// record, object arguments by object and by reference, null strings, and
// converted strings released when a call raises.
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Mono/InternalCallConventions.h"
#include "Runtime/Transform/Transform.h"
#include "tests/artifacts/generated/common/runtime/BindingsFixture.h"

namespace binding_tests
{
namespace
{
// Every signature the compiled scripting API asks for the calls of these
// two libraries.
const char* const kSignatures[] = {
    "OrvexEngine.Object::Internal_CloneSingle(OrvexEngine.Object)",
    "OrvexEngine.Object::Destroy(OrvexEngine.Object,System.Single)",
    "OrvexEngine.Object::FindObjectsOfType(System.Type)",
    "OrvexEngine.Object::get_name()",
    "OrvexEngine.Object::set_name(System.String)",
    "OrvexEngine.Object::DontDestroyOnLoad(OrvexEngine.Object)",
    "OrvexEngine.Object::set_hideFlags(OrvexEngine.HideFlags)",
    "OrvexEngine.Object::ToString()",
    "OrvexEngine.Component::get_transform()",
    "OrvexEngine.Component::get_gameObject()",
    "OrvexEngine.Component::GetComponentFastPath(System.Type,System.IntPtr)",
    "OrvexEngine.GameObject::CreatePrimitive(OrvexEngine.PrimitiveType)",
    "OrvexEngine.GameObject::GetComponent(System.Type)",
    "OrvexEngine.GameObject::GetComponentFastPath(System.Type,System.IntPtr)",
    "OrvexEngine.GameObject::GetComponentsInternal(System.Type,System.Boolean,System.Boolean,System.Boolean,"
    "System.Boolean,System.Object)",
    "OrvexEngine.GameObject::get_transform()",
    "OrvexEngine.GameObject::get_layer()",
    "OrvexEngine.GameObject::set_layer(System.Int32)",
    "OrvexEngine.GameObject::SetActive(System.Boolean)",
    "OrvexEngine.GameObject::get_activeInHierarchy()",
    "OrvexEngine.GameObject::SendMessage(System.String,System.Object,OrvexEngine.SendMessageOptions)",
    "OrvexEngine.GameObject::Internal_AddComponentWithType(System.Type)",
    "OrvexEngine.GameObject::Internal_CreateGameObject(OrvexEngine.GameObject,System.String)",
    "OrvexEngine.Transform::INTERNAL_get_position(OrvexEngine.Vector3&)",
    "OrvexEngine.Transform::INTERNAL_set_position(OrvexEngine.Vector3&)",
    "OrvexEngine.Transform::INTERNAL_get_localPosition(OrvexEngine.Vector3&)",
    "OrvexEngine.Transform::INTERNAL_set_localPosition(OrvexEngine.Vector3&)",
    "OrvexEngine.Transform::INTERNAL_get_rotation(OrvexEngine.Quaternion&)",
    "OrvexEngine.Transform::INTERNAL_set_rotation(OrvexEngine.Quaternion&)",
    "OrvexEngine.Transform::INTERNAL_get_localRotation(OrvexEngine.Quaternion&)",
    "OrvexEngine.Transform::INTERNAL_set_localRotation(OrvexEngine.Quaternion&)",
    "OrvexEngine.Transform::INTERNAL_get_localScale(OrvexEngine.Vector3&)",
    "OrvexEngine.Transform::INTERNAL_set_localScale(OrvexEngine.Vector3&)",
    "OrvexEngine.Transform::get_parentInternal()",
    "OrvexEngine.Transform::set_parentInternal(OrvexEngine.Transform)",
    "OrvexEngine.Transform::INTERNAL_get_localToWorldMatrix(OrvexEngine.Matrix4x4&)",
    "OrvexEngine.Transform::INTERNAL_CALL_TransformPoint(OrvexEngine.Transform,OrvexEngine.Vector3&)",
    "OrvexEngine.Transform::INTERNAL_CALL_InverseTransformPoint(OrvexEngine.Transform,OrvexEngine.Vector3&)",
    "OrvexEngine.Transform::get_root()",
    "OrvexEngine.Transform::get_childCount()",
    "OrvexEngine.Transform::Find(System.String)",
    "OrvexEngine.Transform::INTERNAL_get_lossyScale(OrvexEngine.Vector3&)",
    "OrvexEngine.Transform::GetChild(System.Int32)",
    "OrvexEngine.Time::get_time()",
    "OrvexEngine.Time::get_deltaTime()",
    "OrvexEngine.Time::get_frameCount()",
    "OrvexEngine.Random::RandomRangeInt(System.Int32,System.Int32)",
    "OrvexEngine.Input::GetKeyInt(System.Int32)",
    "OrvexEngine.Input::GetMouseButton(System.Int32)",
    "OrvexEngine.Input::GetMouseButtonDown(System.Int32)",
    "OrvexEngine.Input::GetMouseButtonUp(System.Int32)",
    "OrvexEngine.Input::get_mousePosition()",
    "OrvexEngine.PlayerPrefs::GetString(System.String,System.String)",
    "OrvexEngine.MonoBehaviour::StartCoroutine_Auto(System.Collections.IEnumerator)",
    "OrvexEngine.AssetBundleCreateRequest::get_assetBundle()",
    "OrvexEngine.AssetBundleCreateRequest::DisableCompatibilityChecks()",
    "OrvexEngine.AssetBundle::LoadAsset_Internal(System.String,System.Type)",
    "OrvexEngine.AssetBundle::LoadAssetAsync_Internal(System.String,System.Type)",
    "OrvexEngine.AssetBundle::LoadAssetWithSubAssets_Internal(System.String,System.Type)",
    "OrvexEngine.AssetBundle::Unload(System.Boolean)",
    "OrvexEngine.Resources::Load(System.String,System.Type)",
    "OrvexEngine.Resources::UnloadUnusedAssets()",
    "OrvexEngine.WWW::InitWWW(System.String,System.Byte[],System.String[])",
    "OrvexEngine.WWW::DestroyWWW(System.Boolean)",
    "OrvexEngine.WWW::get_responseHeadersString()",
    "OrvexEngine.WWW::get_bytes()",
    "OrvexEngine.WWW::get_error()",
    "OrvexEngine.WWW::get_isDone()",
    "OrvexEngine.WWW::get_assetBundle()",
    "OrvexEngine.WWW::get_progress()",
    "OrvexEngine.AsyncOperation::InternalDestroy()",
    "OrvexEngine.ScriptableObject::Internal_CreateScriptableObject(OrvexEngine.ScriptableObject)",
    "OrvexEngine.ScriptableObject::CreateInstance(System.String)",
    "OrvexEngine.ScriptableObject::CreateInstanceFromType(System.Type)",
    "OrvexEngine.Display::GetSystemExtImpl(System.IntPtr,System.Int32&,System.Int32&)",
    "OrvexEngine.Display::GetRenderingExtImpl(System.IntPtr,System.Int32&,System.Int32&)",
    "OrvexEngine.Display::GetRenderingBuffersImpl(System.IntPtr,OrvexEngine.RenderBuffer&,OrvexEngine.RenderBuffer&)",
    "OrvexEngine.Display::SetRenderingResolutionImpl(System.IntPtr,System.Int32,System.Int32)",
    "OrvexEngine.Display::ActivateDisplayImpl(System.IntPtr,System.Int32,System.Int32,System.Int32)",
    "OrvexEngine.Display::SetParamsImpl(System.IntPtr,System.Int32,System.Int32,System.Int32,System.Int32)",
    "OrvexEngine.Display::RelativeMouseAtImpl(System.Int32,System.Int32,System.Int32&,System.Int32&)",
    "OrvexEngine.SocialPlatforms.GameCenter.GameCenterPlatform::Internal_Authenticate()",
    "OrvexEngine.SocialPlatforms.GameCenter.GameCenterPlatform::Internal_Authenticated()",
    "OrvexEngine.SocialPlatforms.GameCenter.GameCenterPlatform::Internal_UserName()",
    "OrvexEngine.SocialPlatforms.GameCenter.GameCenterPlatform::Internal_UserID()",
    "OrvexEngine.SocialPlatforms.GameCenter.GameCenterPlatform::Internal_Underage()",
    "OrvexEngine.SocialPlatforms.GameCenter.GameCenterPlatform::Internal_UserImage()",
    "OrvexEngine.SocialPlatforms.GameCenter.GameCenterPlatform::Internal_LoadFriends()",
    "OrvexEngine.SocialPlatforms.GameCenter.GameCenterPlatform::Internal_LoadAchievementDescriptions()",
    "OrvexEngine.SocialPlatforms.GameCenter.GameCenterPlatform::Internal_LoadAchievements()",
    "OrvexEngine.SocialPlatforms.GameCenter.GameCenterPlatform::Internal_ReportProgress(System.String,System.Double)",
    "OrvexEngine.SocialPlatforms.GameCenter.GameCenterPlatform::Internal_ReportScore(System.Int64,System.String)",
    "OrvexEngine.SocialPlatforms.GameCenter.GameCenterPlatform::Internal_LoadScores(System.String)",
    "OrvexEngine.SocialPlatforms.GameCenter.GameCenterPlatform::Internal_ShowAchievementsUI()",
    "OrvexEngine.SocialPlatforms.GameCenter.GameCenterPlatform::Internal_ShowLeaderboardUI()",
    "OrvexEngine.SocialPlatforms.GameCenter.GameCenterPlatform::Internal_LoadUsers(System.String[])",
    "OrvexEngine.SocialPlatforms.GameCenter.GameCenterPlatform::Internal_ResetAllAchievements()",
    "OrvexEngine.SocialPlatforms.GameCenter.GameCenterPlatform::Internal_ShowDefaultAchievementBanner(System.Boolean)",
    "OrvexEngine.SocialPlatforms.GameCenter.GameCenterPlatform::Internal_ShowSpecificLeaderboardUI(System.String,"
    "System.Int32)",
    "OrvexEngine.SocialPlatforms.GameCenter.GcLeaderboard::Internal_LoadScores(System.String,System.Int32,"
    "System.Int32,System.Int32,System.Int32)",
    "OrvexEngine.SocialPlatforms.GameCenter.GcLeaderboard::Internal_LoadScoresWithUsers(System.String,System.Int32,"
    "System.String[])",
    "OrvexEngine.SocialPlatforms.GameCenter.GcLeaderboard::Loading()",
    "OrvexEngine.SocialPlatforms.GameCenter.GcLeaderboard::Dispose()",
    "OrvexEngine.Application::Quit()",
    "OrvexEngine.Application::get_isPlaying()",
    "OrvexEngine.Application::get_isEditor()",
    "OrvexEngine.Application::get_platform()",
    "OrvexEngine.Application::set_runInBackground(System.Boolean)",
    "OrvexEngine.Application::get_dataPath()",
    "OrvexEngine.Application::get_orvexVersion()",
    "OrvexEngine.SystemInfo::get_deviceUniqueIdentifier()",
    "OrvexEngine.LayerMask::LayerToName(System.Int32)",
    "OrvexEngine.LayerMask::NameToLayer(System.String)",
    "OrvexEngine.Behaviour::get_enabled()",
    "OrvexEngine.Behaviour::set_enabled(System.Boolean)",
    "OrvexEngine.Coroutine::ReleaseCoroutine()",
    "OrvexEngine.Debug::Internal_Log(System.Int32,System.String,OrvexEngine.Object)",
    "OrvexEngine.Quaternion::INTERNAL_CALL_AngleAxis(System.Single,OrvexEngine.Vector3&)",
    "OrvexEngine.Gizmos::INTERNAL_CALL_DrawLine(OrvexEngine.Vector3&,OrvexEngine.Vector3&)",
    "OrvexEngine.Gizmos::INTERNAL_CALL_DrawWireCube(OrvexEngine.Vector3&,OrvexEngine.Vector3&)",
    "OrvexEngine.Gizmos::INTERNAL_CALL_DrawCube(OrvexEngine.Vector3&,OrvexEngine.Vector3&)",
    "OrvexEngine.Gizmos::INTERNAL_set_color(OrvexEngine.Color&)",
    "OrvexEngine.Gizmos::INTERNAL_set_matrix(OrvexEngine.Matrix4x4&)",
    "OrvexEngine.Gradient::Init()",
    "OrvexEngine.Gradient::Cleanup()",
    "OrvexEngine.TouchScreenKeyboard::Destroy()",
    "OrvexEngine.Quaternion::INTERNAL_CALL_Slerp(OrvexEngine.Quaternion&,OrvexEngine.Quaternion&,System.Single)",
    "OrvexEngine.Quaternion::INTERNAL_CALL_Inverse(OrvexEngine.Quaternion&)",
    "OrvexEngine.Quaternion::INTERNAL_CALL_Internal_FromEulerRad(OrvexEngine.Vector3&)",
    "OrvexEngine.Quaternion::INTERNAL_CALL_Internal_ToAxisAngleRad(OrvexEngine.Quaternion&,OrvexEngine.Vector3&,"
    "System.Single&)",
    "OrvexEngine.Matrix4x4::INTERNAL_CALL_Inverse(OrvexEngine.Matrix4x4&)",
    "OrvexEngine.Matrix4x4::INTERNAL_CALL_Transpose(OrvexEngine.Matrix4x4&)",
    "OrvexEngine.Matrix4x4::INTERNAL_CALL_Invert(OrvexEngine.Matrix4x4&,OrvexEngine.Matrix4x4&)",
    "OrvexEngine.Matrix4x4::get_isIdentity()",
    "OrvexEngine.Matrix4x4::INTERNAL_CALL_TRS(OrvexEngine.Vector3&,OrvexEngine.Quaternion&,OrvexEngine.Vector3&)",
    "OrvexEngine.Matrix4x4::Ortho(System.Single,System.Single,System.Single,System.Single,System.Single,"
    "System.Single)",
    "OrvexEngine.Matrix4x4::Perspective(System.Single,System.Single,System.Single,System.Single)",
    "OrvexEngine.Bounds::INTERNAL_CALL_Internal_Contains(OrvexEngine.Bounds&,OrvexEngine.Vector3&)",
    "OrvexEngine.Bounds::INTERNAL_CALL_Internal_SqrDistance(OrvexEngine.Bounds&,OrvexEngine.Vector3&)",
    "OrvexEngine.Bounds::INTERNAL_CALL_Internal_IntersectRay(OrvexEngine.Ray&,OrvexEngine.Bounds&,System.Single&)",
    "OrvexEngine.Bounds::INTERNAL_CALL_Internal_GetClosestPoint(OrvexEngine.Bounds&,OrvexEngine.Vector3&)",
    "OrvexEngine.Texture::Internal_GetWidth(OrvexEngine.Texture)",
    "OrvexEngine.Texture::Internal_GetHeight(OrvexEngine.Texture)",
    "OrvexEngine.Texture::set_filterMode(OrvexEngine.FilterMode)",
    "OrvexEngine.Texture::set_wrapMode(OrvexEngine.TextureWrapMode)",
    "OrvexEngine.Texture::GetNativeTextureID()",
    "OrvexEngine.Texture2D::Internal_Create(OrvexEngine.Texture2D,System.Int32,System.Int32,OrvexEngine.TextureFormat,"
    "System.Boolean,System.Boolean,System.IntPtr)",
    "OrvexEngine.Texture2D::get_format()",
    "OrvexEngine.Texture2D::SetPixels(System.Int32,System.Int32,System.Int32,System.Int32,OrvexEngine.Color[],System.Int32)",
    "OrvexEngine.Texture2D::GetPixels(System.Int32,System.Int32,System.Int32,System.Int32,System.Int32)",
    "OrvexEngine.Texture2D::SetAllPixels32(OrvexEngine.Color32[],System.Int32)",
    "OrvexEngine.Texture2D::GetPixels32(System.Int32)",
    "OrvexEngine.Texture2D::Apply(System.Boolean,System.Boolean)",
    "OrvexEngine.Texture2D::Resize(System.Int32,System.Int32,OrvexEngine.TextureFormat,System.Boolean)",
    "OrvexEngine.Texture2D::INTERNAL_CALL_ReadPixels(OrvexEngine.Texture2D,OrvexEngine.Rect&,System.Int32,System.Int32,"
    "System.Boolean)",
    "OrvexEngine.Texture2D::EncodeToPNG()",
    "OrvexEngine.RenderTexture::Internal_CreateRenderTexture(OrvexEngine.RenderTexture)",
    "OrvexEngine.RenderTexture::Internal_GetWidth(OrvexEngine.RenderTexture)",
    "OrvexEngine.RenderTexture::Internal_SetWidth(OrvexEngine.RenderTexture,System.Int32)",
    "OrvexEngine.RenderTexture::Internal_GetHeight(OrvexEngine.RenderTexture)",
    "OrvexEngine.RenderTexture::Internal_SetHeight(OrvexEngine.RenderTexture,System.Int32)",
    "OrvexEngine.RenderTexture::set_depth(System.Int32)",
    "OrvexEngine.RenderTexture::set_format(OrvexEngine.RenderTextureFormat)",
    "OrvexEngine.RenderTexture::Internal_SetSRGBReadWrite(OrvexEngine.RenderTexture,System.Boolean)",
    "OrvexEngine.RenderTexture::GetTemporary(System.Int32,System.Int32,System.Int32,OrvexEngine.RenderTextureFormat,"
    "OrvexEngine.RenderTextureReadWrite,System.Int32)",
    "OrvexEngine.RenderTexture::ReleaseTemporary(OrvexEngine.RenderTexture)",
    "OrvexEngine.RenderTexture::set_active(OrvexEngine.RenderTexture)",
    "OrvexEngine.Camera::get_nearClipPlane()",
    "OrvexEngine.Camera::set_nearClipPlane(System.Single)",
    "OrvexEngine.Camera::get_farClipPlane()",
    "OrvexEngine.Camera::set_farClipPlane(System.Single)",
    "OrvexEngine.Camera::set_orthographicSize(System.Single)",
    "OrvexEngine.Camera::set_orthographic(System.Boolean)",
    "OrvexEngine.Camera::set_aspect(System.Single)",
    "OrvexEngine.Camera::get_cullingMask()",
    "OrvexEngine.Camera::set_cullingMask(System.Int32)",
    "OrvexEngine.Camera::get_eventMask()",
    "OrvexEngine.Camera::INTERNAL_get_rect(OrvexEngine.Rect&)",
    "OrvexEngine.Camera::INTERNAL_set_rect(OrvexEngine.Rect&)",
    "OrvexEngine.Camera::INTERNAL_get_pixelRect(OrvexEngine.Rect&)",
    "OrvexEngine.Camera::get_targetTexture()",
    "OrvexEngine.Camera::set_targetTexture(OrvexEngine.RenderTexture)",
    "OrvexEngine.Camera::INTERNAL_get_projectionMatrix(OrvexEngine.Matrix4x4&)",
    "OrvexEngine.Camera::INTERNAL_set_projectionMatrix(OrvexEngine.Matrix4x4&)",
    "OrvexEngine.Camera::get_clearFlags()",
    "OrvexEngine.Camera::INTERNAL_CALL_WorldToScreenPoint(OrvexEngine.Camera,OrvexEngine.Vector3&)",
    "OrvexEngine.Camera::INTERNAL_CALL_ScreenPointToRay(OrvexEngine.Camera,OrvexEngine.Vector3&)",
    "OrvexEngine.Camera::get_main()",
    "OrvexEngine.Camera::get_current()",
    "OrvexEngine.Camera::get_allCamerasCount()",
    "OrvexEngine.Camera::GetAllCameras(OrvexEngine.Camera[])",
    "OrvexEngine.Camera::Render()",
    "OrvexEngine.Camera::INTERNAL_CALL_RaycastTry(OrvexEngine.Camera,OrvexEngine.Ray&,System.Single,System.Int32)",
    "OrvexEngine.Camera::INTERNAL_CALL_RaycastTry2D(OrvexEngine.Camera,OrvexEngine.Ray&,System.Single,System.Int32)",
    "OrvexEngine.GUILayer::INTERNAL_CALL_HitTest(OrvexEngine.GUILayer,OrvexEngine.Vector3&)",
    // the immediate-mode GUI
    "OrvexEngine.Event::Init()",
    "OrvexEngine.Event::Cleanup()",
    "OrvexEngine.Event::get_type()",
    "OrvexEngine.Event::Internal_GetMousePosition(OrvexEngine.Vector2&)",
    "OrvexEngine.Event::get_modifiers()",
    "OrvexEngine.Event::get_character()",
    "OrvexEngine.Event::get_commandName()",
    "OrvexEngine.Event::get_keyCode()",
    "OrvexEngine.Event::Internal_SetNativeEvent(System.IntPtr)",
    "OrvexEngine.GUIStyleState::Init()",
    "OrvexEngine.GUIStyleState::Cleanup()",
    "OrvexEngine.GUIStyleState::GetBackgroundInternal()",
    "OrvexEngine.GUIStyleState::INTERNAL_set_textColor(OrvexEngine.Color&)",
    "OrvexEngine.RectOffset::Init()",
    "OrvexEngine.RectOffset::Cleanup()",
    "OrvexEngine.RectOffset::get_left()",
    "OrvexEngine.RectOffset::get_right()",
    "OrvexEngine.RectOffset::get_top()",
    "OrvexEngine.RectOffset::get_bottom()",
    "OrvexEngine.RectOffset::set_left(System.Int32)",
    "OrvexEngine.RectOffset::set_right(System.Int32)",
    "OrvexEngine.RectOffset::set_top(System.Int32)",
    "OrvexEngine.RectOffset::set_bottom(System.Int32)",
    "OrvexEngine.RectOffset::get_horizontal()",
    "OrvexEngine.RectOffset::get_vertical()",
    "OrvexEngine.GUIStyle::Init()",
    "OrvexEngine.GUIStyle::Cleanup()",
    "OrvexEngine.GUIStyle::get_name()",
    "OrvexEngine.GUIStyle::set_name(System.String)",
    "OrvexEngine.GUIStyle::get_fixedWidth()",
    "OrvexEngine.GUIStyle::get_fixedHeight()",
    "OrvexEngine.GUIStyle::get_stretchWidth()",
    "OrvexEngine.GUIStyle::set_stretchWidth(System.Boolean)",
    "OrvexEngine.GUIStyle::get_stretchHeight()",
    "OrvexEngine.GUIStyle::set_stretchHeight(System.Boolean)",
    "OrvexEngine.GUIStyle::GetStyleStatePtr(System.Int32)",
    "OrvexEngine.GUIStyle::GetRectOffsetPtr(System.Int32)",
    "OrvexEngine.GUIStyle::SetDefaultFont(OrvexEngine.Font)",
    "OrvexEngine.GUI::set_changed(System.Boolean)",
    "OrvexEngine.GUI::INTERNAL_CALL_DoLabel(OrvexEngine.Rect&,OrvexEngine.GUIContent,System.IntPtr)",
    "OrvexEngine.GUI::INTERNAL_CALL_DoButton(OrvexEngine.Rect&,OrvexEngine.GUIContent,System.IntPtr)",
    "OrvexEngine.GUI::INTERNAL_CALL_DoWindow(System.Int32,OrvexEngine.Rect&,OrvexEngine.GUI/WindowFunction,"
    "OrvexEngine.GUIContent,OrvexEngine.GUIStyle,OrvexEngine.GUISkin,System.Boolean)",
    "OrvexEngine.GUIUtility::Internal_ExitGUI()",
    "OrvexEngine.GUIUtility::Internal_GetGUIDepth()",
    "OrvexEngine.GUIUtility::Internal_GetDefaultSkin(System.Int32)",
    "OrvexEngine.GUILayoutUtility::Internal_GetWindowRect(System.Int32)",
    "OrvexEngine.GUILayoutUtility::INTERNAL_CALL_Internal_MoveWindow(System.Int32,OrvexEngine.Rect&)",
    "OrvexEngine.Screen::get_width()",
    "OrvexEngine.Screen::get_height()",
    "OrvexEngine.Screen::get_dpi()",
    "OrvexEngine.Screen::get_autorotateToPortrait()",
    "OrvexEngine.Screen::set_autorotateToPortrait(System.Boolean)",
    "OrvexEngine.Screen::get_autorotateToPortraitUpsideDown()",
    "OrvexEngine.Screen::set_autorotateToPortraitUpsideDown(System.Boolean)",
    "OrvexEngine.Screen::get_autorotateToLandscapeLeft()",
    "OrvexEngine.Screen::set_autorotateToLandscapeLeft(System.Boolean)",
    "OrvexEngine.Screen::get_autorotateToLandscapeRight()",
    "OrvexEngine.Screen::set_autorotateToLandscapeRight(System.Boolean)",
    "OrvexEngine.Screen::get_orientation()",
    "OrvexEngine.Screen::set_orientation(OrvexEngine.ScreenOrientation)",
    "OrvexEngine.Screen::set_sleepTimeout(System.Int32)",
    // meshes, renderers, materials and shaders
    "OrvexEngine.MeshFilter::get_mesh()",
    "OrvexEngine.MeshFilter::set_mesh(OrvexEngine.Mesh)",
    "OrvexEngine.MeshFilter::get_sharedMesh()",
    "OrvexEngine.MeshFilter::set_sharedMesh(OrvexEngine.Mesh)",
    "OrvexEngine.Mesh::Internal_Create(OrvexEngine.Mesh)",
    "OrvexEngine.Mesh::Clear(System.Boolean)",
    "OrvexEngine.Mesh::get_vertices()",
    "OrvexEngine.Mesh::set_vertices(OrvexEngine.Vector3[])",
    "OrvexEngine.Mesh::set_normals(OrvexEngine.Vector3[])",
    "OrvexEngine.Mesh::get_uv()",
    "OrvexEngine.Mesh::set_uv(OrvexEngine.Vector2[])",
    "OrvexEngine.Mesh::INTERNAL_get_bounds(OrvexEngine.Bounds&)",
    "OrvexEngine.Mesh::RecalculateNormals()",
    "OrvexEngine.Mesh::get_triangles()",
    "OrvexEngine.Mesh::set_triangles(System.Int32[])",
    "OrvexEngine.Mesh::Internal_GetChangeCount()",
    "OrvexEngine.Renderer::set_enabled(System.Boolean)",
    "OrvexEngine.Renderer::get_material()",
    "OrvexEngine.Renderer::set_material(OrvexEngine.Material)",
    "OrvexEngine.Renderer::set_sharedMaterial(OrvexEngine.Material)",
    "OrvexEngine.Renderer::get_materials()",
    "OrvexEngine.Renderer::set_sharedMaterials(OrvexEngine.Material[])",
    "OrvexEngine.Shader::Find(System.String)",
    "OrvexEngine.Shader::PropertyToID(System.String)",
    "OrvexEngine.Material::get_shader()",
    "OrvexEngine.Material::SetTexture(System.Int32,OrvexEngine.Texture)",
    "OrvexEngine.Material::SetPass(System.Int32)",
    "OrvexEngine.Material::Internal_CreateWithString(OrvexEngine.Material,System.String)",
    "OrvexEngine.Material::Internal_CreateWithShader(OrvexEngine.Material,OrvexEngine.Shader)",
    "OrvexEngine.QualitySettings::get_activeColorSpace()",
    "OrvexEngine.Rendering.SphericalHarmonicsL2::INTERNAL_CALL_ClearInternal(OrvexEngine.Rendering.SphericalHarmonicsL2&)",
    "OrvexEngine.Rendering.SphericalHarmonicsL2::INTERNAL_CALL_AddAmbientLightInternal(OrvexEngine.Color&,"
    "OrvexEngine.Rendering.SphericalHarmonicsL2&)",
    "OrvexEngine.Rendering.SphericalHarmonicsL2::INTERNAL_CALL_AddDirectionalLightInternal(OrvexEngine.Vector3&,"
    "OrvexEngine.Color&,OrvexEngine.Rendering.SphericalHarmonicsL2&)",
    // animation
    "OrvexEngine.AnimationCurve::Init(OrvexEngine.Keyframe[])",
    "OrvexEngine.AnimationCurve::Cleanup()",
    "OrvexEngine.Animator::StringToHash(System.String)",
    "OrvexEngine.Animation::set_wrapMode(OrvexEngine.WrapMode)",
    "OrvexEngine.Animation::INTERNAL_CALL_Stop(OrvexEngine.Animation)",
    "OrvexEngine.Animation::PlayDefaultAnimation(OrvexEngine.PlayMode)",
    "OrvexEngine.Animation::GetStateAtIndex(System.Int32)",
    "OrvexEngine.Animation::GetStateCount()",
    // immediate-mode drawing
    "OrvexEngine.GL::INTERNAL_CALL_Vertex(OrvexEngine.Vector3&)",
    "OrvexEngine.GL::Begin(System.Int32)",
    "OrvexEngine.GL::End()",
    "OrvexEngine.GL::INTERNAL_CALL_MultMatrix(OrvexEngine.Matrix4x4&)",
    "OrvexEngine.GL::PushMatrix()",
    "OrvexEngine.GL::PopMatrix()",
    "OrvexEngine.GL::SetRevertBackfacing(System.Boolean)",
    "OrvexEngine.GL::INTERNAL_CALL_Internal_Clear(System.Boolean,System.Boolean,OrvexEngine.Color&,System.Single)",
    "OrvexEngine.GL::IssuePluginEvent(System.Int32)",
    // audio, video and physics
    "OrvexEngine.AudioSource::set_clip(OrvexEngine.AudioClip)",
    "OrvexEngine.AudioSource::Play(System.UInt64)",
    "OrvexEngine.AudioSource::Stop()",
    "OrvexEngine.AudioSource::get_isPlaying()",
    "OrvexEngine.AudioSource::set_loop(System.Boolean)",
    "OrvexEngine.WebCamTexture::Internal_CreateWebCamTexture(OrvexEngine.WebCamTexture,System.String,System.Int32,"
    "System.Int32,System.Int32)",
    "OrvexEngine.WebCamTexture::INTERNAL_CALL_Play(OrvexEngine.WebCamTexture)",
    "OrvexEngine.WebCamTexture::INTERNAL_CALL_Stop(OrvexEngine.WebCamTexture)",
    "OrvexEngine.WebCamTexture::get_isPlaying()",
    "OrvexEngine.WebCamTexture::set_deviceName(System.String)",
    "OrvexEngine.WebCamTexture::set_requestedFPS(System.Single)",
    "OrvexEngine.WebCamTexture::set_requestedWidth(System.Int32)",
    "OrvexEngine.WebCamTexture::set_requestedHeight(System.Int32)",
    "OrvexEngine.WebCamTexture::get_devices()",
    "OrvexEngine.WebCamTexture::get_didUpdateThisFrame()",
    "OrvexEngine.Collider::set_enabled(System.Boolean)",
    "OrvexEngine.MeshCollider::set_sharedMesh(OrvexEngine.Mesh)",
    "OrvexEngine.Terrain::SetNeighbors(OrvexEngine.Terrain,OrvexEngine.Terrain,OrvexEngine.Terrain,OrvexEngine.Terrain)",
    // text
    "OrvexEngine.Font::get_dynamic()",
    "OrvexEngine.TextGenerator::Init()",
    "OrvexEngine.TextGenerator::Dispose_cpp()",
    "OrvexEngine.TextGenerator::INTERNAL_CALL_Populate_Internal_cpp(OrvexEngine.TextGenerator,System.String,"
    "OrvexEngine.Font,OrvexEngine.Color&,System.Int32,System.Single,System.Single,OrvexEngine.FontStyle,System.Boolean,"
    "System.Boolean,System.Int32,System.Int32,System.Int32,System.Int32,System.Boolean,OrvexEngine.TextAnchor,"
    "System.Single,System.Single,System.Single,System.Single,System.Boolean)",
    "OrvexEngine.TextGenerator::get_rectExtents()",
    "OrvexEngine.TextGenerator::get_vertexCount()",
    "OrvexEngine.TextGenerator::GetVerticesInternal(System.Object)",
    "OrvexEngine.TextGenerator::GetVerticesArray()",
    "OrvexEngine.TextGenerator::get_characterCount()",
    "OrvexEngine.TextGenerator::GetCharactersInternal(System.Object)",
    "OrvexEngine.TextGenerator::GetCharactersArray()",
    "OrvexEngine.TextGenerator::get_lineCount()",
    "OrvexEngine.TextGenerator::GetLinesInternal(System.Object)",
    "OrvexEngine.TextGenerator::GetLinesArray()",
    "OrvexEngine.TextGenerator::get_fontSizeUsedForBestFit()",
};

// The calls whose engine operations are not built yet, with what they wait
// for. Listed, not faked: until their implementations register, each is
// reported as still owed; once registered it is checked like the others.
// Every key is registered now (the list is empty).
const std::vector<const char*> kOwedKeys = {};

// Adds nothing to BindingsTest: the empty class gives these tests a suite name of their own, and
// whatever set-up and tear-down the base does runs around each of them. No state passes between
// the tests through this class. Each one looks up its calls through Bound and makes the objects it
// needs.
class ConventionsTest : public BindingsTest
{
};

// Each key once, each of the scripting API's signatures (one per key, the
// whole set of keys) resolving to its key's function, nothing registered
// that no call site asks for; what is not registered yet is owed, and named.
TEST_F(ConventionsTest, EveryKeyResolvesFromItsSignatureOnce)
{
    // Both collectors append to the same vector, so the checks below treat the two libraries as
    // one key space. A key registered once by each library is caught just like a key registered
    // twice by one of them.
    std::vector<InternalCallEntry> entries;
    CollectRuntimeBindings(entries);
    CollectShellBindings(entries);
    // Maps a key to its registered function. It is used in both directions: the signature loop
    // looks keys up in it, and the loop near the end walks it to find registrations that no
    // signature asks for.
    std::map<std::string, const void*> byKey;
    for (const InternalCallEntry& entry : entries)
    {
        // A registered key is the type and method without an argument list. The loop below cuts
        // each signature at its first parenthesis before looking it up, so a key that carried a
        // parenthesis could not match any signature there.
        EXPECT_EQ(nullptr, std::strchr(entry.key, '(')) << entry.key;
        // emplace leaves an existing entry alone and returns false in second. On a duplicate the
        // test reports the key and goes on, and the first function registered is the one that
        // later comparisons use.
        EXPECT_TRUE(byKey.emplace(entry.key, entry.function).second) << "registered twice: " << entry.key;
    }
    // An empty list gives an empty set, and then owed.count is 0 for every key. In that state any
    // signature without a registration fails the test instead of being counted as owed.
    const std::set<std::string> owed(std::begin(kOwedKeys), std::end(kOwedKeys));
    std::set<std::string> asked;
    // Collects the keys without a registration, one per line, for the message at the end. A key
    // lands here whether or not it is listed as owed; an unlisted one has already failed the test
    // by then.
    std::string stillOwed;
    for (const char* signature : kSignatures)
    {
        // Cuts the argument list off. "OrvexEngine.GameObject::set_layer(System.Int32)" becomes
        // "OrvexEngine.GameObject::set_layer". A signature with an empty list is cut in the same
        // way, so get_name() gives a key that ends in get_name.
        const std::string key = std::string(signature).substr(0, std::string(signature).find('('));
        // The key has no argument types, so two overloads of one method would give the same key
        // and could not be told apart. The insert fails on the second of them, which also catches
        // a signature entered twice in the table.
        EXPECT_TRUE(asked.insert(key).second) << signature;
        const auto found = byKey.find(key);
        // A missing registration is accepted only when the key is listed as owed. Once an owed key
        // is registered it no longer enters this branch and goes through the function comparison
        // below; leaving it in the list does not fail the test.
        if (found == byKey.end())
        {
            EXPECT_EQ(1u, owed.count(key)) << "not registered: " << signature;
            // The lookup has to agree with the collected entries. For an unregistered key it must
            // give null for the full signature, not the function of some similar key.
            EXPECT_EQ(nullptr, FindInternalCall(signature)) << signature;
            stillOwed += "\n  " + key;
            // The comparison after this block reads found->second, and found is the end iterator
            // here, so the rest of the loop body must be skipped.
            continue;
        }
        // FindInternalCall gets the whole signature, argument list included, while the map was
        // searched with the shortened key. Equal pointers show that the lookup arrives at the
        // function registered under that key, and not merely at some function.
        EXPECT_EQ(found->second, FindInternalCall(signature)) << signature;
    }
    // The set counts distinct keys, so a signature entered twice does not raise the number. Adding
    // or removing a signature in the table changes the size, and the expected count has to be
    // changed with it. This also notices an entry that was lost from the table, which the loops
    // alone would miss if its registration went away too.
    EXPECT_EQ(339u, asked.size()) << "the scripting API's keys";
    // The reverse check for the owed list: a misspelt entry, or one whose signature has left the
    // table, fails here. With an empty list the body does not run.
    for (const std::string& key : owed)
        EXPECT_EQ(1u, asked.count(key)) << "owed but no call site asks for it: " << key;
    // The first loop goes from signatures to registrations, and this one goes back from
    // registrations to signatures. Together they make the two key sets equal, except for keys
    // listed as owed. A new binding therefore needs its signature in the table as well, or it
    // fails here.
    for (const auto& registered : byKey)
        EXPECT_EQ(1u, asked.count(registered.first)) << "no call site asks for " << registered.first;
    // Owed keys are printed and do not fail the test, since a listed key is an accepted state.
    // When each signature has its registration the string is empty and nothing is printed.
    if (!stillOwed.empty())
        std::printf("Keys still owed by engine areas not built yet:%s\n", stillOwed.c_str());
}

// A destroyed this raises NullReferenceException with an empty message
// before anything happens; a missing record raises "GetRef".
TEST_F(ConventionsTest, AMissingObjectOrRecordRaisesBeforeTheCallActs)
{
    // The template argument is the native shape of the call. For an instance method the wrapper of
    // this comes first, although the signature text does not mention it, so one System.String in
    // the text becomes two parameters here. Strings and objects both travel as ScriptingObjectPtr.
    const auto setName = Bound<void (*)(ScriptingObjectPtr, ScriptingObjectPtr)>(
        "OrvexEngine.Object::set_name(System.String)");
    const auto setLayer =
        Bound<void (*)(ScriptingObjectPtr, int32_t)>("OrvexEngine.GameObject::set_layer(System.Int32)");
    // The reference is good only until the hierarchy is destroyed two lines further down. From
    // then on the test uses the managed wrapper alone.
    GameObject& gameObject = orvex::test::MakeGameObject("gone");
    // The wrapper has to be taken while the game object is alive, because WrapperOf needs the
    // native object. The wrapper outlives it, and that is the situation under test: a managed
    // object that exists with nothing native behind it.
    ScriptingObjectPtr self = WrapperOf(gameObject);
    DestroyGameObjectHierarchy(gameObject);
    // Checks the precondition of the next call: destruction has cleared the pointer kept in the
    // wrapper. It is an ASSERT because with a stale pointer set_name would go on to work on a
    // destroyed object, and the test should stop before that.
    ASSERT_EQ(nullptr, ScriptingObjectGetCachedPtr(self));
    // The new name is a valid string, so the destroyed this is the only thing that can cause the
    // exception. Raised runs the lambda and gives back the exception as text, or an empty string
    // when nothing was raised, as the later tests use it.
    EXPECT_EQ(kNullReference, Raised([&] { setName(self, ScriptingStringNew("renamed")); }));
    // The other way to have no object: the wrapper itself is null, where the line above passes a
    // live wrapper with a cleared pointer. Both must give the same exception text, for a call that
    // takes a string and for one that takes a number.
    EXPECT_EQ(kNullReference, Raised([&] { setLayer(nullptr, 3); }));

    // The third call stands for the types that keep a native record instead of an engine object.
    // Its this is tested in another way, so it has a text of its own.
    const auto destroy = Bound<void (*)(ScriptingObjectPtr)>("OrvexEngine.AsyncOperation::InternalDestroy()");
    // The holder passed as this is a real managed object and only the record in it is null. The
    // text after the colon is what tells this case from the two above, so the literal is compared
    // and not kNullReference.
    EXPECT_EQ("System.NullReferenceException: GetRef",
              Raised([&] { destroy(RecordHolder("AsyncOperation", nullptr)); }));
}

// By object a null or destroyed argument is "none" (a parent of none is the
// root); by reference it is InstanceID 0 (a destroy of nothing).
TEST_F(ConventionsTest, NullObjectArgumentsAreNone)
{
    // Here an object argument is passed by object: the call needs the native parent itself.
    // Destroy below takes its argument by reference, as an ID, and the two kinds treat a missing
    // object by different routes.
    const auto setParent = Bound<void (*)(ScriptingObjectPtr, ScriptingObjectPtr)>(
        "OrvexEngine.Transform::set_parentInternal(OrvexEngine.Transform)");
    // The call is static, so the first parameter is the object argument itself and not a this.
    // That is why null is acceptable there, while a null first argument raised in the test before.
    const auto destroy =
        Bound<void (*)(ScriptingObjectPtr, float)>("OrvexEngine.Object::Destroy(OrvexEngine.Object,System.Single)");
    GameObject& parent = orvex::test::MakeGameObject("parent");
    // The child starts under a parent on purpose. Had it started as a root, the check for a null
    // parent below would pass even if set_parentInternal did nothing at all.
    GameObject& child = orvex::test::MakeGameObject("child", parent.GetTransformComponent());
    GameObject& gone = orvex::test::MakeGameObject("gone");
    // Both the wrapper and the instance ID are read before the destruction. Afterwards neither can
    // be got from the native object, and the last line of the test needs the ID for its
    // comparison.
    ScriptingObjectPtr goneTransform = WrapperOf(gone.GetTransformComponent());
    const int32_t goneID = gone.GetTransformComponent()->GetInstanceID();
    // Destroys the game object together with its transform, which leaves goneTransform as a
    // wrapper that is not null but has no native object.
    DestroyGameObjectHierarchy(gone);
    // The first argument is a live this and the second is the dead wrapper. An empty text means
    // nothing was raised: a destroyed object raises as this but counts as none when it is an
    // argument.
    EXPECT_EQ("", Raised([&] { setParent(WrapperOf(child.GetTransformComponent()), goneTransform); }));
    // The child has moved from its parent to the root, so the dead wrapper was really taken as a
    // parent of none. A call that silently ignored the argument would leave the old parent in
    // place and fail here.
    EXPECT_EQ(nullptr, child.GetTransformComponent()->GetParent());
    // A null wrapper is a destroy of nothing and must end without an exception. The second
    // argument is the delay, given as zero in both calls.
    EXPECT_EQ("", Raised([&] { destroy(nullptr, 0.0f); }));
    // The same call with a wrapper that is not null. It hands over the ID of an object that has
    // gone, so this covers an ID that is no longer found, where the line above covers the ID 0.
    EXPECT_EQ("", Raised([&] { destroy(goneTransform, 0.0f); }));
    // A dead wrapper passes the ID it kept, which names nothing any more.
    EXPECT_EQ(goneID, ScriptingReferenceArgument(goneTransform));
}

// A null string argument is the empty text; a call that tests for null
// (a game object's name) tells it apart.
TEST_F(ConventionsTest, ANullStringIsTheEmptyText)
{
    // Find is an instance call, so the transform to search from is the first parameter and the
    // path is the second. It returns a managed wrapper.
    const auto find = Bound<ScriptingObjectPtr (*)(ScriptingObjectPtr, ScriptingObjectPtr)>(
        "OrvexEngine.Transform::Find(System.String)");
    // The first parameter is a bare managed GameObject that the call connects to a new native one;
    // nothing is returned. The result is therefore read through the wrapper's cached pointer
    // further down.
    const auto create = Bound<void (*)(ScriptingObjectPtr, ScriptingObjectPtr)>(
        "OrvexEngine.GameObject::Internal_CreateGameObject(OrvexEngine.GameObject,System.String)");
    GameObject& gameObject = orvex::test::MakeGameObject("holder");
    ScriptingObjectPtr transform = WrapperOf(gameObject.GetTransformComponent());
    // A null path behaves as an empty path, and an empty path names the transform it starts from.
    // The comparison is between managed pointers, so Find must return the very same wrapper and
    // not a second one for the same transform.
    EXPECT_EQ(transform, find(transform, nullptr));

    // Two separate managed objects are needed, since each create call gives its object a native
    // game object. Allocating them does not create the native side yet.
    ScriptingObjectPtr unnamed = ScriptingObjectNew(EngineClass("GameObject"));
    ScriptingObjectPtr empty = ScriptingObjectNew(EngineClass("GameObject"));
    // This pair differs in nothing but the name argument, null against the empty text. Any
    // difference in the resulting names therefore comes from the call's own test for null.
    create(unnamed, nullptr);
    create(empty, ScriptingStringNew(""));
    // These are ASSERTs because the lines after them call GetName through the cached pointers,
    // which would crash the test run if create had left one of them null.
    ASSERT_NE(nullptr, ScriptingObjectGetCachedPtr(unnamed));
    ASSERT_NE(nullptr, ScriptingObjectGetCachedPtr(empty));
    // Null means that no name was given, so the default is used. The call has to test the managed
    // string before converting it: after the conversion null and "" would both be empty text, and
    // the default could no longer be chosen correctly.
    EXPECT_STREQ("New Game Object", ScriptingObjectGetCachedPtr(unnamed)->GetName());
    // An empty name that was given explicitly is kept and not replaced by the default.
    EXPECT_STREQ("", ScriptingObjectGetCachedPtr(empty)->GetName());
}

// The UTF-8 copy a call made is gone once an exception has left it: the
// request's address is converted before the managed request is found
// missing, and no request is made.
TEST_F(ConventionsTest, ConvertedStringsAreReleasedWhenACallRaises)
{
    // InitWWW takes the request as this, then the address, the body bytes and an array of strings.
    // The managed types in the signature text show the last three only.
    const auto initWWW = Bound<void (*)(ScriptingObjectPtr, ScriptingObjectPtr, ScriptingArrayPtr, ScriptingArrayPtr)>(
        "OrvexEngine.WWW::InitWWW(System.String,System.Byte[],System.String[])");
    // The count covers all converted strings alive in the process at this moment, so the test
    // compares it with a later reading and does not expect zero.
    const int before = ScriptingUTF8String::GetLiveCount();
    // The null this is what makes the call raise. The expected text ends in "(null)", unlike that
    // of the destroyed object in the earlier test, so it is written out here and kNullReference is
    // not used.
    EXPECT_EQ("System.NullReferenceException: (null)", Raised([&] {
                  // The address is a real string so that there is something to convert; with null
                  // the count might have nothing to show. It points at the local machine. The null
                  // after it leaves out the body, and the string array supplies more text for the
                  // call.
                  initWWW(nullptr, ScriptingStringNew("http://127.0.0.1:9/never"), nullptr,
                          StringArray({"A", "1"}));
              }));
    // If the raise left the call without running the destructors of its converted strings, the
    // count would stay higher than before. Equal readings show that each conversion made inside
    // was undone on the way out.
    EXPECT_EQ(before, ScriptingUTF8String::GetLiveCount());
}
}
}
