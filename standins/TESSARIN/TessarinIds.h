// Resource ids of the stand-in host program.
#pragma once
#define IDS_LINKS_SKIP 101    // gate argument 2: an item left out of the Links menu
#define IDS_LINKS_TOP 102     // gate argument 3: the top-level menu that holds the Links entry
#define IDS_LINKS_ENTRY 103   // gate argument 4: the Links entry
#define IDM_MAIN 200
#define IDM_EXIT 201
#define IDM_NO_LINKS 202
#define IDM_LINK_PREFS 203     // the Links menu's preferences entry
#define IDM_FLEETLINK 204      // its FleetLink entry
#define IDM_FIRST_LINK 40000   // first menu id of the link items' entries
