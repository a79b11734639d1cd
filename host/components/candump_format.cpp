/*
 * Reads and writes candump log lines of the form "(SECONDS.MICRO) CHANNEL ID#DATA [R|T]", and
 * wraps them in CandumpReader, which streams lines from a file or from in-memory text.
 * ParseCandumpLine splits a line into whitespace fields and passes them to ParseTimestamp and
 * ParseFrame. ParseFrame picks the FD, remote or classic form from what follows the '#', with
 * ParseData filling the bytes. FormatCandumpLine is the inverse, used by the recorder.
 * CandumpReader::Next skips blank and comment lines and remembers whether a frame has been seen. A
 * bad line before any frame gets GuessFormat's name for what the file is instead of a parse error.
 */
#include "candump_format.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace ordavix_host {

namespace {

// The error classes of the Linux CAN error frame, transmit time-out to error counters.
constexpr std::uint32_t ErrorClassBits = 0x3FFu;

// Empty text or any non-hex character returns false. Callers first limit the text to 3 or 8
// digits, which keeps the shifted value within 32 bits.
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
    // The minimum size of 3 leaves at least one character between the parentheses.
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
    // Limiting seconds to 12 digits bounds the value before it is scaled to microseconds.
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
        // Digits past the sixth are still checked but dropped, which truncates rather than rounds:
        // ".2497139" gives 249713.
        if (i < 6) micro = micro * 10 + (fraction[i] - '0');
    }
    // Short fractions are padded, so "(1.25)" gives 1250000 us.
    for (std::size_t i = fraction.size(); i < 6; ++i) micro *= 10;
    us = seconds * 1000000 + micro;
    // The sign is applied last, so "(-1.5)" gives -1500000.
    if (negative) us = -us;
    return true;
}

bool ParseData(std::string_view text, CanLogFrame& f, std::size_t capacity, std::string& error)
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size();) {
        // Dots between bytes are skipped, so "11.22.33" reads like "112233".
        if (text[i] == '.') {
            ++i;
            continue;
        }
        // An odd digit count fails here, as in "123", whose last digit has no partner.
        if (i + 1 >= text.size() || HexValue(text[i]) < 0 || HexValue(text[i + 1]) < 0) {
            error = "data must be pairs of hex digits";
            return false;
        }
        // The check comes before the store, so at most `capacity` bytes are written into f.data.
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

// The lengths a CAN FD frame's length code can give.
bool IsFdLength(std::size_t n)
{
    // Above 8, only the lengths a length code can express pass; 10, for example, is refused.
    return n <= 8 || n == 12 || n == 16 || n == 20 || n == 24 || n == 32 || n == 48 || n == 64;
}

// The DLC a classic frame of 8 bytes may have sent instead of 8. No record
// type keeps it: the frame plays as 8 bytes, with DLC 8 on the bus.
bool ValidRawDlc(std::string_view digit, std::string& error)
{
    // HexValue returns -1 for a non-hex character, so only the digits 9 to F pass this test.
    if (digit.size() == 1 && HexValue(digit[0]) >= 9) return true;
    error = "a raw DLC (_X) is one hex digit 9 to F";
    return false;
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
    // The digit count, not the value, decides standard or extended: "00000123" is extended
    // identifier 0x123.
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
        // Bits 30 and 31 are flags of the kernel's identifier word, never
        // part of a logged identifier: masking them sent another frame.
        if (value & 0xC0000000u) {
            error = "extended identifier above 1FFFFFFF (20000000 marks an error frame; 40000000 and 80000000 are "
                    "no identifier bits)";
            return false;
        }
        f.extended = true;
        // Bit 29 marks an error frame, whose remaining bits must lie within ErrorClassBits.
        // "20000080" is a bus error frame with id 0x80.
        f.error = (value & 0x20000000u) != 0;
        f.id = value & 0x1FFFFFFFu;
        if (f.error && (f.id & ~ErrorClassBits) != 0) {
            error = "error frame with error class bits the CAN tools do not write (only 000003FF after 20000000)";
            return false;
        }
    }
    std::string_view rest = text.substr(hash + 1);
    // A classic frame of 8 bytes may end in "_X", its raw DLC 9 to F.
    const std::size_t underscore = rest.find('_');
    const bool rawDlc = underscore != std::string_view::npos;
    const std::string_view dlc = rawDlc ? rest.substr(underscore + 1) : std::string_view();
    if (rawDlc) rest = rest.substr(0, underscore);
    // A second '#' marks an FD frame. Its first character is the flags digit (bit 0 BRS, bit 1
    // ESI): "123##1AABB" is an FD frame with BRS and 2 bytes.
    if (!rest.empty() && rest.front() == '#') {
        if (rawDlc) {
            error = "an FD frame has no raw DLC (_X): its length says its length code";
            return false;
        }
        if (rest.size() < 2 || HexValue(rest[1]) < 0) {
            error = "an FD frame needs its flags digit after ##";
            return false;
        }
        const int flags = HexValue(rest[1]);
        f.fd = true;
        f.brs = (flags & 1) != 0;
        f.esi = (flags & 2) != 0;
        if (!ParseData(rest.substr(2), f, 64, error)) return false;
        if (!IsFdLength(f.length)) {
            error =
                "an FD frame carries 0 to 8, 12, 16, 20, 24, 32, 48 or 64 data bytes, not " + std::to_string(f.length);
            return false;
        }
        return true;
    }
    if (!rest.empty() && (rest.front() == 'R' || rest.front() == 'r')) {
        f.remote = true;
        f.length = 0;
        // "R4" requests 4 bytes, and a bare "R" requests 0.
        if (rest.size() == 2 && rest[1] >= '0' && rest[1] <= '8') {
            f.length = static_cast<std::uint8_t>(rest[1] - '0');
        } else if (rest.size() != 1) {
            error = "a remote frame is ID#R or ID#R followed by its length 0-8";
            return false;
        }
        if (rawDlc && f.length != 8) {
            error = "a remote frame takes a raw DLC (_X) only after R8";
            return false;
        }
        // A raw DLC is accepted here only after R8, and only as one digit from 9 to F.
        return !rawDlc || ValidRawDlc(dlc, error);
    }
    // Classic data is limited to 8 bytes.
    if (!ParseData(rest, f, 8, error)) return false;
    if (rawDlc && f.length != 8) {
        error = "a raw DLC (_X) follows 8 data bytes only, not " + std::to_string(f.length);
        return false;
    }
    return !rawDlc || ValidRawDlc(dlc, error);
}

// A log line as candump -l writes it starts with its timestamp.
bool LooksLikeCandump(std::string_view line)
{
    // Only the first non-blank character is checked, so indented logs still count as candump.
    const std::size_t start = line.find_first_not_of(" \t");
    return start != std::string_view::npos && line[start] == '(';
}

// What a file that is no candump log most likely is, from its first line.
std::string GuessFormat(std::string_view line)
{
    auto starts = [&](std::string_view prefix) { return line.substr(0, prefix.size()) == prefix; };
    if (starts("\x1f\x8b")) return "gzip-compressed data (decompress it first)";
    if (starts("\xfd"
               "7zXZ"))
        return "xz-compressed data (decompress it first)";
    if (starts("PK\x03\x04")) return "a zip archive";
    if (starts("\x7f"
               "ELF"))
        return "a program";
    int control = 0;
    for (char c : line) {
        const auto u = static_cast<unsigned char>(c);
        // Tab and carriage return are allowed, so a CRLF or tab-separated text line is not
        // mistaken for binary data.
        if ((u < 0x20 && c != '\t' && c != '\r') || u == 0x7f) ++control;
    }
    if (control > 0) return "binary data";
    const std::size_t start = line.find_first_not_of(" \t");
    const std::string_view text = start == std::string_view::npos ? line : line.substr(start);
    if (!text.empty() && (text.front() == '{' || text.front() == '[')) return "JSON";
    if (!text.empty() && text.front() == '<') return "XML or HTML";
    // candump's screen output: "can0  123   [2]  11 22".
    if (text.find("  [") != std::string_view::npos && text.find(']') != std::string_view::npos)
        return "candump screen output (record a log with candump -l)";
    if (text.find(',') != std::string_view::npos) return "comma-separated values";
    return "text of another format";
}

void AppendHex(std::string& out, unsigned value, int digits)
{
    static const char hex[] = "0123456789ABCDEF";
    // Digits are written most significant first, from the low 4*digits bits only: value 0x1ABC
    // with 3 digits gives "ABC".
    for (int i = digits - 1; i >= 0; --i) out += hex[(value >> (4 * i)) & 0xF];
}

}

std::string Excerpt(std::string_view line)
{
    // Longer lines are cut at 60 bytes, and their full length is added after the excerpt.
    constexpr std::size_t Shown = 60;
    std::string out = "\"";
    for (std::size_t i = 0; i < line.size() && i < Shown; ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        // Quotes and backslashes are escaped, and other non-printable bytes are shown as \xNN, so
        // the excerpt stays one readable line.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    out += '"';
    if (line.size() > Shown) out += "... (" + std::to_string(line.size()) + " bytes)";
    return out;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool ParseCandumpLine(std::string_view line, CanLogFrame& frame, std::string& channel, std::string& error)
{
    // A cleared error lets the caller tell a skipped line (false with no error) from a bad one.
    error.clear();
    std::string_view fields[5];
    int count = 0;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        if (i >= line.size()) break;
        std::size_t end = i;
        while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end]))) ++end;
        // A sixth field fails at once, without scanning the rest of a long line.
        if (count == 5) {
            error = "too many fields: expected (TIME) CHANNEL FRAME [R|T]";
            return false;
        }
        fields[count++] = line.substr(i, end - i);
        i = end;
    }
    // Blank lines, and lines whose first field starts with '#', return false with an empty error,
    // which Next skips.
    if (count == 0 || fields[0].front() == '#') return false;
    if (count < 3 || count > 4) {
        error = "expected (TIME) CHANNEL FRAME [R|T]";
        return false;
    }
    // The frame is reset so that no field from an earlier line carries over into this one.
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
    // The magnitude is built as -(t+1)+1 in unsigned arithmetic, so even the most negative value
    // converts without signed overflow.
    const unsigned long long magnitude =
        t < 0 ? static_cast<unsigned long long>(-(t + 1)) + 1 : static_cast<unsigned long long>(t);
    // Seconds are padded to 10 digits: 1500000 us gives "(0000000001.500000) ".
    std::snprintf(time, sizeof time, "(%s%010llu.%06llu) ", t < 0 ? "-" : "", magnitude / 1000000, magnitude % 1000000);
    out += time;
    out += channel.empty() ? std::string_view("can0") : channel;
    out += ' ';
    // Error frames are always written in the 8-digit form with bit 29 set, the form ParseFrame
    // accepts for them.
    if (f.extended || f.error) AppendHex(out, (f.id & 0x1FFFFFFFu) | (f.error ? 0x20000000u : 0u), 8);
    else AppendHex(out, f.id & 0x7FF, 3);
    out += '#';
    if (f.fd) {
        out += '#';
        AppendHex(out, (f.brs ? 1u : 0u) | (f.esi ? 2u : 0u), 1);
    } else if (f.remote) {
        out += 'R';
        // Length 0 writes a bare "R", which ParseFrame reads back as length 0.
        if (f.length > 0 && f.length <= 8) out += static_cast<char>('0' + f.length);
    }
    // Classic remote frames write no data, while FD frames always write theirs.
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
    // The file is opened in binary mode so line ends are not translated; a trailing CR stays in
    // the line and ParseCandumpLine skips it as whitespace.
    r.m_file = std::fopen(path.c_str(), "rb");
    if (!r.m_file) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    return r;
}

CandumpReader CandumpReader::FromText(std::string text, std::string name)
{
    CandumpReader r;
    r.m_name = std::move(name);
    // Turning each ';' into a line break lets one property string hold several log lines.
    for (char& c : text)
        if (c == ';') c = '\n';
    r.m_text = std::move(text);
    return r;
}

CandumpReader::CandumpReader(CandumpReader&& o) noexcept { *this = std::move(o); }

CandumpReader& CandumpReader::operator=(CandumpReader&& o) noexcept
{
    if (this != &o) {
        // Any handle this reader already held is closed before it takes over o's, and o is left
        // without one, so only one destructor closes each file.
        if (m_file) std::fclose(m_file);
        m_name = std::move(o.m_name);
        m_file = o.m_file;
        o.m_file = nullptr;
        m_text = std::move(o.m_text);
        m_offset = o.m_offset;
        m_line = o.m_line;
        m_sawFrame = o.m_sawFrame;
    }
    return *this;
}

CandumpReader::~CandumpReader()
{
    if (m_file) std::fclose(m_file);
}

bool CandumpReader::NextLine(std::string& line)
{
    line.clear();
    if (m_file) {
        int c = getc_unlocked(m_file);
        if (c == EOF) return false;
        // Bytes up to the line end, at most one past the limit: a file with
        // no line ends is refused after a few KiB, not read whole.
        while (c != EOF && c != '\n' && line.size() <= MaxLineBytes) {
            line += static_cast<char>(c);
            c = getc_unlocked(m_file);
        }
    } else {
        if (m_offset >= m_text.size()) return false;
        std::size_t end = m_text.find('\n', m_offset);
        if (end == std::string::npos) end = m_text.size();
        // The in-memory path also takes at most MaxLineBytes+1 bytes, so the too-long check below
        // fires for both sources alike.
        line.assign(m_text, m_offset, std::min(end - m_offset, MaxLineBytes + 1));
        // At the last line, end+1 passes the text size, and the next call returns false.
        m_offset = end + 1;
    }
    // Blank and comment lines are counted too, so messages name the line's real number.
    ++m_line;
    if (line.size() > MaxLineBytes)
        throw std::runtime_error(m_name + ":" + std::to_string(m_line) + ": a line longer than " +
                                 std::to_string(MaxLineBytes) +
                                 " bytes (a candump line has at most about 200): " + Excerpt(line));
    return true;
}

bool CandumpReader::Next(CanLogFrame& frame)
{
    std::string line;
    while (NextLine(line)) {
        if (ParseCandumpLine(line, frame, m_channel, m_error)) {
            m_sawFrame = true;
            return true;
        }
        // An empty error means a blank or comment line, which is skipped.
        if (m_error.empty()) continue;
        const std::string where = m_name + ":" + std::to_string(m_line) + ": ";
        // Before any good frame, a line that does not start with '(' is treated as another file
        // format and named by GuessFormat; later bad lines report the parse error itself.
        if (!m_sawFrame && !LooksLikeCandump(line))
            throw std::runtime_error(where + "not a candump log, SocketCAN pcap or pcapng: it looks like " +
                                     GuessFormat(line) + ": " + Excerpt(line));
        throw std::runtime_error(where + m_error + ": " + Excerpt(line));
    }
    // getc returns EOF both at the end of the file and on a read error, so ferror tells the two
    // apart.
    if (m_file && std::ferror(m_file)) throw std::runtime_error("cannot read " + m_name + ": " + std::strerror(errno));
    return false;
}

void CandumpReader::Rewind()
{
    // Text sources rewind through m_offset. Clearing m_sawFrame means a bad first line on the next
    // pass gets the format guess again.
    if (m_file) std::rewind(m_file);
    m_sawFrame = false;
    m_offset = 0;
    m_line = 0;
}

}
