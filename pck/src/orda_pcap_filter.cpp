/*
 * Matches dynamic-structure types named ORDApcap_data_t under the full type mask.
 */
#include "orda_pcap_filter.h"

#include "orda_type_codes.h"

constinit ORDATypeFilterBase ORDAFilterPCAPStructure(ORDA::TypeMask, ORDA::DynamicStructure, ORDA::TypeMask,
                                                     "ORDApcap_data_t");
