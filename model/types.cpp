/*
 * Turns order status and order type ordinals into their enumerator names, and does the string work
 * for joined keys, padded sequence numbers and timestamps. The status lookup indexes a dense
 * table, while the type lookup searches a sparse one and makes up names for its gaps. The
 * three-part key is built on the two-part key, so both trim and separate alike. No state is kept
 * between calls, but both name tables must be kept in step with the enumerations by hand.
 */
#include "model/types.h"

#include <array>

#include "platform/numtext.h"
#include "platform/text.h"

namespace ruvo {

// A name's position is its ordinal, so the table must follow the order of TOrderStatus. One name
// too many does not compile; one too few does, and leaves an empty entry at the end.
std::string_view OrderStatusName(unsigned ordinal) {
    static constexpr std::array<std::string_view, kOrderStatusCount> kNames = {
        "osIllegal", "osQueued", "osSent", "osWorking", "osRejected", "osCancelled",
        "osBalCancelled", "osPart", "osUnabled", "osBalUnabled", "osFilled",
        "osCancelPending", "osAmendPending", "osORPIFilled", "osORPIPart", "osHeldOrder",
        "osCancHeldOrder", "osPartRejected", "osParked", "osCancelParked", "osTransferred",
    };
    // Ordinal 20 gives "osTransferred" and 21 an empty view. The names are literals, so the
    // returned view stays valid.
    return ordinal < kNames.size() ? kNames[ordinal] : std::string_view{};
}

std::string OrderTypeName(unsigned ordinal) {
    // The value is stored beside the name because the ordinals have gaps, such as 30 and 34 to 39,
    // so position cannot stand for the ordinal here.
    struct Named {
        uint16_t value;
        const char* name;
    };
    static constexpr Named kNamed[] = {
        {0, "otIllegal"}, {1, "otMarket"}, {2, "otLimit"}, {3, "otLimitFAK"}, {4, "otLimitFOK"},
        {5, "otStop"}, {6, "otSyntheticStop"}, {7, "otSyntheticStopLimit"}, {8, "otMIT"},
        {9, "otSyntheticMIT"}, {10, "otMarketFOK"}, {11, "otMOO"}, {12, "otIOC"},
        {13, "otStopRise"}, {14, "otStopFall"}, {15, "otRFQ"}, {16, "otStopLimit"},
        {17, "otLimitAtOpen"}, {18, "otMLM"}, {19, "otSyntheticMLM"}, {20, "otGIS"},
        {21, "otGNS"}, {22, "otStrategyRUVO"}, {23, "otStrategyCreator"}, {24, "otFXRFQ"},
        {25, "otAggregateOrder"}, {26, "otCustomerRequest"}, {27, "otStopVokra"},
        {28, "otStopLimitVokra"}, {29, "otMitVokra"}, {31, "otCloseLimit"},
        {32, "otCloseMarket"}, {33, "otFunari"}, {40, "otGisam"}, {41, "otGispm"},
        {42, "otCrossing"}, {43, "otBasis"}, {44, "otBlock"}, {45, "otAgainstActual"},
        {46, "otCrossingFAK"}, {47, "otRFQi"}, {48, "otRFQt"}, {50, "otGTCStopLimit"},
        {51, "otGTCLimit"}, {52, "otGTCStop"}, {53, "otGTDStopLimit"}, {54, "otGTDLimit"},
        {55, "otGTDStop"}, {56, "otAtOpenGTC"}, {57, "otAtOpenGTD"}, {70, "otGTCStopVokra"},
        {71, "otGTDStopVokra"}, {72, "otGTCStopLimitVokra"}, {73, "otGTDStopLimitVokra"},
        {74, "otTimedVokra"}, {75, "otTimedLimitVokra"}, {76, "otTimedMooVokra"},
        {77, "otTimedMocVokra"}, {78, "otTimedStopVokra"}, {90, "otSETSRepenter"},
        {91, "otSETSRepcancel"}, {92, "otSETSRepprerel"}, {93, "otSETSSectDel"},
        {94, "otSETSInstDel"}, {95, "otSETSCurDel"}, {101, "otMarketFAK"},
        {102, "otStopLimitFAK"}, {103, "otMarketAllOrNone"}, {104, "otMarketOnClose"},
        {105, "otLimitAllOrNone"}, {106, "otLimitOnOpen"}, {107, "otLimitOnClose"},
        {108, "otStopAllOrNone"}, {109, "otStopOnOpen"}, {110, "otStopOnClose"},
        {111, "otStopLimitAllOrNone"}, {112, "otStopLimitOnOpen"}, {113, "otStopLimitOnClose"},
        {114, "otLimitOrBetter"}, {115, "otLimitOrBetterAllOrNone"}, {116, "otLimitOrBetterFAK"},
        {117, "otLimitOrBetteronOpen"}, {118, "otLimitOrBetterOnClose"}, {119, "otCabinet"},
        {120, "otCabinetAllOrNone"}, {121, "otMarketToLimit"}, {122, "otMarketToLimitAllOrNone"},
        {123, "otMarketToLimitFOK"}, {124, "otMarketToLimitFAK"}, {125, "otMarketToLimitOnOpen"},
        {126, "otMarketToLimitOnClose"}, {127, "otMarketOnEndSession"}, {128, "otStopFOK"},
        {129, "otStopFAK"}, {130, "otIceberg"}, {131, "otGhost"}, {133, "otTrStop"},
        {134, "otProtect"}, {135, "otOCO"}, {136, "otOCOLimit"},
        {137, "otLimitPassiveToAgressive"}, {138, "otLimitPassive"}, {139, "otLimitBestOnly"},
        {140, "otLimitFaS"}, {141, "otLimitFaSA"},
    };
    // Must come before the search, or 501 would fall through to the made-up name "ot501".
    if (ordinal > kOrderTypeLast) return {};
    for (const Named& n : kNamed) {
        if (n.value == ordinal) return n.name;
    }
    return "ot" + platform::FormatInt(ordinal);
}

// The separator is added even for an empty part, so ("A", "") and ("", "A") give different keys.
std::string JoinKey(std::string_view first, std::string_view second) {
    std::string key(platform::Trim(first));
    key += kKeySeparator;
    key += platform::Trim(second);
    return key;
}

std::string JoinKey(std::string_view first, std::string_view second, std::string_view third) {
    std::string key = JoinKey(first, second);
    key += kKeySeparator;
    key += platform::Trim(third);
    return key;
}

// Ten zeros in front make the text at least 10 characters long, so the subtraction cannot wrap.
// "42" becomes 12 characters and is cut from position 2 to "0000000042"; empty text gives ten
// zeros, and a longer number keeps only its last 10 characters.
std::string SequenceKey(std::string_view number) {
    const std::string padded = "0000000000" + std::string(platform::Trim(number));
    return padded.substr(padded.size() - 10);
}

DateAndTime SplitDateTime(std::string_view dateTime) {
    DateAndTime parts;
    parts.date = std::string(dateTime.substr(0, 8));
    // substr throws when its start lies past the end, so a text shorter than 8 needs this check;
    // its time stays empty. Characters after the 14th are dropped.
    if (dateTime.size() > 8) parts.time = std::string(dateTime.substr(8, 6));
    return parts;
}

}  // namespace ruvo
