/* The camera's continuity from one game frame to the next: each point is predicted from where it
   was and how it last moved, and a camera whose points land far from their predictions, or move
   very differently from each other, cut to a new shot. */
#include "drawing.h"

#define MOTION_EXCUSED 0x80178480u
#define STATE_EXCUSING_MOTION 9
#define WIDE_LIMITS_STAGE 5

typedef struct {
    f32 last_eye[3];
    f32 last_look_at[3];
    f32 eye_step[3];
    f32 look_at_step[3];
} CameraHistory;

static CameraHistory history;

void patch_vec3_sub(u32 a, u32 b, u32 out) {
    for (u32 i = 0; i < 3; i++) {
        store_f32(out + 4 * i, load_f32(a + 4 * i) - load_f32(b + 4 * i));
    }
}

void patch_vec3_add(u32 a, u32 b, u32 out) {
    for (u32 i = 0; i < 3; i++) {
        store_f32(out + 4 * i, load_f32(a + 4 * i) + load_f32(b + 4 * i));
    }
}

f32 patch_vec3_distance(u32 a, u32 b) {
    f32 dx = load_f32(a) - load_f32(b);
    f32 dy = load_f32(a + 4) - load_f32(b + 4);
    f32 dz = load_f32(a + 8) - load_f32(b + 8);
    return zorvek_sqrtf(dy * dy + dx * dx + dz * dz);
}

/* The distance of `point` from where `last` and the step `step` predict it. */
static f32 prediction_error(u32 point, const f32* last, const f32* step) {
    f32 predicted[3];
    patch_vec3_add(GUEST_ADDRESS(last), GUEST_ADDRESS(step), GUEST_ADDRESS(predicted));
    return patch_vec3_distance(point, GUEST_ADDRESS(predicted));
}

static u32 moved_moderately(f32 velocity, f32 look_at_error, f32 eye_error) {
    if (load_s32(STAGE) == WIDE_LIMITS_STAGE) {
        return velocity <= 100.0f && look_at_error <= 500.0f && eye_error <= 500.0f;
    }
    return velocity <= 200.0f && look_at_error <= 150.0f && eye_error <= 300.0f;
}

u32 patch_camera_continuous(u32 eye, u32 look_at) {
    f32 old_eye_step[3], old_look_at_step[3];
    for (u32 i = 0; i < 3; i++) {
        old_eye_step[i] = history.eye_step[i];
        old_look_at_step[i] = history.look_at_step[i];
    }
    patch_vec3_sub(eye, GUEST_ADDRESS(history.last_eye), GUEST_ADDRESS(history.eye_step));
    patch_vec3_sub(look_at, GUEST_ADDRESS(history.last_look_at), GUEST_ADDRESS(history.look_at_step));
    f32 eye_error = prediction_error(eye, history.last_eye, old_eye_step);
    f32 look_at_error = prediction_error(look_at, history.last_look_at, old_look_at_step);
    f32 velocity = patch_vec3_distance(GUEST_ADDRESS(history.look_at_step), GUEST_ADDRESS(history.eye_step));
    for (u32 i = 0; i < 3; i++) {
        history.last_eye[i] = load_f32(eye + 4 * i);
        history.last_look_at[i] = load_f32(look_at + 4 * i);
    }
    if ((velocity <= 3.0f && eye_error <= 100.0f && look_at_error <= 100.0f) ||
        (look_at_error <= 20.0f && eye_error <= 300.0f) || (eye_error <= 20.0f && look_at_error <= 300.0f) ||
        load_s32(load_u32(PLAYER_RECORDS) + 0x1C8) == STATE_EXCUSING_MOTION || load_s32(MOTION_EXCUSED) > 0 ||
        moved_moderately(velocity, look_at_error, eye_error)) {
        return 1;
    }
    /* The next frame then expects a camera at rest where this one put it. */
    for (u32 i = 0; i < 3; i++) {
        history.eye_step[i] = 0.0f;
        history.look_at_step[i] = 0.0f;
    }
    zorvek_printf("velocity_diff: %f\n at_dist: %f\n eye_dist: %f\n", (double)velocity, (double)look_at_error,
                  (double)eye_error);
    return 0;
}
