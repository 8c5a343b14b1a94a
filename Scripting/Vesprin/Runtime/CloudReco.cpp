#include "Scripting/Vesprin/Runtime/CloudReco.h"

#include <string>
#include <vector>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Platform/ManagedRuntime/MrtMarshal.h"
#include "Scripting/OrvexEngine/EngineServices.h"
#include "Scripting/OrvexEngine/Object.h"
#include "Scripting/Vesprin/Behaviours/BehaviourComponentFactory.h"
#include "Scripting/Vesprin/Behaviours/TrackableBehaviours.h"
#include "Scripting/Vesprin/Bridge/VRIXWrapper.h"
#include "Scripting/Vesprin/Runtime/TrackerManager.h"
#include "Scripting/Vesprin/Runtime/Trackables.h"
#include "Scripting/Vesprin/Runtime/Trackers.h"
#include "Scripting/Vesprin/VesprinImage.h"

namespace Vesprin
{
namespace
{
using State = TargetFinderImpl::TargetFinderState;
using Record = TargetFinderImpl::InternalTargetSearchResult;
static_assert(sizeof(State) == 16 && sizeof(Record) == 40 && offsetof(Record, TargetSize) == 32 &&
              offsetof(Record, TrackingRating) == 36);
constexpr int32_t kMaxTargetNameLength = 64;

mrt::Object* CloudKey(int32_t id)
{
    return mrt::Box(&mrt::kInt32Class, &id);
}
StateManagerImpl* CloudStates()
{
    return static_cast<StateManagerImpl*>(TrackerManager::GetStateManager(TrackerManager::get_Instance()));
}
mrt::String* KitText(const void* text)
{
    return text != nullptr ? mrt::PtrToStringUTF8(static_cast<const char*>(text)) : mrt::StringNew("");
}

void FinalizeTargetFinder(mrt::Object* object)
{
    auto* self = static_cast<TargetFinderImpl*>(object);
    mrt::FreeHGlobal(self->mTargetFinderStatePtr);
    self->mTargetFinderStatePtr = nullptr;
}

// The image-target behaviour on the object (added through the application's
// factory when it has none) bound to the cloud target and registered with
// the state manager; null when the object carries another kind.
ImageTargetAbstractBehaviour* BindCloudTarget(CloudRecoImageTargetImpl* target, OrvexEngine::GameObject* gameObject)
{
    auto* behaviour = static_cast<TrackableBehaviour*>(
        OrvexEngine::GameObject::GetComponentOfClass(gameObject, &DataSetTrackableBehaviour::kClassDef));
    if (behaviour == nullptr)
    {
        mrt::Object* factory = BehaviourComponentFactory::get_Instance();
        behaviour = static_cast<TrackableBehaviour*>(
            BehaviourComponentFactory::Of(factory).AddImageTargetBehaviour(factory, gameObject));
        if (behaviour == nullptr)
            return nullptr;
        TrackableBehaviour::SetInitializedInEditor(behaviour, true);
    }
    if (!mrt::ClassIsSubclassOf(behaviour->klass, &ImageTargetAbstractBehaviour::kClassDef))
        return nullptr;
    auto* image = static_cast<ImageTargetAbstractBehaviour*>(behaviour);
    ImageTargetAbstractBehaviour::SetImageTargetType(image, static_cast<int32_t>(ImageTargetType::CLOUD_RECO));
    TrackableBehaviour::SetNameForTrackable(image, TrackableImpl::get_Name(target));
    image->mTrackable = target;
    StateManagerImpl::RegisterExternallyManagedTrackableBehaviour(CloudStates(), image);
    return image;
}

const mrt::FieldDef kCloudResultFields[] = {
    VRIX_VALUE_FIELD(TargetSearchResult, TargetName),      VRIX_VALUE_FIELD(TargetSearchResult, UniqueTargetId),
    VRIX_VALUE_FIELD(TargetSearchResult, TargetSize),      VRIX_VALUE_FIELD(TargetSearchResult, MetaData),
    VRIX_VALUE_FIELD(TargetSearchResult, TrackingRating),  VRIX_VALUE_FIELD(TargetSearchResult, TargetSearchResultPtr)};
const mrt::FieldDef kCloudStateFields[] = {VRIX_VALUE_FIELD(State, IsRequesting), VRIX_VALUE_FIELD(State, UpdateState),
                                      VRIX_VALUE_FIELD(State, ResultCount), VRIX_VALUE_FIELD(State, unused)};
const mrt::FieldDef kCloudRecordFields[] = {VRIX_VALUE_FIELD(Record, TargetNamePtr),
                                       VRIX_VALUE_FIELD(Record, UniqueTargetIdPtr),
                                       VRIX_VALUE_FIELD(Record, MetaDataPtr),
                                       VRIX_VALUE_FIELD(Record, TargetSearchResultPtr),
                                       VRIX_VALUE_FIELD(Record, TargetSize),
                                       VRIX_VALUE_FIELD(Record, TrackingRating)};
const mrt::FieldDef kCloudFinderFields[] = {
    VRIX_TYPED_FIELD(TargetFinderImpl, mTargetFinderStatePtr, &mrt::kIntPtrClass, kPrivate),
    mrt::FieldDef{"mTargetFinderState", mrt::TypeRef{&State::kClassDef, 0},
                  static_cast<int32_t>(offsetof(TargetFinderImpl, mTargetFinderState)), kPrivate, nullptr},
    mrt::FieldDef{"mNewResults", mrt::TypeRef{&TargetSearchResult::kClassDef, mrt::kTypeModSzArray},
                  static_cast<int32_t>(offsetof(TargetFinderImpl, mNewResults)), kPrivate, nullptr},
    VRIX_TYPED_FIELD(TargetFinderImpl, mImageTargets, &mrt::kDictionaryClass, kPrivate),
};
const mrt::FieldDef kCloudBuilderFields[] = {
    VRIX_TYPED_FIELD(ImageTargetBuilderImpl, mTrackableSource, &TrackableSource::kClassDef, kPrivate)};
}

const mrt::ClassDef TargetFinder::kClassDef = RefClass("TargetFinder", {.flags = kAbstractClass});
const mrt::ClassDef TargetFinder::kInitStateClass = EnumClass("InitState", &TargetFinder::kClassDef);
const mrt::ClassDef TargetFinder::kUpdateStateClass = EnumClass("UpdateState", &TargetFinder::kClassDef);
const mrt::ClassDef TargetSearchResult::kClassDef =
    ValueClass("TargetSearchResult", sizeof(TargetSearchResult), kCloudResultFields, MRT_COUNT(kCloudResultFields),
               &TargetFinder::kClassDef);
const mrt::ClassDef TargetFinderImpl::TargetFinderState::kClassDef =
    ValueClass("TargetFinderState", sizeof(State), kCloudStateFields, MRT_COUNT(kCloudStateFields), &TargetFinderImpl::kClassDef);
const mrt::ClassDef TargetFinderImpl::InternalTargetSearchResult::kClassDef =
    ValueClass("InternalTargetSearchResult", sizeof(Record), kCloudRecordFields, MRT_COUNT(kCloudRecordFields),
               &TargetFinderImpl::kClassDef);
const mrt::ClassDef TargetFinderImpl::kClassDef =
    RefClass("TargetFinderImpl", {.parent = &TargetFinder::kClassDef,
                                  .instanceSize = sizeof(TargetFinderImpl),
                                  .fields = kCloudFinderFields,
                                  .fieldCount = MRT_COUNT(kCloudFinderFields),
                                  .finalizer = &FinalizeTargetFinder});
const mrt::ClassDef ImageTargetBuilder::kClassDef = RefClass("ImageTargetBuilder", {.flags = kAbstractClass});
const mrt::ClassDef ImageTargetBuilder::kFrameQualityClass = EnumClass("FrameQuality", &ImageTargetBuilder::kClassDef);
const mrt::ClassDef ImageTargetBuilderImpl::kClassDef =
    RefClass("ImageTargetBuilderImpl", {.parent = &ImageTargetBuilder::kClassDef,
                                        .instanceSize = sizeof(ImageTargetBuilderImpl),
                                        .fields = kCloudBuilderFields,
                                        .fieldCount = MRT_COUNT(kCloudBuilderFields)});

// ---- the target finder

TargetFinderImpl* TargetFinderImpl::New()
{
    auto* self = static_cast<TargetFinderImpl*>(mrt::ObjectNew(&kClassDef));
    self->mTargetFinderState = State{};
    // The kit's state block is made by the first update: every object
    // tracker has a finder, most never use it, and a block the finaliser has
    // not freed when the runtime shuts down is lost.
    self->mTargetFinderStatePtr = nullptr;
    self->mImageTargets = mrt::DictionaryNew();
    return self;
}

bool TargetFinderImpl::StartInit(TargetFinderImpl*, mrt::String* userAuth, mrt::String* secretAuth)
{
    return TheKit()->TargetFinderStartInit(userAuth, secretAuth) == 1;
}
TargetFinder::InitState TargetFinderImpl::GetInitState(TargetFinderImpl*)
{
    return static_cast<InitState>(TheKit()->TargetFinderGetInitState());
}
bool TargetFinderImpl::Deinit(TargetFinderImpl*)
{
    return TheKit()->TargetFinderDeinit() == 1;
}
bool TargetFinderImpl::StartRecognition(TargetFinderImpl*)
{
    return TheKit()->TargetFinderStartRecognition() == 1;
}
bool TargetFinderImpl::Stop(TargetFinderImpl*)
{
    return TheKit()->TargetFinderStop() == 1;
}
void TargetFinderImpl::SetUIScanlineColor(TargetFinderImpl*, OrvexEngine::Color color)
{
    TheKit()->TargetFinderSetUIScanlineColor(color.r, color.g, color.b);
}
void TargetFinderImpl::SetUIPointColor(TargetFinderImpl*, OrvexEngine::Color color)
{
    TheKit()->TargetFinderSetUIPointColor(color.r, color.g, color.b);
}

TargetFinder::UpdateState TargetFinderImpl::Update(TargetFinderImpl* self)
{
    if (self->mTargetFinderStatePtr == nullptr)
    {
        self->mTargetFinderStatePtr = mrt::AllocHGlobal(sizeof(State));
        mrt::RecordToPtr(self->mTargetFinderState, self->mTargetFinderStatePtr);
    }
    TheKit()->TargetFinderUpdate(self->mTargetFinderStatePtr);
    self->mTargetFinderState = mrt::PtrToStructure<State>(self->mTargetFinderStatePtr);
    const int32_t count = self->mTargetFinderState.ResultCount;
    if (count < 1)
        return static_cast<UpdateState>(self->mTargetFinderState.UpdateState);
    void* block = mrt::AllocHGlobal(int64_t(sizeof(Record)) * count);
    if (TheKit()->TargetFinderGetResults(block, count) != 1)
    {
        OrvexEngine::Debug::LogError(mrt::StringNew("TargetFinder: Could not retrieve new results!"));
        mrt::FreeHGlobal(block);
        return UpdateState::UPDATE_NO_MATCH;
    }
    mrt::Array* results = mrt::ArrayNew(&TargetSearchResult::kClassDef, count);
    auto* out = reinterpret_cast<TargetSearchResult*>(mrt::ArrayData(results));
    for (int32_t i = 0; i < count; ++i)
    {
        const Record record = mrt::PtrToStructure<Record>(static_cast<char*>(block) + int64_t(i) * int64_t(sizeof(Record)));
        out[i] = TargetSearchResult{KitText(record.TargetNamePtr), KitText(record.UniqueTargetIdPtr), record.TargetSize,
                                    KitText(record.MetaDataPtr), static_cast<uint8_t>(record.TrackingRating & 0xFF),
                                    record.TargetSearchResultPtr};
    }
    self->mNewResults = results;
    mrt::FreeHGlobal(block);
    return static_cast<UpdateState>(self->mTargetFinderState.UpdateState);
}

mrt::Array* TargetFinderImpl::GetResults(TargetFinderImpl* self)
{
    return self->mNewResults != nullptr ? self->mNewResults : mrt::ArrayNew(&TargetSearchResult::kClassDef, 0);
}

ImageTargetAbstractBehaviour* TargetFinderImpl::EnableTracking(TargetFinderImpl* self, TargetSearchResult result,
                                                               mrt::String* gameObjectName)
{
    return EnableTracking(self, result, OrvexEngine::GameObject::New(gameObjectName));
}

ImageTargetAbstractBehaviour* TargetFinderImpl::EnableTracking(TargetFinderImpl* self, TargetSearchResult result,
                                                               OrvexEngine::GameObject* gameObject)
{
    void* block = mrt::AllocHGlobal(sizeof(ImageTargetData));
    mrt::RecordToPtr(ImageTargetData{}, block);
    const int32_t tracked = TheKit()->TargetFinderEnableTracking(result.TargetSearchResultPtr, block);
    const ImageTargetData data = mrt::PtrToStructure<ImageTargetData>(block);
    mrt::FreeHGlobal(block);
    StateManagerImpl* states = CloudStates();
    ImageTargetAbstractBehaviour* made = nullptr;
    if (data.id == -1)
    {
        OrvexEngine::Debug::LogError(mrt::StringNew(("TargetSearchResult " + mrt::StringToUtf8(OrvexEngine::NotNull(result.TargetName)) +
                                                     " could not be enabled for tracking.")
                                                        .c_str()));
    }
    else
    {
        CloudRecoImageTargetImpl* target = CloudRecoImageTargetImpl::New(result.TargetName, data.id, data.size);
        mrt::DictionarySet(self->mImageTargets, CloudKey(data.id), target);
        made = BindCloudTarget(target, gameObject);
    }
    // The kit's own list decides which cloud targets stay (a count below 0
    // counts as none).
    const int32_t count = tracked > 0 ? tracked : 0;
    std::vector<int32_t> kept(static_cast<size_t>(count), 0);
    if (count > 0)
    {
        void* ids = mrt::AllocHGlobal(int64_t(sizeof(int32_t)) * count);
        TheKit()->TargetFinderGetImageTargets(ids, count);
        for (int32_t i = 0; i < count; ++i)
            kept[size_t(i)] = mrt::ReadInt32(ids, int64_t(i) * 4);
        mrt::FreeHGlobal(ids);
    }
    mrt::ListObject* targets = mrt::DictionaryValuesToList(self->mImageTargets, &ImageTarget::kClassDef);
    for (int32_t i = 0; i < mrt::ListCount(targets); ++i)
    {
        auto* target = static_cast<TrackableImpl*>(mrt::ListGet(targets, i));
        bool listed = false;
        for (int32_t id : kept)
            listed = listed || id == TrackableImpl::get_ID(target);
        if (listed)
            continue;
        StateManagerImpl::DestroyTrackableBehavioursForTrackable(states, target, true);
        mrt::DictionaryRemove(self->mImageTargets, CloudKey(TrackableImpl::get_ID(target)));
    }
    return made;
}

void TargetFinderImpl::ClearTrackables(TargetFinderImpl* self, bool destroyGameObjects)
{
    TheKit()->TargetFinderClearTrackables();
    StateManagerImpl* states = CloudStates();
    mrt::ListObject* targets = GetImageTargets(self);
    for (int32_t i = 0; i < mrt::ListCount(targets); ++i)
        StateManagerImpl::DestroyTrackableBehavioursForTrackable(states, static_cast<TrackableImpl*>(mrt::ListGet(targets, i)),
                                                                 destroyGameObjects);
    mrt::DictionaryClear(self->mImageTargets);
}

mrt::ListObject* TargetFinderImpl::GetImageTargets(TargetFinderImpl* self)
{
    return mrt::DictionaryValuesToList(self->mImageTargets, &ImageTarget::kClassDef);
}

// ---- the image-target builder

ImageTargetBuilderImpl* ImageTargetBuilderImpl::New()
{
    return static_cast<ImageTargetBuilderImpl*>(mrt::ObjectNew(&kClassDef));
}

bool ImageTargetBuilderImpl::Build(ImageTargetBuilderImpl* self, mrt::String* targetName, float sceenSizeWidth)
{
    if (OrvexEngine::NotNull(targetName)->length > kMaxTargetNameLength)
    {
        OrvexEngine::Debug::LogError(mrt::StringNew(
            "Invalid parameters to build User Defined Target:Target name exceeds 64 character limit"));
        return false;
    }
    self->mTrackableSource = nullptr;
    return TheKit()->ImageTargetBuilderBuild(targetName, sceenSizeWidth) == 1;
}

void ImageTargetBuilderImpl::StartScan(ImageTargetBuilderImpl*)
{
    TheKit()->ImageTargetBuilderStartScan();
}
void ImageTargetBuilderImpl::StopScan(ImageTargetBuilderImpl*)
{
    TheKit()->ImageTargetBuilderStopScan();
}
ImageTargetBuilder::FrameQuality ImageTargetBuilderImpl::GetFrameQuality(ImageTargetBuilderImpl*)
{
    return static_cast<FrameQuality>(TheKit()->ImageTargetBuilderGetFrameQuality());
}

TrackableSourceImpl* ImageTargetBuilderImpl::GetTrackableSource(ImageTargetBuilderImpl* self)
{
    void* handle = TheKit()->ImageTargetBuilderGetTrackableSource();
    if (self->mTrackableSource == nullptr && handle != nullptr)
        self->mTrackableSource = TrackableSourceImpl::New(handle);
    return self->mTrackableSource;
}
}
