// The archive of a target whose name code page 932 cannot hold. The archiver takes an 8-bit
// command line, which cannot name "<exact name>.zip", so it is called with a stand-in name
// that the code page can hold, and the archive is then put in place under its exact name.
// Whenever the process or the machine stops, the archive under its exact name is the old one
// or the new one; what may be left is a stand-in, which the next run removes.
#pragma once

#include <string>

#include "compress/directory_identity.h"

// The name to give the archiver for the target `exactName`, without ".zip": "~foldcrate-",
// sixteen hex digits of the name in upper case, and a dot. The archive of a folder with that
// name would be the archive of a folder whose name ends in a dot, which is never compressed,
// so no archive of a run ever has it.
std::string StandInName(const std::wstring& exactName);

// Whether `fileName` has the form of a stand-in's file name, "<StandInName>.zip".
bool IsStandInFileName(const std::wstring& fileName);

// Removes the stand-ins left in the folder of exact path `exactParent` by a run that was
// killed or lost its machine before it could put them in place. Nothing else is touched.
void RemoveLeftoverStandIns(const std::wstring& exactParent);

// One target's stand-in, from before the archiver call until the archive is in place. A
// stand-in that Prepare made ready and that was not put in place is removed when this ends;
// the archive keeps what it held.
class StandInArchive {
public:
    StandInArchive(const std::wstring& exactParent, const std::wstring& exactName);
    ~StandInArchive();
    StandInArchive(const StandInArchive&) = delete;
    StandInArchive& operator=(const StandInArchive&) = delete;

    // Makes the stand-in ready for the archiver: nothing there while the archive does not
    // exist yet, otherwise the archive's own file under the stand-in name (a second link to
    // it, or a copy where the file system has no links), so that the archiver updates it.
    // False, with the reason to show, when it cannot.
    bool Prepare(std::string& reason);
    // After the archiver has reported success: puts what it wrote in place of the archive in
    // one step, the old archive replaced only if it is still the one the stand-in was made
    // of. False, with the reason to show, when the archive is left as it was.
    bool PutInPlace(std::string& reason);

private:
    std::wstring archive;
    std::wstring standIn;
    bool existed = false;
    DirectoryIdentity existing;
    bool claimed = false; // the stand-in's name is this target's, once Prepare cleared it
    bool placed = false;
};
