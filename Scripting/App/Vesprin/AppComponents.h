#pragma once
#include <cstdint>

#include "Scripting/OrvexEngine/Components.h"
#include "Scripting/Vesprin/Behaviours/BehaviourComponentFactory.h"

namespace Vesprin
{
struct InitErrorAction;
}

// The application's components with logic of their own: the placeholders'
// mask-out and turn-off, the component factory and its starter, and the two
// error windows.
namespace Vesprin::App
{
struct MaskOutBehaviour : MaskOutAbstractBehaviour
{
    static void Start(MaskOutBehaviour* self) { ApplyMask(self); }
};
struct TurnOffBehaviour : TurnOffAbstractBehaviour
{
    static void Awake(TurnOffBehaviour* self) { TurnOff(self); }
};

// A word template's look left out when the kit runs: its mesh renderer and
// its direct child "Text".
struct TurnOffWordBehaviour : OrvexEngine::MonoBehaviour
{
    static void Awake(TurnOffWordBehaviour* self);
};

// Adds the application's concrete class of each kind.
struct VesprinBehaviourComponentFactory : mrt::Object
{
};

// Installs the application's factory at wake: every method of its own class
// marked FactorySetter, non-public ones first, is called.
struct ComponentFactoryStarterBehaviour : OrvexEngine::MonoBehaviour
{
    static void Awake(ComponentFactoryStarterBehaviour* self);
    static void SetBehaviourComponentFactory(ComponentFactoryStarterBehaviour* self);
};

// The full-screen window that reports a failed kit initialisation until the
// application quits.
struct DefaultInitializationErrorHandler : OrvexEngine::MonoBehaviour
{
    mrt::String* mErrorText;
    bool mErrorOccurred;
    InitErrorAction* mOnInitError;  // this OnVRIXInitializationError, as registered

    static constexpr const char* WINDOW_TITLE = "VRIX Initialization Error";
    static void Ctor(DefaultInitializationErrorHandler* self);
    static void Awake(DefaultInitializationErrorHandler* self);
    static void OnGUI(DefaultInitializationErrorHandler* self);
    static void OnDestroy(DefaultInitializationErrorHandler* self);
    static void DrawWindowContent(DefaultInitializationErrorHandler* self, int32_t id);
    // A code the table does not hold keeps the text; the log line is written
    // either way.
    static void SetErrorCode(DefaultInitializationErrorHandler* self, int32_t errorCode);
    static void SetErrorOccurred(DefaultInitializationErrorHandler* self, bool errorOccurred)
    {
        self->mErrorOccurred = errorOccurred;
    }
    static void OnVRIXInitializationError(DefaultInitializationErrorHandler* self, int32_t initError);
};

// The same window for a graphics error the application's scripts report.
struct GLErrorHandler : OrvexEngine::MonoBehaviour
{
    struct Statics
    {
        mrt::String* mErrorText;
        bool mErrorOccurred;
    };
    static constexpr const char* WINDOW_TITLE = "Sample Error";
    static Statics& GetStatics();
    static void SetError(mrt::String* errorText);
    static void OnGUI(GLErrorHandler* self);
    static void DrawWindowContent(GLErrorHandler* self, int32_t id);
};
}
