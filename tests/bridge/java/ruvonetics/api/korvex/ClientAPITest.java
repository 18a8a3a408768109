package ruvonetics.api.korvex;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.Timeout;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * ClientAPI on libBrindlo.so and the fake library: the session's start, its calls and
 * results, and the events' way to messageReceived. Every test ends with the library
 * unloaded; the time-out is the watchdog of a test that would hang.
 */
@Timeout(value = 60, unit = TimeUnit.SECONDS)
class ClientAPITest {
    static final String FAKES = System.getProperty("fake.dir");
    static final String DIR = FAKES + "full/";
    static final String LIBRARY = DIR + "libRUVOAPI.so";
    static final String DEMO_LIBRARY = DIR + "libSIMUAPI.so";

    @BeforeAll
    static void loadBridge() {
        System.load(System.getProperty("brindlo.library"));
        System.load(System.getProperty("fake.control"));
    }

    record Event(int typeId, int size, byte[] data, byte firstByte) {
    }

    /** Keeps every event it is given; its thread stays in processCallbacks. */
    static class Recorder extends ClientAPI {
        final byte[] buffer = new byte[514];
        final BlockingQueue<Event> events = new LinkedBlockingQueue<>();
        Thread thread;

        void start() {
            thread = new Thread(() -> processCallbacks(buffer), "delivery");
            thread.start();
        }

        @Override
        public void messageReceived(int typeId, int size) {
            events.add(new Event(typeId, size, Arrays.copyOf(buffer, size), buffer[0]));
        }

        Event next() throws InterruptedException {
            Event event = events.poll(30, TimeUnit.SECONDS);
            assertNotNull(event, "no event came");
            return event;
        }

        void joinDelivery() throws InterruptedException {
            if (thread == null) return;
            thread.join(TimeUnit.SECONDS.toMillis(30));
            assertFalse(thread.isAlive(), "processCallbacks did not return");
        }
    }

    Recorder api = new Recorder();

    @AfterEach
    void unload() throws InterruptedException {
        api.logoff();
        api.joinDelivery();
        FakeLibrary.release();
        assertFalse(FakeLibrary.loaded(LIBRARY));
        assertFalse(FakeLibrary.loaded(DEMO_LIBRARY));
    }

    int initialise(ClientAPI on, boolean conStatus) {
        return on.initialise(DIR, "/tmp/client/", false, true, conStatus, "app", true, "1.0");
    }

    /** A held fake, initialised; the log starts after the initialisation. */
    List<String> startSession() {
        assertTrue(FakeLibrary.hold(LIBRARY));
        assertEquals(0, initialise(api, true));
        return FakeLibrary.calls();
    }

    List<String> callsSince(List<String> before) {
        List<String> all = FakeLibrary.calls();
        return all.subList(before.size(), all.size());
    }

    static byte[] text(String s, int size) {
        return Arrays.copyOf(s.getBytes(StandardCharsets.UTF_8), size);
    }

    // --- initialise ---------------------------------------------------------------

    @Test
    void initialiseCallsTheLibraryInItsOrder() {
        assertEquals(List.of("rvSetClientPath(\"/tmp/client/\")",
                "rvInitialise('T', \"v2.8.3\", \"app\", \"1.0\", 1)", "rvSetHostHandShake(0, 0)",
                "rvSetPriceHandShake(0, 0)", "rvRegisterLinkStateCallback(1, proc)",
                "rvRegisterLinkStateCallback(2, proc)", "rvRegisterPriceCallback(8, proc)",
                "rvRegisterBlankPriceCallback(27, proc)", "rvRegisterGenericPriceCallback(26, proc)",
                "rvRegisterDOMCallback(21, proc)", "rvRegisterSettlementCallback(22, proc)",
                "rvRegisterAtBestCallback(16, proc)", "rvRegisterSubscriberDepthCallback(19, proc)",
                "rvRegisterStatusCallback(10, proc)", "rvRegisterOrderCallback(5, proc)",
                "rvRegisterFillCallback(9, proc)", "rvRegisterMsgCallback(4, proc)",
                "rvRegisterContractCallback(11, proc)", "rvRegisterContractCallback(12, proc)",
                "rvRegisterCallback(7, proc)", "rvRegisterCallback(3, proc)", "rvRegisterCallback(6, proc)",
                "rvRegisterExchangeRateCallback(13, proc)", "rvRegisterAmendFailureCallback(25, proc)",
                "rvRegisterCallback(18, proc)", "rvRegisterConStatusCallback(14, proc)",
                "rvRegisterOrderCancelFailureCallback(15, proc)", "rvRegisterOrderSentFailureCallback(28, proc)",
                "rvRegisterOrderQueuedFailureCallback(29, proc)", "rvRegisterStrategyCreateSuccess(23, proc)",
                "rvRegisterStrategyCreateFailure(24, proc)", "rvRegisterOrderBookReset(30, proc)"),
                startSession());
    }

    @Test
    void withoutConnectivityEventsNothingRegistersFor14() {
        assertTrue(FakeLibrary.hold(LIBRARY));
        assertEquals(0, api.initialise(DIR, " ", false, false, false, "app", false, "1.0"));
        List<String> calls = FakeLibrary.calls();
        assertTrue(calls.get(1).startsWith("rvInitialise('C', \"v2.8.3\", \"app\", \"1.0\", 0)"), calls.get(1));
        assertFalse(calls.stream().anyMatch(c -> c.startsWith("rvRegisterConStatusCallback")));
        assertFalse(FakeLibrary.registered(14));
        assertTrue(FakeLibrary.registered(13));
        // A blank client path is the bridge's own folder.
        String bridge = System.getProperty("brindlo.library");
        String folder = bridge.substring(0, bridge.lastIndexOf('/') + 1);
        assertEquals("rvSetClientPath(\"" + folder + "\")", calls.get(0));
    }

    @Test
    void demoLoadsTheDemonstrationLibraryWithD() {
        assertTrue(FakeLibrary.hold(DEMO_LIBRARY));
        assertEquals(0, api.initialise(DIR, "/tmp/client/", true, true, true, "app", true, "1.0"));
        assertEquals("rvInitialise('D', \"v2.8.3\", \"app\", \"1.0\", 1)", FakeLibrary.calls().get(1));
        assertFalse(FakeLibrary.loaded(LIBRARY));
    }

    @ParameterizedTest(name = "rvInitialise {0} gives {1}")
    @CsvSource({"0, 0, 0, true", "11, 0, 0, true", "7, 7, 0, false", "13, 13, 0, false", "99, 99, 1, false"})
    void initialiseResults(int library, int status, int dumps, boolean registered) {
        assertTrue(FakeLibrary.hold(LIBRARY));
        FakeLibrary.setResult("rvInitialise", library);
        assertEquals(status, initialise(api, true));
        List<String> calls = FakeLibrary.calls();
        assertEquals(dumps, Collections.frequency(calls, "rvDumpLastError()"));
        assertEquals(registered, FakeLibrary.registered(30));
        // A refusal after the load leaves the library loaded.
        FakeLibrary.release();
        assertTrue(FakeLibrary.loaded(LIBRARY));
    }

    @ParameterizedTest(name = "{0}")
    @CsvSource({"no library in the folder, {fakes}empty/, 54", "a file that is no library, {fakes}notlib/, 54",
            "a folder without its final separator, {fakes}full, 54", "a relative folder, tests/full/, 54",
            "a library without rvPriceStep, {fakes}noprice/, 52"})
    void refusedLoadsLeaveNothingLoaded(String what, String folder, int code) {
        String dir = folder.replace("{fakes}", FAKES);
        // The second attempt finds nothing left to wait for.
        for (int attempt = 0; attempt < 2; attempt++) {
            assertEquals(code, api.initialise(dir, "", false, true, true, "app", true, "1.0"));
            assertFalse(FakeLibrary.loaded(dir + "libRUVOAPI.so"));
        }
        assertEquals(51, api.logon("u", "p", "", false, false));
    }

    @Test
    void aSecondInitialiseWithoutLogoffAnswers53AndKeepsTheSession() {
        List<String> before = startSession();
        assertEquals(53, initialise(new Recorder(), true));
        assertEquals(List.of(), callsSince(before));
        assertEquals(0, api.openConnections(new Object[] {"h:1"}, new Object[] {"p:2"}));
    }

    // --- getErrorMessage ----------------------------------------------------------

    @Test
    void errorTextsWithoutALibrary() {
        assertEquals("Library not loaded", api.getErrorMessage(51));
        assertEquals("Cannot find function in API", api.getErrorMessage(52));
        assertEquals("Library already loaded", api.getErrorMessage(53));
        assertEquals("Cannot load library", api.getErrorMessage(54));
        assertEquals("Callback not registered", api.getErrorMessage(55));
        assertEquals("Dynamic API Error - rvGetErrorMessage not Assigned", api.getErrorMessage(13));
    }

    @Test
    void errorTextsOfTheLibraryAsUtf8OrWindows1252() {
        startSession();
        FakeLibrary.setText("rvGetErrorMessage", "Mismatch between application and API".getBytes(StandardCharsets.US_ASCII));
        assertEquals("Mismatch between application and API", api.getErrorMessage(13));
        FakeLibrary.setText("rvGetErrorMessage", new byte[] {(byte) 0xA3, '5', (byte) 0x80});
        assertEquals("\u00a35\u20ac", api.getErrorMessage(7));
        FakeLibrary.setText("rvGetErrorMessage", "caf\u00e9".getBytes(StandardCharsets.UTF_8));
        assertEquals("caf\u00e9", api.getErrorMessage(7));
        assertEquals("Cannot load library", api.getErrorMessage(54));
        assertEquals("Callback not registered", api.getErrorMessage(55));
    }

    // --- openConnections ----------------------------------------------------------

    @Test
    void addressesGoLastToFirstThenReady() {
        List<String> before = startSession();
        assertEquals(0, api.openConnections(new Object[] {"h1:1", "h2:2", "nocolon"}, new Object[] {"p1:11", null}));
        assertEquals(List.of("rvSetHostAddress(\"\", \"nocolon\")", "rvSetHostAddress(\"h2\", \"2\")",
                "rvSetHostAddress(\"h1\", \"1\")", "rvSetPriceAddress(\"\", \"\")", "rvSetPriceAddress(\"p1\", \"11\")",
                "rvReady()"), callsSince(before));
    }

    @Test
    void aRefusedAddressStopsBeforeReady() {
        List<String> before = startSession();
        FakeLibrary.setResult("rvSetHostAddress", 7);
        assertEquals(7, api.openConnections(new Object[] {"h1:1", "h2:2"}, new Object[] {"p1:11"}));
        assertEquals(List.of("rvSetHostAddress(\"h2\", \"2\")"), callsSince(before));
    }

    @Test
    void badAddressListsGive99WithoutACall() {
        List<String> before = startSession();
        assertEquals(99, api.openConnections(null, new Object[] {"p1:11"}));
        assertEquals(99, api.openConnections(new Object[] {"h1:1"}, null));
        assertEquals(99, api.openConnections(new Object[] {"h1:1", Integer.valueOf(5)}, new Object[] {"p:1"}));
        List<String> calls = callsSince(before);
        assertEquals(3, calls.size(), calls.toString());
        assertTrue(calls.stream().allMatch(c -> c.startsWith("rvLogString(\"Wrapper API Error")), calls.toString());
    }

    @Test
    void withoutALibraryTheNativesAnswer51() {
        assertEquals(51, api.openConnections(new Object[] {"h:1"}, new Object[] {"p:2"}));
        assertEquals(51, api.logon("u", "p", "", false, false));
        assertEquals(0, api.logoff());
        assertEquals(0, api.logoff());
    }

    // --- logon --------------------------------------------------------------------

    @Test
    void logonCutsItsTextsAndSetsItsFlags() {
        List<String> before = startSession();
        assertEquals(0, api.logon("u".repeat(300), "secret", null, true, false));
        assertEquals(List.of("rvNotifyAllMessages('Y')", "rvLogOn({770})"), callsSince(before));
        byte[] record = FakeLibrary.record(before.size() + 1);
        assertEquals(770, record.length);
        assertArrayEquals(text("u".repeat(255), 256), Arrays.copyOfRange(record, 0, 256));
        assertArrayEquals(text("secret", 256), Arrays.copyOfRange(record, 256, 512));
        assertArrayEquals(new byte[256], Arrays.copyOfRange(record, 512, 768));
        assertEquals('Y', record[768]);
        assertEquals('N', record[769]);

        // A cut never splits a character.
        assertEquals(0, api.logon("a".repeat(254) + "\u00e9", "", "new", false, true));
        record = FakeLibrary.record(before.size() + 3);
        assertArrayEquals(text("a".repeat(254), 256), Arrays.copyOfRange(record, 0, 256));
        assertArrayEquals(text("new", 256), Arrays.copyOfRange(record, 512, 768));
        assertEquals('N', record[768]);
        assertEquals('Y', record[769]);
    }

    @ParameterizedTest(name = "rvLogOn {0} gives {1}")
    @CsvSource({"11, 0, 0", "5, 5, 0", "99, 99, 1"})
    void logonResults(int library, int status, int dumps) {
        List<String> before = startSession();
        FakeLibrary.setResult("rvLogOn", library);
        assertEquals(status, api.logon("u", "p", "", false, false));
        assertEquals(dumps, Collections.frequency(callsSince(before), "rvDumpLastError()"));
    }

    // --- the events ---------------------------------------------------------------

    @Test
    void aWholeSessionEndsWithLogoff() throws InterruptedException {
        startSession();
        api.start();
        assertEquals(0, api.openConnections(new Object[] {"h:1"}, new Object[] {"p:2"}));
        assertEquals(0, api.logon("u", "p", "", false, false));
        FakeLibrary.fire(1, new byte[] {2, 3}, 1, false);
        Event event = api.next();
        assertEquals(1, event.typeId());
        assertArrayEquals(new byte[] {2, 3}, event.data());
        FakeLibrary.release();
        assertEquals(0, api.logoff());
        api.joinDelivery();
        assertFalse(FakeLibrary.loaded(LIBRARY));
        assertEquals(51, api.logon("u", "p", "", false, false));
    }

    @Test
    void eventsQueuedBeforeTheLoopComeInOrder() throws InterruptedException {
        startSession();
        FakeLibrary.fire(8, text("CME", 73), 1, false);
        FakeLibrary.fire(5, text("N1", 27), 1, false);
        FakeLibrary.fire(9, text("F1", 82), 1, false);
        assertTrue(FakeLibrary.waitIdle(30000));
        api.start();
        for (int[] expected : new int[][] {{8, 73, 'C'}, {5, 27, 'N'}, {9, 82, 'F'}}) {
            Event event = api.next();
            assertEquals(expected[0], event.typeId());
            assertEquals(expected[1], event.size());
            assertEquals(expected[2], event.data()[0]);
        }
    }

    @Test
    void eachEventHasItsSize() throws InterruptedException {
        startSession();
        byte[] status = text("status", 342);
        status[0] = 1;
        FakeLibrary.setOutput("rvGetLogonStatus", status);
        FakeLibrary.setResult("rvPostTradeAmendEnabled", 7);
        byte[] message = text("42", 514);
        message[11] = 'H';
        FakeLibrary.setOutput("rvGetUsrMsgByID", message);
        api.start();

        byte[] settlement = text("CME", 98);
        Arrays.fill(settlement, 88, 98, (byte) 'x');
        FakeLibrary.fire(22, settlement, 1, false);
        Event event = api.next();
        assertEquals(22, event.typeId());
        assertEquals(98, event.size());
        // Only the library's 88 bytes are read; the rest is zero.
        assertArrayEquals(new byte[10], Arrays.copyOfRange(event.data(), 88, 98));

        FakeLibrary.fire(26, text("CME", 79), 1, false);
        assertEquals(78, api.next().size());

        Arrays.fill(api.buffer, (byte) 0x55);
        FakeLibrary.fire(6, null, 1, false);
        event = api.next();
        assertEquals(6, event.typeId());
        assertEquals(0, event.size());
        assertEquals(0x55, event.firstByte());

        FakeLibrary.fire(3, null, 1, false);
        event = api.next();
        assertEquals(3, event.typeId());
        assertEquals(344, event.size());
        assertArrayEquals(status, Arrays.copyOfRange(event.data(), 0, 342));
        assertEquals(1, event.data()[342]);
        assertEquals(0, event.data()[343]);

        FakeLibrary.fire(4, text("42", 11), 1, false);
        event = api.next();
        assertEquals(4, event.typeId());
        assertArrayEquals(message, event.data());
        assertTrue(FakeLibrary.calls().contains("rvGetUsrMsgByID(\"42\", {514})"));

        // A message the library no longer holds gives no event.
        FakeLibrary.setResult("rvGetUsrMsgByID", 15);
        FakeLibrary.fire(4, text("43", 11), 1, false);
        FakeLibrary.fire(7, null, 1, false);
        event = api.next();
        assertEquals(7, event.typeId());
        assertEquals(0, event.size());
    }

    @Test
    void logoffWhileWaitingEndsTheLoop() throws InterruptedException {
        startSession();
        api.start();
        FakeLibrary.release();
        assertEquals(0, api.logoff());
        api.joinDelivery();
    }

    @Test
    void aLogoffBeforeTheLoopIsEnteredStillEndsIt() throws InterruptedException {
        startSession();
        FakeLibrary.release();
        assertEquals(0, api.logoff());
        api.start();
        api.joinDelivery();
    }

    @Test
    void nothingIsDeliveredAfterLogoff() throws InterruptedException {
        CountDownLatch entered = new CountDownLatch(1);
        CountDownLatch proceed = new CountDownLatch(1);
        Recorder blocking = new Recorder() {
            @Override
            public void messageReceived(int typeId, int size) {
                super.messageReceived(typeId, size);
                entered.countDown();
                try {
                    proceed.await();
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                }
            }
        };
        api = blocking;
        startSession();
        api.start();
        FakeLibrary.fire(8, text("A", 73), 1, false);
        assertTrue(entered.await(30, TimeUnit.SECONDS));
        FakeLibrary.fire(8, text("B", 73), 3, false);
        assertTrue(FakeLibrary.waitIdle(30000));
        FakeLibrary.release();
        assertEquals(0, api.logoff());
        proceed.countDown();
        api.joinDelivery();
        assertEquals(1, api.events.size());
    }

    @Test
    void aThrowingMessageReceivedDoesNotStopTheNextEvent() throws InterruptedException {
        AtomicInteger calls = new AtomicInteger();
        api = new Recorder() {
            @Override
            public void messageReceived(int typeId, int size) {
                if (calls.incrementAndGet() == 1) throw new IllegalStateException("application failure");
                super.messageReceived(typeId, size);
            }
        };
        List<String> before = startSession();
        api.start();
        FakeLibrary.fire(8, text("A", 73), 1, false);
        FakeLibrary.fire(5, text("N1", 27), 1, false);
        assertEquals(5, api.next().typeId());
        assertTrue(callsSince(before).contains("rvLogString(\"Wrapper API Error: messageReceived threw an exception\")"));
    }

    @Test
    void logoffInsideMessageReceivedWhileTheLibraryFires() throws InterruptedException {
        AtomicInteger result = new AtomicInteger(-1);
        api = new Recorder() {
            int seen;

            @Override
            public void messageReceived(int typeId, int size) {
                if (++seen == 100) result.set(logoff());
            }
        };
        startSession();
        api.start();
        FakeLibrary.fire(8, text("CME", 73), 1_000_000, false);
        FakeLibrary.release();
        api.joinDelivery();
        assertEquals(0, result.get());
        assertFalse(FakeLibrary.loaded(LIBRARY));
    }

    @Test
    void badBuffersAndASecondDelivererReturnAtOnce() throws InterruptedException {
        List<String> before = startSession();
        api.processCallbacks(null);
        api.processCallbacks(new byte[513]);
        api.start();
        FakeLibrary.fire(7, null, 1, false);
        assertEquals(7, api.next().typeId());
        api.processCallbacks(new byte[514]);
        List<String> reports = new ArrayList<>(callsSince(before));
        reports.removeIf(c -> !c.startsWith("rvLogString"));
        assertEquals(List.of("rvLogString(\"Wrapper API Error: the callback buffer is shorter than 514 bytes\")",
                "rvLogString(\"Wrapper API Error: the callback buffer is shorter than 514 bytes\")",
                "rvLogString(\"Wrapper API Error: another thread is delivering the callbacks\")"), reports);
        FakeLibrary.fire(8, text("A", 73), 1, false);
        assertEquals(8, api.next().typeId());
    }
}
