#pragma once
// How the camera codes that Quorbel writes become the choices a camera offers through
// libgphoto2, and how what it reads back becomes a code. Pure functions, no camera needed.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorbel::gphoto {

// The camera's configuration names that can carry a property, in the order they are tried.
// Empty for a property that has none.
std::span<const char* const> settingNames(std::uint32_t property);

// The setting's name as the photographer knows it ("shutter speed"), for messages.
const char* settingTitle(std::uint32_t property);
// How a code reads ("1/40", "F5.6", "ISO 100", ...); a hex number for a code no table holds.
std::string codeText(std::uint32_t property, std::uint32_t code);

// What a camera's choice means, however the camera writes it; empty when it is not such a value.
std::optional<double> parseSeconds(std::string_view text);    // "1/40", "0.025", "0.0250s", "2.5", "30"
std::optional<double> parseFNumber(std::string_view text);    // "f/5.6", "5.6", "F5.6"
std::optional<int> parseIso(std::string_view text);           // "100", "ISO 100"

// The position in `choices` of the camera's value for `code` of `property`, or empty when the
// camera offers none. Shutter speeds and apertures match within a sixth of a stop, the nearest
// winning; the other settings match by name.
std::optional<std::size_t> chooseValue(std::uint32_t property, std::uint32_t code,
                                       const std::vector<std::string>& choices);

// The shooting-mode code for the camera's exposure program ("Manual", "M", "AV", "P", "Sports",
// ...); kModeWithoutText for a mode that has no code of its own.
constexpr std::uint32_t kModeProgram = 2;
constexpr std::uint32_t kModeWithoutText = 8;
std::uint32_t shootingModeCode(std::string_view modeText);

// Where a downloaded file lies on the camera.
enum class Storage {
    Card,       // removable memory: the photographer's card
    Internal,   // the camera's fixed memory
    ReadOnly,   // memory the camera does not let be changed
    None,       // in no storage the camera lists, as pictures held in its working memory are
};
// Whether a file may be deleted from the camera once it is saved: only from the camera's own
// memory, never from a card. `captureTarget` is the camera's "capturetarget" value, if any.
bool deleteAfterDownload(Storage storage, std::string_view captureTarget);

// libgphoto2 results: worth retrying for a while, or a sign that the camera may have gone.
bool isBusy(int result);
bool mayBeDisconnected(int result);

}  // namespace quorbel::gphoto
