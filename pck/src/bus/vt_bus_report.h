#pragma once
// Reports of the bus layer go through the runtime's reports; the
// indirection lets the layer run (and be tested) without an engine bound.
namespace VtBusReport {
using Function = void (*)(const char* text, int code);
// Default to the runtime's error and warning reports, skipped while no
// engine is bound.
extern Function error;
extern Function warning;
inline void Error(const char* text, int code = 0) { error(text, code); }
inline void Warning(const char* text, int code = 0) { warning(text, code); }
}
