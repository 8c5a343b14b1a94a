#pragma once
#include "Runtime/BaseClasses/NamedObject.h"

// A sprite asset (class 213). Only its registration and its name so far; its
// rectangle, texture and mesh data come with the sprite code.
class Sprite : public NamedObject
{
    REGISTER_DERIVED_CLASS(Sprite, NamedObject, 213)
    DECLARE_OBJECT_SERIALIZE()
public:
    Sprite(MemLabelId label, ObjectCreationMode mode) : NamedObject(label, mode) {}
};
