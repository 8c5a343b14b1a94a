/*
 * Connects the scene's text recognition component to the AR camera's callbacks and describes it to
 * the managed runtime through hand-written tables. Awake subscribes four methods by name, and from
 * then on the camera drives the work: one callback creates the tracker, the next fills its word
 * lists and starts it, and a third passes word changes to the handlers. The tracker and word
 * manager are looked up at each use instead of being stored, so the component's own state is its
 * settings, three flags and the handler list. OnDestroy undoes the subscriptions and unloads the
 * word lists.
 */
#include "Scripting/Vesprin/Behaviours/TextRecoBehaviour.h"

#include <string>
#include <vector>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Platform/ManagedRuntime/MrtDelegate.h"
#include "Platform/ManagedRuntime/MrtDispatch.h"
#include "Scripting/OrvexEngine/EngineClassShells.h"
#include "Scripting/OrvexEngine/EngineServices.h"
#include "Scripting/OrvexEngine/Object.h"
#include "Scripting/Vesprin/Behaviours/HandlerLists.h"
#include "Scripting/Vesprin/Behaviours/SceneBehaviours.h"
#include "Scripting/Vesprin/Behaviours/VRIXAbstractBehaviour.h"
#include "Scripting/Vesprin/Runtime/TrackerManager.h"
#include "Scripting/Vesprin/Runtime/Trackers.h"
#include "Scripting/Vesprin/Runtime/VRIXRuntimeUtilities.h"
#include "Scripting/Vesprin/VesprinImage.h"

namespace Vesprin
{
namespace
{
using Reco = TextRecoAbstractBehaviour;
// A named array with static storage, because a string literal cannot itself be a template argument
// of EngineClassShell.
constexpr char kRecoBase[] = "MonoBehaviour";

// Yields null while no text tracker exists, as before OnVRIXInitialized has made one, so callers
// test the result on each call.
TextTrackerImpl* RecoTextTracker()
{
    return static_cast<TextTrackerImpl*>(TrackerManager::GetTracker<TextTracker>(TrackerManager::get_Instance()));
}
WordManagerImpl* RecoWordManager()
{
    return StateManagerImpl::GetWordManager(
        static_cast<StateManagerImpl*>(TrackerManager::GetStateManager(TrackerManager::get_Instance())));
}
// Searches the scene by type on each call. An object that op_Implicit rejects is turned into a
// plain nullptr here, which lets callers use an ordinary null test.
VRIXAbstractBehaviour* RecoARCamera()
{
    auto* camera = static_cast<VRIXAbstractBehaviour*>(
        OrvexEngine::Object::FindObjectOfType(mrt::TypeObjectOf(&VRIXAbstractBehaviour::kClassDef)));
    return OrvexEngine::Object::op_Implicit(camera) ? camera : nullptr;
}
void StartTextTracker()
{
    OrvexEngine::Debug::Log(mrt::StringNew("Starting Text Tracker"));
    if (TextTrackerImpl* tracker = RecoTextTracker())
        tracker->Start();
}
void StopTextTracker()
{
    OrvexEngine::Debug::Log(mrt::StringNew("Stopping Text Tracker"));
    if (TextTrackerImpl* tracker = RecoTextTracker())
        tracker->Stop();
}

// The non-empty pieces of the text between the separators, in order.
std::vector<mrt::String*> Pieces(mrt::String* text, bool carriageReturnSeparates)
{
    std::vector<mrt::String*> pieces;
    if (text == nullptr)
        return pieces;
    int32_t start = 0;
    // The loop runs one step past the last character so that the end of the text closes the final
    // piece, even when no line feed follows it.
    for (int32_t i = 0; i <= text->length; ++i)
    {
        // The length test has to come first: at i == length the short circuit keeps chars[i] from
        // being read beyond the text.
        const bool end = i == text->length || text->chars[i] == u'\n' ||
                         (carriageReturnSeparates && text->chars[i] == u'\r');
        if (!end)
            continue;
        if (i > start)
            pieces.push_back(mrt::StringNewUtf16(text->chars + start, size_t(i - start)));
        // Moves on even when the piece was empty, so two separators in a row simply leave start
        // after the second.
        start = i + 1;
    }
    return pieces;
}
// Null does not count as empty here, so callers that want to skip both cases test for null as
// well.
bool IsEmpty(mrt::String* text)
{
    return text != nullptr && text->length == 0;
}

// Loads the main word list first, then adds the optional custom file and the words typed into the
// settings. The filter mode is set in every case where a tracker exists, while filter words are
// loaded just for a mode other than NONE.
void SetupWordList(Reco* self)
{
    TextTrackerImpl* tracker = RecoTextTracker();
    if (tracker == nullptr)
        return;
    WordListImpl* list = TextTrackerOperations::get_WordList(tracker);
    WordListImpl::LoadWordListFile(list, self->mWordListFile);
    if (self->mCustomWordListFile != nullptr && !IsEmpty(self->mCustomWordListFile))
        WordListImpl::AddWordsFromFile(list, self->mCustomWordListFile);
    for (mrt::String* word : Pieces(self->mAdditionalCustomWords, true))
        WordListImpl::AddWord(list, word);
    WordListImpl::SetFilterMode(list, self->mFilterMode);
    // The mode has already been handed to the list above, so leaving here still applies NONE; it
    // merely skips the filter file and the filter words.
    if (self->mFilterMode == WordFilterMode::NONE)
        return;
    if (self->mFilterListFile != nullptr && !IsEmpty(self->mFilterListFile))
        WordListImpl::LoadFilterListFile(list, self->mFilterListFile);
    // A carriage return before the line feed stays part of its word.
    for (mrt::String* word : Pieces(self->mAdditionalFilterWords, false))
        WordListImpl::AddWordToFilterList(list, word);
}

// Finds the handler's function table for the interface. The handler must be a non-null object that
// implements ITextRecoEventHandler.
const ITextRecoEventHandler::Slots& HandlerSlots(mrt::Object* handler)
{
    return mrt::Slots<ITextRecoEventHandler::Slots>(handler, &ITextRecoEventHandler::kClassDef);
}

// Looks the method up by name and parameter count in the class's method table and binds it to
// self. The name must therefore match an entry of kRecoMethods, and the count must match the
// method: 0 for the three plain callbacks, 1 for OnPause with its bool.
mrt::DelegateObject* Callback(Reco* self, const mrt::ClassDef* delegateClass, const char* method, int parameters)
{
    return mrt::DelegateNew(delegateClass, mrt::ClassFindMethod(&Reco::kClassDef, method, parameters, 1), self);
}

// Taking the member pointer as a template argument gives each string setting its own plain
// function with the signature a slot expects, without writing one accessor per field.
template<auto Field>
mrt::String* ReadText(mrt::Object* self)
{
    return static_cast<Reco*>(self)->*Field;
}
template<auto Field>
void StoreText(mrt::Object* self, mrt::String* value)
{
    static_cast<Reco*>(self)->*Field = value;
}
// Filled by position, so the entries must keep the order of IEditorTextRecoBehaviour::Slots,
// getter before setter for each setting. Swapping two string settings would still compile and
// would silently read or write the wrong field. The two enum settings cross this interface as
// int32_t and are cast on both sides without a range check.
const IEditorTextRecoBehaviour::Slots kRecoEditorSlots = {
    &ReadText<&Reco::mWordListFile>,
    &StoreText<&Reco::mWordListFile>,
    &ReadText<&Reco::mCustomWordListFile>,
    &StoreText<&Reco::mCustomWordListFile>,
    &ReadText<&Reco::mAdditionalCustomWords>,
    &StoreText<&Reco::mAdditionalCustomWords>,
    [](mrt::Object* self) { return static_cast<int32_t>(static_cast<Reco*>(self)->mFilterMode); },
    [](mrt::Object* self, int32_t value) { static_cast<Reco*>(self)->mFilterMode = static_cast<WordFilterMode>(value); },
    &ReadText<&Reco::mFilterListFile>,
    &StoreText<&Reco::mFilterListFile>,
    &ReadText<&Reco::mAdditionalFilterWords>,
    &StoreText<&Reco::mAdditionalFilterWords>,
    [](mrt::Object* self) { return static_cast<int32_t>(static_cast<Reco*>(self)->mWordPrefabCreationMode); },
    [](mrt::Object* self, int32_t value) {
        static_cast<Reco*>(self)->mWordPrefabCreationMode = static_cast<WordPrefabCreationMode>(value);
    },
    [](mrt::Object* self) { return static_cast<Reco*>(self)->mMaximumWordInstances; },
    [](mrt::Object* self, int32_t value) { static_cast<Reco*>(self)->mMaximumWordInstances = value; },
};
// Ends with a null pair, as the class definition is given no count for this table; the interface
// list below is closed by a null in the same way.
const mrt::DispatchTable kTextRecoTables[] = {{&IEditorTextRecoBehaviour::kClassDef, &kRecoEditorSlots}, {nullptr, nullptr}};
const mrt::ClassDef* const kRecoInterfaces[] = {&IEditorTextRecoBehaviour::kClassDef, nullptr};

#define RECO_FIELD(member, klass, flags) VRIX_TYPED_FIELD(Reco, member, klass, flags)
// Describes the instance fields to the runtime. The two enum fields are listed as 32-bit integers,
// matching the int32_t form the editor slots use. A field added to the struct needs its entry here
// to be known by name.
const mrt::FieldDef kRecoFields[] = {
    RECO_FIELD(mHasInitialized, &mrt::kBooleanClass, kPrivate),
    RECO_FIELD(mTrackerWasActiveBeforePause, &mrt::kBooleanClass, kPrivate),
    RECO_FIELD(mTrackerWasActiveBeforeDisabling, &mrt::kBooleanClass, kPrivate),
    RECO_FIELD(mWordListFile, &mrt::kStringClass, kPrivate),
    RECO_FIELD(mCustomWordListFile, &mrt::kStringClass, kPrivate),
    RECO_FIELD(mAdditionalCustomWords, &mrt::kStringClass, kPrivate),
    RECO_FIELD(mFilterMode, &mrt::kInt32Class, kPrivate),
    RECO_FIELD(mFilterListFile, &mrt::kStringClass, kPrivate),
    RECO_FIELD(mAdditionalFilterWords, &mrt::kStringClass, kPrivate),
    RECO_FIELD(mWordPrefabCreationMode, &mrt::kInt32Class, kPrivate),
    RECO_FIELD(mMaximumWordInstances, &mrt::kInt32Class, kPrivate),
    RECO_FIELD(mTextRecoEventHandlers, &mrt::kListClass, kPrivate),
};
#undef RECO_FIELD
// Maps names to functions for lookups at run time. Callback depends on the four OnVRIX,
// OnTrackablesUpdated and OnPause entries, so renaming one here means changing the strings in
// Awake and OnDestroy too.
const mrt::MethodDef kRecoMethods[] = {
    mrt::InstanceMethod<&Reco::Ctor>(".ctor"),
    mrt::InstanceMethod<&Reco::Awake>("Awake"),
    mrt::InstanceMethod<&Reco::Start>("Start"),
    mrt::InstanceMethod<&Reco::OnEnable>("OnEnable"),
    mrt::InstanceMethod<&Reco::OnDisable>("OnDisable"),
    mrt::InstanceMethod<&Reco::OnDestroy>("OnDestroy"),
    mrt::InstanceMethod<&Reco::OnVRIXInitialized>("OnVRIXInitialized"),
    mrt::InstanceMethod<&Reco::OnVRIXStarted>("OnVRIXStarted"),
    mrt::InstanceMethod<&Reco::OnTrackablesUpdated>("OnTrackablesUpdated"),
    mrt::InstanceMethod<&Reco::OnPause>("OnPause"),
};
}

const mrt::ClassDef ITextRecoEventHandler::kClassDef =
    RefClass("ITextRecoEventHandler", {.parent = nullptr, .flags = kInterface});
const mrt::ClassDef IEditorTextRecoBehaviour::kClassDef =
    RefClass("IEditorTextRecoBehaviour", {.parent = nullptr, .flags = kInterface});
// Fields and methods are passed with their counts, unlike the interfaces and dispatch tables.
// instanceSize must stay the size of the whole struct, since it covers the engine base as well as
// the fields declared here.
const mrt::ClassDef TextRecoAbstractBehaviour::kClassDef =
    RefClass("TextRecoAbstractBehaviour", {.parent = OrvexEngine::EngineClassShell<kRecoBase>(),
                                           .flags = kAbstractClass,
                                           .instanceSize = sizeof(Reco),
                                           .fields = kRecoFields,
                                           .fieldCount = MRT_COUNT(kRecoFields),
                                           .methods = kRecoMethods,
                                           .methodCount = MRT_COUNT(kRecoMethods),
                                           .interfaces = kRecoInterfaces,
                                           .dispatchTables = kTextRecoTables});

// Creates the handler list up front, so that handlers can register before the kit has started.
void TextRecoAbstractBehaviour::Ctor(Reco* self)
{
    self->mTextRecoEventHandlers = mrt::ListNew(&ITextRecoEventHandler::kClassDef);
}

// Handlers added before the start are told by OnVRIXStarted; one added later would miss that
// round, so it is told here. A null handler is still added, but is not called at this point.
void TextRecoAbstractBehaviour::RegisterTextRecoEventHandler(Reco* self, mrt::Object* handler)
{
    mrt::ListAdd(self->mTextRecoEventHandlers, handler);
    if (self->mHasInitialized && handler != nullptr)
        HandlerSlots(handler).OnInitialized(handler);
}

// Compares by identity and removes the first match, then stops. A handler registered twice
// therefore stays in the list once after one call. Returning straight after the removal also means
// the shifted indexes are never walked.
bool TextRecoAbstractBehaviour::UnregisterTextRecoEventHandler(Reco* self, mrt::Object* handler)
{
    for (int32_t i = 0; i < mrt::ListCount(self->mTextRecoEventHandlers); ++i)
        if (mrt::ListGet(self->mTextRecoEventHandlers, i) == handler)
        {
            mrt::ListRemoveAt(self->mTextRecoEventHandlers, i);
            return true;
        }
    return false;
}

// Does nothing when the kit is disabled or no AR camera is found, in which case none of the
// callbacks below will arrive through it.
void TextRecoAbstractBehaviour::Awake(Reco* self)
{
    if (!VRIXRuntimeUtilities::IsVRIXEnabled())
        return;
    VRIXAbstractBehaviour* camera = RecoARCamera();
    if (camera == nullptr)
        return;
    VRIXAbstractBehaviour::RegisterVRIXInitializedCallback(
        camera, static_cast<VRIXAction*>(Callback(self, &VRIXAction::kClassDef, "OnVRIXInitialized", 0)));
    VRIXAbstractBehaviour::RegisterVRIXStartedCallback(
        camera, static_cast<VRIXAction*>(Callback(self, &VRIXAction::kClassDef, "OnVRIXStarted", 0)));
    VRIXAbstractBehaviour::RegisterTrackablesUpdatedCallback(
        camera, static_cast<VRIXAction*>(Callback(self, &VRIXAction::kClassDef, "OnTrackablesUpdated", 0)));
    // The pause callback has its own delegate class and a parameter count of 1, because OnPause
    // takes the new pause state.
    VRIXAbstractBehaviour::RegisterOnPauseCallback(
        camera, static_cast<PauseAction*>(Callback(self, &PauseAction::kClassDef, "OnPause", 1)));
}

// Keeps the whole game object across scene loads, not just this component, and does so when the
// keep-alive behaviour exists and asks for it.
void TextRecoAbstractBehaviour::Start(Reco* self)
{
    KeepAliveAbstractBehaviour* keepAlive = KeepAliveAbstractBehaviour::get_Instance();
    if (keepAlive != nullptr && KeepAliveAbstractBehaviour::get_KeepTextRecoBehaviourAlive(keepAlive))
        OrvexEngine::Object::DontDestroyOnLoad(OrvexEngine::Component::get_gameObject(self));
}

void TextRecoAbstractBehaviour::OnEnable(Reco* self)
{
    // The flag is written by OnDisable, so a tracker that was already stopped when the component
    // was disabled is not started here.
    if (self->mTrackerWasActiveBeforeDisabling)
        StartTextTracker();
}

void TextRecoAbstractBehaviour::OnDisable(Reco* self)
{
    TextTrackerImpl* tracker = RecoTextTracker();
    if (tracker == nullptr)
        return;
    // The state must be read before stopping, as afterwards the tracker would no longer report
    // that it had been running. Without a tracker the method has already returned and the flag
    // keeps its former value.
    self->mTrackerWasActiveBeforeDisabling = Tracker::get_IsActive(tracker);
    if (self->mTrackerWasActiveBeforeDisabling)
        StopTextTracker();
}

// Builds new delegates from the same methods and the same target as in Awake instead of keeping
// the first ones. Each registration there needs its counterpart here. The word lists are unloaded
// even if the camera is already gone, since the two steps are independent.
void TextRecoAbstractBehaviour::OnDestroy(Reco* self)
{
    if (VRIXAbstractBehaviour* camera = RecoARCamera())
    {
        VRIXAbstractBehaviour::UnregisterVRIXInitializedCallback(
            camera, static_cast<VRIXAction*>(Callback(self, &VRIXAction::kClassDef, "OnVRIXInitialized", 0)));
        VRIXAbstractBehaviour::UnregisterVRIXStartedCallback(
            camera, static_cast<VRIXAction*>(Callback(self, &VRIXAction::kClassDef, "OnVRIXStarted", 0)));
        VRIXAbstractBehaviour::UnregisterTrackablesUpdatedCallback(
            camera, static_cast<VRIXAction*>(Callback(self, &VRIXAction::kClassDef, "OnTrackablesUpdated", 0)));
        VRIXAbstractBehaviour::UnregisterOnPauseCallback(
            camera, static_cast<PauseAction*>(Callback(self, &PauseAction::kClassDef, "OnPause", 1)));
    }
    if (TextTrackerImpl* tracker = RecoTextTracker())
        WordListImpl::UnloadAllLists(TextTrackerOperations::get_WordList(tracker));
}

void TextRecoAbstractBehaviour::OnVRIXInitialized(Reco*)
{
    // The AR camera is switched off around making the tracker when it had
    // started, as the kit's own start does.
    VRIXAbstractBehaviour* camera = RecoARCamera();
    // Remembered in a local so that the camera is switched back on just when this method switched
    // it off.
    const bool paused = camera != nullptr && VRIXAbstractBehaviour::get_HasStarted(camera);
    if (paused)
        OrvexEngine::Behaviour::set_enabled(camera, false);
    // An existing tracker is reused, so a second component or a repeated callback does not create
    // another.
    if (RecoTextTracker() == nullptr)
        TrackerManager::InitTracker<TextTracker>(TrackerManager::get_Instance());
    if (paused)
        OrvexEngine::Behaviour::set_enabled(camera, true);
}

// The order matters: the word lists are in place before the tracker runs, and the flag is set
// before handlers are told, so a handler that asks get_IsInitialized inside OnInitialized gets
// true.
void TextRecoAbstractBehaviour::OnVRIXStarted(Reco* self)
{
    SetupWordList(self);
    StartTextTracker();
    self->mHasInitialized = true;
    if (WordManagerImpl* words = RecoWordManager())
        WordManagerImpl::InitializeWordBehaviourTemplates(words, self->mWordPrefabCreationMode,
                                                          self->mMaximumWordInstances);
    ForEachHandler(self->mTextRecoEventHandlers,
                   [](mrt::Object* handler) { HandlerSlots(handler).OnInitialized(handler); });
}

// Without a word manager nothing is reported. Each word goes to the handlers in turn before the
// next word is taken.
void TextRecoAbstractBehaviour::OnTrackablesUpdated(Reco* self)
{
    WordManagerImpl* words = RecoWordManager();
    if (words == nullptr)
        return;
    // Every lost word before any new one.
    mrt::ListObject* lost = WordManagerImpl::GetLostWords(words);
    for (int32_t i = 0; i < mrt::ListCount(lost); ++i)
    {
        auto* word = static_cast<WordImpl*>(mrt::ListGet(lost, i));
        ForEachHandler(self->mTextRecoEventHandlers,
                       [word](mrt::Object* handler) { HandlerSlots(handler).OnWordLost(handler, word); });
    }
    mrt::ListObject* found = WordManagerImpl::GetNewWords(words);
    for (int32_t i = 0; i < mrt::ListCount(found); ++i)
    {
        // New words arrive as results, whereas lost ones arrive as the words themselves; the casts
        // rely on that and are not checked.
        auto* result = static_cast<WordResultImpl*>(mrt::ListGet(found, i));
        ForEachHandler(self->mTextRecoEventHandlers,
                       [result](mrt::Object* handler) { HandlerSlots(handler).OnWordDetected(handler, result); });
    }
}

// Uses its own flag, so pausing and disabling do not overwrite each other. If the component is
// disabled while paused, OnDisable finds the tracker stopped and records false; enabling then
// starts nothing, and the restart is left to the end of the pause.
void TextRecoAbstractBehaviour::OnPause(Reco* self, bool pause)
{
    TextTrackerImpl* tracker = RecoTextTracker();
    if (tracker == nullptr)
        return;
    if (pause)
    {
        // Rewritten at each pause, so a stale true from an earlier pause cannot restart a tracker
        // that was idle this time.
        self->mTrackerWasActiveBeforePause = Tracker::get_IsActive(tracker);
        if (self->mTrackerWasActiveBeforePause)
            StopTextTracker();
    }
    else if (self->mTrackerWasActiveBeforePause)
    {
        StartTextTracker();
    }
}
}
