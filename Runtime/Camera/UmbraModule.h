#pragma once

struct RuntimeModuleCallbacks;

// The occlusion-culling module: the engine's one implementation of IUmbra,
// over the occlusion kit (Platform/Occlusion). Its registration makes the
// module at engine start-up and frees it at shutdown.
void RegisterUmbraModule(RuntimeModuleCallbacks& callbacks);
