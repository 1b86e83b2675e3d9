# Sourced by the build scripts: a private virtual display and one wineserver kept alive for a
# whole session, both ended when the calling script exits.

# start_wine_session BUILD_DIR: exports DISPLAY and WINEPREFIX for BUILD_DIR's prefix.
start_wine_session() {
    local build=$1
    export WINEPREFIX="$build/wineprefix"
    export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    export LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8

    if [ "${FOLDCRATE_USE_DISPLAY:-0}" != 1 ] || [ -z "${DISPLAY:-}" ]; then
        local fifo
        fifo=$(mktemp -u)
        mkfifo "$fifo"
        Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
        wine_session_xvfb=$!
        local number
        read -r number <"$fifo"
        rm -f "$fifo"
        export DISPLAY=":$number"
    fi
    trap stop_wine_session EXIT

    # A persistent server first, so that every program of the session starts fast; it may
    # already be running for this prefix.
    wineserver -p 2>/dev/null || true
    "$build/wine-run.sh" wineboot -i >/dev/null 2>&1 || true

    # The private display has no window manager, and Wine waits two seconds for one each
    # time a managed window is hidden or destroyed. On the user's display windows stay
    # managed, with the window manager's frame.
    local managed=N
    [ -n "${wine_session_xvfb:-}" ] || managed=Y
    "$build/wine-run.sh" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d "$managed" /f \
        >/dev/null 2>&1 || true

    # The dialog font "MS Shell Dlg" maps to "MS UI Gothic" in the Japanese locale, which Wine
    # lacks; its fallback is a wider monospaced face that cuts labels short. IPAPGothic is
    # proportional like the Windows face (fonts-ipafont-gothic, installed by setup.sh).
    "$build/wine-run.sh" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v 'MS UI Gothic' \
        /d IPAPGothic /f >/dev/null 2>&1 || true

    # The caption buttons (minimise, maximise, close) are glyphs of the Marlett font; without
    # it Wine draws them as the letters "0 1 r". Wine's own face comes with fonts-wine
    # (setup.sh) and is found in the prefix's Fonts folder.
    local marlett
    marlett=$(dpkg -L fonts-wine 2>/dev/null | grep -i '/marlett\.ttf$' | head -n 1 || true)
    local fonts="$WINEPREFIX/drive_c/windows/Fonts"
    if [ -n "$marlett" ] && [ -f "$marlett" ] && ! cmp -s "$marlett" "$fonts/marlett.ttf"; then
        mkdir -p "$fonts"
        cp -f "$marlett" "$fonts/marlett.ttf"
    fi

    # The theme Wine ships, so that the common controls of version 6, which the program's
    # manifest asks for, are drawn themed as on Windows (without a theme they look classic).
    # wineboot copies light.msstyles (package libwine) into the prefix's resources\themes;
    # Wine's uxtheme takes the theme from the ThemeManager key of the user's registry when a
    # process starts: ThemeActive "1", DllName the file, ColorName and SizeName one of its
    # colour schemes and sizes.
    local msstyles
    msstyles=$(dpkg -L libwine:i386 libwine 2>/dev/null | grep -i '/light\.msstyles$' | head -n 1 || true)
    local themes="$WINEPREFIX/drive_c/windows/resources/themes/light"
    if [ -n "$msstyles" ] && [ -f "$msstyles" ] && ! cmp -s "$msstyles" "$themes/light.msstyles"; then
        mkdir -p "$themes"
        cp -f "$msstyles" "$themes/light.msstyles"
    fi
    local theme_manager='HKCU\Software\Microsoft\Windows\CurrentVersion\ThemeManager'
    "$build/wine-run.sh" reg add "$theme_manager" /v ThemeActive /d 1 /f >/dev/null 2>&1 || true
    "$build/wine-run.sh" reg add "$theme_manager" /v DllName \
        /d 'C:\windows\resources\themes\light\light.msstyles' /f >/dev/null 2>&1 || true
    "$build/wine-run.sh" reg add "$theme_manager" /v ColorName /d Blue /f >/dev/null 2>&1 || true
    "$build/wine-run.sh" reg add "$theme_manager" /v SizeName /d NormalSize /f >/dev/null 2>&1 || true

    # The display's scale, 96 dots per inch (100%), in both places Wine reads it from when a
    # process starts (the user's desktop settings, then the machine's font settings). The test
    # of the window at other scales sets it for its own processes and puts it back; a session
    # starts from 96 whatever an interrupted one left.
    "$build/wine-run.sh" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD \
        /d 96 /f >/dev/null 2>&1 || true
    "$build/wine-run.sh" reg add \
        'HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts' \
        /v LogPixels /t REG_DWORD /d 96 /f >/dev/null 2>&1 || true
}

stop_wine_session() {
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
    if [ -n "${wine_session_xvfb:-}" ]; then
        kill "$wine_session_xvfb" 2>/dev/null || true
        wait "$wine_session_xvfb" 2>/dev/null || true
    fi
}
