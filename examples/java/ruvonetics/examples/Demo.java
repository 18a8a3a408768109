package ruvonetics.examples;

import java.io.File;
import java.util.ArrayList;
import java.util.List;

/**
 * The C demo's session in Java, through libBrindlo.so: starts the bundled test host,
 * logs on to it in the Quellor dialect, waits for the logon status and the end of the
 * download, lists the exchanges and the first contracts, subscribes to the prices of
 * one contract and shows its price events, unsubscribes, enters an order, shows its
 * events and reads it back, amends and cancels it, gets a second order filled by the
 * host (on a line written to its standard input), shows the fill and the position it
 * makes, and logs off.
 *
 *   java -cp brindlo.jar:ruvo-demo.jar ruvonetics.examples.Demo BRIDGE LIBRARYDIR FOLDER TESTHOST
 * BRIDGE is libBrindlo.so's absolute path, LIBRARYDIR the folder of libRUVOAPI.so,
 * FOLDER takes the library's logs and files, TESTHOST is the ruvo_testhost program.
 */
public final class Demo {
    // Event ids.
    static final int LOGON_STATUS = 3;
    static final int ORDER = 5;
    static final int DOWNLOAD_COMPLETE = 7;
    static final int PRICE = 8;
    static final int FILL = 9;

    // Order states.
    static final int WORKING = 3;
    static final int CANCELLED = 5;

    static final long WAIT_SECONDS = 20;

    private Demo() {
    }

    /** A folder's path with its final separator, as the library and the bridge take it. */
    static String folder(String path) {
        return path.endsWith("/") ? path : path + "/";
    }

    public static void main(String[] args) throws Exception {
        if (args.length != 4) {
            System.err.println("usage: Demo BRIDGE LIBRARYDIR FOLDER TESTHOST");
            System.exit(2);
        }
        System.load(new File(args[0]).getAbsolutePath());
        boolean ok;
        try (TestHost host = new TestHost(args[3], "DEMO1", "demo1", "quellor")) {
            System.out.println("test host: host port " + host.hostPort + ", price port " + host.pricePort
                + ", Quellor dialect");
            Session api = new Session();
            ok = run(api, host, folder(args[1]), folder(args[2]));
            // The library is gone after it: no text of the result.
            System.out.println("logoff: " + api.logoff());
            ok = api.joinDelivery(WAIT_SECONDS) && ok;
        }
        System.exit(ok ? 0 : 1);
    }

    static boolean run(Session api, TestHost host, String libraryDir, String clientPath) throws Exception {
        int result = api.initialise(libraryDir, clientPath, false, true, false, "RuvoDemo", false, "1.0");
        System.out.println("initialise: " + api.said(result));
        if (result != 0) {
            return false;
        }
        api.startDelivery();
        api.setQuellorEnabled(true);
        result = api.openConnections(new Object[] {host.hostAddress()}, new Object[] {host.priceAddress()});
        System.out.println("openConnections: " + api.said(result));
        if (result != 0) {
            return false;
        }
        result = api.logon("DEMO1", "demo1", "", true, false);
        System.out.println("logon: " + api.said(result));
        if (result != 0) {
            return false;
        }
        Session.Event status = api.await(LOGON_STATUS, WAIT_SECONDS);
        if (status == null) {
            System.out.println("logon status: none");
            return false;
        }
        byte[] s = status.data();
        System.out.println("logon status: " + Records.uint8(s, 0) + " \"" + Records.text(s, 1, 61)
            + "\", trader account \"" + Records.text(s, 62, 21) + "\"");
        boolean downloaded = Records.uint8(s, 0) == 1 && api.await(DOWNLOAD_COMPLETE, WAIT_SECONDS) != null;
        System.out.println("download complete: " + (downloaded ? "yes" : "no"));
        if (!downloaded) {
            return false;
        }
        showReferenceData(api);
        return showPrices(api, "Eurex", "FGBL", "DEC25") && enterOrder(api) && getFilled(api, host);
    }

    static void showReferenceData(Session api) {
        int[] count = new int[1];
        if (api.countExchanges(count) == 0) {
            System.out.println("exchanges: " + count[0]);
            byte[] exchange = new byte[29];
            for (int i = 0; i < count[0]; i++) {
                if (api.getExchange(i, exchange) != 0) {
                    continue;
                }
                System.out.println("  " + Records.text(exchange, 0, 11) + ": queries " + (char) exchange[11]
                    + ", amendments " + (char) exchange[12]);
            }
        }
        if (api.countContracts(count) == 0) {
            System.out.println("contracts: " + count[0]);
            byte[] contract = new byte[1034];
            for (int i = 0; i < count[0] && i < 5; i++) {
                if (api.getContract(i, contract) != 0) {
                    continue;
                }
                System.out.println("  " + Records.text(contract, 62, 11) + " " + Records.text(contract, 0, 11) + " "
                    + Records.text(contract, 11, 51) + ": expiry " + Records.text(contract, 73, 9) + ", "
                    + Records.int32(contract, 91) + " leg(s), margin " + Records.text(contract, 115, 21)
                    + ", leg 1 " + Records.text(contract, 154, 11) + " " + Records.text(contract, 165, 11) + " "
                    + Records.text(contract, 176, 11));
            }
        }
    }

    /** Subscribes, waits for the first price events, shows them and unsubscribes. */
    static boolean showPrices(Session api, String exchange, String commodity, String date) throws Exception {
        int result = api.subscribe(exchange, commodity, date);
        System.out.println("subscribe " + exchange + " " + commodity + " " + date + ": " + api.said(result));
        if (result != 0) {
            return false;
        }
        Session.Event first = awaitUpdates(api);
        if (first == null) {
            System.out.println("price events: none");
            return false;
        }
        byte[] p = first.data();
        System.out.println("price events: " + api.count(PRICE) + ", the first for " + Records.text(p, 0, 11) + " "
            + Records.text(p, 11, 11) + " " + Records.text(p, 22, 51) + " (" + p.length + " bytes)");
        result = api.unsubscribe(exchange, commodity, date);
        System.out.println("unsubscribe: " + api.said(result));
        return result == 0;
    }

    /** The test price server's first few updates, its last trade among them; the first, or null. */
    static Session.Event awaitUpdates(Session api) throws InterruptedException {
        Session.Event first = api.await(PRICE, WAIT_SECONDS);
        int seen = first == null ? 0 : 1;
        while (seen > 0 && seen < 3 && api.await(PRICE, WAIT_SECONDS) != null) {
            seen++;
        }
        return first;
    }

    static String orderID(Session.Event event) {
        return Records.text(event.data(), 0, 11);
    }

    static int orderStatus(Session.Event event) {
        return Records.uint8(event.data(), 22);
    }

    /** A limit buy of one lot: its events, the order read back, amended and cancelled. */
    static boolean enterOrder(Session api) throws Exception {
        byte[] order = Records.limitOrder("Eurex", "FGBL", "MAR26", 'B', "97.5", 1);
        api.setOrderQueuedFailureDelay(2);
        int result = api.addOrder(order);
        System.out.println("addOrder Eurex FGBL MAR26: " + api.said(result));
        if (result != 0) {
            return false;
        }
        Session.Event first = api.await(ORDER, WAIT_SECONDS);
        if (first == null) {
            System.out.println("order event: none");
            return false;
        }
        String id = orderID(first);
        System.out.println("order event: " + id + ", status " + orderStatus(first));
        // Its events in their order up to the one that says it works.
        Session.Event working = first;
        while (working != null && orderStatus(working) != WORKING) {
            working = api.await(ORDER, WAIT_SECONDS);
        }
        if (working == null) {
            System.out.println("order working: none");
            return false;
        }
        id = orderID(working);
        System.out.println("order working: " + id + ", status " + orderStatus(working));
        return showOrder(api, id) && changeOrder(api, id);
    }

    static boolean showOrder(Session api, String id) {
        byte[] detail = new byte[1406];
        int result = api.getOrderById(id, detail, 0);
        System.out.println("getOrderById " + id + ": " + api.said(result));
        if (result != 0) {
            return false;
        }
        System.out.println("  " + Records.text(detail, 6, 11) + " " + Records.text(detail, 102, 11) + " "
            + Records.text(detail, 113, 11) + " " + Records.text(detail, 124, 51) + ": " + (char) detail[175] + " "
            + Records.int32(detail, 218) + " at " + Records.text(detail, 176, 21) + ", status "
            + Records.uint8(detail, 262));
        int[] count = new int[1];
        result = api.countOrders(count);
        System.out.println("countOrders: " + result + ", " + count[0] + " order(s)");
        return result == 0;
    }

    /** The price raised a quarter point, then the order cancelled; the events that follow. */
    static boolean changeOrder(Session api, String id) throws Exception {
        byte[] amendment = new byte[782];
        Records.put(amendment, 0, 21, "97.75");
        Records.putInt32(amendment, 42, 1);
        Records.put(amendment, 58, 21, "ACC1");
        Records.put(amendment, 79, 26, "DEMO");
        int result = api.amendOrder(id, amendment);
        System.out.println("amendOrder " + id + ": " + api.said(result));
        List<String> later = new ArrayList<>();
        Session.Event event = null;
        while (result == 0 && (event = api.await(ORDER, WAIT_SECONDS)) != null) {
            later.add(orderID(event) + " status " + orderStatus(event));
            if (orderStatus(event) == WORKING) {
                break;
            }
        }
        if (event == null) {
            return false;
        }
        result = api.cancelOrder(id);
        System.out.println("cancelOrder " + id + ": " + api.said(result));
        while (result == 0 && (event = api.await(ORDER, WAIT_SECONDS)) != null) {
            later.add(orderID(event) + " status " + orderStatus(event));
            if (orderStatus(event) == CANCELLED) {
                break;
            }
        }
        System.out.println("order events: " + String.join(" ", later));
        return event != null && orderStatus(event) == CANCELLED;
    }

    /** The fill with the contract's prices subscribed again, so that the position is marked to a last trade. */
    static boolean getFilled(Session api, TestHost host) throws Exception {
        int result = api.subscribe("Eurex", "FGBL", "DEC25");
        System.out.println("subscribe Eurex FGBL DEC25: " + api.said(result));
        if (result != 0 || awaitUpdates(api) == null) {
            return false;
        }
        boolean ok = fillOne(api, host);
        result = api.unsubscribe("Eurex", "FGBL", "DEC25");
        System.out.println("unsubscribe: " + api.said(result));
        return ok && result == 0;
    }

    /**
     * A lot of Eurex FGBL DEC25, the contract whose prices the demo saw, bought at 100;
     * once it works the host fills it on the demo's "fill" line. Then the fill event, the
     * fill read back by its id and ACC1's position in the contract, marked to the last
     * trade.
     */
    static boolean fillOne(Session api, TestHost host) throws Exception {
        int result = api.addOrder(Records.limitOrder("Eurex", "FGBL", "DEC25", 'B', "100", 1));
        System.out.println("addOrder Eurex FGBL DEC25: " + api.said(result));
        Session.Event working = result == 0 ? api.await(ORDER, e -> orderStatus(e) == WORKING, WAIT_SECONDS) : null;
        if (working == null) {
            return false;
        }
        String line = "fill " + orderID(working) + " 1";
        System.out.println("to the test host: " + line);
        host.tell(line);
        Session.Event event = api.await(FILL, WAIT_SECONDS);
        if (event == null) {
            System.out.println("fill event: none");
            return false;
        }
        String fillID = Records.text(event.data(), 11, 71);
        System.out.println("fill event: order " + Records.text(event.data(), 0, 11) + ", fill " + fillID);
        byte[] fill = new byte[444];
        result = api.getFillById(fillID, fill);
        System.out.println("getFillById " + fillID + ": " + api.said(result));
        if (result != 0) {
            return false;
        }
        String exchange = Records.text(fill, 75, 11);
        String commodity = Records.text(fill, 86, 11);
        String date = Records.text(fill, 97, 51);
        System.out.println("  " + Records.text(fill, 4, 71) + " " + exchange + " " + commodity + " " + date + ": "
            + (char) fill[148] + " " + Records.int32(fill, 149) + " at " + Records.text(fill, 153, 21) + ", order "
            + Records.text(fill, 174, 11) + ", account " + Records.text(fill, 249, 21) + ", type "
            + Records.uint8(fill, 248));
        byte[] position = new byte[29];
        result = api.contractPosition(exchange, commodity, date, "ACC1", position);
        System.out.println("contractPosition " + exchange + " " + commodity + " " + date + " ACC1: " + api.said(result)
            + ", profit " + Records.text(position, 0, 21) + ", bought " + Records.int32(position, 21) + ", sold "
            + Records.int32(position, 25));
        return result == 0;
    }
}
