#pragma once
// The package's component models that have no component class yet, and
// what every model's definition shares. Each model's tables live in its own
// source file; the CAN components have headers of their own.
#include "orda_definitions.h"

class ORDAVtEthMonitoring {
public:
    static ORDAComponentDefinition definition;
};

class ORDAVtEthApi10 {
public:
    static ORDAComponentDefinition definition;
};

// Null-name terminators for tables a model declares nothing in yet.
namespace VtModelTables {
extern ORDAInputDefinition noInputs[];
extern ORDAOutputDefinition noOutputs[];
extern ORDAPropertyDefinition noProperties[];
extern ORDAActionDefinition noActions[];
}

// Fills the fields every model of this package shares. Properties and
// actions are created by the components themselves (counts 0).
constexpr ORDAComponentDefinition VtComponentDefinition(const char* name, const char* version,
                                                        std::uint32_t nbInputs, ORDAInputDefinition* inputs,
                                                        std::uint32_t nbOutputs, ORDAOutputDefinition* outputs,
                                                        ORDAPropertyDefinition* properties = VtModelTables::noProperties,
                                                        ORDAActionDefinition* actions = VtModelTables::noActions,
                                                        ORDAComponentInstantiationFunction instantiate = nullptr)
{
    return ORDAComponentDefinition{name, version, instantiate, nullptr, nullptr,
                                   0, nbInputs, inputs, nbOutputs, outputs,
                                   0, properties, 0, actions,
                                   128, ORDA::Threaded, true, 0};
}
