/*
 * Appends text and numbers to the string in stream style. Every numeric operator formats through
 * Printf into a 64-byte stack buffer and passes the result to Append, and each operator returns
 * *this so calls chain. Manipulators change m_fmtflags, which CurrentBase reads on every integer
 * write to pick hex, octal or decimal. The base stays in force until another numeric manipulator
 * replaces it, while floating values and pointers ignore it.
 */
#include "orda_streamed_string.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

ORDAStreamedString::Base ORDAStreamedString::CurrentBase() const
{
    // Hex is tested first, so if both bits were set hex wins.
    if (m_fmtflags & ORDASManip::hex) return Base::Hex;
    if (m_fmtflags & ORDASManip::oct) return Base::Oct;
    return Base::Dec;
}

ORDAStreamedString& ORDAStreamedString::Printf(const char* fmt, ...)
{
    // Large enough for any number or pointer these operators print.
    char tmp[64];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(tmp, sizeof tmp, fmt, ap);
    va_end(ap);
    // A negative return (encoding error) appends nothing. Output longer than 63 characters is cut
    // to the 63 that vsnprintf wrote, without the terminating zero.
    if (n > 0) Append(tmp, n < static_cast<int>(sizeof tmp) ? n : static_cast<int>(sizeof tmp) - 1);
    return *this;
}

ORDAStreamedString& ORDAStreamedString::operator<<(ORDASManip::Manip m)
{
    switch (m) {
    case ORDASManip::endl: Append("\n", 1); break;
    // ends writes nothing and leaves the flags alone.
    case ORDASManip::ends: break;
    default:
        // Only the numeric bits are replaced and the other flag bits keep their values, e.g. hex
        // followed by oct leaves only oct set.
        m_fmtflags =
            (m_fmtflags & ~static_cast<unsigned int>(ORDASManip::S_NUMERIC_MASK)) | (m & ORDASManip::S_NUMERIC_MASK);
        break;
    }
    return *this;
}

ORDAStreamedString& ORDAStreamedString::operator<<(const char* s)
{
    // A null pointer appends nothing.
    if (s) Append(s, static_cast<int>(std::strlen(s)));
    return *this;
}

ORDAStreamedString& ORDAStreamedString::operator<<(char c)
{
    Append(&c, 1);
    return *this;
}

ORDAStreamedString& ORDAStreamedString::operator<<(const ORDAStackedString<40>& s)
{
    // Stops at an embedded zero byte as well as at the length.
    Append(s.str, static_cast<int>(strnlen(s.str, static_cast<size_t>(s.l))));
    return *this;
}

ORDAStreamedString& ORDAStreamedString::operator<<(short v)
{
    switch (CurrentBase()) {
    // The cast to unsigned short first keeps the sign from widening, so -1 prints "ffff" rather
    // than "ffffffff".
    case Base::Hex: return Printf("%x", static_cast<unsigned int>(static_cast<unsigned short>(v)));
    case Base::Oct: return Printf("%o", static_cast<unsigned int>(static_cast<unsigned short>(v)));
    default: return Printf("%d", static_cast<int>(v));
    }
}

// Widened to unsigned int, so it takes that overload's formats.
ORDAStreamedString& ORDAStreamedString::operator<<(unsigned short v) { return *this << static_cast<unsigned int>(v); }

ORDAStreamedString& ORDAStreamedString::operator<<(int v)
{
    switch (CurrentBase()) {
    // Negative values print as their unsigned two's complement bits, e.g. -1 gives "ffffffff" for
    // a 32-bit int.
    case Base::Hex: return Printf("%x", static_cast<unsigned int>(v));
    case Base::Oct: return Printf("%o", static_cast<unsigned int>(v));
    default: return Printf("%d", v);
    }
}

ORDAStreamedString& ORDAStreamedString::operator<<(unsigned int v)
{
    switch (CurrentBase()) {
    case Base::Hex: return Printf("%x", v);
    case Base::Oct: return Printf("%o", v);
    default: return Printf("%u", v);
    }
}

ORDAStreamedString& ORDAStreamedString::operator<<(long v)
{
    switch (CurrentBase()) {
    case Base::Hex: return Printf("%lx", static_cast<unsigned long>(v));
    case Base::Oct: return Printf("%lo", static_cast<unsigned long>(v));
    default: return Printf("%ld", v);
    }
}

ORDAStreamedString& ORDAStreamedString::operator<<(unsigned long v)
{
    switch (CurrentBase()) {
    case Base::Hex: return Printf("%lx", v);
    case Base::Oct: return Printf("%lo", v);
    default: return Printf("%lu", v);
    }
}

ORDAStreamedString& ORDAStreamedString::operator<<(long long v)
{
    switch (CurrentBase()) {
    case Base::Hex: return Printf("%llx", static_cast<unsigned long long>(v));
    case Base::Oct: return Printf("%llo", static_cast<unsigned long long>(v));
    default: return Printf("%lld", v);
    }
}

ORDAStreamedString& ORDAStreamedString::operator<<(unsigned long long v)
{
    switch (CurrentBase()) {
    case Base::Hex: return Printf("%llx", v);
    case Base::Oct: return Printf("%llo", v);
    default: return Printf("%llu", v);
    }
}

// Ten significant digits let the float's exact value show through, so 0.1f prints as 0.1000000015.
ORDAStreamedString& ORDAStreamedString::operator<<(float v) { return Printf("%.10g", static_cast<double>(v)); }

ORDAStreamedString& ORDAStreamedString::operator<<(double v) { return Printf("%.10g", v); }

ORDAStreamedString& ORDAStreamedString::operator<<(const void* p) { return Printf("%p", p); }

// Goes through the const char* overload, so the base does not apply.
ORDAStreamedString& ORDAStreamedString::operator<<(bool v) { return *this << (v ? "true" : "false"); }

ORDAStreamedString& ORDAStreamedString::operator<<(std::nullptr_t)
{
    // Prints whatever the C library's %p gives for a null pointer.
    return Printf("%p", static_cast<const void*>(nullptr));
}
