#include "Scripting/Vesprin/Behaviours/SceneBehaviours.h"

#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Scripting/OrvexEngine/EngineClassShells.h"
#include "Scripting/OrvexEngine/Object.h"
#include "Scripting/Vesprin/VesprinImage.h"

namespace Vesprin
{
namespace
{
constexpr char kSceneBehaviourBase[] = "MonoBehaviour";
const mrt::FieldDef kKeepAliveFields[] = {
    VRIX_TYPED_FIELD(KeepAliveAbstractBehaviour, mKeepARCameraAlive, &mrt::kBooleanClass, kPrivate),
    VRIX_TYPED_FIELD(KeepAliveAbstractBehaviour, mKeepTrackableBehavioursAlive, &mrt::kBooleanClass, kPrivate),
    MRT_STATIC_FIELD(KeepAliveAbstractBehaviour::Statics, sKeepAliveBehaviour)};
const mrt::FieldDef kDataSetLoadFields[] = {
    VRIX_TYPED_FIELD(DataSetLoadAbstractBehaviour, mDatasetsLoaded, &mrt::kBooleanClass, kPrivate)};
const mrt::FieldDef kVideoBackgroundFields[] = {
    VRIX_TYPED_FIELD(VideoBackgroundAbstractBehaviour, mStereoDepth, &mrt::kSingleClass, kPrivate),
    VRIX_TYPED_FIELD(VideoBackgroundAbstractBehaviour, VideoBackGroundMirrored, &mrt::kBooleanClass, kPrivate)};
}

const mrt::ClassDef KeepAliveAbstractBehaviour::kClassDef =
    RefClass("KeepAliveAbstractBehaviour", {.parent = OrvexEngine::EngineClassShell<kSceneBehaviourBase>(),
                                            .flags = kAbstractClass,
                                            .instanceSize = sizeof(KeepAliveAbstractBehaviour),
                                            .fields = kKeepAliveFields,
                                            .fieldCount = MRT_COUNT(kKeepAliveFields),
                                            .staticsSize = sizeof(KeepAliveAbstractBehaviour::Statics)});
const mrt::ClassDef DataSetLoadAbstractBehaviour::kClassDef =
    RefClass("DataSetLoadAbstractBehaviour", {.parent = OrvexEngine::EngineClassShell<kSceneBehaviourBase>(),
                                              .flags = kAbstractClass,
                                              .instanceSize = sizeof(DataSetLoadAbstractBehaviour),
                                              .fields = kDataSetLoadFields,
                                              .fieldCount = MRT_COUNT(kDataSetLoadFields)});

const mrt::ClassDef VideoBackgroundAbstractBehaviour::kClassDef =
    RefClass("VideoBackgroundAbstractBehaviour", {.parent = OrvexEngine::EngineClassShell<kSceneBehaviourBase>(),
                                                  .flags = kAbstractClass,
                                                  .instanceSize = sizeof(VideoBackgroundAbstractBehaviour),
                                                  .fields = kVideoBackgroundFields,
                                                  .fieldCount = MRT_COUNT(kVideoBackgroundFields)});

void VideoBackgroundAbstractBehaviour::ResetBackgroundPlane(VideoBackgroundAbstractBehaviour*, bool) {}
void VideoBackgroundAbstractBehaviour::SetStereoDepth(VideoBackgroundAbstractBehaviour* self, float depth)
{
    self->mStereoDepth = depth;
}
void VideoBackgroundAbstractBehaviour::ApplyStereoDepthToMatrices(VideoBackgroundAbstractBehaviour*) {}

KeepAliveAbstractBehaviour::Statics& KeepAliveAbstractBehaviour::GetStatics()
{
    return *static_cast<Statics*>(mrt::ClassGetStatics(&kClassDef));
}

KeepAliveAbstractBehaviour* KeepAliveAbstractBehaviour::get_Instance()
{
    Statics& statics = GetStatics();
    if (!OrvexEngine::Object::op_Implicit(statics.sKeepAliveBehaviour))
        statics.sKeepAliveBehaviour = static_cast<KeepAliveAbstractBehaviour*>(
            OrvexEngine::Object::FindObjectOfType(mrt::TypeObjectOf(&kClassDef)));
    return statics.sKeepAliveBehaviour;
}

// The data sets' loading comes with scene persistence; until then the
// scene's list is not read.
void DataSetLoadAbstractBehaviour::LoadDatasets(DataSetLoadAbstractBehaviour*) {}
}
