/* The Audio Encoder page's dialog, title string and controls (plain defines: the resource
   script includes this too). */
#pragma once

#define IDD_AUDIO_ENCODER_PAGE 802
#define IDS_AUDIO_ENCODER_PAGE_TITLE 80

#define IDC_AE_BITRATE_ENABLED 1810
#define IDC_AE_BITRATE 1815
#define IDC_AE_BITRATE_TEXT 1816
#define IDC_AE_FORMAT 1817
#define IDC_AE_CHANNELS 1818
#define IDC_AE_SAMPLE_RATE 1819
