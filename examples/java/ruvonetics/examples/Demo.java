package ruvonetics.examples;

import java.io.File;
import java.util.ArrayList;
import java.util.List;

/**
 * The C demo's session in Java, through libBrindlo.so: starts the bundled test host,
 * logs on to it in the Quellor dialect, waits for the logon status and the end of the
 * download, lists the exchanges and the first contracts, subscribes to the prices of
 * one contract and shows its price events, unsubscribes, enters an order, shows its
 * events and reads it back, amends and cancels it, and logs off.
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
        return showPrices(api, "Eurex", "FGBL", "DEC25") && enterOrder(api);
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
        Session.Event first = api.await(PRICE, WAIT_SECONDS);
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
}
