// Checks of the command line's files before the graph is built, so that the user is told what
// is wrong with them rather than which connection of the graph failed because of it.
#pragma once
#include <windows.h>

#include <string>

// False, with the message, when the output file's folder does not exist or is not a folder.
bool CheckOutputFolder(const std::wstring& output, std::string* error);
// False, with the message, when the input AVI holds no video stream or one the Video Encoder
// does not take (compressed or RGB). A file the platform's AVI reader cannot open passes: the
// input graph then says why it cannot use it.
bool CheckInputVideo(const std::wstring& input, std::string* error);
