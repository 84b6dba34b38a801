// Choosing the face file of a GDI font: the usual Japanese face names map to Debian's IPA
// faces; every other name, and an empty one, goes to fontconfig with the language of the
// character set. Internal to platform/gdi.
#pragma once

#include <string>

#include "platform/win/win_types.h"

struct GdiFaceFile {
  std::string path;
  int index = 0;
};

// The face name as GDI compares it: CP932 bytes brought to UTF-16, full-width ASCII made
// half-width, spaces (half- and full-width) dropped, a-z upper-cased.
std::u16string GdiNormalizeFaceName(const char* face);
// The IPA family that stands for a usual Japanese face name (normalised), or null.
const char* GdiMappedFamily(const std::u16string& normalizedFace);
// The fontconfig language of a GDI character set ("ja" for DEFAULT_CHARSET on this
// Japanese system).
const char* GdiCharSetLanguage(int charSet);
// The code page of a GDI character set; 0 for ANSI_CHARSET (codes are Latin-1).
UINT GdiCharSetCodePage(int charSet);
// Finds the file for a request; false when no face at all is installed.
bool GdiFindFaceFile(const char* face, int charSet, int weight, bool italic, int pitchAndFamily,
                     GdiFaceFile* out);
