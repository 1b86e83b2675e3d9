"""Writes tests/native/code_page_932_pairs.inc, the double-byte characters of code page 932
for the native build of the archivers' core, from the platform's own conversion: Windows' (or
Wine's) MultiByteToWideChar, asked by the archivers' test tool for every pair of bytes. The
user-defined area (lead bytes 0xF0-0xF9) is left out: it maps to U+E000 on by a rule. Run
after a build, with the build's Wine prefix:

    python3 tools/make-code-page-932.py [BUILD_DIR]
"""

import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
UNASSIGNED = 0xFFFF
USER_DEFINED = range(0xF0, 0xFA)


def literal(codes):
    """A UTF-16 string literal of the codes, escaped where a character would not read well."""
    out = []
    for code in codes:
        character = chr(code)
        if code == UNASSIGNED or code < 0x20 or character in '"\\' or \
                not character.isprintable():
            out.append(f"\\u{code:04X}")
        else:
            out.append(character)
    return 'u"' + "".join(out) + '"'


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
    listing = subprocess.run([os.path.join(build, "wine-run.sh"),
                              os.path.join(build, "bin", "archiver_call.exe"), "code-page-932"],
                             capture_output=True, check=True, text=True).stdout
    lines = ["// The double-byte characters of code page 932 as Windows reads them, written by",
             "// tools/make-code-page-932.py from the platform's MultiByteToWideChar. One entry per",
             "// lead byte (the user-defined area's 0xF0-0xF9 left out): two rows of 94 characters,",
             "// for the trail bytes 0x40-0x9E (but 0x7F) and 0x9F-0xFC; U+FFFF where a pair is no",
             "// character.",
             "// clang-format off"]
    for line in listing.splitlines():
        fields = line.split()
        lead = int(fields[0], 16)
        if lead in USER_DEFINED:
            continue
        codes = [UNASSIGNED if field == "-" else int(field, 16) for field in fields[1:]]
        assert len(codes) == 188, line
        lines.append(f"{{0x{lead:02X},")
        lines.append(f" {literal(codes[:94])},")
        lines.append(f" {literal(codes[94:])}}},")
    lines.append("// clang-format on")
    with open(os.path.join(ROOT, "tests", "native", "code_page_932_pairs.inc"), "w",
              encoding="utf-8") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
