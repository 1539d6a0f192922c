// A library a native mod library depends on.
#include <cstdint>

extern "C" __attribute__((visibility("default"))) int32_t native_helper_value() {
    return 0x5150;
}
