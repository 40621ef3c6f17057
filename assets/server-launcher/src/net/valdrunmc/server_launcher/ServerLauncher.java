package net.valdrunmc.server_launcher;

import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.FileInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.lang.management.ManagementFactory;
import java.net.URISyntaxException;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import java.util.Properties;
import java.util.jar.JarFile;
import java.util.jar.Manifest;

/**
 * The Main-Class of a launch archive written with the Zelk agent: starts the game server as a
 * child Java process that carries the agent, and stands in for it until it ends.
 *
 * <p>Its archive holds "valdrun-args.json" (the agent archive, the class to start and the JVM
 * arguments of the loader) and a manifest whose Class-Path lists the libraries, relative to the
 * archive's directory, which is the server directory.
 */
public final class ServerLauncher {
    static final String ARGS_RESOURCE = "/valdrun-args.json";
    static final String GAME_JAR_KEY = "serverJar";
    static final String DEFAULT_GAME_JAR = "server.jar";
    /** The loaders' own launcher settings, which may name another game server archive. */
    static final String[] LOADER_PROPERTIES = {"fabric-server-launcher.properties", "quilt-server-launcher.properties"};

    private static final Object lock = new Object();
    private static Process child;
    private static boolean stopping;

    private ServerLauncher() {}

    public static void main(String[] args) {
        int status;
        try {
            status = run(args);
        } catch (LaunchException e) {
            System.err.println("Server launcher: " + e.getMessage());
            status = 1;
        } catch (InterruptedException e) {
            status = 1;
        }
        System.exit(status);
    }

    static int run(String[] args) throws LaunchException, InterruptedException {
        File self = ownArchive();
        File serverDir = self.getParentFile();
        LaunchArgs launch = LaunchArgs.read();

        List<String> classPath = new ArrayList<String>();
        classPath.add(self.getPath());
        for (String entry : manifestClassPath(self)) {
            classPath.add(resolve(serverDir, decodeClassPathEntry(entry)).getPath());
        }
        String gameJar = gameJar(serverDir).getPath();

        List<String> command = new ArrayList<String>();
        command.add(javaExecutable());
        // Options given to this JVM (for example -Xmx) are meant for the server.
        command.addAll(ManagementFactory.getRuntimeMXBean().getInputArguments());
        command.add("-javaagent:" + resolve(serverDir, launch.zelkJar).getPath());
        command.addAll(launch.jvmArgs);
        command.add("-cp");
        command.add(join(classPath, File.pathSeparator));
        command.add("-Dfabric.gameJarPath=" + gameJar);
        command.add("-Dloader.gameJarPath=" + gameJar);
        command.add(launch.mainClass);
        command.addAll(Arrays.asList(args));

        Runtime.getRuntime().addShutdownHook(new Thread(new Runnable() {
            public void run() {
                stopChild();
            }
        }, "server-launcher-stop"));

        Process started;
        synchronized (lock) {
            // A stop that came before the start must not leave a server running behind us.
            if (stopping) return 1;
            try {
                started = new ProcessBuilder(command).inheritIO().start();
            } catch (IOException e) {
                throw new LaunchException("could not start " + command.get(0) + ": " + e.getMessage());
            }
            child = started;
        }
        return started.waitFor();
    }

    /** Runs when this JVM shuts down: a server still running is asked to stop, and awaited. */
    static void stopChild() {
        Process p;
        synchronized (lock) {
            stopping = true;
            p = child;
        }
        if (p == null || !p.isAlive()) return;
        // A polite stop lets the server save its worlds; it is awaited for as long as that takes.
        p.destroy();
        try {
            p.waitFor();
        } catch (InterruptedException e) {
            p.destroyForcibly();
        }
    }

    static File ownArchive() throws LaunchException {
        try {
            File file = new File(ServerLauncher.class.getProtectionDomain().getCodeSource().getLocation().toURI());
            return file.getAbsoluteFile();
        } catch (URISyntaxException e) {
            throw new LaunchException("cannot locate the launcher's own archive: " + e.getMessage());
        } catch (RuntimeException e) {
            throw new LaunchException("cannot locate the launcher's own archive: " + e);
        }
    }

    /** The Class-Path entries of the archive's manifest, in order (none when it has none). */
    static List<String> manifestClassPath(File archive) throws LaunchException {
        JarFile jar = null;
        try {
            jar = new JarFile(archive);
            Manifest manifest = jar.getManifest();
            List<String> entries = new ArrayList<String>();
            String value = manifest == null ? null : manifest.getMainAttributes().getValue("Class-Path");
            if (value == null) return entries;
            for (String entry : value.trim().split("\\s+")) {
                if (!entry.isEmpty()) entries.add(entry);
            }
            return entries;
        } catch (IOException e) {
            throw new LaunchException("cannot read the manifest of " + archive + ": " + e.getMessage());
        } finally {
            closeQuietly(jar);
        }
    }

    /**
     * A Class-Path entry as a file path. The entries are relative URLs, which the Java runtime
     * decodes as a URI: each "%xx" escape is one byte of UTF-8 text and every other character
     * stands for itself, "+" included (a form decoder such as URLDecoder would make it a space
     * and so name another file).
     */
    static String decodeClassPathEntry(String entry) throws LaunchException {
        StringBuilder out = new StringBuilder(entry.length());
        ByteArrayOutputStream escaped = new ByteArrayOutputStream();
        int i = 0;
        while (i < entry.length()) {
            char c = entry.charAt(i);
            if (c != '%') {
                out.append(c);
                i++;
                continue;
            }
            // A run of escapes is decoded together, since one character may take several bytes.
            escaped.reset();
            while (i < entry.length() && entry.charAt(i) == '%') {
                int high = i + 2 < entry.length() ? hexDigit(entry.charAt(i + 1)) : -1;
                int low = high >= 0 ? hexDigit(entry.charAt(i + 2)) : -1;
                if (low < 0) throw new LaunchException("invalid escape in the Class-Path entry " + entry);
                escaped.write(high * 16 + low);
                i += 3;
            }
            out.append(new String(escaped.toByteArray(), StandardCharsets.UTF_8));
        }
        return out.toString();
    }

    /** The value of an ASCII hexadecimal digit, or -1. */
    static int hexDigit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    /**
     * The game server archive: "server.jar" in the server directory, unless a loader's own
     * launcher settings name another one.
     */
    static File gameJar(File serverDir) throws LaunchException {
        for (String name : LOADER_PROPERTIES) {
            File file = new File(serverDir, name);
            if (!file.isFile()) continue;
            Properties properties = new Properties();
            InputStream in = null;
            try {
                in = new FileInputStream(file);
                properties.load(in);
            } catch (IOException e) {
                throw new LaunchException("cannot read " + file + ": " + e.getMessage());
            } finally {
                closeQuietly(in);
            }
            String value = properties.getProperty(GAME_JAR_KEY);
            if (value != null && !value.trim().isEmpty()) return resolve(serverDir, value.trim());
        }
        return new File(serverDir, DEFAULT_GAME_JAR);
    }

    static File resolve(File serverDir, String path) {
        File file = new File(path);
        return file.isAbsolute() ? file : new File(serverDir, path);
    }

    static String javaExecutable() {
        boolean windows = System.getProperty("os.name", "").toLowerCase().startsWith("windows");
        File bin = new File(System.getProperty("java.home"), "bin");
        return new File(bin, windows ? "java.exe" : "java").getPath();
    }

    static String join(List<String> parts, String separator) {
        StringBuilder out = new StringBuilder();
        for (String part : parts) {
            if (out.length() > 0) out.append(separator);
            out.append(part);
        }
        return out.toString();
    }

    static void closeQuietly(java.io.Closeable c) {
        if (c == null) return;
        try {
            c.close();
        } catch (IOException ignored) {
            // Nothing was written; nothing to lose.
        }
    }

    /** A failure to prepare the server's start, told to the user in one line. */
    static final class LaunchException extends Exception {
        private static final long serialVersionUID = 1L;

        LaunchException(String message) {
            super(message);
        }
    }

    /** The arguments the installer wrote into "valdrun-args.json". */
    static final class LaunchArgs {
        final String zelkJar;
        final String mainClass;
        final List<String> jvmArgs;

        LaunchArgs(String zelkJar, String mainClass, List<String> jvmArgs) {
            this.zelkJar = zelkJar;
            this.mainClass = mainClass;
            this.jvmArgs = jvmArgs;
        }

        static LaunchArgs read() throws LaunchException {
            InputStream in = ServerLauncher.class.getResourceAsStream(ARGS_RESOURCE);
            if (in == null) throw new LaunchException(ARGS_RESOURCE + " is missing from the launch archive");
            String text;
            try {
                text = new String(readAll(in), StandardCharsets.UTF_8);
            } catch (IOException e) {
                throw new LaunchException("cannot read " + ARGS_RESOURCE + ": " + e.getMessage());
            } finally {
                closeQuietly(in);
            }
            try {
                return fromJson(JsonReader.parse(text));
            } catch (IllegalArgumentException e) {
                throw new LaunchException(ARGS_RESOURCE + ": " + e.getMessage());
            }
        }

        static LaunchArgs fromJson(Object document) {
            if (!(document instanceof Map)) throw new IllegalArgumentException("not a JSON object");
            Map<?, ?> object = (Map<?, ?>) document;
            String zelkJar = text(object, "zelk_jar");
            String mainClass = text(object, "main_class");
            Object args = object.get("jvm_args");
            if (!(args instanceof List)) throw new IllegalArgumentException("\"jvm_args\" is not an array");
            List<String> jvmArgs = new ArrayList<String>();
            for (Object arg : (List<?>) args) {
                if (!(arg instanceof String)) throw new IllegalArgumentException("\"jvm_args\" holds a non-text item");
                jvmArgs.add((String) arg);
            }
            return new LaunchArgs(zelkJar, mainClass, jvmArgs);
        }

        private static String text(Map<?, ?> object, String key) {
            Object value = object.get(key);
            if (!(value instanceof String)) throw new IllegalArgumentException("\"" + key + "\" is not text");
            return (String) value;
        }
    }

    static byte[] readAll(InputStream in) throws IOException {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        byte[] buffer = new byte[8192];
        int n;
        while ((n = in.read(buffer)) != -1) out.write(buffer, 0, n);
        return out.toByteArray();
    }
}
