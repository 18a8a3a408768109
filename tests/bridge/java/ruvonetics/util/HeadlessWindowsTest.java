package ruvonetics.util;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.util.ArrayList;
import java.util.HashSet;
import java.util.List;
import java.util.Set;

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

    /** Zero, false or null for each parameter. */
    static Object[] nothing(Method method) {
        Class<?>[] types = method.getParameterTypes();
        Object[] values = new Object[types.length];
        for (int i = 0; i < types.length; i++) {
            values[i] = types[i] == int.class ? (Object) 0 : null;
        }
        return values;
    }

    @Test
    void everyNativeIsExportedAndNeedsNoLibrary() throws Exception {
        List<String> seen = new ArrayList<>();
        for (Object helper : new Object[] {new BasicWinAPIImpl(), win}) {
            for (Method method : helper.getClass().getDeclaredMethods()) {
                if (!Modifier.isNative(method.getModifiers())) {
                    continue;
                }
                // An UnsatisfiedLinkError fails the test here.
                int result = (int) method.invoke(helper, nothing(method));
                assertTrue(result == 0 || result == 99, method.getName() + " answered " + result);
                seen.add(method.getName());
            }
        }
        assertEquals(Set.of("getCursorPos", "findWindow", "findWindowEx", "setWindowPos", "showWindow"),
            new HashSet<>(seen));
    }
}
