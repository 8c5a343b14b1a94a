#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Platform/Services/UIKit.h"

// The compositor: what a view tree would show, drawn into RGBA pixels at a
// screen scale (points to pixels), and a text dump of the tree for asserts.
// It draws each shown view's blurred layer shadow, background (rounded
// corners), picture (image views and buttons' normal-state pictures, in the
// view's content mode, sampled bilinearly), text (labels and button titles
// through FreeType: the face the font index gives for the name, the
// platform's names the machine lacks mapped to DejaVu faces of the same
// weight and slant, a glyph the face lacks from WenQuanYi Micro Hei when
// installed) and border, then its subviews in order, clipped to its bounds
// when it clips or masks (rounded). Views place through their frames, a
// scroll view's content through its offset, and a layer's 3D transform
// projects about the view's centre. Alpha multiplies down the tree. Hidden
// views and views of alpha 0 draw nothing; a missing picture draws nothing.
// Main thread only (it reads the views as they are).
namespace orvex::ui
{
struct Canvas
{
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;  // top row first, straight (not premultiplied) alpha
};

// The tree under root (root's own frame origin ignored: it fills the
// canvas) on a canvas of root's size times scale, cleared to background.
Canvas Composite(const View& root, double scale, const Color& background = Color{1, 1, 1, 1});
// The same tree drawn over what the canvas holds, its top left at the pixel
// (left, top).
void CompositeOnto(Canvas& canvas, const View& root, double scale, double left, double top);
// The canvas as PNG bytes, flattened on white; false on failure.
bool EncodeCanvasPng(const Canvas& canvas, std::vector<uint8_t>& out);

// One line per shown view, indented two blanks per level: its kind, frame,
// and what it shows (tag, alpha below 1, text, picture name).
std::string DumpViewTree(const View& root);
}
