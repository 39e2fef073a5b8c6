/* The Video Scaler page's dialog, title string and controls (plain defines: the resource script
   includes this too). */
#pragma once

#define IDD_VIDEO_SCALER_PAGE 556
#define IDS_VIDEO_SCALER_PAGE_TITLE 67

#define IDC_SCALER_WIDTH 1578
#define IDC_SCALER_HEIGHT 1579
