package ruvonetics.util;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;

import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.Timeout;
import ruvonetics.util.w32.WinAPIImpl;

/** The window helpers of the bridge as it is built for use: no desktop of its own. */
@Timeout(value = 60, unit = TimeUnit.SECONDS)
class HeadlessWindowsTest {
    final WinAPIImpl win = new WinAPIImpl();

    @BeforeAll
    static void loadBridge() {
        System.load(System.getProperty("brindlo.library"));
    }

    @Test
    void getCursorPosFailsAndLeavesTheArray() {
        int[] point = {0xAA, 0xAA};
        assertEquals(99, new BasicWinAPIImpl().getCursorPos(point));
        assertArrayEquals(new int[] {0xAA, 0xAA}, point);
    }

    @Test
    void noWindowIsPlacedShownOrFound() {
        assertEquals(99, win.setWindowPos(0x10010, 0, 1, 2, 3, 4, 0));
        assertEquals(99, win.showWindow(0x10010, 5));
        assertEquals(0, win.findWindow("IEFrame", "W"));
        assertEquals(0, win.findWindow(null, null));
        assertEquals(0, win.findWindowEx(0, 0, "", "W"));
    }
}
