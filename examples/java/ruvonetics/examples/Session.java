package ruvonetics.examples;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.function.Predicate;
import ruvonetics.api.korvex.ClientAPI;

/**
 * ClientAPI with a thread of its own in processCallbacks: each event is kept with a
 * copy of its record, so that the program waits for the ones it needs in any order.
 */
public class Session extends ClientAPI {
    /** One event: its id and its record. */
    public record Event(int typeId, byte[] data) {
    }

    private final byte[] buffer = new byte[514];
    private final List<Event> events = new ArrayList<>();
    private final List<Boolean> taken = new ArrayList<>();
    private Thread delivery;

    /** Starts the thread that delivers the library's events until logoff. */
    public void startDelivery() {
        delivery = new Thread(() -> processCallbacks(buffer), "library events");
        delivery.setDaemon(true);
        delivery.start();
    }

    /** Waits for processCallbacks to return after logoff; false when it did not. */
    public boolean joinDelivery(long seconds) throws InterruptedException {
        if (delivery == null) {
            return true;
        }
        delivery.join(TimeUnit.SECONDS.toMillis(seconds));
        return !delivery.isAlive();
    }

    @Override
    public void messageReceived(int typeId, int size) {
        Event event = new Event(typeId, Arrays.copyOf(buffer, size));
        synchronized (events) {
            events.add(event);
            taken.add(false);
            events.notifyAll();
        }
    }

    /**
     * The earliest event of typeId not taken yet that matches, taken now; waits up to
     * seconds for it. Null when none came.
     */
    public Event await(int typeId, Predicate<Event> matches, long seconds) throws InterruptedException {
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(seconds);
        synchronized (events) {
            while (true) {
                for (int i = 0; i < events.size(); i++) {
                    Event event = events.get(i);
                    if (!taken.get(i) && event.typeId() == typeId && matches.test(event)) {
                        taken.set(i, true);
                        return event;
                    }
                }
                long left = deadline - System.nanoTime();
                if (left <= 0) {
                    return null;
                }
                TimeUnit.NANOSECONDS.timedWait(events, left);
            }
        }
    }

    public Event await(int typeId, long seconds) throws InterruptedException {
        return await(typeId, event -> true, seconds);
    }

    /** How many events of typeId came so far. */
    public int count(int typeId) {
        synchronized (events) {
            return (int) events.stream().filter(event -> event.typeId() == typeId).count();
        }
    }

    /** The status with its text, as the demo prints it. */
    public String said(int status) {
        return status + " (" + getErrorMessage(status) + ")";
    }
}
