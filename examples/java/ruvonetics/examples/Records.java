package ruvonetics.examples;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;

/**
 * The library's packed records as Java byte arrays: zero-terminated texts in fields
 * of fixed capacity (Windows-1252, of which this reads and writes the Latin-1 part) and
 * 4-byte integers in the machine's order.
 */
public final class Records {
    private Records() {
    }

    /** The text of the field at offset, up to its first zero byte or its capacity. */
    public static String text(byte[] record, int offset, int capacity) {
        int end = offset;
        while (end < offset + capacity && record[end] != 0) {
            end++;
        }
        return new String(record, offset, end - offset, StandardCharsets.ISO_8859_1);
    }

    /** Writes text into the field, cut to capacity - 1 bytes, zeros after it. */
    public static void put(byte[] record, int offset, int capacity, String text) {
        byte[] bytes = text.getBytes(StandardCharsets.ISO_8859_1);
        Arrays.fill(record, offset, offset + capacity, (byte) 0);
        System.arraycopy(bytes, 0, record, offset, Math.min(bytes.length, capacity - 1));
    }

    public static int int32(byte[] record, int offset) {
        return ByteBuffer.wrap(record, offset, 4).order(ByteOrder.nativeOrder()).getInt();
    }

    public static void putInt32(byte[] record, int offset, int value) {
        ByteBuffer.wrap(record, offset, 4).order(ByteOrder.nativeOrder()).putInt(value);
    }

    /** One unsigned byte. */
    public static int uint8(byte[] record, int offset) {
        return record[offset] & 0xFF;
    }

    /** A NewOrderStruct (957 bytes) of a limit order of account ACC1 for the contract given. */
    public static byte[] limitOrder(String exchange, String commodity, String date, char side, String price,
                                    int lots) {
        byte[] order = new byte[957];
        put(order, 0, 21, "ACC1");
        put(order, 21, 11, "Limit");
        put(order, 32, 11, exchange);
        put(order, 43, 11, commodity);
        put(order, 54, 51, date);
        order[105] = (byte) side;
        put(order, 106, 21, price);
        putInt32(order, 148, lots);
        return order;
    }
}
