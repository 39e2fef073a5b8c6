/*
 * Looks at the files named on the command line and puts what is wrong with them into words for the
 * user. The output check resolves the name to a full path and asks the file system about its
 * folder. The input check opens the AVI through Video for Windows, reads the format of its first
 * video stream and compares the compression code with a short list of layouts. The two checks
 * share no state, and both let through what they cannot judge, so false comes only with a message
 * set.
 */
#include "tools/record_host/host_checks.h"

#include <vfw.h>

#include <vector>

namespace {

// The length asked for with -1 counts the terminating zero, which is why one character is popped
// at the end. A failed conversion gives an empty string.
std::string Narrow(const std::wstring& text) {
  if (text.empty()) return std::string();
  int length = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string narrow(length > 0 ? length : 0, '\0');
  if (length > 0) WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, &narrow[0], length, nullptr, nullptr);
  if (!narrow.empty()) narrow.pop_back();
  return narrow;
}

// The first character lands in the lowest byte: 'Y','U','Y','2' gives 0x32595559. Going through
// unsigned char keeps a character above 0x7F from spreading its sign bit over the higher bytes.
constexpr DWORD Fourcc(char a, char b, char c, char d) {
  return static_cast<DWORD>(static_cast<unsigned char>(a)) | static_cast<DWORD>(static_cast<unsigned char>(b)) << 8 |
         static_cast<DWORD>(static_cast<unsigned char>(c)) << 16 | static_cast<DWORD>(static_cast<unsigned char>(d)) << 24;
}

// The layouts the Video Encoder's input pin takes.
constexpr DWORD kTakenLayouts[] = {Fourcc('Y', 'U', 'Y', '2'), Fourcc('U', 'Y', 'V', 'Y'), Fourcc('Y', 'V', '1', '2'),
                                   Fourcc('I', '4', '2', '0'), Fourcc('I', 'Y', 'U', 'V'), Fourcc('N', 'V', '1', '2')};

// "MJPG", or the number when the code is not four printable characters.
std::string FourccText(DWORD code) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>((code >> (8 * i)) & 0xFF);
    if (c < 0x20 || c > 0x7E) {
      char number[16];
      wsprintfA(number, "0x%08lX", static_cast<unsigned long>(code));
      return number;
    }
    text += c;
  }
  return text;
}

const char kWhatIsTaken[] = "tools/record needs uncompressed YUY2, UYVY, YV12 or I420 video";

// The video stream's picture format; empty when the reader gives none.
std::vector<BYTE> ReadVideoFormat(PAVISTREAM stream) {
  LONG size = 0;
  // The call without a buffer only asks for the size; the second one fills the buffer and may
  // lower `size`, so the vector is cut to what was written.
  if (AVIStreamReadFormat(stream, 0, nullptr, &size) != 0 || size <= 0) return {};
  std::vector<BYTE> format(static_cast<size_t>(size));
  if (AVIStreamReadFormat(stream, 0, format.data(), &size) != 0) return {};
  format.resize(static_cast<size_t>(size));
  return format;
}

}  // namespace

bool CheckOutputFolder(const std::wstring& output, std::string* error) {
  wchar_t full[MAX_PATH];
  wchar_t* name = nullptr;
  // A relative name is resolved against the current directory, so a bare "out.mpg" checks that
  // directory. `name` is set to the last component inside `full`: for "C:\rec\out.mpg" the folder
  // becomes "C:\rec\" and then "C:\rec".
  const DWORD length = GetFullPathNameW(output.c_str(), MAX_PATH, full, &name);
  // A name the system cannot resolve is left to the File Writer, which reports it.
  if (length == 0 || length >= MAX_PATH || !name || name == full) return true;
  std::wstring folder(full, name - full);
  // "C:\" keeps its separator; a deeper folder is named without it.
  if (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    *error = "the output folder " + Narrow(folder) + " does not exist";
    return false;
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    *error = "the output cannot be written: " + Narrow(folder) + " is not a folder";
    return false;
  }
  return true;
}

bool CheckInputVideo(const std::wstring& input, std::string* error) {
  AVIFileInit();
  PAVIFILE file = nullptr;
  bool usable = true;
  if (AVIFileOpenW(&file, input.c_str(), OF_READ | OF_SHARE_DENY_NONE, nullptr) == 0) {
    PAVISTREAM stream = nullptr;
    if (AVIFileGetStream(file, &stream, streamtypeVIDEO, 0) != 0) {
      *error = "the input AVI has no video stream";
      usable = false;
    } else {
      const std::vector<BYTE> format = ReadVideoFormat(stream);
      // A format too short for the header is not judged, and the input passes.
      if (format.size() >= sizeof(BITMAPINFOHEADER)) {
        BITMAPINFOHEADER header;
        memcpy(&header, format.data(), sizeof header);
        const DWORD code = header.biCompression;
        bool taken = false;
        for (DWORD layout : kTakenLayouts) taken = taken || code == layout;
        // The uncompressed RGB codes are told apart first so that the message can give the bit
        // depth instead of calling the stream compressed.
        if (code == BI_RGB || code == BI_BITFIELDS) {
          *error = "the input's video stream is RGB (" + std::to_string(header.biBitCount) +
                   " bits per pixel); " + kWhatIsTaken;
          usable = false;
        } else if (!taken) {
          *error = "the input's video stream is compressed (" + FourccText(code) + "); " + kWhatIsTaken;
          usable = false;
        }
      }
      // Released in the reverse order of opening: stream, file, then the library.
      AVIStreamRelease(stream);
    }
    AVIFileRelease(file);
  }
  AVIFileExit();
  return usable;
}
