/* Expanding the argument kinds of a game routine row (game_routines.inc) one by one, in C and in
   C++: GAME_KINDS(M, kinds...) is M(kind) for each kind, comma separated, for up to 13 kinds. */
#ifndef PATCHES_ROUTINE_KINDS_H
#define PATCHES_ROUTINE_KINDS_H

#define GAME_KINDS_CAT_(a, b) a##b
#define GAME_KINDS_CAT(a, b) GAME_KINDS_CAT_(a, b)
#define GAME_KINDS_COUNT_(k1, k2, k3, k4, k5, k6, k7, k8, k9, k10, k11, k12, k13, n, ...) n
#define GAME_KINDS_COUNT(...) GAME_KINDS_COUNT_(__VA_ARGS__, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0)
#define GAME_KINDS_1(M, k) M(k)
#define GAME_KINDS_2(M, k, ...) M(k), GAME_KINDS_1(M, __VA_ARGS__)
#define GAME_KINDS_3(M, k, ...) M(k), GAME_KINDS_2(M, __VA_ARGS__)
#define GAME_KINDS_4(M, k, ...) M(k), GAME_KINDS_3(M, __VA_ARGS__)
#define GAME_KINDS_5(M, k, ...) M(k), GAME_KINDS_4(M, __VA_ARGS__)
#define GAME_KINDS_6(M, k, ...) M(k), GAME_KINDS_5(M, __VA_ARGS__)
#define GAME_KINDS_7(M, k, ...) M(k), GAME_KINDS_6(M, __VA_ARGS__)
#define GAME_KINDS_8(M, k, ...) M(k), GAME_KINDS_7(M, __VA_ARGS__)
#define GAME_KINDS_9(M, k, ...) M(k), GAME_KINDS_8(M, __VA_ARGS__)
#define GAME_KINDS_10(M, k, ...) M(k), GAME_KINDS_9(M, __VA_ARGS__)
#define GAME_KINDS_11(M, k, ...) M(k), GAME_KINDS_10(M, __VA_ARGS__)
#define GAME_KINDS_12(M, k, ...) M(k), GAME_KINDS_11(M, __VA_ARGS__)
#define GAME_KINDS_13(M, k, ...) M(k), GAME_KINDS_12(M, __VA_ARGS__)
#define GAME_KINDS(M, ...) GAME_KINDS_CAT(GAME_KINDS_, GAME_KINDS_COUNT(__VA_ARGS__))(M, __VA_ARGS__)

#endif
