package ruvonetics.api.korvex;

import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Random;

/**
 * The cost of a native's frame (the loaded check, the table's hold, the array checks,
 * the zeroed buffer and the copy out) against the fake library answering at once:
 * getContract (1034 bytes out) against a native that only copies 1034 bytes into the
 * array, and countContracts against a native that does nothing. Beside each, the floor
 * that its rules set (the JNI calls and the zeroed buffer that any such native must
 * make) against the same baseline and against the native. Rounds alternate the
 * two of each pair in a random order; the ratio printed is the median of the rounds'
 * ratios of nanoseconds per call.
 *   CallBench [--rounds=N] [--calls=N per round]
 */
public final class CallBench {
    static native int copyRecord(int index, byte[] out);

    static native int nothing(int[] out);

    static native int checkClearAndCopy(int index, byte[] out);

    static native int checkAndWrite(int[] out);

    interface Loop {
        void run(int calls);
    }

    static double medianOf(List<Double> values) {
        List<Double> sorted = new ArrayList<>(values);
        Collections.sort(sorted);
        return sorted.get(sorted.size() / 2);
    }

    static double nanosPerCall(Loop loop, int calls) {
        long start = System.nanoTime();
        loop.run(calls);
        return (double) (System.nanoTime() - start) / calls;
    }

    /** The median of per-round ratios first / second, after two warm-up rounds. */
    static double compare(String what, Loop first, Loop second, int rounds, int calls, Random order) {
        List<Double> ratios = new ArrayList<>();
        List<Double> firsts = new ArrayList<>();
        List<Double> seconds = new ArrayList<>();
        for (int round = -2; round < rounds; round++) {
            double a;
            double b;
            if (order.nextBoolean()) {
                a = nanosPerCall(first, calls);
                b = nanosPerCall(second, calls);
            } else {
                b = nanosPerCall(second, calls);
                a = nanosPerCall(first, calls);
            }
            if (round < 0) continue;
            ratios.add(a / b);
            firsts.add(a);
            seconds.add(b);
            System.out.printf("%s round %d: %.1f ns against %.1f ns, ratio %.3f%n", what, round + 1, a, b, a / b);
        }
        System.out.printf("%s: %.1f ns against %.1f ns per call (medians)%n", what, medianOf(firsts),
                medianOf(seconds));
        return medianOf(ratios);
    }

    public static void main(String[] args) {
        int rounds = 7;
        int calls = 2_000_000;
        for (String arg : args) {
            if (arg.startsWith("--rounds=")) rounds = Integer.parseInt(arg.substring(9));
            if (arg.startsWith("--calls=")) calls = Integer.parseInt(arg.substring(8));
        }
        System.load(System.getProperty("brindlo.library"));
        System.load(System.getProperty("fake.control"));
        String dir = System.getProperty("fake.dir") + "full/";
        if (!FakeLibrary.hold(dir + "libRUVOAPI.so")) throw new IllegalStateException("no fake library");
        ClientAPI api = new ClientAPI();
        int status = api.initialise(dir, "/tmp/", false, true, true, "bench", true, "1.0");
        if (status != 0) throw new IllegalStateException("initialise answered " + status);
        FakeLibrary.setQuiet(true);

        byte[] record = new byte[1034];
        int[] count = new int[1];
        int[] failures = new int[1];
        Random order = new Random(11);
        double contract = compare("getContract / copy of 1034 bytes", n -> {
            for (int i = 0; i < n; i++) failures[0] += api.getContract(i, record);
        }, n -> {
            for (int i = 0; i < n; i++) failures[0] += copyRecord(i, record);
        }, rounds, calls, order);
        // Where the rules put any getContract: the length checked before the call, a zeroed
        // buffer, the copy out.
        double contractFloor = compare("length check, zeroed buffer and copy / copy of 1034 bytes", n -> {
            for (int i = 0; i < n; i++) failures[0] += checkClearAndCopy(i, record);
        }, n -> {
            for (int i = 0; i < n; i++) failures[0] += copyRecord(i, record);
        }, rounds, calls, order);
        double contractOverFloor = compare("getContract / length check, zeroed buffer and copy", n -> {
            for (int i = 0; i < n; i++) failures[0] += api.getContract(i, record);
        }, n -> {
            for (int i = 0; i < n; i++) failures[0] += checkClearAndCopy(i, record);
        }, rounds, calls, order);
        double counts = compare("countContracts / empty native", n -> {
            for (int i = 0; i < n; i++) failures[0] += api.countContracts(count);
        }, n -> {
            for (int i = 0; i < n; i++) failures[0] += nothing(count);
        }, rounds, calls, order);
        // Where the JNI calls alone put a count: its array's length and its one int.
        double floor = compare("length check and write / empty native", n -> {
            for (int i = 0; i < n; i++) failures[0] += checkAndWrite(count);
        }, n -> {
            for (int i = 0; i < n; i++) failures[0] += nothing(count);
        }, rounds, calls, order);
        // What the frame adds to those two calls: the table's hold and the export's call.
        double overFloor = compare("countContracts / length check and write", n -> {
            for (int i = 0; i < n; i++) failures[0] += api.countContracts(count);
        }, n -> {
            for (int i = 0; i < n; i++) failures[0] += checkAndWrite(count);
        }, rounds, calls, order);
        if (failures[0] != 0) throw new IllegalStateException("a call failed");

        System.out.printf("calls: %d per round, %d rounds%n", calls, rounds);
        System.out.printf("getContract / copy of 1034 bytes (median of rounds): %.3f (goal <= 2)%n", contract);
        System.out.printf("GetArrayLength, a zeroed 1034-byte buffer and SetByteArrayRegion alone / copy (median of"
                + " rounds): %.3f (the floor of any getContract)%n", contractFloor);
        System.out.printf("getContract / GetArrayLength, a zeroed buffer and SetByteArrayRegion alone (median of"
                + " rounds): %.3f%n", contractOverFloor);
        System.out.printf("countContracts / empty native (median of rounds): %.3f (goal <= 3)%n", counts);
        System.out.printf("GetArrayLength and SetIntArrayRegion alone / empty native (median of rounds): %.3f"
                + " (the floor of any count native)%n", floor);
        System.out.printf("countContracts / GetArrayLength and SetIntArrayRegion alone (median of rounds): %.3f%n",
                overFloor);

        FakeLibrary.setQuiet(false);
        FakeLibrary.release();
        api.logoff();
    }
}
