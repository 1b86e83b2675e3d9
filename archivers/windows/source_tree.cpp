// Walking the source tree with FindFirstFileExW, one folder at a time, on an explicit stack
// (the caller's thread may have a small stack, and trees can be deep).
#include "archivers/windows/source_tree.h"

#include "archivers/common/archiver_texts.h"
#include "archivers/windows/file_paths.h"
#include "archivers/windows/handles.h"
#include "archivers/zip/name_encoding.h"
#include "archivers/command/name_mask.h"

#include <algorithm>

namespace {

// Lists a tree depth first, keeping one Folder on a stack for each level between the base and the
// folder being read. ReadFolder takes in a folder's whole listing and sorts it, so no search
// handle stays open while the walk goes deeper. The main loop takes the next child of the top
// folder, records it if the request wants it, and pushes it when it is a folder to enter. A folder
// that runs out of children is popped, and its parent goes on where it stopped.
struct Child {
    std::wstring name;
    std::wstring key; // for sorting
    DWORD attributes;
    FILETIME lastWrite;
    FILETIME lastAccess;
    FILETIME creation;
    uint64_t size;
};

// Which folder a path really is, links and different spellings notwithstanding.
struct FolderIdentity {
    // Stays false when the folder could not be opened or queried. Such an identity equals nothing,
    // not even another unknown one, so a folder is never skipped merely because it could not be
    // identified.
    bool known = false;
    DWORD volume = 0;
    DWORD indexHigh = 0;
    DWORD indexLow = 0;

    bool operator==(const FolderIdentity& other) const {
        return known && other.known && volume == other.volume && indexHigh == other.indexHigh &&
               indexLow == other.indexLow;
    }
};

struct Folder {
    std::wstring relativePath;
    FolderIdentity identity;
    std::vector<Child> children;
    // Index of the child to take next; it keeps the place while subfolders are walked.
    size_t next = 0;
};

FolderIdentity IdentifyFolder(const std::wstring& fullPath) {
    FolderIdentity identity;
    FileHandle folder(CreateFileW(ExtendedPath(fullPath).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION information;
    if (folder.IsOpen() && GetFileInformationByHandle(folder.Get(), &information)) {
        // A file system that numbers no file gives every folder the index 0: such identities
        // tell nothing, and taken as equal they would leave every folder below the base out.
        identity.known = information.nFileIndexHigh != 0 || information.nFileIndexLow != 0;
        identity.volume = information.dwVolumeSerialNumber;
        identity.indexHigh = information.nFileIndexHigh;
        identity.indexLow = information.nFileIndexLow;
    }
    return identity;
}

bool IsDotEntry(const wchar_t* name) {
    return name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0));
}

bool ReadFolder(const std::wstring& fullPath, std::vector<Child>& children, Failure& failure) {
    children.clear();
    WIN32_FIND_DATAW data;
    FindHandle search(FindFirstFileExW(ExtendedPath(JoinPath(fullPath, L"*")).c_str(),
                                       FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                       FIND_FIRST_EX_LARGE_FETCH));
    if (!search.IsOpen()) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) // a drive root with nothing on it
            return true;
        return failure.Set(kResultSourceUnreadable, fullPath, kTextCannotListFolder, error);
    }
    do {
        // "." and ".." would lead the walk back into this folder or its parent. In a do-while
        // loop, continue still runs the condition, so the search moves on.
        if (IsDotEntry(data.cFileName))
            continue;
        Child child;
        child.name = data.cFileName;
        child.key = CaseFoldedKey(child.name);
        child.attributes = data.dwFileAttributes;
        child.lastWrite = data.ftLastWriteTime;
        child.lastAccess = data.ftLastAccessTime;
        child.creation = data.ftCreationTime;
        child.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        children.push_back(std::move(child));
    } while (FindNextFileW(search.Get(), &data));
    // Read at once, before another call can replace it: the loop ends the same way at the end of
    // the listing and on an error, and only this code tells them apart.
    DWORD error = GetLastError();
    if (error != ERROR_NO_MORE_FILES)
        return failure.Set(kResultSourceUnreadable, fullPath, kTextCannotListFolder, error);

    std::sort(children.begin(), children.end(), [](const Child& a, const Child& b) {
        // The exact name settles equal keys: in a case-sensitive folder "A" and "a" share a key,
        // and the order must still be the same on each run.
        return a.key != b.key ? a.key < b.key : a.name < b.name;
    });
    return true;
}

SourceEntry EntryOf(const Child& child, std::wstring relativePath) {
    SourceEntry entry;
    entry.relativePath = std::move(relativePath);
    entry.isDirectory = (child.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entry.attributes = child.attributes;
    entry.lastWrite = child.lastWrite;
    entry.lastAccess = child.lastAccess;
    entry.creation = child.creation;
    entry.size = entry.isDirectory ? 0 : child.size;
    return entry;
}

} // namespace

bool ListSourceTree(const std::wstring& base, const ArchiveRequest& request,
                    const std::wstring& excludedPath, std::vector<SourceEntry>& entries,
                    Failure& failure) {
    entries.clear();
    std::vector<Folder> path(1);
    if (!ReadFolder(base, path[0].children, failure))
        return false;
    // The base is identified only once a folder below it is to be entered: a folder of files
    // alone needs no identity, and asking for one asks the volume too.
    bool baseIdentified = false;

    while (!path.empty()) {
        Folder& folder = path.back();
        if (folder.next == folder.children.size()) {
            path.pop_back();
            continue;
        }
        const Child child = folder.children[folder.next++];
        std::wstring relativePath =
            folder.relativePath.empty() ? child.name : folder.relativePath + L'\\' + child.name;
        std::wstring fullPath = JoinPath(base, relativePath);

        if (!(child.attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            if (MatchesAnyMask(request.masks, child.name) && !SamePath(fullPath, excludedPath))
                entries.push_back(EntryOf(child, relativePath));
            continue;
        }
        if (!request.recurse)
            continue;
        if (request.writeDirectories && MatchesAnyMask(request.masks, child.name))
            entries.push_back(EntryOf(child, relativePath));
        if (child.attributes & FILE_ATTRIBUTE_REPARSE_POINT)
            continue;
        if (!baseIdentified) {
            path[0].identity = IdentifyFolder(base);
            baseIdentified = true;
        }
        Folder next;
        next.identity = IdentifyFolder(fullPath);
        bool onPath = std::any_of(path.begin(), path.end(), [&](const Folder& above) {
            return above.identity == next.identity;
        });
        if (onPath)
            continue;
        if (!ReadFolder(fullPath, next.children, failure))
            return false;
        next.relativePath = std::move(relativePath);
        path.push_back(std::move(next));
    }
    entries.shrink_to_fit(); // held through the whole update
    return true;
}
