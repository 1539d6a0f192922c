/* Models of the game's matrix routines: 4x4 float matrices of 64 bytes, row vectors (a point times
   the matrix, translation in the last row), stacks of them reached through a stack-top pointer
   word, and the top display matrix written as the microcode's fixed-point matrix command. A mode of
   1 puts the transform before the matrix (it applies first), 0 replaces the matrix with it. */
#include "fake_game.h"

typedef struct {
    f32 m[4][4];
} Matrix;

static void load_matrix(u32 address, Matrix* out) {
    for (u32 i = 0; i < 16; i++) {
        out->m[i / 4][i % 4] = load_f32(address + 4 * i);
    }
}

static void store_matrix(u32 address, const Matrix* in) {
    for (u32 i = 0; i < 16; i++) {
        store_f32(address + 4 * i, in->m[i / 4][i % 4]);
    }
}

static void identity(Matrix* out) {
    for (u32 i = 0; i < 16; i++) {
        out->m[i / 4][i % 4] = i % 5 == 0 ? 1.0f : 0.0f;
    }
}

/* Element (row, column) of a x b: its products summed from +0 in k order. */
static f32 product_element(const Matrix* a, const Matrix* b, u32 row, u32 column) {
    f32 sum = 0.0f;
    for (u32 k = 0; k < 4; k++) {
        sum += a->m[row][k] * b->m[k][column];
    }
    return sum;
}

/* out = a x b; out may be either. */
static void multiply(const Matrix* a, const Matrix* b, Matrix* out) {
    Matrix product;
    for (u32 row = 0; row < 4; row++) {
        for (u32 column = 0; column < 4; column++) {
            product.m[row][column] = product_element(a, b, row, column);
        }
    }
    *out = product;
}

/* The rows of the transform (a bit each) whose product with the matrix is the matrix's own row
   plus +0, element by element, exactly as the plain product gives it: the identity's rows, when
   every element of the matrix is finite (0 times it is a zero) and the FPU rounds to nearest, where
   a sum from +0 never becomes -0 and adding a zero to it changes nothing. The game's transforms are
   mostly identity rows (a translation three of four), so this skips most of their products. */
static u32 rows_kept(const Matrix* transform, const Matrix* matrix) {
    u32 kept = 0;
    for (u32 row = 0; row < 4; row++) {
        u32 unit = 1;
        for (u32 k = 0; k < 4; k++) {
            unit &= transform->m[row][k] == (k == row ? 1.0f : 0.0f);
        }
        kept |= unit << row;
    }
    if (kept == 0 || (__builtin_mips_get_fcsr() & 3) != 0) {
        return 0;
    }
    for (u32 i = 0; i < 16; i++) {
        f32 element = matrix->m[i / 4][i % 4];
        if (!(element - element == 0.0f)) {
            return 0;
        }
    }
    return kept;
}

/* The transform onto the matrix at `address` by `mode`. */
static void apply(u32 address, const Matrix* transform, u32 mode) {
    if (mode != 1) {
        store_matrix(address, transform);
        return;
    }
    Matrix matrix;
    load_matrix(address, &matrix);
    const u32 kept = rows_kept(transform, &matrix);
    if (kept == 0) {
        multiply(transform, &matrix, &matrix);
        store_matrix(address, &matrix);
        return;
    }
    for (u32 row = 0; row < 4; row++) {
        for (u32 column = 0; column < 4; column++) {
            f32 value = kept >> row & 1 ? 0.0f + matrix.m[row][column]
                                        : product_element(transform, &matrix, row, column);
            store_f32(address + 16 * row + 4 * column, value);
        }
    }
}

void fake_identity_matrix(u32 address) {
    Matrix unit;
    identity(&unit);
    store_matrix(address, &unit);
}

void game_80005708(u32 top) {
    u32 matrix = load_u32(top);
    for (u32 i = 0; i < 16; i++) {
        store_u32(matrix + 64 + 4 * i, load_u32(matrix + 4 * i));
    }
    store_u32(top, matrix + 64);
}

void game_80005740(u32 top) {
    store_u32(top, load_u32(top) - 64);
}

void game_80005680(u32 destination, u32 source) {
    for (u32 i = 0; i < 16; i++) {
        store_u32(destination + 4 * i, load_u32(source + 4 * i));
    }
}

void game_80005754(u32 target, u32 source, u32 mode) {
    Matrix transform;
    load_matrix(source, &transform);
    apply(target, &transform, mode);
}

/* A translation (into the last row) or a scale (onto the diagonal) by x, y and z. */
static void apply_vector(u32 matrix, f32 x, f32 y, f32 z, u32 mode, u32 scale) {
    const f32 v[3] = {x, y, z};
    Matrix transform;
    identity(&transform);
    for (u32 i = 0; i < 3; i++) {
        transform.m[scale ? i : 3][i] = v[i];
    }
    apply(matrix, &transform, mode);
}

void game_80005B00(u32 matrix, f32 x, f32 y, f32 z, u32 mode) {
    apply_vector(matrix, x, y, z, mode, 0);
}

void game_80005C34(u32 matrix, f32 x, f32 y, f32 z, u32 mode) {
    apply_vector(matrix, x, y, z, mode, 1);
}

/* A rotation in the plane of axes a and b (x 0, y 1, z 2), turning a toward b. */
static void rotate(u32 matrix, f32 angle, u32 mode, u32 a, u32 b) {
    f32 s = game_80023090(angle), c = game_80023250(angle);
    Matrix transform;
    identity(&transform);
    transform.m[a][a] = c;
    transform.m[a][b] = s;
    transform.m[b][a] = -s;
    transform.m[b][b] = c;
    apply(matrix, &transform, mode);
}

void game_80005D44(u32 matrix, f32 angle, u32 mode) {
    rotate(matrix, angle, mode, 1, 2);
}

void game_80005E90(u32 matrix, f32 angle, u32 mode) {
    rotate(matrix, angle, mode, 2, 0);
}

void game_80005FE0(u32 matrix, f32 angle, u32 mode) {
    rotate(matrix, angle, mode, 0, 1);
}

/* A point through the matrix, its translation included (0x80006970) or left out: a direction only
   turns (0x80006A20). */
static void transform_by(u32 matrix, u32 in, u32 out, u32 translated) {
    Matrix m;
    load_matrix(matrix, &m);
    f32 point[3];
    for (u32 column = 0; column < 3; column++) {
        point[column] = translated ? m.m[3][column] : 0.0f;
        for (u32 k = 0; k < 3; k++) {
            point[column] += load_f32(in + 4 * k) * m.m[k][column];
        }
    }
    for (u32 column = 0; column < 3; column++) {
        store_f32(out + 4 * column, point[column]);
    }
}

void game_80006970(u32 matrix, u32 in, u32 out) {
    transform_by(matrix, in, out, 1);
}

void game_80006A20(u32 matrix, u32 in, u32 out) {
    transform_by(matrix, in, out, 0);
}

static void normalise(f32 v[3]) {
    f32 length = fake_sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length != 0.0f) {
        for (u32 i = 0; i < 3; i++) {
            v[i] /= length;
        }
    }
}

static void cross(const f32 a[3], const f32 b[3], f32 out[3]) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

void game_80006E3C(u32 matrix, f32 eye_x, f32 eye_y, f32 eye_z, f32 at_x, f32 at_y, f32 at_z, f32 up_x,
                   f32 up_y, f32 up_z, u32 mode) {
    const f32 eye[3] = {eye_x, eye_y, eye_z}, up_in[3] = {up_x, up_y, up_z};
    f32 look[3] = {at_x - eye_x, at_y - eye_y, at_z - eye_z}, right[3], up[3];
    normalise(look);
    cross(up_in, look, right);
    normalise(right);
    cross(look, right, up);
    normalise(up);
    const f32* axes[3] = {right, up, look};
    Matrix view;
    identity(&view);
    for (u32 column = 0; column < 3; column++) {
        view.m[3][column] = 0.0f;
        for (u32 row = 0; row < 3; row++) {
            view.m[row][column] = axes[column][row];
            view.m[3][column] -= eye[row] * axes[column][row];
        }
    }
    apply(matrix, &view, mode);
}

/* The microcode's matrix: the 16.16 fixed-point elements' integer halves, then their fractions,
   taken from the frame's matrix pool. The game resets the pool's cursor every frame; a caller that
   never does would write on past guest memory, so the model stops at the pool's end instead. */
#define F3DEX_MATRIX_LOAD_WORD0 0x01020040u

static s32 fixed_point(f32 value) {
    f32 scaled = value * 65536.0f;
    return scaled >= 2147483520.0f ? 0x7FFFFFFF : scaled <= -2147483648.0f ? (s32)0x80000000 : (s32)scaled;
}

void game_80006EB8(u32 cursor) {
    u32 matrix = load_u32(0x8013B3C0u);
    u32 fixed = load_u32(MATRIX_POOL_CURSOR);
    if (fixed < MATRIX_POOL || fixed > MATRIX_POOL_END - 64) {
        __builtin_trap();
    }
    store_u32(MATRIX_POOL_CURSOR, fixed + 64);
    for (u32 i = 0; i < 16; i++) {
        u32 value = (u32)fixed_point(load_f32(matrix + 4 * i));
        store_u16(fixed + 2 * i, (u16)(value >> 16));
        store_u16(fixed + 32 + 2 * i, (u16)value);
    }
    u32 at = load_u32(cursor);
    store_u32(cursor, at + 8);
    store_u32(at, F3DEX_MATRIX_LOAD_WORD0);
    store_u32(at + 4, fixed);
}
