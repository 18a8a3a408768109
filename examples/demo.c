/* Demo: starts the bundled test host, logs on to it, waits for the logon status and
 * the end of the download, shows what arrived (the exchanges and the first contracts,
 * read through the query exports), subscribes to the prices of one contract and shows
 * its price events, unsubscribes, enters an order, shows its events and reads it
 * back, amends and cancels it and shows what follows, gets an order filled (a Quellor
 * host fills the demo's second order, a classic host reports an order of its own, both
 * on a line the demo writes to the host's standard input), shows the fill and the
 * positions it makes, and logs off.
 *
 *   ruvo_demo FOLDER [TESTHOST] [--classic | --tls]
 * FOLDER takes the library's logs and files; the test host defaults to ruvo_testhost
 * beside this program. The host speaks the Quellor dialect (the library encrypts the
 * password with libTesserlink.so), or with --classic the classic one. With --tls the
 * host link runs over TLS (Quellor dialect): the test host writes the certificate of
 * the CA it made for this run into FOLDER as testhost-ca.pem, which the library then
 * trusts alone. */
#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "ruvoapi.h"

/* Set on the library's callback thread, read on this one. */
static atomic_int logonStatusSeen;
static atomic_int downloadComplete;
static atomic_int forcedLogout;

static void RV_CALL OnLinkState(const void* record) { (void)record; }
static void RV_CALL OnLogonStatus(void) { atomic_store(&logonStatusSeen, 1); }
static void RV_CALL OnForcedLogout(void) { atomic_store(&forcedLogout, 1); }
static void RV_CALL OnDownloadComplete(void) { atomic_store(&downloadComplete, 1); }

/* The price events of the subscribed contract: counted, the first one's contract and
 * the latest ticker kept for the main thread. */
static atomic_int priceEvents;
static pthread_mutex_t priceLock = PTHREAD_MUTEX_INITIALIZER;
static ContractEventStruct firstPrice;
static TickerEventStruct lastTicker;
static int tickerSeen;

static void RV_CALL OnPrice(const void* record) {
    pthread_mutex_lock(&priceLock);
    if (atomic_load(&priceEvents) == 0) memcpy(&firstPrice, record, sizeof firstPrice);
    pthread_mutex_unlock(&priceLock);
    atomic_fetch_add(&priceEvents, 1);
}

static void RV_CALL OnTicker(const void* record) {
    pthread_mutex_lock(&priceLock);
    memcpy(&lastTicker, record, sizeof lastTicker);
    tickerSeen = 1;
    pthread_mutex_unlock(&priceLock);
}

/* The order events of the demo's order: the first, and the one that says it works (a
 * Quellor host answers it sent, then working); and the queued-failure event that
 * follows on a classic host, which takes no new orders from order entry. */
enum { kOrderWorking = 3 };
static atomic_int orderSeen;
static atomic_int orderWorking;
static atomic_int queuedFailureSeen;
static OrderEventStruct firstOrder;
static OrderEventStruct workingOrder;
static OrderFailureEventStruct queuedFailure;

/* Every order event after the first working one: the amendment's and the cancel's. */
enum { kOrderAmendPending = 12, kOrderCancelPending = 11, kOrderCancelled = 5, kLaterEvents = 16 };
static OrderEventStruct laterOrders[kLaterEvents];
static int laterCount;
static atomic_int orderAmended;   /* working again after the amendment */
static atomic_int orderCancelled;
static atomic_int amendFailureSeen;
static OrderFailureEventStruct amendFailure;

static void RV_CALL OnOrder(const void* record) {
    OrderEventStruct event;
    memcpy(&event, record, sizeof event);
    pthread_mutex_lock(&priceLock);
    if (atomic_load(&orderSeen) == 0) firstOrder = event;
    if (atomic_load(&orderWorking) != 0 && laterCount < kLaterEvents) {
        laterOrders[laterCount++] = event;
        if (event.Status == kOrderWorking) atomic_store(&orderAmended, 1);
        if (event.Status == kOrderCancelled) atomic_store(&orderCancelled, 1);
    }
    if (event.Status == kOrderWorking && atomic_load(&orderWorking) == 0) workingOrder = event;
    pthread_mutex_unlock(&priceLock);
    atomic_store(&orderSeen, 1);
    if (event.Status == kOrderWorking) atomic_store(&orderWorking, 1);
}

/* The fill event (9) of the order the host fills. */
static atomic_int fillSeen;
static FillEventStruct fillEvent;

static void RV_CALL OnFill(const void* record) {
    pthread_mutex_lock(&priceLock);
    if (atomic_load(&fillSeen) == 0) memcpy(&fillEvent, record, sizeof fillEvent);
    pthread_mutex_unlock(&priceLock);
    atomic_store(&fillSeen, 1);
}

static void RV_CALL OnAmendFailure(const void* record) {
    pthread_mutex_lock(&priceLock);
    if (atomic_load(&amendFailureSeen) == 0) memcpy(&amendFailure, record, sizeof amendFailure);
    pthread_mutex_unlock(&priceLock);
    atomic_store(&amendFailureSeen, 1);
}

static void RV_CALL OnQueuedFailure(const void* record) {
    pthread_mutex_lock(&priceLock);
    if (atomic_load(&queuedFailureSeen) == 0) memcpy(&queuedFailure, record, sizeof queuedFailure);
    pthread_mutex_unlock(&priceLock);
    atomic_store(&queuedFailureSeen, 1);
}

/* Waits until *flag is set, for at most `seconds`; 0 when it was not. */
static int WaitFor(atomic_int* flag, int seconds) {
    const struct timespec step = {0, 10 * 1000 * 1000};
    int i;
    for (i = 0; i < seconds * 100; ++i) {
        if (atomic_load(flag) || atomic_load(&forcedLogout)) break;
        nanosleep(&step, NULL);
    }
    return atomic_load(flag) != 0;
}

/* The exchanges and the first few contracts of the download. */
static void ShowReferenceData(void) {
    enum { kFirstContracts = 5 };
    int32_t count = 0, i;
    ExchangeStruct exchange;
    ContractStruct contract;
    if (rvCountExchanges(&count) == RV_SUCCESS) {
        printf("exchanges: %d\n", (int)count);
        for (i = 0; i < count; ++i) {
            if (rvGetExchange(i, &exchange) != RV_SUCCESS) continue;
            printf("  %s: queries %c, amendments %c\n", exchange.Name, exchange.QueryEnabled, exchange.AmendEnabled);
        }
    }
    if (rvCountContracts(&count) == RV_SUCCESS) {
        printf("contracts: %d\n", (int)count);
        for (i = 0; i < count && i < kFirstContracts; ++i) {
            if (rvGetContract(i, &contract) != RV_SUCCESS) continue;
            printf("  %s %s %s: expiry %s, %d leg(s), margin %s, leg 1 %s %s %s\n", contract.ExchangeName,
                   contract.ContractName, contract.ContractDate, contract.ExpiryDate, (int)contract.Legs,
                   contract.MarginRequired, contract.Leg[0].X1, contract.Leg[0].X2, contract.Leg[0].X3);
        }
    }
}

/* Subscribes to one contract's prices, waits for the test price server's first
 * updates, shows them and unsubscribes; 0 when no price arrived. */
static int ShowPrices(const char* exchange, const char* commodity, const char* date) {
    enum { kUpdates = 3 };
    const struct timespec step = {0, 10 * 1000 * 1000};
    int32_t result = rvSubscribePrice(exchange, commodity, date);
    int i, seen;
    printf("rvSubscribePrice %s %s %s: %d (%s)\n", exchange, commodity, date, (int)result, rvGetErrorMessage(result));
    if (result != RV_SUCCESS) return 0;
    for (i = 0; i < 30 * 100 && atomic_load(&priceEvents) < kUpdates && !atomic_load(&forcedLogout); ++i) {
        nanosleep(&step, NULL);
    }
    seen = atomic_load(&priceEvents);
    pthread_mutex_lock(&priceLock);
    if (seen > 0) {
        printf("price events: %d, the first for %s %s %s\n", seen, firstPrice.ExchangeName, firstPrice.ContractName,
               firstPrice.ContractDate);
    } else {
        printf("price events: none\n");
    }
    if (tickerSeen) {
        printf("  ticker: bid %s x %d, offer %s x %d, last %s x %d\n", lastTicker.BidPrice, (int)lastTicker.BidVolume,
               lastTicker.OfferPrice, (int)lastTicker.OfferVolume, lastTicker.LastPrice, (int)lastTicker.LastVolume);
    }
    pthread_mutex_unlock(&priceLock);
    result = rvUnsubscribePrice(exchange, commodity, date);
    printf("rvUnsubscribePrice: %d (%s)\n", (int)result, rvGetErrorMessage(result));
    return seen > 0;
}

/* The order as the library holds it, read back by its id. */
static int ShowOrder(const char* orderID) {
    OrderDetailStruct detail;
    int32_t count = 0;
    int32_t result = rvGetOrderByID(orderID, &detail, 0);
    printf("rvGetOrderByID %s: %d (%s)\n", orderID, (int)result, rvGetErrorMessage(result));
    if (result != RV_SUCCESS) return 0;
    printf("  %s %s %s %s: %c %d at %s, status %d\n", detail.ID, detail.ExchangeName, detail.ContractName,
           detail.ContractDate, detail.BuySell, (int)detail.TargetLots, detail.Price, (int)detail.Status);
    result = rvCountOrders(&count);
    printf("rvCountOrders: %d, %d order(s)\n", (int)result, (int)count);
    return result == RV_SUCCESS;
}

/* Waits for the event behind `flag`, then shows its record's order id and status (when
 * it has one), read under the lock; 0 when it did not come. */
static int ShowOrderEvent(atomic_int* flag, const char* what, const char* orderID, const uint8_t* status) {
    if (!WaitFor(flag, 10)) {
        printf("%s: none\n", what);
        return 0;
    }
    pthread_mutex_lock(&priceLock);
    if (status != NULL) {
        printf("%s: %s, status %d\n", what, orderID, (int)*status);
    } else {
        printf("%s: %s\n", what, orderID);
    }
    pthread_mutex_unlock(&priceLock);
    return 1;
}

/* The order events since the order worked, one line. */
static void ShowLaterEvents(void) {
    int i;
    pthread_mutex_lock(&priceLock);
    printf("order events:");
    for (i = 0; i < laterCount; ++i) printf(" %s status %d", laterOrders[i].OrderID, (int)laterOrders[i].Status);
    printf("\n");
    pthread_mutex_unlock(&priceLock);
}

/* The order's price raised a quarter point, then the order cancelled. A Quellor host
 * answers each (amend pending, then working; cancel pending, then cancelled). A classic
 * host takes no amendment, and the cancel of the order it never took waits for an
 * answer until event 25 reports it. */
static int ChangeOrder(const char* orderID, int classic) {
    AmendOrderStruct amendment;
    int32_t result;
    memset(&amendment, 0, sizeof amendment);
    strcpy(amendment.Price, "97.75");
    amendment.TargetLots = 1;
    strcpy(amendment.TraderAccount, "ACC1");
    strcpy(amendment.Reference, "DEMO");
    result = rvAmendOrder(orderID, &amendment);
    printf("rvAmendOrder %s: %d (%s)\n", orderID, (int)result, rvGetErrorMessage(result));
    if (!classic && (result != RV_SUCCESS || !WaitFor(&orderAmended, 10))) return 0;
    result = rvCancelOrder(orderID);
    printf("rvCancelOrder %s: %d (%s)\n", orderID, (int)result, rvGetErrorMessage(result));
    if (result != RV_SUCCESS) return 0;
    if (classic) return ShowOrderEvent(&amendFailureSeen, "amend failure", amendFailure.OrderID, NULL);
    if (!WaitFor(&orderCancelled, 10)) return 0;
    ShowLaterEvents();
    return 1;
}

/* A limit buy of one lot of Eurex FGBL `date` for ACC1, entered; 0 when refused. */
static int BuyOneLot(const char* date, const char* price, char orderID[11]) {
    NewOrderStruct order;
    int32_t result;
    memset(&order, 0, sizeof order);
    strcpy(order.TraderAccount, "ACC1");
    strcpy(order.OrderType, "Limit");
    strcpy(order.ExchangeName, "Eurex");
    strcpy(order.ContractName, "FGBL");
    snprintf(order.ContractDate, sizeof order.ContractDate, "%s", date);
    order.BuySell = 'B';
    snprintf(order.Price, sizeof order.Price, "%s", price);
    order.TargetLots = 1;
    result = rvAddOrder(&order, orderID);
    printf("rvAddOrder %s %s %s: %d (%s), order id %s\n", order.ExchangeName, order.ContractName, order.ContractDate,
           (int)result, rvGetErrorMessage(result), orderID);
    return result == RV_SUCCESS;
}

/* A limit buy of one lot; its event 5, then on a Quellor host the event 5 that says it
 * works, on a classic host the event 29 its queued-failure delay gives; then the order
 * read back. */
static int EnterOrder(int classic) {
    char orderID[11] = "";
    rvSetOrderQueuedFailureDelay(2);
    if (!BuyOneLot("MAR26", "97.5", orderID)) return 0;
    if (!ShowOrderEvent(&orderSeen, "order event", firstOrder.OrderID, &firstOrder.Status)) return 0;
    if (classic) {
        if (!ShowOrderEvent(&queuedFailureSeen, "queued failure", queuedFailure.OrderID, NULL)) return 0;
    } else if (!ShowOrderEvent(&orderWorking, "order working", workingOrder.OrderID, &workingOrder.Status)) {
        return 0;
    }
    return ShowOrder(orderID) && ChangeOrder(orderID, classic);
}

/* Waits until the order reads back with that status, for at most 10 s; 0 when it did not. */
static int WaitForStatus(const char* orderID, int status) {
    const struct timespec step = {0, 10 * 1000 * 1000};
    OrderDetailStruct detail;
    int i;
    for (i = 0; i < 10 * 100 && !atomic_load(&forcedLogout); ++i) {
        if (rvGetOrderByID(orderID, &detail, 0) == RV_SUCCESS && detail.Status == status) return 1;
        nanosleep(&step, NULL);
    }
    return 0;
}

/* One command line to the test host. */
static int TellHost(int hostStdin, const char* line) {
    size_t length = strlen(line), done = 0;
    while (done < length) {
        ssize_t n = write(hostStdin, line + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 0;
        done += (size_t)n;
    }
    return 1;
}

/* The fill read back by its id, and ACC1's position in its contract and over all,
 * marked to the last trade. */
static int ShowFill(const char* fillID) {
    FillStruct fill;
    PositionStruct position;
    int32_t result = rvGetFillByID(fillID, &fill);
    printf("rvGetFillByID %s: %d (%s)\n", fillID, (int)result, rvGetErrorMessage(result));
    if (result != RV_SUCCESS) return 0;
    printf("  %s %s %s %s: %c %d at %s, order %s, account %s, type %d\n", fill.FillID, fill.ExchangeName,
           fill.ContractName, fill.ContractDate, fill.BuySell, (int)fill.Lots, fill.Price, fill.OrderID,
           fill.AccountName, (int)fill.FillType);
    result = rvGetContractPosition(fill.ExchangeName, fill.ContractName, fill.ContractDate, "ACC1", &position);
    printf("rvGetContractPosition %s %s %s ACC1: %d (%s), profit %s, bought %d, sold %d\n", fill.ExchangeName,
           fill.ContractName, fill.ContractDate, (int)result, rvGetErrorMessage(result), position.Profit,
           (int)position.Buys, (int)position.Sells);
    if (result != RV_SUCCESS) return 0;
    result = rvGetTotalPosition("ACC1", &position);
    printf("rvGetTotalPosition ACC1: %d (%s), profit %s, bought %d, sold %d\n", (int)result,
           rvGetErrorMessage(result), position.Profit, (int)position.Buys, (int)position.Sells);
    return result == RV_SUCCESS;
}

/* A lot of Eurex FGBL DEC25, the contract whose prices the demo saw, bought at 100 and
 * filled by the host on the demo's "fill" line: a Quellor host fills the demo's limit
 * order once it works, a classic host reports an order of its own for ACC1. Then the
 * fill event. */
static int FillOne(int classic, int hostStdin, char* line, size_t capacity, char* fillID) {
    if (classic) {
        snprintf(line, capacity, "fill ACC1|Eurex|FGBL|DEC25|B|1|100\n");
    } else {
        char orderID[11] = "";
        if (!BuyOneLot("DEC25", "100", orderID) || !WaitForStatus(orderID, kOrderWorking)) return 0;
        snprintf(line, capacity, "fill %s 1\n", orderID);
    }
    printf("to the test host: %s", line);
    fflush(stdout);
    if (!TellHost(hostStdin, line)) return 0;
    if (!WaitFor(&fillSeen, 10)) {
        printf("fill event: none\n");
        return 0;
    }
    pthread_mutex_lock(&priceLock);
    printf("fill event: order %s, fill %s\n", fillEvent.OrderID, fillEvent.FillID);
    memcpy(fillID, fillEvent.FillID, sizeof fillEvent.FillID);
    pthread_mutex_unlock(&priceLock);
    return ShowFill(fillID);
}

/* The fill with the contract's prices subscribed again, so that the positions are
 * marked to a last trade. */
static int GetFilled(int classic, int hostStdin) {
    enum { kUpdates = 3 };
    char line[128];
    char fillID[sizeof fillEvent.FillID];
    int32_t result;
    int i, ok;
    const int before = atomic_load(&priceEvents);
    const struct timespec step = {0, 10 * 1000 * 1000};
    result = rvSubscribePrice("Eurex", "FGBL", "DEC25");
    printf("rvSubscribePrice Eurex FGBL DEC25: %d (%s)\n", (int)result, rvGetErrorMessage(result));
    if (result != RV_SUCCESS) return 0;
    for (i = 0; i < 30 * 100 && atomic_load(&priceEvents) < before + kUpdates && !atomic_load(&forcedLogout); ++i) {
        nanosleep(&step, NULL);
    }
    ok = FillOne(classic, hostStdin, line, sizeof line, fillID);
    result = rvUnsubscribePrice("Eurex", "FGBL", "DEC25");
    printf("rvUnsubscribePrice: %d (%s)\n", (int)result, rvGetErrorMessage(result));
    return ok;
}

static void Usage(FILE* out) {
    fprintf(out,
            "usage: ruvo_demo FOLDER [TESTHOST] [--classic | --tls]\n"
            "  FOLDER     an existing folder for the library's logs and files\n"
            "  TESTHOST   the test host program (default: ruvo_testhost beside this program)\n"
            "  --classic  log on in the classic dialect (default: Quellor)\n"
            "  --tls      log on in the Quellor dialect over TLS, trusting only the test host's CA\n");
}

/* The client path: the folder with its final separator, since the library appends
 * its file names to the path as it is. 0, said on standard error, when the folder
 * cannot take the files. */
static int ClientPath(const char* folder, char* out, size_t capacity) {
    struct stat info;
    size_t length = strlen(folder);
    if (length == 0 || stat(folder, &info) != 0) {
        fprintf(stderr, "ruvo_demo: the folder \"%s\" does not exist\n", folder);
        return 0;
    }
    if (!S_ISDIR(info.st_mode)) {
        fprintf(stderr, "ruvo_demo: \"%s\" is not a folder\n", folder);
        return 0;
    }
    if (access(folder, W_OK | X_OK) != 0) {
        fprintf(stderr, "ruvo_demo: cannot write into the folder \"%s\": %s\n", folder, strerror(errno));
        return 0;
    }
    if (length + 2 > capacity) {
        fprintf(stderr, "ruvo_demo: the folder's path is too long\n");
        return 0;
    }
    memcpy(out, folder, length);
    if (out[length - 1] != '/') out[length++] = '/';
    out[length] = '\0';
    return 1;
}

/* The test host beside this program. */
static void DefaultHost(const char* self, char* out, size_t capacity) {
    const char* slash = strrchr(self, '/');
    size_t dir = slash != NULL ? (size_t)(slash - self + 1) : 0;
    if (dir + sizeof "ruvo_testhost" > capacity) dir = 0;
    memcpy(out, self, dir);
    strcpy(out + dir, "ruvo_testhost");
}

/* Starts the host with pipes on its standard input and output; reads its ports. */
static pid_t StartHost(const char* program, const char* dialect, const char* tlsFolder, int* hostStdin,
                       unsigned* hostPort, unsigned* pricePort) {
    int in[2], out[2];
    pid_t pid;
    FILE* reader;
    if (pipe(in) != 0 || pipe(out) != 0) return -1;
    pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        close(in[0]); close(in[1]); close(out[0]); close(out[1]);
        if (tlsFolder != NULL) {
            execl(program, program, "--user", "DEMO1", "--password", "demo1", "--dialect", dialect, "--tls", tlsFolder,
                  (char*)NULL);
        } else {
            execl(program, program, "--user", "DEMO1", "--password", "demo1", "--dialect", dialect, (char*)NULL);
        }
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    *hostStdin = in[1];
    reader = fdopen(out[0], "r");
    if (reader == NULL || fscanf(reader, "host %u price %u", hostPort, pricePort) != 2) {
        fprintf(stderr, "the test host %s did not start\n", program);
        close(in[1]);
        waitpid(pid, NULL, 0);
        return -1;
    }
    fclose(reader);
    return pid;
}

int main(int argc, char** argv) {
    char clientPath[PATH_MAX];
    char hostProgram[PATH_MAX];
    char port[16];
    int hostStdin = -1;
    unsigned hostPort = 0, pricePort = 0;
    int32_t result, count = 0;
    pid_t host;
    LogonStruct logon;
    LogonStatusStruct status;
    int ok = 1, classic = 0, tls = 0, i;
    const char* positional[2];
    int positionals = 0;

    for (i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            Usage(stdout);
            return 0;
        }
        if (strcmp(argv[i], "--classic") == 0) {
            classic = 1;
        } else if (strcmp(argv[i], "--tls") == 0) {
            tls = 1;
        } else if (strncmp(argv[i], "--", 2) == 0) {
            fprintf(stderr, "ruvo_demo: unknown option %s\n", argv[i]);
            Usage(stderr);
            return 2;
        } else if (positionals == 2) {
            Usage(stderr);
            return 2;
        } else {
            positional[positionals++] = argv[i];
        }
    }
    if (positionals == 0 || (classic && tls)) {
        Usage(stderr);
        return 2;
    }
    if (!ClientPath(positional[0], clientPath, sizeof clientPath)) return 2;
    if (positionals > 1) {
        snprintf(hostProgram, sizeof hostProgram, "%s", positional[1]);
    } else {
        DefaultHost(argv[0], hostProgram, sizeof hostProgram);
    }
    if (access(hostProgram, X_OK) != 0) {
        fprintf(stderr, "ruvo_demo: cannot run the test host %s: %s\n", hostProgram, strerror(errno));
        return 2;
    }
    host = StartHost(hostProgram, classic ? "classic" : "quellor", tls ? clientPath : NULL, &hostStdin, &hostPort,
                     &pricePort);
    if (host < 0) return 1;
    printf("test host: host port %u, price port %u, %s dialect%s\n", hostPort, pricePort,
           classic ? "classic" : "Quellor", tls ? " over TLS" : "");

    rvSetClientPath(clientPath);
    result = rvInitialise(RV_ENV_TEST, RV_INTERFACE_VERSION, "RuvoDemo", "1.0", 0);
    printf("rvInitialise: %d (%s)\n", (int)result, rvGetErrorMessage(result));
    if (result != RV_SUCCESS) ok = 0;

    if (ok) {
        rvSetQuellor(classic ? 'N' : 'Y');
        if (tls) {
            /* The name is taken in the client path, where the test host wrote it. */
            rvSetSSL('Y');
            rvSetSSLCertificateName("testhost-ca.pem");
        }
        snprintf(port, sizeof port, "%u", hostPort);
        rvSetHostAddress("127.0.0.1", port);
        snprintf(port, sizeof port, "%u", pricePort);
        rvSetPriceAddress("127.0.0.1", port);
        rvRegisterLinkStateCallback(RV_EVENT_HOST_LINK_STATE, OnLinkState);
        rvRegisterCallback(RV_EVENT_LOGON_STATUS, OnLogonStatus);
        rvRegisterCallback(RV_EVENT_FORCED_LOGOUT, OnForcedLogout);
        rvRegisterCallback(RV_EVENT_DATA_DOWNLOAD_COMPLETE, OnDownloadComplete);
        rvRegisterPriceCallback(RV_EVENT_PRICE_UPDATE, OnPrice);
        rvRegisterTickerCallback(RV_EVENT_TICKER_UPDATE, OnTicker);
        rvRegisterOrderCallback(RV_EVENT_ORDER, OnOrder);
        rvRegisterOrderQueuedFailureCallback(RV_EVENT_ORDER_QUEUED_FAILURE, OnQueuedFailure);
        rvRegisterAmendFailureCallback(RV_EVENT_AMEND_FAILURE, OnAmendFailure);
        rvRegisterFillCallback(RV_EVENT_FILL, OnFill);
        result = rvReady();
        printf("rvReady: %d (%s)\n", (int)result, rvGetErrorMessage(result));
        ok = result == RV_SUCCESS;
    }
    if (ok) {
        memset(&logon, 0, sizeof logon);
        strcpy(logon.UserID, "DEMO1");
        strcpy(logon.Password, "demo1");
        logon.Reset = 'Y';
        logon.Reports = 'N';
        result = rvLogOn(&logon);
        printf("rvLogOn: %d (%s)\n", (int)result, rvGetErrorMessage(result));
        ok = result == RV_SUCCESS;
    }
    if (ok) {
        ok = WaitFor(&logonStatusSeen, 20);
        memset(&status, 0, sizeof status);
        result = rvGetLogonStatus(&status);
        printf("logon status: %d \"%.61s\", trader account \"%.21s\"\n", (int)status.Status, status.Reason,
               status.DefaultTraderAccount);
        ok = ok && status.Status == 1 && WaitFor(&downloadComplete, 20);
        printf("download complete: %s\n", ok ? "yes" : "no");
        if (ok && rvCountUsrMsgs(&count) == RV_SUCCESS) printf("user messages: %d\n", (int)count);
        if (ok) ShowReferenceData();
        if (ok) ok = ShowPrices("Eurex", "FGBL", "DEC25");
        if (ok) ok = EnterOrder(classic);
        if (ok) ok = GetFilled(classic, hostStdin);
    }
    result = rvLogOff();
    printf("rvLogOff: %d (%s)\n", (int)result, rvGetErrorMessage(result));

    close(hostStdin); /* the host stops when its input closes */
    waitpid(host, NULL, 0);
    return ok ? 0 : 1;
}
