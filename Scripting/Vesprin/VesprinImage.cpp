#include "Scripting/Vesprin/VesprinImage.h"

#include "Platform/ManagedRuntime/Mrt.h"
#include "Scripting/Vesprin/Behaviours/BackgroundPlaneBehaviour.h"
#include "Scripting/Vesprin/Behaviours/CloudRecoBehaviour.h"
#include "Scripting/Vesprin/Behaviours/OrvexCameraExtensions.h"
#include "Scripting/Vesprin/Behaviours/VideoTextureRenderer.h"
#include "Scripting/Vesprin/Behaviours/BehaviourComponentFactory.h"
#include "Scripting/Vesprin/Behaviours/HideExcessAreaBehaviour.h"
#include "Scripting/Vesprin/Behaviours/TextureRenderer.h"
#include "Scripting/Vesprin/Behaviours/SceneBehaviours.h"
#include "Scripting/Vesprin/Behaviours/ReconstructionBehaviour.h"
#include "Scripting/Vesprin/Behaviours/SmartTerrainBehaviours.h"
#include "Scripting/Vesprin/Behaviours/TrackableBehaviours.h"
#include "Scripting/Vesprin/Behaviours/VRIXAbstractBehaviour.h"
#include "Scripting/Vesprin/Behaviours/WorldCenterTrackableBehaviour.h"
#include "Scripting/Vesprin/Bridge/VRIXRecords.h"
#include "Scripting/Vesprin/Bridge/VRIXWrapper.h"
#include "Scripting/Vesprin/Runtime/CameraDevice.h"
#include "Scripting/Vesprin/Runtime/CloudReco.h"
#include "Scripting/Vesprin/Runtime/DataSet.h"
#include "Scripting/Vesprin/Runtime/InternalEyewear.h"
#include "Scripting/Vesprin/Runtime/OrvexPlayer.h"
#include "Scripting/Vesprin/Runtime/SurfaceUtilities.h"
#include "Scripting/Vesprin/Runtime/TrackerManager.h"
#include "Scripting/Vesprin/Runtime/Trackables.h"
#include "Scripting/Vesprin/Behaviours/TextRecoBehaviour.h"
#include "Scripting/Vesprin/Runtime/TextRecognition.h"
#include "Scripting/Vesprin/Runtime/SmartTerrain.h"
#include "Scripting/Vesprin/Runtime/Trackers.h"
#include "Scripting/Vesprin/Runtime/TypeMapping.h"
#include "Scripting/Vesprin/Runtime/VRIXManager.h"
#include "Scripting/Vesprin/Runtime/VRIXOrvex.h"
#include "Scripting/Vesprin/Runtime/VRIXRenderer.h"
#include "Scripting/Vesprin/Runtime/VRIXRuntimeUtilities.h"
#include "Scripting/Vesprin/Runtime/WebCamImpl.h"
#include "Scripting/Vesprin/Runtime/WebCamProfile.h"
#include "Scripting/OrvexEngine/Graphics.h"

namespace Vesprin
{
const mrt::ClassDef* const kSceneSetting[] = {&OrvexEngine::kSerializeFieldClass, nullptr};

namespace
{
const mrt::ClassDef* const kClasses[] = {
    // the bridge and its records
    &IVRIXWrapper::kClassDef, &VRIXWrapper::kClassDef, &VRIXNullWrapper::kClassDef, &VRIXNativeWrapper::kClassDef,
    &VRIXMacros::kClassDef, &PoseData::kClassDef, &TrackableResultData::kClassDef, &VirtualButtonData::kClassDef,
    &Obb2D::kClassDef, &Obb3D::kClassDef, &WordResultData::kClassDef, &WordData::kClassDef,
    &ImageHeaderData::kClassDef, &MeshData::kClassDef, &SmartTerrainRevisionData::kClassDef,
    &RectangleData::kClassDef, &RectangleIntData::kClassDef, &SurfaceData::kClassDef, &PropData::kClassDef, &FrameState::kClassDef,
    &Vec2I::kClassDef, &VideoBGCfgData::kClassDef, &VideoTextureInfo::kClassDef, &VideoModeData::kClassDef,
    // utilities
    &VRIXRuntimeUtilities::kClassDef, &OrientedBoundingBox::kClassDef, &OrientedBoundingBox3D::kClassDef,
    &SurfaceUtilities::kClassDef,
    // the camera device and its images
    &CameraDevice::kClassDef, &CameraDeviceImpl::kClassDef, &Image::kClassDef, &ImageImpl::kClassDef,
    &IOSCamRecoveringHelper::kClassDef,
    // the kit manager and what it calls
    &VRIXManager::kClassDef, &VRIXManagerImpl::kClassDef, &AutoRotationState::kClassDef, &VRIXRenderer::kClassDef,
    &VRIXRendererImpl::kClassDef, &kRenderEventClass, &InternalEyewear::kClassDef, &InternalEyewear::kEyeIDClass, &EyewearCalibrationReading::kClassDef,
    &InternalEyewearCalibrationProfileManager::kClassDef, &InternalEyewearUserCalibrator::kClassDef,
    &IEyewearComponentFactory::kClassDef, &EyewearComponentFactory::kClassDef, &NullEyewearComponentFactory::kClassDef,
    &TrackerManager::kClassDef,
    &TrackerManagerImpl::kClassDef, &StateManager::kClassDef, &StateManagerImpl::kClassDef,
    &IOrvexPlayer::kClassDef, &NullOrvexPlayer::kClassDef, &PlayModeOrvexPlayer::kClassDef, &OrvexPlayer::kClassDef, &kInitErrorClass,
    &WebCamImpl::kClassDef, &ProfileData::kClassDef, &ProfileCollection::kClassDef,
    &IPlayModeEditorUtility::kClassDef, &PlayModeEditorUtility::kClassDef, &NullPlayModeEditorUtility::kClassDef,
    &WebCamProfile::kClassDef, &WebCamTexAdaptor::kClassDef, &WebCamTexAdaptorImpl::kClassDef,
    &NullWebCamTexAdaptor::kClassDef, &VRIXAbstractBehaviour::kClassDef, &WorldCenterTrackableBehaviour::kClassDef,
    &ITrackerEventHandler::kClassDef, &IVideoBackgroundEventHandler::kClassDef, &IEditorVRIXBehaviour::kClassDef, &VRIXAction::kClassDef,
    &InitErrorAction::kClassDef, &PauseAction::kClassDef,
    // the trackers, data sets and trackables
    &TypeMapping::kClassDef, &Tracker::kClassDef, &ObjectTracker::kClassDef, &ObjectTrackerImpl::kClassDef,
    &MarkerTracker::kClassDef, &MarkerTrackerImpl::kClassDef, &TextTracker::kClassDef, &TextTrackerImpl::kClassDef,
    &SmartTerrainTracker::kClassDef, &SmartTerrainTrackerImpl::kClassDef, &ImageTargetBuilderImpl::kClassDef,
    &TargetFinderImpl::kClassDef, &TargetFinder::kClassDef, &TargetFinder::kInitStateClass,
    &TargetFinder::kUpdateStateClass, &TargetSearchResult::kClassDef, &TargetFinderImpl::TargetFinderState::kClassDef,
    &TargetFinderImpl::InternalTargetSearchResult::kClassDef, &ImageTargetBuilder::kClassDef,
    &ImageTargetBuilder::kFrameQualityClass, &TrackableSource::kClassDef, &ICloudRecoEventHandler::kClassDef,
    &IUserDefinedTargetEventHandler::kClassDef, &CloudRecoAbstractBehaviour::kClassDef,
    &UserDefinedTargetBuildingAbstractBehaviour::kClassDef, &TrackableSourceImpl::kClassDef,
    &DataSet::kClassDef, &DataSet::kStorageTypeClass, &DataSetImpl::kClassDef,
    &Trackable::kClassDef, &ExtendedTrackable::kClassDef, &ObjectTarget::kClassDef, &ImageTarget::kClassDef,
    &MultiTarget::kClassDef, &CylinderTarget::kClassDef, &Marker::kClassDef, &Word::kClassDef,
    &TrackableImpl::kClassDef, &MarkerImpl::kClassDef, &ObjectTargetImpl::kClassDef, &MultiTargetImpl::kClassDef,
    &CylinderTargetImpl::kClassDef, &ImageTargetImpl::kClassDef, &kImageTargetTypeClass, &VirtualButtonImpl::kClassDef,
    &ImageTargetData::kClassDef, &SimpleTargetData::kClassDef, &CloudRecoImageTargetImpl::kClassDef,
    &SmartTerrainBuilderImpl::kClassDef, &WordList::kClassDef, &WordListImpl::kClassDef, &WordImpl::kClassDef,
    &WordResult::kClassDef, &WordResultImpl::kClassDef, &WordManager::kClassDef, &WordManagerImpl::kClassDef,
    // the scene components and the engine glue
    &VRIXOrvexImpl::kClassDef, &KeepAliveAbstractBehaviour::kClassDef, &ILoadLevelEventHandler::kClassDef, &DataSetLoadAbstractBehaviour::kClassDef,
    &VideoBackgroundAbstractBehaviour::kClassDef, &BackgroundPlaneAbstractBehaviour::kClassDef, &VideoTextureRendererAbstractBehaviour::kClassDef,
    &HideExcessAreaAbstractBehaviour::kClassDef, &TextureRenderer::kClassDef, &WebCamAbstractBehaviour::kClassDef,
    &OrvexCameraExtensions::kClassDef, &ITrackableEventHandler::kClassDef, &TrackableBehaviour::kClassDef,
    &TrackableBehaviour::kStatusClass, &DataSetTrackableBehaviour::kClassDef, &ImageTargetAbstractBehaviour::kClassDef,
    &MultiTargetAbstractBehaviour::kClassDef, &CylinderTargetAbstractBehaviour::kClassDef,
    &ObjectTargetAbstractBehaviour::kClassDef, &MarkerAbstractBehaviour::kClassDef, &WordAbstractBehaviour::kClassDef,
    &WordAbstractBehaviour::kWordTemplateModeClass, &IEditorWordBehaviour::kClassDef,
    &TextRecoAbstractBehaviour::kClassDef, &ITextRecoEventHandler::kClassDef, &IEditorTextRecoBehaviour::kClassDef,
    &VirtualButtonAbstractBehaviour::kClassDef, &IVirtualButtonEventHandler::kClassDef,
    &ReconstructionFromTargetAbstractBehaviour::kClassDef, &SmartTerrainTrackerAbstractBehaviour::kClassDef,
    &IEditorSmartTerrainTrackerBehaviour::kClassDef, &SmartTerrainTrackableBehaviour::kClassDef,
    &SurfaceAbstractBehaviour::kClassDef, &PropAbstractBehaviour::kClassDef, &IEditorSurfaceBehaviour::kClassDef,
    &IEditorPropBehaviour::kClassDef, &ReconstructionAbstractBehaviour::kClassDef,
    &IEditorReconstructionBehaviour::kClassDef, &ISmartTerrainEventHandler::kClassDef,
    &SmartTerrainInitializationInfo::kClassDef, &InitializedAction::kClassDef, &PropAction::kClassDef,
    &SurfaceAction::kClassDef, &Reconstruction::kClassDef, &ReconstructionFromTarget::kClassDef,
    &ReconstructionImpl::kClassDef, &ReconstructionFromTargetImpl::kClassDef, &IPremiumObjectFactory::kClassDef,
    &PremiumObjectFactory::kClassDef, &NullPremiumObjectFactory::kClassDef, &SmartTerrainTrackable::kClassDef,
    &Surface::kClassDef, &Prop::kClassDef, &SmartTerrainTrackableImpl::kClassDef, &SurfaceImpl::kClassDef,
    &PropImpl::kClassDef,
    &IBehaviourComponentFactory::kClassDef, &NullBehaviourComponentFactory::kClassDef,
    &BehaviourComponentFactory::kClassDef, &FactorySetter::kClassDef, &MaskOutAbstractBehaviour::kClassDef,
    &TurnOffAbstractBehaviour::kClassDef};
}

const mrt::ImageDef kImage = {"Vesprin.dll", kClasses, sizeof(kClasses) / sizeof(kClasses[0])};
}

void RegisterVesprinImage()
{
    static const bool registered = (mrt::RegisterImage(&Vesprin::kImage), true);
    (void)registered;
}
