#pragma once
// Human-readable listings of component models.
#include <ostream>
#include <string>

#include "orda_types.h"

struct ORDAComponentDefinition;
class ORDAComponent;

namespace ordavix_host {

// "DynamicStructure", "Integer32|Vector", "0x12345678" for unknown codes.
std::string TypeWordText(ORDATypeInfoValue value);
std::string ReaderTypeText(int readerType);

void PrintModelLine(std::ostream& out, const ORDAComponentDefinition& model);
void PrintModelTables(std::ostream& out, const ORDAComponentDefinition& model);
// What an instance has after its Dynamic: its inputs, outputs and
// properties (type, value, enumeration values, sections, read-only).
void PrintInstanceTables(std::ostream& out, ORDAComponent& component);

}
