// Resource numbers of the main window and the program icon.
#pragma once

#define IDI_FOLDCRATE 5
#define IDD_MAIN 9

#define IDC_COMPRESS 1002
#define IDC_LEVEL_SLIDER 1004
#define IDC_LEVEL_VALUE 1005
#define IDC_SELECT_PARENT 1006
#define IDC_PARENT_PATH 1007
#define IDC_STATUS 1008
#define IDC_FORMAT_LIST 1012

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
