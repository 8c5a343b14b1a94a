#pragma once
#include <cstdint>

#include "Platform/ManagedRuntime/MrtCollections.h"
#include "Platform/ManagedRuntime/MrtTypes.h"
#include "Scripting/OrvexEngine/Components.h"
#include "Scripting/OrvexEngine/EngineServices.h"
#include "Scripting/OrvexEngine/MathTypes.h"

// The small types of the engine API: references to native records that are
// no engine objects, the text editor's state, the slider's drag state and
// the non-generic stack of the GUI layout, and the script behind the
// user-authorization dialog.
namespace OrvexEngine
{
struct GUIContent;
struct Animator;
struct AnimatorStateInfo;

// A managed handle of a native record (an animation state, say): its
// address, compared by value.
struct TrackedReference : mrt::Object
{
    void* m_Ptr;
    static const mrt::ClassDef kClassDef;

    // Null equals a reference whose pointer is zero.
    static bool op_Equality(TrackedReference* x, TrackedReference* y);
    static bool op_Inequality(TrackedReference* x, TrackedReference* y) { return !op_Equality(x, y); }
    // op_Equality(o as TrackedReference, this).
    static bool Equals(TrackedReference* self, mrt::Object* o);
    // The pointer as a 32-bit number.
    static int32_t GetHashCode(TrackedReference* self);
};

struct TextEditor : mrt::Object
{
    enum class DblClickSnapping : uint8_t
    {
        WORDS = 0,
        PARAGRAPHS = 1,
    };

    mrt::Object* keyboardOnScreen;  // TouchScreenKeyboard
    int32_t pos;
    int32_t selectPos;
    int32_t controlID;
    GUIContent* content;
    mrt::Object* style;  // GUIStyle
    Rect position;
    bool multiline;
    bool hasHorizontalCursorPos;
    bool isPasswordField;
    bool m_HasFocus;
    Vector2 scrollOffset;
    bool m_TextHeightPotentiallyChanged;
    Vector2 graphicalCursorPos;
    Vector2 graphicalSelectCursorPos;
    bool m_MouseDragSelectsWholeWords;
    int32_t m_DblClickInitPos;
    DblClickSnapping m_DblClickSnap;
    bool m_bJustSelected;
    int32_t m_iAltCursorPos;
    mrt::String* oldText;
    int32_t oldPos;
    int32_t oldSelectPos;

    struct Statics
    {
        mrt::DictionaryObject* s_Keyactions;  // Event to TextEditOp
    };
    static const mrt::ClassDef kClassDef;

    // A new content, the style the GUI's none style (null until the GUI's
    // styles exist), the zero scroll offset, m_iAltCursorPos -1; the rest
    // zero, false or null.
    static TextEditor* New();
};

// The base of a script the animator calls as its states and state machines
// are entered, updated and left. Its own state methods are empty virtual
// ones: the script cache never takes them, so only overrides are called.
struct StateMachineBehaviour : ScriptableObject
{
    static const mrt::ClassDef kClassDef;

    // new on a script class deriving from it: the ScriptableObject
    // constructor, which makes the native object.
    static StateMachineBehaviour* New(const mrt::ClassDef* klass);
    static void OnStateEnter(StateMachineBehaviour* self, Animator* animator, AnimatorStateInfo stateInfo,
                             int32_t layerIndex);
    static void OnStateUpdate(StateMachineBehaviour* self, Animator* animator, AnimatorStateInfo stateInfo,
                              int32_t layerIndex);
    static void OnStateExit(StateMachineBehaviour* self, Animator* animator, AnimatorStateInfo stateInfo,
                            int32_t layerIndex);
    static void OnStateMove(StateMachineBehaviour* self, Animator* animator, AnimatorStateInfo stateInfo,
                            int32_t layerIndex);
    static void OnStateIK(StateMachineBehaviour* self, Animator* animator, AnimatorStateInfo stateInfo,
                          int32_t layerIndex);
    static void OnStateMachineEnter(StateMachineBehaviour* self, Animator* animator, int32_t stateMachinePathHash);
    static void OnStateMachineExit(StateMachineBehaviour* self, Animator* animator, int32_t stateMachinePathHash);
};

// TextEditor.DblClickSnapping, a one-byte enumeration.
extern const mrt::ClassDef kTextEditorSnappingClass;

struct SliderState : mrt::Object
{
    float dragStartPos;
    float dragStartValue;
    bool isDragging;
    static const mrt::ClassDef kClassDef;
    static SliderState* New();
};

// OrvexEngineInternal.GenericStack: System.Collections.Stack by another name.
struct GenericStack : mrt::StackObject
{
    static const mrt::ClassDef kClassDef;
    static GenericStack* New();
};

// The script component the engine adds to the hidden dialog object while a
// user-authorization request is open (Runtime/Misc/UserAuthorizationDialog.h).
// It draws nothing.
struct UserAuthorizationDialog : MonoBehaviour
{
    static constexpr int32_t width = 385;
    static constexpr int32_t height = 155;

    Rect windowRect;
    mrt::Object* warningIcon;  // Texture

    // Defined with the image: its parent and the type of warningIcon are
    // the engine's class shells.
    static const mrt::ClassDef kClassDef;
    static void Start(UserAuthorizationDialog*) {}
    static void OnGUI(UserAuthorizationDialog*) {}
    static void DoUserAuthorizationDialog(UserAuthorizationDialog*, int32_t) {}
};
}
