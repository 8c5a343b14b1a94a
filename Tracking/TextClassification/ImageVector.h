#pragma once
#include "Tracking/Base/KitVector.h"
#include "Tracking/Image/Core/ImageBuffer.h"

// Lists of images (a frame's pyramid levels as views, owned copies):
// resize makes the new images empty, alignment 16 and format 0x10001100;
// growing copies each image deeply into the new storage.
namespace VRIX
{
using ImageBufferList = KitVector<ImageBuffer>;
extern template class BasicKitVector<ImageBuffer>;
}
