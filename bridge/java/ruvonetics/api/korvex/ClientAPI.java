package ruvonetics.api.korvex;

/**
 * The trading library through libBrindlo.so, which the program loads first by its
 * absolute path (System.load). Every method answers a status: 0 for success, the
 * library's result code when it refused, 51 to 54 for a library that is not loaded,
 * lacks an export, is still loaded or cannot be loaded, and 99 for an unexpected
 * failure.
 *
 * One thread of the program stays in processCallbacks, which hands it every event
 * of the library through messageReceived until logoff.
 */
public class ClientAPI {
    /**
     * Loads the library from libraryDir (an absolute folder with its final '/'; empty:
     * the bridge's own folder), initialises it and registers for its events (the
     * connectivity events only with conStatus).
     */
    public native int initialise(String libraryDir, String clientPath, boolean demo, boolean test,
                                 boolean conStatus, String applicationID, boolean initReset,
                                 String applicationVersion);

    /** Each address is "host:port"; element 0 of each list is tried first. */
    public native int openConnections(Object[] hostAddresses, Object[] priceAddresses);

    /** The text of a status; null after a failure. */
    public native String getErrorMessage(int code);

    public native int logon(String userID, String password, String newPassword, boolean reset,
                            boolean reports);

    // Counts: into element 0.

    public native int countAccounts(int[] count);

    public native int countExchanges(int[] count);

    public native int countCommodities(int[] count);

    public native int countOrderTypes(int[] count);

    public native int countOrders(int[] count);

    public native int countFills(int[] count);

    public native int countContracts(int[] count);

    public native int countReportTypes(int[] count);

    public native int countMessages(int[] count);

    public native int nextOrderSequence(int[] sequence);

    // Reads by index: the record's bytes into the start of the array, which must hold
    // them (48, 29, 70, 37, 1406, 444, 1034, 21 and 514); nothing is written on a refusal.

    public native int getAccount(int index, byte[] record);

    public native int getExchange(int index, byte[] record);

    public native int getCommodity(int index, byte[] record);

    public native int getOrderType(int index, byte[] record);

    public native int getOrder(int index, byte[] record);

    public native int getFill(int index, byte[] record);

    public native int getContract(int index, byte[] record);

    public native int getReportType(int index, byte[] record);

    public native int getMessage(int index, byte[] record);

    // Reads by key.

    public native int getContractByName(String exchange, String contractName, String contractDate,
                                        byte[] record);

    public native int getContractPrices(String exchange, String contractName, String contractDate,
                                        byte[] record);

    public native int getGenericPrice(String exchange, String contractName, String contractDate, int priceType,
                                      int side, byte[] record);

    public native int countContractAtBest(String exchange, String contractName, String contractDate,
                                          int[] count);

    public native int getContractAtBest(String exchange, String contractName, String contractDate, int index,
                                        byte[] record);

    public native int getContractAtBestPrices(String exchange, String contractName, String contractDate,
                                              byte[] record);

    public native int countContractSubscriberDepth(String exchange, String contractName, String contractDate,
                                                   int[] count);

    public native int getContractSubscriberDepth(String exchange, String contractName, String contractDate,
                                                 int index, byte[] record);

    public native int getOrderById(String orderID, byte[] record, int historyNo);

    public native int getOrderIndex(String orderID, int[] index);

    public native int countOrderHistory(int index, int[] count);

    public native int getOrderHistory(int index, int position, byte[] record);

    public native int getFillById(String fillID, byte[] record);

    public native int getReportSize(String reportType, int[] size);

    /** The library is given the whole array, whatever its length, and fills it. */
    public native int getReport(String reportType, byte[] buffer);

    public native int getExchangeRate(String currency, byte[] rate);

    /** The functionality into element 0, the roles into element 1. */
    public native int getEnabledFunctionality(int[] values);

    /** Element 0: whether the host is a Quellor host; other answers leave it as it was. */
    public native int isQuellor(boolean[] quellor);

    /** The library's build as a terminated text of 26 bytes. */
    public native int APIBuildVersion(byte[] version);

    public native int openPosition(String exchange, String contractName, String contractDate,
                                   String traderAccount, byte[] record);

    public native int contractPosition(String exchange, String contractName, String contractDate,
                                       String traderAccount, byte[] record);

    // Risk figures, into element 0 (0.0 when the library's text is not a number).

    public native int pLBurnRate(String exchange, String contractName, String contractDate, String traderAccount,
                                 double[] figure);

    public native int openPositionExposure(String exchange, String contractName, String contractDate,
                                           String traderAccount, double[] figure);

    public native int buyingPowerRemaining(String exchange, String contractName, String contractDate,
                                           String traderAccount, double[] figure);

    public native int buyingPowerUsed(String exchange, String contractName, String contractDate,
                                      String traderAccount, double[] figure);

    public native int averagePrice(String exchange, String contractName, String contractDate,
                                   String traderAccount, double[] figure);

    public native int marginForTrade(String exchange, String contractName, String contractDate,
                                     String traderAccount, String orderID, int lots, String price,
                                     double[] figure);

    /** buySell: its first character ("B" or "S"). */
    public native int getOptionPremium(String exchange, String contractName, String contractDate,
                                       String buySell, String price, int lots, double[] figure);

    // Subscriptions: names are cut to 10, 10 and 50 characters.

    public native int subscribe(String exchange, String contractName, String contractDate);

    public native int subscribeToMarket(String exchange, String contractName, String contractDate);

    public native int unsubscribe(String exchange, String contractName, String contractDate);

    public native int unsubscribeToMarket(String exchange, String contractName, String contractDate);

    public native int subscribeToBroadcasts(String exchange);

    public native int unSubscribeFromBroadcasts(String exchange);

    // Orders: records of 957 (an order), 149, 147, 222, 336, 64 and 782 bytes; order ids
    // come back as fields of 11 bytes.

    public native int addOrder(byte[] order);

    public native int addProtectionOrder(byte[] order, byte[] protection);

    /**
     * Up to 10 orders: arrays of 9570 and 110 bytes; more: count x 957 and count x 11.
     * The ids come back into ids.
     */
    public native int addBatchOrder(int count, byte[] orders, byte[] ids);

    public native int addAggOrder(byte[] record);

    public native int addCustReqOrder(byte[] record);

    public native int addCrossingOrder(byte[] first, byte[] second, byte[] legPrices, byte[] ids,
                                       byte crossingType);

    public native int addBlockOrder(byte[] first, byte[] second, byte[] legPrices, byte[] ids);

    public native int addBasisOrder(byte[] first, byte[] second, byte[] basis, byte[] ids);

    /** The user names are cut to 10 characters. */
    public native int addAAOrder(byte[] first, byte[] second, String buyUser, String sellUser, byte[] ids);

    public native int amendOrder(String orderID, byte[] amendment);

    /** A null id or parent does nothing and answers 0. */
    public native int reparentOrder(String orderID, String parentID);

    public native int checkOrder(String orderID, boolean checked);

    public native int queryOrder(String orderID);

    /** A null id does nothing and answers 0. */
    public native int cancelOrder(String orderID);

    public native int cancelAll(String traderAccount);

    public native int cancelBuys(String traderAccount, String exchange, String contractName, String contractDate);

    public native int cancelSells(String traderAccount, String exchange, String contractName, String contractDate);

    public native int cancelOrders(String traderAccount, String exchange, String contractName,
                                   String contractDate);

    /**
     * Each leg is "character:date:text:number:commodity"; up to 16 are used, a number that
     * is not an optional sign and digits answers 99.
     */
    public native int createStrategy(byte strategyCode, int legCount, String exchange, String contractName,
                                     Object[] legs);

    public native int acknowledgeUsrMsg(String messageID);

    // Settings and session.

    public native int setPriceAgeCounter(int count);

    public native int setEncryptionCode(byte code);

    /** Every debug option off, then the given ones on. */
    public native int setDebugFlags(int flags);

    public native int LogString(String text);

    public native int setOMIEnabled(boolean enabled);

    public native int setInternetUser(boolean internetUser);

    public native int setSSLEnabled(boolean enabled);

    public native int setQuellorEnabled(boolean enabled);

    public native int setSSLCertName(String name);

    public native int setSSLClientAuthName(String name);

    public native int setMDSToken(String token);

    public native int setHostHandShakePeriods(int interval, int timeout);

    public native int setPriceHandShakePeriods(int interval, int timeout);

    public native int setOrderCancelFailureDelay(int seconds);

    public native int setOrderSentFailureDelay(int seconds);

    public native int setOrderQueuedFailureDelay(int seconds);

    /** The library's own answer. */
    public native int setMemoryWarning(int percent);

    public native int closeConnections();

    /** Logs off, ends processCallbacks and unloads the library; the library's own result. */
    public native int logoff();

    /**
     * Delivers the library's events until logoff: each event's record is copied to the
     * start of buffer (at least 514 bytes), then messageReceived is called.
     */
    public native void processCallbacks(byte[] buffer);

    /** One event: its id and the number of record bytes at the start of the buffer. */
    public void messageReceived(int typeId, int size) {
    }
}
