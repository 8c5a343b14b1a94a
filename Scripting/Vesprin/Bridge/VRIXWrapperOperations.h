#pragma once
// The operations of IVRIXWrapper in slot order, one line each:
//   OP(Name, cFunction, Result, Conversion, NullAnswer, (parameters), (arguments))
// Name is the managed operation, cFunction the kit's C function of the same
// name with a lower-case first letter. Result is the managed result type;
// Conversion what the wrapper does with the C result (Plain: passed on;
// NonZero, IsOne: a bool of the comparison; Drop: discarded); NullAnswer is
// what the null wrapper answers. Parameters are the managed ones: int32_t,
// float, bool, void* (a pointer or handle), mrt::String* (a string) and
// mrt::StringBuilder* (a builder that receives a result).
// The parameter and argument lists after the object called on: "(a, b)"
// becomes ", a, b", "()" nothing.
#define VRIX_LIST_TAIL(...) __VA_OPT__(, ) __VA_ARGS__
#define VRIX_PARAMS_TAIL VRIX_LIST_TAIL
#define VRIX_ARGS_TAIL VRIX_LIST_TAIL

#define VRIX_WRAPPER_OPERATIONS(OP)                                                                                  \
    OP(CameraDeviceInitCamera, cameraDeviceInitCamera, int32_t, Plain, 0, (int32_t camera), (camera))               \
    OP(CameraDeviceDeinitCamera, cameraDeviceDeinitCamera, int32_t, Plain, 0, (), ())                                \
    OP(CameraDeviceStartCamera, cameraDeviceStartCamera, int32_t, Plain, 0, (), ())                                  \
    OP(CameraDeviceStopCamera, cameraDeviceStopCamera, int32_t, Plain, 0, (), ())                                    \
    OP(CameraDeviceGetNumVideoModes, cameraDeviceGetNumVideoModes, int32_t, Plain, 0, (), ())                        \
    OP(CameraDeviceGetVideoMode, cameraDeviceGetVideoMode, void, Plain, 0, (int32_t idx, void* videoMode),           \
       (idx, videoMode))                                                                                              \
    OP(CameraDeviceSelectVideoMode, cameraDeviceSelectVideoMode, int32_t, Plain, 0, (int32_t idx), (idx))           \
    OP(CameraDeviceSetFlashTorchMode, cameraDeviceSetFlashTorchMode, int32_t, Plain, 1, (int32_t on), (on))         \
    OP(CameraDeviceSetFocusMode, cameraDeviceSetFocusMode, int32_t, Plain, 1, (int32_t focusMode), (focusMode))     \
    OP(CameraDeviceSetCameraConfiguration, cameraDeviceSetCameraConfiguration, int32_t, Plain, 0,                    \
       (int32_t width, int32_t height), (width, height))                                                              \
    OP(VrixSetFrameFormat, vrixSetFrameFormat, int32_t, Plain, 0, (int32_t format, int32_t enabled),                 \
       (format, enabled))                                                                                             \
    OP(DataSetExists, dataSetExists, int32_t, Plain, 0, (mrt::String * relativePath, int32_t storageType),           \
       (relativePath, storageType))                                                                                   \
    OP(DataSetLoad, dataSetLoad, int32_t, Plain, 0,                                                                  \
       (mrt::String * relativePath, int32_t storageType, void* dataSetPtr), (relativePath, storageType, dataSetPtr)) \
    OP(DataSetGetNumTrackableType, dataSetGetNumTrackableType, int32_t, Plain, 0,                                    \
       (int32_t trackableType, void* dataSetPtr), (trackableType, dataSetPtr))                                        \
    OP(DataSetGetTrackablesOfType, dataSetGetTrackablesOfType, int32_t, Plain, 0,                                    \
       (int32_t trackableType, void* trackableDataArray, int32_t trackableDataArrayLength, void* dataSetPtr),        \
       (trackableType, trackableDataArray, trackableDataArrayLength, dataSetPtr))                                     \
    OP(DataSetGetTrackableName, dataSetGetTrackableName, int32_t, Plain, 0,                                          \
       (void* dataSetPtr, int32_t trackableId, mrt::StringBuilder* trackableName, int32_t nameMaxLength),            \
       (dataSetPtr, trackableId, trackableName, nameMaxLength))                                                       \
    OP(DataSetCreateTrackable, dataSetCreateTrackable, int32_t, Plain, 0,                                            \
       (void* dataSetPtr, void* trackableSourcePtr, mrt::StringBuilder* trackableName, int32_t nameMaxLength,        \
        void* trackableData),                                                                                         \
       (dataSetPtr, trackableSourcePtr, trackableName, nameMaxLength, trackableData))                                 \
    OP(DataSetDestroyTrackable, dataSetDestroyTrackable, int32_t, Plain, 0, (void* dataSetPtr, int32_t trackableId), \
       (dataSetPtr, trackableId))                                                                                     \
    OP(DataSetHasReachedTrackableLimit, dataSetHasReachedTrackableLimit, int32_t, Plain, 0, (void* dataSetPtr),      \
       (dataSetPtr))                                                                                                  \
    OP(GetCameraThreadID, getCameraThreadID, int32_t, Plain, -1, (), ())                                             \
    OP(ImageTargetBuilderBuild, imageTargetBuilderBuild, int32_t, Plain, 0,                                          \
       (mrt::String * targetName, float sceenSizeWidth), (targetName, sceenSizeWidth))                                \
    OP(FrameCounterGetBenchmarkingData, frameCounterGetBenchmarkingData, void, Drop, 0,                              \
       (void* benchmarkingData, bool isStereoRendering), (benchmarkingData, isStereoRendering))                       \
    OP(ImageTargetBuilderStartScan, imageTargetBuilderStartScan, void, Plain, 0, (), ())                             \
    OP(ImageTargetBuilderStopScan, imageTargetBuilderStopScan, void, Plain, 0, (), ())                               \
    OP(ImageTargetBuilderGetFrameQuality, imageTargetBuilderGetFrameQuality, int32_t, Plain, 1, (), ())              \
    OP(ImageTargetBuilderGetTrackableSource, imageTargetBuilderGetTrackableSource, void*, Plain, 0, (), ())          \
    OP(ImageTargetCreateVirtualButton, imageTargetCreateVirtualButton, int32_t, Plain, 0,                            \
       (void* dataSetPtr, mrt::String* trackableName, mrt::String* virtualButtonName, void* rectData),               \
       (dataSetPtr, trackableName, virtualButtonName, rectData))                                                      \
    OP(ImageTargetDestroyVirtualButton, imageTargetDestroyVirtualButton, int32_t, Plain, 0,                          \
       (void* dataSetPtr, mrt::String* trackableName, mrt::String* virtualButtonName),                               \
       (dataSetPtr, trackableName, virtualButtonName))                                                                \
    OP(VirtualButtonGetId, virtualButtonGetId, int32_t, Plain, 0,                                                    \
       (void* dataSetPtr, mrt::String* trackableName, mrt::String* virtualButtonName),                               \
       (dataSetPtr, trackableName, virtualButtonName))                                                                \
    OP(ImageTargetGetNumVirtualButtons, imageTargetGetNumVirtualButtons, int32_t, Plain, 0,                          \
       (void* dataSetPtr, mrt::String* trackableName), (dataSetPtr, trackableName))                                   \
    OP(ImageTargetGetVirtualButtons, imageTargetGetVirtualButtons, int32_t, Plain, 0,                                \
       (void* virtualButtonDataArray, void* rectangleDataArray, int32_t virtualButtonDataArrayLength,                \
        void* dataSetPtr, mrt::String* trackableName),                                                                \
       (virtualButtonDataArray, rectangleDataArray, virtualButtonDataArrayLength, dataSetPtr, trackableName))         \
    OP(ImageTargetGetVirtualButtonName, imageTargetGetVirtualButtonName, int32_t, Plain, 0,                          \
       (void* dataSetPtr, mrt::String* trackableName, int32_t idx, mrt::StringBuilder* vbName,                       \
        int32_t nameMaxLength),                                                                                       \
       (dataSetPtr, trackableName, idx, vbName, nameMaxLength))                                                       \
    OP(CylinderTargetGetDimensions, cylinderTargetGetDimensions, int32_t, Plain, 0,                                  \
       (void* dataSetPtr, mrt::String* trackableName, void* dimensions), (dataSetPtr, trackableName, dimensions))    \
    OP(CylinderTargetSetSideLength, cylinderTargetSetSideLength, int32_t, Plain, 0,                                  \
       (void* dataSetPtr, mrt::String* trackableName, float sideLength), (dataSetPtr, trackableName, sideLength))    \
    OP(CylinderTargetSetTopDiameter, cylinderTargetSetTopDiameter, int32_t, Plain, 0,                                \
       (void* dataSetPtr, mrt::String* trackableName, float topDiameter), (dataSetPtr, trackableName, topDiameter))  \
    OP(CylinderTargetSetBottomDiameter, cylinderTargetSetBottomDiameter, int32_t, Plain, 0,                          \
       (void* dataSetPtr, mrt::String* trackableName, float bottomDiameter),                                         \
       (dataSetPtr, trackableName, bottomDiameter))                                                                   \
    OP(ObjectTargetSetSize, objectTargetSetSize, int32_t, Plain, 0,                                                  \
       (void* dataSetPtr, mrt::String* trackableName, void* size), (dataSetPtr, trackableName, size))                \
    OP(ObjectTargetGetSize, objectTargetGetSize, int32_t, Plain, 0,                                                  \
       (void* dataSetPtr, mrt::String* trackableName, void* size), (dataSetPtr, trackableName, size))                \
    OP(ObjectTrackerStart, objectTrackerStart, int32_t, Plain, 0, (), ())                                            \
    OP(ObjectTrackerStop, objectTrackerStop, void, Drop, 0, (), ())                                                  \
    OP(ObjectTrackerCreateDataSet, objectTrackerCreateDataSet, void*, Plain, 0, (), ())                              \
    OP(ObjectTrackerDestroyDataSet, objectTrackerDestroyDataSet, int32_t, Plain, 0, (void* dataSetPtr), (dataSetPtr)) \
    OP(ObjectTrackerActivateDataSet, objectTrackerActivateDataSet, int32_t, Plain, 0, (void* dataSetPtr),            \
       (dataSetPtr))                                                                                                  \
    OP(ObjectTrackerDeactivateDataSet, objectTrackerDeactivateDataSet, int32_t, Plain, 0, (void* dataSetPtr),        \
       (dataSetPtr))                                                                                                  \
    OP(ObjectTrackerPersistExtendedTracking, objectTrackerPersistExtendedTracking, int32_t, Plain, 0, (int32_t on),  \
       (on))                                                                                                          \
    OP(ObjectTrackerResetExtendedTracking, objectTrackerResetExtendedTracking, int32_t, Plain, 0, (), ())            \
    OP(MarkerSetSize, markerSetSize, int32_t, Plain, 0, (int32_t trackableIndex, float size), (trackableIndex, size)) \
    OP(MarkerTrackerStart, markerTrackerStart, int32_t, Plain, 0, (), ())                                            \
    OP(MarkerTrackerStop, markerTrackerStop, void, Drop, 0, (), ())                                                  \
    OP(OnSurfaceChanged, onSurfaceChanged, void, Drop, 0, (int32_t width, int32_t height), (width, height))          \
    OP(OnPause, onPause, void, Plain, 0, (), ())                                                                     \
    OP(OnResume, onResume, void, Plain, 0, (), ())                                                                   \
    OP(HasSurfaceBeenRecreated, hasSurfaceBeenRecreated, bool, NonZero, 0, (), ())                                   \
    OP(MarkerTrackerCreateMarker, markerTrackerCreateMarker, int32_t, Plain, 0,                                      \
       (int32_t id, mrt::String* trackableName, float size), (id, trackableName, size))                              \
    OP(MarkerTrackerDestroyMarker, markerTrackerDestroyMarker, int32_t, Plain, 0, (int32_t trackableId),             \
       (trackableId))                                                                                                 \
    OP(InitPlatformNative, initPlatformNative, void, Plain, 0, (), ())                                               \
    OP(InitFrameState, initFrameState, void, Plain, 0, (void* frameIndex), (frameIndex))                             \
    OP(DeinitFrameState, deinitFrameState, void, Plain, 0, (void* frameIndex), (frameIndex))                         \
    OP(UpdateVRIX, updateVRIX, int32_t, Plain, 0,                                                                    \
       (void* imageHeaderDataArray, int32_t imageHeaderArrayLength, void* frameIndex, int32_t screenOrientation),    \
       (imageHeaderDataArray, imageHeaderArrayLength, frameIndex, screenOrientation))                                 \
    OP(RendererEnd, rendererEnd, void, Plain, 0, (), ())                                                             \
    OP(VrixGetBufferSize, vrixGetBufferSize, int32_t, Plain, 0, (int32_t width, int32_t height, int32_t format),     \
       (width, height, format))                                                                                       \
    OP(VrixAddCameraFrame, vrixAddCameraFrame, void, Plain, 0,                                                       \
       (void* pixels, int32_t width, int32_t height, int32_t format, int32_t stride, int32_t frameIdx,               \
        int32_t flipHorizontally),                                                                                    \
       (pixels, width, height, format, stride, frameIdx, flipHorizontally))                                           \
    OP(RendererSetVideoBackgroundCfg, rendererSetVideoBackgroundCfg, void, Drop, 0, (void* bgCfg), (bgCfg))          \
    OP(RendererGetVideoBackgroundCfg, rendererGetVideoBackgroundCfg, void, Plain, 0, (void* bgCfg), (bgCfg))         \
    OP(RendererGetVideoBackgroundTextureInfo, rendererGetVideoBackgroundTextureInfo, void, Drop, 0, (void* texInfo), \
       (texInfo))                                                                                                     \
    OP(RendererSetVideoBackgroundTextureID, rendererSetVideoBackgroundTextureID, int32_t, Plain, 0,                  \
       (int32_t textureID), (textureID))                                                                              \
    OP(RendererIsVideoBackgroundTextureInfoAvailable, rendererIsVideoBackgroundTextureInfoAvailable, int32_t, Plain, \
       0, (), ())                                                                                                     \
    OP(VrixSetHint, vrixSetHint, int32_t, Plain, 0, (int32_t hint, int32_t value), (hint, value))                    \
    OP(GetProjectionGL, getProjectionGL, int32_t, Plain, 0,                                                          \
       (float nearClip, float farClip, void* projMatrix, int32_t screenOrientation),                                 \
       (nearClip, farClip, projMatrix, screenOrientation))                                                            \
    OP(SetApplicationEnvironment, setApplicationEnvironment, void, Plain, 0,                                         \
       (int32_t orvexVersionMajor, int32_t orvexVersionMinor, int32_t orvexVersionChange),                           \
       (orvexVersionMajor, orvexVersionMinor, orvexVersionChange))                                                    \
    OP(SetStateBufferSize, setStateBufferSize, void, Plain, 0, (int32_t size), (size))                               \
    OP(SmartTerrainTrackerStart, smartTerrainTrackerStart, int32_t, Plain, 0, (), ())                                \
    OP(SmartTerrainTrackerStop, smartTerrainTrackerStop, void, Drop, 0, (), ())                                      \
    OP(SmartTerrainTrackerSetScaleToMillimeter, smartTerrainTrackerSetScaleToMillimeter, bool, NonZero, 0,           \
       (float scaleFactor), (scaleFactor))                                                                            \
    OP(SmartTerrainTrackerInitBuilder, smartTerrainTrackerInitBuilder, bool, NonZero, 0, (), ())                     \
    OP(SmartTerrainTrackerDeinitBuilder, smartTerrainTrackerDeinitBuilder, bool, NonZero, 0, (), ())                 \
    OP(SmartTerrainBuilderCreateReconstructionFromTarget, smartTerrainBuilderCreateReconstructionFromTarget, void*,  \
       Plain, 0, (), ())                                                                                              \
    OP(SmartTerrainBuilderCreateReconstructionFromEnvironment,                                                       \
       smartTerrainBuilderCreateReconstructionFromEnvironment, void*, Plain, 0, (), ())                               \
    OP(SmartTerrainBuilderAddReconstruction, smartTerrainBuilderAddReconstruction, bool, NonZero, 0,                 \
       (void* reconstruction), (reconstruction))                                                                      \
    OP(SmartTerrainBuilderRemoveReconstruction, smartTerrainBuilderRemoveReconstruction, bool, NonZero, 0,           \
       (void* reconstruction), (reconstruction))                                                                      \
    OP(SmartTerrainBuilderDestroyReconstruction, smartTerrainBuilderDestroyReconstruction, bool, NonZero, 0,         \
       (void* reconstruction), (reconstruction))                                                                      \
    OP(ReconstructionFromTargetSetInitializationTarget, reconstructionFromTargetSetInitializationTarget, bool,       \
       NonZero, 0,                                                                                                    \
       (void* reconstruction, void* dataSetPtr, int32_t trackableId, void* occluderMin, void* occluderMax,           \
        void* offsetToOccluder, void* rotationAxisToOccluder, float rotationAngleToOccluder),                         \
       (reconstruction, dataSetPtr, trackableId, occluderMin, occluderMax, offsetToOccluder, rotationAxisToOccluder, \
        rotationAngleToOccluder))                                                                                     \
    OP(ReconstructionSetMaximumArea, reconstructionSetMaximumArea, bool, NonZero, 0,                                 \
       (void* reconstruction, void* maximumArea), (reconstruction, maximumArea))                                      \
    OP(ReconstructionStart, reconstructionStart, bool, NonZero, 0, (void* reconstruction), (reconstruction))         \
    OP(ReconstructionStop, reconstructionStop, bool, NonZero, 0, (void* reconstruction), (reconstruction))           \
    OP(ReconstructionIsReconstructing, reconstructionIsReconstructing, bool, NonZero, 0, (void* reconstruction),     \
       (reconstruction))                                                                                              \
    OP(ReconstructionSetNavMeshPadding, reconstructionSetNavMeshPadding, void, Plain, 0,                             \
       (void* reconstruction, float padding), (reconstruction, padding))                                              \
    OP(ReconstructionReset, reconstructionReset, bool, NonZero, 0, (void* reconstruction), (reconstruction))         \
    OP(ReconstructioFromEnvironmentGetReconstructionState, reconstructioFromEnvironmentGetReconstructionState,       \
       int32_t, Plain, 0, (void* reconstruction), (reconstruction))                                                   \
    OP(TargetFinderStartInit, targetFinderStartInit, int32_t, Plain, 0, (mrt::String * userKey, mrt::String* secretKey), \
       (userKey, secretKey))                                                                                          \
    OP(TargetFinderGetInitState, targetFinderGetInitState, int32_t, Plain, 0, (), ())                                \
    OP(TargetFinderDeinit, targetFinderDeinit, int32_t, Plain, 0, (), ())                                            \
    OP(TargetFinderStartRecognition, targetFinderStartRecognition, int32_t, Plain, 0, (), ())                        \
    OP(TargetFinderStop, targetFinderStop, int32_t, Plain, 0, (), ())                                                \
    OP(TargetFinderSetUIScanlineColor, targetFinderSetUIScanlineColor, void, Plain, 0, (float r, float g, float b),  \
       (r, g, b))                                                                                                     \
    OP(TargetFinderSetUIPointColor, targetFinderSetUIPointColor, void, Plain, 0, (float r, float g, float b),        \
       (r, g, b))                                                                                                     \
    OP(TargetFinderUpdate, targetFinderUpdate, void, Plain, 0, (void* targetFinderState), (targetFinderState))       \
    OP(TargetFinderGetResults, targetFinderGetResults, int32_t, Plain, 0,                                            \
       (void* searchResultArray, int32_t searchResultArrayLength), (searchResultArray, searchResultArrayLength))      \
    OP(TargetFinderEnableTracking, targetFinderEnableTracking, int32_t, Plain, 0,                                    \
       (void* searchResult, void* trackableData), (searchResult, trackableData))                                      \
    OP(TargetFinderGetImageTargets, targetFinderGetImageTargets, void, Plain, 0,                                     \
       (void* trackableIdArray, int32_t trackableIdArrayLength), (trackableIdArray, trackableIdArrayLength))          \
    OP(TargetFinderClearTrackables, targetFinderClearTrackables, void, Plain, 0, (), ())                             \
    OP(TextTrackerStart, textTrackerStart, int32_t, Plain, 0, (), ())                                                \
    OP(TextTrackerStop, textTrackerStop, void, Drop, 0, (), ())                                                      \
    OP(TextTrackerSetRegionOfInterest, textTrackerSetRegionOfInterest, int32_t, Plain, 0,                            \
       (int32_t detectionLeftTopX, int32_t detectionLeftTopY, int32_t detectionRightBottomX,                         \
        int32_t detectionRightBottomY, int32_t trackingLeftTopX, int32_t trackingLeftTopY,                           \
        int32_t trackingRightBottomX, int32_t trackingRightBottomY, int32_t upDirection),                            \
       (detectionLeftTopX, detectionLeftTopY, detectionRightBottomX, detectionRightBottomY, trackingLeftTopX,        \
        trackingLeftTopY, trackingRightBottomX, trackingRightBottomY, upDirection))                                   \
    OP(TextTrackerGetRegionOfInterest, textTrackerGetRegionOfInterest, void, Drop, 0,                                \
       (void* detectionROI, void* trackingROI), (detectionROI, trackingROI))                                          \
    OP(WordListLoadWordList, wordListLoadWordList, int32_t, Plain, 0, (mrt::String * path, int32_t storageType),     \
       (path, storageType))                                                                                           \
    OP(WordListAddWordsFromFile, wordListAddWordsFromFile, int32_t, Plain, 0,                                        \
       (mrt::String * path, int32_t storagetType), (path, storagetType))                                              \
    OP(WordListAddWordU, wordListAddWordU, int32_t, Plain, 0, (void* word), (word))                                  \
    OP(WordListRemoveWordU, wordListRemoveWordU, int32_t, Plain, 0, (void* word), (word))                            \
    OP(WordListContainsWordU, wordListContainsWordU, int32_t, Plain, 0, (void* word), (word))                        \
    OP(WordListUnloadAllLists, wordListUnloadAllLists, int32_t, Plain, 0, (), ())                                    \
    OP(WordListSetFilterMode, wordListSetFilterMode, int32_t, Plain, 0, (int32_t mode), (mode))                      \
    OP(WordListGetFilterMode, wordListGetFilterMode, int32_t, Plain, 0, (), ())                                      \
    OP(WordListLoadFilterList, wordListLoadFilterList, int32_t, Plain, 0, (mrt::String * path, int32_t storageType), \
       (path, storageType))                                                                                           \
    OP(WordListAddWordToFilterListU, wordListAddWordToFilterListU, int32_t, Plain, 0, (void* word), (word))          \
    OP(WordListRemoveWordFromFilterListU, wordListRemoveWordFromFilterListU, int32_t, Plain, 0, (void* word), (word)) \
    OP(WordListClearFilterList, wordListClearFilterList, int32_t, Plain, 0, (), ())                                  \
    OP(WordListGetFilterListWordCount, wordListGetFilterListWordCount, int32_t, Plain, 0, (), ())                    \
    OP(WordListGetFilterListWordU, wordListGetFilterListWordU, void*, Plain, 0, (int32_t index), (index))            \
    OP(WordGetLetterMask, wordGetLetterMask, int32_t, Plain, 0, (int32_t wordID, void* letterMaskImage),             \
       (wordID, letterMaskImage))                                                                                     \
    OP(WordGetLetterBoundingBoxes, wordGetLetterBoundingBoxes, int32_t, Plain, 0,                                    \
       (int32_t wordID, void* letterBoundingBoxes), (wordID, letterBoundingBoxes))                                    \
    OP(TrackerManagerInitTracker, trackerManagerInitTracker, int32_t, Plain, 0, (int32_t trackerType), (trackerType)) \
    OP(TrackerManagerDeinitTracker, trackerManagerDeinitTracker, int32_t, Plain, 0, (int32_t trackerType),           \
       (trackerType))                                                                                                 \
    OP(VirtualButtonSetEnabled, virtualButtonSetEnabled, int32_t, Plain, 1,                                          \
       (void* dataSetPtr, mrt::String* trackableName, mrt::String* virtualButtonName, int32_t enabled),              \
       (dataSetPtr, trackableName, virtualButtonName, enabled))                                                       \
    OP(VirtualButtonSetSensitivity, virtualButtonSetSensitivity, int32_t, Plain, 1,                                  \
       (void* dataSetPtr, mrt::String* trackableName, mrt::String* virtualButtonName, int32_t sensitivity),          \
       (dataSetPtr, trackableName, virtualButtonName, sensitivity))                                                   \
    OP(VirtualButtonSetAreaRectangle, virtualButtonSetAreaRectangle, int32_t, Plain, 1,                              \
       (void* dataSetPtr, mrt::String* trackableName, mrt::String* virtualButtonName, void* rectData),               \
       (dataSetPtr, trackableName, virtualButtonName, rectData))                                                      \
    OP(VrixInit, vrixInit, int32_t, Plain, 0, (), ())                                                                \
    OP(VrixDeinit, vrixDeinit, int32_t, Plain, 0, (), ())                                                            \
    OP(StartExtendedTracking, startExtendedTracking, int32_t, Plain, 0, (void* dataSetPtr, int32_t trackableId),     \
       (dataSetPtr, trackableId))                                                                                     \
    OP(StopExtendedTracking, stopExtendedTracking, int32_t, Plain, 0, (void* dataSetPtr, int32_t trackableId),       \
       (dataSetPtr, trackableId))                                                                                     \
    OP(EyewearIsSupportedDeviceDetected, eyewearIsSupportedDeviceDetected, bool, IsOne, 0, (), ())                   \
    OP(EyewearIsSeeThru, eyewearIsSeeThru, bool, IsOne, 0, (), ())                                                   \
    OP(EyewearGetScreenOrientation, eyewearGetScreenOrientation, int32_t, Plain, 0, (), ())                          \
    OP(EyewearIsStereoCapable, eyewearIsStereoCapable, bool, IsOne, 0, (), ())                                       \
    OP(EyewearIsStereoEnabled, eyewearIsStereoEnabled, bool, IsOne, 0, (), ())                                       \
    OP(EyewearIsStereoGLOnly, eyewearIsStereoGLOnly, bool, IsOne, 0, (), ())                                         \
    OP(EyewearSetStereo, eyewearSetStereo, bool, IsOne, 0, (bool enable), (enable))                                  \
    OP(EyewearGetDefaultSceneScale, eyewearGetDefaultSceneScale, int32_t, Plain, 0, (void* result), (result))        \
    OP(EyewearGetProjectionMatrix, eyewearGetProjectionMatrix, int32_t, Plain, 0,                                    \
       (int32_t eyeID, int32_t profileID, void* projMatrix, int32_t screenOrientation),                              \
       (eyeID, profileID, projMatrix, screenOrientation))                                                             \
    OP(EyewearCPMGetMaxCount, eyewearCPMGetMaxCount, int32_t, Plain, 0, (), ())                                      \
    OP(EyewearCPMGetUsedCount, eyewearCPMGetUsedCount, int32_t, Plain, 0, (), ())                                    \
    OP(EyewearCPMIsProfileUsed, eyewearCPMIsProfileUsed, bool, IsOne, 0, (int32_t profileID), (profileID))           \
    OP(EyewearCPMGetActiveProfile, eyewearCPMGetActiveProfile, int32_t, Plain, 0, (), ())                            \
    OP(EyewearCPMSetActiveProfile, eyewearCPMSetActiveProfile, bool, IsOne, 0, (int32_t profileID), (profileID))     \
    OP(EyewearCPMGetProjectionMatrix, eyewearCPMGetProjectionMatrix, int32_t, Plain, 0,                              \
       (int32_t profileID, int32_t eyeID, void* projMatrix), (profileID, eyeID, projMatrix))                          \
    OP(EyewearCPMSetProjectionMatrix, eyewearCPMSetProjectionMatrix, bool, IsOne, 0,                                 \
       (int32_t profileID, int32_t eyeID, void* projMatrix), (profileID, eyeID, projMatrix))                          \
    OP(EyewearCPMGetProfileName, eyewearCPMGetProfileName, void*, Plain, 0, (int32_t profileID), (profileID))        \
    OP(EyewearCPMSetProfileName, eyewearCPMSetProfileName, bool, IsOne, 0, (int32_t profileID, void* name),          \
       (profileID, name))                                                                                             \
    OP(EyewearCPMClearProfile, eyewearCPMClearProfile, bool, IsOne, 0, (int32_t profileID), (profileID))             \
    OP(EyewearUserCalibratorInit, eyewearUserCalibratorInit, bool, IsOne, 0,                                         \
       (int32_t surfaceWidth, int32_t surfaceHeight, int32_t targetWidth, int32_t targetHeight),                     \
       (surfaceWidth, surfaceHeight, targetWidth, targetHeight))                                                      \
    OP(EyewearUserCalibratorGetMinScaleHint, eyewearUserCalibratorGetMinScaleHint, float, Plain, 0, (), ())          \
    OP(EyewearUserCalibratorGetMaxScaleHint, eyewearUserCalibratorGetMaxScaleHint, float, Plain, 0, (), ())          \
    OP(EyewearUserCalibratorIsStereoStretched, eyewearUserCalibratorIsStereoStretched, bool, IsOne, 0, (), ())       \
    OP(EyewearUserCalibratorGetProjectionMatrix, eyewearUserCalibratorGetProjectionMatrix, bool, IsOne, 0,           \
       (void* readingsArray, int32_t numReadings, void* calibrationResult),                                          \
       (readingsArray, numReadings, calibrationResult))
