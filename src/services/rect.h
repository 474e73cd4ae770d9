// Screen rectangles: the boxes that zooms grow from and shrink to.
#pragma once
#include <cstdint>

namespace kivo {

// Left column, top row, right column, bottom row, corners included. A left
// column of NO_RECT means no rectangle; `top` then holds the wipe direction.
struct Rect {
    uint8_t left = 0;
    uint8_t top = 0;
    uint8_t right = 0;
    uint8_t bottom = 0;
};
constexpr uint8_t NO_RECT = 0xFF;
constexpr uint8_t WIPE_NONE = 0x00;
constexpr uint8_t WIPE_LEFT_TO_RIGHT = 0x01;
constexpr uint8_t WIPE_RIGHT_TO_LEFT = 0xFF;

}  // namespace kivo
