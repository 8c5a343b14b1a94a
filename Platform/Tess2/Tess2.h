#pragma once
// The polygon tessellator the 2D polygon collider and sprite outlines call:
// closed contours in, a fill rule, out convex polygons of at most polySize
// vertices as rows of indices into the output vertices. Here it stands on
// GLU's tessellator (triangles), whose triangles are merged across shared
// edges while each polygon stays convex and within the size. One
// tessellator per caller at a time; tessellators share nothing.

typedef float TESSreal;
typedef int TESSindex;
struct TESStesselator;
struct TESSalloc;

// Ends an element of fewer than polySize vertices.
constexpr TESSindex TESS_UNDEF = -1;

enum TessWindingRule
{
    TESS_WINDING_ODD,
    TESS_WINDING_NONZERO,
    TESS_WINDING_POSITIVE,
    TESS_WINDING_NEGATIVE,
    TESS_WINDING_ABS_GEQ_TWO,
};

// Only polygons are made here; other element types give no element.
enum TessElementType
{
    TESS_POLYGONS,
    TESS_CONNECTED_POLYGONS,
    TESS_BOUNDARY_CONTOURS,
};

// The allocator is not used (the standard heap serves): pass null.
TESStesselator* tessNewTess(TESSalloc* alloc);
void tessDeleteTess(TESStesselator* tess);
// One closed contour of count vertices, each size (2 or 3) floats, stride
// bytes apart; z is ignored. A contour with a non-finite coordinate makes
// the next tessellation give no element.
void tessAddContour(TESStesselator* tess, int size, const void* pointer, int stride, int count);
// Tessellates every contour added since the last call (and forgets them).
// 1 when it ran; 0 with bad arguments, a non-finite contour or an error of
// the underlying tessellator, and then no element. vertexSize 2 or 3 is the
// floats per output vertex (z 0); normal is not used (the xy plane).
int tessTesselate(TESStesselator* tess, int windingRule, int elementType, int polySize, int vertexSize,
                  const TESSreal* normal);
int tessGetVertexCount(TESStesselator* tess);
const TESSreal* tessGetVertices(TESStesselator* tess);
int tessGetElementCount(TESStesselator* tess);
// polySize indices per element, counter-clockwise, TESS_UNDEF after the last.
const TESSindex* tessGetElements(TESStesselator* tess);
