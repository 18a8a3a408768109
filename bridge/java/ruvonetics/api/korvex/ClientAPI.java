package ruvonetics.api.korvex;

/**
 * The trading library through libBrindlo.so, which the program loads first by its
 * absolute path (System.load). Every method answers a status: 0 for success, the
 * library's result code when it refused, 51 to 54 for a library that is not loaded,
 * lacks an export, is still loaded or cannot be loaded, and 99 for an unexpected
 * failure.
 *
 * One thread of the program stays in processCallbacks, which hands it every event
 * of the library through messageReceived until logoff.
 */
public class ClientAPI {
    /**
     * Loads the library from libraryDir (an absolute folder with its final '/'; empty:
     * the bridge's own folder), initialises it and registers for its events (the
     * connectivity events only with conStatus).
     */
    public native int initialise(String libraryDir, String clientPath, boolean demo, boolean test,
                                 boolean conStatus, String applicationID, boolean initReset,
                                 String applicationVersion);

    /** Each address is "host:port"; element 0 of each list is tried first. */
    public native int openConnections(Object[] hostAddresses, Object[] priceAddresses);

    /** The text of a status; null after a failure. */
    public native String getErrorMessage(int code);

    public native int logon(String userID, String password, String newPassword, boolean reset,
                            boolean reports);

    /** Logs off, ends processCallbacks and unloads the library; the library's own result. */
    public native int logoff();

    /**
     * Delivers the library's events until logoff: each event's record is copied to the
     * start of buffer (at least 514 bytes), then messageReceived is called.
     */
    public native void processCallbacks(byte[] buffer);

    /** One event: its id and the number of record bytes at the start of the buffer. */
    public void messageReceived(int typeId, int size) {
    }
}
