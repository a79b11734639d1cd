#pragma once
// The standard diagrams behind `ordavix-run record` and `ordavix-run replay`:
// a bus capture into a file, and a file replayed onto a bus in time with the
// bus's clock. Component names (capture, recorder; player, inject) are what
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

}
