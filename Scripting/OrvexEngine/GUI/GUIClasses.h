#pragma once
#include <array>

#include "Scripting/OrvexEngine/GUI/GUI.h"
#include "Scripting/OrvexEngine/GUI/GUILayout.h"
#include "Scripting/OrvexEngine/GUI/GUISkin.h"
#include "Scripting/OrvexEngine/GUI/GUIStyle.h"

// The immediate-mode GUI's classes of "OrvexEngine.dll" (styles and skins,
// the layout engine, the GUI core), which the image lists after its own.
namespace OrvexEngine
{
inline constexpr std::array kGUIClasses = {
    // styles and skins
    &GUIStyle::kClassDef, &GUIStyleState::kClassDef, &RectOffset::kClassDef, &GUISettings::kClassDef,
    &GUISkin::kClassDef, &GUISkin::SkinChangedDelegate::kClassDef, &GUISkin::StyleEnumerator::kClassDef,
    // the layout engine
    &GUILayoutOption::kClassDef, &GUILayoutOption::kTypeClass, &GUILayout::kClassDef, &GUILayoutEntry::kClassDef,
    &GUILayoutGroup::kClassDef, &GUIScrollGroup::kClassDef, &GUILayoutUtility::kClassDef,
    &GUILayoutUtility::LayoutCache::kClassDef,
    // the GUI core
    &GUI::kClassDef, &GUI::ScrollViewState::kClassDef, &GUI::WindowFunction::kClassDef, &GUIUtility::kClassDef,
    &kExitGUIExceptionClass};
}
