package ruvonetics.api.korvex;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Path;
import java.util.Arrays;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.Timeout;
import org.junit.jupiter.api.io.TempDir;
import ruvonetics.examples.Records;
import ruvonetics.examples.Session;
import ruvonetics.examples.TestHost;

/**
 * ClientAPI on the real libRUVOAPI.so, logged on to the bundled test host (Quellor
 * dialect) that the test starts: the session's natives, its events as Java receives
 * them and the records read and written through byte arrays.
 */
@Timeout(value = 120, unit = TimeUnit.SECONDS)
class RealLibraryTest {
    static final String LIBRARY_DIR = System.getProperty("ruvo.library.dir");
    static final String TESTHOST = System.getProperty("ruvo.testhost");
    static final long WAIT = 30;

    @BeforeAll
    static void loadBridge() {
        System.load(System.getProperty("brindlo.library"));
    }

    @TempDir
    Path client;

    TestHost host;
    final Session api = new Session();

    @AfterEach
    void end() throws InterruptedException {
        api.logoff();
        assertTrue(api.joinDelivery(WAIT), "processCallbacks did not return");
        if (host != null) {
            host.close();
        }
    }

    /** A byte array of sentinels, longer than the record by `beyond`. */
    static byte[] sentinels(int size, int beyond) {
        byte[] bytes = new byte[size + beyond];
        Arrays.fill(bytes, (byte) 0xAA);
        return bytes;
    }

    static void assertSentinelsFrom(byte[] bytes, int from) {
        for (int i = from; i < bytes.length; i++) {
            assertEquals((byte) 0xAA, bytes[i], "byte " + i + " was written");
        }
    }

    /** Logged on with the download taken. */
    void logOn() throws Exception {
        host = new TestHost(TESTHOST, "JAVA1", "java1", "quellor");
        assertEquals(0, api.initialise(LIBRARY_DIR, client + "/", false, true, false, "RuvoJava", false, "1.0"));
        api.startDelivery();
        assertEquals(0, api.setQuellorEnabled(true));
        assertEquals(0, api.openConnections(new Object[] {host.hostAddress()}, new Object[] {host.priceAddress()}));
        assertEquals(0, api.logon("JAVA1", "java1", "", true, false));

        Session.Event status = api.await(3, WAIT);
        assertNotNull(status, "no logon status");
        assertEquals(344, status.data().length);
        assertEquals(1, Records.uint8(status.data(), 0), Records.text(status.data(), 1, 61));
        Session.Event download = api.await(7, WAIT);
        assertNotNull(download, "no end of the download");
        assertEquals(0, download.data().length);
    }

    @Test
    void aSessionReadsContractsSubscribesAndEntersAndCancelsAnOrder() throws Exception {
        logOn();

        int[] count = {-1};
        assertEquals(0, api.countContracts(count));
        assertEquals(5, count[0]);
        // The contracts in their key order: the spread is the third.
        byte[] contract = sentinels(1034, 6);
        assertEquals(0, api.getContract(2, contract));
        assertEquals("Eurex", Records.text(contract, 62, 11));
        assertEquals("FGBL", Records.text(contract, 0, 11));
        assertEquals("DEC25-MAR26", Records.text(contract, 11, 51));
        assertEquals(2, Records.int32(contract, 91));
        assertSentinelsFrom(contract, 1034);
        byte[] untouched = sentinels(1034, 0);
        assertEquals(8, api.getContract(count[0], untouched), "an index past the last");
        assertArrayEquals(sentinels(1034, 0), untouched);

        assertEquals(0, api.subscribe("Eurex", "FGBL", "DEC25"));
        Session.Event price = api.await(8, WAIT);
        assertNotNull(price, "no price event");
        assertEquals(73, price.data().length);
        assertEquals("Eurex", Records.text(price.data(), 0, 11));
        assertEquals("FGBL", Records.text(price.data(), 11, 11));
        assertEquals("DEC25", Records.text(price.data(), 22, 51));
        assertEquals(0, api.unsubscribe("Eurex", "FGBL", "DEC25"));

        byte[] order = Records.limitOrder("Eurex", "FGBL", "MAR26", 'S', "98.25", 2);
        assertEquals(0, api.addOrder(order));
        Session.Event working = api.await(5, e -> Records.uint8(e.data(), 22) == 3, WAIT);
        assertNotNull(working, "the order never worked");
        assertEquals(27, working.data().length);
        String id = Records.text(working.data(), 0, 11);

        byte[] detail = sentinels(1406, 4);
        assertEquals(0, api.getOrderById(id, detail, 0));
        assertEquals(id, Records.text(detail, 6, 11));
        assertEquals("MAR26", Records.text(detail, 124, 51));
        assertEquals('S', (char) detail[175]);
        assertEquals("98.25", Records.text(detail, 176, 21));
        assertEquals(2, Records.int32(detail, 218));
        assertSentinelsFrom(detail, 1406);

        assertEquals(0, api.cancelOrder(id));
        Session.Event cancelled = api.await(5, e -> Records.uint8(e.data(), 22) == 5, WAIT);
        assertNotNull(cancelled, "the order was not cancelled");
        assertEquals(id, Records.text(cancelled.data(), 0, 11));
        assertEquals(0, api.cancelOrder(null), "a null id calls nothing");

        assertEquals(0, api.logoff());
        assertEquals(0, api.logoff(), "a second logoff has nothing to do");
        assertEquals(51, api.countContracts(count));
    }
}
