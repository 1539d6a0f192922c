/* What a mod written in C links to beyond its own functions, declared where the code is: functions
   of other mods and of the program it imports, events it fires, callbacks on events, game functions
   it replaces or hooks. Each declaration writes a record into a section of the ELF file that is not
   loaded; the ELF tool reads them into the mod's symbol file. Game functions are named as in the
   game's ELF, which the tool is given. */
#ifndef ZORVEK_MOD_H
#define ZORVEK_MOD_H

#define ZORVEK_MOD_NAME_SIZE 64

/* A replacement or hook: the mod's function and the game function it takes the place of or hooks. */
struct zorvek_mod_function_record {
    unsigned int function;
    unsigned int flags; /* replacements: 1 forced over a patch; hooks: 1 at return */
    char game_function[ZORVEK_MOD_NAME_SIZE];
};
/* An import of `name` from the mod `dependency` ("*" the program, "." the mod itself). */
struct zorvek_mod_import_record {
    char dependency[ZORVEK_MOD_NAME_SIZE];
    char name[ZORVEK_MOD_NAME_SIZE];
};
/* An event of the mod's own: calling the function of its name fires it. */
struct zorvek_mod_event_record {
    char name[ZORVEK_MOD_NAME_SIZE];
};
/* The mod's function runs when `event` of `dependency` ("*" for the program's events) fires. */
struct zorvek_mod_callback_record {
    unsigned int function;
    char dependency[ZORVEK_MOD_NAME_SIZE];
    char event[ZORVEK_MOD_NAME_SIZE];
};

#define ZORVEK_MOD_JOIN2(a, b) a##b
#define ZORVEK_MOD_JOIN(a, b) ZORVEK_MOD_JOIN2(a, b)
/* The section takes no flags: the assembler reads what the compiler appends as a comment. */
#define ZORVEK_MOD_RECORD(kind, type)                                                                        \
    static const struct type ZORVEK_MOD_JOIN(zorvek_mod_record_, __COUNTER__)                                \
        __attribute__((section(".zorvek_mod." #kind ",\"\",@progbits #"), used, aligned(4)))

#define ZORVEK_REPLACE(function, game_function)                                                              \
    ZORVEK_MOD_RECORD(replacements, zorvek_mod_function_record) = {(unsigned int)(function), 0,              \
                                                                   #game_function}
#define ZORVEK_REPLACE_FORCED(function, game_function)                                                       \
    ZORVEK_MOD_RECORD(replacements, zorvek_mod_function_record) = {(unsigned int)(function), 1,              \
                                                                   #game_function}
#define ZORVEK_HOOK(function, game_function)                                                                 \
    ZORVEK_MOD_RECORD(hooks, zorvek_mod_function_record) = {(unsigned int)(function), 0, #game_function}
#define ZORVEK_RETURN_HOOK(function, game_function)                                                          \
    ZORVEK_MOD_RECORD(hooks, zorvek_mod_function_record) = {(unsigned int)(function), 1, #game_function}
/* Declares the imported function (left to the loader to bind) and records where it comes from. */
#define ZORVEK_IMPORT(dependency, result, name, parameters)                                                  \
    result name parameters __attribute__((weak));                                                            \
    ZORVEK_MOD_RECORD(imports, zorvek_mod_import_record) = {dependency, #name}
#define ZORVEK_EVENT(name, parameters)                                                                       \
    void name parameters __attribute__((weak));                                                              \
    ZORVEK_MOD_RECORD(events, zorvek_mod_event_record) = {#name}
#define ZORVEK_CALLBACK(dependency, event, function)                                                         \
    ZORVEK_MOD_RECORD(callbacks, zorvek_mod_callback_record) = {(unsigned int)(function), dependency, #event}

#endif
