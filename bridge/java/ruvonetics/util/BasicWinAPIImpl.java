package ruvonetics.util;

/**
 * The mouse position, through libBrindlo.so (which the program loads first); no
 * trading library is needed. Where the machine has no desktop the bridge answers
 * as headless.
 */
public class BasicWinAPIImpl {
    /**
     * Writes the mouse position on the screen to point[0] (x) and point[1] (y) and
     * answers 0; 99 with point untouched when there is none to read or point holds
     * fewer than two elements.
     */
    public native int getCursorPos(int[] point);
}
