#include "camera/FileNames.h"

namespace quorbel {

std::string safeFileName(std::string_view cameraName)
{
    // Only the last path component counts, whichever separator the camera uses.
    const auto slash = cameraName.find_last_of("/\\");
    if (slash != std::string_view::npos)
        cameraName.remove_prefix(slash + 1);

    std::string name;
    name.reserve(cameraName.size());
    for (const char c : cameraName) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f)
            continue;
        name.push_back(c);
    }
    while (!name.empty() && (name.front() == '.' || name.front() == ' '))
        name.erase(name.begin());  // no hidden files, no "." or ".."
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    if (name.size() > 200)
        name.erase(0, name.size() - 200);  // keep the extension; leave room for "-N"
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
