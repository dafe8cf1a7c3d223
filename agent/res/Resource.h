#pragma once

namespace ovt::res {

// Commands of the agent's main window; the tray menu shows them.
inline constexpr int ID_SHOW_HELP = 32771;
inline constexpr int ID_RUN_BROWSER = 32773;
inline constexpr int ID_SETTINGS = 32774;
inline constexpr int ID_UPDATE_NOW = 32775;
inline constexpr int ID_EXIT_AGENT = 32776;

// Windows, menus, icons and strings.
inline constexpr unsigned IDD_PROGRESS = 102;
inline constexpr unsigned IDS_UPDATING = 103;
inline constexpr unsigned IDS_SOCKETS_INIT_FAILED = 104;
inline constexpr unsigned IDR_MAINFRAME = 128;
inline constexpr unsigned IDR_TRAYMENU = 130; ///< the tray icon's id, icon, tip string (absent) and menu
inline constexpr unsigned IDD_SETTINGS = 130;
inline constexpr unsigned IDB_SETTINGS_LOGO = 131;
inline constexpr unsigned IDD_HELP = 133;
inline constexpr unsigned AFX_IDS_APP_TITLE = 57344;
inline constexpr unsigned AFX_IDP_PARSE_INT = 61712;
inline constexpr unsigned AFX_IDP_PARSE_INT_RANGE = 61714;

} // namespace ovt::res
