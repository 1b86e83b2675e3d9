#!/usr/bin/env bash
# The demonstration of tools/run-program.sh, on the display and Wine session it has started:
#   bash tools/demo/demo.sh BUILD_DIR
# Makes BUILD_DIR/demo/親フォルダ with a few subfolders, starts foldcrate.exe in BUILD_DIR/demo,
# lets foldcrate_demo.exe take the folder in the program's folder browser and press Compress,
# captures the window with the end message as BUILD_DIR/demo/foldcrate-demo.png, and lists
# the archives with unzip.
set -euo pipefail
build=$(cd "$1" && pwd)
demo="$build/demo"
parent="$demo/親フォルダ"
screenshot="$demo/foldcrate-demo.png"
# /usr/local may hold other tools of the same names; ImageMagick's own are wanted.
import=/usr/bin/import

windows_path() { # Wine's drive Z: is the Linux root
    printf 'Z:%s' "${1//\//\\}"
}

rm -rf "$demo"
mkdir -p "$parent"
cd "$parent"
mkdir -p 写真 書類/議事録 "project files/src" 表計算 ソースコード
printf 'JPEG ではありませんが、写真の代わりです。\n%.0s' {1..200} >写真/旅行_001.jpg
printf '見積書\r\n品名,数量,単価\r\nノート,10,120\r\n' >書類/見積書.csv
printf '第%d回 定例会議\n' {1..40} >書類/議事録/2024年.txt
printf '#include <stdio.h>\nint main(void) { puts("hello"); return 0; }\n' >"project files/src/main.c"
printf 'A small project.\n' >"project files/README"
printf '月,売上\n1月,1200\n2月,1350\n3月,980\n' >表計算/売上.csv
printf '// ソースコード\nint answer() { return 42; }\n' >ソースコード/answer.cpp
printf 'この親フォルダのファイルは圧縮の対象になりません。\n' >メモ.txt
targets=(*/)
targets=("${targets[@]%/}")

# The folder browser opens on the folder that the settings file names, as it does for a
# user who chose it before; foldcrate.exe keeps the file in the folder it starts in.
printf '[option]\r\ndir=%s\r\n' "$(windows_path "$parent")" | iconv -f UTF-8 -t CP932 \
    >"$demo/foldcrate.ini"

cd "$demo"
echo "== Starting foldcrate.exe in $demo"
# Wine's own remarks go to a log of their own.
"$build/wine-run.sh" "$build/bin/foldcrate.exe" 2>"$demo/wine.log" &
program=$!

coproc driver { "$build/wine-run.sh" "$build/bin/foldcrate_demo.exe" "$(windows_path "$parent")"; }
# Kept, since the coprocess variables go when it ends.
driver_pid=$driver_PID
driver_out=${driver[0]}
driver_in=${driver[1]}
captured=0
while IFS= read -r line <&"$driver_out"; do
    line=${line%$'\r'}
    echo "   $line"
    if [[ $line == capture\ * ]]; then
        read -r _ x y width height <<<"$line"
        "$import" -window root -crop "${width}x${height}+${x}+${y}" +repage "$screenshot"
        captured=1
        echo >&"$driver_in"
    fi
done
driver_status=0
wait "$driver_pid" || driver_status=$?
if [ "$driver_status" != 0 ]; then
    kill "$program" 2>/dev/null || true
fi
program_status=0
wait "$program" || program_status=$?

if [ "$driver_status" != 0 ]; then
    echo "demo: the demonstration driver failed (status $driver_status)" >&2
    exit 1
fi
if [ "$program_status" != 1 ]; then
    echo "demo: foldcrate.exe ended with status $program_status, not 1" >&2
    exit 1
fi
if [ "$captured" != 1 ] || [ ! -s "$screenshot" ]; then
    echo "demo: no screenshot was taken" >&2
    exit 1
fi

echo
echo "== Archives in $parent"
for target in "${targets[@]}"; do
    archive="$parent/$target.zip"
    if [ ! -f "$archive" ]; then
        echo "demo: $target.zip is missing" >&2
        exit 1
    fi
    echo
    unzip -l "$archive"
    unzip -tq "$archive"
done
echo
echo "== Screenshot: $screenshot ($(/usr/bin/identify -format '%wx%h' "$screenshot"))"
