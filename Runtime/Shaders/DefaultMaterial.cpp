/*
 * Gives every caller null, without creating or caching a material.
 */
#include "Runtime/Shaders/DefaultMaterial.h"

Object* GetDefaultMaterial()
{
    return nullptr;
}
