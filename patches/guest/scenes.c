/* What the scripted scenes share: the camera targets and the player's camera easing toward them. */
#include "scenes.h"

/* The targets' addresses, eye x, y, z then look-at x, y, z, as the game lays them out. */
static const u32 camera_targets[6] = {0x80177978u, 0x80177980u, 0x80177988u,
                                      0x801779A0u, 0x801779B8u, 0x801779C0u};

static f32 target_value(const CameraTargets* targets, u32 n) {
    return n < 3 ? targets->eye[n] : targets->look_at[n - 3];
}

void scene_set_camera_targets(const CameraTargets* targets) {
    for (u32 n = 0; n < 6; n++) {
        store_f32(camera_targets[n], target_value(targets, n));
    }
}

u32 scene_target(u32 n) {
    return camera_targets[n];
}

void scene_set_player_camera(u32 player, const CameraTargets* targets) {
    for (u32 n = 0; n < 6; n++) {
        store_f32(player + PLAYER_CAMERA + 4 * n, target_value(targets, n));
    }
}

void scene_follow_camera(u32 player, f32 fraction, f32 largest, f32 bob) {
    for (u32 n = 0; n < 6; n++) {
        f32 target = load_f32(camera_targets[n]);
        if (n == 1) {
            target += bob;
        } else if (n == 4) {
            target -= bob;
        }
        approach(player + PLAYER_CAMERA + 4 * n, target, fraction, largest, 0.0f);
    }
}

void scene_fill_colour(s32 value) {
    for (u32 n = 0; n < 3; n++) {
        store_s32(FILL_COLOUR + (n == 0 ? 0 : 4 + 4 * n), value);
    }
}
