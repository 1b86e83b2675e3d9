# The portable core of the archivers: the ZIP format, the deflate side and the command lines.
# It includes no Win32 header, and the build says so: a stand-in windows.h that stops the
# compiler comes first on its include path. Its conversions of names (zip/code_pages.h) are
# linked in from windows/code_pages.cpp (archiver_code_pages) in the DLLs, from iconv in
# tests/native.
set(ARCHIVER_PORTABLE_DIR ${CMAKE_CURRENT_LIST_DIR})
get_filename_component(ARCHIVER_SOURCE_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
set(ARCHIVER_PORTABLE_SOURCES
    ${ARCHIVER_PORTABLE_DIR}/command/command_line.cpp
    ${ARCHIVER_PORTABLE_DIR}/command/name_mask.cpp
    ${ARCHIVER_PORTABLE_DIR}/deflate/deflate_engine.cpp
    ${ARCHIVER_PORTABLE_DIR}/deflate/deflate_joining.cpp
    ${ARCHIVER_PORTABLE_DIR}/deflate/deflate_repacking.cpp
    ${ARCHIVER_PORTABLE_DIR}/deflate/entry_check.cpp
    ${ARCHIVER_PORTABLE_DIR}/deflate/incompressible.cpp
    ${ARCHIVER_PORTABLE_DIR}/zip/archive_output.cpp
    ${ARCHIVER_PORTABLE_DIR}/zip/existing_archive.cpp
    ${ARCHIVER_PORTABLE_DIR}/zip/name_encoding.cpp
    ${ARCHIVER_PORTABLE_DIR}/zip/zip_records.cpp
)

function(archiver_portable_settings target)
    target_include_directories(${target} BEFORE PRIVATE ${ARCHIVER_SOURCE_ROOT}/cmake/no-win32)
    target_include_directories(${target} PUBLIC ${ARCHIVER_SOURCE_ROOT})
endfunction()
