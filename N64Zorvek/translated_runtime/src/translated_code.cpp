/*
 * Helper operations that translated MIPS code calls, and the steps that make a translated program
 * ready to run. The unaligned loads and stores reduce to one aligned access merged with the old
 * contents, the divisions give defined results where C++ has none, and the conversions saturate
 * through a range check. The rounding mode lives in the host's floating-point environment, so
 * setting it changes what later cvt_w and cvt_l calls return on that thread. A program's imports
 * and references are bound first and loaded afterwards, because loading refuses a null target.
 */
#include "n64zorvek/translated_code.hpp"

#include "kavrin/error_handling.hpp"
#include "kavrin/scheduler.hpp"
#include "n64zorvek/translated_program.hpp"

#include <cfenv>
#include <cstdio>
#include <string>

namespace N64Zorvek::rt {
namespace {

// Where an unaligned access of `width` bytes lands: the aligned unit and the shift of the
// addressed byte inside it (mirrored for the right forms, lwr/ldr/swr/sdr).
struct UnalignedPlace {
    uint64_t aligned;
    unsigned shift;
};

// With width 4 and an address ending in 1, the left form gives k = 1 and a shift of 8, the right
// form k = 3 - 1 = 2 and a shift of 16. Width must be a power of two, since width - 1 serves as
// the address mask.
UnalignedPlace place_of(uint64_t address, unsigned width, bool left) {
    const uint64_t m = width - 1;
    const uint64_t k = left ? address & m : m - (address & m);
    return {address & ~m, static_cast<unsigned>(8 * k)};
}

// Reads the whole aligned unit, shifts the addressed bytes into place and keeps the register's
// other bytes from old_value. For the word 0x11223344 at offset 1, the left form puts 0x223344 in
// the top three bytes of the low word and keeps its last byte; the right form puts 0x1122 in the
// low half and keeps the half above.
uint64_t unaligned_load(const uint8_t* rdram, uint64_t address, uint64_t old_value, unsigned width,
                        bool left) {
    const auto [aligned, s] = place_of(address, width, left);
    if (width == 4) {
        uint64_t value = s32(zorvek::load_u32(rdram, aligned));
        // Widening the mask by its sign bit decides the register's upper half. The left masks and
        // the unshifted right mask have bit 31 set, so the upper half comes from the loaded word;
        // a shifted right mask has it clear, so the old upper half stays.
        uint64_t mask = left ? s32(0xFFFFFFFFu << s) : s32(0xFFFFFFFFu >> s);
        value = left ? s32(value << s) : value >> s;
        return (value & mask) | (old_value & ~mask);
    }
    uint64_t value = zorvek::load_u64(rdram, aligned);
    uint64_t mask = left ? ~0ull << s : ~0ull >> s;
    value = left ? value << s : value >> s;
    return (value & mask) | (old_value & ~mask);
}

// The mirror of unaligned_load: the register is shifted the opposite way and the memory bytes
// outside the mask are written back unchanged. Storing 0xAABBCCDD with the left form at offset 1
// keeps byte 0 and writes AA BB CC to bytes 1 to 3. It is a read followed by a write, not one
// atomic step.
void unaligned_store(uint8_t* rdram, uint64_t address, uint64_t value, unsigned width, bool left) {
    const auto [aligned, s] = place_of(address, width, left);
    if (width == 4) {
        uint32_t old = zorvek::load_u32(rdram, aligned);
        uint32_t word = static_cast<uint32_t>(value);
        uint32_t part = left ? word >> s : word << s;
        uint32_t mask = left ? 0xFFFFFFFFu >> s : 0xFFFFFFFFu << s;
        zorvek::store_u32(rdram, aligned, (part & mask) | (old & ~mask));
        return;
    }
    uint64_t old = zorvek::load_u64(rdram, aligned);
    uint64_t part = left ? value >> s : value << s;
    uint64_t mask = left ? ~0ull >> s : ~0ull << s;
    zorvek::store_u64(rdram, aligned, (part & mask) | (old & ~mask));
}

// A rounded value as a 32-bit or 64-bit integer, or the invalid-operation result.
uint32_t to_w(double rounded) {
    // The check must come before the cast, because converting NaN or an out-of-range double to an
    // integer is undefined in C++. -2147483648.0 itself still fits, while 2147483648.0 does not.
    if (std::isnan(rounded) || rounded >= 2147483648.0 || rounded < -2147483648.0) {
        return 0x7FFFFFFFu;
    }
    // Goes through int32_t because a negative double cannot be converted straight to an unsigned
    // type; -1.0 becomes 0xFFFFFFFF.
    return static_cast<uint32_t>(static_cast<int32_t>(rounded));
}

// The dividend stays as the remainder. The quotient is all ones, except 1 for a negative signed
// dividend: 7 / 0 gives lo = -1, and -7 / 0 gives hi = -7 and lo = 1.
void divide_by_zero(uint64_t dividend, bool is_signed, uint64_t& hi, uint64_t& lo) {
    hi = dividend;
    lo = is_signed && static_cast<int64_t>(dividend) < 0 ? 1 : ~0ull;
}

} // namespace

// A left load at A and a right load at A + 3 together read an unaligned word: at offset 1 the
// first fetches three bytes, the second the one byte from the next aligned word.
uint64_t lwl(const uint8_t* rdram, uint64_t address, uint64_t old_value) {
    return unaligned_load(rdram, address, old_value, 4, true);
}
uint64_t lwr(const uint8_t* rdram, uint64_t address, uint64_t old_value) {
    return unaligned_load(rdram, address, old_value, 4, false);
}
uint64_t ldl(const uint8_t* rdram, uint64_t address, uint64_t old_value) {
    return unaligned_load(rdram, address, old_value, 8, true);
}
uint64_t ldr(const uint8_t* rdram, uint64_t address, uint64_t old_value) {
    return unaligned_load(rdram, address, old_value, 8, false);
}
void swl(uint8_t* rdram, uint64_t address, uint64_t value) {
    unaligned_store(rdram, address, value, 4, true);
}
void swr(uint8_t* rdram, uint64_t address, uint64_t value) {
    unaligned_store(rdram, address, value, 4, false);
}
void sdl(uint8_t* rdram, uint64_t address, uint64_t value) {
    unaligned_store(rdram, address, value, 8, true);
}
void sdr(uint8_t* rdram, uint64_t address, uint64_t value) {
    unaligned_store(rdram, address, value, 8, false);
}

// Only the low 32 bits of each operand count. -7 / 2 truncates toward zero, giving lo = -3 and hi
// = -1.
void div(uint64_t a, uint64_t b, uint64_t& hi, uint64_t& lo) {
    int64_t dividend = static_cast<int32_t>(a);
    int64_t divisor = static_cast<int32_t>(b);
    if (divisor == 0) {
        divide_by_zero(static_cast<uint64_t>(dividend), true, hi, lo);
        return;
    }
    // In 64 bits INT32_MIN / -1 is representable; its low word is INT32_MIN again.
    lo = s32(static_cast<uint64_t>(dividend / divisor));
    hi = s32(static_cast<uint64_t>(dividend % divisor));
}
void divu(uint64_t a, uint64_t b, uint64_t& hi, uint64_t& lo) {
    uint32_t dividend = static_cast<uint32_t>(a);
    uint32_t divisor = static_cast<uint32_t>(b);
    if (divisor == 0) {
        // The dividend is widened like the normal results below, so hi has the same form on both
        // paths.
        divide_by_zero(s32(dividend), false, hi, lo);
        return;
    }
    lo = s32(dividend / divisor);
    hi = s32(dividend % divisor);
}
void ddiv(uint64_t a, uint64_t b, uint64_t& hi, uint64_t& lo) {
    int64_t dividend = static_cast<int64_t>(a);
    int64_t divisor = static_cast<int64_t>(b);
    if (divisor == 0) {
        divide_by_zero(a, true, hi, lo);
        return;
    }
    // INT64_MIN / -1 overflows int64_t, which is undefined in C++. Dividing by 1 instead gives the
    // wrapped quotient INT64_MIN and the remainder 0.
    if (dividend == INT64_MIN && divisor == -1) {
        divisor = 1;
    }
    lo = static_cast<uint64_t>(dividend / divisor);
    hi = static_cast<uint64_t>(dividend % divisor);
}
void ddivu(uint64_t a, uint64_t b, uint64_t& hi, uint64_t& lo) {
    if (b == 0) {
        divide_by_zero(a, false, hi, lo);
        return;
    }
    lo = a / b;
    hi = a % b;
}

// nearbyint follows the current host rounding mode, so 2.5 becomes 2 under mode 0 and 3 under mode
// 2.
uint32_t cvt_w(double value) {
    return to_w(std::nearbyint(value));
}
// Does not depend on the current rounding mode. std::round sends ties away from zero, so ties are
// redone at half scale: 2.5 / 2 = 1.25 rounds to 1 and gives 2, while 3.5 / 2 = 1.75 rounds to 2
// and gives 4.
uint32_t round_w(double value) {
    double rounded = std::round(value);
    if (std::fabs(value - std::trunc(value)) == 0.5) {
        rounded = 2.0 * std::round(value / 2.0); // a tie goes to the even neighbour
    }
    return to_w(rounded);
}
uint32_t ceil_w(double value) {
    return to_w(std::ceil(value));
}
uint32_t floor_w(double value) {
    return to_w(std::floor(value));
}
uint64_t cvt_l(double value) {
    double rounded = std::nearbyint(value);
    // The upper bound is 2^63 with >=, because INT64_MAX has no exact double.
    if (std::isnan(rounded) || rounded >= 9223372036854775808.0 || rounded < -9223372036854775808.0) {
        return 0x7FFFFFFFFFFFFFFFull;
    }
    return static_cast<uint64_t>(static_cast<int64_t>(rounded));
}

// The inverse of the table in set_rounding_mode; the two must keep the same order.
uint32_t get_rounding_mode() {
    switch (std::fegetround()) {
    case FE_TONEAREST:
        return 0;
    case FE_TOWARDZERO:
        return 1;
    case FE_UPWARD:
        return 2;
    case FE_DOWNWARD:
        return 3;
    default:
        return 0;
    }
}

void set_rounding_mode(uint32_t mips_mode) {
    static constexpr int host_modes[4] = {FE_TONEAREST, FE_TOWARDZERO, FE_UPWARD, FE_DOWNWARD};
    // The mask keeps the index inside the table whatever the upper bits hold; 7 selects entry 3,
    // downward.
    std::fesetround(host_modes[mips_mode & 3]);
}

void guest_idle_loop(uint8_t* rdram) {
    kavrin::idle_loop(rdram, nullptr); // the loop reads no register
}

void function_overrun(const char* function, uint32_t end_vram) {
    std::printf("Function %s ran past its end at 0x%08X\n", function, end_vram);
    // Flushed here because end_process runs the exit flushes before it flushes stdout, and the
    // line should be visible even while those take time.
    std::fflush(stdout);
    kavrin::error_handling::end_process(1);
}

} // namespace N64Zorvek::rt

namespace N64Zorvek {

// Fills import_targets index by index. On failure the entry that failed is null and the later ones
// are not touched, so load_translated_program would stop on it.
bool bind_translated_imports(const TranslatedProgram& program, const ImportResolver& resolver,
                             std::string& unresolved) {
    for (size_t i = 0; i < program.num_imports; i++) {
        const TranslatedImport& import = program.imports[i];
        program.import_targets[i] = resolver(import.dependency, import.name);
        if (program.import_targets[i] == nullptr) {
            unresolved = std::string(import.dependency) + ":" + import.name;
            return false;
        }
    }
    return true;
}

std::string reference_symbol_name(uint16_t section, uint32_t offset) {
    // The longest text needs 9 + 4 + 16 + 8 characters and the terminator, 38 bytes. Section 3
    // with offset 0x1A0 gives "section: 3 func offset: 0x1a0".
    char text[48];
    std::snprintf(text, sizeof text, "section: %x func offset: 0x%x", unsigned{section}, offset);
    return text;
}

bool bind_translated_reference_symbols(const TranslatedProgram& program, std::string& missing) {
    for (size_t i = 0; i < program.num_references; i++) {
        const TranslatedReference& reference = program.references[i];
        program.reference_targets[i] =
            zorvek::overlays::get_func_by_section_offset(reference.section, reference.offset);
        if (program.reference_targets[i] == nullptr) {
            missing = reference_symbol_name(reference.section, reference.offset);
            return false;
        }
    }
    return true;
}

void load_translated_program(uint8_t* rdram, const TranslatedProgram& program) {
    // Both tables are checked before guest memory is written, so a program that cannot run leaves
    // it unchanged.
    for (size_t i = 0; i < program.num_imports; i++) {
        if (program.import_targets[i] == nullptr) {
            std::fprintf(stderr, "Import %s of %s is not bound; the program cannot run\n",
                         program.imports[i].name, program.imports[i].dependency);
            kavrin::error_handling::end_process(1);
        }
    }
    for (size_t i = 0; i < program.num_references; i++) {
        if (program.reference_targets[i] == nullptr) {
            const TranslatedReference& reference = program.references[i];
            std::fprintf(stderr, "The call to %s is not bound; the program cannot run\n",
                         reference_symbol_name(reference.section, reference.offset).c_str());
            kavrin::error_handling::end_process(1);
        }
    }
    zorvek::gpr base = zorvek::sign_extend_address(program.vram);
    zorvek::copy_to_guest(rdram, base, program.image, program.image_size);
    // The bss begins right where the image ends: an image of 0x300 bytes at 0x80100000 has it at
    // 0x80100300.
    zorvek::fill_guest(rdram, base + program.image_size, 0, program.bss_size);
    for (size_t i = 0; i < program.num_functions; i++) {
        zorvek::overlays::add_loaded_function(program.functions[i].vram, program.functions[i].func);
    }
}

zorvek_func* find_translated_function(const TranslatedProgram& program, std::string_view name) {
    for (size_t i = 0; i < program.num_functions; i++) {
        // Compares the characters, not the pointers, so each name must be a valid string. The
        // first match wins.
        if (program.functions[i].name == name) {
            return program.functions[i].func;
        }
    }
    return nullptr;
}

} // namespace N64Zorvek
