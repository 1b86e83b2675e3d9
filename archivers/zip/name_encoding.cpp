// The names of entries as an archive stores them.
#include "archivers/zip/name_encoding.h"

namespace {

bool IsAscii(std::wstring_view text) {
    for (wchar_t c : text)
        if (c >= 0x80)
            return false;
    return true;
}

} // namespace

EncodedName EncodeEntryName(std::wstring_view name) {
    EncodedName encoded;
    if (IsAscii(name)) {
        encoded.stored = ToUtf8(name);
        return encoded;
    }
    encoded.utf8Name = ToUtf8(name);
    if (ToCodePage932(name, encoded.stored))
        return encoded;
    // This replaces whatever the failed conversion left in `stored`. The name field is now UTF-8
    // itself, so `utf8Name` is emptied: a Unicode Path field would only repeat it.
    encoded.stored = encoded.utf8Name;
    encoded.utf8 = true;
    encoded.utf8Name.clear();
    return encoded;
}
