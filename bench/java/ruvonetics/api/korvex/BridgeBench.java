package ruvonetics.api.korvex;

import java.lang.management.ManagementFactory;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.Random;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;

/**
 * Price events (73 bytes) from the fake library's thread through the bridge's queue to
 * a counting messageReceived on the thread in processCallbacks; the baseline is the same
 * deliveries from a native loop on one thread, no queue between. Rounds alternate the
 * two in a random order; the ratio printed is the median of the rounds' ratios.
 *   BridgeBench [--rounds=N] [--events=N per round]
 */
public final class BridgeBench {
    static native long wakeUps();

    static native long itemsMade();

    static native void directUpCalls(ClientAPI target, byte[] buffer, byte[] record, int count);

    /** Counts its events and keeps each one's fire-to-up-call time. */
    static final class Counter extends ClientAPI {
        final byte[] buffer = new byte[514];
        final long[] latencies;
        int count;
        int target;
        CountDownLatch done;

        Counter(int events) {
            latencies = new long[events];
        }

        void expect(int events) {
            count = 0;
            target = events;
            done = new CountDownLatch(1);
        }

        @Override
        public void messageReceived(int typeId, int size) {
            long now = System.nanoTime();
            long fired = 0;
            for (int i = 7; i >= 0; i--) fired = (fired << 8) | (buffer[i] & 0xFF);
            if (count < latencies.length) latencies[count] = now - fired;
            if (++count == target) done.countDown();
        }
    }

    static long median(long[] values, int n) {
        long[] sorted = Arrays.copyOf(values, n);
        Arrays.sort(sorted);
        return sorted[n / 2];
    }

    static double medianOf(List<Double> values) {
        List<Double> sorted = new ArrayList<>(values);
        Collections.sort(sorted);
        return sorted.get(sorted.size() / 2);
    }

    public static void main(String[] args) throws Exception {
        int rounds = 5;
        int events = 200_000;
        for (String arg : args) {
            if (arg.startsWith("--rounds=")) rounds = Integer.parseInt(arg.substring(9));
            if (arg.startsWith("--events=")) events = Integer.parseInt(arg.substring(9));
        }
        System.load(System.getProperty("brindlo.library"));
        System.load(System.getProperty("fake.control"));
        String dir = System.getProperty("fake.dir") + "full/";
        if (!FakeLibrary.hold(dir + "libRUVOAPI.so")) throw new IllegalStateException("no fake library");

        Counter queued = new Counter(events);
        Counter direct = new Counter(events);
        int status = queued.initialise(dir, "/tmp/", false, true, true, "bench", true, "1.0");
        if (status != 0) throw new IllegalStateException("initialise answered " + status);
        Thread delivery = new Thread(() -> queued.processCallbacks(queued.buffer), "delivery");
        delivery.start();
        com.sun.management.ThreadMXBean threads =
                (com.sun.management.ThreadMXBean) ManagementFactory.getThreadMXBean();

        byte[] price = Arrays.copyOf("CME       ".getBytes(), 73);
        Arrays.fill(price, 11, 73, (byte) 'Z');
        List<Double> ratios = new ArrayList<>();
        List<Long> p50s = new ArrayList<>();
        double wakeUpsPerEvent = 0;
        double bytesPerEvent = 0;
        long itemsBefore = itemsMade();
        Random order = new Random(7);
        // Two warm-up rounds of each, not counted.
        for (int round = -2; round < rounds; round++) {
            double queuedRate = 0;
            double directRate = 0;
            boolean queuedFirst = order.nextBoolean();
            for (int leg = 0; leg < 2; leg++) {
                if ((leg == 0) == queuedFirst) {
                    queued.expect(events);
                    long wakes = wakeUps();
                    long allocated = threads.getThreadAllocatedBytes(delivery.getId());
                    long start = System.nanoTime();
                    FakeLibrary.fire(8, price, events, true);
                    if (!queued.done.await(120, TimeUnit.SECONDS)) throw new IllegalStateException("events lost");
                    long took = System.nanoTime() - start;
                    queuedRate = events * 1e9 / took;
                    if (round >= 0) {
                        wakeUpsPerEvent += (double) (wakeUps() - wakes) / events / rounds;
                        bytesPerEvent += (double) (threads.getThreadAllocatedBytes(delivery.getId()) - allocated)
                                / events / rounds;
                        p50s.add(median(queued.latencies, events));
                    }
                } else {
                    direct.expect(events);
                    long start = System.nanoTime();
                    directUpCalls(direct, direct.buffer, price, events);
                    long took = System.nanoTime() - start;
                    directRate = events * 1e9 / took;
                }
            }
            if (round < 0) continue;
            ratios.add(queuedRate / directRate);
            System.out.printf("round %d: queue %.0f events/s, native loop %.0f events/s, ratio %.3f%n", round + 1,
                    queuedRate, directRate, queuedRate / directRate);
        }
        long items = itemsMade() - itemsBefore;
        Collections.sort(p50s);
        // One event at a time, each fired once the one before has come: the hand-off
        // from an idle library thread to an idle delivering thread.
        int single = 2000;
        long[] idle = new long[single];
        for (int i = 0; i < single; i++) {
            queued.expect(1);
            FakeLibrary.fire(8, price, 1, true);
            if (!queued.done.await(10, TimeUnit.SECONDS)) throw new IllegalStateException("event lost");
            idle[i] = queued.latencies[0];
        }
        System.out.printf("events: %d per round, %d rounds%n", events, rounds);
        System.out.printf("queue / native loop events/s (median of rounds): %.3f (goal >= 0.5)%n", medianOf(ratios));
        System.out.printf("wake-ups per event: %.5f (at most one per batch)%n", wakeUpsPerEvent);
        System.out.printf("median fire-to-up-call in the bursts: %.1f us (queued behind the burst)%n",
                p50s.get(p50s.size() / 2) / 1000.0);
        System.out.printf("median fire-to-up-call one at a time: %.1f us%n", median(idle, single) / 1000.0);
        System.out.printf("Java bytes allocated per event on the delivering thread: %.3f%n", bytesPerEvent);
        System.out.printf("queue items made in the measured rounds: %d for %d events (recycled: the largest backlog,"
                + " none per event)%n", items, (long) events * rounds);

        FakeLibrary.release();
        queued.logoff();
        delivery.join();
    }
}
