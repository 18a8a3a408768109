package ruvonetics.util.w32;

/**
 * A few window functions, through libBrindlo.so (which the program loads first); no
 * trading library is needed. Window handles are ints; the values and flags are the
 * Win32 ones. Where the machine has no desktop the bridge answers as headless: no
 * window is ever found, placed or shown.
 */
public class WinAPIImpl {
    /** Places the window (SetWindowPos's values and flags): 0, or 99 when it fails. */
    public native int setWindowPos(int window, int insertAfter, int x, int y, int cx, int cy, int flags);

    /**
     * Shows or hides the window: 0 when it was visible before, 99 when it was hidden
     * (it takes the command all the same) or is no window.
     */
    public native int showWindow(int window, int command);

    /**
     * A top-level window by class name and caption, 0 when none; an empty or null
     * name matches any. For the class "IEFrame" and a caption, the browser's title
     * setting, when there is one, is added to the caption after " - ".
     */
    public native int findWindow(String className, String windowName);

    /** A child of parent after childAfter (0: from the first) by class and caption, 0 when none. */
    public native int findWindowEx(int parent, int childAfter, String className, String windowName);
}
