# Building the project's own console-side C code and translating it at build time.
#
# n64zorvek_add_translated_program(<target> NAME <name> ADDRESS <link address> SOURCES <C files>...
#                                  [INCLUDE_DIRECTORIES <dirs>...] [COMPILE_OPTIONS <options>...]
#                                  [IMPORT_DEPENDENCY <dependency>] [GAME_SYMBOLS <game.elf>])
#   Compiles the sources for the console CPU, links them at ADDRESS into <name>.elf, turns that into
#   a symbol file and binary with n64zorvek_elf_to_mod, translates them with n64zorvek_cpp_backend and
#   adds the generated C++ to <target>, which then holds `N64Zorvek::TranslatedProgram <name>_program`.
#   The sources see zorvek_mod.h (N64Zorvek/guest), whose declarations the ELF tool reads.
#   With IMPORT_DEPENDENCY, functions the sources call but do not define become imports of that
#   dependency, which the program binds by name before it runs (N64Zorvek::bind_translated_imports).
#   Declare them weak (__attribute__((weak))): the link then leaves them undefined without an error.
#   With GAME_SYMBOLS <game.elf>, such functions named like a function of that game's ELF are calls
#   into the game instead, which the program binds by place (N64Zorvek::bind_translated_reference_symbols).
#
# n64zorvek_add_translated_patch_image(<target> NAME <name> ELF <patch.elf> ROUTINE_MAP <map>)
#   Translates a patch set's ELF (linked with patches/patches.ld) with its routine map: adds to
#   <target> the generated C++ holding `N64Zorvek::TranslatedProgram <name>_program` and the image
#   record `zorvek::TranslatedPatchCode <name>_patch_code` (include patches/include to build it).
#
# n64zorvek_add_test_mod(<name> SOURCES <C files>... MANIFEST <mod.json> GAME_SYMBOLS <game.elf>
#                        [ADDRESS <link address>] [INCLUDE_DIRECTORIES <dirs>...] [OUTPUT_VARIABLE <var>]
#                        [IMPORT_DEPENDENCY <mod id>] [NATIVE_LIBRARY <target>] [COMPILE_OPTIONS <options>...])
#   Makes the mod package <name>.nzm (name it by the manifest's mod id) in the folder "mods" of the
#   current binary directory, built by the target n64zorvek_test_mod_<name>: the sources linked at
#   ADDRESS (default 0x80800000, away from where the loader places mods, so placing moves them),
#   turned into a relocatable "mod_syms.bin" and "mod_binary.bin" by n64zorvek_elf_to_mod with the
#   game's ELF for calls into the game, and stored with MANIFEST as "mod.json". The game's ELF is
#   another target's output: make the mod's target depend on that target. <var> receives the path.
#   The sources see zorvek_mod.h (N64Zorvek/guest), whose declarations the ELF tool reads.
#   With IMPORT_DEPENDENCY, functions the sources leave undefined (declare them weak) that the game
#   lacks are imports of that dependency ("." for the mod's own, such as its native library's).
#   NATIVE_LIBRARY puts the shared library the target builds beside the package, where the loader
#   looks for the libraries the manifest lists (name the target's output after that entry).
#
# n64zorvek_link_guest_elf(<name> ADDRESS <address> SOURCES <C files>... OUTPUT_VARIABLE <var>
#                          [ENTRY <symbol>] [INCLUDE_DIRECTORIES <dirs>...] [COMPILE_OPTIONS <options>...]
#                          [LINKER_SCRIPT <script>] [LINKER_SCRIPT_INCLUDES <files>...])
#   Only compiles and links; <var> receives the path of the ELF file. Without ENTRY the entry point
#   is the link address (translated code is entered through its functions, not the ELF entry).
#   COMPILE_OPTIONS follow the common flags. LINKER_SCRIPT replaces guest.ld (it gets __link_base
#   = ADDRESS as well); LINKER_SCRIPT_INCLUDES are files it includes, found in their folders.

find_program(N64ZORVEK_MIPS_GCC mips-linux-gnu-gcc REQUIRED)
find_program(N64ZORVEK_MIPS_LD mips-linux-gnu-ld REQUIRED)
find_program(N64ZORVEK_MIPS_OBJDUMP mips-linux-gnu-objdump REQUIRED)

# Cache entries, so the functions work when called from any directory of the build.
set(N64ZORVEK_GUEST_CFLAGS
    -march=vr4300 -mabi=32 -mfp32 -mno-abicalls -fno-pic -G0 -mno-check-zero-division
    -ffreestanding -fno-builtin -nostdlib -O2 -Wall -Wextra
    CACHE INTERNAL "Compiler flags of console-side code")
set(N64ZORVEK_GUEST_LINKER_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/guest.ld
    CACHE INTERNAL "Linker script of console-side code")

function(n64zorvek_link_guest_elf name)
    cmake_parse_arguments(ARG "" "ADDRESS;OUTPUT_VARIABLE;ENTRY;LINKER_SCRIPT"
                          "SOURCES;INCLUDE_DIRECTORIES;COMPILE_OPTIONS;LINKER_SCRIPT_INCLUDES" ${ARGN})
    if(NOT ARG_ENTRY)
        set(ARG_ENTRY ${ARG_ADDRESS})
    endif()
    if(NOT ARG_LINKER_SCRIPT)
        set(ARG_LINKER_SCRIPT ${N64ZORVEK_GUEST_LINKER_SCRIPT})
    endif()
    set(script_search)
    foreach(script_include IN LISTS ARG_LINKER_SCRIPT_INCLUDES)
        get_filename_component(script_include_dir ${script_include} DIRECTORY)
        list(APPEND script_search -L ${script_include_dir})
    endforeach()
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/guest/${name})
    set(include_flags)
    foreach(include_dir IN LISTS ARG_INCLUDE_DIRECTORIES)
        list(APPEND include_flags -I${include_dir})
    endforeach()
    set(objects)
    foreach(source IN LISTS ARG_SOURCES)
        get_filename_component(source_path ${source} ABSOLUTE)
        get_filename_component(stem ${source} NAME_WE)
        set(object ${dir}/${stem}.o)
        add_custom_command(OUTPUT ${object}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
            COMMAND ${N64ZORVEK_MIPS_GCC} ${N64ZORVEK_GUEST_CFLAGS} ${ARG_COMPILE_OPTIONS} ${include_flags}
                    -MD -MF ${object}.d
                    -c ${source_path} -o ${object}
            DEPENDS ${source_path}
            DEPFILE ${object}.d
            COMMENT "Compiling ${source} for the console CPU"
            VERBATIM)
        list(APPEND objects ${object})
    endforeach()
    set(elf ${dir}/${name}.elf)
    add_custom_command(OUTPUT ${elf}
        COMMAND ${N64ZORVEK_MIPS_LD} ${script_search} -T ${ARG_LINKER_SCRIPT} --defsym=__link_base=${ARG_ADDRESS}
                -e ${ARG_ENTRY} --emit-relocs -o ${elf} ${objects}
        DEPENDS ${objects} ${ARG_LINKER_SCRIPT} ${ARG_LINKER_SCRIPT_INCLUDES}
        COMMENT "Linking ${name}.elf at ${ARG_ADDRESS}"
        VERBATIM)
    set(${ARG_OUTPUT_VARIABLE} ${elf} PARENT_SCOPE)
endfunction()

function(n64zorvek_add_translated_program target)
    cmake_parse_arguments(ARG "" "NAME;ADDRESS;IMPORT_DEPENDENCY;GAME_SYMBOLS"
                          "SOURCES;INCLUDE_DIRECTORIES;COMPILE_OPTIONS" ${ARGN})
    n64zorvek_link_guest_elf(${ARG_NAME} ADDRESS ${ARG_ADDRESS} SOURCES ${ARG_SOURCES}
                             INCLUDE_DIRECTORIES ${ARG_INCLUDE_DIRECTORIES} COMPILE_OPTIONS ${ARG_COMPILE_OPTIONS}
                             OUTPUT_VARIABLE elf)
    set(import_options)
    if(ARG_IMPORT_DEPENDENCY)
        set(import_options --import-dependency ${ARG_IMPORT_DEPENDENCY})
    endif()
    if(ARG_GAME_SYMBOLS)
        list(APPEND import_options --game-symbols ${ARG_GAME_SYMBOLS})
    endif()
    n64zorvek_translate_elf(${target} ${ARG_NAME} ${elf} ELF_TOOL_OPTIONS ${import_options}
                            DEPENDS ${ARG_GAME_SYMBOLS})
endfunction()

function(n64zorvek_add_translated_patch_image target)
    cmake_parse_arguments(ARG "" "NAME;ELF;ROUTINE_MAP" "" ${ARGN})
    n64zorvek_translate_elf(${target} ${ARG_NAME} ${ARG_ELF} ELF_TOOL_OPTIONS --patch-sections ${ARG_ROUTINE_MAP}
                            BACK_END_OPTIONS --patch-image ${ARG_ROUTINE_MAP} DEPENDS ${ARG_ROUTINE_MAP})
endfunction()

# The ELF tool and the C++ back end on a linked ELF, with their further options; the generated C++
# goes to <target>.
function(n64zorvek_translate_elf target name elf)
    cmake_parse_arguments(ARG "" "" "ELF_TOOL_OPTIONS;BACK_END_OPTIONS;DEPENDS" ${ARGN})
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/guest/${name})
    set(symbols ${dir}/mod_syms.bin)
    set(binary ${dir}/mod_binary.bin)
    set(generated ${dir}/${name}.cpp)
    add_custom_command(OUTPUT ${symbols} ${binary}
        COMMAND n64zorvek_elf_to_mod ${elf} ${symbols} ${binary} --fixed-address ${ARG_ELF_TOOL_OPTIONS}
        DEPENDS ${elf} n64zorvek_elf_to_mod ${ARG_DEPENDS}
        COMMENT "Writing the symbol file of ${name}"
        VERBATIM)
    add_custom_command(OUTPUT ${generated}
        COMMAND n64zorvek_cpp_backend ${symbols} ${binary} ${generated} ${name} ${ARG_BACK_END_OPTIONS}
        DEPENDS ${symbols} ${binary} n64zorvek_cpp_backend ${ARG_DEPENDS}
        COMMENT "Translating ${name} to C++"
        VERBATIM)
    target_sources(${target} PRIVATE ${generated})
    # The generated code changes the rounding mode itself; labels of branch targets may go unused.
    # Partial redundancy elimination and code hoisting would move what a guest branch's delay slot and
    # the code after its join compute onto the paths before the join, where each path then brings its
    # own copy of several registers and the host compiler branches where it would use a conditional
    # move: the heap sort's sift then branches on which child is larger.
    set_source_files_properties(${generated} PROPERTIES COMPILE_OPTIONS
        "-frounding-math;-Wno-unused-label;-fno-tree-pre;-fno-code-hoisting")
    target_link_libraries(${target} PRIVATE n64zorvek_translated_runtime)
endfunction()

set(N64ZORVEK_ZIP_MOD ${CMAKE_CURRENT_LIST_DIR}/zip_mod.py CACHE INTERNAL "Writer of mod packages")
set(N64ZORVEK_MOD_HEADER_DIR ${CMAKE_CURRENT_LIST_DIR}/../guest CACHE INTERNAL "Folder of zorvek_mod.h")

function(n64zorvek_add_test_mod name)
    cmake_parse_arguments(ARG "" "MANIFEST;GAME_SYMBOLS;ADDRESS;OUTPUT_VARIABLE;IMPORT_DEPENDENCY;NATIVE_LIBRARY"
                          "SOURCES;INCLUDE_DIRECTORIES;COMPILE_OPTIONS" ${ARGN})
    if(NOT ARG_ADDRESS)
        set(ARG_ADDRESS 0x80800000)
    endif()
    n64zorvek_link_guest_elf(${name} ADDRESS ${ARG_ADDRESS} SOURCES ${ARG_SOURCES}
                             INCLUDE_DIRECTORIES ${ARG_INCLUDE_DIRECTORIES} ${N64ZORVEK_MOD_HEADER_DIR}
                             COMPILE_OPTIONS ${ARG_COMPILE_OPTIONS} OUTPUT_VARIABLE elf)
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/guest/${name})
    set(package ${CMAKE_CURRENT_BINARY_DIR}/mods/${name}.nzm)
    set(import_options)
    if(ARG_IMPORT_DEPENDENCY)
        set(import_options --import-dependency ${ARG_IMPORT_DEPENDENCY})
    endif()
    set(library_commands)
    if(ARG_NATIVE_LIBRARY)
        set(library_commands COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${ARG_NATIVE_LIBRARY}>
                             ${CMAKE_CURRENT_BINARY_DIR}/mods/)
    endif()
    get_filename_component(manifest ${ARG_MANIFEST} ABSOLUTE)
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
    add_custom_command(OUTPUT ${package}
        COMMAND n64zorvek_elf_to_mod ${elf} ${dir}/mod_syms.bin ${dir}/mod_binary.bin
                --game-symbols ${ARG_GAME_SYMBOLS} ${import_options}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/mods
        ${library_commands}
        COMMAND ${Python3_EXECUTABLE} ${N64ZORVEK_ZIP_MOD} ${package} mod.json=${manifest}
                mod_syms.bin=${dir}/mod_syms.bin mod_binary.bin=${dir}/mod_binary.bin
        DEPENDS ${elf} ${manifest} ${ARG_GAME_SYMBOLS} n64zorvek_elf_to_mod ${N64ZORVEK_ZIP_MOD}
                ${ARG_NATIVE_LIBRARY}
        COMMENT "Packing the test mod ${name}"
        VERBATIM)
    add_custom_target(n64zorvek_test_mod_${name} DEPENDS ${package})
    if(ARG_OUTPUT_VARIABLE)
        set(${ARG_OUTPUT_VARIABLE} ${package} PARENT_SCOPE)
    endif()
endfunction()
