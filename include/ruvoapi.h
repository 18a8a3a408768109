/* RUVOAPI: the client library of the trading platform.
 *
 * Every export returns a result code (RV_SUCCESS and the RV_ERR_ codes below)
 * unless stated. Texts cross as zero-terminated 8-bit (Windows-1252) characters in
 * fields of fixed capacity; records are packed. Call rvInitialise first and
 * rvGetErrorMessage for the text of a code. */
#ifndef RUVOAPI_H
#define RUVOAPI_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define RV_CALL __stdcall
#else
#define RV_CALL
#endif

#if defined(_WIN32)
#define RV_API __declspec(dllimport)
#elif defined(RUVO_BUILDING_LIBRARY)
#define RV_API __attribute__((visibility("default")))
#else
#define RV_API
#endif

#ifdef __cplusplus
#define RV_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
extern "C" {
#else
#define RV_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* Result codes. */
enum {
    RV_SUCCESS = 0,
    RV_ERR_NOT_INITIALISED = 1,
    RV_ERR_CALLBACKS_NOT_SET = 2,
    RV_ERR_UNKNOWN_CALLBACK = 3,
    RV_ERR_NOT_LOGGED_ON = 4,
    RV_ERR_OLD_PASSWORD = 5,
    RV_ERR_BLANK_PASSWORD = 6,
    RV_ERR_NOT_ENABLED = 7,
    RV_ERR_INVALID_INDEX = 8,
    RV_ERR_TRADER_NOT_FOUND = 9,
    RV_ERR_NO_DATA = 10,
    RV_ERR_GENERIC = 11,
    RV_ERR_VERSION_MISMATCH = 13,
    RV_ERR_NO_ROOM_FOR_REPORT = 16,
    RV_ERR_UNKNOWN_CURRENCY = 19,
    RV_ERR_NO_MATCHING_REPORT = 20,
    RV_ERR_UNKNOWN_ORDER_TYPE = 21,
    RV_ERR_UNKNOWN_CONTRACT = 22,
    RV_ERR_UNKNOWN_COMMODITY = 23,
    RV_ERR_PRICE_REQUIRED = 24,
    RV_ERR_INVALID_ORDER_ID = 25,
    RV_ERR_INVALID_ORDER_STATE = 26,
    RV_ERR_INVALID_PRICE = 27,
    RV_ERR_INVALID_LOTS = 29,
    RV_ERR_AMEND_NOT_ENABLED = 30,
    RV_ERR_QUERY_NOT_ENABLED = 31,
    RV_ERR_UNKNOWN_EXCHANGE = 32,
    RV_ERR_VIEW_ONLY_ACCOUNT = 34,
    RV_ERR_HOST_LINK_DOWN = 35,
    RV_ERR_PRICE_LINK_DOWN = 36,
    RV_ERR_UNKNOWN_STRATEGY_LEG = 38,
    RV_ERR_ORDER_TYPE_NOT_ALLOWED = 39,
    RV_ERR_NO_ORDER_ID = 40,
    RV_ERR_DIFFERENT_MARKETS = 41,
    RV_ERR_DIFFERENT_ORDER_TYPES = 42,
    RV_ERR_INVALID_PARENT = 45,
    RV_ERR_NOT_AGGREGATE = 46,
    RV_ERR_ORDER_DEFERRED = 47,
    RV_ERR_NO_PERMISSION = 48,
    RV_ERR_UNEXPECTED = 99
};

/* Environment letters for rvInitialise. */
#define RV_ENV_LIVE 'C'
#define RV_ENV_LIVE_G 'G'
#define RV_ENV_TEST 'T'
#define RV_ENV_TEST_G 'g'

/* The interface version this header describes; pass it to rvInitialise. */
#define RV_INTERFACE_VERSION "v2.8.3"

/* rvGetAPIBuildVersion writes at most this many bytes, the terminating zero included. */
#define RV_BUILD_VERSION_MAX 64

/* Debug options of rvEnable and rvDisable. */
#define RV_DEBUG_DEBUGGING 1
#define RV_DEBUG_HOST_LOG 2
#define RV_DEBUG_PRICE_FEED_LOG 4
#define RV_DEBUG_DOM_LOG 8
#define RV_DEBUG_ORDER_LOG 16
#define RV_DEBUG_FLUSH_BUG_BUSTER 32
#define RV_DEBUG_TRACE_APP_CALLS 64
#define RV_DEBUG_DEBUG_DEBUGGING 128

/* Initialisation and diagnostics. */
RV_API int32_t RV_CALL rvInitialise(char Environment, const char* APIVersion,
                                    const char* ApplicationID, const char* ApplicationVersion,
                                    uint8_t InitReset);
RV_API void RV_CALL rvSetClientPath(const char* Path);
RV_API const char* RV_CALL rvGetErrorMessage(int32_t Code);
/* The price NumTicks ticks (negative: downwards) away from Price. TicksPerPoint 1,
 * 10, 100, ... (or below 1): a decimal price, Price + NumTicks x TickSize. 128: the
 * digits after the point are two digits of 32nds and a quarter digit 2, 5 or 7
 * (97.162 is 97 and 16 1/4 32nds; TickSize not used). 800: a point of 400 units, the
 * first digit after the point counting 40, the second 4, the rest in units of
 * TickSize x 100. Any other TicksPerPoint: points and ticks (97.16 in 32nds is 97
 * 16/32). These 128 and 800 forms are this function's own: the library reads the
 * prices a host sends in those notations its own way (800 there counts the digits
 * after the point in eighths, 99.122 being 99 + 122.5/800), and the two are kept
 * apart. The digits are read from the price's decimal text; outside a notation's
 * domain (no whole ticks per point, a TickSize of 0 for 800, a non-finite Price or
 * TickSize) Price comes back unchanged. Needs no rvInitialise; any thread. */
RV_API double RV_CALL rvPriceStep(double Price, double TickSize, int32_t NumTicks, int32_t TicksPerPoint);
RV_API int32_t RV_CALL rvDumpLastError(void);
RV_API int32_t RV_CALL rvGetAPIBuildVersion(char* Buffer);

/* Debug options and free text in the trace log. */
RV_API void RV_CALL rvEnable(int32_t Flags);
RV_API int32_t RV_CALL rvDisable(int32_t Flags);
RV_API void RV_CALL rvLogString(const char* Text);

/* Settings. Each answers RV_ERR_NOT_INITIALISED without rvInitialise and brings
 * its value into range: reconnect periods at least 5 s; handshake intervals 0 to
 * 900 s with time-outs of at least twice the interval and at most 1800 s (a
 * negative time-out switches it off); failure delays 0 to 3600 s; price age 0 to
 * 255. Flags: 'Y' sets, anything else clears. TLS, Quellor and the market-data token
 * take effect only before rvReady (or after rvDisconnect). */
RV_API int32_t RV_CALL rvSetHostReconnect(int32_t Seconds);
RV_API int32_t RV_CALL rvSetPriceReconnect(int32_t Seconds);
RV_API int32_t RV_CALL rvSetPriceAgeCounter(int32_t Count);
RV_API int32_t RV_CALL rvSetHandShakePeriod(int32_t Seconds);
RV_API int32_t RV_CALL rvSetHostHandShake(int32_t Interval, int32_t TimeOut);
RV_API int32_t RV_CALL rvSetPriceHandShake(int32_t Interval, int32_t TimeOut);
RV_API int32_t RV_CALL rvSetOrderCancelFailureDelay(int32_t Seconds);
RV_API int32_t RV_CALL rvSetOrderSentFailureDelay(int32_t Seconds);
RV_API int32_t RV_CALL rvSetOrderQueuedFailureDelay(int32_t Seconds);
RV_API int32_t RV_CALL rvSetMemoryWarning(int32_t Percent);
RV_API int32_t RV_CALL rvSetInternetUser(char Flag);
RV_API int32_t RV_CALL rvNotifyAllMessages(char Flag);
RV_API int32_t RV_CALL rvOMIEnabled(char Flag);
RV_API int32_t RV_CALL rvSetSSL(char Flag);
RV_API int32_t RV_CALL rvSetQuellor(char Flag);
RV_API int32_t RV_CALL rvSetSSLCertificateName(const char* Name); /* capacity 51 */
RV_API int32_t RV_CALL rvSetSSLClientAuthName(const char* Name);  /* capacity 51 */
RV_API int32_t RV_CALL rvSetMDSToken(const char* Token);
/* The letter of the classic host frames' compression; nothing without rvInitialise. */
RV_API void RV_CALL rvSetEncryptionCode(char Code);
/* RV_SUCCESS on a Quellor host, RV_ERR_NOT_ENABLED on a classic one. */
RV_API int32_t RV_CALL rvQuellorEnabled(void);
/* 'Y' or 'N'; 'N' before rvInitialise. */
RV_API char RV_CALL rvZephyrnelEnabled(void);

/* The links. Each new address comes first in its list (texts cut to 50) and is
 * tried first. rvReady answers RV_ERR_NOT_INITIALISED, 13 on an interface-version
 * mismatch, 2 while the procedures for events 1, 3 and 6 are not all registered,
 * 99 when a link has no address (the other link's connection stays); the host link
 * then connects on the next second, the price link after the download. A second
 * rvReady leaves a link that is up as it is. rvDisconnect closes both links and
 * forgets their addresses, without a logoff. */
RV_API int32_t RV_CALL rvSetHostAddress(const char* Address, const char* Port);
RV_API int32_t RV_CALL rvSetPriceAddress(const char* Address, const char* Port);
RV_API int32_t RV_CALL rvReady(void);
RV_API int32_t RV_CALL rvDisconnect(void);

/* Events. The library calls the application's procedures on its one callback
 * thread, one at a time and in the order the events were raised. Events 3, 6, 7,
 * 18 and 30 carry no record: their procedure takes no argument. Every other
 * procedure receives a pointer to the event's record, valid only during the call;
 * the bytes after the record, up to RV_EVENT_DATA_SIZE, are zero. */
enum {
    RV_EVENT_HOST_LINK_STATE = 1,
    RV_EVENT_PRICE_LINK_STATE = 2,
    RV_EVENT_LOGON_STATUS = 3,
    RV_EVENT_MESSAGE = 4,
    RV_EVENT_ORDER = 5,
    RV_EVENT_FORCED_LOGOUT = 6,
    RV_EVENT_DATA_DOWNLOAD_COMPLETE = 7,
    RV_EVENT_PRICE_UPDATE = 8,
    RV_EVENT_FILL = 9,
    RV_EVENT_STATUS_CHANGE = 10,
    RV_EVENT_CONTRACT_ADDED = 11,
    RV_EVENT_CONTRACT_DELETED = 12,
    RV_EVENT_EXCHANGE_RATE = 13,
    RV_EVENT_CONNECTIVITY_STATUS = 14,
    RV_EVENT_ORDER_CANCEL_FAILURE = 15,
    RV_EVENT_AT_BEST_UPDATE = 16,
    RV_EVENT_TICKER_UPDATE = 17,
    RV_EVENT_MEMORY_WARNING = 18,
    RV_EVENT_SUBSCRIBER_DEPTH_UPDATE = 19,
    RV_EVENT_DOM_UPDATE = 21,
    RV_EVENT_SETTLEMENT = 22,
    RV_EVENT_STRATEGY_CREATE_SUCCESS = 23,
    RV_EVENT_STRATEGY_CREATE_FAILURE = 24,
    RV_EVENT_AMEND_FAILURE = 25,
    RV_EVENT_GENERIC_PRICE_UPDATE = 26,
    RV_EVENT_BLANK_PRICES = 27,
    RV_EVENT_ORDER_SENT_FAILURE = 28,
    RV_EVENT_ORDER_QUEUED_FAILURE = 29,
    RV_EVENT_ORDER_BOOK_RESET = 30
};

/* Capacity of an event's data: no record is larger. */
#define RV_EVENT_DATA_SIZE 501

/* Link states of events 1 and 2. */
enum {
    RV_LINK_OPENED = 1,
    RV_LINK_CONNECTING = 2,
    RV_LINK_CONNECTED = 3,
    RV_LINK_CLOSED = 4,
    RV_LINK_OTHER = 5
};

/* The two kinds of application procedure. */
typedef void (RV_CALL *RvNotifyCallback)(void);
typedef void (RV_CALL *RvRecordCallback)(const void* Record);

/* Event records: packed, texts zero-terminated in fields of fixed capacity. */
#pragma pack(push, 1)

typedef struct {           /* events 1 and 2 */
    uint8_t OldState;
    uint8_t NewState;
} LinkStateEventStruct;

typedef struct {           /* event 4 */
    char MsgID[11];
} MessageEventStruct;

typedef struct {           /* event 5 */
    char OrderID[11];
    char OldOrderID[11];
    uint8_t Status;        /* the order's raw status ordinal */
    int32_t OFSeqNumber;
} OrderEventStruct;

typedef struct {           /* events 8, 11, 12, 16, 19, 21, 27 */
    char ExchangeName[11];
    char ContractName[11]; /* the commodity name */
    char ContractDate[51];
} ContractEventStruct;

typedef struct {           /* event 9 */
    char OrderID[11];
    char FillID[71];
} FillEventStruct;

typedef struct {           /* event 10 */
    ContractEventStruct Contract;
    int32_t Status;
} StatusEventStruct;

typedef struct {           /* event 13 */
    char Currency[11];
} ExchangeRateEventStruct;

typedef struct {           /* event 14 */
    char Text1[37];
    char Text2[4];
    char Text3[4];
    char Text4[4];
    char Text5[21];
    char Text6[256];
    char Text7[21];
    char Text8[21];
    char Text9[15];
    char Text10[11];
} ConnectivityEventStruct;

typedef struct {           /* events 15, 25, 28, 29 */
    char OrderID[11];
    char Reserved[11];     /* always empty */
} OrderFailureEventStruct;

typedef struct {           /* event 17 */
    ContractEventStruct Contract;
    char BidPrice[21];
    int32_t BidVolume;
    char OfferPrice[21];
    int32_t OfferVolume;
    char LastPrice[21];
    int32_t LastVolume;
    char BidChanged;       /* 'Y' or 'N' */
    char OfferChanged;
    char LastChanged;
} TickerEventStruct;

typedef struct {           /* event 22 */
    ContractEventStruct Contract;
    int32_t SettlementType;
    char Price[11];
} SettlementEventStruct;

typedef struct {           /* events 23 and 24 */
    char UserName[11];
    char ExchangeName[11];
    char ContractName[11];
    char ContractDate[51];
    char ResultText[51];   /* the new strategy's date, or the failure text */
} StrategyEventStruct;

typedef struct {           /* event 26 */
    ContractEventStruct Contract;
    int32_t PriceType;
    char Side[2];
} GenericPriceEventStruct;

#pragma pack(pop)

RV_STATIC_ASSERT(sizeof(LinkStateEventStruct) == 2, "LinkStateEventStruct size");
RV_STATIC_ASSERT(offsetof(LinkStateEventStruct, NewState) == 1, "LinkStateEventStruct layout");
RV_STATIC_ASSERT(sizeof(MessageEventStruct) == 11, "MessageEventStruct size");
RV_STATIC_ASSERT(sizeof(OrderEventStruct) == 27, "OrderEventStruct size");
RV_STATIC_ASSERT(offsetof(OrderEventStruct, OldOrderID) == 11 && offsetof(OrderEventStruct, Status) == 22 &&
                     offsetof(OrderEventStruct, OFSeqNumber) == 23,
                 "OrderEventStruct layout");
RV_STATIC_ASSERT(sizeof(ContractEventStruct) == 73, "ContractEventStruct size");
RV_STATIC_ASSERT(offsetof(ContractEventStruct, ContractName) == 11 &&
                     offsetof(ContractEventStruct, ContractDate) == 22,
                 "ContractEventStruct layout");
RV_STATIC_ASSERT(sizeof(FillEventStruct) == 82, "FillEventStruct size");
RV_STATIC_ASSERT(offsetof(FillEventStruct, FillID) == 11, "FillEventStruct layout");
RV_STATIC_ASSERT(sizeof(StatusEventStruct) == 77, "StatusEventStruct size");
RV_STATIC_ASSERT(offsetof(StatusEventStruct, Status) == 73, "StatusEventStruct layout");
RV_STATIC_ASSERT(sizeof(ExchangeRateEventStruct) == 11, "ExchangeRateEventStruct size");
RV_STATIC_ASSERT(sizeof(ConnectivityEventStruct) == 394, "ConnectivityEventStruct size");
RV_STATIC_ASSERT(offsetof(ConnectivityEventStruct, Text2) == 37 && offsetof(ConnectivityEventStruct, Text3) == 41 &&
                     offsetof(ConnectivityEventStruct, Text4) == 45 && offsetof(ConnectivityEventStruct, Text5) == 49 &&
                     offsetof(ConnectivityEventStruct, Text6) == 70 && offsetof(ConnectivityEventStruct, Text7) == 326 &&
                     offsetof(ConnectivityEventStruct, Text8) == 347 && offsetof(ConnectivityEventStruct, Text9) == 368 &&
                     offsetof(ConnectivityEventStruct, Text10) == 383,
                 "ConnectivityEventStruct layout");
RV_STATIC_ASSERT(sizeof(OrderFailureEventStruct) == 22, "OrderFailureEventStruct size");
RV_STATIC_ASSERT(offsetof(OrderFailureEventStruct, Reserved) == 11, "OrderFailureEventStruct layout");
RV_STATIC_ASSERT(sizeof(TickerEventStruct) == 151, "TickerEventStruct size");
RV_STATIC_ASSERT(offsetof(TickerEventStruct, BidPrice) == 73 && offsetof(TickerEventStruct, BidVolume) == 94 &&
                     offsetof(TickerEventStruct, OfferPrice) == 98 && offsetof(TickerEventStruct, OfferVolume) == 119 &&
                     offsetof(TickerEventStruct, LastPrice) == 123 && offsetof(TickerEventStruct, LastVolume) == 144 &&
                     offsetof(TickerEventStruct, BidChanged) == 148 &&
                     offsetof(TickerEventStruct, OfferChanged) == 149 &&
                     offsetof(TickerEventStruct, LastChanged) == 150,
                 "TickerEventStruct layout");
RV_STATIC_ASSERT(sizeof(SettlementEventStruct) == 88, "SettlementEventStruct size");
RV_STATIC_ASSERT(offsetof(SettlementEventStruct, SettlementType) == 73 && offsetof(SettlementEventStruct, Price) == 77,
                 "SettlementEventStruct layout");
RV_STATIC_ASSERT(sizeof(StrategyEventStruct) == 135, "StrategyEventStruct size");
RV_STATIC_ASSERT(offsetof(StrategyEventStruct, ExchangeName) == 11 && offsetof(StrategyEventStruct, ContractName) == 22 &&
                     offsetof(StrategyEventStruct, ContractDate) == 33 &&
                     offsetof(StrategyEventStruct, ResultText) == 84,
                 "StrategyEventStruct layout");
RV_STATIC_ASSERT(sizeof(GenericPriceEventStruct) == 79, "GenericPriceEventStruct size");
RV_STATIC_ASSERT(offsetof(GenericPriceEventStruct, PriceType) == 73 && offsetof(GenericPriceEventStruct, Side) == 77,
                 "GenericPriceEventStruct layout");

/* Registration. Each export admits a fixed set of event ids (in brackets) and
 * answers RV_SUCCESS, RV_ERR_NOT_INITIALISED, RV_ERR_UNKNOWN_CALLBACK for any other
 * id, or RV_ERR_UNEXPECTED. A null procedure clears the registration. Every
 * rvInitialise discards all registrations. */
RV_API int32_t RV_CALL rvRegisterCallback(int32_t CallbackID, RvNotifyCallback Proc);         /* 3 6 7 18 */
RV_API int32_t RV_CALL rvRegisterOrderBookReset(int32_t CallbackID, RvNotifyCallback Proc);   /* 30 */
RV_API int32_t RV_CALL rvRegisterLinkStateCallback(int32_t CallbackID, RvRecordCallback Proc); /* 1 2 */
RV_API int32_t RV_CALL rvRegisterMsgCallback(int32_t CallbackID, RvRecordCallback Proc);       /* 4 */
RV_API int32_t RV_CALL rvRegisterOrderCallback(int32_t CallbackID, RvRecordCallback Proc);     /* 5 */
RV_API int32_t RV_CALL rvRegisterPriceCallback(int32_t CallbackID, RvRecordCallback Proc);     /* 8 */
RV_API int32_t RV_CALL rvRegisterFillCallback(int32_t CallbackID, RvRecordCallback Proc);      /* 9 */
RV_API int32_t RV_CALL rvRegisterStatusCallback(int32_t CallbackID, RvRecordCallback Proc);    /* 10 */
RV_API int32_t RV_CALL rvRegisterContractCallback(int32_t CallbackID, RvRecordCallback Proc);  /* 11 12 */
RV_API int32_t RV_CALL rvRegisterExchangeRateCallback(int32_t CallbackID, RvRecordCallback Proc); /* 13 */
RV_API int32_t RV_CALL rvRegisterConStatusCallback(int32_t CallbackID, RvRecordCallback Proc); /* 14 */
RV_API int32_t RV_CALL rvRegisterOrderCancelFailureCallback(int32_t CallbackID, RvRecordCallback Proc); /* 15 */
RV_API int32_t RV_CALL rvRegisterAtBestCallback(int32_t CallbackID, RvRecordCallback Proc);    /* 16 */
RV_API int32_t RV_CALL rvRegisterTickerCallback(int32_t CallbackID, RvRecordCallback Proc);    /* 17 */
RV_API int32_t RV_CALL rvRegisterSubscriberDepthCallback(int32_t CallbackID, RvRecordCallback Proc); /* 19 */
RV_API int32_t RV_CALL rvRegisterDOMCallback(int32_t CallbackID, RvRecordCallback Proc);       /* 21 */
RV_API int32_t RV_CALL rvRegisterSettlementCallback(int32_t CallbackID, RvRecordCallback Proc); /* 22 */
RV_API int32_t RV_CALL rvRegisterStrategyCreateSuccess(int32_t CallbackID, RvRecordCallback Proc); /* 23 */
RV_API int32_t RV_CALL rvRegisterStrategyCreateFailure(int32_t CallbackID, RvRecordCallback Proc); /* 24 */
RV_API int32_t RV_CALL rvRegisterAmendFailureCallback(int32_t CallbackID, RvRecordCallback Proc); /* 25 */
RV_API int32_t RV_CALL rvRegisterGenericPriceCallback(int32_t CallbackID, RvRecordCallback Proc); /* 26 */
RV_API int32_t RV_CALL rvRegisterBlankPriceCallback(int32_t CallbackID, RvRecordCallback Proc); /* 27 */
RV_API int32_t RV_CALL rvRegisterOrderSentFailureCallback(int32_t CallbackID, RvRecordCallback Proc); /* 28 */
RV_API int32_t RV_CALL rvRegisterOrderQueuedFailureCallback(int32_t CallbackID, RvRecordCallback Proc); /* 29 */

/* Logon state. */
#pragma pack(push, 1)
typedef struct {
    uint8_t Status;               /* status digit of the last logon reply; 1 accepted, 0 before any */
    char Reason[61];
    char DefaultTraderAccount[21];
    char ReasonFlag;              /* 'Y' or 'N' */
    uint8_t Reserved;             /* not written */
    char PostTradeAmend;          /* 'Y' or 'N' */
    char UserName[256];
} LogonStatusStruct;
#pragma pack(pop)
RV_STATIC_ASSERT(sizeof(LogonStatusStruct) == 342, "LogonStatusStruct size");
RV_STATIC_ASSERT(offsetof(LogonStatusStruct, Reason) == 1 && offsetof(LogonStatusStruct, DefaultTraderAccount) == 62 &&
                     offsetof(LogonStatusStruct, ReasonFlag) == 83 && offsetof(LogonStatusStruct, PostTradeAmend) == 85 &&
                     offsetof(LogonStatusStruct, UserName) == 86,
                 "LogonStatusStruct layout");

/* The logon of a trader. For a Quellor host the library may replace the passwords in
 * the caller's record by their encrypted forms. */
#pragma pack(push, 1)
typedef struct {
    char UserID[256];
    char Password[256];
    char NewPassword[256];        /* empty (or blank): no change of password */
    char Reset;                   /* 'Y': empty the queues and download the reference data afresh */
    char Reports;                 /* 'Y': request the reports after the download */
} LogonStruct;
#pragma pack(pop)
RV_STATIC_ASSERT(sizeof(LogonStruct) == 770, "LogonStruct size");
RV_STATIC_ASSERT(offsetof(LogonStruct, Password) == 256 && offsetof(LogonStruct, NewPassword) == 512 &&
                     offsetof(LogonStruct, Reset) == 768 && offsetof(LogonStruct, Reports) == 769,
                 "LogonStruct layout");

/* Hands the logon to the host link, which sends it once the link is up; the reply
 * comes as event 3. Answers 17 when the new password holds a character outside the
 * printable ones (blank, comma, colon, semicolon and grave accent excluded), 37 when
 * it lacks a letter or a digit, 35 before rvReady, 13 on a Quellor host when the
 * password encryption of the TLS library cannot be found. On a Quellor host the
 * passwords are sent encrypted: the record then holds the encrypted forms, or, when
 * the host has not named its key yet, the logon waits for the key. A classic host's
 * logon carries at most 10 characters of each password: a longer one is sent cut to
 * 10 (the trace log says so, without the password). */
RV_API int32_t RV_CALL rvLogOn(LogonStruct* Logon);
/* Sends the logoff when a user is logged on and the host link is up, saves
 * logon.dat and releases everything rvInitialise made. */
RV_API int32_t RV_CALL rvLogOff(void);

/* Answers RV_ERR_NOT_INITIALISED without rvInitialise; needs no logged-on user. */
RV_API int32_t RV_CALL rvGetLogonStatus(LogonStatusStruct* Status);
/* RV_SUCCESS when the logon enabled market depth (or post-trade amendment), else
 * RV_ERR_NOT_ENABLED. */
RV_API int32_t RV_CALL rvDOMEnabled(void);
RV_API int32_t RV_CALL rvPostTradeAmendEnabled(void);
/* The functions and client roles the logon enabled, as bit sets. */
RV_API int32_t RV_CALL rvEnabledFunctionality(int32_t* Functionality, int32_t* Roles);

/* One user message from the host. */
#pragma pack(push, 1)
typedef struct {
    char MsgID[11];
    char MsgText[501];
    char IsAlert;                 /* 'N' normal, 'A' alert, 'S' suppressed, blank: unknown kind */
    char Status;                  /* 'P' pending, 'C' acknowledged */
} UserMsgStruct;
#pragma pack(pop)
RV_STATIC_ASSERT(sizeof(UserMsgStruct) == 514, "UserMsgStruct size");

/* The user messages held, in sequence order. Each needs a logged-on user
 * (RV_ERR_NOT_LOGGED_ON). rvGetUsrMsg answers RV_ERR_INVALID_INDEX for an index out
 * of range, rvGetUsrMsgByID RV_ERR_NO_DATA when no message is held; both zero the
 * record and answer 15 for an unknown id, as rvAcknowledgeUsrMsg answers 15. The
 * acknowledgement goes to the host and marks the message acknowledged. */
RV_API int32_t RV_CALL rvCountUsrMsgs(int32_t* Count);
RV_API int32_t RV_CALL rvGetUsrMsg(int32_t Index, UserMsgStruct* Msg);
RV_API int32_t RV_CALL rvGetUsrMsgByID(const char* MsgID, UserMsgStruct* Msg); /* capacity 11 */
RV_API int32_t RV_CALL rvAcknowledgeUsrMsg(const char* MsgID);                  /* capacity 11 */

/* Reference-data queries. Each needs a logged-on user (RV_ERR_NOT_LOGGED_ON). Index n
 * is the n-th item in the queue's sorted order, from 0; a bad index answers
 * RV_ERR_INVALID_INDEX, an empty queue RV_ERR_NO_DATA (rvGetExchange has no
 * RV_ERR_NO_DATA, and the contract look-ups by key answer RV_ERR_INVALID_INDEX for an
 * unknown contract). A record that an export cannot fill is zeroed. Exchange names,
 * currencies, report types and the trader account of rvGetTraderByName are used as
 * given; rvTraderExists trims its account, commodity and contract look-ups trim their
 * names. The key tests answer RV_SUCCESS or RV_ERR_GENERIC (absent). */
#pragma pack(push, 1)
typedef struct {
    char Name[11];
    char QueryEnabled;            /* 'Y' or 'N' */
    char AmendEnabled;
    int32_t StrategyCreator;      /* 0 none, 1 the platform, 2 the exchange's strategy creator */
    char CustomDecimal;
    int32_t Decimals;
    char TicketType;
    char RFQA;
    char RFQT;
    char EnableBlock;
    char EnableBasis;
    char EnableAA;
    char EnableCross;
} ExchangeStruct;

typedef struct {
    char TraderAccount[21];
    char BackOfficeID[21];
    char Tradable;                /* 'Y' or 'N' */
    int32_t LossLimit;
} TraderStruct;

typedef struct {
    char Name[11];
    char ExchangeName[11];
    int32_t OrderTypeID;
    uint8_t PricesRequired;
    uint8_t VolumesRequired;
    uint8_t DatesRequired;
    char AutoCreated;             /* 'Y' or 'N' */
    char TimeTriggered;
    char RealSynthetic;
    char GTCFlag;
    char TicketType[3];
} OrderTypeStruct;

typedef struct {
    char ExchangeName[11];
    char Name[11];
    char Currency[11];
    char Group[11];
    char OnePoint[11];            /* decimal text */
    int32_t TicksPerPoint;
    char TickSize[11];            /* decimal text */
} CommodityStruct;

/* One leg of a contract: its five fields. */
typedef struct {
    char X1[11];
    char X2[11];
    char X3[11];
    char X4[11];
    char X5[11];
} ContractLegStruct;

/* The head that both contract records share. */
#define RV_CONTRACT_HEAD                                                        \
    char ContractName[11];        /* the commodity's name */                    \
    char ContractDate[51];                                                      \
    char ExchangeName[11];                                                      \
    char ExpiryDate[9];           /* yyyymmdd */                                \
    char LastTradeDate[9];                                                      \
    int32_t Legs;                                                               \
    int32_t TicksPerPoint;                                                      \
    char TickSize[11];            /* decimal text */                            \
    char CanSubscribe;            /* 'Y' or 'N' */                              \
    int32_t GTStatus;                                                           \
    char MarginRequired[21];      /* decimal text */                            \
    char ESATemplate;                                                           \
    char MarketReference[17];

typedef struct {
    RV_CONTRACT_HEAD
    ContractLegStruct Leg[2];
} ContractStruct;

typedef struct {
    RV_CONTRACT_HEAD
    ContractLegStruct Leg[16];
} ExtendedContractStruct;

typedef struct {
    char Firm[4];
    int32_t Volume;
    char Side;                    /* first character of the side; 0 when none */
} AtBestStruct;

typedef struct {
    char AtBestBid[21];           /* decimal text */
    char AtBestOffer[21];
    char LastBuyer[4];
    char LastSeller[4];
} AtBestPricesStruct;

typedef struct {
    char Price[21];               /* decimal text */
    int32_t Volume;
    char Firm[4];
    char Side;
} SubscriberDepthStruct;
#pragma pack(pop)

RV_STATIC_ASSERT(sizeof(ExchangeStruct) == 29, "ExchangeStruct size");
RV_STATIC_ASSERT(offsetof(ExchangeStruct, QueryEnabled) == 11 && offsetof(ExchangeStruct, StrategyCreator) == 13 &&
                     offsetof(ExchangeStruct, CustomDecimal) == 17 && offsetof(ExchangeStruct, Decimals) == 18 &&
                     offsetof(ExchangeStruct, TicketType) == 22 && offsetof(ExchangeStruct, RFQA) == 23 &&
                     offsetof(ExchangeStruct, EnableBlock) == 25 && offsetof(ExchangeStruct, EnableCross) == 28,
                 "ExchangeStruct layout");
RV_STATIC_ASSERT(sizeof(TraderStruct) == 47, "TraderStruct size");
RV_STATIC_ASSERT(offsetof(TraderStruct, BackOfficeID) == 21 && offsetof(TraderStruct, Tradable) == 42 &&
                     offsetof(TraderStruct, LossLimit) == 43,
                 "TraderStruct layout");
RV_STATIC_ASSERT(sizeof(OrderTypeStruct) == 36, "OrderTypeStruct size");
RV_STATIC_ASSERT(offsetof(OrderTypeStruct, ExchangeName) == 11 && offsetof(OrderTypeStruct, OrderTypeID) == 22 &&
                     offsetof(OrderTypeStruct, PricesRequired) == 26 && offsetof(OrderTypeStruct, AutoCreated) == 29 &&
                     offsetof(OrderTypeStruct, GTCFlag) == 32 && offsetof(OrderTypeStruct, TicketType) == 33,
                 "OrderTypeStruct layout");
RV_STATIC_ASSERT(sizeof(CommodityStruct) == 70, "CommodityStruct size");
RV_STATIC_ASSERT(offsetof(CommodityStruct, Name) == 11 && offsetof(CommodityStruct, Currency) == 22 &&
                     offsetof(CommodityStruct, Group) == 33 && offsetof(CommodityStruct, OnePoint) == 44 &&
                     offsetof(CommodityStruct, TicksPerPoint) == 55 && offsetof(CommodityStruct, TickSize) == 59,
                 "CommodityStruct layout");
RV_STATIC_ASSERT(sizeof(ContractLegStruct) == 55, "ContractLegStruct size");
RV_STATIC_ASSERT(sizeof(ContractStruct) == 264, "ContractStruct size");
RV_STATIC_ASSERT(sizeof(ExtendedContractStruct) == 1034, "ExtendedContractStruct size");
RV_STATIC_ASSERT(offsetof(ContractStruct, ContractDate) == 11 && offsetof(ContractStruct, ExchangeName) == 62 &&
                     offsetof(ContractStruct, ExpiryDate) == 73 && offsetof(ContractStruct, LastTradeDate) == 82 &&
                     offsetof(ContractStruct, Legs) == 91 && offsetof(ContractStruct, TicksPerPoint) == 95 &&
                     offsetof(ContractStruct, TickSize) == 99 && offsetof(ContractStruct, CanSubscribe) == 110 &&
                     offsetof(ContractStruct, GTStatus) == 111 && offsetof(ContractStruct, MarginRequired) == 115 &&
                     offsetof(ContractStruct, ESATemplate) == 136 &&
                     offsetof(ContractStruct, MarketReference) == 137 && offsetof(ContractStruct, Leg) == 154,
                 "ContractStruct layout");
RV_STATIC_ASSERT(offsetof(ExtendedContractStruct, Leg) == 154, "ExtendedContractStruct layout");
RV_STATIC_ASSERT(sizeof(AtBestStruct) == 9, "AtBestStruct size");
RV_STATIC_ASSERT(offsetof(AtBestStruct, Volume) == 4 && offsetof(AtBestStruct, Side) == 8, "AtBestStruct layout");
RV_STATIC_ASSERT(sizeof(AtBestPricesStruct) == 50, "AtBestPricesStruct size");
RV_STATIC_ASSERT(offsetof(AtBestPricesStruct, AtBestOffer) == 21 && offsetof(AtBestPricesStruct, LastBuyer) == 42 &&
                     offsetof(AtBestPricesStruct, LastSeller) == 46,
                 "AtBestPricesStruct layout");
RV_STATIC_ASSERT(sizeof(SubscriberDepthStruct) == 30, "SubscriberDepthStruct size");
RV_STATIC_ASSERT(offsetof(SubscriberDepthStruct, Volume) == 21 && offsetof(SubscriberDepthStruct, Firm) == 25 &&
                     offsetof(SubscriberDepthStruct, Side) == 29,
                 "SubscriberDepthStruct layout");

/* Name capacities: exchange, commodity and currency 11, contract date 51, trader
 * account and report type 21. Each count is set to 0 before anything else. */
RV_API int32_t RV_CALL rvCountExchanges(int32_t* Count);
RV_API int32_t RV_CALL rvCountTraders(int32_t* Count);
RV_API int32_t RV_CALL rvCountOrderTypes(int32_t* Count);
RV_API int32_t RV_CALL rvCountReportTypes(int32_t* Count);
RV_API int32_t RV_CALL rvCountCommodities(int32_t* Count);
RV_API int32_t RV_CALL rvCountContracts(int32_t* Count);

RV_API int32_t RV_CALL rvGetExchange(int32_t Index, ExchangeStruct* Exchange);
/* RV_ERR_UNKNOWN_EXCHANGE for an unknown exchange. */
RV_API int32_t RV_CALL rvGetExchangeByName(const char* Name, ExchangeStruct* Exchange);
RV_API int32_t RV_CALL rvExchangeExists(const char* Name);
/* The rate as decimal text into Rate (capacity 21); RV_ERR_UNKNOWN_CURRENCY, Rate
 * untouched, for an unknown currency. */
RV_API int32_t RV_CALL rvGetExchangeRate(const char* Currency, char* Rate);

RV_API int32_t RV_CALL rvGetTrader(int32_t Index, TraderStruct* Trader);
/* RV_ERR_TRADER_NOT_FOUND for an unknown account. */
RV_API int32_t RV_CALL rvGetTraderByName(const char* TraderAccount, TraderStruct* Trader);
RV_API int32_t RV_CALL rvTraderExists(const char* TraderAccount);
RV_API int32_t RV_CALL rvGetOrderType(int32_t Index, OrderTypeStruct* OrderType);

/* The name of report type Index into ReportType (capacity 21). */
RV_API int32_t RV_CALL rvGetReportType(int32_t Index, char* ReportType);
RV_API int32_t RV_CALL rvReportTypeExists(const char* ReportType);
/* The buffer size rvGetReport needs for every report text of the type, the
 * terminating zero included; RV_ERR_NO_MATCHING_REPORT when there is no text.
 * rvGetReport answers RV_ERR_NO_ROOM_FOR_REPORT and writes nothing when BufferSize is
 * too small, RV_ERR_NO_MATCHING_REPORT when there is no text. */
RV_API int32_t RV_CALL rvGetReportSize(const char* ReportType, int32_t* Size);
RV_API int32_t RV_CALL rvGetReport(const char* ReportType, int32_t BufferSize, char* Buffer);

RV_API int32_t RV_CALL rvGetCommodity(int32_t Index, CommodityStruct* Commodity);
RV_API int32_t RV_CALL rvCommodityExists(const char* Exchange, const char* Commodity);
/* RV_ERR_UNKNOWN_COMMODITY for an unknown commodity. */
RV_API int32_t RV_CALL rvGetCommodityByName(const char* Exchange, const char* Commodity, CommodityStruct* Record);

/* Contracts with 2 or 16 legs; legs the contract lacks are empty. A contract that
 * cannot be copied whole answers RV_ERR_UNEXPECTED with the record zeroed. */
RV_API int32_t RV_CALL rvGetContract(int32_t Index, ContractStruct* Contract);
RV_API int32_t RV_CALL rvGetExtendedContract(int32_t Index, ExtendedContractStruct* Contract);
RV_API int32_t RV_CALL rvGetContractByName(const char* Exchange, const char* ContractName, const char* ContractDate,
                                           ContractStruct* Contract);
RV_API int32_t RV_CALL rvGetExtendedContractByName(const char* Exchange, const char* ContractName,
                                                   const char* ContractDate, ExtendedContractStruct* Contract);
/* The first contract whose leg 1 X1 to X3 and leg 2 X2 and X3 equal those of Key
 * (trimmed, case-sensitive), as rvGetContract gives it. */
RV_API int32_t RV_CALL rvGetContractByExternalID(const ContractStruct* Key, ContractStruct* Contract);
RV_API int32_t RV_CALL rvContractExists(const char* Exchange, const char* ContractName, const char* ContractDate);

/* A contract's at-best and subscriber-depth entries; RV_ERR_INVALID_INDEX for an
 * unknown contract, RV_ERR_NO_DATA when it has no entries. */
RV_API int32_t RV_CALL rvCountContractAtBest(const char* Exchange, const char* ContractName,
                                             const char* ContractDate, int32_t* Count);
RV_API int32_t RV_CALL rvGetContractAtBest(const char* Exchange, const char* ContractName, const char* ContractDate,
                                           int32_t Index, AtBestStruct* AtBest);
RV_API int32_t RV_CALL rvGetContractAtBestPrices(const char* Exchange, const char* ContractName,
                                                 const char* ContractDate, AtBestPricesStruct* Prices);
RV_API int32_t RV_CALL rvCountContractSubscriberDepth(const char* Exchange, const char* ContractName,
                                                      const char* ContractDate, int32_t* Count);
RV_API int32_t RV_CALL rvGetContractSubscriberDepth(const char* Exchange, const char* ContractName,
                                                    const char* ContractDate, int32_t Index,
                                                    SubscriberDepthStruct* Depth);

/* Fills, positions and prices. Each needs a logged-on user (RV_ERR_NOT_LOGGED_ON).
 * Texts in: exchange and contract name capacity 11, contract date 51, trader account
 * 21, a fill id of any length (trimmed). Prices, profits and averages go out as
 * decimal text. A record an export refuses to fill is zeroed (see each export); a
 * figure that is not finite answers RV_ERR_UNEXPECTED with the output zeroed. */
#pragma pack(push, 1)
typedef struct {
    int32_t Index;                /* position in the fill queue; -1 after a refusal */
    char FillID[71];
    char ExchangeName[11];
    char ContractName[11];
    char ContractDate[51];
    char BuySell;                 /* 'B', 'S', or a blank for any other side */
    int32_t Lots;
    char Price[21];               /* decimal text */
    char OrderID[11];
    char DateFilled[9];           /* yyyymmdd */
    char TimeFilled[7];           /* hhnnss */
    char DateHostReceived[9];
    char TimeHostReceived[7];
    char ExchangeOrderID[31];
    uint8_t FillType;             /* 1 fill, 2 external, 3 netted, 5 retained, 0 any other */
    char AccountName[21];
    char UserName[11];
    char ExchangeFillID[71];
    char ExchangeRawPrice[21];
    char ExecutionID[71];
} FillStruct;

typedef struct {
    char Profit[21];              /* decimal text */
    int32_t Buys;                 /* lots bought; rvGetOpenPosition: open long lots */
    int32_t Sells;                /* lots sold; rvGetOpenPosition: open short lots */
} PositionStruct;

/* One price slot. */
typedef struct {
    char Price[21];               /* decimal text; "0" for a blank slot */
    int32_t Volume;
    uint8_t AgeCounter;           /* seconds left of the change mark */
    uint8_t Direction;            /* 1 the last change raised the price, 2 lowered it, 0 neither */
    uint8_t Hour;                 /* of the last store, 0-23 */
    uint8_t Minute;
    uint8_t Second;
} PriceStruct;

/* Slots 0 bid, 1 offer, 5 last trade (5 to 24 the last trades, newest first), 25 total
 * volume, 30 to 49 bid depth, 50 to 69 offer depth, 75 to 79 settlement and generic
 * prices. ChangeMask: the slot groups changed since the contract's previous read by
 * any caller (the read clears it). */
typedef struct {
    PriceStruct Prices[80];
    int32_t ContractStatus;
    int32_t ChangeMask;
} PriceDetailStruct;
#pragma pack(pop)

RV_STATIC_ASSERT(sizeof(FillStruct) == 444, "FillStruct size");
RV_STATIC_ASSERT(offsetof(FillStruct, FillID) == 4 && offsetof(FillStruct, ExchangeName) == 75 &&
                     offsetof(FillStruct, ContractName) == 86 && offsetof(FillStruct, ContractDate) == 97 &&
                     offsetof(FillStruct, BuySell) == 148 && offsetof(FillStruct, Lots) == 149 &&
                     offsetof(FillStruct, Price) == 153 && offsetof(FillStruct, OrderID) == 174 &&
                     offsetof(FillStruct, DateFilled) == 185 && offsetof(FillStruct, TimeFilled) == 194 &&
                     offsetof(FillStruct, DateHostReceived) == 201 && offsetof(FillStruct, TimeHostReceived) == 210 &&
                     offsetof(FillStruct, ExchangeOrderID) == 217 && offsetof(FillStruct, FillType) == 248 &&
                     offsetof(FillStruct, AccountName) == 249 && offsetof(FillStruct, UserName) == 270 &&
                     offsetof(FillStruct, ExchangeFillID) == 281 && offsetof(FillStruct, ExchangeRawPrice) == 352 &&
                     offsetof(FillStruct, ExecutionID) == 373,
                 "FillStruct layout");
RV_STATIC_ASSERT(sizeof(PositionStruct) == 29, "PositionStruct size");
RV_STATIC_ASSERT(offsetof(PositionStruct, Buys) == 21 && offsetof(PositionStruct, Sells) == 25,
                 "PositionStruct layout");
RV_STATIC_ASSERT(sizeof(PriceStruct) == 30, "PriceStruct size");
RV_STATIC_ASSERT(offsetof(PriceStruct, Volume) == 21 && offsetof(PriceStruct, AgeCounter) == 25 &&
                     offsetof(PriceStruct, Direction) == 26 && offsetof(PriceStruct, Hour) == 27 &&
                     offsetof(PriceStruct, Minute) == 28 && offsetof(PriceStruct, Second) == 29,
                 "PriceStruct layout");
RV_STATIC_ASSERT(sizeof(PriceDetailStruct) == 2408, "PriceDetailStruct size");
RV_STATIC_ASSERT(offsetof(PriceDetailStruct, ContractStatus) == 2400 && offsetof(PriceDetailStruct, ChangeMask) == 2404,
                 "PriceDetailStruct layout");

/* Count := 0, then the number of fills. */
RV_API int32_t RV_CALL rvCountFills(int32_t* Count);
/* Fill Index of the fill queue, greatest key first; RV_ERR_INVALID_INDEX outside
 * 0 .. count - 1, with the record zeroed and Index -1. */
RV_API int32_t RV_CALL rvGetFill(int32_t Index, FillStruct* Fill);
/* The fill of the trimmed id, the ordinary fill of that id before a netted or
 * retained one; RV_ERR_INVALID_INDEX, record zeroed, when none is held. */
RV_API int32_t RV_CALL rvGetFillByID(const char* FillID, FillStruct* Fill);
/* The position exports answer RV_ERR_NO_DATA while no contract is held,
 * RV_ERR_TRADER_NOT_FOUND for an unknown account (record untouched) and
 * RV_ERR_UNKNOWN_CONTRACT, record zeroed, for an unknown contract. The profit of the
 * account in the contract marked to the last trade (cut toward zero after four
 * decimals), with the lots bought and sold. During the download an account not yet
 * held is added. */
RV_API int32_t RV_CALL rvGetContractPosition(const char* ExchangeName, const char* ContractName,
                                             const char* ContractDate, const char* TraderAccount,
                                             PositionStruct* Position);
/* The profit of the open lots and the open long and short lots. */
RV_API int32_t RV_CALL rvGetOpenPosition(const char* ExchangeName, const char* ContractName, const char* ContractDate,
                                         const char* TraderAccount, PositionStruct* Position);
/* Over every contract, each profit converted by its currency's rate. */
RV_API int32_t RV_CALL rvGetTotalPosition(const char* TraderAccount, PositionStruct* Position);
/* The average price of the open lots into AveragePrice (capacity 21). */
RV_API int32_t RV_CALL rvGetAveragePrice(const char* ExchangeName, const char* ContractName, const char* ContractDate,
                                         const char* TraderAccount, char* AveragePrice);
/* Blanks the best prices and the depth of every contract, with price and depth events
 * for the subscribed ones; always RV_SUCCESS. */
RV_API int32_t RV_CALL rvBlankPrices(void);
/* The price record of contract Index of the contract queue (RV_ERR_INVALID_INDEX) or
 * of the named contract (RV_ERR_UNKNOWN_CONTRACT); both zero the record on these and
 * answer RV_ERR_NO_DATA while no contract is held. */
RV_API int32_t RV_CALL rvGetPrice(int32_t Index, PriceDetailStruct* PriceDetail);
RV_API int32_t RV_CALL rvGetPriceForContract(const char* ExchangeName, const char* ContractName,
                                             const char* ContractDate, PriceDetailStruct* PriceDetail);
/* Generic price types 26 and 27, sides 1 to 4; any other pair gives Price "0.000" and
 * zeros with RV_SUCCESS. */
RV_API int32_t RV_CALL rvGetGenericPrice(const char* ExchangeName, const char* ContractName, const char* ContractDate,
                                         int32_t PriceType, int32_t Side, PriceStruct* Price);

/* Subscriptions. The price exports need a logged-on user and answer RV_ERR_NO_DATA
 * while no contract is held, RV_ERR_UNKNOWN_CONTRACT for an unknown contract and
 * RV_ERR_NO_PERMISSION for a contract the user may not see; the request goes to the
 * price server on a later tick, and the prices arrive as events 8 and 17.
 * rvPriceSnapshot asks for one snapshot at once; with Wait above 0 it blocks for at
 * most Wait milliseconds and answers RV_SUCCESS when the snapshot came, RV_ERR_GENERIC
 * when it did not (or the library was logged off meanwhile). Texts: exchange and
 * commodity capacity 11, contract date capacity 51. */
RV_API int32_t RV_CALL rvSubscribePrice(const char* ExchangeName, const char* ContractName, const char* ContractDate);
RV_API int32_t RV_CALL rvUnsubscribePrice(const char* ExchangeName, const char* ContractName,
                                          const char* ContractDate);
RV_API int32_t RV_CALL rvPriceSnapshot(const char* ExchangeName, const char* ContractName, const char* ContractDate,
                                       int32_t Wait);
/* Market depth of a contract, or of the whole commodity with an empty ContractDate.
 * RV_ERR_PRICE_LINK_DOWN while the price link is down, RV_ERR_UNKNOWN_EXCHANGE,
 * RV_ERR_UNKNOWN_COMMODITY, RV_ERR_UNKNOWN_CONTRACT. */
RV_API int32_t RV_CALL rvSubscribeToMarket(const char* ExchangeName, const char* ContractName,
                                           const char* ContractDate);
RV_API int32_t RV_CALL rvUnsubscribeToMarket(const char* ExchangeName, const char* ContractName,
                                             const char* ContractDate);
/* The exchange's broadcasts (event 4); an exchange not held is added. Needs no
 * logged-on user. */
RV_API int32_t RV_CALL rvSubscribeBroadcast(const char* ExchangeName);
RV_API int32_t RV_CALL rvUnsubscribeBroadcast(const char* ExchangeName);

/* Strategies. One leg of a strategy; rvCreateStrategy reads a block of 16 of them
 * whole, whatever the leg count. */
#pragma pack(push, 1)
typedef struct {
    char X1;                      /* leg character */
    char X2[51];                  /* the leg's contract date, or "commodity \\ date" for a leg in
                                     another commodity of the exchange */
    char X3[11];                  /* leg text */
    int32_t X4;                   /* signed leg number */
    char X5[11];                  /* Quellor host: the leg's commodity (empty: the request's) */
} StrategyLegStruct;
#pragma pack(pop)
RV_STATIC_ASSERT(sizeof(StrategyLegStruct) == 78, "StrategyLegStruct size");
RV_STATIC_ASSERT(offsetof(StrategyLegStruct, X2) == 1 && offsetof(StrategyLegStruct, X3) == 52 &&
                     offsetof(StrategyLegStruct, X4) == 63 && offsetof(StrategyLegStruct, X5) == 67,
                 "StrategyLegStruct layout");
#define RV_STRATEGY_MAX_LEGS 16

/* Asks the host to create a strategy contract of the exchange and commodity from
 * LegCount legs (the strategy's date is the legs' X2 texts joined); the answer comes
 * as event 23 or 24. Needs no logged-on user. Answers RV_ERR_UNKNOWN_STRATEGY_LEG and
 * sends nothing when a leg's contract is unknown or LegCount is above 16. A classic host gets one request
 * per leg, the last leg first. */
RV_API int32_t RV_CALL rvCreateStrategy(char StrategyCode, int32_t LegCount, const char* ExchangeName,
                                        const char* ContractName, const StrategyLegStruct* Legs); /* capacity 11 */

/* Order entry. Texts are read up to their zero within the field (the whole field
 * when it has none) and are not trimmed unless said; OrderID buffers take at most 10
 * characters and a zero (a null OrderID is allowed: the id is not handed back). */
#pragma pack(push, 1)
typedef struct {
    char TraderAccount[21];
    char OrderType[11];           /* the order type's name on the contract's exchange */
    char ExchangeName[11];
    char ContractName[11];        /* the commodity */
    char ContractDate[51];
    char BuySell;                 /* 'B' buy, 'S' sell, 'T' two-sided, 'X' cross */
    char Price[21];               /* decimal text; a '*' ends it */
    char Price2[21];
    int32_t TargetLots;
    char LinkedOrder[11];
    char OpenOrClose;
    int32_t XRef;
    int32_t XRefP;
    char GoodTillDate[9];         /* yyyymmdd */
    char TriggerNow;              /* 'Y': a held order checks its trigger at once */
    char Reference[26];
    char ESARef[51];
    int32_t Priority;
    char TriggerDate[9];          /* local ddmmyyyy; empty: no trigger */
    char TriggerTime[7];          /* local hhnnss */
    char BatchID[11];
    char BatchType[11];           /* "10000" with an empty BatchID: the order's own id */
    int32_t BatchCount;
    char BatchStatus[11];
    char ParentID[11];            /* an order the queue holds, or blank */
    char DoneForDay;
    char BigRefField[256];
    char SenderLocationID[33];
    char Rawprice[21];
    char Rawprice2[21];
    char ExecutionID[71];
    char ClientID[21];
    char APIM;
    char APIMUser[21];
    char YDSPAudit[11];
    char ICSNearLegPrice[11];
    char ICSFarLegPrice[11];
    int32_t MinClipSize;
    int32_t MaxClipSize;
    char Randomise;
    char TicketType[3];
    char TicketVersion[4];
    char ExchangeField[11];
    char BOFID[21];
    char Badge[6];
    char LocalUserName[11];
    char LocalTraderAccount[21];
    char LocalBOF[21];
    char LocalOrderID[11];
    char LocalEAC[11];
    char RoutingID1[11];
    char RoutingID2[11];
} NewOrderStruct;

typedef struct {                  /* a first byte of zero: no protection */
    char Pr1Price[21];            /* profit levels: price texts and lots */
    int32_t Pr1Volume;
    char Pr2Price[21];
    int32_t Pr2Volume;
    char Pr3Price[21];
    int32_t Pr3Volume;
    char StType[11];              /* the stop */
    char StPrice[21];
    char StSteps1[21];            /* number texts */
    char StSteps2[21];
} ProtectionStruct;

typedef struct {
    char TraderAccount[21];
    char ExchangeName[11];
    char ContractName[11];
    char ContractDate[51];
    char BuySell;                 /* 'B' buy, anything else sell */
    char Price[21];               /* not read */
    char Reference[26];
    char DoneForDay;
    int32_t XRef;
} AggOrderStruct;

typedef struct {
    char TraderAccount[21];
    char ExchangeName[11];
    char ContractName[11];
    char ContractDate[51];
    char BuySell;                 /* 'B' buy, anything else sell */
    char Reserved1[4];
    char OrderType[11];           /* not read */
    char Price[21];
    char Reserved2[21];
    char ParentID[11];            /* an aggregate order of the same contract and account, or empty */
    int32_t Lots;
    int32_t FilledLots;
    char AveragePrice[21];
    char Reference[26];
    int32_t XRef;
} CustRequestStruct;
#pragma pack(pop)
RV_STATIC_ASSERT(sizeof(NewOrderStruct) == 957, "NewOrderStruct size");
RV_STATIC_ASSERT(offsetof(NewOrderStruct, BuySell) == 105 && offsetof(NewOrderStruct, TargetLots) == 148 &&
                     offsetof(NewOrderStruct, XRef) == 164 && offsetof(NewOrderStruct, GoodTillDate) == 172 &&
                     offsetof(NewOrderStruct, Reference) == 182 && offsetof(NewOrderStruct, Priority) == 259 &&
                     offsetof(NewOrderStruct, BatchID) == 279 && offsetof(NewOrderStruct, BatchCount) == 301 &&
                     offsetof(NewOrderStruct, DoneForDay) == 327 && offsetof(NewOrderStruct, BigRefField) == 328 &&
                     offsetof(NewOrderStruct, ExecutionID) == 659 && offsetof(NewOrderStruct, APIM) == 751 &&
                     offsetof(NewOrderStruct, MinClipSize) == 806 && offsetof(NewOrderStruct, Randomise) == 814 &&
                     offsetof(NewOrderStruct, Badge) == 854 && offsetof(NewOrderStruct, RoutingID2) == 946,
                 "NewOrderStruct layout");
RV_STATIC_ASSERT(sizeof(ProtectionStruct) == 149, "ProtectionStruct size");
RV_STATIC_ASSERT(offsetof(ProtectionStruct, Pr1Volume) == 21 && offsetof(ProtectionStruct, Pr3Volume) == 71 &&
                     offsetof(ProtectionStruct, StType) == 75 && offsetof(ProtectionStruct, StSteps2) == 128,
                 "ProtectionStruct layout");
RV_STATIC_ASSERT(sizeof(AggOrderStruct) == 147, "AggOrderStruct size");
RV_STATIC_ASSERT(offsetof(AggOrderStruct, BuySell) == 94 && offsetof(AggOrderStruct, Reference) == 116 &&
                     offsetof(AggOrderStruct, XRef) == 143,
                 "AggOrderStruct layout");
RV_STATIC_ASSERT(sizeof(CustRequestStruct) == 222, "CustRequestStruct size");
RV_STATIC_ASSERT(offsetof(CustRequestStruct, OrderType) == 99 && offsetof(CustRequestStruct, Price) == 110 &&
                     offsetof(CustRequestStruct, ParentID) == 152 && offsetof(CustRequestStruct, Lots) == 163 &&
                     offsetof(CustRequestStruct, AveragePrice) == 171 && offsetof(CustRequestStruct, XRef) == 218,
                 "CustRequestStruct layout");

/* Each enters one order and queues its event 5 (the order id, the previous id, the
 * raw status). The checks run in a fixed order and the first failure answers:
 * RV_ERR_NO_ORDER_ID when the host has no ids, RV_ERR_HOST_LINK_DOWN, RV_ERR_PRICE_LINK_DOWN
 * (orders need prices on this host), RV_ERR_TRADER_NOT_FOUND, RV_ERR_VIEW_ONLY_ACCOUNT,
 * RV_ERR_UNKNOWN_CONTRACT, RV_ERR_NO_PERMISSION, RV_ERR_INVALID_PARENT,
 * RV_ERR_UNKNOWN_ORDER_TYPE, RV_ERR_ORDER_TYPE_NOT_ALLOWED, RV_ERR_PRICE_REQUIRED,
 * RV_ERR_INVALID_PRICE, RV_ERR_INVALID_LOTS. An order id is taken before the account
 * is checked: a refused order has used it up. On a Quellor host an order with a host
 * id goes out at once; one with a local "N" id goes out when the host sends ids. On a
 * classic host nothing is sent and the order stays queued (event 29 follows after
 * the queued-failure delay). */
RV_API int32_t RV_CALL rvAddOrder(const NewOrderStruct* NewOrder, char* OrderID);
/* For the named user (capacity 11, not trimmed). */
RV_API int32_t RV_CALL rvAddOrderEx(const NewOrderStruct* NewOrder, char* OrderID, const char* UserName);
RV_API int32_t RV_CALL rvAddProtectionOrder(const NewOrderStruct* NewOrder, const ProtectionStruct* Protection,
                                            char* OrderID);
/* Verifies all Count records first (nothing is entered when one fails), then enters
 * them in order, each record's BatchID set to the first order's id (the first one's
 * empty), in the caller's array too. OrderIDs: Count buffers of 11 bytes. */
RV_API int32_t RV_CALL rvAddBatchOrder(int32_t Count, NewOrderStruct* Orders, char* OrderIDs);
RV_API int32_t RV_CALL rvAddAggregateOrder(const AggOrderStruct* AggOrder, char* OrderID);
/* A customer request under an aggregate order (RV_ERR_INVALID_PARENT when ParentID
 * names none of the same contract and account). */
RV_API int32_t RV_CALL rvAddCustRequest(const CustRequestStruct* CustRequest, char* OrderID);

/* Wholesale trades: two linked orders, a primary and a secondary, entered together.
 * Records are packed; texts are read up to their zero within the field. */
#define RV_WHOLESALE_MAX_LEGS 16
#pragma pack(push, 1)
typedef struct {
    char Prices[RV_WHOLESALE_MAX_LEGS][21]; /* leg 1 first; a blank entry is left out */
} LegPricesStruct;

typedef struct {
    char ISINCode[21];
    char CashPrice[21];
    char Methodology;
    char BasisRef[21];
} BasisStruct;

typedef struct {                  /* out: the two ids, each at most 10 characters and a zero */
    char PrimaryOrderID[11];
    char SecondaryOrderID[11];
} OrderIDPairStruct;
#pragma pack(pop)
RV_STATIC_ASSERT(sizeof(LegPricesStruct) == 336, "LegPricesStruct size");
RV_STATIC_ASSERT(sizeof(BasisStruct) == 64, "BasisStruct size");
RV_STATIC_ASSERT(offsetof(BasisStruct, CashPrice) == 21 && offsetof(BasisStruct, Methodology) == 42 &&
                     offsetof(BasisStruct, BasisRef) == 43,
                 "BasisStruct layout");
RV_STATIC_ASSERT(sizeof(OrderIDPairStruct) == 22, "OrderIDPairStruct size");
RV_STATIC_ASSERT(offsetof(OrderIDPairStruct, SecondaryOrderID) == 11, "OrderIDPairStruct layout");

/* Each enters the pair as two orders linked by the primary's id (their BatchID) and
 * the kind of trade (their BatchType: crossing "42", "46" for CrossingType 'K' or 'k';
 * block "44"; basis "43"; against-actual "45"), queues event 5 for the primary and
 * then the secondary, and hands both ids back (a null OrderIDs is allowed). Both
 * orders are taken from the host's ids first: RV_ERR_NO_ORDER_ID when either is
 * missing (the first is used up). Then RV_ERR_HOST_LINK_DOWN, RV_ERR_PRICE_LINK_DOWN;
 * for crossing and block RV_ERR_DIFFERENT_MARKETS when the two exchange names differ;
 * a record the order checks refuse answers RV_ERR_UNEXPECTED (its reason in the error
 * log); for crossing and block RV_ERR_UNKNOWN_CONTRACT when a leg of the primary's
 * strategy contract has no contract of its own; RV_ERR_DIFFERENT_ORDER_TYPES when only
 * one order is of a synthetic type; on a Quellor host RV_ERR_NO_ORDER_ID when the ids
 * are local ones, the host having none yet. Nothing is entered when one of these answers. On a Quellor host both
 * orders go out as one wholesale message; crossing and block add two fill records
 * per leg of a strategy contract, at the leg prices given (a null LegPrices: none).
 * A classic host takes no wholesale orders: both stay queued and their queued-failure
 * events follow. A pair of synthetic orders is held, each half released on its own
 * trigger. */
RV_API int32_t RV_CALL rvAddCrossingOrder(const NewOrderStruct* Primary, const NewOrderStruct* Secondary,
                                          const LegPricesStruct* LegPrices, OrderIDPairStruct* OrderIDs,
                                          char CrossingType);
RV_API int32_t RV_CALL rvAddBlockOrder(const NewOrderStruct* Primary, const NewOrderStruct* Secondary,
                                       const LegPricesStruct* LegPrices, OrderIDPairStruct* OrderIDs);
/* The basis details go with both orders (a null Basis: blank). */
RV_API int32_t RV_CALL rvAddBasisOrder(const NewOrderStruct* Primary, const NewOrderStruct* Secondary,
                                       const BasisStruct* Basis, OrderIDPairStruct* OrderIDs);
/* BuyUser names the user of the buying order, SellUser of the selling one (capacity
 * 11 each; null: blank). */
RV_API int32_t RV_CALL rvAddAAOrder(const NewOrderStruct* Primary, const NewOrderStruct* Secondary,
                                    const char* BuyUser, const char* SellUser, OrderIDPairStruct* OrderIDs);

/* Changes of a live order. Every text is read up to its first zero within its
 * capacity. The field groups: a working, part-filled or held order takes every field
 * but BatchType and ESARef; a balance-cancelled or filled order only TraderAccount and
 * Reference besides the fields from BatchID on that every change takes (BatchType and
 * ESARef are read by no change). */
#pragma pack(push, 1)
typedef struct {
    char Price[21];               /* decimal text; a '*' ends it */
    char Price2[21];
    int32_t TargetLots;
    char LinkedOrder[11];
    char OpenOrClose;
    char TraderAccount[21];       /* the account's key */
    char Reference[26];
    int32_t Priority;
    char TriggerDate[9];          /* local ddmmyyyy; empty: no trigger */
    char TriggerTime[7];          /* local hhnnss */
    char BatchID[11];
    char BatchType[11];
    int32_t BatchCount;
    char BatchStatus[11];
    char ParentID[11];
    char DoneForDay;
    char BigRefField[256];
    char SenderLocationID[33];
    char Rawprice[21];
    char Rawprice2[21];
    char ExecutionID[71];
    char ClientID[21];
    char ESARef[51];
    char YDSPAudit[11];
    char ICSNearLegPrice[11];
    char ICSFarLegPrice[11];
    int32_t MaxClipSize;
    char LocalUserName[11];
    char LocalTraderAccount[21];
    char LocalBOF[21];
    char LocalOrderID[11];
    char LocalEAC[11];
    char RoutingID1[11];
    char RoutingID2[11];
} AmendOrderStruct;
#pragma pack(pop)
RV_STATIC_ASSERT(sizeof(AmendOrderStruct) == 782, "AmendOrderStruct size");
RV_STATIC_ASSERT(offsetof(AmendOrderStruct, Price) == 0, "AmendOrderStruct.Price");
RV_STATIC_ASSERT(offsetof(AmendOrderStruct, Price2) == 21, "AmendOrderStruct.Price2");
RV_STATIC_ASSERT(offsetof(AmendOrderStruct, TargetLots) == 42, "AmendOrderStruct.TargetLots");
RV_STATIC_ASSERT(offsetof(AmendOrderStruct, LinkedOrder) == 46, "AmendOrderStruct.LinkedOrder");
RV_STATIC_ASSERT(offsetof(AmendOrderStruct, OpenOrClose) == 57, "AmendOrderStruct.OpenOrClose");
RV_STATIC_ASSERT(offsetof(AmendOrderStruct, TraderAccount) == 58, "AmendOrderStruct.TraderAccount");
RV_STATIC_ASSERT(offsetof(AmendOrderStruct, Reference) == 79, "AmendOrderStruct.Reference");
RV_STATIC_ASSERT(offsetof(AmendOrderStruct, Priority) == 105, "AmendOrderStruct.Priority");
RV_STATIC_ASSERT(offsetof(AmendOrderStruct, TriggerDate) == 109, "AmendOrderStruct.TriggerDate");
RV_STATIC_ASSERT(offsetof(AmendOrderStruct, TriggerTime) == 118, "AmendOrderStruct.TriggerTime");
RV_STATIC_ASSERT(offsetof(AmendOrderStruct, BatchID) == 125, "AmendOrderStruct.BatchID");
RV_STATIC_ASSERT(offsetof(AmendOrderStruct, BatchType) == 136, "AmendOrderStruct.BatchType");
RV_STATIC_ASSERT(offsetof(AmendOrderStruct, BatchCount) == 147, "AmendOrderStruct.BatchCount");
RV_STATIC_ASSERT(offsetof(AmendOrderStruct, BatchStatus) == 151, "AmendOrderStruct.BatchStatus");
RV_STATIC_ASSERT(offsetof(AmendOrderStruct, ParentID) == 162, "AmendOrderStruct.ParentID");
RV_STATIC_ASSERT(offsetof(AmendOrderStruct, DoneForDay) == 173, "AmendOrderStruct.DoneForDay");
RV_STATIC_ASSERT(offsetof(AmendOrderStruct, BigRefField) == 174, "AmendOrderStruct.BigRefField");
RV_STATIC_ASSERT(offsetof(AmendOrderStruct, SenderLocationID) == 430, "AmendOrderStruct.SenderLocationID");
RV_STATIC_ASSERT(offsetof(AmendOrderStruct, Rawprice) == 463, "AmendOrderStruct.Rawprice");
RV_STATIC_ASSERT(offsetof(AmendOrderStruct, Rawprice2) == 484, "AmendOrderStruct.Rawprice2");
RV_STATIC_ASSERT(offsetof(AmendOrderStruct, ExecutionID) == 505, "AmendOrderStruct.ExecutionID");
RV_STATIC_ASSERT(offsetof(AmendOrderStruct, ClientID) == 576, "AmendOrderStruct.ClientID");
RV_STATIC_ASSERT(offsetof(AmendOrderStruct, ESARef) == 597, "AmendOrderStruct.ESARef");
RV_STATIC_ASSERT(offsetof(AmendOrderStruct, YDSPAudit) == 648, "AmendOrderStruct.YDSPAudit");
RV_STATIC_ASSERT(offsetof(AmendOrderStruct, ICSNearLegPrice) == 659, "AmendOrderStruct.ICSNearLegPrice");
RV_STATIC_ASSERT(offsetof(AmendOrderStruct, ICSFarLegPrice) == 670, "AmendOrderStruct.ICSFarLegPrice");
RV_STATIC_ASSERT(offsetof(AmendOrderStruct, MaxClipSize) == 681, "AmendOrderStruct.MaxClipSize");
RV_STATIC_ASSERT(offsetof(AmendOrderStruct, LocalUserName) == 685, "AmendOrderStruct.LocalUserName");
RV_STATIC_ASSERT(offsetof(AmendOrderStruct, LocalTraderAccount) == 696, "AmendOrderStruct.LocalTraderAccount");
RV_STATIC_ASSERT(offsetof(AmendOrderStruct, LocalBOF) == 717, "AmendOrderStruct.LocalBOF");
RV_STATIC_ASSERT(offsetof(AmendOrderStruct, LocalOrderID) == 738, "AmendOrderStruct.LocalOrderID");
RV_STATIC_ASSERT(offsetof(AmendOrderStruct, LocalEAC) == 749, "AmendOrderStruct.LocalEAC");
RV_STATIC_ASSERT(offsetof(AmendOrderStruct, RoutingID1) == 760, "AmendOrderStruct.RoutingID1");
RV_STATIC_ASSERT(offsetof(AmendOrderStruct, RoutingID2) == 771, "AmendOrderStruct.RoutingID2");

/* Amends an order for the logged-on user (Ex: for the named user, capacity 11). The
 * checks in their order: RV_ERR_NO_DATA for an empty order queue,
 * RV_ERR_INVALID_ORDER_ID, RV_ERR_NO_PERMISSION, RV_ERR_TRADER_NOT_FOUND for an
 * unknown TraderAccount, RV_ERR_AMEND_NOT_ENABLED on a classic host (a held order
 * excepted); then by the order's status: a queued or amend-pending order answers
 * RV_ERR_ORDER_DEFERRED and the amendment goes out by itself once the host settles
 * the order (event 25 when that has not happened within five ticks); a sent,
 * cancel-pending, rejected or ended order RV_ERR_INVALID_ORDER_STATE;
 * RV_ERR_VIEW_ONLY_ACCOUNT when the order's or the new account is view-only and the
 * amendment changes anything; RV_ERR_PRICE_REQUIRED, RV_ERR_INVALID_PRICE,
 * RV_ERR_INVALID_LOTS; RV_ERR_AMEND_NOT_ENABLED for a new price or lots on an exchange
 * that takes no amendments, or for a new account of a filled order unless post-trade
 * amendments are enabled; RV_ERR_HOST_LINK_DOWN. A held order changes in the library
 * (event 5 with its status); any other gets a new amend-pending state and the host's
 * answer moves it on. */
RV_API int32_t RV_CALL rvAmendOrder(const char* OrderID, const AmendOrderStruct* Amendment);
RV_API int32_t RV_CALL rvAmendOrderEx(const char* OrderID, const AmendOrderStruct* Amendment, const char* UserName);
/* Moves a child order under another parent: a customer request under an aggregate
 * order, any other order under a customer request of its contract and account.
 * NewParentID "-1" makes the parent first (a customer request for a plain order, an
 * aggregate order for a customer request). An order without a parent stays as it is
 * (RV_SUCCESS); RV_ERR_INVALID_PARENT when the move is not allowed; otherwise the
 * answer of the amendment that carries the move. */
RV_API int32_t RV_CALL rvReParent(const char* OrderID, const char* NewParentID);
/* Toggles the done-for-day mark of an aggregate order (RV_ERR_NOT_AGGREGATE for any
 * other) by an amendment, whose answer it returns. */
RV_API int32_t RV_CALL rvDoneForDay(const char* OrderID);

/* Cancellation. A working, part-filled or held order is cancelled (a held one in the
 * library: event 5 with its cancelled status; any other by the host, whose answer
 * moves it on); an order the host has not settled yet is cancelled once it has (event
 * 25 when that has not happened within five ticks); any other order is left alone.
 * Each answers RV_SUCCESS then, and a second cancel before the host's answer sends
 * nothing. The single cancels answer RV_ERR_NO_DATA for an empty order queue,
 * RV_ERR_INVALID_ORDER_ID, RV_ERR_VIEW_ONLY_ACCOUNT, RV_ERR_NO_PERMISSION and, for an
 * order whose cancel would go to the host now, RV_ERR_HOST_LINK_DOWN; the others
 * RV_ERR_HOST_LINK_DOWN first, then RV_ERR_NO_DATA. The Ex forms act for the named
 * user (capacity 11). */
RV_API int32_t RV_CALL rvCancelOrder(const char* OrderID);
RV_API int32_t RV_CALL rvCancelOrderEx(const char* OrderID, const char* UserName);
/* The account's working orders of one contract (TraderAccount capacity 21, the names
 * 11, the date 51), nearest the market first; an unknown contract or account cancels
 * nothing. With rvSetUserIDFilter only the orders of the user. */
RV_API int32_t RV_CALL rvCancelBuys(const char* TraderAccount, const char* ExchangeName, const char* ContractName,
                                    const char* ContractDate);
RV_API int32_t RV_CALL rvCancelBuysEx(const char* TraderAccount, const char* ExchangeName, const char* ContractName,
                                      const char* ContractDate, const char* UserName);
RV_API int32_t RV_CALL rvCancelSells(const char* TraderAccount, const char* ExchangeName, const char* ContractName,
                                     const char* ContractDate);
RV_API int32_t RV_CALL rvCancelSellsEx(const char* TraderAccount, const char* ExchangeName, const char* ContractName,
                                       const char* ContractDate, const char* UserName);
RV_API int32_t RV_CALL rvCancelOrders(const char* TraderAccount, const char* ExchangeName, const char* ContractName,
                                      const char* ContractDate);
/* The account's working orders of every contract, nearest the market first. */
RV_API int32_t RV_CALL rvCancelAll(const char* TraderAccount);
RV_API int32_t RV_CALL rvCancelAllEx(const char* TraderAccount, const char* UserName);

/* Order queries. The order queue lists one order per id in the queue's key order; an
 * index holds only until the queue next changes. Each needs a logged-on user
 * (RV_ERR_NOT_LOGGED_ON) and answers RV_ERR_NO_DATA while the queue holds no order.
 * Order ids have capacity 11 and are looked up trimmed and cut to 10 characters.
 *
 * One state of an order. Numbers travel as decimal text (15 significant digits, '.'). */
#pragma pack(push, 1)
typedef struct {
    int32_t Index;                /* the order's queue index; -1 after a refusal */
    char Historic;                /* 'Y': an earlier state, or every state of an order whose
                                     states all came as history */
    char Checked;                 /* 'Y': marked by rvOrderChecked */
    char ID[11];
    char DisplayID[11];
    char ExchangeID[31];
    char UserName[11];
    char TraderAccountName[21];
    char OrderType[11];           /* the order type's name */
    char ExchangeName[11];        /* the contract's exchange, commodity and date */
    char ContractName[11];
    char ContractDate[51];
    char BuySell;                 /* 'B', 'S', 'T' two-sided, 'X' cross; 0 for no side */
    char Price[21];
    char Price2[21];
    int32_t TargetLots;           /* of a cancelled order: the lots it was working for */
    char LinkedOrder[11];         /* the order's linked order */
    int32_t Filled;
    int32_t NoOfFills;
    char AveragePrice[21];
    uint8_t Status;               /* RV_STATUS_ below */
    char OpenOrClose;
    char DateClientSent[9];       /* yyyymmdd, local */
    char TimeClientSent[7];       /* hhnnss */
    char DateHostReceived[9];
    char TimeHostReceived[7];
    char DateExchangeReceived[9];
    char TimeExchangeReceived[7];
    char DateExchangeAcknowledged[9];
    char TimeExchangeAcknowledged[7];
    char NonExecReason[61];
    int32_t XRef;
    int32_t XRefP;
    int32_t UpdateSequence;
    char GoodTillDate[9];
    char Reference[26];
    int32_t Priority;
    char TriggerDate[9];          /* local ddmmyyyy; empty without a trigger */
    char TriggerTime[7];          /* local hhnnss */
    int32_t SubState;
    char BatchID[11];
    char BatchType[11];
    int32_t BatchCount;
    char BatchStatus[11];
    char ParentID[11];
    char DoneForDay;
    char BigRefField[256];
    int32_t TimeOut;
    char QuoteID[121];
    int32_t LotsPosted;
    int32_t ChildCount;
    int32_t ActualLots;
    char SenderLocationID[33];
    char Rawprice[21];
    char Rawprice2[21];
    char ExecutionID[71];
    char ClientID[21];
    char ESARef[51];
    char ISINCode[21];
    char CashPrice[21];
    char Methodology;
    char BasisRef[21];
    char EntryDate[9];
    char EntryTime[7];
    char APIM;
    char APIMUser[21];
    char ICSNearLegPrice[11];
    char ICSFarLegPrice[11];
    char CreationDate[9];
    int32_t OrderHistorySeq;
    int32_t MinClipSize;
    int32_t MaxClipSize;
    char Randomise;
    char ProfitLevel;
    int32_t OFSeqNumber;
    char ExchangeField[11];
    char BOFID[21];
    char Badge[6];
    char LocalUserName[11];
    char LocalTraderAccount[21];
    char LocalBOF[21];
    char LocalOrderID[11];
    char LocalEAC[11];
    char RoutingID1[11];
    char RoutingID2[11];
} OrderDetailStruct;
#pragma pack(pop)
RV_STATIC_ASSERT(sizeof(OrderDetailStruct) == 1406, "OrderDetailStruct size");
RV_STATIC_ASSERT(offsetof(OrderDetailStruct, Historic) == 4 && offsetof(OrderDetailStruct, ID) == 6 &&
                     offsetof(OrderDetailStruct, ExchangeID) == 28 && offsetof(OrderDetailStruct, OrderType) == 91 &&
                     offsetof(OrderDetailStruct, ContractDate) == 124 && offsetof(OrderDetailStruct, BuySell) == 175 &&
                     offsetof(OrderDetailStruct, TargetLots) == 218 && offsetof(OrderDetailStruct, LinkedOrder) == 222 &&
                     offsetof(OrderDetailStruct, AveragePrice) == 241 && offsetof(OrderDetailStruct, Status) == 262 &&
                     offsetof(OrderDetailStruct, NonExecReason) == 328 && offsetof(OrderDetailStruct, XRef) == 389 &&
                     offsetof(OrderDetailStruct, Reference) == 410 && offsetof(OrderDetailStruct, TriggerDate) == 440 &&
                     offsetof(OrderDetailStruct, SubState) == 456 && offsetof(OrderDetailStruct, DoneForDay) == 508 &&
                     offsetof(OrderDetailStruct, BigRefField) == 509 && offsetof(OrderDetailStruct, TimeOut) == 765 &&
                     offsetof(OrderDetailStruct, QuoteID) == 769 && offsetof(OrderDetailStruct, LotsPosted) == 890 &&
                     offsetof(OrderDetailStruct, SenderLocationID) == 902 &&
                     offsetof(OrderDetailStruct, ExecutionID) == 977 && offsetof(OrderDetailStruct, ESARef) == 1069 &&
                     offsetof(OrderDetailStruct, Methodology) == 1162 && offsetof(OrderDetailStruct, APIM) == 1200 &&
                     offsetof(OrderDetailStruct, CreationDate) == 1244 &&
                     offsetof(OrderDetailStruct, OrderHistorySeq) == 1253 &&
                     offsetof(OrderDetailStruct, Randomise) == 1265 && offsetof(OrderDetailStruct, OFSeqNumber) == 1267 &&
                     offsetof(OrderDetailStruct, Badge) == 1303 && offsetof(OrderDetailStruct, LocalOrderID) == 1362 &&
                     offsetof(OrderDetailStruct, RoutingID2) == 1395,
                 "OrderDetailStruct layout");

/* OrderDetailStruct.Status. Event 5 carries the library's own status numbers, which
 * differ; the states that have no number of their own here read as 0. */
enum {
    RV_STATUS_UNKNOWN = 0,
    RV_STATUS_QUEUED = 1,
    RV_STATUS_SENT = 2,
    RV_STATUS_WORKING = 3,
    RV_STATUS_REJECTED = 4,
    RV_STATUS_CANCELLED = 5,
    RV_STATUS_BALANCE_CANCELLED = 6,
    RV_STATUS_PART_FILLED = 7,
    RV_STATUS_FILLED = 8,
    RV_STATUS_CANCEL_PENDING = 9,
    RV_STATUS_AMEND_PENDING = 10,
    RV_STATUS_ORPI_FILLED = 11,
    RV_STATUS_ORPI_PART_FILLED = 12,
    RV_STATUS_HELD = 13,
    RV_STATUS_HELD_CANCELLED = 14,
    RV_STATUS_TRANSFERRED = 20
};

/* Counts set their output to 0 first. The three record exports fill the whole record
 * on success; on RV_ERR_INVALID_INDEX, RV_ERR_INVALID_ORDER_ID and RV_ERR_UNEXPECTED
 * they leave it all zero with Index -1, on the other refusals untouched. */
RV_API int32_t RV_CALL rvCountOrders(int32_t* Count);
/* The order's current state; RV_ERR_INVALID_INDEX outside 0 .. count - 1. */
RV_API int32_t RV_CALL rvGetOrder(int32_t Index, OrderDetailStruct* OrderDetail);
/* HistoryNo 1 is the order's first state, its number of states the current one; 0,
 * a negative number or one past the last gives the current state.
 * RV_ERR_INVALID_ORDER_ID for an id not held. */
RV_API int32_t RV_CALL rvGetOrderByID(const char* OrderID, OrderDetailStruct* OrderDetail, int32_t HistoryNo);
/* Index -1 (and RV_SUCCESS) for an id not held. */
RV_API int32_t RV_CALL rvGetOrderIndex(const char* OrderID, int32_t* Index);
RV_API int32_t RV_CALL rvCountOrderHistory(int32_t Index, int32_t* Count);
/* Position 0 is the current state; RV_ERR_INVALID_INDEX for an index or position out
 * of range. Index reads 0 on success. */
RV_API int32_t RV_CALL rvGetOrderHistory(int32_t Index, int32_t Position, OrderDetailStruct* OrderDetail);
/* Marks the current state checked with 'Y', unmarks it with any other character. */
RV_API int32_t RV_CALL rvOrderChecked(const char* OrderID, char Checked);
/* Asks the host for a working or part-filled order's status; the answer comes as an
 * order update (event 5). RV_ERR_INVALID_ORDER_ID, RV_ERR_QUERY_NOT_ENABLED when the
 * order's exchange takes no queries, RV_ERR_INVALID_ORDER_STATE for an order in any
 * other state, RV_ERR_HOST_LINK_DOWN. */
RV_API int32_t RV_CALL rvQueryOrderStatus(const char* OrderID);
/* 'Y': the cancel-many exports cancel only the logged-on user's orders. Needs no
 * logged-on user. */
RV_API int32_t RV_CALL rvSetUserIDFilter(char Enabled);
/* The next number of the library's update sequence (the order states' UpdateSequence
 * counts on it). */
RV_API int32_t RV_CALL rvNextOrderSequence(int32_t* Sequence);

/* Risk figures of a trader account, each into Result (capacity 21) as the shortest
 * decimal text; Result reads "0" whenever the answer is not RV_SUCCESS. Texts:
 * exchange and commodity capacity 11, contract date 51, account 21, order id 11,
 * price 21 (in the contract's notation). RV_ERR_TRADER_NOT_FOUND for an unknown
 * account; RV_ERR_UNEXPECTED for a null Result or Lots, and where a figure would
 * divide by 0 (a loss limit or currency rate of 0) or is not finite.
 * rvMarginForTrade: the margin that trading Lots (negative: selling) at Price adds;
 * while options are rated by risk, the account's whole margin with the trade, and
 * RV_ERR_INVALID_INDEX for an unknown contract; otherwise RV_ERR_UNKNOWN_CONTRACT.
 * rvPLBurnRate: the contract's profit and loss (with the margin while options are
 * rated by risk) as a percentage of the loss limit; RV_ERR_UNKNOWN_CONTRACT.
 * rvOpenPositionExposure: margin as a percentage of loss limit plus profit, of the
 * contract, or of the whole account for a contract not known.
 * rvBuyingPowerUsed: (profit - margin) as a percentage of the loss limit, likewise;
 * rvBuyingPowerRemaining: 100 more.
 * rvGetOptionPremium: the premium of buying Lots at Price (BuySell 'B'; any other
 * character a sale, whose premium is 0); RV_ERR_UNKNOWN_CONTRACT. */
RV_API int32_t RV_CALL rvMarginForTrade(const char* ExchangeName, const char* ContractName, const char* ContractDate,
                                        const char* TraderAccount, int32_t* Lots, const char* OrderID,
                                        const char* Price, char* Result);
RV_API int32_t RV_CALL rvPLBurnRate(const char* ExchangeName, const char* ContractName, const char* ContractDate,
                                    const char* TraderAccount, char* Result);
RV_API int32_t RV_CALL rvOpenPositionExposure(const char* ExchangeName, const char* ContractName,
                                              const char* ContractDate, const char* TraderAccount, char* Result);
RV_API int32_t RV_CALL rvBuyingPowerUsed(const char* ExchangeName, const char* ContractName, const char* ContractDate,
                                         const char* TraderAccount, char* Result);
RV_API int32_t RV_CALL rvBuyingPowerRemaining(const char* ExchangeName, const char* ContractName,
                                              const char* ContractDate, const char* TraderAccount, char* Result);
RV_API int32_t RV_CALL rvGetOptionPremium(const char* ExchangeName, const char* ContractName, const char* ContractDate,
                                          char BuySell, const char* Price, int32_t Lots, char* Result);

#ifdef __cplusplus
}
#endif

#endif /* RUVOAPI_H */
