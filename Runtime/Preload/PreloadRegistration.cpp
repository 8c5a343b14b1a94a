/*
 * Swaps PreloadData's placeholder for its own registration function, looked up by class ID.
 */
#include "Runtime/Preload/PreloadRegistration.h"

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Preload/PreloadData.h"

void RegisterClass_PreloadData();

void RegisterPreloadClasses()
{
    ReplacePlaceholderClass(PreloadData::kClassID, &RegisterClass_PreloadData);
}
