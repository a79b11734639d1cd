/*
 * Builds printf-style and record texts for the bus wrappers: StringFormat hands its arguments to
 * VStringFormat, which Join and the channel description build on.
 */
#include "bus/vt_bus_wrapper_common.h"

#include <cstdarg>
#include <cstdio>

namespace VtBusCommon {

std::string StringFormat(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = VStringFormat(format, args);
    va_end(args);
    return text;
}

std::string VStringFormat(const char* format, va_list args)
{
    // Starts at twice the format's length and grows until the text fits.
    std::string text(std::max<std::size_t>(2 * std::strlen(format), 16), '\0');
    for (;;) {
        va_list copy;
        // Each vsnprintf pass consumes a va_list, so every retry formats from a fresh copy of the
        // caller's arguments.
        va_copy(copy, args);
        const int n = std::vsnprintf(text.data(), text.size() + 1, format, copy);
        va_end(copy);
        if (n < 0) return std::string();
        if (static_cast<std::size_t>(n) <= text.size()) {
            text.resize(static_cast<std::size_t>(n));
            return text;
        }
        // n is the full length without the terminator: a 16-character guess with a 40-character
        // result grows the string to 40, and the second pass fits.
        text.resize(static_cast<std::size_t>(n));
    }
}

std::string Join(const std::string& functionName, const char* text)
{
    return StringFormat("%s: %s", functionName.c_str(), text ? text : "");
}

std::string ChannelDescription(const char (&vendor)[256], const char (&interfaceName)[256],
                               const char (&serialNumber)[256])
{
    std::string text = "Vendor: " + FieldText(vendor) + "; Interface: " + FieldText(interfaceName);
    const std::string serial = FieldText(serialNumber);
    if (!serial.empty()) text += "; Serial number: " + serial;
    return text;
}

}
