#pragma once
// Naming of downloaded pictures. A camera's file name is outside input: only a plain name that
// stays in the working directory is ever used, and an existing file is never overwritten.

#include <string>
#include <string_view>

namespace quorbel {

// A plain file name made from the camera's name: no directory parts, no control characters,
// not "." or "..", not hidden, valid UTF-8 (each stray byte becomes "_"). Falls back to
// "unnamed" when nothing usable is left.
std::string safeFileName(std::string_view cameraName);

// The n-th alternative for a name that is taken: n 0 gives the name itself, 1 gives
// "IMG_0001-1.JPG", 2 "IMG_0001-2.JPG", and so on.
std::string numberedFileName(const std::string& name, int n);

}  // namespace quorbel
