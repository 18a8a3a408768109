package ruvonetics.api.korvex;

import java.util.Arrays;
import java.util.List;

/** The fake trading library's controls, through the tests' JNI helper. */
final class FakeLibrary {
    private FakeLibrary() {
    }

    /** Opens the fake at path, empties its log and answers, and keeps it open. */
    static native boolean hold(String path);

    /** Names the fake that the calls below reach, without opening it. */
    static native void select(String path);

    /** Lets go of the fake that hold opened. */
    static native void release();

    /** Whether anything has the file loaded. */
    static native boolean loaded(String path);

    /** Quiet: every export answers 0 at once, logging and writing nothing. */
    static native void setQuiet(boolean quiet);

    static native void setResult(String export, int result);

    static native void setText(String export, byte[] text);

    static native void setOutput(String export, byte[] bytes);

    /** The bytes written into the export's output pointer index (0 the first). */
    static native void setOutputAt(String export, int index, byte[] bytes);

    static native String log();

    static native byte[] record(int callIndex);

    static native void fire(int id, byte[] record, int count, boolean stampTime);

    static native boolean waitIdle(int timeoutMs);

    static native boolean registered(int id);

    static List<String> calls() {
        String text = log();
        return text.isEmpty() ? List.of() : Arrays.asList(text.split("\n"));
    }
}
