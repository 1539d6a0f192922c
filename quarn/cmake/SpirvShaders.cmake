# quarn_add_spirv_shaders(<target> SOURCES <glsl files> [TARGET_ENV vulkan1.2])
# Compiles each GLSL file (stage from its extension: .vert, .frag, .comp, .geom, ...) to SPIR-V with
# glslangValidator, checks the result with spirv-val, and embeds it in a static library <target>. For a
# source "triangle.vert" the header <target>/triangle_vert.hpp declares
#     extern const unsigned char triangle_vert_spirv[]; extern const unsigned long triangle_vert_spirv_size;
# in namespace <target>.
find_program(QUARN_GLSLANG glslangValidator REQUIRED)
find_program(QUARN_SPIRV_VAL spirv-val REQUIRED)
find_program(QUARN_SPIRV_OPT spirv-opt REQUIRED)

function(quarn_add_spirv_shaders target)
    cmake_parse_arguments(ARG "" "TARGET_ENV" "SOURCES" ${ARGN})
    if(NOT ARG_TARGET_ENV)
        set(ARG_TARGET_ENV vulkan1.2)
    endif()
    # From the function's own folder: the variable set beside it is not seen from other folders.
    set(embed_script ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/EmbedSpirv.cmake)
    set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_generated)
    set(generated)
    foreach(source IN LISTS ARG_SOURCES)
        get_filename_component(source_path ${source} ABSOLUTE)
        get_filename_component(file_name ${source} NAME)
        string(REPLACE "." "_" symbol ${file_name})
        set(spv ${out_dir}/${file_name}.spv)
        set(cpp ${out_dir}/${symbol}.cpp)
        set(hpp ${out_dir}/${target}/${symbol}.hpp)
        add_custom_command(
            OUTPUT ${cpp} ${hpp}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}/${target}
            COMMAND ${QUARN_GLSLANG} --quiet -V --target-env ${ARG_TARGET_ENV} -o ${spv} ${source_path}
            COMMAND ${QUARN_SPIRV_VAL} --target-env ${ARG_TARGET_ENV} ${spv}
            COMMAND ${CMAKE_COMMAND} -DSPV=${spv} -DCPP=${cpp} -DHPP=${hpp} -DSYMBOL=${symbol}
                    -DNAMESPACE=${target} -P ${embed_script}
            DEPENDS ${source_path} ${embed_script}
            COMMENT "SPIR-V ${file_name}"
            VERBATIM)
        list(APPEND generated ${cpp})
    endforeach()
    add_library(${target} STATIC ${generated})
    target_include_directories(${target} PUBLIC ${out_dir})
endfunction()

# quarn_add_spirv_variant(<target> NAME <symbol> SOURCE <glsl> [STAGE <stage>] [DEFINES <names>...]
#                         [INCLUDES <folders>...] [PASSES <spirv-opt passes>...] [CHECK <command>...]
#                         [ENTRY <entry point name>] [TARGET_ENV vulkan1.2])
# One build of a GLSL file with #define variants, embedded in the static library <target> (made on its
# first use) under <target>/<symbol>.hpp like quarn_add_spirv_shaders. PASSES runs spirv-opt on the
# module before validation; ENTRY renames the GLSL main function's entry point; CHECK is a further command that must accept the finished module (its path
# is appended). Validation uses the scalar block layout.
function(quarn_add_spirv_variant target)
    cmake_parse_arguments(ARG "" "NAME;SOURCE;STAGE;ENTRY;TARGET_ENV" "DEFINES;INCLUDES;PASSES;CHECK" ${ARGN})
    if(NOT ARG_TARGET_ENV)
        set(ARG_TARGET_ENV vulkan1.2)
    endif()
    get_filename_component(source_path ${ARG_SOURCE} ABSOLUTE)
    if(NOT ARG_STAGE)
        get_filename_component(ARG_STAGE ${ARG_SOURCE} LAST_EXT)
        string(SUBSTRING ${ARG_STAGE} 1 -1 ARG_STAGE)
    endif()
    set(embed_script ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/EmbedSpirv.cmake)
    set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_generated)
    set(compiled ${out_dir}/${ARG_NAME}.compiled.spv)
    set(spv ${out_dir}/${ARG_NAME}.spv)
    set(cpp ${out_dir}/${ARG_NAME}.cpp)
    set(hpp ${out_dir}/${target}/${ARG_NAME}.hpp)
    set(flags)
    foreach(define IN LISTS ARG_DEFINES)
        list(APPEND flags -D${define})
    endforeach()
    if(ARG_ENTRY)
        list(APPEND flags -e ${ARG_ENTRY} --source-entrypoint main)
    endif()
    # What the program may include: the files of its own folder and of the include folders, which may
    # lie outside it (the tests' programs include the renderer's).
    file(GLOB_RECURSE includes_of_source ${CMAKE_CURRENT_SOURCE_DIR}/*.glsl)
    foreach(folder IN LISTS ARG_INCLUDES)
        get_filename_component(folder ${folder} ABSOLUTE)
        list(APPEND flags -I${folder})
        file(GLOB_RECURSE includes_of_folder ${folder}/*.glsl)
        list(APPEND includes_of_source ${includes_of_folder})
    endforeach()
    if(ARG_PASSES)
        set(optimize COMMAND ${QUARN_SPIRV_OPT} --scalar-block-layout ${ARG_PASSES} -o ${spv} ${compiled})
    else()
        set(optimize COMMAND ${CMAKE_COMMAND} -E copy ${compiled} ${spv})
    endif()
    set(check)
    if(ARG_CHECK)
        set(check COMMAND ${ARG_CHECK} ${spv})
    endif()
    add_custom_command(
        OUTPUT ${cpp} ${hpp}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}/${target}
        COMMAND ${QUARN_GLSLANG} --quiet -V --target-env ${ARG_TARGET_ENV} -S ${ARG_STAGE} ${flags} -o ${compiled}
                ${source_path}
        ${optimize}
        COMMAND ${QUARN_SPIRV_VAL} --scalar-block-layout --target-env ${ARG_TARGET_ENV} ${spv}
        ${check}
        COMMAND ${CMAKE_COMMAND} -DSPV=${spv} -DCPP=${cpp} -DHPP=${hpp} -DSYMBOL=${ARG_NAME} -DNAMESPACE=${target}
                -P ${embed_script}
        DEPENDS ${source_path} ${includes_of_source} ${embed_script} ${ARG_CHECK}
        COMMENT "SPIR-V ${ARG_NAME}"
        VERBATIM)
    if(NOT TARGET ${target})
        add_library(${target} STATIC)
        target_include_directories(${target} PUBLIC ${out_dir})
    endif()
    target_sources(${target} PRIVATE ${cpp})
endfunction()
