#pragma once

// The life of the managed runtime as the player sees it. The stand-in runtime
// has no domain and no collector: starting registers the internal calls and
// records the state, shutting down frees the managed objects and forgets the
// managed classes (the internal calls stay registered).

// Sets the runtime's data and configuration folder (the data folder's
// "Managed" subfolder); before StartManagedRuntime.
void SetManagedDataFolder(const char* path);
const char* GetManagedDataFolder();

// Starts the runtime: first registers the internal calls
// (RegisterAllInternalCallsHook), then records the start.
void StartManagedRuntime();
bool IsManagedRuntimeRunning();
// Called by the player's clean-up; the runtime may start again afterwards.
void ShutdownManagedRuntime();

// A full collection; requested after each level switch. Nothing to collect yet.
void CollectManagedGarbage();
