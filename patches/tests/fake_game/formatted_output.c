/* A model of the game's formatted-output engine: the format's literal runs and each conversion's
   text go to the output callback, which returns 0 to stop. Arguments are the console's: 4-byte
   words from the list's start, doubles on 8-byte boundaries. Conversions: %d %i %u %x %X %o %c %s
   %f %%, with the flags - 0 + and space, a width, a precision, and length letters (ignored). */
#include "fake_game.h"

/* The state word is passed through unchanged on each call, and the text is given as a guest
   address with a length, not as a terminated string. */
typedef u32 (*OutputCallback)(u32 state, u32 text, u32 length);

/* A precision of -1 means that none was given: %f then uses six places and %s has no limit. */
typedef struct {
    u32 left, zero, plus, space;
    s32 width, precision;
} Spec;

/* Digits of `value` in `base` at the end of `out`; returns where they start. */
static char* digits(u32 value, u32 base, u32 upper, char* end) {
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    /* Runs at least once, so that zero gives "0" and not an empty text. The digits come out lowest
       first, which is why the text is built backwards from its end. */
    do {
        *--end = set[value % base];
        value /= base;
    } while (value != 0);
    return end;
}

/* The fixed-point text of a double, `precision` places after the point. */
static char* fixed(f64 value, s32 precision, char* out) {
    f64 rounding = 0.5;
    for (s32 i = 0; i < precision; i++) {
        rounding /= 10.0;
    }
    /* Half a unit of the last place is added first, so that cutting off the remaining digits
       rounds. For 9.96 with one place the value becomes 10.01, the scale then grows to 10, and the
       text is "10.0". */
    value += rounding;
    f64 scale = 1.0;
    while (value / scale >= 10.0) {
        scale *= 10.0;
    }
    for (; scale >= 1.0; scale /= 10.0) {
        u32 digit = (u32)(s32)(value / scale);
        /* Keeps a quotient that rounding error has pushed up to 10 from giving a character beyond
           '9'. */
        digit = digit > 9 ? 9 : digit;
        *out++ = (char)('0' + digit);
        value -= (f64)(s32)digit * scale;
    }
    if (precision > 0) {
        *out++ = '.';
    }
    for (s32 i = 0; i < precision; i++) {
        value *= 10.0;
        u32 digit = (u32)(s32)value;
        digit = digit > 9 ? 9 : digit;
        *out++ = (char)('0' + digit);
        value -= (f64)(s32)digit;
    }
    return out;
}

typedef struct {
    OutputCallback callback;
    u32 state;
    s32 written;
    u32 stopped;
} Output;

/* Once the callback returns 0 the flag stays set and later text is dropped. The run that caused
   the stop is still counted in written, and empty runs do not reach the callback. */
static void emit(Output* output, u32 text, u32 length) {
    if (!output->stopped && length != 0) {
        output->stopped = output->callback(output->state, text, length) == 0;
        output->written += (s32)length;
    }
}

static void emit_padding(Output* output, char fill, s32 count) {
    char run[16];
    for (u32 i = 0; i < sizeof run; i++) {
        run[i] = fill;
    }
    /* Sends the fill in pieces of up to 16: a count of 20 goes out as 16 and then 4. A count of
       zero or below, from a text wider than its field, sends nothing. */
    for (; count > 0; count -= (s32)sizeof run) {
        emit(output, GUEST_ADDRESS(run), count < (s32)sizeof run ? (u32)count : sizeof run);
    }
}

/* A converted field: its sign or prefix, then its body, padded to the width. */
static void emit_field(Output* output, const Spec* spec, const char* sign, u32 text, u32 length) {
    u32 sign_length = 0;
    while (sign[sign_length] != 0) {
        sign_length++;
    }
    /* Spaces go before the sign and zeros after it: -42 with %05d has a padding of 2 and gives
       "-0042". The left flag overrides the zero flag. */
    s32 padding = spec->width - (s32)(sign_length + length);
    if (!spec->left && !spec->zero) {
        emit_padding(output, ' ', padding);
    }
    emit(output, GUEST_ADDRESS(sign), sign_length);
    if (!spec->left && spec->zero) {
        emit_padding(output, '0', padding);
    }
    emit(output, text, length);
    if (spec->left) {
        emit_padding(output, ' ', padding);
    }
}

/* Alternates between a literal run and one conversion until the format ends or the callback stops
   it. It returns the number of characters handed to the callback. */
u32 game_800246D0(u32 callback, u32 state, u32 format, u32 arguments) {
    Output output = {GAME_CALL(OutputCallback, callback), state, 0, 0};
    u32 at = format;
    while (!output.stopped && load_u8(at) != 0) {
        u32 run = at;
        while (load_u8(at) != 0 && load_u8(at) != '%') {
            at++;
        }
        emit(&output, run, at - run);
        if (load_u8(at) == 0) {
            break;
        }
        at++;
        Spec spec = {0, 0, 0, 0, 0, -1};
        /* The flags may come in any order. A leading 0 is consumed here, so in %05d it sets the
           zero flag and the width starts at the 5. */
        for (;; at++) {
            u8 flag = load_u8(at);
            if (flag == '-') {
                spec.left = 1;
            } else if (flag == '0') {
                spec.zero = 1;
            } else if (flag == '+') {
                spec.plus = 1;
            } else if (flag == ' ') {
                spec.space = 1;
            } else {
                break;
            }
        }
        while (load_u8(at) >= '0' && load_u8(at) <= '9') {
            spec.width = spec.width * 10 + (load_u8(at++) - '0');
        }
        if (load_u8(at) == '.') {
            /* A point with no digits after it means a precision of 0, which differs from leaving
               the point out. */
            spec.precision = 0;
            while (load_u8(++at) >= '0' && load_u8(at) <= '9') {
                spec.precision = spec.precision * 10 + (load_u8(at) - '0');
            }
        }
        while (load_u8(at) == 'l' || load_u8(at) == 'h') {
            at++;
        }
        u8 conversion = load_u8(at);
        /* The format ended inside a conversion; stopping here keeps the scan from moving past its
           terminator. */
        if (conversion == 0) {
            break;
        }
        at++;
        char text[48];
        char* end = text + sizeof text;
        char* begin = end;
        const char* sign = "";
        switch (conversion) {
        case 'd':
        case 'i': {
            s32 value = load_s32(arguments);
            arguments += 4;
            /* Negating as unsigned also gives the right magnitude for the lowest 32-bit integer,
               which has no positive counterpart. */
            begin = digits(value < 0 ? 0u - (u32)value : (u32)value, 10, 0, end);
            sign = value < 0 ? "-" : spec.plus ? "+" : spec.space ? " " : "";
            break;
        }
        case 'u':
        case 'x':
        case 'X':
        case 'o':
            begin = digits(load_u32(arguments),
                           conversion == 'u'   ? 10
                           : conversion == 'o' ? 8
                                               : 16,
                           conversion == 'X', end);
            arguments += 4;
            break;
        case 'c':
            *--begin = (char)load_u32(arguments);
            arguments += 4;
            break;
        case 'f': {
            /* Rounds the list up to the next 8-byte boundary: after one %d the list stands 4 bytes
               in, and the double is read from 8. */
            arguments = (arguments + 7) & ~7u;
            u32 high = load_u32(arguments), low = load_u32(arguments + 4);
            arguments += 8;
            union {
                u32 words[2];
                f64 value;
            } bits = {{high, low}};
            f64 value = bits.value;
            f64 magnitude = value < 0.0 ? -value : value;
            sign = value < 0.0 ? "-" : spec.plus ? "+" : spec.space ? " " : "";
            /* Written as a negated comparison so that a NaN, which compares false with everything,
               is caught here too. */
            if (!(magnitude < 1e15)) {
                /* Not a number, or more digits than the model keeps. */
                const char* word = magnitude == magnitude ? "inf" : "nan";
                for (u32 i = 3; i-- != 0;) {
                    *--begin = word[i];
                }
                break;
            }
            begin = text;
            end = fixed(magnitude, spec.precision < 0 ? 6 : spec.precision > 20 ? 20 : spec.precision, text);
            break;
        }
        case 's': {
            u32 string = load_u32(arguments);
            arguments += 4;
            u32 length = 0;
            while (load_u8(string + length) != 0 && (spec.precision < 0 || length < (u32)spec.precision)) {
                length++;
            }
            /* Strings are padded with spaces even when the zero flag is given. */
            spec.zero = 0;
            emit_field(&output, &spec, "", string, length);
            /* Goes straight to the next part of the format: the string was emitted from its own
               address, so the shared emit below, which prints the local buffer, must not run. */
            continue;
        }
        /* Handles %% and also any letter not listed: the character itself is printed and no
           argument is consumed. */
        default:
            *--begin = (char)conversion;
            break;
        }
        emit_field(&output, &spec, sign, GUEST_ADDRESS(begin), (u32)(end - begin));
    }
    return (u32)output.written;
}
