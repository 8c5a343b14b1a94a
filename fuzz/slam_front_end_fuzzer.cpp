#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "Tracking/SLAMTracking/FrontEnd/FITReport.h"
#include "Tracking/SLAMTracking/FrontEnd/FrontEndKPILogger.h"
#include "Tracking/SLAMTracking/FrontEnd/SLAMFrontEnd.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMapper/Backend/MapCommands.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/FrameInput/SLAMFrameInput.h"
#include "Tracking/SLAMMapper/Keyframes/KeyframeCreator.h"
#include "fuzz/SlamFrameFuzzing.h"

// Frames as the SLAMMapper's host hands them to the front end: the
// initialisation's hostile frames (depth images of any size and value,
// accelerometer vectors, target observations, with or without a pyramid)
// in every mode, with the front end's switches drawn from the input and the
// KPI lines formatted (extended) every frame, through
// SLAMFrontEnd::processFrame: the camera pose is always finite and every
// line stays within its buffers.

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace VRIX;
    SlamFuzzReader in{data, size};
    SmartPtr<SlamContext> context = SlamFuzzContext(in);
    SLAMConfiguration& configuration = context->configuration();
    const uint8_t switches = in.byte();
    configuration.frontEnd.keepOutputs = switches & 1;
    configuration.frontEnd.forceExternalPose = (switches >> 1) & 1;
    configuration.frontEnd.removeOnlineKeyframesWhenLost = (switches >> 2) & 1;
    configuration.frontEnd.lostTimeLimitMs = (switches >> 3) & 1 ? 0 : 2147483647;
    configuration.frontEnd.emptyMapCounts[0] = configuration.frontEnd.emptyMapCounts[1] = (switches >> 4) & 1;
    configuration.frontEnd.adoptMapCalibration = (switches >> 5) & 1;
    configuration.referenceFrame.enabled = (switches >> 6) & 1;
    configuration.kpi.enabled = 1;
    configuration.kpi.extended = 1;
    configuration.kpi.outputBits = 0;  // formatted, neither written nor logged
    configuration.fit.enabled = switches >> 7;
    SmartPtr<SLAMMapperBackend> backend = SlamFuzzBackend();
    MapCommandInterface commands(backend.get(), nullptr);
    const CameraCalibration camera = SlamFuzzCamera();
    SmartPtr<KeyframeCreator> creator(new KeyframeCreator(backend.get(), context.get()));
    creator->setDepthKeyframes(in.byte() < 128);
    SmartPtr<FrontEndKPILogger> kpi(new FrontEndKPILogger(context.get()));
    SmartPtr<FITReport> fit(new FITReport(context.get()));
    SLAMFrontEnd frontEnd(kpi.get(), fit.get(), context.get());
    frontEnd.init();
    frontEnd.setCalibration(camera);
    frontEnd.setMapHandle(backend->mapStore().createMap()->handle());
    frontEnd.attachMapStore(&backend->mapStore());
    frontEnd.attachKeyframeInserter(creator.get());
    frontEnd.setCommandInterface(&commands);
    const int frames = 1 + in.byte() % 6;
    for (int f = 0; f < frames; ++f)
    {
        SLAMFrameInput frame = SlamFuzzFrame(in);
        float prior[12];
        const bool withPrior = in.byte() < 40;
        if (withPrior)
            for (float& value : prior)
                value = SlamFuzzHostile(in, -2, 2);
        if (in.byte() < 20)
            frontEnd.requestKeyframe();
        frontEnd.processFrame(frame, withPrior ? prior : nullptr);
        SlamFuzzCheck(SlamFuzzFinite(frontEnd.cameraPose(), 12));
        // Each part of a line is cut at the 2,048-byte buffer: the front-end
        // line has two, the extended line four.
        SlamFuzzCheck(kpi->lastLine().length() < 2 * FrontEndKPILogger::kBufferSize);
        SlamFuzzCheck(kpi->lastExtendedLine().length() < 4 * FrontEndKPILogger::kBufferSize);
        if (in.byte() < 20)
            frontEnd.advanceInitialisationMode();
    }
    return 0;
}
