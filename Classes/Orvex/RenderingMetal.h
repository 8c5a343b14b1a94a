#pragma once

#include "Classes/Orvex/DisplaySurface.h"

struct RenderSurfaceDesc;

// The Metal side of the display surfaces: the layer set-up, the target and
// multisampled colour textures, depth and stencil textures, the engine's
// records, the frame's drawable and presentation.

// Sets supportsMSAA once graphics are up on Metal.
void InitRenderingMTL();

void CreateSystemRenderingSurfaceMTL(OrvexDisplaySurfaceMTL* surface);
void DestroySystemRenderingSurfaceMTL(OrvexDisplaySurfaceMTL* surface);
void CreateRenderingSurfaceMTL(OrvexDisplaySurfaceMTL* surface);
void DestroyRenderingSurfaceMTL(OrvexDisplaySurfaceMTL* surface);
void CreateSharedDepthbufferMTL(OrvexDisplaySurfaceMTL* surface);
void DestroySharedDepthbufferMTL(OrvexDisplaySurfaceMTL* surface);
void CreateRenderBuffersMTL(OrvexDisplaySurfaceMTL* surface);
void DestroyRenderBuffersMTL(OrvexDisplaySurfaceMTL* surface);
// Takes the frame's drawable; without one (or without its texture) the
// display is not drawn this frame and its cameras return to the back buffer.
void StartFrameRenderingMTL(OrvexDisplaySurfaceMTL* surface);
void EndFrameRenderingMTL(OrvexDisplaySurfaceMTL* surface);
void PreparePresentMTL(OrvexDisplaySurfaceMTL* surface);
void PresentMTL(OrvexDisplaySurfaceMTL* surface);

// ---- the engine's records around Metal textures
RenderSurfaceBase* OrvexCreateRenderSurfaceMTL(RenderSurfaceBase* existing, bool color, orvex::metal::Texture* texture,
                                               const RenderSurfaceDesc& desc);
RenderSurfaceBase* OrvexCreateColorSurfaceMTL(RenderSurfaceBase* existing, orvex::metal::Texture* texture,
                                              orvex::metal::Texture* resolve, const RenderSurfaceDesc& desc);
RenderSurfaceBase* OrvexCreateDepthSurfaceMTL(RenderSurfaceBase* existing, orvex::metal::Texture* depth,
                                              orvex::metal::Texture* stencil, const RenderSurfaceDesc& desc);
void OrvexSetRenderTargetForScreenshot(RenderSurfaceBase* color, RenderSurfaceBase* depth);
