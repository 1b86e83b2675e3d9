// Reads a ZIP archive from standard input as Java's ZipInputStream does, local header after
// local header, and prints one line per entry: its name, the length of the bytes read and
// their CRC-32 in hex, separated by tabs. Names without the UTF-8 flag are read as code page
// 932, as a Japanese Windows writer stores them.
import java.io.BufferedInputStream;
import java.io.PrintStream;
import java.nio.charset.Charset;
import java.nio.charset.StandardCharsets;
import java.util.zip.CRC32;
import java.util.zip.ZipEntry;
import java.util.zip.ZipInputStream;

public class StreamEntries {
    public static void main(String[] arguments) throws Exception {
        PrintStream out = new PrintStream(System.out, true, StandardCharsets.UTF_8);
        try (ZipInputStream zip = new ZipInputStream(new BufferedInputStream(System.in),
                                                     Charset.forName("MS932"))) {
            byte[] buffer = new byte[65536];
            for (ZipEntry entry; (entry = zip.getNextEntry()) != null;) {
                CRC32 crc = new CRC32();
                long length = 0;
                for (int read; (read = zip.read(buffer)) > 0;) {
                    crc.update(buffer, 0, read);
                    length += read;
                }
                out.printf("%s\t%d\t%08x%n", entry.getName(), length, crc.getValue());
            }
        }
    }
}
