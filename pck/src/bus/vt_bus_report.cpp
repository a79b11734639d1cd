/*
 * Binds the bus layer's error and warning hooks to the runtime's reports, dropping every report
 * while no engine kernel is set.
 */
#include "bus/vt_bus_report.h"

#include "orda_private.h"

namespace {
void ErrorToRuntime(const char* text, int code)
{
    if (ORDAPrivate::kernel) ORDA::ReportError(text, code);
}
void WarningToRuntime(const char* text, int code)
{
    if (ORDAPrivate::kernel) ORDA::ReportWarning(text, code);
}
}

VtBusReport::Function VtBusReport::error = ErrorToRuntime;
VtBusReport::Function VtBusReport::warning = WarningToRuntime;
