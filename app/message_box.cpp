// Message boxes.
#include "app/message_box.h"

// Blocks the calling thread until dismissed; a null owner leaves windows enabled.
void ShowMessage(HWND owner, const char* text, const char* caption, UINT icon) {
    MessageBoxA(owner, text, caption, MB_OK | icon);
}
