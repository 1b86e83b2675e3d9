#!/usr/bin/env python3
"""Runs the benchmarks side by side on one corpus and prints the figures.

    run_bench.py BUILD_DIR WORK_DIR [--cores=N] [--levels=0,1,6,9] [--corpus=mixed,large]
                 [--without-7zz] [--quick] [--scale-only | --compare-only | --update-only]

Expects a running Wine session (tools/wine-session.sh) with its persistent wineserver.
Compares the whole program (its window driven from the drop to the end message), the bundled
archivers alone, Info-ZIP zip and 7-Zip at levels 0, 1, 6 and 9, with `cp -r` of the same
folders as the floor (and at level 0 each peer followed by a flush of what it wrote), on the
mixed corpus and on one of large compressible files; then times the target listing and whole
runs over parents with many small folders, beside the library's call alone and Info-ZIP zip run
once per folder.
"""
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
LEVELS = (0, 1, 6, 9)


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Bench:
    def __init__(self, build, work, quick, cores, levels, seven_zip=True):
        self.build = os.path.abspath(build)
        self.work = os.path.abspath(work)
        self.quick = quick
        self.levels = levels
        self.with_seven_zip = seven_zip
        self.wrapper = os.path.join(self.build, "wine-run.sh")
        self.bin = os.path.join(self.build, "bin")
        self.start = os.path.join(self.work, "start")
        # Every contender runs on the same cores: the first `cores` of the machine.
        self.pin = ["taskset", "-c", f"0-{cores - 1}"] if cores else []
        self.cores = cores or os.cpu_count()
        self.by_level = {}  # corpus -> level -> (seconds, bytes) of the library alone
        os.makedirs(self.start, exist_ok=True)

    def corpus(self, kind, name, *args):
        root = os.path.join(self.work, name)
        subprocess.run([sys.executable, os.path.join(HERE, "make_corpus.py"), kind, root, *map(str, args)], check=True)
        return root

    def wine(self, program, *args, cwd=None, trace=None):
        """Runs a program of the build; its output goes to a file, not a pipe: a Wine process
        may leave the pipe to helpers of the server that outlive it, and reading it to its end
        would wait for them."""
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            done = subprocess.run([*self.pin, *(trace or []), self.wrapper, os.path.join(self.bin, program), *args],
                                  cwd=cwd or self.start, stdout=out, stderr=err, stdin=subprocess.DEVNULL,
                                  check=False)
            out.seek(0)
            err.seek(0)
            text = out.read().decode("cp932", "replace")
            errors = err.read().decode("cp932", "replace")
            if done.returncode != 0 and program != "archiver_call.exe":
                raise RuntimeError(f"{program} {' '.join(args)} failed: {text} {errors}")
        figures = dict(re.findall(r"(\w+)=(\S*)", text))
        if program == "bench_driver.exe" and figures.get("finished_normally") == "0":
            # The driver's account of the run: the end message and the status display.
            figures["account"] = "\n".join(line for line in errors.splitlines() if not line.startswith("wine"))
        return done.returncode, figures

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
    def program(self, root, level, whole_process=False):
        began = time.perf_counter()
        _, figures = self.wine("bench_driver.exe", "run", windows_path(root), str(level), "0")
        ended = time.perf_counter()
        if figures.get("finished_normally") != "1":
            raise RuntimeError("the program reported failed targets: " + figures.get("account", ""))
        # From the drop to the end message, as the user sees it; starting and closing the
        # program are left out unless the whole process is asked for.
        listing, run = float(figures["list_seconds"]), float(figures["run_seconds"])
        return {"seconds": ended - began if whole_process else listing + run, "run_seconds": run,
                "window_seconds": listing + run}

    def program_whole(self, root, level):
        return self.program(root, level, whole_process=True)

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

    def flushed(self, root, run):
        """A peer's run followed by a flush of the archives it wrote, as durable as the bundled
        archivers, which flush each archive before moving it into place."""
        def durable(root, level):
            run(root, level)
            subprocess.run([*self.pin, "sync", *(os.path.join(root, f"{name}.zip") for name in self.folders(root))],
                           check=True)
        return durable

    def copy_floor(self, root, level, durable=False):
        """cp -r of every folder: the bytes read and written once, nothing more; `durable`
        adds a sync of the file system, after which the copy is on the disk."""
        target = os.path.join(self.work, "cp-floor")
        shutil.rmtree(target, ignore_errors=True)
        os.makedirs(target)
        subprocess.run(["sync", "-f", target], check=True)
        began = time.perf_counter()
        for name in self.folders(root):
            subprocess.run([*self.pin, "cp", "-r", os.path.join(root, name), target], check=True)
        if durable:
            subprocess.run([*self.pin, "sync", "-f", target], check=True)
        seconds = time.perf_counter() - began
        size = sum(os.path.getsize(os.path.join(d, f)) for d, _, files in os.walk(target) for f in files)
        shutil.rmtree(target)
        return {"copied_bytes": size, "seconds": seconds}

    def server_requests(self, program, *args):
        """Requests one run of a program makes to the Wine server, counted with strace: a Wine
        process sends each one as a write (or writev) on a pipe to the server."""
        if not shutil.which("strace"):
            return 0
        log = os.path.join(self.work, "strace.log")
        self.wine(program, *args, trace=["strace", "-f", "-y", "-e", "trace=write,writev", "-o", log])
        with open(log, errors="replace") as f:
            requests = len(re.findall(r"^\d+ +writev?\(\d+<pipe:", f.read(), re.M))
        os.remove(log)
        return requests

    def wine_cost_per_file(self, root):
        """Wine's cost per file of the archivers' reading, measured directly: a program that
        lists the small files' folder and opens, reads and closes each file through the
        archivers' own calls; beside it the time per file of zip32j.dll storing that folder,
        timed within the call (the process's start-up left out)."""
        folder = os.path.join(root, "small")
        _, cost = self.wine("file_cost.exe", windows_path(folder))
        files = int(cost["files"])
        requests = self.server_requests("file_cost.exe", windows_path(folder))
        self.clean(root)
        _, stored = self.wine("archiver_call.exe", "call", "zip32j.dll", "Zip", windows_path(folder),
                              '-Dqr -0 "..\\small.zip" "*.*"')
        self.clean(root)
        return {"files": files, "list_us": float(cost["list_us_per_file"]),
                "read_us": float(cost["read_us_per_file"]), "requests_per_file": requests / files,
                "archiver_us": float(stored["call_seconds"]) * 1e6 / files}

    def seven_zip(self, root, level):
        for name in self.folders(root):
            subprocess.run([*self.pin, "7zz", "a", "-tzip", f"-mx={level}", "-bso0", "-bsp0", f"../{name}.zip", "."],
                           cwd=os.path.join(root, name), check=True)

    def compare(self, kind):
        """Every contender on one corpus at each level; the targets met."""
        if kind == "mixed":
            root = self.corpus("mixed", "corpus")
        else:
            root = self.corpus("large", "large-corpus")
        total = self.input_bytes(root)
        files = sum(len(f) for _, _, f in os.walk(root))
        print(f"\nCorpus {kind}: {len(self.folders(root))} folders, {files} files, {total / 1e6:.0f} MB; "
              f"cores used: {self.cores} of the machine's {os.cpu_count()}")
        # On the mixed corpus the program is timed from the drop to the end message; on the
        # corpus of large files as a whole process, Wine's start-up included, as the peers are.
        program_label = ("Foldcrate (window, drop to end message)" if kind == "mixed"
                         else "Foldcrate (whole process, Wine start-up)")
        contenders = [(program_label, self.program if kind == "mixed" else self.program_whole),
                      ("zip32j.dll alone (whole processes)", self.archivers_alone),
                      ("Info-ZIP zip -r -q -N", self.info_zip)]
        if self.with_seven_zip:
            contenders.append(("7-Zip 7zz a -tzip -mx=N", self.seven_zip))
        durable = [("Info-ZIP zip, then flushed", self.flushed(root, self.info_zip))]
        if self.with_seven_zip:
            durable.append(("7-Zip 7zz, then flushed", self.flushed(root, self.seven_zip)))
        floor_label, durable_label = "cp -r of the folders (floor)", "cp -r, then sync (durable floor)"
        copied = self.copy_floor(root, 0)
        durable_copy = self.copy_floor(root, 0, durable=True)
        checks = []
        for level in self.levels:
            rows = {}
            for label, run in contenders + (durable if level == 0 else []):
                seconds, size, extra = self.timed(root, lambda: run(root, level))
                rows[label] = (seconds, size, extra)
            rows[floor_label] = (copied["seconds"], copied["copied_bytes"], {})
            if level == 0:
                rows[durable_label] = (durable_copy["seconds"], durable_copy["copied_bytes"], {})
            zip_s, zip_b, _ = rows["Info-ZIP zip -r -q -N"]
            sz_s, sz_b, _ = rows.get("7-Zip 7zz a -tzip -mx=N", (0, 0, {}))
            copy_s = copied["seconds"]
            print(f"\nLevel {level} ({kind})")
            print(f"  {'':42} {'seconds':>8} {'MB/s':>7} {'MB out':>8} {'t/zip':>6} {'t/7zz':>6} {'t/cp':>6} "
                  f"{'size/zip':>8}")
            for label, (seconds, size, extra) in rows.items():
                to_7zz = f"{seconds / sz_s:6.2f}" if sz_s else f"{'-':>6}"
                print(f"  {label:42} {seconds:8.2f} {total / 1e6 / seconds:7.1f} {size / 1e6:8.2f} "
                      f"{seconds / zip_s:6.2f} {to_7zz} {seconds / copy_s:6.2f} {size / zip_b:8.4f}")
                if "peak_private_bytes" in extra:
                    print(f"  {'':42} peak private memory of one archiver call: "
                          f"{extra['peak_private_bytes'] / (1 << 20):.1f} MiB")
                if extra.get("window_seconds", seconds) != seconds:
                    window = extra["window_seconds"]
                    print(f"  {'':42} of which the window, drop to end message: {window:.2f} s, "
                          f"{window / zip_s:.2f} of zip's time")
            p_s, p_b, _ = rows[program_label]
            if level == 0:
                durable_s = durable_copy["seconds"]
                print(f"  time / durable floor: {p_s / durable_s:.2f}; the durable peers: " + ", ".join(
                    f"{label} {rows[label][0] / durable_s:.2f}" for label, _ in durable))
                if kind == "mixed":
                    cost = self.wine_cost_per_file(root)
                    print(f"  Wine's cost per file, measured on the {cost['files']} small files through the "
                          f"archivers' calls on one thread: listing {cost['list_us']:.1f} us, open, read and close "
                          f"{cost['read_us']:.1f} us, {cost['requests_per_file']:.1f} server requests a file "
                          f"(start-up included); zip32j.dll storing them: {cost['archiver_us']:.1f} us a file "
                          "within the call, on its worker threads")
                checks.append((f"{kind}, level 0: time <= 1.3 x the durable copy (cp -r, sync)",
                               p_s <= 1.3 * durable_s, f"{p_s / durable_s:.2f}"))
            else:
                # Level 9 spends the time zip -9 takes on the smallest archive.
                share = {"mixed": {1: 0.4, 6: 0.3, 9: 1.0}, "large": {1: 0.5, 6: 0.3, 9: 1.0}}[kind].get(level, 0.6)
                checks.append((f"{kind}, level {level}: time <= {share} x Info-ZIP zip", p_s <= share * zip_s,
                               f"{p_s / zip_s:.2f}"))
            alone_s, alone_b, _ = rows["zip32j.dll alone (whole processes)"]
            checks += self.deflate_checks(kind, level, alone_s, alone_b, zip_s, zip_b, sz_s, sz_b)
            peak = rows["zip32j.dll alone (whole processes)"][2]["peak_private_bytes"]
            if sz_s:
                checks.append((f"{kind}, level {level}: time <= 7-Zip", p_s <= sz_s, f"{p_s / sz_s:.2f}"))
            checks += [
                (f"{kind}, level {level}: size at most 1% over Info-ZIP zip's", p_b <= 1.01 * zip_b, f"{p_b / zip_b:.4f}"),
                (f"{kind}, level {level}: archiver peak memory < 64 MiB", peak < 64 << 20, f"{peak / (1 << 20):.1f} MiB"),
            ]
        return checks

    def deflate_checks(self, kind, level, seconds, size, zip_s, zip_b, sz_s, sz_b):
        """The deflate engine's targets for the library alone at one level: its time and size
        against zip's and 7zz's at the same level, printed, and the order of the levels: each
        level's archive no larger than the level below's and no slower than the level above's
        (of the levels measured in this run)."""
        self.by_level.setdefault(kind, {})[level] = (seconds, size)
        if level == 0:
            return []
        seven = f", 7zz: time {seconds / sz_s:.2f}, size {size / sz_b:.4f}" if sz_s else ""
        print(f"  deflate engine, library alone against zip: time {seconds / zip_s:.2f}, "
              f"size {size / zip_b:.4f}{seven}")
        shares = {"mixed": {1: 0.4, 6: 0.3, 9: 1.0}, "large": {1: 0.35, 6: 0.2, 9: 1.0}}[kind]
        checks = [(f"{kind}, level {level}: library alone, size <= Info-ZIP zip's", size <= zip_b,
                   f"{size / zip_b:.4f}")]
        if level in shares:
            checks.append((f"{kind}, level {level}: library alone, time <= {shares[level]} x Info-ZIP zip",
                           seconds <= shares[level] * zip_s, f"{seconds / zip_s:.2f}"))
        if level == 9 and sz_s:
            checks.append((f"{kind}, level 9: library alone, size <= 7-Zip -mx=9's", size <= sz_b,
                           f"{size / sz_b:.4f}"))
        measured = self.by_level[kind]
        if level - 1 in measured and level - 1 > 0:
            below_s, below_b = measured[level - 1]
            checks.append((f"{kind}, level {level}: size <= level {level - 1}'s", size <= below_b,
                           f"{size / below_b:.4f}"))
            checks.append((f"{kind}, level {level - 1}: time <= level {level}'s", below_s <= seconds,
                           f"{below_s / seconds:.2f}"))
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

    def small_files_update(self, count, level=1):
        """7-zip32.dll's u over one folder of `count` small files: creating the archive, an
        update that finds nothing changed (every entry checked and kept) and one with 10 files
        changed, each timed within the call, with the peak memory of the call per entry."""
        root = self.corpus("files", f"files-{count}", count)
        folder = os.path.join(root, "files")
        archive = os.path.join(root, "files.zip")
        line = f'u -tzip -mx={level} -r0 "..\\files.zip" "*"'
        print(f"\nUpdate of one folder of {count:,} small files (7-zip32.dll u, level {level}); "
              f"cores used: {self.cores}")
        print(f"  {'run':<22} {'s':>8} {'x create':>9} {'peak MiB':>9} {'peak B/entry':>12}")

        def update():
            code, fields = self.wine("archiver_call.exe", "call", "7-zip32.dll", "SevenZip",
                                     windows_path(folder), line)
            if code != 0:
                raise RuntimeError(f"7-zip32.dll failed on {folder}: {fields}")
            return float(fields["call_seconds"]), int(fields["peak_private_bytes"])

        if os.path.exists(archive):
            os.remove(archive)
        rows = [("create",) + update(), ("unchanged",) + update()]
        changed = sorted(os.path.join(dirpath, name) for dirpath, _, names in os.walk(folder)
                         for name in names)[:: max(1, count // 10)][:10]
        for path in changed:
            with open(path, "ab") as file:
                file.write(b"changed\n")
        rows.append(("10 files changed",) + update())
        entries = len(zipfile.ZipFile(archive).infolist())
        os.remove(archive)
        create = rows[0][1]
        for name, seconds, peak in rows:
            print(f"  {name:<22} {seconds:8.2f} {seconds / create:9.2f} {peak / (1 << 20):9.1f} "
                  f"{peak / entries:12.0f}")
        return [(f"{count:,} small files: unchanged u at most 1/4 of create", rows[1][1] <= create / 4,
                 f"{rows[1][1] / create:.2f}"),
                (f"{count:,} small files: 10 changed u at most 1/3 of create", rows[2][1] <= create / 3,
                 f"{rows[2][1] / create:.2f}")]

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
        """Parents of many small folders of two small files each, at level 6: ms a folder through
        the window with either profile, the library's call alone (one process calling it once
        per folder, as the program does; the first call apart) and Info-ZIP zip run once per
        folder (a process each, as a batch file of zip calls would), all on the same cores."""
        print("\nParents with many small folders of two small files each (level 6), ms a folder")
        print(f"  {'folders':>8} {'listing s':>10} {'window Zip':>11} {'window 7-Zip':>13} {'call alone':>11} "
              f"{'first call':>11} {'zip':>6} {'window/zip':>11} {'parent reads: first call / further':>35}")
        figures = {}
        counts = (200, 1000) if self.quick else (2000, 10000)
        for count in counts:
            root = self.corpus("folders", f"folders-{count}x2", count, 2)
            self.clean(root)
            _, listed = self.wine("bench_driver.exe", "list", windows_path(root))
            window = []
            for row in (0, 1):
                _, _, extra = self.timed(root, lambda: self.program_row(root, 6, row))
                window.append(extra["run_seconds"] / count * 1000)
            self.clean(root)
            _, calls = self.wine("call_cost.exe", "zip32j.dll", windows_path(root), "6")
            self.clean(root)
            if calls.get("failed") != "0":
                raise RuntimeError(f"call_cost failed: {calls}")
            zip_seconds, _, _ = self.timed(root, lambda: self.info_zip_batch(root, 6))
            zip_ms = zip_seconds / count * 1000
            call_ms, first_ms = float(calls["further_mean_ms"]), float(calls["first_ms"])
            figures[count] = (float(listed["list_seconds"]), window, call_ms, zip_ms)
            reads = self.directory_reads(root)
            ratio = " / ".join(f"{ms / zip_ms:.2f}" for ms in window)
            print(f"  {count:8} {float(listed['list_seconds']):10.3f} {window[0]:11.2f} {window[1]:13.2f} "
                  f"{call_ms:11.2f} {first_ms:11.2f} {zip_ms:6.2f} {ratio:>11} {reads:>35}")
        small, large = counts
        growth = large / small
        list_growth = figures[large][0] / figures[small][0]
        window_growth = [figures[large][1][row] / figures[small][1][row] for row in (0, 1)]
        print(f"  growth x{growth:.0f} in folders: listing x{list_growth:.2f}, "
              f"time a folder through the window x{window_growth[0]:.2f} / x{window_growth[1]:.2f}")
        checks = [
            (f"listing {large} folders under 2 s", figures[large][0] < 2.0, f"{figures[large][0]:.3f} s"),
            ("listing grows no faster than the folders", list_growth <= growth, f"x{list_growth:.2f}"),
        ]
        for row, label in ((0, "Zip"), (1, "SevenZip")):
            for count in counts:
                ms, zip_ms = figures[count][1][row], figures[count][3]
                checks.append((f"{label} profile, {count} folders: at most 3 ms a folder through the window",
                               ms <= 3.0, f"{ms:.2f} ms"))
                checks.append((f"{label} profile, {count} folders: no slower a folder than Info-ZIP zip",
                               ms <= zip_ms, f"{ms:.2f} / {zip_ms:.2f} ms"))
            checks.append((f"{label} profile: time a folder grows at most x1.15 from {small} to {large}",
                           window_growth[row] <= 1.15, f"x{window_growth[row]:.2f}"))
        checks.append((f"library call on a folder of two small files at most 1 ms after the first ({small} folders)",
                       figures[small][2] <= 1.0, f"{figures[small][2]:.2f} ms"))
        return checks

    def program_row(self, root, level, row):
        _, figures = self.wine("bench_driver.exe", "run", windows_path(root), str(level), str(row))
        if figures.get("finished_normally") != "1":
            raise RuntimeError("the program reported failed targets: " + figures.get("account", ""))
        return {"run_seconds": float(figures["run_seconds"])}

    def info_zip_batch(self, root, level):
        """Info-ZIP zip once per folder from one shell, a process each."""
        script = f'for d in */; do (cd "$d" && exec zip -r -q -{level} "../${{d%/}}.zip" .); done'
        subprocess.run([*self.pin, "bash", "-c", script], cwd=root, check=True)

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
    corpora = next((a.split("=", 1)[1].split(",") for a in sys.argv if a.startswith("--corpus=")),
                   ["mixed", "large"])
    bench = Bench(args[0], args[1], "--quick" in sys.argv, cores, levels, "--without-7zz" not in sys.argv)
    checks = []
    if "--update-only" in sys.argv:
        checks += bench.unchanged_update()
    elif "--scale-only" not in sys.argv:
        for kind in corpora:
            checks += bench.compare(kind)
    # The update of one folder of many small files; of a million too with --scale.
    if "--scale-only" not in sys.argv and "--compare-only" not in sys.argv:
        for count in (100_000, 1_000_000) if "--scale" in sys.argv else (100_000,):
            checks += bench.small_files_update(count)
    if "--compare-only" not in sys.argv and "--update-only" not in sys.argv:
        checks += bench.scale()
    print("\nTargets")
    for what, met, figure in checks:
        print(f"  [{'met' if met else 'MISSED'}] {what}: {figure}")


if __name__ == "__main__":
    main()
