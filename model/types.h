// Enumerations shared across the library. Their ordinals are part of the external
// interface (records, events, cache files): never renumber them.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

namespace ruvo {

// The highest ordinal that the stream form of an enumeration may carry: an
// enumeration whose named values end before its underlying type does says so, and a
// cache file with a larger ordinal is refused instead of making a value no code knows.
template <class E>
inline constexpr int64_t kOrdinalLimit = std::numeric_limits<std::underlying_type_t<E>>::max();

enum TOrderStatus : uint8_t {
    osIllegal = 0, osQueued = 1, osSent = 2, osWorking = 3, osRejected = 4, osCancelled = 5,
    osBalCancelled = 6, osPart = 7, osUnabled = 8, osBalUnabled = 9, osFilled = 10,
    osCancelPending = 11, osAmendPending = 12, osORPIFilled = 13, osORPIPart = 14,
    osHeldOrder = 15, osCancHeldOrder = 16, osPartRejected = 17, osParked = 18,
    osCancelParked = 19, osTransferred = 20,
};
inline constexpr int kOrderStatusCount = 21;
template <>
inline constexpr int64_t kOrdinalLimit<TOrderStatus> = kOrderStatusCount - 1;

// Held in 16 bits; every value from 0 to 500 is a type, most of them reserved.
enum TOrderTypes : uint16_t {
    otIllegal = 0, otMarket = 1, otLimit = 2, otLimitFAK = 3, otLimitFOK = 4, otStop = 5,
    otSyntheticStop = 6, otSyntheticStopLimit = 7, otMIT = 8, otSyntheticMIT = 9,
    otMarketFOK = 10, otMOO = 11, otIOC = 12, otStopRise = 13, otStopFall = 14, otRFQ = 15,
    otStopLimit = 16, otLimitAtOpen = 17, otMLM = 18, otSyntheticMLM = 19, otGIS = 20,
    otGNS = 21, otStrategyRUVO = 22, otStrategyCreator = 23, otFXRFQ = 24,
    otAggregateOrder = 25, otCustomerRequest = 26, otStopVokra = 27, otStopLimitVokra = 28,
    otMitVokra = 29, otCloseLimit = 31, otCloseMarket = 32, otFunari = 33, otGisam = 40,
    otGispm = 41, otCrossing = 42, otBasis = 43, otBlock = 44, otAgainstActual = 45,
    otCrossingFAK = 46, otRFQi = 47, otRFQt = 48, otGTCStopLimit = 50, otGTCLimit = 51,
    otGTCStop = 52, otGTDStopLimit = 53, otGTDLimit = 54, otGTDStop = 55, otAtOpenGTC = 56,
    otAtOpenGTD = 57, otGTCStopVokra = 70, otGTDStopVokra = 71, otGTCStopLimitVokra = 72,
    otGTDStopLimitVokra = 73, otTimedVokra = 74, otTimedLimitVokra = 75,
    otTimedMooVokra = 76, otTimedMocVokra = 77, otTimedStopVokra = 78, otSETSRepenter = 90,
    otSETSRepcancel = 91, otSETSRepprerel = 92, otSETSSectDel = 93, otSETSInstDel = 94,
    otSETSCurDel = 95, otMarketFAK = 101, otStopLimitFAK = 102, otMarketAllOrNone = 103,
    otMarketOnClose = 104, otLimitAllOrNone = 105, otLimitOnOpen = 106, otLimitOnClose = 107,
    otStopAllOrNone = 108, otStopOnOpen = 109, otStopOnClose = 110,
    otStopLimitAllOrNone = 111, otStopLimitOnOpen = 112, otStopLimitOnClose = 113,
    otLimitOrBetter = 114, otLimitOrBetterAllOrNone = 115, otLimitOrBetterFAK = 116,
    otLimitOrBetteronOpen = 117, otLimitOrBetterOnClose = 118, otCabinet = 119,
    otCabinetAllOrNone = 120, otMarketToLimit = 121, otMarketToLimitAllOrNone = 122,
    otMarketToLimitFOK = 123, otMarketToLimitFAK = 124, otMarketToLimitOnOpen = 125,
    otMarketToLimitOnClose = 126, otMarketOnEndSession = 127, otStopFOK = 128,
    otStopFAK = 129, otIceberg = 130, otGhost = 131, otTrStop = 133, otProtect = 134,
    otOCO = 135, otOCOLimit = 136, otLimitPassiveToAgressive = 137, otLimitPassive = 138,
    otLimitBestOnly = 139, otLimitFaS = 140, otLimitFaSA = 141,
};
inline constexpr int kOrderTypeLast = 500;

enum class TPurchase : uint8_t { Illegal = 0, Buy = 1, Sell = 2, TwoSided = 3, Cross = 4 };
template <>
inline constexpr int64_t kOrdinalLimit<TPurchase> = 4;

enum TFillType : uint8_t {
    fltpIllegal = 0, fltpFILL = 1, fltpEXTERNAL = 2, fltpNETTED = 3, fltpUNDEFINED = 4,
    fltpRETAINED = 5,
};

enum TFillStatus : uint8_t { flIllegal = 0, flNORMAL = 1, flORPI = 2 };

enum TAlert : uint8_t { alNormal = 0, alAlert = 1, alIllegal = 2, alSuppress = 3 };

enum TAlertStatus : uint8_t { altPending = 0, altCleared = 1 };

enum TStrategyCreator : uint8_t { scNone = 0, scRUVO = 1, scStrategyCreator = 2 };

enum TPriceSource : uint8_t { psHost = 0, psPriceFeed = 1 };

enum class TSocketState : uint8_t {
    InvalidState = 0, Opened = 1, Bound = 2, Connecting = 3, Connected = 4, Accepting = 5,
    Listening = 6, Closed = 7,
};

// Names for traces and dumps. An ordinal outside the type's range (say, from a
// damaged file) gives "" rather than indexing past a table.
std::string_view OrderStatusName(unsigned ordinal);
// "otMarket" for named types, "ot30" for reserved ones, "" beyond 500.
std::string OrderTypeName(unsigned ordinal);

// Keys: compound parts are trimmed and joined with the byte 1.
inline constexpr char kKeySeparator = '\x01';
std::string JoinKey(std::string_view first, std::string_view second);
std::string JoinKey(std::string_view first, std::string_view second, std::string_view third);
// A sequence number as a key: the trimmed text left-padded with zeros to 10
// characters (the last 10 characters of "0000000000" + the text).
std::string SequenceKey(std::string_view number);

// "yyyymmddhhnnss" into its date (characters 1 to 8) and time (9 to 14).
struct DateAndTime {
    std::string date;
    std::string time;
};
DateAndTime SplitDateTime(std::string_view dateTime);

}  // namespace ruvo
