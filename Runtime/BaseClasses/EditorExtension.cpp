/*
 * Registers the EditorExtension class with none of the three optional callbacks.
 */
#include "Runtime/BaseClasses/EditorExtension.h"

IMPLEMENT_REGISTER_CLASS(EditorExtension, nullptr, nullptr, nullptr)
