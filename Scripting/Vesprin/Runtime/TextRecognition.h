#pragma once
#include <cstdint>

#include "Platform/ManagedRuntime/MrtCollections.h"
#include "Scripting/OrvexEngine/Components.h"
#include "Scripting/OrvexEngine/MathTypes.h"
#include "Scripting/Vesprin/Bridge/VRIXRecords.h"
#include "Scripting/Vesprin/Runtime/DataSet.h"
#include "Scripting/Vesprin/Runtime/Trackables.h"
#include "Scripting/Vesprin/Runtime/VRIXRuntimeUtilities.h"

// Text recognition on the managed side: the word and filter lists that live
// in the kit's recogniser, the words the kit reports (their letter masks
// and letter boxes fetched once and cached), each frame's word results with
// their scene poses and screen boxes, and the word manager that keeps the
// tracked words, reports those that came and went, and in duplicate mode
// binds pooled word behaviours to recognised words. Main thread only.
namespace Vesprin
{
struct ImageImpl;
struct WordAbstractBehaviour;

enum class WordFilterMode : int32_t
{
    NONE = 0,
    BLACK_LIST = 1,
    WHITE_LIST = 2,
};
enum class WordPrefabCreationMode : int32_t
{
    NONE = 0,
    DUPLICATE = 1,
};

// The kit's word list and filter list. Words cross as NUL-terminated UTF-16
// blocks that live for one call; a file's storage type says where the kit
// looks for it (an application resource is under "Assets/StreamingAssets/"
// in the editor).
struct WordList : mrt::Object
{
    static const mrt::ClassDef kClassDef;
};
struct WordListImpl : WordList
{
    using StorageType = DataSet::StorageType;
    static const mrt::ClassDef kClassDef;
    static WordListImpl* New();

    static bool LoadWordListFile(WordListImpl* self, mrt::String* relativePath);
    static bool LoadWordListFile(WordListImpl* self, mrt::String* path, StorageType storageType);
    // The kit's answer (the words added), unchanged.
    static int32_t AddWordsFromFile(WordListImpl* self, mrt::String* relativePath);
    static int32_t AddWordsFromFile(WordListImpl* self, mrt::String* path, StorageType storageType);
    static bool AddWord(WordListImpl* self, mrt::String* word);
    static bool RemoveWord(WordListImpl* self, mrt::String* word);
    static bool ContainsWord(WordListImpl* self, mrt::String* word);
    static bool UnloadAllLists(WordListImpl* self);
    static WordFilterMode GetFilterMode(WordListImpl* self);
    static bool SetFilterMode(WordListImpl* self, WordFilterMode mode);
    static bool LoadFilterListFile(WordListImpl* self, mrt::String* relativePath);
    static bool LoadFilterListFile(WordListImpl* self, mrt::String* path, StorageType storageType);
    static bool AddWordToFilterList(WordListImpl* self, mrt::String* word);
    static bool RemoveWordFromFilterList(WordListImpl* self, mrt::String* word);
    static bool ClearFilterList(WordListImpl* self);
    static int32_t GetFilterListWordCount(WordListImpl* self);
    // Read up to its NUL; null when the kit answers none.
    static mrt::String* GetFilterListWord(WordListImpl* self, int32_t index);
};

// A recognised word: the trackable's name is its text, its id the kit's.
struct WordImpl : TrackableImpl
{
    mrt::String* mText;
    OrvexEngine::Vector2 mSize;
    ImageImpl* mLetterMask;
    ImageHeaderData mLetterImageHeader;
    mrt::Array* mLetterBoundingBoxes;  // RectangleData[]
    static const mrt::ClassDef kClassDef;
    static WordImpl* New(int32_t id, mrt::String* text, OrvexEngine::Vector2 size);
    static mrt::String* get_StringValue(WordImpl* self) { return self->mText; }
    static OrvexEngine::Vector2 get_Size(WordImpl* self) { return self->mSize; }
    // A grey image one pixel larger than the word's size, fetched once; null
    // while the kit is off. A header the kit asks to reallocate leaves it
    // without pixels (not valid), and so it stays.
    static ImageImpl* GetLetterMask(WordImpl* self);
    // One rectangle per UTF-16 unit of the text, fetched once; an empty
    // array (not kept) while the kit is off.
    static mrt::Array* GetLetterBoundingBoxes(WordImpl* self);
};

// A word's result in the current frame.
struct WordResult : mrt::Object
{
    static const mrt::ClassDef kClassDef;
};
struct WordResultImpl : WordResult
{
    OrientedBoundingBox mObb;  // screen space, rotation in degrees
    OrvexEngine::Vector3 mPosition;
    OrvexEngine::Quaternion mOrientation;
    WordImpl* mWord;
    int32_t mStatus;  // TrackableBehaviour::Status
    static const mrt::ClassDef kClassDef;
    static WordResultImpl* New(WordImpl* word);
    static WordImpl* get_Word(WordResultImpl* self) { return self->mWord; }
    static OrientedBoundingBox get_Obb(WordResultImpl* self) { return self->mObb; }
    static OrvexEngine::Vector3 get_Position(WordResultImpl* self) { return self->mPosition; }
    static OrvexEngine::Quaternion get_Orientation(WordResultImpl* self) { return self->mOrientation; }
    static int32_t get_CurrentStatus(WordResultImpl* self) { return self->mStatus; }
    static void SetPose(WordResultImpl* self, OrvexEngine::Vector3 position, OrvexEngine::Quaternion orientation)
    {
        self->mPosition = position;
        self->mOrientation = orientation;
    }
    static void SetStatus(WordResultImpl* self, int32_t status) { self->mStatus = status; }
    static void SetObb(WordResultImpl* self, OrientedBoundingBox obb) { self->mObb = obb; }
};

struct WordManager : mrt::Object
{
    static const mrt::ClassDef kClassDef;
};
// The tracked words by id, the frame's new and lost words, and the word
// behaviours: a pool keyed by a specific word in lower case or
// "Template_ID", each list its template first and then its clones, at most
// mMaxInstances a list and bound at once.
struct WordManagerImpl : WordManager
{
    static constexpr const char* TEMPLATE_IDENTIFIER = "Template_ID";
    mrt::DictionaryObject* mTrackedWords;                  // boxed id to WordResultImpl
    mrt::ListObject* mNewWords;                            // WordResultImpl
    mrt::ListObject* mLostWords;                           // WordImpl
    mrt::DictionaryObject* mActiveWordBehaviours;          // boxed id to WordAbstractBehaviour
    mrt::ListObject* mWordBehavioursMarkedForDeletion;     // WordAbstractBehaviour
    mrt::ListObject* mWaitingQueue;                        // WordImpl
    mrt::DictionaryObject* mWordBehaviours;                // String to List of WordAbstractBehaviour
    bool mAutomaticTemplate;
    int32_t mMaxInstances;
    WordPrefabCreationMode mWordPrefabCreationMode;
    // The AR camera the last pose update found, used again while it lives:
    // looking through every scene object each frame cost twice the frame's
    // budget.
    mrt::Object* mARCamera;

    static const mrt::ClassDef kClassDef;
    static WordManagerImpl* New();

    // The results of the tracked words (a new list each call, in the
    // dictionary's order).
    static mrt::ListObject* GetActiveWordResults(WordManagerImpl* self);
    static mrt::ListObject* GetNewWords(WordManagerImpl* self) { return self->mNewWords; }
    static mrt::ListObject* GetLostWords(WordManagerImpl* self) { return self->mLostWords; }
    static bool TryGetWordBehaviour(WordManagerImpl* self, WordImpl* word, WordAbstractBehaviour** behaviour);
    // Every behaviour of every pool list, in the dictionary's order.
    static mrt::ListObject* GetTrackableBehaviours(WordManagerImpl* self);
    static void DestroyWordBehaviour(WordManagerImpl* self, WordAbstractBehaviour* behaviour, bool destroyGameObject);
    static void InitializeWordBehaviourTemplates(WordManagerImpl* self, WordPrefabCreationMode mode, int32_t maxInstances);
    static void InitializeWordBehaviourTemplates(WordManagerImpl* self);
    static void RemoveDestroyedTrackables(WordManagerImpl* self);
    // newWords: WordData[]; wordResults: WordResultData[] (either may be null).
    static void UpdateWords(WordManagerImpl* self, OrvexEngine::Transform* arCameraTransform, mrt::Array* newWords,
                            mrt::Array* wordResults);
    static void SetWordBehavioursToNotFound(WordManagerImpl* self);
};

// The text tracker's own operations (TextTrackerImpl is in Trackers.h).
struct TextTrackerImpl;
struct TextTrackerOperations
{
    enum class UpDirection : int32_t
    {
        TEXTTRACKER_UP_IS_0_HRS = 1,
        TEXTTRACKER_UP_IS_3_HRS = 2,
        TEXTTRACKER_UP_IS_6_HRS = 3,
        TEXTTRACKER_UP_IS_9_HRS = 4,
    };
    static WordListImpl* get_WordList(TextTrackerImpl* self);
    // False without an AR camera (logged, the kit not called) or when the
    // kit refuses the regions (logged with both).
    static bool SetRegionOfInterest(TextTrackerImpl* self, OrvexEngine::Rect detectionRegion,
                                    OrvexEngine::Rect trackingRegion);
    static bool GetRegionOfInterest(TextTrackerImpl* self, OrvexEngine::Rect& detectionRegion,
                                    OrvexEngine::Rect& trackingRegion);
    static OrvexEngine::Rect ScreenSpaceRectFromCamSpaceRectData(RectangleIntData camSpaceRectData,
                                                                 OrvexEngine::Rect bgTextureViewPortRect,
                                                                 bool isTextureMirrored, VideoModeData videoModeData);
    static UpDirection get_CurrentUpDirection();
};
}
