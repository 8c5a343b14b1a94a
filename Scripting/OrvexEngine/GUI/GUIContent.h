#pragma once
#include "Platform/ManagedRuntime/MrtTypes.h"

// OrvexEngine.GUIContent, the text, image and tooltip of a GUI control, with
// the shared temporaries the controls taking a plain string fill, so that
// they allocate nothing.
namespace OrvexEngine
{
struct GUIContent : mrt::Object
{
    mrt::String* m_Text;
    mrt::Object* m_Image;  // OrvexEngine.Texture
    mrt::String* m_Tooltip;
    struct Statics
    {
        GUIContent* none;
        GUIContent* s_Text;
        GUIContent* s_Image;
        GUIContent* s_TextImage;
        // The empty text the temporaries take, made once, as a literal is.
        mrt::String* s_EmptyText;
    };
    static const mrt::ClassDef kClassDef;
    static Statics& GetStatics();

    // Empty text and tooltip, no image.
    static GUIContent* New();
    static GUIContent* New(mrt::String* text);
    // The one shared content with the text (and an empty tooltip): used at once.
    static GUIContent* Temp(mrt::String* t);
    static void ClearStaticCache();
};
}
