#pragma once

// The shell's facts about the device and the application's folders. Each
// string is made once, kept in memory the shell owns and returned again;
// after the first call the cached answers may be read from any thread.
const char* OrvexApplicationBundlePath();
const char* OrvexLibraryPath();
const char* OrvexCachesPath();
// skip: sets the backup-exclusion attribute (one byte 1); otherwise removes
// it. Whether the system call succeeded.
bool OrvexSetSkipBackup(const char* path, bool skip);
const char* OrvexVendorIdentifier();
const char* OrvexSystemName();
const char* OrvexSystemVersion();
// The hardware model ("hw.machine").
const char* OrvexDeviceModel();
int OrvexProcessorCount();
// The device generation of the model (0 for a model outside the table, which
// is examined again on the next call).
int OrvexDeviceGeneration();
// Dots per inch of the generation; -1 while never known.
float OrvexScreenDPI();
const char* OrvexDeviceUniqueIdentifier();
// The rendering resolution the player settings' target resolution gives for
// the main display.
void OrvexGetTargetResolution(int* width, int* height);

// "%s %s": system name and version.
const char* GetOperatingSystemText();
// The processor architecture the system names, "UNKNOWN" when none.
const char* GetProcessorArchitecture();
// Physical memory in MiB, computed once; 0 when the system does not say.
int GetPhysicalMemoryMB();

// ---- pure parts, for tests
// The generation of a model string (0: none of the table's).
int OrvexDeviceGenerationForModel(const char* model);
// The density of a generation, or fallback outside the table.
float OrvexScreenDPIForGeneration(int generation, float fallback);
// The target resolution for a setting, generation and screen size.
void OrvexTargetResolutionFor(int targetResolution, int generation, double screenWidth, double screenHeight,
                              int* width, int* height);
// Forgets the cached generation and density (tests change the model).
void OrvexResetDeviceInfoCacheForTests();
// Puts the shell's device facts and its rotation attempt behind the
// player's forwarding functions (GetDeviceDPI, GetDeviceModel, ...).
void OrvexInstallDeviceInfoHooks();
