/* Escorts, the scenes' wingmen (objects of kind 0xC3): every placement of the game's scenes is one
   member of a family whose members differ only in where the escort stands, which work fields they
   write and which indices take the alternative set-up, so one routine places them all from a
   description. */
#include "scenes.h"

#define KIND_INFO 0x1Cu

/* A vector's component by its axis number, 0 to 2. */
static f32 component(const Vector* v, u32 axis) {
    switch (axis) {
    case 0:
        return v->x;
    case 1:
        return v->y;
    default:
        return v->z;
    }
}

/* Works out a float field. What the field's address means depends on its operation: a table's
   address, an offset into the player's record, the address of one float, or an axis number for the
   two vectors. The default returns the constant, which is how ESCORT_SET_F32 gets here; the
   halfword operations are dealt with in write_fields. */
static f32 field_value(const EscortField* field, u32 row, u32 player, const Vector* turned,
                       const Vector* home) {
    switch (field->op) {
    case ESCORT_TABLE_F32:
        /* Table entries are 4 bytes apart: row 2 of the table at 0x800C9F90 is read from
           0x800C9F98. */
        return load_f32(field->address + 4 * row);
    case ESCORT_PLAYER_F32:
        return load_f32(player + field->address);
    case ESCORT_NEGATED_PLAYER_F32:
        return -load_f32(player + field->address);
    case ESCORT_NEGATED_F32_AT:
        return -load_f32(field->address);
    case ESCORT_RANDOM_F32:
        return game_80004EB0() * field->value.f;
    case ESCORT_SEEDED_CENTRED_F32:
        /* Taking off a half before scaling centres the result on zero: a draw of 0.75 with a scale
           of 200 gives 50, and one of 0.25 gives -50. This uses the same generator as the
           position's scatter, so it also moves that sequence on. */
        return (game_80004FE8() - 0.5f) * field->value.f;
    case ESCORT_TURNED_F32:
        return component(turned, field->address);
    case ESCORT_HOME_F32:
        return component(home, field->address);
    default:
        return field->value.f;
    }
}

/* Writes the fields in list order, so a later entry for the same offset wins. The groups rely on
   this: wingman_fields_7 first stores a seeded value at 0xFC and then 0.0 over it. The overwritten
   draw still takes place, which keeps the number of draws the same from member to member. */
static void write_fields(u32 record, u32 index, u32 row, u32 count, const EscortField* fields,
                         const Vector* turned, const Vector* home) {
    u32 player = load_u32(PLAYER_RECORD);
    for (u32 i = 0; i < count; i++) {
        const EscortField* field = &fields[i];
        switch (field->op) {
        case ESCORT_SET_U16:
            /* The constant is read through the union's integer side here and through its float
               side in field_value, so an entry's operation must match the side its macro filled
               in. */
            store_u16(record + field->offset, (u16)field->value.w);
            break;
        case ESCORT_TABLE_LOW_U16:
            /* The table holds words, not halfwords, so rows are 4 bytes apart and the upper half
               of the entry is dropped. */
            store_u16(record + field->offset, (u16)load_u32(field->address + 4 * row));
            break;
        case ESCORT_INDEX_U16:
            /* Uses the index and not the shifted row, with the address as a plain number to add:
               an address of 7 gives 7, 8 and 9 for indices 0 to 2. */
            store_u16(record + field->offset, (u16)(index + field->address));
            break;
        default:
            store_f32(record + field->offset, field_value(field, row, player, turned, home));
            break;
        }
    }
}

/* Reads one vector from either of two layouts. With a stride of 12 the rows are packed x, y, z
   triples starting at table[0]; otherwise the axes have separate arrays of floats. A zero table
   address leaves its axis at 0.0, so a description without tables gives the zero vector whatever
   its stride. */
static Vector table_vector(const u32 table[3], u32 stride, u32 row) {
    f32 axes[3] = {0.0f, 0.0f, 0.0f};
    for (u32 axis = 0; axis < 3; axis++) {
        if (table[axis] != 0) {
            /* In the packed layout table[1] and table[2] matter only as zero or not zero. For
               {0x8019F5BC, 0, 0x8019F5BC} row 1 takes x from 0x8019F5C8 and z from 0x8019F5D0, and
               y stays 0.0. */
            axes[axis] = load_f32(stride == 12 ? table[0] + 12 * row + 4 * axis : table[axis] + 4 * row);
        }
    }
    Vector v = {axes[0], axes[1], axes[2]};
    return v;
}

/* The turned member's two vectors, turned by the player's heading before the record is cleared. */
typedef struct {
    /* The offset goes on to place as the start of the position, while the second vector is reached
       through the axis numbers of ESCORT_TURNED_F32 fields. */
    Vector offset, second;
} Turned;

/* The transforms take just a vector, so the rotation they apply has to be set up first. The second
   vector is read as three separate arrays whatever the position's own stride is; when it has no
   tables it stays zero before the turn. */
static Turned turn(const EscortPosition* position, u32 row) {
    rotate_y(load_f32(load_u32(PLAYER_RECORD) + 0xE8), 0);
    Turned turned;
    turned.offset = transform(table_vector(position->table, position->stride, row));
    turned.second = transform(table_vector(position->second_vector, 4, row));
    return turned;
}

/* The escort's position before its scatter. */
static Vector place(const EscortPosition* position, u32 row, const Turned* turned) {
    /* Starts from the table's offset, or from the turned one worked out before the record was
       cleared. The steps below keep a fixed order: halving and mirroring change this offset alone,
       and the constants and the base's position are added afterwards untouched by either. */
    Vector offset = position->base == ESCORT_FROM_PLAYER_TURNED
                        ? turned->offset
                        : table_vector(position->table, position->stride, row);
    if (position->halve_x) {
        offset.x *= 0.5f;
    }
    /* An address of 0 means the member does not mirror. Otherwise a zero byte there flips x: a
       table value of 300 becomes -300, while a non-zero byte leaves it at 300. */
    if (position->mirror_flag != 0 && load_u8(position->mirror_flag) == 0) {
        offset.x = -offset.x;
    }
    offset.x += position->constant[0];
    offset.y += position->constant[1];
    offset.z += position->constant[2];
    /* These offsets serve both plain and turned placement from the player, which reach the default
       case below. The effective-z base swaps in the float at 0x138 for z alone, still from the
       player's record. */
    u32 base = load_u32(PLAYER_RECORD), x = 0x74, y = 0x78, z = 0x7C;
    switch (position->base) {
    case ESCORT_ABSOLUTE:
        /* Leaves before a base is added, so the offset with its constants is already the final
           place. */
        return offset;
    case ESCORT_FROM_PLAYER_EFFECTIVE_Z:
        z = 0x138;
        break;
    case ESCORT_FROM_SLOT_0:
        /* Slot 0's position is read at 0x04 to 0x0C, the same fields patch_place_escort stores
           into, so slot 0 must hold its position before an escort is placed from it. */
        base = object_slot(0);
        x = 0x04, y = 0x08, z = 0x0C;
        break;
    default:
        break;
    }
    offset.x += load_f32(base + x);
    offset.y += load_f32(base + y);
    offset.z += load_f32(base + z);
    return offset;
}

/* Picks between a member's two set-ups. The rule on 0xB6 reads the record itself, so it gives the
   right answer only once the member's own fields have been written. A rule outside these three
   selects the standard set-up. */
static u32 takes_alternative(u32 rule, u32 index, u32 record) {
    switch (rule) {
    case ESCORT_ALTERNATIVE_FROM_3:
        return index >= 3;
    case ESCORT_ALTERNATIVE_AT_3:
        return index == 3;
    case ESCORT_ALTERNATIVE_WHEN_B6:
        return load_u16(record + 0xB6) != 0;
    default:
        return 0;
    }
}

/* Builds one escort from its description. The order matters: the record is cleared before anything
   is stored, the member's fields come before the choice of set-up, and the set-up's fields come
   last so that they can replace earlier values, the position included. Sounds start when the
   position and number are in place. */
void patch_place_escort(u32 record, u32 index, const EscortMember* member) {
    /* Returning here leaves the record exactly as it was, neither cleared nor marked with the
       escort kind. */
    if (member->needs_escort_word && escort_word(index) <= 0) {
        return;
    }
    const EscortPosition* position = &member->position;
    /* The row reads the tables, while the index goes on deciding the rule, the number and the
       escort word. With a row shift of 1, index 0 reads row 1 but can still be numbered from its
       own index. */
    u32 row = index + position->row_shift;
    Turned turned = {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}};
    if (position->base == ESCORT_FROM_PLAYER_TURNED) {
        turned = turn(position, row);
    }
    game_800613C4(record);
    store_u16(record + 0x02, ESCORT_KIND);
    store_u8(record + 0x00, member->status);
    /* Kept apart from the scattered position because ESCORT_HOME_F32 fields store this one, giving
       the group members a home that their scatter does not move. */
    Vector home = place(position, row, &turned);
    Vector at = home;
    /* The x scatter switches all three axes on; with 0.0 there no number is drawn. x spreads to
       both sides of home, y and z to one side: with scatters of 2000, -1000 and 1000, draws of
       0.75 move the escort by 500, -750 and 750. */
    if (position->scatter[0] != 0.0f) {
        at.x += (game_80004FE8() - 0.5f) * position->scatter[0];
        at.y += game_80004FE8() * position->scatter[1];
        at.z += game_80004FE8() * position->scatter[2];
    }
    store_f32(record + 0x04, at.x);
    store_f32(record + 0x08, at.y);
    store_f32(record + 0x0C, at.z);
    /* Must come before the choice of set-up below, since one of the rules tests the halfword at
       0xB6 that these fields may have just stored. */
    write_fields(record, index, row, member->field_count, member->fields, &turned.second, &home);
    game_800612B8(record + KIND_INFO, ESCORT_KIND);
    const EscortSetUp* set_up =
        takes_alternative(member->rule, index, record) ? &member->alternative : &member->standard;
    /* Later than the member's fields and the position, so a set-up can override both:
       member_801890ec's alternative replaces the player's value at 0xF0 with 22.0 and the z at
       0x0C with -9500.0. */
    write_fields(record, index, row, set_up->field_count, set_up->fields, &turned.second, &home);
    if (set_up->marks_escort) {
        store_u32(record + 0x7C, 1);
    }
    /* Index 0 becomes 2 under PLUS_2 and 1 under PLUS_1. Without a numbering the word at 0x88 is
       left as the clearing and the field lists made it. */
    switch (set_up->numbering) {
    case ESCORT_NUMBER_PLUS_2:
        store_u32(record + 0x88, index + 2);
        break;
    case ESCORT_NUMBER_PLUS_1:
        store_u32(record + 0x88, index + 1);
        break;
    case ESCORT_NUMBER_FROM_TABLE:
        /* The number table has ESCORT_NUMBERED entries; a higher index gets no number instead of
           reading past its end. */
        if (index < ESCORT_NUMBERED) {
            store_u32(record + 0x88, set_up->numbers[index]);
        }
        break;
    default:
        break;
    }
    /* The first id of 0 ends the list. C fills the unnamed entries of an initialiser with zero, so
       a set-up that names one sound plays just that one. */
    for (u32 i = 0; i < ESCORT_SOUNDS && set_up->sounds[i].id != 0; i++) {
        hud_sound(set_up->sounds[i].id, record + OBJECT_SOUND_SOURCE, set_up->sounds[i].mode);
    }
}

/* The groups call this before their loops, so the scatter starts from the same numbers on each
   spawn. A group slot takes four draws, three for its scatter and one for the field at 0xFC, and a
   skipped slot takes none, which shifts the draws of the slots after it. */
void patch_reseed_escort_scatter(void) {
    game_80004FC8(1, 29100, 9786);
}

/* The members. */
#define FIELDS(list) .field_count = sizeof(list) / sizeof(list[0]), .fields = list
/* The field macros fill an entry in the order offset, operation, address, value. A constant needs
   no address and so passes 0. */
#define F32(offset, value)                                                                                   \
    {                                                                                                        \
        offset, ESCORT_SET_F32, 0, {                                                                         \
            .f = value                                                                                       \
        }                                                                                                    \
    }
#define U16(offset, value)                                                                                   \
    {                                                                                                        \
        offset, ESCORT_SET_U16, 0, {                                                                         \
            .w = value                                                                                       \
        }                                                                                                    \
    }
/* The value is unused by this operation and is zero; the address slot carries the table. */
#define TABLE(offset, address)                                                                               \
    {                                                                                                        \
        offset, ESCORT_TABLE_F32, address, {                                                                 \
            0                                                                                                \
        }                                                                                                    \
    }
/* The address slot holds an offset into the player's record here, not an address. */
#define PLAYER(offset, player_offset)                                                                        \
    {                                                                                                        \
        offset, ESCORT_PLAYER_F32, player_offset, {                                                          \
            0                                                                                                \
        }                                                                                                    \
    }
#define NEGATED_PLAYER(offset, player_offset)                                                                \
    {                                                                                                        \
        offset, ESCORT_NEGATED_PLAYER_F32, player_offset, {                                                  \
            0                                                                                                \
        }                                                                                                    \
    }
#define RANDOM(offset, scale)                                                                                \
    {                                                                                                        \
        offset, ESCORT_RANDOM_F32, 0, {                                                                      \
            .f = scale                                                                                       \
        }                                                                                                    \
    }
/* The two zeros in the middle stand for an empty list of late fields, and the last one for no
   number table, so this must not be combined with ESCORT_NUMBER_FROM_TABLE. */
#define ENGINE_ONLY(marked, numbering)                                                                       \
    { marked, numbering, 0, 0, {ESCORT_SOUND_ENGINE}, 0 }
/* Defines the replacement for one game routine, which passes its record and index straight on with
   the member's description. */
#define PLACE_ESCORT(name, section, vram, member)                                                            \
    PATCH_REPLACEMENT(name, section, vram, void, (u32 record, u32 index)) {                                  \
        patch_place_escort(record, index, &member);                                                          \
    }

/* Shared by the main segment's and section 3's escorts, whose index 3 takes this alternative and
   gets 1 at 0xB6. */
static const EscortField alternative_b6[] = {U16(0xB6, 1)};

/* The main segment's escort of the opening scenes. */
static const EscortField fields_80048cc4[] = {F32(0xF8, 0.0f), TABLE(0xFC, 0x800C9F90u)};
/* The packed rows leave room for indices 0 to 3: four rows of 12 bytes from 0x800C9F60 end at
   0x800C9F90, where the table for the field at 0xFC begins. */
static const EscortMember member_80048cc4 = {.status = 1,
                                             .rule = ESCORT_ALTERNATIVE_AT_3,
                                             .position = {.base = ESCORT_FROM_PLAYER_EFFECTIVE_Z,
                                                          .stride = 12,
                                                          .table = {0x800C9F60u, 0x800C9F60u, 0x800C9F60u}},
                                             FIELDS(fields_80048cc4),
                                             .standard = ESCORT_STANDARD,
                                             .alternative = ESCORT_ALTERNATIVE(alternative_b6)};
PLACE_ESCORT(patch_spawn_object_80048cc4, 1, 0x80048CC4, member_80048cc4)

/* Section 5's escort: an absolute place, mirrored with the scene. */
static const EscortField fields_8019c574[] = {PLAYER(0x114, 0xD0), PLAYER(0xF8, 0xE8)};
/* Indices from 3 up first receive the player's value at 0x114 and then this 20.0 over it; the
   field at 0xF8 keeps what the player's record gave. */
static const EscortField alternative_8019c574[] = {F32(0x114, 20.0f), U16(0xB6, 1)};
/* The axis tables lie 16 bytes apart, four floats each. Index 3 is therefore the last one whose x
   comes from the x table; index 4 would read the first y. */
static const EscortMember member_8019c574 = {.status = 1,
                                             .rule = ESCORT_ALTERNATIVE_FROM_3,
                                             .position = {.base = ESCORT_ABSOLUTE,
                                                          .stride = 4,
                                                          .mirror_flag = 0x80177B8Cu,
                                                          .table = {0x8019F61Cu, 0x8019F62Cu, 0x8019F63Cu}},
                                             FIELDS(fields_8019c574),
                                             .standard = ESCORT_STANDARD,
                                             .alternative = ESCORT_ALTERNATIVE(alternative_8019c574)};
PLACE_ESCORT(patch_spawn_escort_8019c574, 5, 0x8019C574, member_8019c574)

/* Section 2's escort: its place and its drift turned with the player's heading. */
static const EscortField fields_80190f74[] = {{0x114, ESCORT_TURNED_F32, 0, {0}},
                                              {0x118, ESCORT_TURNED_F32, 1, {0}},
                                              {0x11C, ESCORT_TURNED_F32, 2, {0}},
                                              RANDOM(0x130, 360.0f),
                                              RANDOM(0x134, 360.0f),
                                              PLAYER(0xE8, 0xC0),
                                              PLAYER(0xEC, 0xC4),
                                              PLAYER(0xF0, 0xC8),
                                              TABLE(0x18, 0x80199B2Cu)};
/* Both vectors have three rows, as their tables are 12 bytes apart. The place uses the turned
   offset plus the player's position, and the turned second vector lands at 0x114 to 0x11C through
   axis numbers 0, 1 and 2. */
static const EscortMember member_80190f74 = {
    .status = 1,
    .position = {.base = ESCORT_FROM_PLAYER_TURNED,
                 .stride = 4,
                 .table = {0x80199AE4u, 0x80199AF0u, 0x80199AFCu},
                 .second_vector = {0x80199B08u, 0x80199B14u, 0x80199B20u}},
    FIELDS(fields_80190f74),
    .standard = ESCORT_STANDARD};
PLACE_ESCORT(patch_spawn_escort_80190f74, 2, 0x80190F74, member_80190f74)

/* The main segment's escort rising from below the player. */
static const EscortField fields_8004a700[] = {
    TABLE(0x114, 0x800CA050u), TABLE(0x118, 0x800CA05Cu), TABLE(0x11C, 0x800CA068u), F32(0x120, 4.0f),
    RANDOM(0x130, 100.0f),     RANDOM(0x134, 100.0f),     TABLE(0x18, 0x800CA074u)};
/* With no position table the offset is zero, so the members share one starting point 1000 below
   the player on y. They differ through the tables at 0x114 to 0x11C, which are read by row. */
static const EscortMember member_8004a700 = {
    .status = 1,
    .position = {.base = ESCORT_FROM_PLAYER, .constant = {0.0f, -1000.0f, 0.0f}},
    FIELDS(fields_8004a700),
    .standard = ESCORT_STANDARD};
PLACE_ESCORT(patch_spawn_escort_8004a700, 1, 0x8004A700, member_8004a700)

/* Section 3's escort, as the main segment's from the section's own tables. */
static const EscortField fields_8018df08[] = {F32(0xF8, 0.0f), TABLE(0xFC, 0x80195600u)};
static const EscortMember member_8018df08 = {.status = 1,
                                             .rule = ESCORT_ALTERNATIVE_AT_3,
                                             .position = {.base = ESCORT_FROM_PLAYER_EFFECTIVE_Z,
                                                          .stride = 12,
                                                          .table = {0x801955D0u, 0x801955D0u, 0x801955D0u}},
                                             FIELDS(fields_8018df08),
                                             .standard = ESCORT_STANDARD,
                                             .alternative = ESCORT_ALTERNATIVE(alternative_b6)};
PLACE_ESCORT(patch_spawn_escort_8018df08, 3, 0x8018DF08, member_8018df08)

/* Section 5's two escorts numbered from 1, their rows one on. */
static const EscortField fields_80196f40[] = {TABLE(0xF8, 0x8019F2CCu), F32(0x114, 40.0f),
                                              TABLE(0x118, 0x8019F2DCu)};
/* Tables 16 bytes apart hold four rows, and the shift makes indices 0 to 2 read rows 1 to 3, so
   row 0 is passed over. The fields from tables use the shifted row as well. */
static const EscortMember member_80196f40 = {.status = 1,
                                             .position = {.base = ESCORT_ABSOLUTE,
                                                          .row_shift = 1,
                                                          .stride = 4,
                                                          .table = {0x8019F29Cu, 0x8019F2ACu, 0x8019F2BCu}},
                                             FIELDS(fields_80196f40),
                                             .standard = ENGINE_ONLY(1, ESCORT_NUMBER_PLUS_1)};
PLACE_ESCORT(patch_spawn_escort_80196f40, 5, 0x80196F40, member_80196f40)

static const EscortField fields_80196e30[] = {TABLE(0xF8, 0x8019F284u), F32(0x114, 40.0f),
                                              TABLE(0x118, 0x8019F290u)};
/* These tables are 12 bytes apart, three rows, so with the shift indices 0 and 1 read rows 1 and
   2; index 2 would run into the next table. */
static const EscortMember member_80196e30 = {.status = 1,
                                             .position = {.base = ESCORT_FROM_PLAYER,
                                                          .row_shift = 1,
                                                          .stride = 4,
                                                          .table = {0x8019F260u, 0x8019F26Cu, 0x8019F278u}},
                                             FIELDS(fields_80196e30),
                                             .standard = ENGINE_ONLY(1, ESCORT_NUMBER_PLUS_1)};
PLACE_ESCORT(patch_spawn_escort_80196e30, 5, 0x80196E30, member_80196e30)

static const EscortField fields_801890ec[] = {PLAYER(0xF0, 0xD0)};
/* From index 3 up this gives an absolute z of -9500.0 in place of the player's z plus the table's,
   while x and y stay relative to the player. */
static const EscortField alternative_801890ec[] = {F32(0xF0, 22.0f), U16(0xB6, 1), F32(0x0C, -9500.0f)};
static const EscortMember member_801890ec = {.status = 1,
                                             .rule = ESCORT_ALTERNATIVE_FROM_3,
                                             .position = {.base = ESCORT_FROM_PLAYER_EFFECTIVE_Z,
                                                          .stride = 4,
                                                          .table = {0x8019EE4Cu, 0x8019EE5Cu, 0x8019EE6Cu}},
                                             FIELDS(fields_801890ec),
                                             .standard = ESCORT_STANDARD,
                                             .alternative = ESCORT_ALTERNATIVE(alternative_801890ec)};
PLACE_ESCORT(patch_spawn_escort_801890ec, 5, 0x801890EC, member_801890ec)

static const EscortField fields_8018eaec[] = {F32(0x14, 180.0f),
                                              {0xB6, ESCORT_TABLE_LOW_U16, 0x8019F000u, {0}},
                                              NEGATED_PLAYER(0xF0, 0xD0),
                                              TABLE(0xFC, 0x8019F00Cu),
                                              TABLE(0xF8, 0x8019F018u)};
/* The tables are 12 bytes apart, so there are three rows. The halfword at 0xB6 comes from a table
   of words at 0x8019F000, one row for each index. */
static const EscortMember member_8018eaec = {
    .status = 1,
    .position = {.base = ESCORT_FROM_PLAYER, .stride = 4, .table = {0x8019EFDCu, 0x8019EFE8u, 0x8019EFF4u}},
    FIELDS(fields_8018eaec),
    .standard = ESCORT_STANDARD};
PLACE_ESCORT(patch_spawn_escort_8018eaec, 5, 0x8018EAEC, member_8018eaec)

static const EscortField fields_8018f83c[] = {F32(0x14, 180.0f), TABLE(0x18, 0x8019F090u),
                                              NEGATED_PLAYER(0xF0, 0xD0)};
/* The player's float at 0xD0 is stored with its sign reversed at 0xF0, next to a fixed 180.0 at
   0x14. */
static const EscortMember member_8018f83c = {
    .status = 1,
    .position = {.base = ESCORT_FROM_PLAYER, .stride = 4, .table = {0x8019F06Cu, 0x8019F078u, 0x8019F084u}},
    FIELDS(fields_8018f83c),
    .standard = ESCORT_STANDARD};
PLACE_ESCORT(patch_spawn_escort_8018f83c, 5, 0x8018F83C, member_8018f83c)

/* Section 4's two escorts of fixed offsets, active at once. */
const f32 escort_offsets_8018d804[3][3] = {
    {-200.0f, 0.0f, -500.0f}, {200.0f, 30.0f, -600.0f}, {50.0f, -90.0f, -700.0f}};
const f32 escort_offsets_8018ec38[3][3] = {
    {-150.0f, 40.0f, 75.0f}, {150.0f, 40.0f, 150.0f}, {38.0f, 88.0f, 225.0f}};
/* The position tables hold 32-bit addresses that table_vector reads through load_f32, so the
   patch's own arrays are given as addresses too. All three axes name the same array because its
   rows are packed: row 1 of the first gives 200, 30, -600. */
#define OFFSETS(table)                                                                                       \
    { (u32)(uintptr_t) table, (u32)(uintptr_t)table, (u32)(uintptr_t)table }

static const EscortField fields_8018d804[] = {U16(0xB8, 5), F32(0x114, 0.0f)};
static const EscortMember member_8018d804 = {
    .status = 2,
    .position = {.base = ESCORT_FROM_PLAYER, .stride = 12, .table = OFFSETS(escort_offsets_8018d804)},
    FIELDS(fields_8018d804),
    .standard = ESCORT_STANDARD};
PLACE_ESCORT(patch_spawn_escort_8018d804, 4, 0x8018D804, member_8018d804)

static const EscortField fields_8018ec38[] = {U16(0xB8, 100), F32(0x114, 0.0f)};
/* Differs from the member above by its escort word: an index whose word is zero or negative is not
   placed at all, and its record keeps its earlier contents. */
static const EscortMember member_8018ec38 = {
    .status = 2,
    .needs_escort_word = 1,
    .position = {.base = ESCORT_FROM_PLAYER, .stride = 12, .table = OFFSETS(escort_offsets_8018ec38)},
    FIELDS(fields_8018ec38),
    .standard = ESCORT_STANDARD};
PLACE_ESCORT(patch_spawn_escort_8018ec38, 4, 0x8018EC38, member_8018ec38)

/* Section 5's escorts beside object slot 0, numbered by their own table. */
const u32 escort_numbers_8019b75c[ESCORT_NUMBERED] = {3, 2, 4};
/* The middle entry takes the float stored at 0x80161A54 itself, negated, the same for all indices
   and independent of the player's record. */
static const EscortField fields_8019b75c[] = {
    F32(0x14, 270.0f), {0xE8, ESCORT_NEGATED_F32_AT, 0x80161A54u, {0}}, F32(0x188, 5.0f)};
/* The missing y table gives 0.0, so the constant puts the escort 500 below slot 0 on y. Indices 0,
   1 and 2 receive the numbers 3, 2 and 4 from the table. */
static const EscortMember member_8019b75c = {
    .status = 2,
    .position = {.base = ESCORT_FROM_SLOT_0,
                 .stride = 12,
                 .table = {0x8019F5BCu, 0, 0x8019F5BCu},
                 .constant = {0.0f, -500.0f, 0.0f}},
    FIELDS(fields_8019b75c),
    .standard = {
        0, ESCORT_NUMBER_FROM_TABLE, 0, 0, {ESCORT_SOUND_ENGINE, {0x09000002u, 0}}, escort_numbers_8019b75c}};
PLACE_ESCORT(patch_spawn_escort_8019b75c, 5, 0x8019B75C, member_8019b75c)

/* Section 7's escorts, active at once with the player's motion. */
static const EscortField fields_801a06a4[] = {
    PLAYER(0x114, 0xD0), PLAYER(0xF8, 0xE8), PLAYER(0xFC, 0xEC), {0xB8, ESCORT_INDEX_U16, 7, {0}}};
/* Indices 0 to 2 are numbered 2 to 4 at 0x88 and store 7 to 9 in the halfword at 0xB8; an index
   without a positive escort word is left out. */
static const EscortMember member_801a06a4 = {
    .status = 2,
    .needs_escort_word = 1,
    .position = {.base = ESCORT_FROM_PLAYER, .stride = 12, .table = {0x801A6AECu, 0x801A6AECu, 0x801A6AECu}},
    FIELDS(fields_801a06a4),
    .standard = {1, ESCORT_NUMBER_PLUS_2, 0, 0, {ESCORT_SOUND_ENGINE, {0x09000002u, 0}}, 0}};
PLACE_ESCORT(patch_spawn_escort_801a06a4, 7, 0x801A06A4, member_801a06a4)

/* Section 3's escort of the stage-1 opening: an escort whose behaviour word comes from its row takes
   the alternative sounds. */
static const EscortField fields_8018c77c[] = {F32(0x14, 180.0f),
                                              {0xB6, ESCORT_TABLE_LOW_U16, 0x801955B4u, {0}}};
/* Kept out of the member's own list so that it is stored after game_800612B8 has been given the
   record from 0x1C on, where 0x2C lies. Both set-ups name it, so the choice between them does not
   affect this field. */
static const EscortField late_fields_8018c77c[] = {F32(0x2C, 200.0f)};
/* The word table fills 0xB6 before the rule looks at it: a row whose low halfword is 0 takes the
   standard set-up, another value the alternative. */
static const EscortMember member_8018c77c = {
    .status = 1,
    .rule = ESCORT_ALTERNATIVE_WHEN_B6,
    .position = {.base = ESCORT_FROM_PLAYER_EFFECTIVE_Z,
                 .stride = 4,
                 .table = {0x80195584u, 0x80195594u, 0x801955A4u}},
    FIELDS(fields_8018c77c),
    .standard = {1, ESCORT_NUMBER_PLUS_2, ESCORT_FIELDS(late_fields_8018c77c), {ESCORT_SOUND_ENGINE}, 0},
    .alternative = ESCORT_ALTERNATIVE(late_fields_8018c77c)};
PLACE_ESCORT(patch_spawn_escort_8018c77c, 3, 0x8018C77C, member_8018c77c)

/* The groups: escorts from slot 0, each slot's row of the group's table, the x offset halved, with
   the home of the scattered ones before their scatter. */
#define GROUP_POSITION(row_table, y_scatter)                                                                 \
    {                                                                                                        \
        .base = ESCORT_FROM_PLAYER, .stride = 12, .halve_x = 1, .table = {row_table, row_table, row_table},  \
        .scatter = {                                                                                         \
            2000.0f,                                                                                         \
            y_scatter,                                                                                       \
            1000.0f                                                                                          \
        }                                                                                                    \
    }
#define GROUP_FIELDS                                                                                         \
    {0xFC, ESCORT_SEEDED_CENTRED_F32, 0, {.f = 200.0f}}, {0x18C, ESCORT_HOME_F32, 0, {0}},                   \
        {0x190, ESCORT_HOME_F32, 1, {0}}, {0x194, ESCORT_HOME_F32, 2, {0}}, U16(0xB8, 1)

/* An escort slot of a group takes part while its escort word is positive: the sections 4 and 7 fill
   slot 0 for the third escort word and slot 2 for the first. */
static u32 reversed_escort_takes_part(u32 slot) {
    /* Slot 0 asks word 2, slot 1 word 1 and slot 2 word 0. Slots from 3 up pass without a word,
       and testing them first keeps the unsigned 2 - slot from wrapping round. */
    return slot >= 3 || escort_word(2 - slot) > 0;
}

#define SECTION_7_GROUP_TABLE 0x801A69FCu
static const EscortField group_fields_7[] = {GROUP_FIELDS};
/* The closing 0.0 at 0xFC replaces the seeded value from GROUP_FIELDS. It has to stay after that
   macro, or the seeded value would win. */
static const EscortField wingman_fields_7[] = {GROUP_FIELDS, U16(0xB6, 0x23), F32(0xFC, 0.0f)};
static const EscortField far_wingman_fields_7[] = {GROUP_FIELDS, U16(0xB6, 0x24), F32(0xFC, 0.0f),
                                                   F32(0x110, 0.125f)};
/* The three members share the same table and scatter and differ in fields and set-up: entry 0 is
   for slots 0 to 2, entry 1 for slots 3 to 6, and entry 2 for slots 7 to 9. */
static const EscortMember group_members_7[] = {{.status = 1,
                                                .position = GROUP_POSITION(SECTION_7_GROUP_TABLE, 1000.0f),
                                                FIELDS(group_fields_7),
                                                .standard = ESCORT_STANDARD},
                                               {.status = 1,
                                                .position = GROUP_POSITION(SECTION_7_GROUP_TABLE, 1000.0f),
                                                FIELDS(wingman_fields_7),
                                                .standard = ENGINE_ONLY(0, ESCORT_NUMBER_PLUS_2)},
                                               {.status = 1,
                                                .position = GROUP_POSITION(SECTION_7_GROUP_TABLE, 1000.0f),
                                                FIELDS(far_wingman_fields_7),
                                                .standard = ENGINE_ONLY(0, ESCORT_NUMBER_PLUS_2)}};

/* Reseeds once and then places the slots in rising order, so the sequence of draws runs through
   the whole group. The slot serves both as the object slot to fill and as the index. */
PATCH_REPLACEMENT(patch_spawn_escorts_8019eb80, 7, 0x8019EB80, void, (void)) {
    patch_reseed_escort_scatter();
    /* A signed test, so a negative word counts as low: 99 gives three slots and 100 gives ten. */
    u32 slots = load_s32(0x80161A98u) > 99 ? 10 : 3;
    for (u32 slot = 0; slot < slots; slot++) {
        if (reversed_escort_takes_part(slot)) {
            /* Slots from 3 up are numbered by the slot plus 2, so slot 3 stores 5 at 0x88 and slot
               9 stores 11. */
            const EscortMember* member = &group_members_7[slot < 3 ? 0 : slot < 7 ? 1 : 2];
            patch_place_escort(object_slot(slot), slot, member);
        }
    }
}

#define SECTION_5_GROUP_TABLE 0x8019F340u
/* One word for each of the twenty slots: 80 bytes from here end exactly at 0x8019F340, where the
   group's rows begin. */
#define SECTION_5_SLOT_LEVELS 0x8019F2F0u
#define SECTION_5_LEVEL 0x8015F921u
static const EscortField group_fields_5[] = {GROUP_FIELDS};
/* The seeded value at 0xFC is kept here, unlike in section 7's wingmen, since no later entry
   replaces it. */
static const EscortField wingman_fields_5[] = {GROUP_FIELDS, U16(0xB6, 0x21)};
/* The negative y scatter spreads the group downwards from home: a draw of 0.25 gives -250. The
   second entry marks the escort but gives it no number. */
static const EscortMember group_members_5[] = {{.status = 1,
                                                .position = GROUP_POSITION(SECTION_5_GROUP_TABLE, -1000.0f),
                                                FIELDS(group_fields_5),
                                                .standard = ESCORT_STANDARD},
                                               {.status = 1,
                                                .position = GROUP_POSITION(SECTION_5_GROUP_TABLE, -1000.0f),
                                                FIELDS(wingman_fields_5),
                                                .standard = ENGINE_ONLY(1, ESCORT_NO_NUMBER)}};

/* A slot has to pass two tests before it is placed, its level and, for slots 0 to 2, its escort
   word. A slot that fails is left untouched and draws nothing. */
PATCH_REPLACEMENT(patch_spawn_escorts_80197024, 5, 0x80197024, void, (void)) {
    patch_reseed_escort_scatter();
    u32 slots = load_u8(0x80177930u) == 0 ? 3 : 20;
    for (u32 slot = 0; slot < slots; slot++) {
        /* Equal levels pass: with the level byte at 3, a slot with 3 is placed and one with 2 is
           skipped. The byte is widened to signed so that a negative entry compares as low. */
        if (load_s32(SECTION_5_SLOT_LEVELS + 4 * slot) < (s32)load_u8(SECTION_5_LEVEL)) {
            continue;
        }
        /* The first three slots ask the word of their own number here, not the reversed one that
           sections 4 and 7 use. */
        if (slot < 3 && escort_word(slot) <= 0) {
            continue;
        }
        patch_place_escort(object_slot(slot), slot, &group_members_5[slot < 3 ? 0 : 1]);
    }
}

/* Section 4's three escorts beside the player, unscattered. */
static const EscortField fields_801a7750[] = {U16(0xB8, 1)};
/* Its x is halved like the groups', so a table value of 400 puts the escort 200 from the player.
   Leaving out the scatter means the position draws no random numbers. */
static const EscortMember member_801a7750 = {.status = 1,
                                             .position = {.base = ESCORT_FROM_PLAYER,
                                                          .stride = 12,
                                                          .halve_x = 1,
                                                          .table = {0x801BFB30u, 0x801BFB30u, 0x801BFB30u}},
                                             FIELDS(fields_801a7750),
                                             .standard = ESCORT_STANDARD};

/* Neither the member's position nor its field list draws from the seeded sequence, so the
   reseeding does not alter these places; it sets where later draws start from. */
PATCH_REPLACEMENT(patch_spawn_escorts_801a7750, 4, 0x801A7750, void, (void)) {
    patch_reseed_escort_scatter();
    for (u32 slot = 0; slot < 3; slot++) {
        /* The packed row follows the slot while the escort word is reversed: slot 0 uses row 0 of
           the table but is placed only if word 2 is positive. */
        if (reversed_escort_takes_part(slot)) {
            patch_place_escort(object_slot(slot), slot, &member_801a7750);
        }
    }
}
