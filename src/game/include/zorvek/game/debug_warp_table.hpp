// The debug menu's fixed catalogue of warp destinations: 9 areas of 100 scenes with 425 entrances
// in all, in the order the menu lists them. The scene ids are the game's and fixed (even, unique,
// below 256, so a warp request carries scene_id / 2 in its top seven bits); the names only label
// the lists and are made from the numbers at compile time.
#pragma once

#include "zorvek/game/host_functions.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace merva64 {

namespace warp_names {

// Texts of one prefix and a number each, in a fixed room per text.
template <size_t Count>
struct NumberedTexts {
    static constexpr size_t room = 16;
    std::array<char, Count * room> chars{};
    std::array<uint8_t, Count> lengths{};
};

// Text i is the prefix and first + i * step, in decimal or as two upper-case hexadecimal digits.
template <size_t Count>
constexpr NumberedTexts<Count> numbered_texts(std::string_view prefix, uint32_t first, uint32_t step,
                                              bool hexadecimal) {
    NumberedTexts<Count> texts;
    for (size_t i = 0; i < Count; ++i) {
        char* text = texts.chars.data() + i * texts.room;
        size_t length = 0;
        for (char c : prefix)
            text[length++] = c;
        const uint32_t number = first + uint32_t(i) * step;
        if (hexadecimal) {
            constexpr std::string_view digits = "0123456789ABCDEF";
            text[length++] = digits[(number >> 4) & 0xF];
            text[length++] = digits[number & 0xF];
        } else {
            char reversed[10];
            size_t count = 0;
            for (uint32_t rest = number; count == 0 || rest != 0; rest /= 10)
                reversed[count++] = char('0' + rest % 10);
            while (count > 0)
                text[length++] = reversed[--count];
        }
        texts.lengths[i] = uint8_t(length);
    }
    return texts;
}

template <size_t Count>
constexpr std::array<std::string_view, Count> views_of(const NumberedTexts<Count>& texts) {
    std::array<std::string_view, Count> views;
    for (size_t i = 0; i < Count; ++i)
        views[i] = std::string_view(texts.chars.data() + i * texts.room, texts.lengths[i]);
    return views;
}

inline constexpr size_t max_entrances = 17;
inline constexpr size_t scene_id_slots = 110; // the even ids 0 to 218
inline constexpr auto area_texts = numbered_texts<9>("Area ", 0, 1, false);
inline constexpr auto scene_texts = numbered_texts<scene_id_slots>("Scene 0x", 0, 2, true);
inline constexpr auto entrance_texts = numbered_texts<max_entrances>("Entrance ", 0, 1, false);
inline constexpr auto area_names = views_of(area_texts);
inline constexpr auto scene_names = views_of(scene_texts);
inline constexpr auto entrance_names = views_of(entrance_texts);

// The scene of the id with its first `entrances` entrance names.
constexpr WarpScene scene(uint16_t scene_id, size_t entrances) {
    return {scene_id, scene_names[scene_id / 2],
            std::span<const std::string_view>(entrance_names).first(entrances)};
}

// Each scene: its id and its number of entrances.
inline constexpr WarpScene area_0[] = {
    scene(0, 2),    scene(8, 1),    scene(14, 4),  scene(36, 1),   scene(40, 2),
    scene(44, 2),   scene(54, 2),   scene(58, 2),  scene(86, 1),   scene(98, 2),
    scene(108, 1),  scene(162, 1),  scene(188, 6), scene(192, 7),  scene(202, 2),
    scene(210, 12), scene(212, 10), scene(214, 8), scene(216, 11), scene(218, 2),
};
inline constexpr WarpScene area_1[] = {
    scene(12, 11), scene(4, 1),   scene(48, 3),   scene(56, 1),  scene(66, 1),  scene(72, 1),  scene(80, 11),
    scene(118, 4), scene(122, 3), scene(132, 11), scene(134, 5), scene(158, 2), scene(168, 3), scene(194, 1),
};
inline constexpr WarpScene area_2[] = {
    scene(50, 2),  scene(60, 2),  scene(82, 1),  scene(94, 4),  scene(116, 1),
    scene(130, 1), scene(138, 5), scene(148, 5), scene(150, 2), scene(154, 9),
    scene(174, 9), scene(178, 4), scene(180, 3), scene(182, 3), scene(208, 3),
};
inline constexpr WarpScene area_3[] = {
    scene(34, 14), scene(64, 12),  scene(68, 2),   scene(74, 1),  scene(88, 1),
    scene(96, 9),  scene(104, 14), scene(106, 10), scene(112, 7), scene(114, 1),
    scene(140, 2), scene(142, 4),  scene(146, 7),  scene(184, 2), scene(190, 1),
};
inline constexpr WarpScene area_4[] = {
    scene(32, 15), scene(10, 2),  scene(52, 7),  scene(38, 2),  scene(42, 2),  scene(90, 2),
    scene(102, 2), scene(128, 6), scene(144, 2), scene(152, 1), scene(156, 3), scene(160, 3),
    scene(164, 1), scene(166, 1), scene(170, 4), scene(172, 2), scene(186, 1),
};
inline constexpr WarpScene area_5[] = {scene(76, 3), scene(84, 15)};
inline constexpr WarpScene area_6[] = {scene(6, 2),   scene(62, 7),  scene(100, 12),
                                       scene(124, 2), scene(126, 2), scene(206, 6)};
inline constexpr WarpScene area_7[] = {scene(2, 1),   scene(78, 1),  scene(120, 1),
                                       scene(136, 2), scene(198, 1), scene(200, 1)};
inline constexpr WarpScene area_8[] = {scene(20, 17), scene(46, 5), scene(70, 10), scene(196, 2),
                                       scene(204, 1)};

inline constexpr WarpArea areas[] = {
    {area_names[0], area_0}, {area_names[1], area_1}, {area_names[2], area_2},
    {area_names[3], area_3}, {area_names[4], area_4}, {area_names[5], area_5},
    {area_names[6], area_6}, {area_names[7], area_7}, {area_names[8], area_8},
};

} // namespace warp_names

inline constexpr std::span<const WarpArea> debug_warp_table = warp_names::areas;

} // namespace merva64
