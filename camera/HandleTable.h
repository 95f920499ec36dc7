#pragma once
// The objects behind a back-end's handles. Handles are numbers that are never reused, so a stale
// handle is recognised, never mistaken for a newer object that happens to live at the same address.

#include "camera/CameraSdk.h"

#include <cstdint>
#include <unordered_map>
#include <utility>

namespace quorbel {

// Object has a `kind` member; each back-end starts its handles at its own `first`, so a handle
// of one back-end is never taken for one of another.
template <class Object, std::uintptr_t first>
struct HandleTable {
    std::unordered_map<CameraRef, Object> objects;
    std::uintptr_t nextHandle = first;

    CameraRef add(Object object)
    {
        const auto handle = reinterpret_cast<CameraRef>(nextHandle);
        nextHandle += 0x10;
        objects.emplace(handle, std::move(object));
        return handle;
    }

    // The object behind `handle` when it is of the given kind; null otherwise.
    Object* find(CameraRef handle, decltype(Object::kind) kind)
    {
        const auto it = objects.find(handle);
        return it != objects.end() && it->second.kind == kind ? &it->second : nullptr;
    }
};

}  // namespace quorbel
