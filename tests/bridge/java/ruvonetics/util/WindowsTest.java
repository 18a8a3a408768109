package ruvonetics.util;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.Map;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.Timeout;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import ruvonetics.util.w32.WinAPIImpl;

/**
 * The window helpers on the test bridge's fake window system. No trading library is
 * loaded in any of these tests.
 */
@Timeout(value = 60, unit = TimeUnit.SECONDS)
class WindowsTest {
    static final int SWP_NOSIZE = 0x1;
    static final int SWP_NOMOVE = 0x2;
    static final int SWP_NOZORDER = 0x4;
    static final int SWP_SHOWWINDOW = 0x40;
    static final int HWND_BOTTOM = 1;
    static final int SW_HIDE = 0;
    static final int SW_SHOW = 5;

    final WinAPIImpl win = new WinAPIImpl();
    final BasicWinAPIImpl basic = new BasicWinAPIImpl();

    @BeforeAll
    static void loadBridge() {
        System.load(System.getProperty("brindlo.library"));
    }

    @BeforeEach
    void emptyDesktop() {
        FakeWindows.reset();
    }

    static String lastSearch() {
        String[] lines = FakeWindows.searches().split("\n");
        return lines[lines.length - 1];
    }

    /** Windows added a, b, c: c is in front, then b, then a. */
    @ParameterizedTest(name = "findWindow({0}, {1}) with title {2} searches {3}")
    @CsvSource(nullValues = "null", value = {
        "IEFrame, W, T, 'IEFrame,W - T', a",
        "IEFrame, W, null, 'IEFrame,W', b",
        "IEFrame, W, '', 'IEFrame,W', b",
        "IEFrame, '', T, 'IEFrame,*', b",
        "IEFrame, null, T, 'IEFrame,*', b",
        "Other, W, T, 'Other,W', c",
        "'', W, T, '*,W', c",
        "null, W, T, '*,W', c",
        "iefRAME, W, T, 'iefRAME,W', none",
        "IEFrame, W - T, T, 'IEFrame,W - T - T', none",
    })
    void findWindowSearchesTheCaptionOfTheBrowserRule(String className, String caption, String title,
                                                     String searched, String found) {
        Map<String, Integer> windows = Map.of(
            "a", FakeWindows.add(0, "IEFrame", "W - T", true),
            "b", FakeWindows.add(0, "IEFrame", "W", true),
            "c", FakeWindows.add(0, "Other", "W", false),
            "none", 0);
        FakeWindows.setSetting(FakeWindows.BROWSER_KEY, FakeWindows.BROWSER_TITLE, title);
        // The title under any other key or name is not the browser's.
        FakeWindows.setSetting(FakeWindows.BROWSER_KEY + "\\Other", FakeWindows.BROWSER_TITLE, "X");
        FakeWindows.setSetting(FakeWindows.BROWSER_KEY, "Title", "Y");

        assertEquals(windows.get(found), win.findWindow(className, caption));
        assertEquals("0,0," + searched, lastSearch());
    }

    @Test
    void nothingFoundIsZeroNotAFailure() {
        int window = FakeWindows.add(0, "Frame", "Caption", true);
        assertEquals(0, win.findWindow("Frame", "Other caption"));
        assertEquals(0, win.findWindow("No such class", null));
        assertEquals(0, win.findWindowEx(0x7777, 0, null, null));
        assertEquals(window, win.findWindow(null, null), "no names match any window");
    }

    @Test
    void findWindowExWalksTheChildrenInZOrder() {
        int parent = FakeWindows.add(0, "Dialog", "Settings", true);
        int ok = FakeWindows.add(parent, "Button", "OK", true);
        int label = FakeWindows.add(parent, "Static", "Name", true);
        int cancel = FakeWindows.add(parent, "Button", "Cancel", true);
        int elsewhere = FakeWindows.add(0, "Button", "OK", true);

        assertEquals(cancel, win.findWindowEx(parent, 0, "Button", null));
        assertEquals(ok, win.findWindowEx(parent, cancel, "Button", ""));
        assertEquals(0, win.findWindowEx(parent, ok, "Button", null));
        assertEquals(label, win.findWindowEx(parent, 0, null, "Name"));
        assertEquals(ok, win.findWindowEx(parent, 0, "Button", "OK"));
        assertEquals(elsewhere, win.findWindowEx(0, 0, "Button", "OK"));
        // A childAfter that is no child of parent ends the search.
        assertEquals(0, win.findWindowEx(parent, elsewhere, "Button", null));
        assertEquals(parent + ",0,Button,OK", FakeWindows.searches().split("\n")[4]);
    }

    @ParameterizedTest(name = "showWindow({1}) on a window visible={0} gives {2}, visible after: {3}")
    @CsvSource({
        "false, 5, 99, true",
        "false, 1, 99, true",
        "false, 0, 99, false",
        "true, 5, 0, true",
        "true, 0, 0, false",
    })
    void showWindowAnswersWhetherTheWindowWasVisible(boolean before, int command, int result, boolean after) {
        int window = FakeWindows.add(0, "Frame", "Caption", before);
        assertEquals(result, win.showWindow(window, command));
        assertEquals(after, FakeWindows.visible(window));
    }

    @Test
    void showWindowOfNoWindowFails() {
        assertEquals(99, win.showWindow(0, SW_SHOW));
        assertEquals(99, win.showWindow(0x5555, SW_HIDE));
    }

    @Test
    void setWindowPosPlacesTheWindowAsItsFlagsAllow() {
        int back = FakeWindows.add(0, "Frame", "Same", true);
        int front = FakeWindows.add(0, "Frame", "Same", false);

        assertEquals(0, win.setWindowPos(front, 0, 10, 20, 300, 200, SWP_NOZORDER | SWP_SHOWWINDOW));
        assertArrayEquals(new int[] {10, 20, 300, 200}, FakeWindows.bounds(front));
        assertTrue(FakeWindows.visible(front));
        assertEquals(0, win.setWindowPos(front, 0, -5, -6, 1, 1, SWP_NOZORDER | SWP_NOSIZE));
        assertArrayEquals(new int[] {-5, -6, 300, 200}, FakeWindows.bounds(front));
        assertEquals(0, win.setWindowPos(front, 0, 7, 7, 40, 30, SWP_NOZORDER | SWP_NOMOVE));
        assertArrayEquals(new int[] {-5, -6, 40, 30}, FakeWindows.bounds(front));
        assertEquals(front, win.findWindow("Frame", "Same"));

        // To the bottom of the z-order: the other window is found first now.
        assertEquals(0, win.setWindowPos(front, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
        assertArrayEquals(new int[] {back, front}, FakeWindows.zOrder(0));
        assertEquals(back, win.findWindow("Frame", "Same"));
        assertArrayEquals(new int[] {-5, -6, 40, 30}, FakeWindows.bounds(front));
        // After a sibling.
        assertEquals(0, win.setWindowPos(back, front, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
        assertArrayEquals(new int[] {front, back}, FakeWindows.zOrder(0));
    }

    @ParameterizedTest(name = "setWindowPos({0}, after {1}) fails")
    @CsvSource({"0x5555, 0", "0, 0", "own, 0x5555", "own, own"})
    void setWindowPosOfNoWindowOrAfterNoSiblingFails(String window, String insertAfter) {
        int own = FakeWindows.add(0, "Frame", "Caption", true);
        int other = FakeWindows.add(0, "Frame", "Other", true);
        assertEquals(99, win.setWindowPos(handle(window, own), handle(insertAfter, own), 1, 2, 3, 4, 0));
        assertArrayEquals(new int[] {0, 0, 0, 0}, FakeWindows.bounds(own));
        assertArrayEquals(new int[] {other, own}, FakeWindows.zOrder(0));
    }

    static int handle(String text, int own) {
        return text.equals("own") ? own : Integer.decode(text);
    }

    @Test
    void handlesCrossAsTheBitsOfAnInt() {
        FakeWindows.nextHandle(0xFFFFFFFE);
        int parent = FakeWindows.add(0, "Frame", "High", false);
        int child = FakeWindows.add(parent, "Edit", "", true);
        assertEquals(-2, parent);
        assertEquals(-1, child);
        assertEquals(parent, win.findWindow("Frame", "High"));
        assertEquals(child, win.findWindowEx(parent, 0, "Edit", null));
        assertEquals(99, win.showWindow(parent, SW_SHOW));
        assertTrue(FakeWindows.visible(parent));
        assertEquals(0, win.setWindowPos(child, 0, 3, 4, 5, 6, SWP_NOZORDER));
        assertArrayEquals(new int[] {3, 4, 5, 6}, FakeWindows.bounds(child));
        assertEquals("4294967294,0,Edit,*", FakeWindows.searches().split("\n")[1]);
    }

    @Test
    void getCursorPosWorksWithoutAnyLibrary() {
        FakeWindows.setCursor(640, -12);
        int[] point = {0xAA, 0xAA, 0xAA};
        assertEquals(0, basic.getCursorPos(point));
        assertArrayEquals(new int[] {640, -12, 0xAA}, point);
    }

    @Test
    void getCursorPosWithoutAPositionOrRoomLeavesTheArray() {
        int[] point = {0xAA, 0xAA};
        assertEquals(99, basic.getCursorPos(point), "no mouse position to read");
        assertArrayEquals(new int[] {0xAA, 0xAA}, point);

        FakeWindows.setCursor(1, 2);
        int[] one = {0xAA};
        assertEquals(99, basic.getCursorPos(one));
        assertArrayEquals(new int[] {0xAA}, one);
        assertEquals(99, basic.getCursorPos(null));
        assertEquals(99, basic.getCursorPos(new int[0]));
    }

    @Test
    void nullAndEmptyNamesAreTheSame() {
        int window = FakeWindows.add(0, "Frame", "Caption", true);
        assertEquals(window, win.findWindow(null, "Caption"));
        assertEquals(window, win.findWindow("", "Caption"));
        assertEquals(window, win.findWindow("Frame", null));
        assertEquals(window, win.findWindowEx(0, 0, "", ""));
        assertFalse(FakeWindows.searches().contains(",,"), "an empty name is passed as none");
    }
}
