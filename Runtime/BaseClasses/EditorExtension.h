#pragma once
#include "Runtime/BaseClasses/BaseObject.h"

// Sits between Object and almost every concrete class; adds no data and no
// behaviour.
class EditorExtension : public Object
{
    REGISTER_DERIVED_CLASS(EditorExtension, Object, 18)
public:
    EditorExtension(MemLabelId label, ObjectCreationMode mode) : Object(label, mode) {}
};
