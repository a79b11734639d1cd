/*
 * Builds output and input definitions at run time from a name, a type code and a type name, and
 * supplies the assertion reports these models use. Each State owns the strings its definition
 * points into, so the definition is valid only while its State lives. The input filter matches the
 * type code bits under TypeMask and, when a type name is given, exactly that name.
 */
#include "orda_dynamic_io_models.h"

#include <unistd.h>

#include "orda_private.h"

namespace ORDA {
namespace DynamicModelDetail {

std::string AssertionPrefix(const char* file, int line, const char* function)
{
    std::string name = file ? file : "";
    const std::size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name.erase(0, slash + 1);
    // Any directory, after either kind of slash, is stripped, giving "[pid.tid]
    // file:line/function"; a null file or function becomes empty.
    return "[" + std::to_string(::getpid()) + "." + std::to_string(::gettid()) + "] " + name + ":" +
           std::to_string(line) + "/" + (function ? function : "");
}

void AssertionFailed(const char* file, int line, const char* function, const char* expression)
{
    const std::string p = AssertionPrefix(file, line, function);
    ORDA::Report((p + " : " + "Assertion Failed: " + expression).c_str(), ORDA::Error, 0);
    ORDA::Report((p + " : " + p + ": " + std::to_string(ORDA::ErrorException)).c_str(), ORDA::Error, 0);
    // After the two Error reports the code is thrown as a plain int, so it can be caught only as
    // int.
    throw static_cast<int>(ORDA::ErrorException);
}

std::string ExactPattern(const std::string& text)
{
    std::string pattern = "^";
    for (char c : text) {
        // Each regular-expression metacharacter is escaped and the text anchored, so "a.b" becomes
        // "^a\.b$" and matches only that name.
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) pattern += '\\';
        pattern += c;
    }
    return pattern + "$";
}

}  // namespace DynamicModelDetail

// ---------------------------------------------------------------------------
DynamicOutputModel::State::State(const std::string& name, ORDATypeInfoValue typeCode, const std::string& typeName)
    : m_name(name),
      m_typeinfovalue(typeCode),
      m_typename(ORDAStringHelper::LocaleToUTF8(typeName)),
      m_definition{nullptr, 0, ORDATypeInfo(typeCode, m_typename.Beginning(), nullptr), 0, 16, 1, 1}
{
    // The name is set in the body so that the definition points into this State's own m_name.
    m_definition.name = m_name.c_str();
}

void DynamicOutputModel::NewOutput(ORDAModule& component, const std::string& name, ORDATypeInfoValue typeCode,
                                   const std::string& typeName)
{
    // The lambda captures the component by reference, so it must not run after that component is
    // gone.
    Declare(name, typeCode, typeName, [&component](State& s) { s.m_output = component.NewOutput(s.m_definition); });
    Output();
}

// ---------------------------------------------------------------------------
DynamicInputModel::State::State(const std::string& name, ORDATypeInfoValue typeCode, const std::string& typeName)
    : m_name(name),
      m_typeinfovalue(typeCode),
      m_typename(ORDAStringHelper::LocaleToUTF8(typeName)),
      m_namePattern(m_typename.Length() ? DynamicModelDetail::ExactPattern(m_typename.Beginning()) : std::string()),
      m_filter(TypeMask, typeCode & TypeMask, TypeMask, m_namePattern.empty() ? nullptr : m_namePattern.c_str()),
      m_definition{nullptr, 0, &m_filter, FifoReader, 1}
{
    // An empty type name leaves m_namePattern empty, so the filter gets no name pattern and
    // matches by type code alone.
    m_definition.name = m_name.c_str();
}

void DynamicInputModel::NewInput(ORDAModule& component, const std::string& name, ORDATypeInfoValue typeCode,
                                 const std::string& typeName)
{
    Declare(name, typeCode, typeName, [&component](State& s) { s.m_input = component.NewInput(s.m_definition); });
    Input();
}

}  // namespace ORDA
