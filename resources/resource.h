// Resource and control ids of VelmorManager.exe. Plain definitions only: the
// resource compiler reads this file, and so does the portable dialog logic.
#pragma once

// The program's title, UTF-8 as this file is: the main window's caption.
#define VELMOR_PROGRAM_TITLE "Sorelポータブルマネージャ"

// Dialog templates, strings, icon and menu.
#define IDD_MAIN_WINDOW                 102
#define IDS_SOCKETS_INIT_FAILED         103
#define IDS_PROGRAM_FOLDER_NOT_WRITABLE 104
#define IDR_MAINFRAME                   128
#define IDD_SETTINGS                    130
#define IDR_TRAY_MENU                   135

// Main window (template 102).
#define IDC_SETTINGS_BUTTON 1030
#define IDC_HISTORY_LIST    1031

// Settings dialog (template 130). The link-folder rows are numbered by the
// order in which they appear, not by their ids.
#define IDC_LINK_FOLDER_1        1022
#define IDC_LINK_FOLDER_2        1011
#define IDC_LINK_FOLDER_3        1012
#define IDC_BROWSE_LINK_FOLDER_1 1023
#define IDC_BROWSE_LINK_FOLDER_2 1024
#define IDC_BROWSE_LINK_FOLDER_3 1002
#define IDC_CLEAR_LINK_FOLDER_1  1025
#define IDC_CLEAR_LINK_FOLDER_2  1026
#define IDC_CLEAR_LINK_FOLDER_3  1003
#define IDC_PASSWORD             1027
#define IDC_PORT                 1028
#define IDC_ADDRESS              1029
#define IDC_PASSWORD_CONFIRM     1030
#define IDC_AUTO_START           1032
#define IDC_ACQUIRE_LINK_FOLDERS 1033

// Tray menu (menu 135).
#define ID_TRAY_EXIT     32775
#define ID_TRAY_SETTINGS 32777

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
