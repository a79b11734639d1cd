/*
 * Keeps a list of text choices and the index of the chosen one. The constructor takes plain
 * "a|b|c" text, and FromString reads back the "count|selected|v0|v1..." form that ToString writes.
 * Malformed input is reported through ORDA::ReportError and leaves the selection at 0 or -1
 * instead of failing.
 */
#include "orda_enum_struct.h"

#include <cstdio>

#include "orda_private.h"
#include "orda_streamed_string.h"

namespace {
const char* const kIncompatibleSelection =
    "Selected value incompatible with enum values for property. Selected property is set to 0";
}

ORDAEnumStruct::ORDAEnumStruct(const char* values, int selected)
{
    if (!values || !*values) return;
    m_values = ORDAStackedString<40>(values).Split('|');
    // An out-of-range selection is reported and replaced by 0: "red|green" with selected 2 ends
    // with "red" chosen.
    if (selected < 0 || selected >= m_values.Size()) {
        ORDA::ReportError(kIncompatibleSelection, 0);
        selected = 0;
    }
    m_selected = selected;
}

ORDAStackedString<40> ORDAEnumStruct::ToString() const
{
    ORDAStreamedString text;
    // Values {"a","b"} with index 1 give "2|1|a|b".
    text << m_values.Size() << "|" << m_selected;
    for (int i = 0; i < m_values.Size(); ++i) text << "|" << m_values(i);
    return text;
}

bool ORDAEnumStruct::IsEnumString(const char* text)
{
    int n = 0, s = 0;
    // Only the two leading integers are checked; the values after them are not.
    return text && std::sscanf(text, "%d|%d", &n, &s) == 2;
}

bool ORDAEnumStruct::Select(const char* text)
{
    for (int i = 0; i < m_values.Size(); ++i)
        if (m_values(i) == text) {
            m_selected = i;
            return true;
        }
    // No match leaves the selection at -1, for which SelectedValue returns an empty string.
    m_selected = -1;
    return false;
}

void ORDAEnumStruct::FromString(const char* text, bool selectionOnly)
{
    int n = 0, s = 0;
    if (!text || std::sscanf(text, "%d|%d", &n, &s) < 2) {
        ORDAStreamedString message;
        message << "ORDAEnumStruct::FromString: Ill-formed enum string "
                << "[expected:nbVal|selected|val0|val1|val2...] [received:" << (text ? text : "") << "]";
        ORDA::ReportError(message.Beginning(), 0);
        return;
    }
    // In this mode the stored values stay and only the selected index is taken from the text.
    if (selectionOnly) {
        if (s < m_values.Size()) {
            m_selected = s;
        } else {
            ORDA::ReportError("ORDAEnumStruct::FromString: Selected value incompatible with enum values for "
                              "property. Selected property is set to 0.",
                              0);
            m_selected = 0;
        }
        return;
    }
    // The values are cleared first, so any later refusal leaves an empty list with the selection
    // at -1.
    m_values = ORDAArray<ORDAStackedString<40>>();
    if (n <= 0) {
        m_selected = -1;
        return;
    }
    ORDAArray<ORDAStackedString<40>> pieces = ORDAStackedString<40>(text).Split('|');
    // The split keeps the count and the index as the first two pieces: "3|1|a|b|c" gives 5 pieces,
    // and 5 - 2 matches the declared 3.
    if (pieces.Size() - 2 != n) {
        ORDA::ReportError(
            "ORDAEnumStruct::FromString: Declared size of enum struct does not match the number of given elements.", 0);
        m_selected = -1;
        return;
    }
    for (int i = 0; i < n; ++i) m_values(i) = pieces(i + 2);
    if (s < n) {
        m_selected = s;
    } else {
        ORDA::ReportError("ORDAEnumStruct::FromString: Selected value incompatible with enum values for property. "
                          "Selected property is set to 0.",
                          0);
        m_selected = 0;
    }
}

ORDAStackedString<40> ORDAEnumStruct::SelectedValue() const
{
    if (m_selected < 0 || m_selected >= m_values.Size()) return ORDAStackedString<40>();
    return m_values(m_selected);
}
