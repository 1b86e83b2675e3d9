#!/usr/bin/env python3
"""Runs the benchmarks side by side on one corpus and prints the figures.

    run_bench.py BUILD_DIR WORK_DIR [--cores=N] [--levels=0,1,6,9] [--quick]
                 [--scale-only | --compare-only | --update-only]

Expects a running Wine session (tools/wine-session.sh). Compares the whole program (its
window driven from the drop to the end message), the bundled archivers alone, Info-ZIP zip
and 7-Zip at levels 0, 1, 6 and 9, with `cp -r` of the same folders as the floor, then times
the target listing and whole runs over parents with many small folders.
"""
import concurrent.futures
import os
import re
import statistics
import shutil
import subprocess
import sys
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
LEVELS = (0, 1, 6, 9)


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Bench:
    def __init__(self, build, work, quick, cores, levels):
        self.build = os.path.abspath(build)
        self.work = os.path.abspath(work)
        self.quick = quick
        self.levels = levels
        self.wrapper = os.path.join(self.build, "wine-run.sh")
        self.bin = os.path.join(self.build, "bin")
        self.start = os.path.join(self.work, "start")
        # Every contender runs on the same cores: the first `cores` of the machine.
        self.pin = ["taskset", "-c", f"0-{cores - 1}"] if cores else []
        self.cores = cores or os.cpu_count()
        os.makedirs(self.start, exist_ok=True)

    def corpus(self, kind, name, *args):
        root = os.path.join(self.work, name)
        subprocess.run([sys.executable, os.path.join(HERE, "make_corpus.py"), kind, root, *map(str, args)], check=True)
        return root

    def wine(self, program, *args, cwd=None, trace=None):
        done = subprocess.run([*self.pin, *(trace or []), self.wrapper, os.path.join(self.bin, program), *args],
                              cwd=cwd or self.start, capture_output=True, check=False, input=b"\n")
        out = done.stdout.decode("cp932", "replace")
        if done.returncode != 0 and program != "archiver_call.exe":
            raise RuntimeError(f"{program} {' '.join(args)} failed: {out} {done.stderr.decode('utf-8', 'replace')}")
        return done.returncode, dict(re.findall(r"(\w+)=(\S*)", out))

    @staticmethod
    def folders(root):
        return sorted(e.name for e in os.scandir(root) if e.is_dir())

    @staticmethod
    def clean(root):
        for e in os.scandir(root):
            if e.is_file() and e.name.endswith(".zip"):
                os.remove(e.path)

    @staticmethod
    def archive_bytes(root):
        return sum(e.stat().st_size for e in os.scandir(root) if e.is_file() and e.name.endswith(".zip"))

    @staticmethod
    def input_bytes(root):
        total = 0
        for dirpath, _, files in os.walk(root):
            total += sum(os.path.getsize(os.path.join(dirpath, f)) for f in files if not f.endswith(".zip") or dirpath != root)
        return total

    def timed(self, root, run):
        """Wall time of run(), or the time it measured itself when it returns "seconds"."""
        self.clean(root)
        began = time.perf_counter()
        extra = run() or {}
        seconds = extra.get("seconds", time.perf_counter() - began)
        size = self.archive_bytes(root)
        self.clean(root)
        return seconds, size, extra

    # The contenders, each archiving every folder of root into root/<folder>.zip.
    def program(self, root, level):
        _, figures = self.wine("bench_driver.exe", "run", windows_path(root), str(level), "0")
        if figures.get("finished_normally") != "1":
            raise RuntimeError("the program reported failed targets")
        # From the drop to the end message, as the user sees it; starting and closing the
        # program are left out.
        listing, run = float(figures["list_seconds"]), float(figures["run_seconds"])
        return {"seconds": listing + run, "run_seconds": run}

    def archivers_alone(self, root, level):
        peak = 0
        for name in self.folders(root):
            line = f'-Dqr -{level} "..\\{name}.zip" "*.*"'
            code, figures = self.wine("archiver_call.exe", "call", "zip32j.dll", "Zip",
                                      windows_path(os.path.join(root, name)), line)
            if code != 0:
                raise RuntimeError(f"zip32j failed on {name}: {figures}")
            peak = max(peak, int(figures.get("peak_private_bytes", 0)))
        return {"peak_private_bytes": peak}

    def info_zip(self, root, level):
        for name in self.folders(root):
            subprocess.run([*self.pin, "zip", "-r", "-q", f"-{level}", f"../{name}.zip", "."], cwd=os.path.join(root, name), check=True)

    def copy_floor(self, root, level):
        """cp -r of every folder: the bytes read and written once, nothing more."""
        target = os.path.join(self.work, "cp-floor")
        shutil.rmtree(target, ignore_errors=True)
        os.makedirs(target)
        for name in self.folders(root):
            subprocess.run([*self.pin, "cp", "-r", os.path.join(root, name), target], check=True)
        size = sum(os.path.getsize(os.path.join(d, f)) for d, _, files in os.walk(target) for f in files)
        shutil.rmtree(target)
        return {"copied_bytes": size}

    def server_requests(self, folder, line):
        """Requests one archiver call makes to the Wine server, counted with strace: a Wine
        process sends each one as a write (or writev) on a pipe to the server."""
        if not shutil.which("strace"):
            return 0
        log = os.path.join(self.work, "strace.log")
        self.wine("archiver_call.exe", "call", "zip32j.dll", "Zip", windows_path(folder), line,
                  trace=["strace", "-f", "-y", "-e", "trace=write,writev", "-o", log])
        with open(log, errors="replace") as f:
            requests = len(re.findall(r"^\d+ +writev?\(\d+<pipe:", f.read(), re.M))
        os.remove(log)
        return requests

    def wine_cost_per_file(self, root):
        """Storing the folder of 20,000 small files with zip32j.dll, against cp -r of it and an
        archiver call that finds nothing to store (Wine's start-up): time and server requests."""
        folder = os.path.join(root, "small")
        files = sum(len(f) for _, _, f in os.walk(folder))
        line = '-Dqr -0 "..\\small.zip" "*.*"'
        idle = (os.path.join(root, "large"), '-Dqr -0 "..\\idle.zip" "nothing-matches"')

        def seconds_of(run):
            times = []
            for _ in range(3):
                self.clean(root)
                began = time.perf_counter()
                run()
                times.append(time.perf_counter() - began)
            self.clean(root)
            return statistics.median(times)

        store = seconds_of(lambda: self.wine("archiver_call.exe", "call", "zip32j.dll", "Zip", windows_path(folder),
                                             line))
        start_up = seconds_of(lambda: self.wine("archiver_call.exe", "call", "zip32j.dll", "Zip",
                                                windows_path(idle[0]), idle[1]))
        target = os.path.join(self.work, "cp-floor")

        def copy():
            shutil.rmtree(target, ignore_errors=True)
            subprocess.run([*self.pin, "cp", "-r", folder, target], check=True)
        copied = seconds_of(copy)
        shutil.rmtree(target, ignore_errors=True)
        requests = self.server_requests(folder, line) - self.server_requests(*idle)
        self.clean(root)
        return {"files": files, "seconds": store, "start_up": start_up, "copy": copied,
                "per_file": (store - start_up - copied) / files, "requests_per_file": requests / files}

    def seven_zip(self, root, level):
        for name in self.folders(root):
            subprocess.run([*self.pin, "7zz", "a", "-tzip", f"-mx={level}", "-bso0", "-bsp0", f"../{name}.zip", "."],
                           cwd=os.path.join(root, name), check=True)

    def compare(self):
        root = self.corpus("mixed", "corpus")
        total = self.input_bytes(root)
        print(f"Corpus: {len(self.folders(root))} folders, {total / 1e6:.0f} MB; "
              f"cores used: {self.cores} of the machine's {os.cpu_count()}")
        contenders = [("Foldcrate (window, drop to end message)", self.program),
                      ("zip32j.dll alone (test tool)", self.archivers_alone),
                      ("Info-ZIP zip -r -q -N", self.info_zip),
                      ("7-Zip 7zz a -tzip -mx=N", self.seven_zip)]
        floor_label = "cp -r of the folders (floor)"
        copy_s, _, copied = self.timed(root, lambda: self.copy_floor(root, 0))
        checks = []
        for level in self.levels:
            rows = {}
            for label, run in contenders:
                seconds, size, extra = self.timed(root, lambda: run(root, level))
                rows[label] = (seconds, size, extra)
            rows[floor_label] = (copy_s, copied["copied_bytes"], {})
            zip_s, zip_b, _ = rows["Info-ZIP zip -r -q -N"]
            sz_s, sz_b, _ = rows["7-Zip 7zz a -tzip -mx=N"]
            print(f"\nLevel {level}")
            print(f"  {'':42} {'seconds':>8} {'MB/s':>7} {'MB out':>8} {'t/zip':>6} {'t/7zz':>6} {'t/cp':>6} "
                  f"{'size/zip':>8}")
            for label, (seconds, size, extra) in rows.items():
                print(f"  {label:42} {seconds:8.2f} {total / 1e6 / seconds:7.1f} {size / 1e6:8.2f} "
                      f"{seconds / zip_s:6.2f} {seconds / sz_s:6.2f} {seconds / copy_s:6.2f} {size / zip_b:8.4f}")
                if "peak_private_bytes" in extra:
                    print(f"  {'':42} peak private memory of one archiver call: "
                          f"{extra['peak_private_bytes'] / (1 << 20):.1f} MiB")
            if level == 0:
                cost = self.wine_cost_per_file(root)
                files = sum(len(f) for _, _, f in os.walk(root))
                p_s = rows["Foldcrate (window, drop to end message)"][0]
                print(f"  Wine's cost per file, storing the {cost['files']} small files with zip32j.dll alone: "
                      f"{cost['seconds']:.2f} s less start-up {cost['start_up']:.2f} s and cp -r {cost['copy']:.2f} s: "
                      f"{cost['per_file'] * 1e6:.0f} us and {cost['requests_per_file']:.1f} server requests a file;")
                print(f"  at that cost the corpus's {files} files take {files * cost['per_file']:.2f} s "
                      f"of the program's {p_s:.2f} s")
            p_s, p_b, _ = rows["Foldcrate (window, drop to end message)"]
            peak = rows["zip32j.dll alone (test tool)"][2]["peak_private_bytes"]
            checks += [
                (f"level {level}: time <= 0.6 x Info-ZIP zip", p_s <= 0.6 * zip_s, f"{p_s / zip_s:.2f}"),
                (f"level {level}: time <= 7-Zip", p_s <= sz_s, f"{p_s / sz_s:.2f}"),
                (f"level {level}: size within 1% of Info-ZIP zip", abs(p_b / zip_b - 1) <= 0.01, f"{p_b / zip_b:.4f}"),
                (f"level {level}: archiver peak memory < 64 MiB", peak < 64 << 20, f"{peak / (1 << 20):.1f} MiB"),
            ]
        return checks

    def unchanged_update(self):
        """7-zip32.dll's update of every folder's archive when nothing changed since it was
        written: every entry is kept, and checked before it is. Beside it, the floor of that
        check: every entry of the archives decompressed and its CRC taken, entries side by side
        on all cores (Python's zipfile over zlib)."""
        root = self.corpus("mixed", "corpus")
        print(f"\nUpdate of the whole corpus that changes nothing (7-zip32.dll u, per folder); "
              f"cores used: {self.cores}")
        print(f"  {'level':>5} {'first u s':>10} {'unchanged u s':>14} {'decompress floor s':>19} "
              f"{'entries kept':>13}")
        checks = []
        for level in self.levels:
            self.clean(root)

            def update_all():
                kept = 0
                for name in self.folders(root):
                    line = f'u -tzip -mx={level} -r0 "..\\{name}.zip" "*"'
                    done = subprocess.run([*self.pin, self.wrapper, os.path.join(self.bin, "archiver_call.exe"),
                                           "call", "7-zip32.dll", "SevenZip", windows_path(os.path.join(root, name)),
                                           line], cwd=self.start, capture_output=True, input=b"\n")
                    out = done.stdout.decode("cp932", "replace")
                    if done.returncode != 0:
                        raise RuntimeError(f"7-zip32.dll failed on {name}: {out}")
                    kept += int(re.search(r"そのまま (\d+)", out).group(1))
                return kept

            began = time.perf_counter()
            update_all()
            first = time.perf_counter() - began
            began = time.perf_counter()
            kept = update_all()
            unchanged = time.perf_counter() - began
            floor = self.decompress_floor(root)
            entries = sum(len(zipfile.ZipFile(os.path.join(root, f"{name}.zip")).infolist())
                          for name in self.folders(root))
            self.clean(root)
            print(f"  {level:5} {first:10.2f} {unchanged:14.2f} {floor:19.2f} {kept:6} of {entries}")
            checks.append((f"level {level}: unchanged update kept every entry", kept == entries,
                           f"{kept} of {entries}"))
        return checks

    def decompress_floor(self, root):
        """Groups of entries of at most 32 MB (a larger entry alone), the largest first."""
        groups = []
        for name in self.folders(root):
            path = os.path.join(root, f"{name}.zip")
            group, size = [], 0
            for info in zipfile.ZipFile(path).infolist():
                if size + info.file_size > 32e6 and group:
                    groups.append((size, path, group))
                    group, size = [], 0
                group.append(info.filename)
                size += info.file_size
            if group:
                groups.append((size, path, group))
        groups.sort(reverse=True)
        began = time.perf_counter()
        with concurrent.futures.ProcessPoolExecutor(self.cores) as pool:
            list(pool.map(test_entries, [(path, names) for _, path, names in groups]))
        return time.perf_counter() - began

    def scale(self):
        print("\nParents with many small folders (level 6)")
        print(f"  {'folders':>8} {'listing s':>10} {'run s':>8} {'ms/target':>10} {'parent reads: first call / further':>35}")
        figures = {}
        counts = (200, 1000) if self.quick else (2000, 10000)
        for count in counts:
            root = self.corpus("folders", f"folders-{count}", count)
            self.clean(root)
            _, listed = self.wine("bench_driver.exe", "list", windows_path(root))
            seconds, _, extra = self.timed(root, lambda: self.program(root, 6))
            per_target = extra["run_seconds"] / count
            figures[count] = (float(listed["list_seconds"]), per_target)
            reads = self.directory_reads(root)
            print(f"  {count:8} {float(listed['list_seconds']):10.3f} {extra['run_seconds']:8.1f} "
                  f"{per_target * 1000:10.2f} {reads:>35}")
        small, large = counts
        growth = large / small
        list_growth = figures[large][0] / figures[small][0]
        target_growth = figures[large][1] / figures[small][1]
        print(f"  growth x{growth:.0f} in folders: listing x{list_growth:.2f}, time per target x{target_growth:.2f}")
        return [
            (f"listing {large} folders under 2 s", figures[large][0] < 2.0, f"{figures[large][0]:.3f} s"),
            ("listing grows no faster than the folders", list_growth <= growth, f"x{list_growth:.2f}"),
            ("time per target stays flat (at most x1.3)", target_growth <= 1.3, f"x{target_growth:.2f}"),
        ]

    def directory_reads(self, root, calls=3):
        """Whole reads of the parent, counted with strace on the Wine process: each read of a
        folder to its end ends with a getdents64 that returns 0. A process lists the parent once
        (its first call there), so this gives the reads of a process's first call and, from a
        process making two calls, those of each further call, which is what every target but
        the first costs in a run of the program."""
        if not shutil.which("strace"):
            return "(no strace)"
        names = self.folders(root)[:2 * calls]
        log = os.path.join(self.work, "strace.log")
        parent = re.escape(os.path.realpath(root))

        def reads_of(*arguments):
            self.wine("archiver_call.exe", "call", "zip32j.dll", "Zip", *arguments,
                      trace=["strace", "-f", "-y", "-e", "trace=getdents64", "-o", log])
            with open(log, errors="replace") as f:
                return len(re.findall(rf"getdents64\(\d+<{parent}>.*\) = 0$", f.read(), re.M))

        def call(name):
            return [windows_path(os.path.join(root, name)), f'-Dqr -6 "..\\{name}.zip" "*.*"']
        first = further = 0
        for a, b in zip(names[0::2], names[1::2]):
            one = reads_of(*call(a))
            self.clean(root)
            two = reads_of(*call(a), "--then", *call(b))
            self.clean(root)
            first += one
            further += two - one
        os.remove(log)
        return f"{first / calls:.1f} / {further / calls:.1f}"


def test_entries(job):
    """Decompresses the named entries of one archive, checking each CRC (zipfile raises on a
    bad one)."""
    path, names = job
    with zipfile.ZipFile(path) as archive:
        for name in names:
            with archive.open(name) as entry:
                while entry.read(1 << 20):
                    pass


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    cores = next((int(a.split("=", 1)[1]) for a in sys.argv if a.startswith("--cores=")), 0)
    levels = next((tuple(map(int, a.split("=", 1)[1].split(","))) for a in sys.argv if a.startswith("--levels=")),
                  LEVELS)
    bench = Bench(args[0], args[1], "--quick" in sys.argv, cores, levels)
    checks = []
    if "--update-only" in sys.argv:
        checks += bench.unchanged_update()
    elif "--scale-only" not in sys.argv:
        checks += bench.compare()
    if "--compare-only" not in sys.argv and "--update-only" not in sys.argv:
        checks += bench.scale()
    print("\nTargets")
    for what, met, figure in checks:
        print(f"  [{'met' if met else 'MISSED'}] {what}: {figure}")


if __name__ == "__main__":
    main()
