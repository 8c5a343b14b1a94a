#pragma once
#include "Platform/ManagedRuntime/MrtTypes.h"

// OrvexEngine.GUIContent, the text, image and tooltip of a GUI control.
// For now only the record and its parameterless constructor, which the text
// editor makes; the GUI grows the rest here.
namespace OrvexEngine
{
struct GUIContent : mrt::Object
{
    mrt::String* m_Text;
    mrt::Object* m_Image;  // OrvexEngine.Texture
    mrt::String* m_Tooltip;
    static const mrt::ClassDef kClassDef;

    // Empty text and tooltip, no image.
    static GUIContent* New();
};
}
