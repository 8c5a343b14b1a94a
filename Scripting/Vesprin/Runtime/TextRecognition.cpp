/*
 * Connects the tracking kit's text recognition to the managed runtime: word and filter lists,
 * recognised words with their letter data, scene behaviours that follow words, and the tracker's
 * regions of interest. The word manager must first be given a creation mode and its templates;
 * each update then passes it the new word records and the current results. From those it tracks
 * words by id, binds pooled behaviours to them, and converts camera-relative poses and boxes to
 * world and screen space. Words that get no behaviour wait in a queue and are tried again on later
 * updates. The list and region methods hold no results of their own and go straight to the kit.
 */
#include "Scripting/Vesprin/Runtime/TextRecognition.h"

#include <cstring>
#include <string>
#include <vector>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Platform/ManagedRuntime/MrtFormat.h"
#include "Platform/ManagedRuntime/MrtMarshal.h"
#include "Platform/ManagedRuntime/MrtText.h"
#include "Scripting/OrvexEngine/EngineClassShells.h"
#include "Scripting/OrvexEngine/EngineServices.h"
#include "Scripting/OrvexEngine/Graphics.h"
#include "Scripting/OrvexEngine/Object.h"
#include "Scripting/Vesprin/Behaviours/BehaviourComponentFactory.h"
#include "Scripting/Vesprin/Behaviours/HandlerLists.h"
#include "Scripting/Vesprin/Behaviours/TrackableBehaviours.h"
#include "Scripting/Vesprin/Behaviours/VRIXAbstractBehaviour.h"
#include "Scripting/Vesprin/Bridge/VRIXWrapper.h"
#include "Scripting/Vesprin/Runtime/CameraDevice.h"
#include "Scripting/Vesprin/Runtime/TrackerManager.h"
#include "Scripting/Vesprin/Runtime/Trackers.h"
#include "Scripting/Vesprin/VesprinImage.h"

namespace Vesprin
{
namespace
{
using OrvexEngine::Quaternion;
using OrvexEngine::Transform;
using OrvexEngine::Vector2;
using OrvexEngine::Vector3;
using Status = TrackableBehaviour::Status;

constexpr char kStreamingAssets[] = "Assets/StreamingAssets/";
constexpr char kARCameraMissing[] = "VRIX Behaviour could not be found";

void TextLog(const std::string& text)
{
    OrvexEngine::Debug::Log(mrt::StringNew(text.c_str()));
}
void TextLogError(const std::string& text)
{
    OrvexEngine::Debug::LogError(mrt::StringNew(text.c_str()));
}
// A null string becomes an empty one, so callers can join the result into paths and log lines
// without a test.
std::string TextOf(mrt::String* string)
{
    return string != nullptr ? mrt::StringToUtf8(string) : std::string();
}

// Makes a new box on each call, so lookups in the id dictionaries rely on keys being compared by
// value, not by reference.
mrt::Object* WordKey(int32_t id)
{
    return mrt::Box(&mrt::kInt32Class, &id);
}
// The box must hold an int32; the callers pass keys that WordKey made.
int32_t WordIdOf(mrt::Object* boxed)
{
    return *static_cast<int32_t*>(mrt::Unbox(boxed));
}
// Asks the engine's own conversion to bool instead of testing the pointer, because a behaviour
// destroyed in the scene can still be referenced from the pools and the bound words here.
bool IsAlive(mrt::Object* object)
{
    return OrvexEngine::Object::op_Implicit(static_cast<OrvexEngine::Object*>(object));
}
// Compares references, so two distinct objects with equal contents do not match.
bool Contains(mrt::ListObject* list, mrt::Object* item)
{
    for (int32_t i = 0; i < mrt::ListCount(list); ++i)
        if (mrt::ListGet(list, i) == item)
            return true;
    return false;
}
// Takes a snapshot of the keys, so that callers can remove entries from the dictionary while they
// walk the result.
std::vector<mrt::Object*> KeysOf(mrt::DictionaryObject* dictionary)
{
    std::vector<mrt::Object*> keys;
    for (mrt::DictionaryEnumerator each(dictionary); each.MoveNext();)
        keys.push_back(each.Key());
    return keys;
}

// The AR camera behaviour of the scene, null when there is none.
VRIXAbstractBehaviour* FindARCamera()
{
    // This searches the scene. UpdateWords therefore keeps the camera it found and searches again
    // only once that one is gone, while the region methods search on each call.
    return static_cast<VRIXAbstractBehaviour*>(
        OrvexEngine::Object::FindObjectOfType(mrt::TypeObjectOf(&VRIXAbstractBehaviour::kClassDef)));
}
// What the screen and camera-frame conversions need of the AR camera.
struct View
{
    OrvexEngine::Rect viewport;
    bool mirrored;
    VideoModeData videoMode;
};
// The camera must not be null. The three values are read together, so the conversions made with
// one View agree with each other.
View ViewOf(VRIXAbstractBehaviour* camera)
{
    return View{VRIXAbstractBehaviour::GetViewportRectangle(camera),
                VRIXAbstractBehaviour::get_VideoBackGroundMirrored(camera),
                CameraDeviceImpl::GetVideoMode(static_cast<CameraDeviceImpl*>(CameraDevice::get_Instance()))};
}

// ---- the word list

// The path the kit opens: an application resource is under the streaming
// assets in the editor.
mrt::String* KitPath(mrt::String* path, DataSet::StorageType storageType)
{
    // Outside play mode, and for the other storage types, the path goes through unchanged. In play
    // mode an application resource "words.txt" becomes "Assets/StreamingAssets/words.txt".
    if (storageType != DataSet::StorageType::STORAGE_APPRESOURCE || !VRIXRuntimeUtilities::IsPlayMode())
        return path;
    return mrt::StringNew((kStreamingAssets + TextOf(path)).c_str());
}

// The word as a NUL-terminated UTF-16 block for one call; a null word is
// not sent (the kit would read through a null pointer): false.
template<class Call>
bool WithWord(mrt::String* word, Call&& call)
{
    if (word == nullptr)
        return false;
    // The block adopts the unmanaged copy of the word, so the pointer given to the call is good
    // only until this function returns.
    mrt::HGlobalBlock block(mrt::StringToHGlobalUni(word), mrt::HGlobalBlock::Adopt{});
    // Only an answer of exactly 1 counts as success.
    return call(block.Get()) == 1;
}

// ---- words

// The text of a word record up to its NUL ("" for none).
mrt::String* WordText(const WordData& data)
{
    // Copies the characters into a managed string, so the word does not depend on the kit's record
    // after the update.
    mrt::String* text = mrt::PtrToStringUni(static_cast<const char16_t*>(data.stringValue));
    return text != nullptr ? text : mrt::StringNew("");
}

// The pool's key of a word or a specific word behaviour.
mrt::String* PoolKey(mrt::String* word)
{
    // Lower case makes the pools ignore case: "Cat" and "CAT" share one list. Scene behaviours and
    // recognised words must both get their key here, or they would not meet.
    return mrt::StringToLowerInvariant(word != nullptr ? word : mrt::StringNew(""));
}
// Null means that there is no list under the key. An emptied list is removed together with its key
// by the methods that shrink lists.
mrt::ListObject* PoolList(WordManagerImpl* self, mrt::String* key)
{
    mrt::Object* list = nullptr;
    return mrt::DictionaryTryGetValue(self->mWordBehaviours, key, &list) ? static_cast<mrt::ListObject*>(list)
                                                                           : nullptr;
}
mrt::String* TemplateKey()
{
    return mrt::StringNew(WordManagerImpl::TEMPLATE_IDENTIFIER);
}

// Looks up the behaviour now showing the word with this id, null when there is none. The behaviour
// may already be destroyed in the scene, so callers test it with IsAlive before using it.
WordAbstractBehaviour* Bound(WordManagerImpl* self, int32_t id)
{
    mrt::Object* behaviour = nullptr;
    return mrt::DictionaryTryGetValue(self->mActiveWordBehaviours, WordKey(id), &behaviour)
               ? static_cast<WordAbstractBehaviour*>(behaviour)
               : nullptr;
}
// Null means the word is not tracked: it was never announced, or it has dropped out of the results
// since.
WordResultImpl* Tracked(WordManagerImpl* self, int32_t id)
{
    mrt::Object* result = nullptr;
    return mrt::DictionaryTryGetValue(self->mTrackedWords, WordKey(id), &result) ? static_cast<WordResultImpl*>(result)
                                                                               : nullptr;
}

// The behaviour bound to the result's word, or null when the bound
// behaviours are at the maximum.
WordAbstractBehaviour* Bind(WordManagerImpl* self, WordResultImpl* result, WordAbstractBehaviour* behaviour)
{
    // The maximum counts bound behaviours across all words, not per word. With a maximum of 1, a
    // second visible word is refused until the first is lost and its entry removed.
    if (mrt::DictionaryCount(self->mActiveWordBehaviours) >= self->mMaxInstances)
        return nullptr;
    WordImpl* word = WordResultImpl::get_Word(result);
    TrackableBehaviour::SetNameForTrackable(behaviour, WordImpl::get_StringValue(word));
    WordAbstractBehaviour::InitializeWord(behaviour, word);
    // The entry is keyed by the word's id, not its text, so two sightings of the same text can
    // each have a behaviour.
    mrt::DictionarySet(self->mActiveWordBehaviours, WordKey(TrackableImpl::get_ID(word)), behaviour);
    return behaviour;
}

// A free behaviour of the word's pool list (a clone of its template when
// none is free and the list is below the maximum) bound to it; null when
// none could be.
WordAbstractBehaviour* Associate(WordManagerImpl* self, WordResultImpl* result)
{
    mrt::String* key = PoolKey(WordImpl::get_StringValue(WordResultImpl::get_Word(result)));
    mrt::ListObject* list = PoolList(self, key);
    // A list made for this very word wins; the general template serves words that have none.
    if (list == nullptr)
        list = PoolList(self, TemplateKey());
    if (list == nullptr || mrt::ListCount(list) == 0)
    {
        TextLog("No prefab available for string value " + TextOf(key));
        return nullptr;
    }
    for (int32_t i = 0; i < mrt::ListCount(list); ++i)
    {
        auto* candidate = static_cast<WordAbstractBehaviour*>(mrt::ListGet(list, i));
        // Destroyed behaviours and those that already carry a trackable are passed over, so a
        // behaviour released by UnregisterLostWords is used again before a new one is cloned.
        if (IsAlive(candidate) && TrackableBehaviour::get_Trackable(candidate) == nullptr)
            return Bind(self, result, candidate);
    }
    // Here the maximum limits the length of this one pool list; Bind applies the same number to
    // the bound behaviours of all words together.
    if (mrt::ListCount(list) >= self->mMaxInstances)
        return nullptr;
    // The first entry is the one the list was created with, as clones are added at the end. It
    // serves as the pattern even while it is bound itself.
    auto* original = static_cast<WordAbstractBehaviour*>(mrt::ListGet(list, 0));
    if (!IsAlive(original))
        return nullptr;
    auto* copy = static_cast<OrvexEngine::GameObject*>(OrvexEngine::Object::Instantiate(
        OrvexEngine::Component::get_gameObject(original)));
    auto* clone = static_cast<WordAbstractBehaviour*>(
        OrvexEngine::GameObject::GetComponentOfClass(copy, &WordAbstractBehaviour::kClassDef));
    if (clone == nullptr)
        return nullptr;
    // The clone joins the pool before it is bound, so it stays there for a later try when Bind
    // refuses because the overall maximum is reached.
    mrt::ListAdd(list, clone);
    return Bind(self, result, clone);
}

// Frees the behaviours of words lost in this update. It has to run before new words are
// associated, since it makes both behaviours and places under the maximum available again.
void UnregisterLostWords(WordManagerImpl* self)
{
    for (int32_t i = 0; i < mrt::ListCount(self->mLostWords); ++i)
    {
        const int32_t id = TrackableImpl::get_ID(static_cast<WordImpl*>(mrt::ListGet(self->mLostWords, i)));
        WordAbstractBehaviour* behaviour = Bound(self, id);
        // A lost word may have had no behaviour, for example because it was still waiting for one.
        if (behaviour == nullptr)
            continue;
        // A behaviour destroyed while bound only leaves the bound ones.
        if (IsAlive(behaviour))
        {
            // The behaviour hears NOT_FOUND while it still has its trackable; only then is the
            // trackable taken away, which makes it free for Associate.
            TrackableBehaviour::OnTrackerUpdate(behaviour, Status::NOT_FOUND);
            TrackableBehaviour::UnregisterTrackable(behaviour);
        }
        mrt::DictionaryRemove(self->mActiveWordBehaviours, WordKey(id));
    }
}

// Gives behaviours to the words still waiting, then to the new ones, so older words get the free
// places first. A word that gets none joins the queue for the next update.
void AssociateWordResultsWithBehaviours(WordManagerImpl* self)
{
    // Walks a copy, because words are removed from the queue on the way and that would shift the
    // entries not yet visited.
    mrt::ListObject* waiting = mrt::ListNew(&mrt::kObjectClass);
    for (int32_t i = 0; i < mrt::ListCount(self->mWaitingQueue); ++i)
        mrt::ListAdd(waiting, mrt::ListGet(self->mWaitingQueue, i));
    for (int32_t i = 0; i < mrt::ListCount(waiting); ++i)
    {
        auto* word = static_cast<WordImpl*>(mrt::ListGet(waiting, i));
        WordResultImpl* result = Tracked(self, TrackableImpl::get_ID(word));
        // A word leaves the queue when it is no longer tracked or when it now has a behaviour;
        // otherwise it keeps its place.
        if (result == nullptr || Associate(self, result) != nullptr)
            RemoveFirst(self->mWaitingQueue, word);
    }
    for (int32_t i = 0; i < mrt::ListCount(self->mNewWords); ++i)
    {
        auto* result = static_cast<WordResultImpl*>(mrt::ListGet(self->mNewWords, i));
        if (Associate(self, result) == nullptr)
            mrt::ListAdd(self->mWaitingQueue, WordResultImpl::get_Word(result));
    }
}

// Moves the bound behaviours to the poses that UpdateWords has just stored, so it must run after
// those are set. Entries without a tracked result or with a destroyed behaviour are left alone.
void UpdateWordBehaviourPoses(WordManagerImpl* self)
{
    for (mrt::DictionaryEnumerator each(self->mActiveWordBehaviours); each.MoveNext();)
    {
        WordResultImpl* result = Tracked(self, WordIdOf(each.Key()));
        auto* behaviour = static_cast<WordAbstractBehaviour*>(each.Value());
        if (result == nullptr || !IsAlive(behaviour))
            continue;
        const Vector2 size = WordImpl::get_Size(WordResultImpl::get_Word(result));
        Transform* transform = OrvexEngine::Component::get_transform(behaviour);
        Transform::set_rotation(transform, WordResultImpl::get_Orientation(result));
        const Quaternion rotation = Transform::get_rotation(transform);
        // Shifts the behaviour from the result's position by half the word's size along its own x
        // and z axes. With size (4, 2), position (10, 0, 5) and no rotation, the offset is (-2, 0,
        // -1) and the behaviour lands at (8, 0, 4).
        Transform::set_position(transform, WordResultImpl::get_Position(result) +
                                               rotation * Vector3{-0.5f * size.x, 0.0f, -0.5f * size.y});
        // The status is reported after the transform is set, so whatever reacts to it finds the
        // behaviour at its new place.
        TrackableBehaviour::OnTrackerUpdate(behaviour, static_cast<Status>(WordResultImpl::get_CurrentStatus(result)));
    }
}

// Views a managed array as plain records without copying. The pointer is good only as long as the
// array; a null array gives a count of 0, so the callers' loops do not run. T must match the
// array's element layout.
template<class T>
const T* Records(mrt::Array* array, uint32_t& count)
{
    count = array != nullptr ? mrt::ArrayLength(array) : 0;
    return array != nullptr ? reinterpret_cast<const T*>(mrt::ArrayData(array)) : nullptr;
}

// These tables describe the native members to the managed runtime, so a member that is renamed or
// changes type has to change here too.
const mrt::FieldDef kWordImplFields[] = {
    VRIX_TYPED_FIELD(WordImpl, mText, &mrt::kStringClass, kPrivate),
    VRIX_TYPED_FIELD(WordImpl, mSize, &Vector2::kClassDef, kPrivate),
    VRIX_TYPED_FIELD(WordImpl, mLetterMask, &ImageImpl::kClassDef, kPrivate),
    VRIX_TYPED_FIELD(WordImpl, mLetterImageHeader, &ImageHeaderData::kClassDef, kPrivate),
    VRIX_TYPED_FIELD(WordImpl, mLetterBoundingBoxes, &mrt::kArrayClass, kPrivate),
};
// The status is stored as an int32 but listed under the status enum's class.
const mrt::FieldDef kWordResultImplFields[] = {
    VRIX_TYPED_FIELD(WordResultImpl, mObb, &OrientedBoundingBox::kClassDef, kPrivate),
    VRIX_TYPED_FIELD(WordResultImpl, mPosition, &Vector3::kClassDef, kPrivate),
    VRIX_TYPED_FIELD(WordResultImpl, mOrientation, &Quaternion::kClassDef, kPrivate),
    VRIX_TYPED_FIELD(WordResultImpl, mWord, &WordImpl::kClassDef, kPrivate),
    VRIX_TYPED_FIELD(WordResultImpl, mStatus, &TrackableBehaviour::kStatusClass, kPrivate),
};
// The camera is listed as a plain object, which is why UpdateWords casts it back to its own type
// before use.
const mrt::FieldDef kWordManagerFields[] = {
    VRIX_TYPED_FIELD(WordManagerImpl, mTrackedWords, &mrt::kDictionaryClass, kPrivate),
    VRIX_TYPED_FIELD(WordManagerImpl, mNewWords, &mrt::kListClass, kPrivate),
    VRIX_TYPED_FIELD(WordManagerImpl, mLostWords, &mrt::kListClass, kPrivate),
    VRIX_TYPED_FIELD(WordManagerImpl, mActiveWordBehaviours, &mrt::kDictionaryClass, kPrivate),
    VRIX_TYPED_FIELD(WordManagerImpl, mWordBehavioursMarkedForDeletion, &mrt::kListClass, kPrivate),
    VRIX_TYPED_FIELD(WordManagerImpl, mWaitingQueue, &mrt::kListClass, kPrivate),
    VRIX_TYPED_FIELD(WordManagerImpl, mWordBehaviours, &mrt::kDictionaryClass, kPrivate),
    VRIX_TYPED_FIELD(WordManagerImpl, mAutomaticTemplate, &mrt::kBooleanClass, kPrivate),
    VRIX_TYPED_FIELD(WordManagerImpl, mMaxInstances, &mrt::kInt32Class, kPrivate),
    VRIX_TYPED_FIELD(WordManagerImpl, mWordPrefabCreationMode, &mrt::kInt32Class, kPrivate),
    VRIX_TYPED_FIELD(WordManagerImpl, mARCamera, &mrt::kObjectClass, kPrivate),
};
// The null entry ends the list; new interfaces go before it.
const mrt::ClassDef* const kWordInterfaces[] = {&Word::kClassDef, &Trackable::kClassDef, nullptr};
}

// The abstract classes only give the implementations a parent and have no instance size of their
// own. The Impl classes state theirs, since New creates the objects from these definitions.
const mrt::ClassDef WordList::kClassDef = RefClass("WordList", {.flags = kAbstractClass});
// No fields are listed: the lists themselves live in the kit, and the methods use self at most to
// reach their own overload.
const mrt::ClassDef WordListImpl::kClassDef =
    RefClass("WordListImpl", {.parent = &WordList::kClassDef, .instanceSize = sizeof(WordListImpl)});
// Deriving from TrackableImpl is what lets a word be passed to get_ID, the key for the manager's
// dictionaries and for the kit's letter queries.
const mrt::ClassDef WordImpl::kClassDef = RefClass("WordImpl", {.parent = &TrackableImpl::kClassDef,
                                                                .instanceSize = sizeof(WordImpl),
                                                                .fields = kWordImplFields,
                                                                .fieldCount = MRT_COUNT(kWordImplFields),
                                                                .interfaces = kWordInterfaces});
const mrt::ClassDef WordResult::kClassDef = RefClass("WordResult", {.flags = kAbstractClass});
const mrt::ClassDef WordResultImpl::kClassDef =
    RefClass("WordResultImpl", {.parent = &WordResult::kClassDef,
                                .instanceSize = sizeof(WordResultImpl),
                                .fields = kWordResultImplFields,
                                .fieldCount = MRT_COUNT(kWordResultImplFields)});
const mrt::ClassDef WordManager::kClassDef = RefClass("WordManager", {.flags = kAbstractClass});
const mrt::ClassDef WordManagerImpl::kClassDef =
    RefClass("WordManagerImpl", {.parent = &WordManager::kClassDef,
                                 .instanceSize = sizeof(WordManagerImpl),
                                 .fields = kWordManagerFields,
                                 .fieldCount = MRT_COUNT(kWordManagerFields)});

// ---- the word list

WordListImpl* WordListImpl::New()
{
    return static_cast<WordListImpl*>(mrt::ObjectNew(&kClassDef));
}
// Without a storage type the path is taken as an application resource, as in the other two
// overloads of this kind.
bool WordListImpl::LoadWordListFile(WordListImpl* self, mrt::String* relativePath)
{
    return LoadWordListFile(self, relativePath, StorageType::STORAGE_APPRESOURCE);
}
bool WordListImpl::LoadWordListFile(WordListImpl*, mrt::String* path, StorageType storageType)
{
    return TheKit()->WordListLoadWordList(KitPath(path, storageType), static_cast<int32_t>(storageType)) == 1;
}
int32_t WordListImpl::AddWordsFromFile(WordListImpl* self, mrt::String* relativePath)
{
    return AddWordsFromFile(self, relativePath, StorageType::STORAGE_APPRESOURCE);
}
// Passes the kit's number on as it is, unlike the loading methods, which turn the answer into true
// or false.
int32_t WordListImpl::AddWordsFromFile(WordListImpl*, mrt::String* path, StorageType storageType)
{
    return TheKit()->WordListAddWordsFromFile(KitPath(path, storageType), static_cast<int32_t>(storageType));
}
// A null word gives false without a call to the kit; the other methods that take a word share this
// through WithWord.
bool WordListImpl::AddWord(WordListImpl*, mrt::String* word)
{
    return WithWord(word, [](void* block) { return TheKit()->WordListAddWordU(block); });
}
bool WordListImpl::RemoveWord(WordListImpl*, mrt::String* word)
{
    return WithWord(word, [](void* block) { return TheKit()->WordListRemoveWordU(block); });
}
bool WordListImpl::ContainsWord(WordListImpl*, mrt::String* word)
{
    return WithWord(word, [](void* block) { return TheKit()->WordListContainsWordU(block); });
}
bool WordListImpl::UnloadAllLists(WordListImpl*)
{
    return TheKit()->WordListUnloadAllLists() == 1;
}
WordFilterMode WordListImpl::GetFilterMode(WordListImpl*)
{
    return static_cast<WordFilterMode>(TheKit()->WordListGetFilterMode());
}
bool WordListImpl::SetFilterMode(WordListImpl*, WordFilterMode mode)
{
    return TheKit()->WordListSetFilterMode(static_cast<int32_t>(mode)) == 1;
}
bool WordListImpl::LoadFilterListFile(WordListImpl* self, mrt::String* relativePath)
{
    return LoadFilterListFile(self, relativePath, StorageType::STORAGE_APPRESOURCE);
}
bool WordListImpl::LoadFilterListFile(WordListImpl*, mrt::String* path, StorageType storageType)
{
    return TheKit()->WordListLoadFilterList(KitPath(path, storageType), static_cast<int32_t>(storageType)) == 1;
}
bool WordListImpl::AddWordToFilterList(WordListImpl*, mrt::String* word)
{
    return WithWord(word, [](void* block) { return TheKit()->WordListAddWordToFilterListU(block); });
}
bool WordListImpl::RemoveWordFromFilterList(WordListImpl*, mrt::String* word)
{
    return WithWord(word, [](void* block) { return TheKit()->WordListRemoveWordFromFilterListU(block); });
}
bool WordListImpl::ClearFilterList(WordListImpl*)
{
    return TheKit()->WordListClearFilterList() == 1;
}
int32_t WordListImpl::GetFilterListWordCount(WordListImpl*)
{
    return TheKit()->WordListGetFilterListWordCount();
}
// The kit's text is copied into a managed string. Unlike WordText, this does not replace a null
// result with an empty string.
mrt::String* WordListImpl::GetFilterListWord(WordListImpl*, int32_t index)
{
    return mrt::PtrToStringUni(static_cast<const char16_t*>(TheKit()->WordListGetFilterListWordU(index)));
}

// ---- words and their results

WordImpl* WordImpl::New(int32_t id, mrt::String* text, Vector2 size)
{
    auto* self = static_cast<WordImpl*>(mrt::ObjectNew(&kClassDef));
    Construct(self, text, id);
    self->mText = text;
    self->mSize = size;
    return self;
}

ImageImpl* WordImpl::GetLetterMask(WordImpl* self)
{
    // Nothing is cached while the kit is disabled, so a later call can still fetch the mask.
    if (!VRIXRuntimeUtilities::IsVRIXEnabled())
        return nullptr;
    if (self->mLetterMask != nullptr)
        return self->mLetterMask;
    // One pixel more than the size each way, truncated; grey.
    ImageHeaderData& header = self->mLetterImageHeader;
    header = ImageHeaderData{};
    // A width of 10.4 becomes 11.4 and is cut to 11; a height of 5 becomes 6. Image and buffer get
    // the same measures.
    header.width = header.bufferWidth = static_cast<int32_t>(self->mSize.x + 1.0f);
    header.height = header.bufferHeight = static_cast<int32_t>(self->mSize.y + 1.0f);
    header.format = static_cast<int32_t>(Image::PIXEL_FORMAT::GRAYSCALE);
    ImageImpl* mask = ImageImpl::New();
    // Stored before it is filled, so later calls return this same image, with or without pixels,
    // and the kit is asked once per word.
    self->mLetterMask = mask;
    ImageImpl::set_Width(mask, header.width);
    ImageImpl::set_Height(mask, header.height);
    ImageImpl::set_Stride(mask, header.stride);
    ImageImpl::set_BufferWidth(mask, header.bufferWidth);
    ImageImpl::set_BufferHeight(mask, header.bufferHeight);
    ImageImpl::set_PixelFormat(mask, Image::PIXEL_FORMAT::GRAYSCALE);
    // The kit works out the byte count from the buffer's measures and the format, so those header
    // fields must be set by now.
    const int32_t size = TheKit()->VrixGetBufferSize(header.bufferWidth, header.bufferHeight, header.format);
    // A size of 0 (or a negative answer) gives an image without pixels; the
    // kit is not handed a block it could write past.
    if (size <= 0)
        return mask;
    // Two buffers of the same size: the managed array that callers read and the unmanaged one that
    // the kit writes.
    ImageImpl::set_Pixels(mask, mrt::ArrayNew(&mrt::kByteClass, size));
    ImageImpl::set_UnmanagedData(mask, mrt::AllocHGlobal(size), size);
    // Tells the kit where to write the pixels; this must be in place before the header is copied
    // to the block.
    header.data = ImageImpl::get_UnmanagedData(mask);
    mrt::HGlobalBlock block(sizeof(ImageHeaderData));
    // The kit works on a raw copy of the header and may change it, so the record is written out
    // before the call and read back after it.
    mrt::RecordToPtr(header, block.Get());
    TheKit()->WordGetLetterMask(TrackableImpl::get_ID(self), block.Get());
    header = mrt::PtrToStructure<ImageHeaderData>(block.Get());
    // A 1 here means the pixels are not to be taken from the buffer given. The managed pixels then
    // stay as allocated, and the image is still returned and cached.
    if (header.reallocate == 1)
        OrvexEngine::Debug::LogWarning(mrt::StringNew("image wasn't allocated correctly"));
    else
        ImageImpl::CopyPixelsFromUnmanagedBuffer(mask);
    return mask;
}

mrt::Array* WordImpl::GetLetterBoundingBoxes(WordImpl* self)
{
    // The empty array is new on each call and is not stored, so the real boxes can still be
    // fetched once the kit is enabled.
    if (!VRIXRuntimeUtilities::IsVRIXEnabled())
        return mrt::ArrayNew(&RectangleData::kClassDef, 0);
    if (self->mLetterBoundingBoxes != nullptr)
        return self->mLetterBoundingBoxes;
    // There is one box per UTF-16 unit of the text, so "cat" gives three. The kit is trusted to
    // fill just as many, which is why the text must be the one it reported for this id.
    const int32_t count = self->mText != nullptr ? self->mText->length : 0;
    mrt::Array* boxes = mrt::ArrayNew(&RectangleData::kClassDef, count);
    if (count > 0)
    {
        // The count is widened to 64 bits first, so the multiplication cannot overflow an int32.
        mrt::HGlobalBlock block(int64_t(count) * int64_t(sizeof(RectangleData)));
        TheKit()->WordGetLetterBoundingBoxes(TrackableImpl::get_ID(self), block.Get());
        std::memcpy(mrt::ArrayData(boxes), block.Get(), size_t(count) * sizeof(RectangleData));
    }
    // An empty result is cached too, so the kit is not asked again for a word without text.
    self->mLetterBoundingBoxes = boxes;
    return boxes;
}

WordResultImpl* WordResultImpl::New(WordImpl* word)
{
    auto* self = static_cast<WordResultImpl*>(mrt::ObjectNew(&kClassDef));
    self->mWord = word;
    self->mStatus = static_cast<int32_t>(Status::UNKNOWN);
    // A zeroed quaternion is not a rotation, so the result starts with the identity until the
    // first SetPose.
    self->mOrientation = Quaternion::identity();
    return self;
}

// ---- the word manager

WordManagerImpl* WordManagerImpl::New()
{
    auto* self = static_cast<WordManagerImpl*>(mrt::ObjectNew(&kClassDef));
    self->mTrackedWords = mrt::DictionaryNew();
    self->mNewWords = mrt::ListNew(&WordResultImpl::kClassDef);
    self->mLostWords = mrt::ListNew(&WordImpl::kClassDef);
    self->mActiveWordBehaviours = mrt::DictionaryNew();
    self->mWordBehavioursMarkedForDeletion = mrt::ListNew(&WordAbstractBehaviour::kClassDef);
    self->mWaitingQueue = mrt::ListNew(&WordImpl::kClassDef);
    self->mWordBehaviours = mrt::DictionaryNew();
    // With one instance and mode NONE, words are tracked but no behaviours are bound until
    // InitializeWordBehaviourTemplates sets another mode.
    self->mMaxInstances = 1;
    self->mWordPrefabCreationMode = WordPrefabCreationMode::NONE;
    return self;
}

// Returns the results of the tracked words, whether or not a behaviour is bound to them. The list
// is new, so changing it leaves the manager alone, but the results in it are the manager's own
// objects.
mrt::ListObject* WordManagerImpl::GetActiveWordResults(WordManagerImpl* self)
{
    mrt::ListObject* results = mrt::ListNew(&WordResultImpl::kClassDef);
    for (mrt::DictionaryEnumerator each(self->mTrackedWords); each.MoveNext();)
        mrt::ListAdd(results, each.Value());
    return results;
}

// The out pointer may be null. Otherwise it is written in either case, with null when nothing is
// bound.
bool WordManagerImpl::TryGetWordBehaviour(WordManagerImpl* self, WordImpl* word, WordAbstractBehaviour** behaviour)
{
    WordAbstractBehaviour* found = word != nullptr ? Bound(self, TrackableImpl::get_ID(word)) : nullptr;
    if (behaviour != nullptr)
        *behaviour = found;
    return found != nullptr;
}

// Collects the pooled behaviours, free ones included. Destroyed ones can be among them until
// RemoveDestroyedTrackables has run.
mrt::ListObject* WordManagerImpl::GetTrackableBehaviours(WordManagerImpl* self)
{
    mrt::ListObject* behaviours = mrt::ListNew(&WordAbstractBehaviour::kClassDef);
    for (mrt::DictionaryEnumerator each(self->mWordBehaviours); each.MoveNext();)
    {
        auto* list = static_cast<mrt::ListObject*>(each.Value());
        for (int32_t i = 0; i < mrt::ListCount(list); ++i)
            mrt::ListAdd(behaviours, mrt::ListGet(list, i));
    }
    return behaviours;
}

// Takes a behaviour out of the pools. The pool lists are searched by reference, so the behaviour's
// word need not be known; a behaviour found in no list is left untouched.
void WordManagerImpl::DestroyWordBehaviour(WordManagerImpl* self, WordAbstractBehaviour* behaviour, bool destroyGameObject)
{
    for (mrt::Object* key : KeysOf(self->mWordBehaviours))
    {
        mrt::ListObject* list = PoolList(self, static_cast<mrt::String*>(key));
        if (list == nullptr || !RemoveFirst(list, behaviour))
            continue;
        // An empty list must not stay behind: it would hide the general template from Associate
        // and keep InitializeWordBehaviourTemplates from filling the key again.
        if (mrt::ListCount(list) == 0)
            mrt::DictionaryRemove(self->mWordBehaviours, key);
        if (destroyGameObject)
        {
            OrvexEngine::Object::Destroy(OrvexEngine::Component::get_gameObject(behaviour));
            // Remembered so that the next template scan skips it, should the scene search still
            // find it.
            mrt::ListAdd(self->mWordBehavioursMarkedForDeletion, behaviour);
        }
        else
        {
            // The object stays in the scene and only loses its trackable.
            TrackableBehaviour::UnregisterTrackable(behaviour);
        }
    }
}

void WordManagerImpl::InitializeWordBehaviourTemplates(WordManagerImpl* self, WordPrefabCreationMode mode,
                                                       int32_t maxInstances)
{
    self->mWordPrefabCreationMode = mode;
    self->mMaxInstances = maxInstances;
    InitializeWordBehaviourTemplates(self);
}

// Rebuilds the pools from the scene in DUPLICATE mode. It skips behaviours on their way out, takes
// one behaviour per key as a template, and makes a general template if none was found. It can be
// run again: keys that have a list keep it.
void WordManagerImpl::InitializeWordBehaviourTemplates(WordManagerImpl* self)
{
    if (self->mWordPrefabCreationMode == WordPrefabCreationMode::DUPLICATE)
    {
        // Holds the behaviours the scan must ignore, because the scene search may still return
        // objects whose destruction has been requested.
        mrt::ListObject* skipped = mrt::ListNew(&WordAbstractBehaviour::kClassDef);
        for (int32_t i = 0; i < mrt::ListCount(self->mWordBehavioursMarkedForDeletion); ++i)
            mrt::ListAdd(skipped, mrt::ListGet(self->mWordBehavioursMarkedForDeletion, i));
        // The template the manager made goes, to be made again below unless
        // the scene now holds one.
        mrt::ListObject* automatic = PoolList(self, TemplateKey());
        if (self->mAutomaticTemplate && automatic != nullptr)
        {
            // The list holds the template and the clones made from it, and they go together.
            for (int32_t i = 0; i < mrt::ListCount(automatic); ++i)
            {
                auto* behaviour = static_cast<WordAbstractBehaviour*>(mrt::ListGet(automatic, i));
                mrt::ListAdd(skipped, behaviour);
                if (IsAlive(behaviour))
                    OrvexEngine::Object::Destroy(OrvexEngine::Component::get_gameObject(behaviour));
            }
            mrt::DictionaryRemove(self->mWordBehaviours, TemplateKey());
        }
        mrt::Array* found = OrvexEngine::Object::FindObjectsOfType(mrt::TypeObjectOf(&WordAbstractBehaviour::kClassDef));
        const uint32_t count = found != nullptr ? mrt::ArrayLength(found) : 0;
        for (uint32_t i = 0; i < count; ++i)
        {
            auto* behaviour = reinterpret_cast<WordAbstractBehaviour**>(mrt::ArrayData(found))[i];
            if (behaviour == nullptr || Contains(skipped, behaviour))
                continue;
            const bool generic = WordAbstractBehaviour::IsTemplateMode(behaviour);
            mrt::String* key = generic ? TemplateKey() : PoolKey(WordAbstractBehaviour::get_SpecificWord(behaviour));
            // The first behaviour found for a key becomes its template; with "Cat" and "cat" in
            // the scene, the second is not pooled.
            if (PoolList(self, key) != nullptr)
                continue;
            mrt::ListObject* list = mrt::ListNew(&WordAbstractBehaviour::kClassDef);
            mrt::ListAdd(list, behaviour);
            mrt::DictionarySet(self->mWordBehaviours, key, list);
            // A template from the scene is not the manager's to destroy, so a later run must not
            // treat it as its own.
            if (generic)
                self->mAutomaticTemplate = false;
        }
        if (PoolList(self, TemplateKey()) == nullptr)
        {
            OrvexEngine::GameObject* gameObject = OrvexEngine::GameObject::New(mrt::StringNew("Word-AutoTemplate"));
            mrt::Object* factory = BehaviourComponentFactory::get_Instance();
            mrt::Object* added = BehaviourComponentFactory::Of(factory).AddWordBehaviour(factory, gameObject);
            TextLog("Creating Word Behaviour");
            // The factory returns a plain object, so its class is checked before it enters a list
            // whose entries are cast to word behaviours.
            if (added != nullptr && mrt::ClassIsSubclassOf(added->klass, &WordAbstractBehaviour::kClassDef))
            {
                mrt::ListObject* list = mrt::ListNew(&WordAbstractBehaviour::kClassDef);
                mrt::ListAdd(list, added);
                mrt::DictionarySet(self->mWordBehaviours, TemplateKey(), list);
                self->mAutomaticTemplate = true;
            }
            else
            {
                // A factory that adds no word behaviour leaves no template
                // (and no empty object).
                OrvexEngine::Object::Destroy(gameObject);
            }
        }
    }
    // Done in any mode: the marks matter only up to the next scan.
    mrt::ListClear(self->mWordBehavioursMarkedForDeletion);
}

// Drops pool entries whose scene objects are gone, and pools left empty, so they neither count
// towards the maximum nor serve as clone patterns.
void WordManagerImpl::RemoveDestroyedTrackables(WordManagerImpl* self)
{
    for (mrt::Object* key : KeysOf(self->mWordBehaviours))
    {
        mrt::ListObject* list = PoolList(self, static_cast<mrt::String*>(key));
        // Goes backwards, so that removing an entry does not move those still to be checked.
        for (int32_t i = mrt::ListCount(list) - 1; i >= 0; --i)
            if (!IsAlive(mrt::ListGet(list, i)))
                mrt::ListRemoveAt(list, i);
        if (mrt::ListCount(list) == 0)
            mrt::DictionaryRemove(self->mWordBehaviours, key);
    }
}

// Takes in one frame of word data: first which words came and went, then the behaviours, then
// poses, status and boxes, and last the behaviours' transforms. Each stage uses what the one
// before it left, so the order matters. Null arrays count as empty.
void WordManagerImpl::UpdateWords(WordManagerImpl* self, Transform* arCameraTransform, mrt::Array* newWords,
                                  mrt::Array* wordResults)
{
    // The words that came and went.
    mrt::ListClear(self->mNewWords);
    mrt::ListClear(self->mLostWords);
    uint32_t newCount = 0, resultCount = 0;
    const WordData* added = Records<WordData>(newWords, newCount);
    const WordResultData* results = Records<WordResultData>(wordResults, resultCount);
    for (uint32_t i = 0; i < newCount; ++i)
    {
        // A word announced again keeps its result, and with it the cached letter data and any
        // binding.
        if (Tracked(self, added[i].id) != nullptr)
            continue;
        WordImpl* word = WordImpl::New(added[i].id, WordText(added[i]), added[i].size);
        WordResultImpl* result = WordResultImpl::New(word);
        mrt::DictionarySet(self->mTrackedWords, WordKey(added[i].id), result);
        mrt::ListAdd(self->mNewWords, result);
    }
    // A tracked word is lost as soon as the results no longer name its id. With 3 and 5 tracked
    // and only 5 in the results, 3 is lost.
    for (mrt::Object* key : KeysOf(self->mTrackedWords))
    {
        const int32_t id = WordIdOf(key);
        bool present = false;
        for (uint32_t i = 0; i < resultCount && !present; ++i)
            present = results[i].id == id;
        if (present)
            continue;
        // The word must be fetched before its entry is removed, since the lookup would find
        // nothing afterwards.
        mrt::ListAdd(self->mLostWords, WordResultImpl::get_Word(Tracked(self, id)));
        mrt::DictionaryRemove(self->mTrackedWords, key);
    }
    const bool duplicate = self->mWordPrefabCreationMode == WordPrefabCreationMode::DUPLICATE;
    if (duplicate)
    {
        // Lost words give up their behaviours first, so new words can take them in the same
        // update.
        UnregisterLostWords(self);
        AssociateWordResultsWithBehaviours(self);
    }

    // Their poses and screen boxes.
    if (!IsAlive(self->mARCamera))
        self->mARCamera = FindARCamera();
    auto* camera = static_cast<VRIXAbstractBehaviour*>(self->mARCamera);
    // Without a camera the words and bindings are already up to date; only poses, status and
    // screen boxes keep their former values.
    if (camera == nullptr)
    {
        TextLogError(kARCameraMissing);
        return;
    }
    const View view = ViewOf(camera);
    // 270 degrees about the left axis is the same turn as 90 degrees about the opposite one. As
    // the last factor below, it acts in the word's own frame.
    const Quaternion turn = Quaternion::AngleAxis(270.0f, Vector3::left());
    for (uint32_t i = 0; i < resultCount; ++i)
    {
        const WordResultData& record = results[i];
        // A result the kit never announced has no word to carry it.
        WordResultImpl* result = Tracked(self, record.id);
        if (result == nullptr)
            continue;
        // The kit's pose is relative to the camera; position and rotation are both carried into
        // the world by the camera's transform.
        const Vector3 position = Transform::TransformPoint(arCameraTransform, record.pose.position);
        const Quaternion orientation = Transform::get_rotation(arCameraTransform) * record.pose.orientation * turn;
        WordResultImpl::SetPose(result, position, orientation);
        WordResultImpl::SetStatus(result, record.status);
        const Obb2D& box = record.orientedBoundingBox;
        // The box comes in camera-frame pixels and is stored in screen coordinates, using the one
        // view read for this update.
        WordResultImpl::SetObb(result, VRIXRuntimeUtilities::CameraFrameToScreenSpaceCoordinates(
                                           OrientedBoundingBox::New(box.center, box.halfExtents, box.rotation),
                                           view.viewport, view.mirrored, view.videoMode));
    }
    if (duplicate)
        UpdateWordBehaviourPoses(self);
}

// Reports NOT_FOUND to the bound behaviours but keeps them bound, so the next update can continue
// with them.
void WordManagerImpl::SetWordBehavioursToNotFound(WordManagerImpl* self)
{
    // Copied first, so the dictionary is not being walked while the behaviours react to the
    // status.
    std::vector<WordAbstractBehaviour*> bound;
    for (mrt::DictionaryEnumerator each(self->mActiveWordBehaviours); each.MoveNext();)
        bound.push_back(static_cast<WordAbstractBehaviour*>(each.Value()));
    for (WordAbstractBehaviour* behaviour : bound)
        if (IsAlive(behaviour))
            TrackableBehaviour::OnTrackerUpdate(behaviour, Status::NOT_FOUND);
}

// ---- the text tracker

WordListImpl* TextTrackerOperations::get_WordList(TextTrackerImpl* self)
{
    return self->mWordList;
}

// Converts both screen regions to camera-frame corners and hands them to the kit with the current
// up direction. Returns false, with an error logged, when there is no camera or the kit refuses.
bool TextTrackerOperations::SetRegionOfInterest(TextTrackerImpl*, OrvexEngine::Rect detectionRegion,
                                                OrvexEngine::Rect trackingRegion)
{
    VRIXAbstractBehaviour* camera = FindARCamera();
    if (camera == nullptr)
    {
        TextLogError(kARCameraMissing);
        return false;
    }
    const View view = ViewOf(camera);
    int32_t corners[8];
    const OrvexEngine::Rect regions[2] = {detectionRegion, trackingRegion};
    for (int r = 0; r < 2; ++r)
    {
        Vector2 topLeft{}, bottomRight{};
        VRIXRuntimeUtilities::SelectRectTopLeftAndBottomRightForLandscapeLeft(regions[r], view.mirrored, topLeft,
                                                                            bottomRight);
        const Vec2I a = VRIXRuntimeUtilities::ScreenSpaceToCameraFrameCoordinates(topLeft, view.viewport,
                                                                                   view.mirrored, view.videoMode);
        const Vec2I b = VRIXRuntimeUtilities::ScreenSpaceToCameraFrameCoordinates(bottomRight, view.viewport,
                                                                                   view.mirrored, view.videoMode);
        // Each region takes four places, left-top x and y, then right-bottom x and y: detection
        // fills 0 to 3, tracking 4 to 7.
        corners[r * 4 + 0] = a.x;
        corners[r * 4 + 1] = a.y;
        corners[r * 4 + 2] = b.x;
        corners[r * 4 + 3] = b.y;
    }
    // Any answer but 0 is success here, whereas the word list calls require a 1.
    if (TheKit()->TextTrackerSetRegionOfInterest(corners[0], corners[1], corners[2], corners[3], corners[4],
                                                 corners[5], corners[6], corners[7],
                                                 static_cast<int32_t>(get_CurrentUpDirection())) != 0)
        return true;
    std::string text = "Could not set region of interest: (";
    int n = 0;
    for (const OrvexEngine::Rect& region : regions)
    {
        // Closes one region and opens the next, so the message ends up as "(x, y, width, height) -
        // (x, y, width, height)".
        if (n++ > 0)
            text += ") - (";
        text += mrt::FloatToText(region.x()) + ", " + mrt::FloatToText(region.y()) + ", " +
                mrt::FloatToText(region.width()) + ", " + mrt::FloatToText(region.height());
    }
    TextLogError(text + ")");
    return false;
}

// The reverse of SetRegionOfInterest: reads the kit's camera-frame corners and turns them into
// screen rectangles. Both outputs are set in either case, to empty rectangles when no camera is
// found.
bool TextTrackerOperations::GetRegionOfInterest(TextTrackerImpl*, OrvexEngine::Rect& detectionRegion,
                                                OrvexEngine::Rect& trackingRegion)
{
    VRIXAbstractBehaviour* camera = FindARCamera();
    if (camera == nullptr)
    {
        TextLogError(kARCameraMissing);
        detectionRegion = OrvexEngine::Rect{};
        trackingRegion = OrvexEngine::Rect{};
        return false;
    }
    const View view = ViewOf(camera);
    mrt::HGlobalBlock detection(sizeof(RectangleIntData)), tracking(sizeof(RectangleIntData));
    // Cleared first, so a record the kit leaves unwritten is read as zeros and not as stray
    // memory.
    std::memset(detection.Get(), 0, sizeof(RectangleIntData));
    std::memset(tracking.Get(), 0, sizeof(RectangleIntData));
    TheKit()->TextTrackerGetRegionOfInterest(detection.Get(), tracking.Get());
    detectionRegion = ScreenSpaceRectFromCamSpaceRectData(mrt::PtrToStructure<RectangleIntData>(detection.Get()),
                                                          view.viewport, view.mirrored, view.videoMode);
    trackingRegion = ScreenSpaceRectFromCamSpaceRectData(mrt::PtrToStructure<RectangleIntData>(tracking.Get()),
                                                         view.viewport, view.mirrored, view.videoMode);
    return true;
}

// Converts the two corners separately and then builds the rectangle from them. The mirror flag is
// needed in both steps, because mirroring changes which side a corner ends up on.
OrvexEngine::Rect TextTrackerOperations::ScreenSpaceRectFromCamSpaceRectData(RectangleIntData camSpaceRectData,
                                                                             OrvexEngine::Rect bgTextureViewPortRect,
                                                                             bool isTextureMirrored,
                                                                             VideoModeData videoModeData)
{
    const Vector2 topLeft = VRIXRuntimeUtilities::CameraFrameToScreenSpaceCoordinates(
        Vector2{float(camSpaceRectData.leftTopX), float(camSpaceRectData.leftTopY)}, bgTextureViewPortRect,
        isTextureMirrored, videoModeData);
    const Vector2 bottomRight = VRIXRuntimeUtilities::CameraFrameToScreenSpaceCoordinates(
        Vector2{float(camSpaceRectData.rightBottomX), float(camSpaceRectData.rightBottomY)}, bgTextureViewPortRect,
        isTextureMirrored, videoModeData);
    return VRIXRuntimeUtilities::CalculateRectFromLandscapeLeftCorners(topLeft, bottomRight, isTextureMirrored);
}

// Gives the up direction as a clock position, in quarter turns of three hours. It is read at the
// moment a region is set, so the kit keeps the earlier direction until the region is set again.
TextTrackerOperations::UpDirection TextTrackerOperations::get_CurrentUpDirection()
{
    switch (VRIXRuntimeUtilities::get_ScreenOrientation())
    {
        case OrvexEngine::ScreenOrientation::Portrait:
            return UpDirection::TEXTTRACKER_UP_IS_9_HRS;
        case OrvexEngine::ScreenOrientation::PortraitUpsideDown:
            return UpDirection::TEXTTRACKER_UP_IS_3_HRS;
        case OrvexEngine::ScreenOrientation::LandscapeRight:
            return UpDirection::TEXTTRACKER_UP_IS_6_HRS;
        // Landscape left and any orientation not listed above count as upright.
        default:
            return UpDirection::TEXTTRACKER_UP_IS_0_HRS;
    }
}
}
