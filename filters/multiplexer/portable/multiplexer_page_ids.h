/* The Multiplexer page's dialog, title string and control (plain defines: the resource script
   includes this too). */
#pragma once

#define IDD_MULTIPLEXER_PAGE 502
#define IDS_MULTIPLEXER_PAGE_TITLE 51

#define IDC_MUX_MODE 1502
