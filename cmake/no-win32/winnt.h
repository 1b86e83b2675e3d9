// The portable archiver core (zip/, deflate/, command/, common/) builds on any platform: a
// Win32 header there is a mistake, and this stand-in for it stops the build.
#error "the portable archiver core includes no Win32 header; platform code goes in archivers/windows/"
