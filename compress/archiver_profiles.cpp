// The fixed table of archiver profiles.
#include "compress/archiver_profiles.h"

#include "app/texts.h"

const ArchiverProfile kArchiverProfiles[kArchiverProfileCount] = {
    {kLabelZipProfile, "zip32j.dll", "Zip"},
    {kLabelSevenZipProfile, "7-zip32.dll", "SevenZip"},
};
