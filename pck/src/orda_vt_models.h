#pragma once
// What every model's definition of the package shares. Each model's
// tables live in its own source file, its class in its own header.
#include "orda_definitions.h"

// Null-name terminators for tables a model declares nothing in yet.
namespace VtModelTables {
extern ORDAInputDefinition noInputs[];
extern ORDAOutputDefinition noOutputs[];
extern ORDAPropertyDefinition noProperties[];
extern ORDAActionDefinition noActions[];
}

// Fills the fields every model of this package shares. Properties and
// actions are created by the components themselves (counts 0).
constexpr ORDAComponentDefinition VtComponentDefinition(
    const char* name, const char* version, std::uint32_t nbInputs, ORDAInputDefinition* inputs, std::uint32_t nbOutputs,
    ORDAOutputDefinition* outputs, ORDAPropertyDefinition* properties = VtModelTables::noProperties,
    ORDAActionDefinition* actions = VtModelTables::noActions, ORDAComponentInstantiationFunction instantiate = nullptr)
{
    return ORDAComponentDefinition{name,     version, instantiate, nullptr,        nullptr, 0,
                                   nbInputs, inputs,  nbOutputs,   outputs,        0,       properties,
                                   0,        actions, 128,         ORDA::Threaded, true,    0};
}
