#pragma once
#include <cstdint>

#include "Platform/ManagedRuntime/MrtCollections.h"
#include "Scripting/OrvexEngine/Components.h"
#include "Scripting/Vesprin/Runtime/TextRecognition.h"

// The scene's text recognition: when the kit initialises it makes the text
// tracker; when the kit starts it sets up the word and filter lists, starts
// the tracker, hands the word behaviours' creation mode and maximum to the
// word manager and tells its handlers; every frame it reports the words
// lost and then those found. Pausing or disabling stops a running tracker
// and remembers it, each separately, to start it again.
namespace Vesprin
{
// What the application hears of text recognition, in slot order.
struct ITextRecoEventHandler
{
    struct Slots
    {
        void (*OnInitialized)(mrt::Object* self);
        void (*OnWordDetected)(mrt::Object* self, WordResultImpl* word);
        void (*OnWordLost)(mrt::Object* self, WordImpl* word);
    };
    static const mrt::ClassDef kClassDef;
};
// The editor's getter and setter of each of the eight settings, in slot
// order.
struct IEditorTextRecoBehaviour
{
    struct Slots
    {
        mrt::String* (*get_WordListFile)(mrt::Object* self);
        void (*set_WordListFile)(mrt::Object* self, mrt::String* value);
        mrt::String* (*get_CustomWordListFile)(mrt::Object* self);
        void (*set_CustomWordListFile)(mrt::Object* self, mrt::String* value);
        mrt::String* (*get_AdditionalCustomWords)(mrt::Object* self);
        void (*set_AdditionalCustomWords)(mrt::Object* self, mrt::String* value);
        int32_t (*get_FilterMode)(mrt::Object* self);
        void (*set_FilterMode)(mrt::Object* self, int32_t value);
        mrt::String* (*get_FilterListFile)(mrt::Object* self);
        void (*set_FilterListFile)(mrt::Object* self, mrt::String* value);
        mrt::String* (*get_AdditionalFilterWords)(mrt::Object* self);
        void (*set_AdditionalFilterWords)(mrt::Object* self, mrt::String* value);
        int32_t (*get_WordPrefabCreationMode)(mrt::Object* self);
        void (*set_WordPrefabCreationMode)(mrt::Object* self, int32_t value);
        int32_t (*get_MaximumWordInstances)(mrt::Object* self);
        void (*set_MaximumWordInstances)(mrt::Object* self, int32_t value);
    };
    static const mrt::ClassDef kClassDef;
};

struct TextRecoAbstractBehaviour : OrvexEngine::MonoBehaviour
{
    bool mHasInitialized;
    bool mTrackerWasActiveBeforePause;
    bool mTrackerWasActiveBeforeDisabling;
    mrt::String* mWordListFile;
    mrt::String* mCustomWordListFile;
    mrt::String* mAdditionalCustomWords;
    WordFilterMode mFilterMode;
    mrt::String* mFilterListFile;
    mrt::String* mAdditionalFilterWords;
    WordPrefabCreationMode mWordPrefabCreationMode;
    int32_t mMaximumWordInstances;
    mrt::ListObject* mTextRecoEventHandlers;  // ITextRecoEventHandler

    static const mrt::ClassDef kClassDef;
    static void Ctor(TextRecoAbstractBehaviour* self);
    static bool get_IsInitialized(TextRecoAbstractBehaviour* self) { return self->mHasInitialized; }
    // Appended; told OnInitialized at once when the lists are already set up.
    static void RegisterTextRecoEventHandler(TextRecoAbstractBehaviour* self, mrt::Object* handler);
    static bool UnregisterTextRecoEventHandler(TextRecoAbstractBehaviour* self, mrt::Object* handler);

    // The engine's messages.
    static void Awake(TextRecoAbstractBehaviour* self);
    static void Start(TextRecoAbstractBehaviour* self);
    static void OnEnable(TextRecoAbstractBehaviour* self);
    static void OnDisable(TextRecoAbstractBehaviour* self);
    static void OnDestroy(TextRecoAbstractBehaviour* self);
    // The AR camera's callbacks.
    static void OnVRIXInitialized(TextRecoAbstractBehaviour* self);
    static void OnVRIXStarted(TextRecoAbstractBehaviour* self);
    static void OnTrackablesUpdated(TextRecoAbstractBehaviour* self);
    static void OnPause(TextRecoAbstractBehaviour* self, bool pause);
};
}
