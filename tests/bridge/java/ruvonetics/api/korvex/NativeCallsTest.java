package ruvonetics.api.korvex;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.Timeout;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * Every native that converts and forwards, one row each against the fake library: the
 * Java call, the export and arguments the fake saw, the library's canned answer and
 * outputs, the status, and the bytes that reach Java. Every output array starts full of
 * 0xAA, so that a byte written where it should not be shows.
 */
@Timeout(value = 60, unit = TimeUnit.SECONDS)
class NativeCallsTest {
    static final String LIBRARY = System.getProperty("fake.dir") + "full/libRUVOAPI.so";
    static final byte S = (byte) 0xAA;
    static final int SI = 0xAAAAAAAA;
    static final double SD = Double.longBitsToDouble(0xAAAAAAAAAAAAAAAAL);
    /** Sentinel bytes after each output record. */
    static final int SLACK = 8;
    static final String KEY = "\"CME\", \"ES\", \"DEC26\"";
    static final String SHORT = "rvLogString(\"Wrapper API Error: an array is shorter than its record\")";
    static final String MISSING = "rvLogString(\"Wrapper API Error: an array is missing\")";

    @BeforeAll
    static void loadBridge() {
        System.load(System.getProperty("brindlo.library"));
        System.load(System.getProperty("fake.control"));
    }

    ClientAPI api = new ClientAPI();

    @AfterEach
    void unload() {
        api.logoff();
        FakeLibrary.release();
        assertFalse(FakeLibrary.loaded(LIBRARY));
    }

    // --- building rows --------------------------------------------------------------

    /** The arrays a row's call writes into, each full of sentinels. */
    static final class Out {
        byte[] bytes;
        final int[] ints = {SI, SI, SI};
        final double[] doubles = {SD, SD};
        final boolean[] flags = new boolean[2];
    }

    interface Call {
        int run(ClientAPI api, Out out);
    }

    interface IntsNative {
        int run(ClientAPI api, int[] out);
    }

    interface IndexNative {
        int run(ClientAPI api, int index, byte[] out);
    }

    interface FigureNative {
        int run(ClientAPI api, String exchange, String name, String date, String account, double[] out);
    }

    static final class Row {
        final String name;
        Call call;
        int status;
        int result;
        final Map<Integer, byte[]> outputs = new LinkedHashMap<>();
        String export;
        List<String> log = List.of();
        int arrayBytes = 64;
        byte[] bytesOut = new byte[0];
        int[] intsOut = new int[0];
        Double figure;
        Boolean flag;
        boolean flagBefore;
        byte[] sent;

        Row(String name) {
            this.name = name;
        }

        Row call(Call c) {
            call = c;
            return this;
        }

        /** The export's canned result (a refusal's code, or 11); null: the output's export. */
        Row result(String export, int code) {
            if (export != null) this.export = export;
            result = code;
            return this;
        }

        Row output(String export, byte[] bytes) {
            return output(export, 0, bytes);
        }

        Row output(String export, int index, byte[] bytes) {
            this.export = export;
            outputs.put(index, bytes);
            return this;
        }

        Row logs(String... lines) {
            log = List.of(lines);
            return this;
        }

        Row status(int s) {
            status = s;
            return this;
        }

        /** The byte array given, of n bytes (sentinels all). */
        Row array(int n) {
            arrayBytes = n;
            return this;
        }

        /** The bytes expected at the start of the byte array; sentinels after them. */
        Row bytes(byte[] b) {
            bytesOut = b;
            if (arrayBytes < b.length) arrayBytes = b.length + SLACK;
            return this;
        }

        Row ints(int... values) {
            intsOut = values;
            return this;
        }

        Row figure(double value) {
            figure = value;
            return this;
        }

        /** The flag's value before the call and the one expected after it. */
        Row flag(boolean before, boolean after) {
            flagBefore = before;
            flag = after;
            return this;
        }

        /** The record bytes the first call of the log passed. */
        Row sent(byte[] record) {
            sent = record;
            return this;
        }

        @Override
        public String toString() {
            return name;
        }
    }

    static Row row(String name) {
        return new Row(name);
    }

    /** n bytes that are neither 0 nor the sentinel. */
    static byte[] pattern(int n, int seed) {
        byte[] b = new byte[n];
        for (int i = 0; i < n; i++) b[i] = (byte) ((seed + i) % 100 + 1);
        return b;
    }

    static byte[] concat(byte[]... parts) {
        int n = 0;
        for (byte[] p : parts) n += p.length;
        byte[] all = new byte[n];
        int at = 0;
        for (byte[] p : parts) {
            System.arraycopy(p, 0, all, at, p.length);
            at += p.length;
        }
        return all;
    }

    static byte[] fill(int n, byte value) {
        byte[] b = new byte[n];
        Arrays.fill(b, value);
        return b;
    }

    /** The text's bytes, padded with zeros to n. */
    static byte[] text(String s, int n) {
        return Arrays.copyOf(s.getBytes(StandardCharsets.UTF_8), n);
    }

    static byte[] le(int value) {
        return ByteBuffer.allocate(4).order(ByteOrder.LITTLE_ENDIAN).putInt(value).array();
    }

    /** A record of n bytes followed by sentinels, as a Java program would pass it. */
    static byte[] input(int n, int seed) {
        return concat(pattern(n, seed), fill(SLACK, S));
    }

    static byte[] leg(char x1, String x2, String x3, int x4, String x5) {
        ByteBuffer b = ByteBuffer.allocate(78).order(ByteOrder.LITTLE_ENDIAN);
        b.put((byte) x1);
        b.put(text(x2, 51)).put(text(x3, 11)).putInt(x4).put(text(x5, 11));
        return b.array();
    }

    static Row count(String name, String export, IntsNative n) {
        return row(name).call((a, o) -> n.run(a, o.ints)).output(export, le(7)).logs(export + "(&0)").ints(7);
    }

    /** A read by index: the bytes out, of which the library writes `written`. */
    static Row byIndex(String name, String export, String shown, int bytes, int written, IndexNative n) {
        return row(name).call((a, o) -> n.run(a, 3, o.bytes)).output(export, pattern(bytes, 5))
                .logs(export + "(3, " + shown + ")").bytes(concat(pattern(written, 5), new byte[bytes - written]));
    }

    static Row figure(String name, String export, String text, double value, FigureNative n) {
        return row(name).call((a, o) -> n.run(a, "CME", "ES", "DEC26", "ACC1", o.doubles))
                .output(export, text.getBytes(StandardCharsets.US_ASCII))
                .logs(export + "(" + KEY + ", \"ACC1\", out)").figure(value);
    }

    static Stream<Row> rows() {
        byte[] order1 = input(957, 1);
        byte[] order2 = input(957, 2);
        List<Row> rows = new ArrayList<>();

        // Counts.
        rows.add(count("countAccounts", "rvCountTraders", ClientAPI::countAccounts));
        rows.add(count("countExchanges", "rvCountExchanges", ClientAPI::countExchanges));
        rows.add(count("countCommodities", "rvCountCommodities", ClientAPI::countCommodities).result(null, 11));
        rows.add(count("countOrderTypes", "rvCountOrderTypes", ClientAPI::countOrderTypes));
        rows.add(count("countOrders", "rvCountOrders", ClientAPI::countOrders));
        rows.add(count("countFills", "rvCountFills", ClientAPI::countFills));
        rows.add(count("countContracts", "rvCountContracts", ClientAPI::countContracts));
        rows.add(count("countReportTypes", "rvCountReportTypes", ClientAPI::countReportTypes));
        rows.add(count("countMessages", "rvCountUsrMsgs", ClientAPI::countMessages));
        rows.add(count("nextOrderSequence", "rvNextOrderSequence", ClientAPI::nextOrderSequence).result(null, 11));
        rows.add(row("countOrders refused").call((a, o) -> a.countOrders(o.ints)).output("rvCountOrders", le(7))
                .result("rvCountOrders", 3).status(3).logs("rvCountOrders(&0)"));
        rows.add(row("countOrders into an empty array").call((a, o) -> a.countOrders(new int[0])).status(99)
                .logs(SHORT));

        // Reads by index; the bytes beyond the library's record are zeros.
        rows.add(byIndex("getAccount", "rvGetTrader", "{47}", 48, 47, ClientAPI::getAccount));
        rows.add(byIndex("getExchange", "rvGetExchange", "{29}", 29, 29, ClientAPI::getExchange).result(null, 11));
        rows.add(byIndex("getCommodity", "rvGetCommodity", "{70}", 70, 70, ClientAPI::getCommodity));
        rows.add(byIndex("getOrderType", "rvGetOrderType", "{36}", 37, 36, ClientAPI::getOrderType));
        rows.add(byIndex("getOrder", "rvGetOrder", "{1406}", 1406, 1406, ClientAPI::getOrder));
        rows.add(byIndex("getFill", "rvGetFill", "{444}", 444, 444, ClientAPI::getFill).result(null, 11));
        rows.add(byIndex("getContract", "rvGetExtendedContract", "{1034}", 1034, 1034, ClientAPI::getContract));
        rows.add(byIndex("getMessage", "rvGetUsrMsg", "{514}", 514, 514, ClientAPI::getMessage));
        rows.add(row("getReportType").call((a, o) -> a.getReportType(2, o.bytes))
                .output("rvGetReportType", "Trades".getBytes(StandardCharsets.US_ASCII))
                .logs("rvGetReportType(2, out)").bytes(text("Trades", 21)));
        rows.add(row("getFill(-1) copies nothing").call((a, o) -> a.getFill(-1, o.bytes)).array(444 + SLACK)
                .output("rvGetFill", pattern(444, 5)).result("rvGetFill", 8).status(8).logs("rvGetFill(-1, {444})"));
        rows.add(row("getAccount(-1)").call((a, o) -> a.getAccount(-1, o.bytes)).result("rvGetTrader", 8).status(8)
                .logs("rvGetTrader(-1, {47})"));
        rows.add(row("getContract failing").call((a, o) -> a.getContract(0, o.bytes)).array(1034 + SLACK)
                .result("rvGetExtendedContract", 99).status(99)
                .logs("rvGetExtendedContract(0, {1034})", "rvDumpLastError()"));
        rows.add(row("getContract into 1033 bytes").call((a, o) -> a.getContract(0, o.bytes)).array(1033)
                .status(99).logs(SHORT));
        rows.add(row("getAccount into null").call((a, o) -> a.getAccount(0, null)).status(99).logs(MISSING));

        // Reads by key.
        rows.add(row("getContractByName").call((a, o) -> a.getContractByName("CME", "ES", "DEC26", o.bytes))
                .output("rvGetExtendedContractByName", pattern(1034, 3))
                .logs("rvGetExtendedContractByName(" + KEY + ", {1034})").bytes(pattern(1034, 3)));
        rows.add(row("getContractPrices").call((a, o) -> a.getContractPrices("CME", "ES", "DEC26", o.bytes))
                .output("rvGetPriceForContract", pattern(2408, 4)).result(null, 11)
                .logs("rvGetPriceForContract(" + KEY + ", {2408})").bytes(pattern(2408, 4)));
        rows.add(row("getGenericPrice").call((a, o) -> a.getGenericPrice("CME", "ES", "DEC26", 4, 1, o.bytes))
                .output("rvGetGenericPrice", pattern(30, 6)).logs("rvGetGenericPrice(" + KEY + ", 4, 1, {30})")
                .bytes(pattern(30, 6)));
        rows.add(row("countContractAtBest").call((a, o) -> a.countContractAtBest("CME", "ES", "DEC26", o.ints))
                .output("rvCountContractAtBest", le(4)).logs("rvCountContractAtBest(" + KEY + ", &0)").ints(4));
        rows.add(row("getContractAtBest").call((a, o) -> a.getContractAtBest("CME", "ES", "DEC26", 2, o.bytes))
                .output("rvGetContractAtBest", pattern(9, 7)).logs("rvGetContractAtBest(" + KEY + ", 2, {9})")
                .bytes(pattern(9, 7)));
        rows.add(row("getContractAtBestPrices")
                .call((a, o) -> a.getContractAtBestPrices("CME", "ES", "DEC26", o.bytes))
                .output("rvGetContractAtBestPrices", pattern(50, 8))
                .logs("rvGetContractAtBestPrices(" + KEY + ", {50})").bytes(pattern(50, 8)));
        rows.add(row("countContractSubscriberDepth")
                .call((a, o) -> a.countContractSubscriberDepth("CME", "ES", "DEC26", o.ints))
                .output("rvCountContractSubscriberDepth", le(6)).result(null, 11)
                .logs("rvCountContractSubscriberDepth(" + KEY + ", &0)").ints(6));
        rows.add(row("getContractSubscriberDepth")
                .call((a, o) -> a.getContractSubscriberDepth("CME", "ES", "DEC26", 1, o.bytes))
                .output("rvGetContractSubscriberDepth", pattern(30, 9))
                .logs("rvGetContractSubscriberDepth(" + KEY + ", 1, {30})").bytes(pattern(30, 9)));
        rows.add(row("getOrderById").call((a, o) -> a.getOrderById("N1", o.bytes, 2))
                .output("rvGetOrderByID", pattern(1406, 10)).logs("rvGetOrderByID(\"N1\", {1406}, 2)")
                .bytes(pattern(1406, 10)));
        rows.add(row("getOrderIndex").call((a, o) -> a.getOrderIndex("N1", o.ints)).output("rvGetOrderIndex", le(12))
                .logs("rvGetOrderIndex(\"N1\", &0)").ints(12));
        rows.add(row("countOrderHistory").call((a, o) -> a.countOrderHistory(5, o.ints))
                .output("rvCountOrderHistory", le(3)).logs("rvCountOrderHistory(5, &0)").ints(3));
        rows.add(row("getOrderHistory").call((a, o) -> a.getOrderHistory(5, 1, o.bytes))
                .output("rvGetOrderHistory", pattern(1406, 11)).result(null, 11)
                .logs("rvGetOrderHistory(5, 1, {1406})").bytes(pattern(1406, 11)));
        rows.add(row("getFillById").call((a, o) -> a.getFillById("F1", o.bytes)).output("rvGetFillByID", pattern(444, 12))
                .logs("rvGetFillByID(\"F1\", {444})").bytes(pattern(444, 12)));
        rows.add(row("getReportSize").call((a, o) -> a.getReportSize("Trades", o.ints))
                .output("rvGetReportSize", le(4096)).logs("rvGetReportSize(\"Trades\", &0)").ints(4096));
        // The whole array goes to the library and comes back.
        rows.add(row("getReport into 4096 bytes").call((a, o) -> a.getReport("Trades", o.bytes)).array(4096)
                .output("rvGetReport", "a report".getBytes(StandardCharsets.US_ASCII))
                .logs("rvGetReport(\"Trades\", 4096, out)").bytes(text("a report", 4096)));
        rows.add(row("getReport into 0 bytes").call((a, o) -> a.getReport("Trades", new byte[0]))
                .result("rvGetReport", 41).status(41).logs("rvGetReport(\"Trades\", 0, out)"));
        rows.add(row("getExchangeRate").call((a, o) -> a.getExchangeRate("USD", o.bytes))
                .output("rvGetExchangeRate", "1.2345".getBytes(StandardCharsets.US_ASCII))
                .logs("rvGetExchangeRate(\"USD\", out)").bytes(text("1.2345", 21)));
        rows.add(row("getEnabledFunctionality").call((a, o) -> a.getEnabledFunctionality(o.ints))
                .output("rvEnabledFunctionality", 0, le(5)).output("rvEnabledFunctionality", 1, le(9))
                .logs("rvEnabledFunctionality(&0, &0)").ints(5, 9));
        rows.add(row("getEnabledFunctionality into 1 int").call((a, o) -> a.getEnabledFunctionality(new int[1]))
                .status(99).logs(SHORT));
        rows.add(row("isQuellor 0").call((a, o) -> a.isQuellor(o.flags)).logs("rvQuellorEnabled()").flag(false, true));
        rows.add(row("isQuellor 11").call((a, o) -> a.isQuellor(o.flags)).result("rvQuellorEnabled", 11)
                .logs("rvQuellorEnabled()").flag(true, false));
        rows.add(row("isQuellor 7").call((a, o) -> a.isQuellor(o.flags)).result("rvQuellorEnabled", 7).status(7)
                .logs("rvQuellorEnabled()").flag(true, true));
        // A build text longer than the field is cut and terminated at byte 25.
        rows.add(row("APIBuildVersion").call((a, o) -> a.APIBuildVersion(o.bytes))
                .output("rvGetAPIBuildVersion", pattern(40, 13)).logs("rvGetAPIBuildVersion(out)")
                .bytes(concat(pattern(25, 13), new byte[1])));
        rows.add(row("openPosition").call((a, o) -> a.openPosition("CME", "ES", "DEC26", "ACC1", o.bytes))
                .output("rvGetOpenPosition", pattern(29, 14)).logs("rvGetOpenPosition(" + KEY + ", \"ACC1\", {29})")
                .bytes(pattern(29, 14)));
        rows.add(row("contractPosition").call((a, o) -> a.contractPosition("CME", "ES", "DEC26", "ACC1", o.bytes))
                .output("rvGetContractPosition", pattern(29, 15)).result(null, 11)
                .logs("rvGetContractPosition(" + KEY + ", \"ACC1\", {29})").bytes(pattern(29, 15)));

        // Risk figures.
        rows.add(figure("pLBurnRate", "rvPLBurnRate", "-12.5", -12.5, ClientAPI::pLBurnRate));
        rows.add(figure("openPositionExposure", "rvOpenPositionExposure", "1500", 1500.0,
                ClientAPI::openPositionExposure));
        rows.add(figure("buyingPowerRemaining", "rvBuyingPowerRemaining", "2500.75", 2500.75,
                ClientAPI::buyingPowerRemaining).result(null, 11));
        rows.add(figure("buyingPowerUsed", "rvBuyingPowerUsed", "0.125", 0.125, ClientAPI::buyingPowerUsed));
        rows.add(figure("averagePrice", "rvGetAveragePrice", "97.16", 97.16, ClientAPI::averagePrice));
        rows.add(figure("averagePrice with a comma reads 0", "rvGetAveragePrice", "97,16", 0.0,
                ClientAPI::averagePrice));
        rows.add(figure("averagePrice with a blank reads 0", "rvGetAveragePrice", " 97", 0.0,
                ClientAPI::averagePrice));
        rows.add(figure("buyingPowerUsed refused", "rvBuyingPowerUsed", "5", 0, ClientAPI::buyingPowerUsed)
                .result("rvBuyingPowerUsed", 6).status(6).figure(SD));
        rows.add(row("marginForTrade with a null order id").call(
                (a, o) -> a.marginForTrade("CME", "ES", "DEC26", "ACC1", null, 5, "97.5", o.doubles))
                .output("rvMarginForTrade", 1, "310.25".getBytes(StandardCharsets.US_ASCII))
                .logs("rvMarginForTrade(" + KEY + ", \"ACC1\", &5, \"\", \"97.5\", out)").figure(310.25));
        rows.add(row("getOptionPremium").call(
                (a, o) -> a.getOptionPremium("CME", "ES", "DEC26", "Sell", "4.5", 3, o.doubles))
                .output("rvGetOptionPremium", "42".getBytes(StandardCharsets.US_ASCII))
                .logs("rvGetOptionPremium(" + KEY + ", 'S', \"4.5\", 3, out)").figure(42.0));
        rows.add(row("getOptionPremium with no side").call(
                (a, o) -> a.getOptionPremium("CME", "ES", "DEC26", "", "4.5", 3, o.doubles))
                .output("rvGetOptionPremium", "42".getBytes(StandardCharsets.US_ASCII))
                .logs("rvGetOptionPremium(" + KEY + ", '\\x00', \"4.5\", 3, out)").figure(42.0));
        rows.add(row("pLBurnRate into an empty array").call(
                (a, o) -> a.pLBurnRate("CME", "ES", "DEC26", "ACC1", new double[0])).status(99).logs(SHORT));

        // Subscriptions cut their names.
        String date60 = "D".repeat(60);
        rows.add(row("subscribe with a 15-character exchange")
                .call((a, o) -> a.subscribe("ABCDEFGHIJKLMNO", "ES", "DEC26"))
                .logs("rvSubscribePrice(\"ABCDEFGHIJ\", \"ES\", \"DEC26\")"));
        rows.add(row("subscribeToMarket").call((a, o) -> a.subscribeToMarket("CME", "ESESESESESES", date60))
                .logs("rvSubscribeToMarket(\"CME\", \"ESESESESES\", \"" + "D".repeat(50) + "\")"));
        rows.add(row("unsubscribe").call((a, o) -> a.unsubscribe("CME", "ES", "DEC26")).result("rvUnsubscribePrice", 16)
                .status(16).logs("rvUnsubscribePrice(" + KEY + ")"));
        rows.add(row("unsubscribeToMarket").call((a, o) -> a.unsubscribeToMarket("CME", "ES", null))
                .logs("rvUnsubscribeToMarket(\"CME\", \"ES\", \"\")"));
        rows.add(row("subscribeToBroadcasts").call((a, o) -> a.subscribeToBroadcasts("CMEEXCHANGE1"))
                .logs("rvSubscribeBroadcast(\"CMEEXCHANG\")"));
        rows.add(row("unSubscribeFromBroadcasts").call((a, o) -> a.unSubscribeFromBroadcasts("CME"))
                .result("rvUnsubscribeBroadcast", 11).logs("rvUnsubscribeBroadcast(\"CME\")"));

        // Order entry: records are read for their size, nothing beyond.
        rows.add(row("addOrder").call((a, o) -> a.addOrder(order1)).logs("rvAddOrder({957}, null)")
                .sent(Arrays.copyOf(order1, 957)));
        rows.add(row("addOrder refused").call((a, o) -> a.addOrder(order1)).result("rvAddOrder", 22).status(22)
                .logs("rvAddOrder({957}, null)"));
        rows.add(row("addOrder of 956 bytes").call((a, o) -> a.addOrder(new byte[956])).status(99).logs(SHORT));
        rows.add(row("addProtectionOrder").call((a, o) -> a.addProtectionOrder(order1, input(149, 3)))
                .logs("rvAddProtectionOrder({957}, {149}, null)").sent(Arrays.copyOf(order1, 957)));
        rows.add(row("addProtectionOrder with a short protection")
                .call((a, o) -> a.addProtectionOrder(order1, new byte[148])).status(99).logs(SHORT));
        byte[] batch = input(9570, 4);
        rows.add(row("addBatchOrder of 3").call((a, o) -> a.addBatchOrder(3, batch, o.bytes)).array(110 + SLACK)
                .output("rvAddBatchOrder", pattern(33, 20)).logs("rvAddBatchOrder(3, {2871}, out)")
                .bytes(concat(pattern(33, 20), fill(77, S))).sent(Arrays.copyOf(batch, 2871)));
        byte[] batch11 = pattern(11 * 957, 5);
        rows.add(row("addBatchOrder of 11").call((a, o) -> a.addBatchOrder(11, batch11, o.bytes)).array(121)
                .output("rvAddBatchOrder", pattern(121, 21)).logs("rvAddBatchOrder(11, {10527}, out)")
                .bytes(pattern(121, 21)).sent(batch11));
        rows.add(row("addBatchOrder of 11 in arrays of 10").call((a, o) -> a.addBatchOrder(11, batch, o.bytes))
                .array(120).status(99).logs(SHORT));
        rows.add(row("addBatchOrder of 0").call((a, o) -> a.addBatchOrder(0, batch, o.bytes)).array(110)
                .result("rvAddBatchOrder", 7).status(7).logs("rvAddBatchOrder(0, {957}, out)"));
        rows.add(row("addBatchOrder of 3 with short ids").call((a, o) -> a.addBatchOrder(3, batch, new byte[109]))
                .status(99).logs(SHORT));
        rows.add(row("addAggOrder").call((a, o) -> a.addAggOrder(input(147, 6))).result("rvAddAggregateOrder", 11)
                .logs("rvAddAggregateOrder({147}, null)").sent(pattern(147, 6)));
        rows.add(row("addCustReqOrder").call((a, o) -> a.addCustReqOrder(input(222, 7)))
                .logs("rvAddCustRequest({222}, null)").sent(pattern(222, 7)));
        rows.add(row("addCrossingOrder").call((a, o) -> a.addCrossingOrder(order1, order2, input(336, 8), o.bytes,
                (byte) 'C')).output("rvAddCrossingOrder", pattern(22, 22))
                .logs("rvAddCrossingOrder({957}, {957}, {336}, {22}, 'C')").bytes(pattern(22, 22))
                .sent(Arrays.copyOf(order1, 957)));
        rows.add(row("addCrossingOrder with short leg prices").call((a, o) -> a.addCrossingOrder(order1, order2,
                new byte[335], o.bytes, (byte) 'C')).status(99).logs(SHORT));
        rows.add(row("addBlockOrder").call((a, o) -> a.addBlockOrder(order1, order2, input(336, 9), o.bytes))
                .output("rvAddBlockOrder", pattern(22, 23)).logs("rvAddBlockOrder({957}, {957}, {336}, {22})")
                .bytes(pattern(22, 23)));
        rows.add(row("addBasisOrder").call((a, o) -> a.addBasisOrder(order1, order2, input(64, 10), o.bytes))
                .output("rvAddBasisOrder", pattern(22, 24)).result(null, 11)
                .logs("rvAddBasisOrder({957}, {957}, {64}, {22})").bytes(pattern(22, 24)));
        rows.add(row("addBasisOrder refused").call((a, o) -> a.addBasisOrder(order1, order2, input(64, 10), o.bytes))
                .output("rvAddBasisOrder", pattern(22, 24)).result("rvAddBasisOrder", 4).status(4)
                .logs("rvAddBasisOrder({957}, {957}, {64}, {22})"));
        rows.add(row("addBasisOrder with short ids").call((a, o) -> a.addBasisOrder(order1, order2, input(64, 10),
                new byte[21])).status(99).logs(SHORT));
        rows.add(row("addAAOrder").call((a, o) -> a.addAAOrder(order1, order2, "BUYER_NAME_LONG", "S1", o.bytes))
                .output("rvAddAAOrder", pattern(22, 25)).logs("rvAddAAOrder({957}, {957}, \"BUYER_NAME\", \"S1\", {22})")
                .bytes(pattern(22, 25)));
        rows.add(row("amendOrder").call((a, o) -> a.amendOrder("N1", input(782, 11))).logs("rvAmendOrder(\"N1\", {782})")
                .sent(pattern(782, 11)));
        rows.add(row("amendOrder with a null amendment").call((a, o) -> a.amendOrder("N1", null)).status(99)
                .logs(MISSING));
        rows.add(row("reparentOrder").call((a, o) -> a.reparentOrder("N1", "N0")).logs("rvReParent(\"N1\", \"N0\")"));
        rows.add(row("reparentOrder with a null parent").call((a, o) -> a.reparentOrder("N1", null)).logs());
        rows.add(row("reparentOrder with a null id").call((a, o) -> a.reparentOrder(null, "N0")).logs());
        rows.add(row("checkOrder").call((a, o) -> a.checkOrder("N1", true)).logs("rvOrderChecked(\"N1\", 'Y')"));
        rows.add(row("checkOrder off").call((a, o) -> a.checkOrder("N1", false)).result("rvOrderChecked", 20)
                .status(20).logs("rvOrderChecked(\"N1\", 'N')"));
        rows.add(row("queryOrder").call((a, o) -> a.queryOrder("N1")).logs("rvQueryOrderStatus(\"N1\")"));
        rows.add(row("queryOrder of a null id").call((a, o) -> a.queryOrder(null)).logs("rvQueryOrderStatus(\"\")"));
        rows.add(row("cancelOrder").call((a, o) -> a.cancelOrder("N1")).result("rvCancelOrder", 11)
                .logs("rvCancelOrder(\"N1\")"));
        rows.add(row("cancelOrder of a null id").call((a, o) -> a.cancelOrder(null)).logs());
        rows.add(row("cancelAll").call((a, o) -> a.cancelAll("ACC1")).logs("rvCancelAll(\"ACC1\")"));
        rows.add(row("cancelBuys").call((a, o) -> a.cancelBuys("ACC1", "CME", "ES", "DEC26"))
                .logs("rvCancelBuys(\"ACC1\", " + KEY + ")"));
        rows.add(row("cancelSells").call((a, o) -> a.cancelSells("ACC1", "CME", "ES", "DEC26"))
                .result("rvCancelSells", 3).status(3).logs("rvCancelSells(\"ACC1\", " + KEY + ")"));
        rows.add(row("cancelOrders").call((a, o) -> a.cancelOrders("ACC1", "CME", "ES", "DEC26"))
                .logs("rvCancelOrders(\"ACC1\", " + KEY + ")"));
        rows.add(row("acknowledgeUsrMsg").call((a, o) -> a.acknowledgeUsrMsg("M1")).logs("rvAcknowledgeUsrMsg(\"M1\")"));

        // Strategies: legs are split, trimmed and cut into a zeroed block of 16.
        byte[] twoLegs = concat(leg('A', "DEC26", "x", 1, "ES"), leg('B', "MAR27", "y", -2, "NQ"),
                new byte[14 * 78]);
        rows.add(row("createStrategy").call((a, o) -> a.createStrategy((byte) 'S', 2, "CME", "ES",
                new Object[] {"A:DEC26:x:1:ES", "Bee: MAR27 :y:-2: NQ "}))
                .logs("rvCreateStrategy('S', 2, \"CME\", \"ES\", {1248})").sent(twoLegs));
        byte[] longLeg = concat(leg('C', "E".repeat(50), "T".repeat(10), 9, "a:b:" + "c".repeat(6)),
                new byte[15 * 78]);
        rows.add(row("createStrategy cuts each field").call((a, o) -> a.createStrategy((byte) 'S', 1, "CME", "ES",
                new Object[] {"C:" + "E".repeat(60) + ":" + "T".repeat(20) + ":+9:a:b:" + "c".repeat(20)}))
                .logs("rvCreateStrategy('S', 1, \"CME\", \"ES\", {1248})").sent(longLeg));
        Object[] seventeen = new Object[17];
        for (int i = 0; i < 17; i++) seventeen[i] = "L:D" + i + ":t:" + i + ":c";
        byte[] sixteen = new byte[0];
        for (int i = 0; i < 16; i++) sixteen = concat(sixteen, leg('L', "D" + i, "t", i, "c"));
        rows.add(row("createStrategy of 17 legs drops the 17th")
                .call((a, o) -> a.createStrategy((byte) 'S', 17, "CME", "ES", seventeen))
                .logs("rvCreateStrategy('S', 17, \"CME\", \"ES\", {1248})").sent(sixteen));
        Object[] bad = seventeen.clone();
        bad[5] = "A:B";
        rows.add(row("createStrategy of 17 legs with A:B")
                .call((a, o) -> a.createStrategy((byte) 'S', 17, "CME", "ES", bad)).status(99)
                .logs("rvLogString(\"Wrapper API Error: a leg number is not an integer: []\")"));
        rows.add(row("createStrategy with a leg number of letters")
                .call((a, o) -> a.createStrategy((byte) 'S', 1, "CME", "ES", new Object[] {"A:D:t:1x:c"}))
                .status(99).logs("rvLogString(\"Wrapper API Error: a leg number is not an integer: [1x]\")"));
        rows.add(row("createStrategy with a leg that is no String")
                .call((a, o) -> a.createStrategy((byte) 'S', 1, "CME", "ES", new Object[] {Integer.valueOf(1)}))
                .status(99).logs("rvLogString(\"Wrapper API Error: an array element is not a String\")"));
        rows.add(row("createStrategy with no legs")
                .call((a, o) -> a.createStrategy((byte) 'S', 3, "CME", "ES", null)).result("rvCreateStrategy", 46)
                .status(46).logs("rvCreateStrategy('S', 3, \"CME\", \"ES\", {1248})").sent(new byte[1248]));

        // Settings and session; "no check" rows answer 0 whatever the library says.
        rows.add(row("setPriceAgeCounter").call((a, o) -> a.setPriceAgeCounter(30)).result("rvSetPriceAgeCounter", 2)
                .status(2).logs("rvSetPriceAgeCounter(30)"));
        rows.add(row("setEncryptionCode").call((a, o) -> a.setEncryptionCode((byte) 'Z'))
                .logs("rvSetEncryptionCode('Z')"));
        rows.add(row("setDebugFlags(64)").call((a, o) -> a.setDebugFlags(64)).result("rvDisable", 7)
                .logs("rvDisable(-1)", "rvEnable(64)"));
        rows.add(row("LogString").call((a, o) -> a.LogString("hello")).logs("rvLogString(\"hello\")"));
        rows.add(row("setOMIEnabled").call((a, o) -> a.setOMIEnabled(true)).logs("rvOMIEnabled('Y')"));
        rows.add(row("setInternetUser").call((a, o) -> a.setInternetUser(false)).result("rvSetInternetUser", 11)
                .logs("rvSetInternetUser('N')"));
        rows.add(row("setSSLEnabled").call((a, o) -> a.setSSLEnabled(true)).logs("rvSetSSL('Y')"));
        rows.add(row("setQuellorEnabled").call((a, o) -> a.setQuellorEnabled(false)).result("rvSetQuellor", 2)
                .status(2).logs("rvSetQuellor('N')"));
        rows.add(row("setSSLCertName").call((a, o) -> a.setSSLCertName("cert.pem"))
                .logs("rvSetSSLCertificateName(\"cert.pem\")"));
        rows.add(row("setSSLClientAuthName").call((a, o) -> a.setSSLClientAuthName("client"))
                .logs("rvSetSSLClientAuthName(\"client\")"));
        rows.add(row("setMDSToken").call((a, o) -> a.setMDSToken("token")).logs("rvSetMDSToken(\"token\")"));
        rows.add(row("setHostHandShakePeriods").call((a, o) -> a.setHostHandShakePeriods(5, 15))
                .result("rvSetHostHandShake", 7).logs("rvSetHostHandShake(5, 15)"));
        rows.add(row("setPriceHandShakePeriods").call((a, o) -> a.setPriceHandShakePeriods(6, 16))
                .result("rvSetPriceHandShake", 99).logs("rvSetPriceHandShake(6, 16)"));
        rows.add(row("setOrderCancelFailureDelay").call((a, o) -> a.setOrderCancelFailureDelay(3))
                .result("rvSetOrderCancelFailureDelay", 7).logs("rvSetOrderCancelFailureDelay(3)"));
        rows.add(row("setOrderSentFailureDelay").call((a, o) -> a.setOrderSentFailureDelay(4))
                .result("rvSetOrderSentFailureDelay", 7).logs("rvSetOrderSentFailureDelay(4)"));
        rows.add(row("setOrderQueuedFailureDelay").call((a, o) -> a.setOrderQueuedFailureDelay(5))
                .result("rvSetOrderQueuedFailureDelay", 7).logs("rvSetOrderQueuedFailureDelay(5)"));
        // The library's answer as it is: 11 stays 11, 99 writes no report.
        rows.add(row("setMemoryWarning 11").call((a, o) -> a.setMemoryWarning(80)).result("rvSetMemoryWarning", 11)
                .status(11).logs("rvSetMemoryWarning(80)"));
        rows.add(row("setMemoryWarning 99").call((a, o) -> a.setMemoryWarning(80)).result("rvSetMemoryWarning", 99)
                .status(99).logs("rvSetMemoryWarning(80)"));
        rows.add(row("closeConnections").call((a, o) -> a.closeConnections()).logs("rvDisconnect()"));
        rows.add(row("closeConnections failing").call((a, o) -> a.closeConnections()).result("rvDisconnect", 99)
                .status(99).logs("rvDisconnect()", "rvDumpLastError()"));
        return rows.stream();
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("rows")
    void eachNativeReachesItsExport(Row row) {
        assertTrue(FakeLibrary.hold(LIBRARY));
        assertEquals(0, api.initialise(System.getProperty("fake.dir") + "full/", "/tmp/client/", false, true, true,
                "app", true, "1.0"));
        // A row's result without an export of its own belongs to its output's export.
        if (row.result != 0) FakeLibrary.setResult(row.export, row.result);
        for (Map.Entry<Integer, byte[]> e : row.outputs.entrySet())
            FakeLibrary.setOutputAt(row.export, e.getKey(), e.getValue());
        Out out = new Out();
        out.bytes = fill(row.arrayBytes, S);
        out.flags[0] = row.flagBefore;
        int before = FakeLibrary.calls().size();

        assertEquals(row.status, row.call.run(api, out));

        List<String> all = FakeLibrary.calls();
        assertEquals(row.log, all.subList(before, all.size()));
        byte[] expected = concat(row.bytesOut, fill(out.bytes.length - row.bytesOut.length, S));
        assertArrayEquals(expected, out.bytes);
        int[] ints = {SI, SI, SI};
        System.arraycopy(row.intsOut, 0, ints, 0, row.intsOut.length);
        assertArrayEquals(ints, out.ints);
        assertEquals(Double.doubleToRawLongBits(row.figure == null ? SD : row.figure),
                Double.doubleToRawLongBits(out.doubles[0]));
        assertEquals(Double.doubleToRawLongBits(SD), Double.doubleToRawLongBits(out.doubles[1]));
        assertEquals(row.flag == null ? row.flagBefore : row.flag, out.flags[0]);
        assertFalse(out.flags[1]);
        if (row.sent != null) assertArrayEquals(row.sent, FakeLibrary.record(before));
    }

    @Test
    void logoffTwiceAnswers0BothTimes() {
        assertTrue(FakeLibrary.hold(LIBRARY));
        assertEquals(0, api.initialise(System.getProperty("fake.dir") + "full/", "/tmp/client/", false, true, true,
                "app", true, "1.0"));
        FakeLibrary.setResult("rvLogOff", 11);
        int before = FakeLibrary.calls().size();
        assertEquals(11, api.logoff());
        List<String> calls = FakeLibrary.calls();
        assertEquals(List.of("rvLogOff()"), calls.subList(before, calls.size()));
        FakeLibrary.release();
        assertEquals(0, api.logoff());
        assertFalse(FakeLibrary.loaded(LIBRARY));
    }

    /** The value a reflected call passes for a parameter: zero, false or null. */
    static Object none(Class<?> type) {
        if (type == int.class) return 0;
        if (type == byte.class) return (byte) 0;
        if (type == boolean.class) return false;
        return null;
    }

    @Test
    void everyNativeAnswersWithoutALibrary() throws IllegalAccessException {
        ClientAPI fresh = new ClientAPI();
        List<String> natives = new ArrayList<>();
        for (Method m : ClientAPI.class.getDeclaredMethods()) {
            if (!Modifier.isNative(m.getModifiers())) continue;
            natives.add(m.getName());
            Object[] args = Arrays.stream(m.getParameterTypes()).map(NativeCallsTest::none).toArray();
            Object answer;
            try {
                answer = m.invoke(fresh, args);
            } catch (InvocationTargetException e) {
                fail(m.getName() + " threw " + e.getCause());
                return;
            }
            switch (m.getName()) {
                case "logoff" -> assertEquals(0, answer, "logoff");
                // The bridge's own folder, where it looks by default, holds no library.
                case "initialise" -> assertEquals(54, answer, "initialise");
                case "getErrorMessage" -> assertEquals("Dynamic API Error - rvGetErrorMessage not Assigned", answer);
                case "processCallbacks" -> assertEquals(null, answer);
                default -> assertEquals(51, answer, m.getName());
            }
        }
        assertTrue(natives.contains("closeConnections") && natives.contains("initialise"), natives.toString());
    }
}
