/*
 * Describes the application's script image to the managed runtime as constant tables: one ClassDef
 * for each class, gathered in kClasses and handed over through kImage. The definitions made here
 * come from Concrete, which puts an application name over a kit class and gives it a single
 * constructor entry; classes with logic of their own are only listed. RegisterAppImage is the way
 * in: it has the kit's image registered first, since the classes here name kit classes as their
 * parents, and then registers this one once.
 */
#include "Scripting/App/Vesprin/AppImage.h"

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Scripting/App/Content/ContentScripts.h"
#include "Scripting/App/Samples/SampleScripts.h"
#include "Scripting/Vesprin/Behaviours/BackgroundPlaneBehaviour.h"
#include "Scripting/Vesprin/Behaviours/CloudRecoBehaviour.h"
#include "Scripting/Vesprin/Behaviours/HideExcessAreaBehaviour.h"
#include "Scripting/Vesprin/Behaviours/ReconstructionBehaviour.h"
#include "Scripting/Vesprin/Behaviours/SceneBehaviours.h"
#include "Scripting/Vesprin/Behaviours/SmartTerrainBehaviours.h"
#include "Scripting/Vesprin/Behaviours/TextRecoBehaviour.h"
#include "Scripting/Vesprin/Behaviours/TrackableBehaviours.h"
#include "Scripting/Vesprin/Behaviours/VideoTextureRenderer.h"
#include "Scripting/Vesprin/VesprinImage.h"

namespace Vesprin::App
{
namespace
{
// The constructor compiled code gives a class that adds nothing: the kit's
// own constructor where it has one.
void NothingToAdd(mrt::Object*) {}
// A variable template, so each distinct kit constructor gets one method table with static
// lifetime, whose address a ClassDef can keep. Classes that name the same constructor share the
// table: the surface and prop classes both use the one made for TrackableBehaviour::Ctor.
template<auto KitCtor>
const mrt::MethodDef kConstructor[] = {mrt::InstanceMethod<KitCtor>(".ctor")};
// The instance size is sizeof(Kit), which is right only while the concrete class adds no fields;
// one that does needs its own struct and its own AppClass call. Without a second template argument
// the constructor is NothingToAdd, which leaves the object as the allocation made it.
template<class Kit, auto KitCtor = &NothingToAdd>
constexpr mrt::ClassDef Concrete(const char* name)
{
    // The 1 is the length of the constructor table. The other AppClass parameters keep their
    // defaults, so the class has no fields, interfaces, dispatch tables or statics of its own.
    return AppClass(name, &Kit::kClassDef, sizeof(Kit), kConstructor<KitCtor>, 1);
}

// A class must have an entry here to belong to the image, as this array is what kImage hands over;
// defining its ClassDef is not enough. The array holds addresses only, so it may name classes that
// are defined further down or in other sources.
const mrt::ClassDef* const kClasses[] = {
    &kBackgroundPlaneBehaviourClass, &kHideExcessAreaBehaviourClass, &kVideoBackgroundBehaviourClass,
    &kVideoTextureRendererClass, &kImageTargetBehaviourClass, &kMultiTargetBehaviourClass,
    &kCylinderTargetBehaviourClass, &kObjectTargetBehaviourClass, &kMarkerBehaviourClass, &kWordBehaviourClass,
    &kTextRecoBehaviourClass, &kTurnOffWordBehaviourClass,
    &kVirtualButtonBehaviourClass, &kKeepAliveBehaviourClass, &kDataSetLoadBehaviourClass,
    &kReconstructionFromTargetBehaviourClass, &kReconstructionBehaviourClass, &kSurfaceBehaviourClass,
    &kPropBehaviourClass, &kSmartTerrainTrackerBehaviourClass, &kDefaultSmartTerrainEventHandlerClass,
    &kWireframeBehaviourClass, &kWireframeTrackableEventHandlerClass, &kCloudRecoBehaviourClass,
    &kUserDefinedTargetBuildingBehaviourClass,
    &kWebCamBehaviourClass, &kMaskOutBehaviourClass,
    &kTurnOffBehaviourClass, &kVesprinBehaviourComponentFactoryClass, &kComponentFactoryStarterBehaviourClass,
    &kDefaultInitializationErrorHandlerClass, &kGLErrorHandlerClass, &kIOSOrvexPlayerClass, &kAndroidOrvexPlayerClass,
    &kVRIXBehaviourClass,
    // The content scripts (global namespace).
    &AppContent::kAssetBundleRefClass, &AppContent::kAssetBundleManagerClass, &AppContent::kAssetAttachScriptClass,
    &AppContent::kGetAssetBundlesIteratorClass, &AppContent::kDownloadAssetBundleIteratorClass,
    &AppContent::kContentEventRecorderClass,
    // The camera-view scene's sample scripts (global namespace).
    &AppSamples::kAppManagerClass, &AppSamples::kISampleAppUIEventHandlerClass,
    &AppSamples::kImageTargetUIEventHandlerClass, &AppSamples::kSceneViewManagerClass,
    &AppSamples::kInputControllerClass, &AppSamples::kAutoFocusManagerClass,
    &AppSamples::kDefaultTrackableEventHandlerClass, &AppSamples::kAnimationsManagerClass, &AppSamples::kCubeTestClass,
    &AppSamples::kScreenShotClass, &AppSamples::kNewBehaviourScriptClass, &AppSamples::kStaticValueClass,
    &AppSamples::kFocusCycleIteratorClass};
}

// The string is the managed name, and the template argument is the parent:
// "BackgroundPlaneBehaviour" over BackgroundPlaneAbstractBehaviour. The extern declarations in the
// header give these const objects external linkage, which a const at namespace scope would
// otherwise lack.
const mrt::ClassDef kBackgroundPlaneBehaviourClass =
    Concrete<BackgroundPlaneAbstractBehaviour, &BackgroundPlaneAbstractBehaviour::Ctor>("BackgroundPlaneBehaviour");
// No constructor is named, so ".ctor" is NothingToAdd and sets no field.
const mrt::ClassDef kHideExcessAreaBehaviourClass = Concrete<HideExcessAreaAbstractBehaviour>("HideExcessAreaBehaviour");
const mrt::ClassDef kVideoBackgroundBehaviourClass =
    Concrete<VideoBackgroundAbstractBehaviour>("VideoBackgroundBehaviour");
const mrt::ClassDef kVideoTextureRendererClass = Concrete<VideoTextureRendererAbstractBehaviour>("VideoTextureRenderer");
const mrt::ClassDef kImageTargetBehaviourClass =
    Concrete<ImageTargetAbstractBehaviour, &ImageTargetAbstractBehaviour::Ctor>("ImageTargetBehaviour");
const mrt::ClassDef kMultiTargetBehaviourClass =
    Concrete<MultiTargetAbstractBehaviour, &MultiTargetAbstractBehaviour::Ctor>("MultiTargetBehaviour");
const mrt::ClassDef kCylinderTargetBehaviourClass =
    Concrete<CylinderTargetAbstractBehaviour, &CylinderTargetAbstractBehaviour::Ctor>("CylinderTargetBehaviour");
const mrt::ClassDef kObjectTargetBehaviourClass =
    Concrete<ObjectTargetAbstractBehaviour, &ObjectTargetAbstractBehaviour::Ctor>("ObjectTargetBehaviour");
const mrt::ClassDef kMarkerBehaviourClass =
    Concrete<MarkerAbstractBehaviour, &MarkerAbstractBehaviour::Ctor>("MarkerBehaviour");
const mrt::ClassDef kWordBehaviourClass =
    Concrete<WordAbstractBehaviour, &WordAbstractBehaviour::Ctor>("WordBehaviour");
const mrt::ClassDef kTextRecoBehaviourClass =
    Concrete<TextRecoAbstractBehaviour, &TextRecoAbstractBehaviour::Ctor>("TextRecoBehaviour");
const mrt::ClassDef kVirtualButtonBehaviourClass =
    Concrete<VirtualButtonAbstractBehaviour, &VirtualButtonAbstractBehaviour::Ctor>("VirtualButtonBehaviour");
const mrt::ClassDef kKeepAliveBehaviourClass =
    Concrete<KeepAliveAbstractBehaviour, &KeepAliveAbstractBehaviour::Ctor>("KeepAliveBehaviour");
const mrt::ClassDef kDataSetLoadBehaviourClass =
    Concrete<DataSetLoadAbstractBehaviour, &DataSetLoadAbstractBehaviour::Ctor>("DataSetLoadBehaviour");
const mrt::ClassDef kReconstructionFromTargetBehaviourClass =
    Concrete<ReconstructionFromTargetAbstractBehaviour>("ReconstructionFromTargetBehaviour");
const mrt::ClassDef kReconstructionBehaviourClass =
    Concrete<ReconstructionAbstractBehaviour, &ReconstructionAbstractBehaviour::Ctor>("ReconstructionBehaviour");
// The constructor is TrackableBehaviour's while the recorded parent is SurfaceAbstractBehaviour:
// the two template arguments are independent, so the constructor must be one that suits the layout
// of the first.
const mrt::ClassDef kSurfaceBehaviourClass =
    Concrete<SurfaceAbstractBehaviour, &TrackableBehaviour::Ctor>("SurfaceBehaviour");
const mrt::ClassDef kPropBehaviourClass = Concrete<PropAbstractBehaviour, &TrackableBehaviour::Ctor>("PropBehaviour");
const mrt::ClassDef kSmartTerrainTrackerBehaviourClass =
    Concrete<SmartTerrainTrackerAbstractBehaviour>("SmartTerrainTrackerBehaviour");
const mrt::ClassDef kCloudRecoBehaviourClass =
    Concrete<CloudRecoAbstractBehaviour, &CloudRecoAbstractBehaviour::Ctor>("CloudRecoBehaviour");
const mrt::ClassDef kUserDefinedTargetBuildingBehaviourClass =
    Concrete<UserDefinedTargetBuildingAbstractBehaviour, &UserDefinedTargetBuildingAbstractBehaviour::Ctor>(
        "UserDefinedTargetBuildingBehaviour");
const mrt::ClassDef kWebCamBehaviourClass = Concrete<WebCamAbstractBehaviour, &WebCamAbstractBehaviour::Ctor>("WebCamBehaviour");

// The count is taken from the array, so a new entry in kClasses needs no edit here. ImageClass
// stores this object's address in each ClassDef it builds, so image and classes point at each
// other.
const mrt::ImageDef kImage = {"App.dll", kClasses, sizeof(kClasses) / sizeof(kClasses[0])};
}

void RegisterAppImage()
{
    // This stands outside the guard below and so runs on each call.
    RegisterVesprinImage();
    // The comma expression registers the image and then yields true for the static. A
    // function-local static is initialised once, even when several threads arrive together, so
    // later calls skip RegisterImage.
    static const bool registered = (mrt::RegisterImage(&Vesprin::App::kImage), true);
    (void)registered;
}
