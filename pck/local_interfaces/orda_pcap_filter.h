#pragma once
// The type filter of PCAP samples, for the inputs that read them: type
// code exactly DynamicStructure, type name matching "ORDApcap_data_t".
#include "orda_type_filter.h"

extern ORDATypeFilterBase ORDAFilterPCAPStructure;
inline ORDATypeFilterBase& FilterOrdaPcapDataT = ORDAFilterPCAPStructure;
