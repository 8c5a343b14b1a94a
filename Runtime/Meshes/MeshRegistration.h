#pragma once

// The mesh class in place of its placeholder; before the engine's classes register.
void RegisterMeshClasses();
