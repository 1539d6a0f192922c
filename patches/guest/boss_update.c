/* The section-3 boss's update, a frame at a time: its stage timeline, a head that turns to the
   player, a body moving toward each state's targets, hits on the head's and the body's health, the
   attack and defeat phases with their poses, and its hitboxes. It poses its skeleton through the
   grouping skeleton draw with itself as the draw's data, so its limbs are followed between frames. */
#include "drawing.h"

#define STAGE_FRAME_COUNTER 0x801613A0u
#define STAGE_MUSIC 0x800C9E90u
#define ESCORT_WORD 0x801778B8u
#define PRESSED_BUTTONS 0x800DD898u
#define START_BIT 0x10u
#define BOSS_DRAWS_ITSELF 0x80195640u
/* Expands to two initialisers, listed in the same order as the hands in grab, so one index selects
   both a hand and its sound source. */
#define HAND_SOURCES 0x80195D88u, 0x80195D98u
#define SOUND_DEFAULTS 0x800C5D34u, 0x800C5D34u, 0x800C5D3Cu
#define HITBOX_MASK 0x00FFFFFCu

#define BOSS_SKELETON 0x06020C68u
#define BOSS_LIMB_CALLBACK 0x80192AF0u
#define BOSS_POST_LIMB_CALLBACK 0x80193208u
#define BOSS_MATRIX 0x800C4660u

#define HITBOXES_NORMAL 0x06032550u
#define HITBOXES_SPIN 0x06032768u
#define HITBOXES_HEADLESS 0x0603265Cu
#define HITBOXES_DEFEATED 0x800CBF34u

#define DEFLECT_SOUND 0x29121007u
#define DAMAGE_SOUND 0x2903300Eu
#define SWING_SOUND 0x2902401Cu
#define ARM_SOUND 0x29433022u
#define HAND_SOUND 0x31032061u

/* The boss object's fields. */
#define X 0x004u
#define Y 0x008u
#define Z 0x00Cu
/* The spin attack runs this from 0 up to 2880 degrees rather than wrapping at 360. */
#define SPIN 0x014u
#define BODY_ANGLE 0x018u
#define HITBOX_TABLE 0x028u
#define ANIMATION_FRAME 0x04Cu
#define STATE 0x04Eu
/* Nothing in this update counts the timer down; the states set a starting value and test for exact
   values on the way to 0. */
#define TIMER 0x050u
#define MESSAGE_TIMER 0x052u
#define SHAKE_TIMER 0x054u
#define FLASH_TIMER 0x05Cu
#define BODY_HEALTH 0x060u
#define HIT 0x062u
#define DAMAGE 0x064u
#define DEFLECTED 0x066u
/* Three floats handed to sparks as a vector. The update sets the third to -20 every frame before
   the state runs. */
#define EFFECT 0x06Cu
#define SPIN_SPEED 0x07Cu
#define VULNERABLE 0x088u
/* 0 is off. A state stores 1 to start the count, and smoke advances it and returns it to 0. */
#define SMOKE 0x08Au
#define HEAD_HEALTH 0x08Eu
#define HEAD_FOLLOWS 0x096u
#define SIDE 0x09Au
#define MESSAGE_SHOWN 0x09Cu
/* The weight given to the pose call. It returns to 0 when an animation starts and climbs by the
   caller's blend step, so a new pose takes over gradually. */
#define BLEND 0x0D8u
/* Relative to the player's z, unlike the x and y targets, which are absolute positions. */
#define Z_TARGET 0x0DCu
#define Y_TARGET 0x0E0u
#define X_TARGET 0x0E4u
#define HEAD_YAW 0x0E8u
#define SHAKE_X 0x0ECu
#define HEAD_PITCH 0x0F0u
#define SHAKE_Y 0x0F4u
/* An x, y, z offset from the boss's position; hand_point adds the two. */
#define FIRST_HAND 0x0F8u
#define SECOND_HAND 0x104u
/* The first of three floats. The code also reaches the other two as 0x114 and 0x118, and those of
   the second arm as 0x120 and 0x124. */
#define FIRST_ARM 0x110u
#define SECOND_ARM 0x11Cu
#define FIRST_SMOKE 0x128u
#define SECOND_SMOKE 0x134u
#define JOINT_A 0x144u
#define JOINT_B 0x148u
/* Six floats, three for each hand: the first two of a group follow the player in x and y, and the
   third is the forward stretch. */
#define JOINT_OFFSETS 0x14Cu
#define ANGLE_TARGET 0x17Cu
/* The step limits that move passes to approach for z, y and x. States change these to make the
   body speed up or slow down. */
#define Z_STEP 0x180u
#define Y_STEP 0x184u
#define X_STEP 0x188u
#define HEAD_GLOW 0x18Cu
/* Three floats a joint. A full table of 50 joints takes 0x258 bytes and ends at 0x3F8, just short
   of the sound source at 0x3FC. */
#define JOINTS 0x1A0u
#define SOUND_SOURCE 0x3FCu

enum { NOT_VULNERABLE, HEAD_VULNERABLE, BODY_VULNERABLE };

/* The animation call receives only the scratch table's address and not its size, so this has to
   cover the joint count of every animation posed here. */
#define POSE_JOINTS 50u

static f32 field(u32 boss, u32 offset) {
    return load_f32(boss + offset);
}
static void set_field(u32 boss, u32 offset, f32 value) {
    store_f32(boss + offset, value);
}
static u32 player(void) {
    return load_u32(PLAYER_RECORDS);
}
static u32 state(u32 boss) {
    return load_u16(boss + STATE);
}
static s32 timer(u32 boss) {
    return load_s16(boss + TIMER);
}
/* Leaves the animation frame and the blend alone, while restart leaves the timer alone. A change
   that needs all of them reset has to use both or store the rest itself. */
static void set_state(u32 boss, u32 value, s32 state_timer) {
    store_u16(boss + STATE, (u16)value);
    store_s16(boss + TIMER, (s16)state_timer);
}
/* Frame 0 of a new state, its blend started over. */
static void restart(u32 boss, u32 value) {
    store_s16(boss + ANIMATION_FRAME, 0);
    store_u16(boss + STATE, (u16)value);
    set_field(boss, BLEND, 0.0f);
}
/* Several transitions pass zeros here so that the next state, such as 4 or 35, builds its speed up
   from nothing. */
static void set_maxima(u32 boss, f32 x, f32 y, f32 z) {
    set_field(boss, X_STEP, x);
    set_field(boss, Y_STEP, y);
    set_field(boss, Z_STEP, z);
}
/* Sets only x and y. The z target stays an offset chosen by each state, and move adds the player's
   z to it. */
static void follow(u32 boss) {
    set_field(boss, X_TARGET, load_f32(player() + 0x074));
    set_field(boss, Y_TARGET, load_f32(player() + 0x078));
}
static void message(u32 record, u32 value) {
    game_800BA808(record, value);
}
static void sound_at_source(u32 boss, u32 id) {
    game_80019218(id, boss + SOUND_SOURCE, 4, SOUND_DEFAULTS);
}
static void sound_at_position(u32 boss, u32 id) {
    game_8007A6F0(boss + X, id);
}
/* grab starts the sound on both sources every frame, so the end of state 6, the loss of the head
   and the forced change to state 8 all call this. */
static void stop_hand_sounds(void) {
    static const u32 sources[] = {HAND_SOURCES};
    for (u32 i = 0; i < 2; i++) {
        game_8001A55C(sources[i], HAND_SOUND);
    }
}
/* Each stage has a 4-byte entry and the music id is its second halfword: stage 3 reads at offset
   14. */
static u32 stage_music(void) {
    return load_u16(STAGE_MUSIC + 4 * load_u32(STAGE) + 2);
}
static f32 random(void) {
    return game_80004EB0();
}

/* Pose animation at a frame into a scratch table, blended into the boss's joints. */
static void pose_at(u32 boss, u32 animation, s32 frame, f32 rate) {
    /* The game routine decodes into guest memory, so the scratch table is passed by guest address.
       The joint count it returns tells the blend how many to process. */
    f32 scratch[POSE_JOINTS][3];
    u32 limbs = game_8009AA20(animation, (u32)frame, GUEST_ADDRESS(scratch));
    game_8009BEEC(GUEST_ADDRESS(scratch), boss + JOINTS, 1, limbs, field(boss, BLEND), rate, 0.0f);
}
/* The blend is raised after posing, so the first frame after restart is posed with a weight of 0.
   The animation frame is not advanced here. */
static void pose(u32 boss, u32 animation, f32 rate, f32 blend_step) {
    pose_at(boss, animation, load_s16(boss + ANIMATION_FRAME), rate);
    approach(boss + BLEND, 1.0f, 1.0f, blend_step, 0.0f);
}
/* The next frame; whether the animation has ended. */
static u32 advance(u32 boss, u32 animation) {
    s32 frame = load_s16(boss + ANIMATION_FRAME) + 1;
    store_s16(boss + ANIMATION_FRAME, (s16)frame);
    return frame >= (s32)game_8009ACDC(animation);
}
/* Pose, then advance: whether the animation has ended. */
static u32 play(u32 boss, u32 animation, f32 rate, f32 blend_step) {
    pose(boss, animation, rate, blend_step);
    return advance(boss, animation);
}
/* Tests for 1 rather than 0, since a timer resting at 0 would send the message again every frame. */
static void message_when_timer_one(u32 boss, u32 record, u32 value) {
    if (load_u16(boss + MESSAGE_TIMER) == 1) {
        message(record, value);
    }
}

static void sparks(u32 boss, f32 x, f32 y, f32 z, f32 scale, u32 count) {
    game_8007C120(x, y, z, field(boss, EFFECT), field(boss, EFFECT + 4), field(boss, EFFECT + 8), scale,
                  count);
}

/* The point 334 above and 237 behind the boss's position is the head, the same point turn_head
   aims from. */
static void explode(u32 boss) {
    f32 x = field(boss, X), y = field(boss, Y), z = field(boss, Z);
    game_8007BFFC(x, y + 300.0f, z, 0.0f, 0.0f, 0.0f, 10.0f, 50);
    sparks(boss, x, y + 334.0f, z - 237.0f, 0.15f, 70);
    for (u32 i = 0; i < 10; i++) {
        game_800A69F8(4, x, y + 334.0f, z - 237.0f);
    }
}

static void end_music(void) {
    game_800182F4(0x100100FFu);
    game_800182F4(0x110100FFu);
}

/* Stores the resolved table and returns it; a table outside guest memory is neither stored nor
   written. */
static u32 set_hitboxes(u32 boss, u32 table) {
    /* Only segment 6 addresses need resolving. HITBOXES_DEFEATED is already a direct address, so
       it passes through unchanged. */
    u32 resolved = table >> 24 == 0x06 ? patch_segmented_address(table, HITBOX_MASK) : table;
    /* A failed resolve keeps the previous table in place, and the 0 returned tells place_hitboxes
       not to write. */
    if (resolved != 0) {
        store_u32(boss + HITBOX_TABLE, resolved);
    }
    return resolved;
}

/* True within 45 degrees of yaw 0 on either side: 30 and 330 pass, while 45, 315 and the resting
   yaw of 182 do not. Head damage and smoke both depend on this. */
static u32 head_facing_away(u32 boss) {
    f32 yaw = field(boss, HEAD_YAW);
    return yaw < 45.0f || yaw > 315.0f;
}

/* Starts the change from the head phase to the body phase. Nothing can be hurt from here until
   state 8 ends, and the body's health stays at 1 until state 75 refills it to 300. */
static void lose_head(u32 boss) {
    explode(boss);
    sound_at_position(boss, 0x2940C00Au);
    store_s16(boss + TIMER, 80);
    store_s16(boss + FLASH_TIMER, 80);
    store_s16(boss + 0x090, 1);
    store_s16(boss + ANIMATION_FRAME, 0);
    store_u16(boss + STATE, 7);
    store_u16(boss + HEAD_FOLLOWS, 1);
    /* One left: the hit that took the head cannot also end the body. */
    store_s16(boss + BODY_HEALTH, 1);
    set_field(boss, BLEND, 0.0f);
    store_u16(boss + VULNERABLE, NOT_VULNERABLE);
    store_u16(boss + SMOKE, 0);
    stop_hand_sounds();
    set_hitboxes(boss, HITBOXES_HEADLESS);
    end_music();
    store_u16(boss + MESSAGE_TIMER, 40);
    store_u16(0x80161A60u, 5);
}

/* Starts state 20 with 300 on the timer, against which defeat schedules its events. restart does
   not touch the timer, so the order of the two does not matter. */
static void lose_body(u32 boss) {
    store_s32(0x8017796Cu, -1);
    /* defeat eases the spin back to 0. A boss beaten during the spin attack can stand near 2880
       degrees, and without this it would unwind several whole turns. */
    set_field(boss, SPIN, game_80004E20(field(boss, SPIN), 360.0f));
    store_s16(boss + TIMER, 300);
    restart(boss, 20);
    message(0x8017CFE4u, 150);
    explode(boss);
    store_s16(boss + 0x090, 2);
    sound_at_source(boss, 0x2940D09Au);
    store_u16(0x80161A60u, 8);
    end_music();
    game_80042EC0(boss);
    set_hitboxes(boss, HITBOXES_DEFEATED);
}

static void take_hit(u32 boss) {
    /* Cleared before any of the early returns, so one hit is handled once whatever its outcome. */
    store_u8(boss + HIT, 0);
    u32 vulnerable = load_u16(boss + VULNERABLE);
    u32 deflected = load_u16(boss + DEFLECTED) != 0;
    s32 damage = load_u16(boss + DAMAGE);
    f32 x = field(boss, X), y = field(boss, Y), z = field(boss, Z);
    if (vulnerable == HEAD_VULNERABLE) {
        /* The head takes damage only while its yaw is near 0; otherwise the hit is deflected and
           no health is lost. */
        if (deflected || !head_facing_away(boss)) {
            sound_at_position(boss, DEFLECT_SOUND);
            return;
        }
        sound_at_source(boss, DAMAGE_SOUND);
        s32 health = load_s16(boss + HEAD_HEALTH) - damage;
        store_s16(boss + HEAD_HEALTH, (s16)health);
        store_s16(boss + SHAKE_TIMER, 20);
        sparks(boss, x, y + 334.0f, z - 237.0f, 0.2f, 20);
        if (health <= 0) {
            lose_head(boss);
        }
        /* Without this return a hit on the head would go on to play the deflect sound below. */
        return;
    }
    sound_at_position(boss, DEFLECT_SOUND);
    if (vulnerable != BODY_VULNERABLE) {
        return;
    }
    if (deflected) {
        sound_at_position(boss, DEFLECT_SOUND);
        return;
    }
    s32 health = load_s16(boss + BODY_HEALTH) - damage;
    store_s16(boss + BODY_HEALTH, (s16)health);
    sound_at_source(boss, DAMAGE_SOUND);
    /* Execution continues after lose_body, so the final hit also flashes, shakes and throws
       sparks. run_state then runs defeat in the same update, which clears the vulnerability. */
    if (health <= 0) {
        lose_body(boss);
    }
    store_s16(boss + FLASH_TIMER, 20);
    store_s16(boss + SHAKE_TIMER, 20);
    sparks(boss, field(boss, X), field(boss, Y), field(boss, Z), 0.2f, 10);
}

/* While the head does not follow, it settles at yaw 182 and level pitch. That yaw is outside the
   range head_facing_away accepts, so hits on the head then do nothing. */
static void turn_head(u32 boss) {
    if (load_u16(boss + HEAD_FOLLOWS) == 0) {
        approach(boss + HEAD_YAW, 182.0f, 0.1f, 2.0f, 0.00001f);
        angle_approach(boss + HEAD_PITCH, 0.0f, 0.1f, 1.0f, 0.00001f);
        return;
    }
    u32 p = player();
    f32 dx = load_f32(p + 0x074) - field(boss, X);
    /* Measured from the head, 237 behind the body, and the pitch below from 334 above it. The
       depth comes from the player's 0x138, not the 0x07C that move uses. */
    f32 dz = load_f32(p + 0x138) - (field(boss, Z) - 237.0f);
    f32 yaw = game_8009F768(game_80005100(dx, dz));
    f32 pitch = game_8009F768(
        -game_80005100(load_f32(p + 0x078) - (field(boss, Y) + 334.0f), zorvek_sqrtf(dx * dx + dz * dz)));
    angle_approach(boss + HEAD_YAW, yaw, 0.1f, 5.0f, 0.00001f);
    angle_approach(boss + HEAD_PITCH, pitch, 0.1f, 5.0f, 0.00001f);
}

/* The remaining time is also the amplitude, so the shake dies out with the timer. At 20 the x
   offset is sin(1000 degrees) * 20, about -19.7, and at 0 both offsets are 0. */
static void shake(u32 boss) {
    f32 t = (f32)load_s16(boss + SHAKE_TIMER);
    set_field(boss, SHAKE_X, sinf(t * 50.0f * DEGREES) * t);
    set_field(boss, SHAKE_Y, sinf(t * 30.0f * DEGREES) * t * 0.5f);
}

/* Runs before run_state, so it uses the targets and step limits left by the previous update. With
   a z target of -1800 and the player's z at -5000, the body heads for -6800. */
static void move(u32 boss) {
    approach(boss + Z, load_f32(player() + 0x07C) + field(boss, Z_TARGET), 0.1f, field(boss, Z_STEP), 0.0f);
    approach(boss + Y, field(boss, Y_TARGET), 0.05f, field(boss, Y_STEP), 0.0f);
    approach(boss + X, field(boss, X_TARGET), 0.05f, field(boss, X_STEP), 0.0f);
    angle_approach(boss + BODY_ANGLE, field(boss, ANGLE_TARGET), 0.05f, 2.0f, 0.0f);
}

/* Eases the joints back to rest except in the states that drive them: state 5 owns the hand
   offsets, and states 4 and 5 own the bent pair. State 6 therefore needs no code of its own to
   draw the hands back. */
static void relax(u32 boss) {
    u32 s = state(boss);
    if (s != 5) {
        for (u32 i = 0; i < 6; i++) {
            approach(boss + JOINT_OFFSETS + 4 * i, 0.0f, 0.1f, 50.0f, 0.0f);
        }
    }
    if (s != 4 && s != 5) {
        approach(boss + JOINT_A, 0.0f, 0.1f, 2.0f, 0.0f);
        approach(boss + JOINT_B, 0.0f, 0.1f, 2.0f, 0.0f);
    }
}

static void timeline(void) {
    /* The tests below use the count before the increment, while the update and alternative_phase
       read it after. Each message matches one exact count, so skipping a value would lose its
       message. */
    s32 n = load_s32(STAGE_FRAME_COUNTER);
    store_s32(STAGE_FRAME_COUNTER, n + 1);
    if (n < 149) {
        for (u32 word = 0x80178570u; word <= 0x80178578u; word += 4) {
            store_u32(word, 20);
        }
    }
    static const u32 messages[][3] = {
        {174, 0x8017CDF8u, 0}, {299, 0x8017CEA0u, 150}, {399, 0x8017B270u, 20}, {539, 0x8017CEC8u, 150}};
    for (u32 i = 0; i < sizeof messages / sizeof messages[0]; i++) {
        if (n == (s32)messages[i][0]) {
            message(messages[i][1], messages[i][2]);
        }
    }
    if (n == 555) {
        store_u32(0x80161734u, 1);
    }
}

/* After the attack of state 10 or the spin: the alternative phase once the stage has run long
   enough with the second escort present. */
static u32 alternative_phase(u32 boss) {
    /* Both conditions are needed: at least 2200 on the stage counter and at least 1 in the escort
       word. On 0 nothing has changed and the caller picks the next state. */
    if (load_s32(STAGE_FRAME_COUNTER) < 2200 || load_s32(ESCORT_WORD) < 1) {
        return 0;
    }
    /* Does not reset the animation frame or the blend. Both callers clear them first, and state 85
       relies on starting at frame 0. */
    set_state(boss, 85, 100);
    game_s3_8018F030();
    return 1;
}

/* States 2 and 3: a lunge, the z step easing up before frame 61 and faster after. */
static u32 lunge(u32 boss, f32 early_target, u32 animation) {
    follow(boss);
    s32 frame = load_s16(boss + ANIMATION_FRAME);
    if (frame < 61) {
        set_field(boss, Z_TARGET, early_target);
        approach(boss + Z_STEP, 30.0f, 1.0f, 3.0f, 0.0f);
    } else {
        set_field(boss, Z_TARGET, -1000.0f);
        approach(boss + Z_STEP, 100.0f, 1.0f, 20.0f, 0.0f);
    }
    set_field(boss, X_STEP, 10.0f);
    set_field(boss, Y_STEP, 10.0f);
    /* Frame 60 still takes the early branch above, which raises the z step. Clearing it afterwards
       makes the lunge toward -1000 start from rest at frame 61. */
    if (frame == 60) {
        sound_at_source(boss, SWING_SOUND);
        set_field(boss, Z_STEP, 0.0f);
    }
    return play(boss, animation, 100.0f, 0.05f);
}

/* Shared by states 4 and 5, so the bend begun while backing away carries on through the grab.
   relax undoes it afterwards. */
static void bend_joints(u32 boss) {
    approach(boss + JOINT_A, 30.0f, 0.05f, 1.0f, 0.0f);
    approach(boss + JOINT_B, -30.0f, 0.05f, 1.0f, 0.0f);
}

/* State 5: each hand pulls its two joint offsets toward the player, at most 5 a frame. */
static void reach(u32 boss, u32 hand, u32 joints) {
    u32 p = player();
    static const u32 axes[2] = {X, Y};
    for (u32 axis = 0; axis < 2; axis++) {
        f32 at = field(boss, axes[axis]) + field(boss, hand + 4 * axis);
        f32 target = load_f32(p + 0x074 + 4 * axis);
        f32 distance = at < target ? target - at : at - target;
        /* A tenth of the distance, capped: 200 units away gives 5 rather than 20, and 30 units
           away gives 3, so the hand slows as it nears the player. */
        f32 step = distance * 0.1f < 5.0f ? distance * 0.1f : 5.0f;
        set_field(boss, joints + 4 * axis, field(boss, joints + 4 * axis) + (at < target ? step : -step));
    }
}

static void hand_point(u32 boss, u32 hand, f32* point) {
    point[0] = field(boss, X) + field(boss, hand);
    point[1] = field(boss, Y) + field(boss, hand + 4);
    point[2] = field(boss, Z) + field(boss, hand + 8);
}

static void grab(u32 boss) {
    static const u32 sources[] = {HAND_SOURCES};
    static const u32 hands[] = {FIRST_HAND, SECOND_HAND};
    for (u32 i = 0; i < 2; i++) {
        f32 point[3];
        hand_point(boss, hands[i], point);
        /* The sources are moved to the hands each frame before the sound call, so the sound
           travels with them. */
        game_8005F0E8(sources[i], GUEST_ADDRESS(point));
        game_80019218(HAND_SOUND, sources[i], 4, SOUND_DEFAULTS);
    }
    bend_joints(boss);
    reach(boss, FIRST_HAND, JOINT_OFFSETS);
    reach(boss, SECOND_HAND, JOINT_OFFSETS + 0x0C);
    approach(boss + JOINT_OFFSETS + 0x08, 4000.0f, 1.0f, 80.0f, 0.0f);
    /* State 5 starts with 100 on the timer, so the second hand stretches forward about 30 counts
       after the first. */
    if (timer(boss) < 70) {
        approach(boss + JOINT_OFFSETS + 0x14, 4000.0f, 1.0f, 80.0f, 0.0f);
    }
    if (timer(boss) == 0) {
        set_state(boss, 6, 122);
    }
}

static void defeat(u32 boss) {
    approach(boss + SPIN, 0.0f, 0.1f, 3.0f, 0.1f);
    set_field(boss, ANGLE_TARGET, 340.0f);
    set_field(boss, Z_TARGET, -1800.0f);
    store_u16(boss + VULNERABLE, NOT_VULNERABLE);
    set_field(boss, Y_TARGET, -400.0f);
    /* Nothing restarts this animation, so the frame is pinned once it ends. Otherwise advance
       would go on raising the stored frame for the rest of the phase. */
    if (play(boss, 0x0601C690u, 100.0f, 0.05f)) {
        store_s16(boss + ANIMATION_FRAME, (s16)game_8009ACDC(0x0601C690u));
    }
    /* The timer runs down from 300, so in time the large explosion at 230 comes first, then the
       step at 210, then the player's change at 120, whatever their order below. */
    s32 t = timer(boss);
    f32 x = field(boss, X), y = field(boss, Y), z = field(boss, Z);
    if ((t & 3) == 0) {
        f32 r1 = random(), r2 = random(), r3 = random();
        /* Each random value less 0.5, times 500, spreads the bursts up to 250 units either side of
           the boss in x and y. The last argument lies between 5 and 10. */
        game_8007D2C8((r1 - 0.5f) * 500.0f + x, (r2 - 0.5f) * 500.0f + y, z + 100.0f, 5.0f + 5.0f * r3);
    }
    if ((load_u32(FRAME) & 0xFF) % 8 == 0 && random() < 0.5f) {
        store_s16(boss + FLASH_TIMER, 4);
    }
    if (t % 4 == 0) {
        sparks(boss, x, y, z, 0.3f, 10);
    }
    if (t < 230) {
        approach(boss + FIRST_ARM, 10000.0f, 1.0f, 60.0f, 0.0f);
        approach(boss + SECOND_ARM, -10000.0f, 1.0f, 60.0f, 0.0f);
    }
    if (t == 230) {
        store_u32(0x80161734u, 0);
        game_8007BFFC(x, y, z, 0.0f, 0.0f, 0.0f, 30.0f, 40);
        game_8007A568(x, y, z, 40.0f);
    }
    if (t == 120) {
        u32 p = player();
        s32 player_state = load_s32(p + 0x1C8);
        /* A player whose state word is 4 or 6 is left alone. Moving it away from 3 does not
           disturb the defeat, because the update exempts state 20 from its forced change to state
           8. */
        if (player_state != 4 && player_state != 6) {
            store_s32(p + 0x234, 1);
            store_s32(p + 0x1C8, 7);
            store_s32(p + 0x1D0, 0);
        }
        game_80060FBC(boss, boss + SOUND_SOURCE);
        store_u8(0x80177930u, load_u8(boss + 0x095));
    }
    if (t == 210) {
        store_s16(boss + 0x05A, 1000);
        store_s16(boss + 0x092, 1);
    }
}

static void spin_attack(u32 boss) {
    static const f32 heights[2] = {-500.0f, 500.0f};
    /* SIDE was chosen on entry and holds for the whole attack, so the boss stays on one height
       throughout. */
    set_field(boss, Y_TARGET, heights[load_s16(boss + SIDE) != 0]);
    s32 t = timer(boss);
    u32 swing = (load_u32(FRAME) & 15) == 0;
    /* The timer starts at 400, which makes four legs of about 100: right, left, a close pass in
       the centre, then back. The swing sound is limited to the two middle legs. */
    if (t > 300) {
        set_field(boss, Z_TARGET, -2000.0f);
        set_field(boss, X_TARGET, 1000.0f);
    } else if (t > 200) {
        set_field(boss, X_TARGET, -1000.0f);
        set_field(boss, Z_TARGET, -2500.0f);
    } else if (t > 100) {
        set_field(boss, X_TARGET, 0.0f);
        set_field(boss, Z_TARGET, -500.0f);
    } else {
        set_field(boss, X_TARGET, 0.0f);
        set_field(boss, Z_TARGET, -2000.0f);
    }
    if (t > 100 && t <= 300 && swing) {
        sound_at_source(boss, SWING_SOUND);
    }
    approach(boss + Z_STEP, 60.0f, 1.0f, 1.0f, 0.0f);
    approach(boss + X_STEP, 20.0f, 1.0f, 0.5f, 0.0f);
    approach(boss + Y_STEP, 20.0f, 1.0f, 0.5f, 0.0f);
    pose_at(boss, 0x06009FF8u, 0, 5.0f);
    approach(boss + BLEND, 0.1f, 1.0f, 0.001f, 0.0f);
    approach(boss + SPIN_SPEED, 10.0f, 1.0f, 0.1f, 0.0f);
    /* 2880 is eight whole turns, so setting the spin back to 0 afterwards leaves the boss facing
       the same way. */
    approach(boss + SPIN, 2880.0f, 0.1f, field(boss, SPIN_SPEED), 0.1f);
    /* Both conditions must hold, so the attack outlasts its timer if the spin has not yet reached
       the full eight turns. */
    if (t == 0 && field(boss, SPIN) == 2880.0f) {
        store_s16(boss + ANIMATION_FRAME, 0);
        set_field(boss, BLEND, 0.0f);
        set_field(boss, SPIN, 0.0f);
        if (!alternative_phase(boss)) {
            store_u16(boss + STATE, 9);
        }
    }
}

static void draw_in_arms(u32 boss) {
    s32 t = timer(boss);
    if (t == 110 || t == 66) {
        sound_at_source(boss, ARM_SOUND);
    }
    static const u32 arms[2][2] = {{0x118, FIRST_ARM}, {0x124, SECOND_ARM}};
    static const f32 sides[2] = {312.0f, -312.0f};
    for (u32 i = 0; i < 2; i++) {
        f32 remaining = approach(boss + arms[i][0], 0.0f, 0.1f, 10.0f, 0.0f);
        /* The depth offset closes first. Only when it is within 8 units does the arm slide inward,
           with sparks every eighth count where it meets the body. */
        if (remaining < 8.0f && remaining > -8.0f) {
            approach(boss + arms[i][1], 0.0f, 0.2f, 10.0f, 0.0f);
            if ((t & 7) == 0) {
                sparks(boss, field(boss, X) + sides[i], field(boss, Y), field(boss, Z) - 173.0f, 0.2f, 8);
            }
        }
    }
    set_maxima(boss, 5.0f, 5.0f, 30.0f);
    /* The animation frame is left as it was, so state 100 carries on from the frame enter posed. */
    if (t == 0) {
        store_u16(boss + STATE, 100);
        set_field(boss, BLEND, 0.0f);
        sound_at_source(boss, 0x29400023u);
    }
}

static void enter(u32 boss) {
    u32 p = player();
    store_u16(boss + HEAD_FOLLOWS, 1);
    store_u16(boss + VULNERABLE, NOT_VULNERABLE);
    set_field(boss, X, load_f32(p + 0x0AC));
    /* Written straight into the joints with no blend, since there is no earlier pose to blend
       from. */
    game_8009AA20(0x060206DCu, (u32)(s32)load_s16(boss + ANIMATION_FRAME), boss + JOINTS);
    set_state(boss, 90, 450);
    /* The arms start 300 units out to the sides and 3000 or more away in depth. State 90 then
       draws them in during its 450 counts. */
    set_field(boss, SECOND_ARM, -300.0f);
    set_field(boss, FIRST_ARM, 300.0f);
    set_field(boss, Z_TARGET, -2000.0f);
    set_field(boss, SECOND_ARM + 8, 3000.0f);
    set_field(boss, FIRST_ARM + 8, 3500.0f);
    store_s16(boss + HEAD_HEALTH, 400);
    store_s16(boss + BODY_HEALTH, 300);
    set_hitboxes(boss, HITBOXES_NORMAL);
    store_u32(0x80178284u, 1);
    game_8001D444(0, stage_music(), 0, 255);
    set_maxima(boss, 5.0f, 5.0f, 30.0f);
    store_s16(boss + 0x094, 1);
}

/* The state's frame; whether the arms stand wide for the hitboxes. */
static u32 run_state(u32 boss) {
    /* State and timer are read once, so a state chosen inside the switch first runs on the next
       update. The return value also belongs to the state that ran, not the new one. */
    u32 s = state(boss);
    s32 t = timer(boss);
    switch (s) {
    case 0:
        enter(boss);
        break;
    case 1:
        set_field(boss, Z_TARGET, -1800.0f);
        follow(boss);
        set_maxima(boss, 5.0f, 5.0f, 30.0f);
        if (play(boss, 0x06016E28u, 100.0f, 0.05f)) {
            restart(boss, 2);
            /* The head can first be hurt from here, and this holds through states 2 to 6 until
               lose_head clears it. */
            store_u16(boss + VULNERABLE, HEAD_VULNERABLE);
            store_u16(boss + SMOKE, 1);
            message(0x8017CF08u, 150);
        }
        break;
    case 2:
        if (lunge(boss, -2000.0f, 0x060123BCu)) {
            restart(boss, 3);
            store_u16(boss + HEAD_FOLLOWS, 0);
            set_maxima(boss, 0.0f, 0.0f, 0.0f);
        }
        return 0;
    case 3:
        if (lunge(boss, -2500.0f, 0x06013798u)) {
            /* Health starts at 400, so the hand attack replaces the lunges once at least 150 has
               been taken off. Until then states 1 to 3 repeat. */
            if (load_s16(boss + HEAD_HEALTH) < 251) {
                restart(boss, 4);
                store_s16(boss + TIMER, 100);
                message(0x8017CF30u, 150);
                set_maxima(boss, 0.0f, 0.0f, 0.0f);
            } else {
                restart(boss, 1);
                store_u16(boss + HEAD_FOLLOWS, 1);
                store_u16(boss + SMOKE, 1);
            }
        }
        return 0;
    case 4:
        store_u16(boss + HEAD_FOLLOWS, 0);
        set_field(boss, Z_TARGET, -3000.0f);
        follow(boss);
        approach(boss + X_STEP, 10.0f, 1.0f, 1.0f, 0.0f);
        approach(boss + Y_STEP, 10.0f, 1.0f, 1.0f, 0.0f);
        approach(boss + Z_STEP, 50.0f, 1.0f, 3.0f, 0.0f);
        /* Holds frame 0 of the animation and leaves the frame counter still; only the blend moves,
           so this state lasts as long as its timer. */
        pose_at(boss, 0x06016E28u, 0, 100.0f);
        approach(boss + BLEND, 1.0f, 1.0f, 0.05f, 0.0f);
        bend_joints(boss);
        if (t == 0) {
            set_state(boss, 5, 100);
            message(0x8017CF64u, 0);
        }
        break;
    case 5:
        grab(boss);
        break;
    case 6:
        if (t == 30 || t == 20) {
            sound_at_source(boss, ARM_SOUND);
        }
        if (t == 0) {
            store_u16(boss + SMOKE, 1);
            restart(boss, 1);
            stop_hand_sounds();
            store_u16(boss + HEAD_FOLLOWS, 1);
            set_maxima(boss, 0.0f, 0.0f, 0.0f);
        }
        break;
    case 7:
        message_when_timer_one(boss, 0x80180FFCu, 20);
        set_field(boss, Z_STEP, 30.0f);
        set_field(boss, Y_TARGET, -400.0f);
        set_field(boss, ANGLE_TARGET, 20.0f);
        if (play(boss, 0x0601C690u, 100.0f, 0.05f)) {
            /* State 75 lasts by its timer rather than by an animation, so the timer is set here
               along with the restart. */
            restart(boss, 75);
            store_s16(boss + TIMER, 120);
        }
        break;
    case 8:
        message_when_timer_one(boss, 0x8017CF8Cu, 150);
        set_field(boss, ANGLE_TARGET, 0.0f);
        follow(boss);
        set_field(boss, X_STEP, 5.0f);
        set_field(boss, Y_STEP, 5.0f);
        set_field(boss, Z_TARGET, -1800.0f);
        set_field(boss, Z_STEP, 30.0f);
        if (play(boss, 0x0600F890u, 100.0f, 0.02f)) {
            restart(boss, 9);
            /* The body becomes vulnerable only when this animation ends. The update also forces
               state 8 whenever the player's state word is not 3, so this is the way back into the
               body phase after such a break. */
            store_u16(boss + VULNERABLE, BODY_VULNERABLE);
            store_s16(boss + TIMER, 30);
        }
        break;
    case 9: {
        if (t == 1) {
            message(0x8017CEA0u, 150);
        }
        set_field(boss, Z_TARGET, -2000.0f);
        follow(boss);
        u32 ended = play(boss, 0x0601AA28u, 50.0f, 0.01f);
        /* Read after play has advanced the frame, so the shot leaves the second hand once in each
           run of the animation. */
        if (load_s16(boss + ANIMATION_FRAME) == 70) {
            f32 point[3];
            hand_point(boss, SECOND_HAND, point);
            game_s3_8018FA04(point[0], point[1], point[2]);
            sound_at_source(boss, SWING_SOUND);
        }
        if (ended) {
            restart(boss, 10);
            set_field(boss, Z_STEP, 0.0f);
            /* The flag is never cleared here, so the message appears only after the first shot. */
            if (load_s16(boss + MESSAGE_SHOWN) == 0) {
                message(0x8017CE3Cu, 10);
                store_s16(boss + MESSAGE_SHOWN, 1);
            }
        }
        break;
    }
    case 10: {
        set_field(boss, Z_TARGET, -1000.0f);
        approach(boss + Z_STEP, 50.0f, 1.0f, 3.0f, 0.0f);
        u32 ended = play(boss, 0x060158C4u, 100.0f, 0.05f);
        /* The frame has already advanced, so the first swing sounds at 16 and not at 0. */
        if (load_s16(boss + ANIMATION_FRAME) % 16 == 0) {
            sound_at_source(boss, SWING_SOUND);
        }
        if (ended) {
            /* Used for its reset of the frame and blend. Each path below replaces the state, with
               85, 35 or 8. */
            restart(boss, 10);
            if (!alternative_phase(boss)) {
                if (load_s16(boss + BODY_HEALTH) < 151) {
                    set_state(boss, 35, 400);
                    set_maxima(boss, 0.0f, 0.0f, 0.0f);
                    set_field(boss, SPIN_SPEED, 0.0f);
                    /* The cast drops the fraction, so the result is 0 or 1: a random value of 0.5
                       gives 0.95 and so 0, while 0.6 gives 1.14 and so 1. */
                    store_s16(boss + SIDE, (s16)(s32)(random() * 1.9f));
                    message(0x8017CFB8u, 150);
                } else {
                    store_u16(boss + STATE, 8);
                }
            }
        }
        return 0;
    }
    case 20:
        defeat(boss);
        break;
    case 35:
        spin_attack(boss);
        break;
    case 75:
        set_field(boss, Y_TARGET, -400.0f);
        set_field(boss, ANGLE_TARGET, 20.0f);
        pose_at(boss, 0x0600A2D4u, 0, 2.5f);
        approach(boss + BLEND, 0.1f, 1.0f, 0.005f, 0.0f);
        if (t == 0) {
            /* The body has carried a health of 1 since the head was lost; this gives it its full
               health for the second phase. */
            store_s16(boss + BODY_HEALTH, 300);
            restart(boss, 8);
            game_8001D9E0(0, stage_music(), 0x461, 0x19, 255);
            message(0x80182A94u, 0);
            store_u16(boss + MESSAGE_TIMER, 100);
        }
        break;
    case 85:
        set_field(boss, Z_TARGET, -3000.0f);
        follow(boss);
        pose(boss, 0x060123BCu, 50.0f, 0.01f);
        if (t == 1) {
            message(0x80183D94u, 30);
        }
        /* The boss holds its first frame until the timer ends, then advances by one frame an
           update. It stays on the last frame until the player's state word is nonzero. */
        if (t == 0) {
            s32 last = (s32)game_8009ACDC(0x060123BCu) - 1;
            s32 frame = load_s16(boss + ANIMATION_FRAME) + 1;
            if (frame >= last) {
                frame = last;
            }
            store_s16(boss + ANIMATION_FRAME, (s16)frame);
            if (frame == last && load_s32(player() + 0x1C8) != 0) {
                restart(boss, 10);
                set_field(boss, Z_STEP, 0.0f);
                break;
            }
        }
        if (load_s16(boss + ANIMATION_FRAME) == 60) {
            sound_at_source(boss, SWING_SOUND);
        }
        break;
    case 90:
        draw_in_arms(boss);
        break;
    case 100: {
        set_field(boss, Z_TARGET, -2000.0f);
        u32 ended = play(boss, 0x060206DCu, 100.0f, 0.05f);
        set_maxima(boss, 5.0f, 5.0f, 30.0f);
        if (ended) {
            restart(boss, 1);
            sound_at_source(boss, 0x29402024u);
        }
        break;
    }
    default:
        break;
    }
    return 1;
}

static void smoke(u32 boss) {
    u32 counter = load_u16(boss + SMOKE);
    /* Losing the head or turning it out of range cancels the count, and a state has to store 1
       again to restart it. */
    if (counter == 0 || load_s16(boss + HEAD_HEALTH) <= 0 || !head_facing_away(boss)) {
        store_u16(boss + SMOKE, 0);
        return;
    }
    counter++;
    /* From a start of 1, the two emitters stay silent until the count reaches 41, then run through
       51, eleven updates in all, before the count returns to 0. */
    if (counter >= 41) {
        static const u32 emitters[2] = {FIRST_SMOKE, SECOND_SMOKE};
        for (u32 i = 0; i < 2; i++) {
            u32 e = emitters[i];
            game_8007F11C(0x179, field(boss, X) + field(boss, e), field(boss, Y) + field(boss, e + 4),
                          field(boss, Z) + field(boss, e + 8), 100.0f);
        }
    }
    store_u16(boss + SMOKE, counter > 50 ? 0 : (u16)counter);
}

/* The arm, hand and body boxes follow the boss's offsets; wide arms stand further out. */
static void place_hitboxes(u32 boss, u32 wide_arms) {
    /* The spin table is used as it stands. The offsets written below fit only the layout of the
       normal table. */
    if (state(boss) == 35) {
        set_hitboxes(boss, HITBOXES_SPIN);
        return;
    }
    u32 table = set_hitboxes(boss, HITBOXES_NORMAL);
    if (table == 0) {
        return;
    }
    /* The table stores each box's z, then y, then x, the reverse of the order in the boss's
       fields. */
    store_f32(table + 0xAC, field(boss, 0x118) - 211.0f);
    store_f32(table + 0xB4, field(boss, 0x114) - 35.0f);
    store_f32(table + 0xBC, field(boss, 0x110) + 442.0f);
    store_f32(table + 0xC4, field(boss, 0x124) - 211.0f);
    store_f32(table + 0xCC, field(boss, 0x120) - 35.0f);
    store_f32(table + 0xD4, field(boss, 0x11C) - 442.0f);
    /* For i of 0, 1, 2 the fields read are z, y, x. Positions go to every other word, and the
       sizes below fill the words between them. */
    for (u32 i = 0; i < 3; i++) {
        store_f32(table + 0xDC + 8 * i, field(boss, FIRST_HAND + 8 - 4 * i));
        store_f32(table + 0xF4 + 8 * i, field(boss, SECOND_HAND + 8 - 4 * i));
    }
    store_f32(table + 0xE0, 200.0f);
    static const f32 sizes[2][5] = {{200.0f, 100.0f, 200.0f, 200.0f, 100.0f},
                                    {100.0f, 70.0f, 200.0f, 100.0f, 70.0f}};
    for (u32 i = 0; i < 5; i++) {
        /* The five sizes go to 0xE8, 0xF0, 0xF8, 0x100 and 0x108. With wide arms the x and y sizes
           of both hands shrink from 100 and 200 to 70 and 100, while the z size stays 200. */
        store_f32(table + 0xE8 + 8 * i, sizes[wide_arms != 0][i]);
    }
}

/* The order matters: movement uses the last update's targets, a hit may change the state before
   that state runs, and the state poses the joints before they are drawn. Smoke and hitboxes come
   last so that they follow this frame's state. */
PATCH_REPLACEMENT(patch_boss_update_80190078, 3, 0x80190078, void, (u32 boss)) {
    store_u32(0x80178540u, 5);
    timeline();
    if (load_s32(STAGE_FRAME_COUNTER) >= 557) {
        f32 health = (f32)(load_s16(boss + BODY_HEALTH) + load_s16(boss + HEAD_HEALTH));
        /* Full health is 400 for the head plus 300 for the body, and 700 / 2.73 is stored as 256. */
        store_s32(0x80177848u, (s32)(health / 2.73f));
    }
    turn_head(boss);
    shake(boss);
    move(boss);
    relax(boss);
    if (load_u8(boss + HIT) != 0) {
        take_hit(boss);
    }
    /* Read after take_hit, so a boss that has just entered state 20 is not forced back to state 8. */
    u32 s = state(boss);
    if (s != 8 && s != 20 && load_s32(player() + 0x1C8) != 3) {
        store_u16(boss + STATE, 8);
        set_field(boss, BLEND, 0.0f);
        /* The forced change can interrupt states 5 and 6, whose hand sounds would otherwise keep
           playing. */
        stop_hand_sounds();
    }
    set_field(boss, EFFECT + 8, -20.0f);
    u32 wide_arms = run_state(boss);
    store_u32(BOSS_DRAWS_ITSELF, 1);
    if ((load_u8(PRESSED_BUTTONS) & START_BIT) == 0) {
        patch_draw_skeleton_8009a72c(1, BOSS_SKELETON, boss + JOINTS, BOSS_LIMB_CALLBACK,
                                     BOSS_POST_LIMB_CALLBACK, boss, BOSS_MATRIX);
    }
    smoke(boss);
    place_hitboxes(boss, wide_arms);
    /* The glow rises toward 1 while the head can be hurt and falls back toward 0 otherwise, so the
       change fades instead of switching. */
    approach(boss + HEAD_GLOW, load_u16(boss + VULNERABLE) == HEAD_VULNERABLE ? 1.0f : 0.0f, 1.0f, 0.05f,
             0.0f);
}
