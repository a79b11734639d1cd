/*
 * Renders a component model definition and a constructed instance as indented text.
 * PrintModelTables walks each definition table up to its null-named terminator and states, next to
 * it, what the record count gives at construction. PrintInstanceTables walks the instance's own
 * input, output and property lists, skipping the special properties and indenting the properties
 * between section markers. Type words print as the code name, or in hex for an unnamed code,
 * followed by each known flag that is set. Unknown reader types and property kinds print as
 * numbers or question marks rather than failing.
 */
#include "model_printer.h"

#include <cstdio>

#include "orda_component.h"
#include "orda_definitions.h"
#include "orda_input.h"
#include "orda_output.h"
#include "orda_property.h"
#include "orda_property_value.h"
#include "orda_type_codes.h"
#include "orda_type_filter.h"

namespace ordavix_host {

namespace {
const char* CodeName(ORDATypeInfoValue code)
{
    switch (code) {
    case ORDA::NoType: return "NoType";
    case ORDA::Structure: return "Structure";
    case ORDA::Integer32: return "Integer32";
    case ORDA::Float64: return "Float64";
    case ORDA::TextAscii: return "TextAscii";
    case ORDA::TextUnicode: return "TextUnicode";
    case ORDA::IplImage: return "IplImage";
    case ORDA::ORDAImage: return "ORDAImage";
    case ORDA::CANFrame: return "CANFrame";
    case ORDA::Matrix: return "Matrix";
    case ORDA::RealObject: return "RealObject";
    case ORDA::DrawingObject: return "DrawingObject";
    case ORDA::Triangles3D: return "Triangles3D";
    case ORDA::Stream8: return "Stream8";
    case ORDA::Stream16: return "Stream16";
    case ORDA::Stream32: return "Stream32";
    case ORDA::Integer64: return "Integer64";
    case ORDA::Float32: return "Float32";
    case ORDA::AudioSignal: return "AudioSignal";
    case ORDA::DynamicStructure: return "DynamicStructure";
    case ORDA::CANFDFrame: return "CANFDFrame";
    case ORDA::Integer8: return "Integer8";
    case ORDA::Integer16: return "Integer16";
    case ORDA::UnsignedInteger64: return "UnsignedInteger64";
    case ORDA::CustomType: return "CustomType";
    case ORDA::CANUniFrame: return "CANUniFrame";
    // Unknown codes give null, which TypeWordText prints in hex.
    default: return nullptr;
    }
}

// A count as the record stores it and what the constructor makes of it: all
// ones means every entry before the terminator.
template <typename Definition>
std::string CountText(std::uint32_t count, const Definition* table)
{
    const std::uint32_t entries = ORDA::EntriesBeforeTerminator(table);
    const std::string of = " of " + std::to_string(entries) + " created at construction";
    // With 3 entries before the terminator, AllEntries gives "every entry: 3 of 3 created at
    // construction", 2 gives "2 of 3", and 5 gives "more than the 3 entries".
    if (count == ORDA::AllEntries) return "record count 0xFFFFFFFF, every entry: " + std::to_string(entries) + of;
    if (count > entries)
        return "record count " + std::to_string(count) + ": more than the " + std::to_string(entries) + " entries";
    return "record count " + std::to_string(count) + ": " + std::to_string(count) + of;
}

std::string SubtypeText(int subtype)
{
    static const struct {
        int bit;
        const char* name;
    } names[] = {
        {ORDA::PropertySubTypeTime, "time"},
        {ORDA::PropertySubTypeCode, "code"},
        {ORDA::PropertySubTypeColor, "color"},
        {ORDA::PropertySubTypeHexa, "hexa"},
        {ORDA::PropertySubTypeFile, "file"},
        {ORDA::PropertySubTypePath, "path"},
        {ORDA::PropertySubTypeMustExist, "must-exist"},
        {ORDA::PropertySubTypeHidden, "hidden"},
        {ORDA::PropertySubTypeBeginSubSection, "begin-section"},
        {ORDA::PropertySubTypeEndSubSection, "end-section"},
    };
    std::string text;
    // Set bits are named in table order and joined by "|": time and hexa give "time|hexa". Bits
    // not in the table are ignored, and no named bit gives "none".
    for (const auto& n : names)
        if (subtype & n.bit) text += (text.empty() ? "" : "|") + std::string(n.name);
    return text.empty() ? "none" : text;
}

const char* YesNo(bool b) { return b ? "yes" : "no"; }

std::string DefaultText(const ORDAPropertyValue* v)
{
    // A definition without a default value prints "(none)".
    if (!v) return "(none)";
    switch (v->Type()) {
    case ORDA::BoolProperty: return std::string("bool ") + (v->Bool() ? "true" : "false");
    case ORDA::IntegerProperty: return "integer " + std::to_string(v->Integer());
    case ORDA::FloatProperty: {
        char text[32];
        // %.10g keeps ten significant digits: 0.1 prints 0.1 and 1e20 prints 1e+20.
        std::snprintf(text, sizeof text, "%.10g", v->Float());
        return std::string("float ") + text;
    }
    // A null string prints as empty quotes.
    case ORDA::StringProperty: return "string \"" + std::string(v->String() ? v->String()->Beginning() : "") + "\"";
    case ORDA::EnumProperty: return "enum " + std::string(v->Enum() ? v->Enum()->ToString().Beginning() : "0|-1");
    default: return "?";
    }
}
}

std::string TypeWordText(ORDATypeInfoValue value)
{
    // Bits under TypeMask are the code and every other bit is a flag. Only the flags in the table
    // below are named, so Float64 with VectorFlag gives "Float64|Vector".
    const ORDATypeInfoValue code = value & ORDA::TypeMask;
    std::string text;
    if (const char* name = CodeName(code)) {
        text = name;
    } else {
        char hex[24];
        // An unnamed code 42 prints as 0x2a.
        std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(code));
        text = hex;
    }
    static const struct {
        ORDATypeInfoValue flag;
        const char* name;
    } flags[] = {
        {ORDA::VectorFlag, "Vector"}, {ORDA::FrequencyFlag, "Frequency"},   {ORDA::QualityFlag, "Quality"},
        {ORDA::MiscFlag, "Misc"},     {ORDA::IgnoreNameFlag, "IgnoreName"}, {ORDA::IgnoreUnitFlag, "IgnoreUnit"},
    };
    for (const auto& f : flags)
        if (value & f.flag) text += "|" + std::string(f.name);
    return text;
}

std::string ReaderTypeText(int readerType)
{
    // Reader types are matched by number; any other value prints as "reader N".
    switch (readerType) {
    case 0: return "FifoReader";
    case 1: return "NeverSkippingReader";
    case 2: return "LastOrNextReader";
    case 3: return "Wait4NextReader";
    case 4: return "SamplingReader";
    default: return "reader " + std::to_string(readerType);
    }
}

void PrintModelLine(std::ostream& out, const ORDAComponentDefinition& model)
{
    // A null name or version prints a placeholder.
    out << (model.name ? model.name : "(unnamed)") << " " << (model.version ? model.version : "?") << "\n";
}

void PrintModelTables(std::ostream& out, const ORDAComponentDefinition& m)
{
    out << "model " << (m.name ? m.name : "(unnamed)") << " version " << (m.version ? m.version : "?") << "\n";
    // Both threading bits print "threaded|sequential" and neither prints "none"; a maximum of 0
    // instances prints "unlimited".
    out << "  priority " << m.priority << ", threading "
        << ((m.kind & ORDA::Threaded) && (m.kind & ORDA::Sequential) ? "threaded|sequential"
            : (m.kind & ORDA::Threaded)                              ? "threaded"
            : (m.kind & ORDA::Sequential)                            ? "sequential"
                                                                     : "none")
        << ", threaded by default " << YesNo(m.threaded) << ", instances "
        << (m.maxNumberOfInstances == 0 ? std::string("unlimited") : std::to_string(m.maxNumberOfInstances)) << "\n";

    out << "  inputs (" << CountText(m.nbInputs, m.inputs) << ")\n";
    int n = 0;
    // Each listing walks the table itself until an entry with a null name, whatever the record
    // count, and n counts the lines so that an empty or null table prints "(none)". "(any type)"
    // marks an input without a type filter.
    for (const ORDAInputDefinition* i = m.inputs; i && i->name; ++i, ++n)
        out << "    " << i->name << "  reader " << ReaderTypeText(i->readerType) << "  subsampling " << i->subsampling
            << (i->typeFilter ? "" : "  (any type)") << "\n";
    if (n == 0) out << "    (none)\n";

    out << "  outputs (" << CountText(m.nbOutputs, m.outputs) << ")\n";
    n = 0;
    // A null type name or unit prints as empty quotes.
    for (const ORDAOutputDefinition* o = m.outputs; o && o->name; ++o, ++n)
        out << "    " << o->name << "  type " << TypeWordText(o->type.value) << "  name \""
            << (o->type.Name() ? o->type.Name() : "") << "\"  unit \"" << (o->type.Unit() ? o->type.Unit() : "")
            << "\"  size " << o->size << "  fifo " << o->fifoSize << "  subsampling " << o->subsampling
            << "  shareable " << YesNo(o->shareable != 0) << "\n";
    if (n == 0) out << "    (none)\n";

    out << "  properties (" << CountText(m.nbProperties, m.properties) << ")\n";
    n = 0;
    for (const ORDAPropertyDefinition* p = m.properties; p && p->name; ++p, ++n)
        out << "    " << p->name << "  " << DefaultText(p->value) << "  unit \"" << (p->unit ? p->unit : "")
            << "\"  needs init " << YesNo(p->needs2BeInitialized) << "  modifiable after start "
            << YesNo(p->canBeModifiedAfterStart) << "  read-only " << YesNo(p->readOnly) << "  locked "
            << YesNo(p->locked) << "  subtype " << SubtypeText(p->subtype) << "\n";
    if (n == 0) out << "    (none)\n";

    out << "  actions (" << CountText(m.nbActions, m.actions) << ")\n";
    n = 0;
    for (const ORDAActionDefinition* a = m.actions; a && a->name; ++a, ++n)
        out << "    " << a->name << "  allowed when dead " << YesNo(a->allowedWhenComponentDead) << "\n";
    if (n == 0) out << "    (none)\n";
}

namespace {
std::string EnumText(const ORDAEnumStruct* e)
{
    // A null enum and one without values print the same text.
    if (!e || e->Count() == 0) return "enum (no values), nothing selected";
    std::string values;
    for (int i = 0; i < e->Count(); ++i) values += (i ? "|" : "") + std::string(e->m_values(i).Beginning());
    std::string text = "enum " + values + ", selected ";
    // Values a and b with selection 1 give "enum a|b, selected 1 (b)"; a selection outside
    // 0..Count-1 prints "none".
    if (e->m_selected < 0 || e->m_selected >= e->Count()) return text + "none";
    return text + std::to_string(e->m_selected) + " (" + e->m_values(e->m_selected).Beginning() + ")";
}

std::string ValueText(ORDAProperty* p)
{
    switch (p->Type()) {
    case ORDA::BoolProperty: return std::string("bool ") + (p->BoolValue() ? "true" : "false");
    case ORDA::IntegerProperty: {
        if (p->SubType() & ORDA::PropertySubTypeHexa) {
            char hex[32];
            // The value is cast to unsigned long, so a negative integer prints as its bit pattern.
            std::snprintf(hex, sizeof hex, "0x%lx", static_cast<unsigned long>(p->IntegerValue()));
            return std::string("integer ") + hex;
        }
        return "integer " + std::to_string(p->IntegerValue());
    }
    case ORDA::FloatProperty: {
        char text[32];
        std::snprintf(text, sizeof text, "%.10g", p->FloatValue());
        return std::string("float ") + text;
    }
    case ORDA::StringProperty: return "string \"" + std::string(p->StringValue().Beginning()) + "\"";
    case ORDA::EnumProperty: return EnumText(p->EnumValues());
    default: return "?";
    }
}

std::string FilterKinds(const ORDATypeFilterBase* f)
{
    if (!f) return "any type";
    std::string kinds;
    // Each of the 32 low mask bits is tested alone and named through TypeWordText; a filter whose
    // mask has no bit set prints "any type", as a null filter does.
    for (int bit = 0; bit < 32; ++bit) {
        const ORDATypeInfoValue v = ORDATypeInfoValue(1) << bit;
        if (f->maskX & v) kinds += (kinds.empty() ? "" : "|") + TypeWordText(v);
    }
    return kinds.empty() ? "any type" : kinds;
}
}

void PrintInstanceTables(std::ostream& out, ORDAComponent& c)
{
    // Inputs, outputs and properties come from the instance's own lists, so they show what its
    // Dynamic created rather than the model tables.
    out << "  an instance after its Dynamic, with default property values:\n    inputs:\n";
    if (!c.m_inputs.First()) out << "      (none)\n";
    for (auto* it = c.m_inputs.First(); it; it = it->Next()) {
        // Each list node holds the element, which is cast to the implementation type to reach its
        // definition.
        auto* in = static_cast<ORDAInputImplementation*>(it->value);
        out << "      " << in->ShortName() << "  reader " << ReaderTypeText(in->definition.readerType) << "  accepts "
            << FilterKinds(in->definition.typeFilter) << "\n";
    }
    out << "    outputs:\n";
    if (!c.m_outputs.First()) out << "      (none)\n";
    for (auto* it = c.m_outputs.First(); it; it = it->Next()) {
        auto* o = static_cast<ORDAOutputImplementation*>(it->value);
        out << "      " << o->shortName.Beginning() << "  type " << TypeWordText(o->Type().value);
        // The type name and unit are shown only when non-null and non-empty.
        if (o->Type().Name() && *o->Type().Name()) out << "  name \"" << o->Type().Name() << "\"";
        if (o->Type().Unit() && *o->Type().Unit()) out << "  unit \"" << o->Type().Unit() << "\"";
        // The FIFO size printed is the one in the output's definition.
        out << "  fifo " << o->definition.fifoSize << "\n";
    }
    out << "    properties:\n";
    int position = 0;
    std::string indent = "      ";
    // position counts every node, special properties and section markers included.
    for (auto* it = c.m_properties.First(); it; it = it->Next(), ++position) {
        // The first m_nbSpecialProperties entries are never printed.
        if (position < c.m_nbSpecialProperties) continue;
        ORDAProperty* p = it->value;
        auto* impl = static_cast<ORDAPropertyImplementation*>(p);
        const int subtype = p->SubType();
        if (subtype & ORDA::PropertySubTypeBeginSubSection) {
            // A begin marker prints its string value in brackets and indents what follows by two
            // more spaces.
            out << indent << "[" << p->StringValue().Beginning() << "]\n";
            indent += "  ";
            continue;
        }
        if (subtype & ORDA::PropertySubTypeEndSubSection) {
            // An end marker removes two spaces but never goes below the base indent of six, so an
            // unmatched end has no effect.
            if (indent.size() > 6) indent.resize(indent.size() - 2);
            continue;
        }
        out << indent << p->ShortName().Beginning() << "  " << ValueText(p);
        if (p->Unit() && *p->Unit()) out << "  unit \"" << p->Unit() << "\"";
        // Read-only comes from the definition, not from the instance.
        if (impl->definition.readOnly) out << "  read-only";
        out << "\n";
    }
    // "(none)" appears only when nothing follows the special properties; a list that holds only
    // section markers prints neither a property nor "(none)".
    if (position <= c.m_nbSpecialProperties) out << "      (none)\n";
}

}
