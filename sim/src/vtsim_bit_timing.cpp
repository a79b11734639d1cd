/*
 * Converts between a CAN bit rate and the controller's bit-timing parameters, all bounded by one
 * shared set of limits. ConvertBaudrate searches prescalers for the quanta count nearest the asked
 * rate, then splits the bit around a usual sample point. ConvertBitTiming runs ValidateBitTiming
 * before deriving a rate, and RefuseFdTiming uses ConvertBitTiming on both phases of a CAN FD
 * pair. The status functions return 0 or an error code and write a reason only when why is
 * non-null.
 */
#include "vtsim_bit_timing.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vtsim {
namespace {

// The defaults of BitTimingLimits; every range check here reads them.
const BitTimingLimits kLimits;

}  // namespace

int32_t ConvertBaudrate(uint32_t clockHz, uint32_t baudrate, VTSCanBitTimingParameters* timing, std::string* why)
{
    auto refuse = [&](const std::string& text) {
        if (why) *why = text;
        return static_cast<int32_t>(VTCAN_ERR_BAUDRATE_NOT_POSSIBLE);
    };
    if (clockHz == 0) return refuse("controller clock of 0 Hz");
    if (baudrate == 0) return refuse("bit rate of 0 bit/s");

    // Best candidate: smallest deviation, then smallest prescaler (finest quanta).
    uint32_t bestBrp = 0;
    uint32_t bestQuanta = 0;
    // Starting at 100 % lets any in-range candidate beat it; bestBrp stays 0 when none did.
    double bestDeviation = 1.0;
    // Quanta per bit shrink as the prescaler grows, so once they fall below half a quantum under
    // the minimum, no larger prescaler can round up to it and the loop stops.
    for (uint32_t brp = 1; brp <= kLimits.maxBrp; ++brp) {
        const double quantaExact = static_cast<double>(clockHz) / (static_cast<double>(baudrate) * brp);
        if (quantaExact < kLimits.minQuanta - 0.5) break;
        const auto quanta = static_cast<uint32_t>(std::lround(quantaExact));
        if (quanta < kLimits.minQuanta || quanta > kLimits.maxQuanta) continue;
        const double reached = static_cast<double>(clockHz) / (static_cast<double>(brp) * quanta);
        const double deviation = std::fabs(reached - baudrate) / baudrate;
        // The small margin demands a real improvement, so a tie keeps the smaller prescaler.
        // Example: 80 MHz at 500000 bit/s gives exactly 160 quanta at BRP 1 and ends the search
        // there.
        if (deviation < bestDeviation - 1e-12) {
            bestDeviation = deviation;
            bestBrp = brp;
            bestQuanta = quanta;
            if (deviation == 0.0) break;
        }
    }
    if (bestBrp == 0 || bestDeviation > kMaxBaudrateDeviation) {
        return refuse(std::to_string(baudrate) + " bit/s cannot be reached with a " + std::to_string(clockHz) +
                      " Hz controller clock");
    }

    // Sample point at 87.5 % (80 % above 800 kbit/s), as usual for CAN.
    const double samplePoint = baudrate > 800000 ? 0.80 : 0.875;
    // For 160 quanta at 87.5 %: TSEG2 = 20, TSEG1 = 160 - 1 - 20 = 139, the one quantum being the
    // sync segment.
    auto tseg2 = static_cast<uint32_t>(std::lround(bestQuanta * (1.0 - samplePoint)));
    tseg2 = std::clamp<uint32_t>(tseg2, 1, kLimits.maxTseg2);
    uint32_t tseg1 = bestQuanta - 1 - tseg2;
    // When TSEG1 exceeds its limit, the surplus quanta move to TSEG2 and the sample point moves
    // earlier; 385 quanta give TSEG1 256 and TSEG2 128.
    if (tseg1 > kLimits.maxTseg1) {
        tseg1 = kLimits.maxTseg1;
        tseg2 = bestQuanta - 1 - tseg1;
        if (tseg2 > kLimits.maxTseg2)
            return refuse("no valid segment split for " + std::to_string(baudrate) + " bit/s");
    }
    if (timing) {
        timing->ulBRP = bestBrp;
        timing->ulTSEG1 = tseg1;
        timing->ulTSEG2 = tseg2;
        // SJW takes TSEG2, capped at 16, so it keeps the SJW ≤ TSEG2 rule that ValidateBitTiming
        // checks.
        timing->ulSJW = std::min<uint32_t>(tseg2, 16);
        timing->ulSAM = 0;
    }
    return 0;
}

int32_t ValidateBitTiming(uint32_t clockHz, const VTSCanBitTimingParameters& t, std::string* why)
{
    auto refuse = [&](const std::string& text) {
        if (why) *why = text;
        return static_cast<int32_t>(VTCAN_ERR_INVALID_BIT_TIMING);
    };
    if (clockHz == 0) return refuse("controller clock of 0 Hz");
    if (t.ulBRP < 1 || t.ulBRP > kLimits.maxBrp) return refuse("BRP " + std::to_string(t.ulBRP) + " out of range");
    if (t.ulTSEG1 < 1 || t.ulTSEG1 > kLimits.maxTseg1)
        return refuse("TSEG1 " + std::to_string(t.ulTSEG1) + " out of range");
    if (t.ulTSEG2 < 1 || t.ulTSEG2 > kLimits.maxTseg2)
        return refuse("TSEG2 " + std::to_string(t.ulTSEG2) + " out of range");
    if (t.ulSJW < 1 || t.ulSJW > t.ulTSEG2) return refuse("SJW " + std::to_string(t.ulSJW) + " out of range");
    if (t.ulSAM > 1) return refuse("SAM " + std::to_string(t.ulSAM) + " out of range");
    // With TSEG1 and TSEG2 at least 1, the sum can be as low as 3, so the minimum quanta bound
    // still refuses short bits.
    const uint32_t quanta = 1 + t.ulTSEG1 + t.ulTSEG2;
    if (quanta < kLimits.minQuanta || quanta > kLimits.maxQuanta)
        return refuse(std::to_string(quanta) + " time quanta per bit out of range");
    return 0;
}

int32_t ConvertBitTiming(uint32_t clockHz, const VTSCanBitTimingParameters& t, uint32_t* baudrate, std::string* why)
{
    const int32_t status = ValidateBitTiming(clockHz, t, why);
    if (status != 0) return status;
    // The product is 64-bit, and adding half the divisor rounds to the nearest bit/s: 80 MHz over
    // BRP 1 and 160 quanta gives 500000.
    const uint64_t divisor = static_cast<uint64_t>(t.ulBRP) * (1 + t.ulTSEG1 + t.ulTSEG2);
    if (baudrate) *baudrate = static_cast<uint32_t>((clockHz + divisor / 2) / divisor);
    return 0;
}

std::string RefuseFdTiming(uint32_t clockHz, const VTSCanBitTimingParameters& nominal,
                           const VTSCanBitTimingParameters& data)
{
    uint32_t nominalRate = 0;
    uint32_t dataRate = 0;
    // Statuses are ignored here; an invalid timing leaves its rate at 0.
    ConvertBitTiming(clockHz, nominal, &nominalRate, nullptr);
    ConvertBitTiming(clockHz, data, &dataRate, nullptr);
    if (nominalRate > 1000000)
        return "CAN FD arbitration phase at " + std::to_string(nominalRate) + " bit/s: at most 1000000 bit/s";
    if (dataRate < nominalRate)
        return "CAN FD data phase at " + std::to_string(dataRate) + " bit/s is slower than the arbitration phase at " +
               std::to_string(nominalRate) + " bit/s";
    const std::pair<const char*, const VTSCanBitTimingParameters*> phases[] = {{"arbitration", &nominal},
                                                                               {"data", &data}};
    for (const auto& [phase, t] : phases) {
        const uint32_t quanta = 1 + t->ulTSEG1 + t->ulTSEG2;
        // Integer division truncates: TSEG1 139 of 160 quanta gives 1000 * 140 / 160 = 875 per
        // mille.
        const uint32_t permille = 1000 * (1 + t->ulTSEG1) / quanta;
        if (permille < kMinSamplePointPermille || permille > kMaxSamplePointPermille)
            return std::string("CAN FD ") + phase + " phase sample point at " + std::to_string(permille / 10.0) +
                   " %: a controller samples between " + std::to_string(kMinSamplePointPermille / 10) + " and " +
                   std::to_string(kMaxSamplePointPermille / 10) + " %";
    }
    // An empty string means both phases pass; the checks run in order and only the first failure
    // is reported.
    return std::string();
}

}  // namespace vtsim
