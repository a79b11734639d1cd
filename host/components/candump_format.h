#pragma once
// The text CAN log format of the Linux CAN tools, one frame a line:
//   (1436509052.249713) can0 123#11223344 [R|T]
// "ID#DATA" classic, "ID#R[len]" remote, "ID##<flags>DATA" FD with the
// flags nibble (1 bit-rate switch, 2 error state indicator). A classic
// frame of 8 bytes (data or "R8") may end in "_X", the DLC 9 to F it was
// sent with: read as 8 bytes, the DLC itself is not kept, as no CAN record
// holds it (a replay sends DLC 8), and never written. Three hex
// digits make a standard identifier, eight an extended one (bit 29 of an
// extended identifier marks an error frame). The optional last field
// tells the direction: R received, T transmitted.
#include <cstdio>
#include <string>
#include <string_view>

#include "can_log_frame.h"

namespace ordavix_host {

// Parses one line. Returns false with `error` saying what is wrong; a line
// that is empty or a comment ('#' first) returns false with `error` empty.
bool ParseCandumpLine(std::string_view line, CanLogFrame& frame, std::string& channel, std::string& error);
// The line for the frame, without the line end. The direction field is
// written only when the frame's direction is known.
std::string FormatCandumpLine(const CanLogFrame& frame, std::string_view channel);
// The value of a hex digit, -1 for any other character.
int HexValue(char c);
// The start of a line, quoted, with every byte that is not printable ASCII
// escaped: what a message may show of a bad file.
std::string Excerpt(std::string_view line);

// Reads frames from a candump log file (or from text given in memory).
class CandumpReader {
public:
    // Throws std::runtime_error naming the file when it cannot be opened.
    static CandumpReader OpenFile(const std::string& path);
    // Lines separated by new lines or ';'.
    static CandumpReader FromText(std::string text, std::string name);
    CandumpReader(CandumpReader&&) noexcept;
    CandumpReader& operator=(CandumpReader&&) noexcept;
    ~CandumpReader();

    // Longer lines are refused without reading them whole.
    static constexpr std::size_t MaxLineBytes = 4096;

    // False at the end; throws std::runtime_error "NAME:LINE: what" on a bad
    // line, or one longer than MaxLineBytes.
    bool Next(CanLogFrame& frame);
    void Rewind();
    const std::string& Name() const { return m_name; }

private:
    CandumpReader() = default;
    bool NextLine(std::string& line);
    std::string m_name;
    std::FILE* m_file = nullptr;
    std::string m_text;
    std::size_t m_offset = 0;
    long m_line = 0;
    bool m_sawFrame = false;
    std::string m_channel;
    std::string m_error;
};

}
