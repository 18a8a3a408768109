package ruvonetics.examples;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * The bundled test host (ruvo_testhost) as a child process: an order host and a price
 * server on 127.0.0.1, whose ports it prints first. It stops when its standard input
 * closes.
 */
public final class TestHost implements AutoCloseable {
    private static final Pattern PORTS = Pattern.compile("host (\\d+) price (\\d+)");

    private final Process process;
    public final int hostPort;
    public final int pricePort;

    /** Starts the program for the user and password given, in the dialect ("quellor" or "classic"). */
    public TestHost(String program, String user, String password, String dialect) throws IOException {
        process = new ProcessBuilder(List.of(program, "--user", user, "--password", password, "--dialect", dialect))
            .redirectError(ProcessBuilder.Redirect.INHERIT)
            .start();
        BufferedReader out = new BufferedReader(new InputStreamReader(process.getInputStream(),
            StandardCharsets.US_ASCII));
        String line = out.readLine();
        Matcher ports = PORTS.matcher(line == null ? "" : line);
        if (!ports.lookingAt()) {
            close();
            throw new IOException("the test host " + program + " did not start: " + line);
        }
        hostPort = Integer.parseInt(ports.group(1));
        pricePort = Integer.parseInt(ports.group(2));
    }

    public String hostAddress() {
        return "127.0.0.1:" + hostPort;
    }

    public String priceAddress() {
        return "127.0.0.1:" + pricePort;
    }

    /** One command line to the host ("fill ORDERID LOTS" and the others of its --help). */
    public void tell(String line) throws IOException {
        OutputStream in = process.getOutputStream();
        in.write((line + "\n").getBytes(StandardCharsets.US_ASCII));
        in.flush();
    }

    /** Closes its input and waits for it to end (killed after 30 s). */
    @Override
    public void close() {
        try {
            process.getOutputStream().close();
            if (!process.waitFor(30, TimeUnit.SECONDS)) {
                process.destroyForcibly().waitFor();
            }
        } catch (IOException | InterruptedException e) {
            process.destroyForcibly();
            if (e instanceof InterruptedException) {
                Thread.currentThread().interrupt();
            }
        }
    }
}
