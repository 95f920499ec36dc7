#include "camera/FileNames.h"

namespace quorbel {

namespace {

// Bytes in the well-formed UTF-8 character at the start of `s`; 0 when none starts there.
std::size_t utf8CharLength(std::string_view s)
{
    const auto byte = [&s](std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
    const auto in = [](unsigned b, unsigned lo, unsigned hi) { return b >= lo && b <= hi; };
    const unsigned b0 = byte(0);
    if (b0 < 0x80)
        return 1;
    if (in(b0, 0xC2, 0xDF))
        return in(byte(1), 0x80, 0xBF) ? 2 : 0;
    if (in(b0, 0xE0, 0xEF)) {
        const unsigned lo = b0 == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
        const unsigned hi = b0 == 0xED ? 0x9F : 0xBF;  // no surrogates
        return in(byte(1), lo, hi) && in(byte(2), 0x80, 0xBF) ? 3 : 0;
    }
    if (in(b0, 0xF0, 0xF4)) {
        const unsigned lo = b0 == 0xF0 ? 0x90 : 0x80;
        const unsigned hi = b0 == 0xF4 ? 0x8F : 0xBF;  // nothing beyond U+10FFFF
        return in(byte(1), lo, hi) && in(byte(2), 0x80, 0xBF) && in(byte(3), 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

}  // namespace

std::string safeFileName(std::string_view cameraName)
{
    // Only the last path component counts, whichever separator the camera uses.
    const auto slash = cameraName.find_last_of("/\\");
    if (slash != std::string_view::npos)
        cameraName.remove_prefix(slash + 1);

    std::string name;
    name.reserve(cameraName.size());
    // Every byte that is not part of a UTF-8 character becomes "_": the name is then shown, logged
    // and saved as the same text.
    while (!cameraName.empty()) {
        const std::size_t n = utf8CharLength(cameraName);
        const auto u = static_cast<unsigned char>(cameraName.front());
        if (n == 0)
            name.push_back('_');
        else if (n > 1 || (u >= 0x20 && u != 0x7f))
            name.append(cameraName.substr(0, n));
        cameraName.remove_prefix(n == 0 ? 1 : n);
    }
    while (!name.empty() && (name.front() == '.' || name.front() == ' '))
        name.erase(name.begin());  // no hidden files, no "." or ".."
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    if (name.size() > 200) {
        name.erase(0, name.size() - 200);  // keep the extension; leave room for "-N"
        while (!name.empty() && (static_cast<unsigned char>(name.front()) & 0xC0) == 0x80)
            name.erase(name.begin());  // never half a character
    }
    if (name.empty())
        name = "unnamed";
    return name;
}

std::string numberedFileName(const std::string& name, int n)
{
    if (n == 0)
        return name;
    const auto dot = name.rfind('.');
    const std::string suffix = "-" + std::to_string(n);
    if (dot == std::string::npos || dot == 0)
        return name + suffix;
    return name.substr(0, dot) + suffix + name.substr(dot);
}

}  // namespace quorbel
