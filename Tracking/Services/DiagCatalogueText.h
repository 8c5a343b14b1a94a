#pragma once
#include <cstddef>
#include <cstdint>

#include "Tracking/Services/BinaryXml.h"

// The kit's built-in diagnostics catalogue: every event the kit records,
// with its parameter types, and the log's two fixed records (4094, 4095).
// The program holds only the scrambled bytes (the compiler scrambles the
// text with the kit's single-byte scrambler); DiagEventCatalogue::loadBuiltIn
// unscrambles them.
namespace VRIX
{
namespace diag_catalogue_detail
{
constexpr char kText[] = R"XML(<?xml version="1.0" encoding="UTF-8"?>
<VRIX-Analytics>
    <Event name="ObjectTrackerStart" id="5" description="The object tracker started" />
    <Event name="ObjectTrackerStop" id="6" description="The object tracker stopped">
        <Parameter name="targetsLost" type="UINT16" description="Image, multi and cylinder targets lost" />
        <Parameter name="mostTargets" type="UINT16" description="The most such targets tracked at once" />
    </Event>
    <Event name="MarkerTrackerStart" id="7" description="The frame-marker tracker started" />
    <Event name="MarkerTrackerStop" id="8" description="The frame-marker tracker stopped">
        <Parameter name="markersLost" type="UINT16" description="Frame markers lost" />
        <Parameter name="mostMarkers" type="UINT16" description="The most markers tracked at once" />
    </Event>
    <Event name="TrackableRemoved" id="10" description="A trackable left the state">
        <Parameter name="trackableId" type="UINT16" />
    </Event>
    <Event name="TrackableFound" id="11" description="A trackable is tracked">
        <Parameter name="trackableId" type="UINT16" />
    </Event>
    <Event name="TrackableLost" id="12" description="A trackable is no longer tracked">
        <Parameter name="trackableId" type="UINT16" />
    </Event>
    <Event name="KitInit" id="17" description="The kit initialised">
        <Parameter name="notNative" type="UINT8" description="1 when the software environment is not native" />
    </Event>
    <Event name="KitDeinit" id="18" description="The kit deinitialises" />
    <Event name="CameraStart" id="19" description="The camera started">
        <Parameter name="facing" type="UINT8" description="0 back, 1 front, 255 other" />
        <Parameter name="width" type="UINT16" />
        <Parameter name="height" type="UINT16" />
        <Parameter name="modeField" type="UINT8" description="The mode record&apos;s fourth field" />
        <Parameter name="formatIndex" type="UINT8" description="The pixel-format index" />
    </Event>
    <Event name="CameraStop" id="20" description="The camera stopped" />
    <Event name="TrackableAdded" id="21" description="A trackable joined the state">
        <Parameter name="reserved" type="STRING" />
        <Parameter name="typeCode" type="UINT8" />
        <Parameter name="trackableId" type="UINT16" />
        <Parameter name="name" type="STRING" description="The first 32 characters" />
    </Event>
    <Event name="VirtualButtonAdded" id="22" description="A virtual button was first seen">
        <Parameter name="reserved" type="STRING" />
        <Parameter name="buttonId" type="UINT16" />
        <Parameter name="targetId" type="UINT16" />
    </Event>
    <Event name="KitPause" id="23" description="The kit paused" />
    <Event name="KitResume" id="24" description="The kit resumed" />
    <Event name="DataSetLoaded" id="25" description="A data set was loaded">
        <Parameter name="reserved" type="STRING" />
        <Parameter name="dataSetId" type="UINT16" />
    </Event>
    <Event name="DataSetActivated" id="26" description="A data set was activated">
        <Parameter name="dataSetId" type="UINT16" />
    </Event>
    <Event name="DataSetDeactivated" id="27" description="A data set was deactivated">
        <Parameter name="dataSetId" type="UINT16" />
    </Event>
    <Event name="DataSetDestroyed" id="28" description="A data set is destroyed">
        <Parameter name="dataSetId" type="UINT16" />
    </Event>
    <Event name="VirtualButtonRemoved" id="29" description="A virtual button no longer exists">
        <Parameter name="buttonId" type="UINT16" />
    </Event>
    <Event name="VirtualButtonPressed" id="30" description="A virtual button became pressed">
        <Parameter name="buttonId" type="UINT16" />
    </Event>
    <Event name="VirtualButtonReleased" id="31" description="A virtual button became released">
        <Parameter name="buttonId" type="UINT16" />
    </Event>
    <Event name="CloudQuerySent" id="40" description="A recognition query was submitted">
        <Parameter name="queriesBefore" type="UINT16" />
    </Event>
    <Event name="CloudAnswer" id="41" description="A recognition answer was handled">
        <Parameter name="query" type="UINT16" />
        <Parameter name="clientCode" type="UINT8" />
        <Parameter name="targetId" type="STRING" description="Empty without a match" />
    </Event>
    <Event name="ScanStarted" id="50" description="A user-defined target scan started">
        <Parameter name="scan" type="UINT8" />
    </Event>
    <Event name="BuildRequested" id="51" description="A user-defined target build was accepted">
        <Parameter name="scan" type="UINT8" />
        <Parameter name="frameQuality" type="UINT8" />
    </Event>
    <Event name="ScanEnded" id="52" description="A scan ended">
        <Parameter name="scan" type="UINT8" />
        <Parameter name="built" type="UINT8" />
        <Parameter name="frameQuality" type="UINT8" />
        <Parameter name="uniqueId" type="STRING" description="The new target&apos;s identifier, or empty" />
    </Event>
    <Event name="TextTrackerStart" id="53" description="The text tracker started">
        <Parameter name="words" type="UINT16" />
        <Parameter name="filterWordsMode2" type="UINT16" />
        <Parameter name="filterWordsMode1" type="UINT16" />
    </Event>
    <Event name="WordCountChanged" id="54" description="The words of a frame changed in number">
        <Parameter name="words" type="UINT16" />
    </Event>
    <Event name="TextTrackerStop" id="55" description="The text tracker stopped" />
    <Event name="ReconstructionStart" id="56" description="Reconstruction started" />
    <Event name="LogLeftInUse" id="4094" description="The log of an earlier run was not closed" />
    <Event name="BlockTag" id="4095" description="The tag of a block of records">
        <Parameter name="tag" type="UINT16" />
    </Event>
</VRIX-Analytics>
)XML";

struct Scrambled
{
    uint8_t bytes[sizeof kText - 1];
};

consteval Scrambled Scramble()
{
    Scrambled out{};
    for (size_t i = 0; i < sizeof kText - 1; ++i)
        out.bytes[i] = static_cast<uint8_t>(static_cast<uint8_t>(kText[i]) ^ BinaryXmlScrambleKey(i));
    return out;
}
}

inline constexpr diag_catalogue_detail::Scrambled kDiagCatalogueScrambled = diag_catalogue_detail::Scramble();
inline constexpr const uint8_t* kDiagCatalogueText = kDiagCatalogueScrambled.bytes;
inline constexpr uint64_t kDiagCatalogueTextLength = sizeof kDiagCatalogueScrambled.bytes;
}
