#pragma once
// The engine's own components, registered in the engine's copy of the
// runtime's registry like a package's models.
#include <string>
#include <vector>

struct ORDAComponentDefinition;

namespace ordavix_host {

// Registers them once per process; later calls do nothing.
void RegisterEngineComponents();
// Every engine model, in registration order (registers them first).
std::vector<ORDAComponentDefinition*> EngineComponentModels();
// Null when the engine has no model of that name.
ORDAComponentDefinition* FindEngineModel(const std::string& name);

}
