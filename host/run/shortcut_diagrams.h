#pragma once
// The standard diagrams behind `ordavix-run record`, `replay` and `send`:
// a bus capture into a file, a file replayed onto a bus in time with the
// bus's clock, one frame put on a bus at once. Component names (capture, recorder; player, inject) are what
// `--set NAME.PROPERTY=VALUE` addresses.
#include <string>

#include "diagram_file.h"

namespace ordavix_host {

enum class BusKind { Can, Eth };

// "can" or "eth"; throws ConfigError naming the valid values.
BusKind ParseBusKind(const std::string& text);

// A bus channel (CAN) or interface (Ethernet) captured into outFile: a
// candump log, or a pcap when the name ends in .pcap (CAN); a pcap (Ethernet).
DiagramSpec RecordDiagram(BusKind bus, const std::string& channel, const std::string& outFile);

// inFile replayed onto the channel: a candump log or a SocketCAN pcap (CAN),
// an Ethernet pcap or pcapng (Ethernet). reassemble ("generic", "udp",
// "someip"; empty for the default, generic) chooses how the Ethernet replay
// keeps fragmented datagrams together; CAN takes none.
// `rate` scales the file's time (2: twice as fast); `loops` passes, 0 endless.
DiagramSpec ReplayDiagram(BusKind bus, const std::string& inFile, const std::string& channel,
                          const std::string& reassemble, double rate = 1.0, long loops = 1);

// One CAN frame, in the candump frame syntax (123#DEADBEEF, 123#R,
// 123##1AABB), put at once on the channel: the frame text is checked here,
// so that a mistake ends the command before any bus is opened.
DiagramSpec SendCanDiagram(const std::string& channel, const std::string& frameText);

// The Ethernet frame of a one-packet pcap file put at once on the
// interface. The file must stay until the run ends.
DiagramSpec SendEthDiagram(const std::string& channel, const std::string& pcapFile);

// What `send --bus can` takes, for the messages that refuse a frame text.
extern const char* const SendCanSyntax;

}
