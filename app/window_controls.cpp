#include "app/window_controls.h"

#include <commctrl.h>

#include <algorithm>

#include "res/resource.h"

namespace {

// The tooltip of the parent path line of the window opened last.
HWND pathTip = nullptr;

TOOLINFOW PathTool(HWND window) {
    TOOLINFOW tool = {};
    tool.cbSize = sizeof tool;
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = window;
    tool.uId = reinterpret_cast<UINT_PTR>(GetDlgItem(window, IDC_PARENT_PATH));
    return tool;
}

void PreparePathLine(HWND window) {
    HWND line = GetDlgItem(window, IDC_PARENT_PATH);
    // The platform draws the line shortened in its middle, the text itself unchanged; SS_NOTIFY
    // lets the line see the mouse, for its tooltip.
    SetWindowLongW(line, GWL_STYLE, GetWindowLongW(line, GWL_STYLE) | SS_PATHELLIPSIS | SS_NOTIFY);
    pathTip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                              WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
                              CW_USEDEFAULT, CW_USEDEFAULT, window, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
    if (!pathTip)
        return;
    TOOLINFOW tool = PathTool(window);
    tool.lpszText = const_cast<wchar_t*>(L"");
    SendMessageW(pathTip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    // A path longer than the screen is wide wraps rather than running off it.
    SendMessageW(pathTip, TTM_SETMAXTIPWIDTH, 0, GetSystemMetrics(SM_CXSCREEN) / 2);
}

RECT ThumbRect(HWND slider) {
    RECT thumb = {};
    SendMessageW(slider, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
    return thumb;
}

// How far the thumb reaches beyond the slider's top or bottom edge.
LONG ThumbExcess(HWND slider) {
    RECT client = {};
    GetClientRect(slider, &client);
    const RECT thumb = ThumbRect(slider);
    return std::max(thumb.bottom - client.bottom, client.top - thumb.top);
}

// The slider's own thumb length follows the platform's metrics at the display's scale, which a
// slider of the template's height may not hold: the thumb is shortened until it lies within
// the slider. Its top, below the upper ticks, stays where it is.
void FitSliderThumb(HWND slider) {
    // A thumb fitted at another scale goes back to the slider's own length first.
    const LONG style = GetWindowLongW(slider, GWL_STYLE);
    if (style & TBS_FIXEDLENGTH)
        SetWindowLongW(slider, GWL_STYLE, style & ~TBS_FIXEDLENGTH);
    if (ThumbExcess(slider) <= 0)
        return;
    SetWindowLongW(slider, GWL_STYLE, style | TBS_FIXEDLENGTH);
    RECT client = {};
    GetClientRect(slider, &client);
    constexpr LONG kShortestThumb = 8;
    for (int tries = 0; tries < 4; ++tries) {
        const LONG excess = ThumbExcess(slider);
        const LONG length = static_cast<LONG>(SendMessageW(slider, TBM_GETTHUMBLENGTH, 0, 0));
        if (excess <= 0 || length <= kShortestThumb)
            break;
        SendMessageW(slider, TBM_SETTHUMBLENGTH, std::max(kShortestThumb, length - excess), 0);
        // The slider lays its parts out again as it is sized; until then its thumb rectangle
        // is the old one.
        SendMessageW(slider, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right, client.bottom));
    }
    InvalidateRect(slider, nullptr, TRUE);
}

RECT PlaceInWindow(HWND window, HWND control) {
    RECT place = {};
    GetWindowRect(control, &place);
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&place), 2);
    return place;
}

// A label whose rectangle, rounded to pixels, reaches into the status display would paint its
// background over the display's border: it stops at the border instead.
void KeepLabelsOffTheStatusDisplay(HWND window) {
    const RECT display = PlaceInWindow(window, GetDlgItem(window, IDC_STATUS));
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        wchar_t className[16] = {};
        GetClassNameW(child, className, 16);
        if (lstrcmpiW(className, L"Static") != 0)
            continue;
        const RECT label = PlaceInWindow(window, child);
        RECT overlap = {};
        if (!IntersectRect(&overlap, &label, &display) || label.top >= display.top)
            continue;
        SetWindowPos(child, nullptr, 0, 0, label.right - label.left, display.top - label.top,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

} // namespace

void PrepareWindowControls(HWND window) {
    PreparePathLine(window);
    RefitWindowControls(window);
}

void RefitWindowControls(HWND window) {
    FitSliderThumb(GetDlgItem(window, IDC_LEVEL_SLIDER));
    KeepLabelsOffTheStatusDisplay(window);
}

void ShowParentPath(HWND window, const std::wstring& path) {
    SetDlgItemTextW(window, IDC_PARENT_PATH, path.c_str());
    if (!pathTip || GetParent(pathTip) != window)
        return;
    TOOLINFOW tool = PathTool(window);
    tool.lpszText = const_cast<wchar_t*>(path.c_str());
    SendMessageW(pathTip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
}
