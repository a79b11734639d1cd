#include "candump_format.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace ordavix_host {

namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool ParseHex(std::string_view text, std::uint32_t& value)
{
    if (text.empty()) return false;
    value = 0;
    for (char c : text) {
        const int v = HexValue(c);
        if (v < 0) return false;
        value = (value << 4) | static_cast<std::uint32_t>(v);
    }
    return true;
}

bool ParseTimestamp(std::string_view text, ORDATimestamp& us, std::string& error)
{
    if (text.size() < 3 || text.front() != '(' || text.back() != ')') {
        error = "expected a timestamp in parentheses, e.g. (1436509052.249713)";
        return false;
    }
    text = text.substr(1, text.size() - 2);
    bool negative = false;
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    const std::size_t dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    const std::string_view fraction = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    if (whole.empty() || whole.size() > 12) {
        error = "timestamp seconds must be 1 to 12 digits";
        return false;
    }
    ORDATimestamp seconds = 0;
    for (char c : whole) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            error = "timestamp is not a number of seconds";
            return false;
        }
        seconds = seconds * 10 + (c - '0');
    }
    ORDATimestamp micro = 0;
    for (std::size_t i = 0; i < fraction.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(fraction[i]))) {
            error = "timestamp is not a number of seconds";
            return false;
        }
        if (i < 6) micro = micro * 10 + (fraction[i] - '0');
    }
    for (std::size_t i = fraction.size(); i < 6; ++i) micro *= 10;
    us = seconds * 1000000 + micro;
    if (negative) us = -us;
    return true;
}

bool ParseData(std::string_view text, CanLogFrame& f, std::size_t capacity, std::string& error)
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '.') {
            ++i;
            continue;
        }
        if (i + 1 >= text.size() || HexValue(text[i]) < 0 || HexValue(text[i + 1]) < 0) {
            error = "data must be pairs of hex digits";
            return false;
        }
        if (n >= capacity) {
            error = "more than " + std::to_string(capacity) + " data bytes";
            return false;
        }
        f.data[n++] = static_cast<std::uint8_t>(HexValue(text[i]) * 16 + HexValue(text[i + 1]));
        i += 2;
    }
    f.length = static_cast<std::uint8_t>(n);
    return true;
}

bool ParseFrame(std::string_view text, CanLogFrame& f, std::string& error)
{
    const std::size_t hash = text.find('#');
    if (hash == std::string_view::npos) {
        error = "expected ID#DATA";
        return false;
    }
    const std::string_view id = text.substr(0, hash);
    std::uint32_t value = 0;
    if ((id.size() != 3 && id.size() != 8) || !ParseHex(id, value)) {
        error = "identifier must be 3 hex digits (standard) or 8 (extended)";
        return false;
    }
    if (id.size() == 3) {
        if (value > 0x7FF) {
            error = "standard identifier above 7FF";
            return false;
        }
        f.id = value;
    } else {
        f.extended = true;
        f.error = (value & 0x20000000u) != 0;
        f.id = value & 0x1FFFFFFFu;
    }
    std::string_view rest = text.substr(hash + 1);
    if (!rest.empty() && rest.front() == '#') {
        if (rest.size() < 2 || HexValue(rest[1]) < 0) {
            error = "an FD frame needs its flags digit after ##";
            return false;
        }
        const int flags = HexValue(rest[1]);
        f.fd = true;
        f.brs = (flags & 1) != 0;
        f.esi = (flags & 2) != 0;
        return ParseData(rest.substr(2), f, 64, error);
    }
    if (!rest.empty() && (rest.front() == 'R' || rest.front() == 'r')) {
        f.remote = true;
        f.length = 0;
        if (rest.size() == 2 && rest[1] >= '0' && rest[1] <= '8') {
            f.length = static_cast<std::uint8_t>(rest[1] - '0');
        } else if (rest.size() != 1) {
            error = "a remote frame is ID#R or ID#R followed by its length 0-8";
            return false;
        }
        return true;
    }
    return ParseData(rest, f, 8, error);
}

void AppendHex(std::string& out, unsigned value, int digits)
{
    static const char hex[] = "0123456789ABCDEF";
    for (int i = digits - 1; i >= 0; --i) out += hex[(value >> (4 * i)) & 0xF];
}

}

bool ParseCandumpLine(std::string_view line, CanLogFrame& frame, std::string& channel, std::string& error)
{
    error.clear();
    std::string_view fields[5];
    int count = 0;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        if (i >= line.size()) break;
        std::size_t end = i;
        while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end]))) ++end;
        if (count == 5) {
            error = "too many fields: expected (TIME) CHANNEL FRAME [R|T]";
            return false;
        }
        fields[count++] = line.substr(i, end - i);
        i = end;
    }
    if (count == 0 || fields[0].front() == '#') return false;
    if (count < 3 || count > 4) {
        error = "expected (TIME) CHANNEL FRAME [R|T]";
        return false;
    }
    frame = CanLogFrame{};
    if (!ParseTimestamp(fields[0], frame.timestamp, error)) return false;
    channel.assign(fields[1]);
    if (!ParseFrame(fields[2], frame, error)) return false;
    if (count == 4) {
        if (fields[3] == "R" || fields[3] == "r") frame.direction = CanDirection::Received;
        else if (fields[3] == "T" || fields[3] == "t") frame.direction = CanDirection::Transmitted;
        else {
            error = "direction must be R or T";
            return false;
        }
    }
    return true;
}

std::string FormatCandumpLine(const CanLogFrame& f, std::string_view channel)
{
    std::string out;
    out.reserve(64 + 2 * f.length);
    char time[48];
    const ORDATimestamp t = f.timestamp;
    const unsigned long long magnitude =
        t < 0 ? static_cast<unsigned long long>(-(t + 1)) + 1 : static_cast<unsigned long long>(t);
    std::snprintf(time, sizeof time, "(%s%010llu.%06llu) ", t < 0 ? "-" : "", magnitude / 1000000, magnitude % 1000000);
    out += time;
    out += channel.empty() ? std::string_view("can0") : channel;
    out += ' ';
    if (f.extended || f.error) AppendHex(out, (f.id & 0x1FFFFFFFu) | (f.error ? 0x20000000u : 0u), 8);
    else AppendHex(out, f.id & 0x7FF, 3);
    out += '#';
    if (f.fd) {
        out += '#';
        AppendHex(out, (f.brs ? 1u : 0u) | (f.esi ? 2u : 0u), 1);
    } else if (f.remote) {
        out += 'R';
        if (f.length > 0 && f.length <= 8) out += static_cast<char>('0' + f.length);
    }
    if (!f.remote || f.fd)
        for (int k = 0; k < f.length && k < 64; ++k) AppendHex(out, f.data[k], 2);
    if (f.direction == CanDirection::Received) out += " R";
    else if (f.direction == CanDirection::Transmitted) out += " T";
    return out;
}

CandumpReader CandumpReader::OpenFile(const std::string& path)
{
    CandumpReader r;
    r.m_name = path;
    r.m_file = std::fopen(path.c_str(), "rb");
    if (!r.m_file) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    return r;
}

CandumpReader CandumpReader::FromText(std::string text, std::string name)
{
    CandumpReader r;
    r.m_name = std::move(name);
    for (char& c : text)
        if (c == ';') c = '\n';
    r.m_text = std::move(text);
    return r;
}

CandumpReader::CandumpReader(CandumpReader&& o) noexcept { *this = std::move(o); }

CandumpReader& CandumpReader::operator=(CandumpReader&& o) noexcept
{
    if (this != &o) {
        if (m_file) std::fclose(m_file);
        m_name = std::move(o.m_name);
        m_file = o.m_file;
        o.m_file = nullptr;
        std::free(m_buffer);
        m_buffer = o.m_buffer;
        m_capacity = o.m_capacity;
        o.m_buffer = nullptr;
        o.m_capacity = 0;
        m_text = std::move(o.m_text);
        m_offset = o.m_offset;
        m_line = o.m_line;
    }
    return *this;
}

CandumpReader::~CandumpReader()
{
    if (m_file) std::fclose(m_file);
    std::free(m_buffer);
}

bool CandumpReader::NextLine(std::string& line)
{
    line.clear();
    if (m_file) {
        const ssize_t n = getline(&m_buffer, &m_capacity, m_file);
        if (n < 0) return false;
        line.assign(m_buffer, static_cast<std::size_t>(n));
        if (!line.empty() && line.back() == '\n') line.pop_back();
    } else {
        if (m_offset >= m_text.size()) return false;
        std::size_t end = m_text.find('\n', m_offset);
        if (end == std::string::npos) end = m_text.size();
        line.assign(m_text, m_offset, end - m_offset);
        m_offset = end + 1;
    }
    ++m_line;
    return true;
}

bool CandumpReader::Next(CanLogFrame& frame)
{
    std::string line;
    while (NextLine(line)) {
        if (ParseCandumpLine(line, frame, m_channel, m_error)) return true;
        if (!m_error.empty())
            throw std::runtime_error(m_name + ":" + std::to_string(m_line) + ": " + m_error + ": \"" + line + "\"");
    }
    if (m_file && std::ferror(m_file)) throw std::runtime_error("cannot read " + m_name + ": " + std::strerror(errno));
    return false;
}

void CandumpReader::Rewind()
{
    if (m_file) std::rewind(m_file);
    m_offset = 0;
    m_line = 0;
}

}
