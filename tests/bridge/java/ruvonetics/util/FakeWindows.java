package ruvonetics.util;

/** The test bridge's window system: windows in memory, a mouse and settings the tests set. */
public final class FakeWindows {
    private FakeWindows() {
    }

    /** The settings key and value of the browser's title. */
    public static final String BROWSER_KEY = "\\Software\\Microsoft\\Internet Explorer\\Main";
    public static final String BROWSER_TITLE = "Window Title";

    /** Forgets every window, the mouse position, the settings and the searches. */
    public static native void reset();

    /** A new window in front of its siblings (parent 0: a top-level one); its handle. */
    public static native int add(int parent, String className, String caption, boolean visible);

    /** The handle the next window gets, the 32 bits of an int (then counting up). */
    public static native void nextHandle(int handle);

    public static native void setCursor(int x, int y);

    /** A text value of the settings; null removes it. */
    public static native void setSetting(String key, String name, String text);

    public static native boolean visible(int window);

    /** x, y, cx, cy. */
    public static native int[] bounds(int window);

    /** The children of parent, front first. */
    public static native int[] zOrder(int parent);

    /** Each search made, one a line: parent, after, class and caption ("*": not given). */
    public static native String searches();
}
