#pragma once
// The keyboard layout's character for a virtual key (MapVirtualKeyW with MAPVK_VK_TO_CHAR). Linux
// has no Windows virtual keys, so the layer keeps the layouts as tables: the US layout is built in,
// and another layout can be made current for the whole process.

#include <cstdint>

namespace oslayer {

constexpr unsigned MAPVK_VK_TO_VSC = 0;
constexpr unsigned MAPVK_VSC_TO_VK = 1;
constexpr unsigned MAPVK_VK_TO_CHAR = 2;

// One layout: the unshifted character of each virtual key (letters in upper case, as Windows
// reports them), 0 where the key types no character.
struct KeyboardLayout {
    char16_t characters[256];
};

// The layer's layout handle.
using HKL = const KeyboardLayout*;

// The built-in US layout.
HKL UsKeyboardLayout();

// Makes `layout` the current layout of the process (null brings back the US layout); returns the
// layout that was current.
HKL ActivateKeyboardLayout(HKL layout);

// MAPVK_VK_TO_CHAR: the current layout's character for virtual key `code`, 0 when it has none or
// the code is out of range. Other map types are not offered and give 0.
unsigned MapVirtualKeyW(unsigned code, unsigned mapType);

} // namespace oslayer
