/*
 * Runs the registration function of each sprite, line, trail and billboard class in turn, then
 * hands the graphics device the function that fills billboard batches.
 */
#include "Runtime/Renderers/RendererComponentClasses.h"

#include "Runtime/GfxDevice/DynamicBatching.h"
#include "Runtime/Renderers/BillboardBatchManager.h"

void RegisterSpriteRendererClass();
void RegisterLineRendererClass();
void RegisterTrailRendererClass();
void RegisterBillboardAssetClass();
void RegisterBillboardRendererClass();

void RegisterRendererComponentClasses()
{
    RegisterSpriteRendererClass();
    RegisterLineRendererClass();
    RegisterTrailRendererClass();
    RegisterBillboardAssetClass();
    RegisterBillboardRendererClass();
    SetDynamicBatchInstanceWriter(&FillBillboardBatch);
}
