/* A mod that reads, the first time the cartridge's work starts, what the program keeps for it: two
   configuration values, its version, the state of an optional dependency and of a mod it does not
   depend on; then it moves its save file and logs where that is now. */
#include "mod_log.h"
#include "zorvek_mod.h"

ZORVEK_IMPORT("*", u32, zorvek_get_config_u32, (const char* option));
ZORVEK_IMPORT("*", void, zorvek_get_mod_version, (u32 * major, u32* minor, u32* patch));
ZORVEK_IMPORT("*", u32, zorvek_is_dependency_met, (const char* mod_id));
ZORVEK_IMPORT("*", void, zorvek_change_save_file, (const char* name));
ZORVEK_IMPORT("*", u32, zorvek_get_save_file_path, (void));

static u32 reported;

void config_hook(void) {
    if (reported) {
        return;
    }
    reported = 1;
    mod_log('M', zorvek_get_config_u32("mode"));
    mod_log('S', zorvek_get_config_u32("speed"));
    u32 major, minor, patch;
    zorvek_get_mod_version(&major, &minor, &patch);
    mod_log('V', major << 16 | minor << 8 | patch);
    mod_log('D', zorvek_is_dependency_met("absent_dep"));
    mod_log('d', zorvek_is_dependency_met("hook_a"));
    zorvek_change_save_file("second");
    mod_log('P', zorvek_get_save_file_path());
}

ZORVEK_HOOK(config_hook, cart_work);
