# quarn_add_spirv_shaders(<target> SOURCES <glsl files> [TARGET_ENV vulkan1.2])
# Compiles each GLSL file (stage from its extension: .vert, .frag, .comp, .geom, ...) to SPIR-V with
# glslangValidator, checks the result with spirv-val, and embeds it in a static library <target>. For a
# source "triangle.vert" the header <target>/triangle_vert.hpp declares
#     extern const unsigned char triangle_vert_spirv[]; extern const unsigned long triangle_vert_spirv_size;
# in namespace <target>.
find_program(QUARN_GLSLANG glslangValidator REQUIRED)
find_program(QUARN_SPIRV_VAL spirv-val REQUIRED)
set(QUARN_SPIRV_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/EmbedSpirv.cmake)

function(quarn_add_spirv_shaders target)
    cmake_parse_arguments(ARG "" "TARGET_ENV" "SOURCES" ${ARGN})
    if(NOT ARG_TARGET_ENV)
        set(ARG_TARGET_ENV vulkan1.2)
    endif()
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
                    -DNAMESPACE=${target} -P ${QUARN_SPIRV_EMBED_SCRIPT}
            DEPENDS ${source_path} ${QUARN_SPIRV_EMBED_SCRIPT}
            COMMENT "SPIR-V ${file_name}"
            VERBATIM)
        list(APPEND generated ${cpp})
    endforeach()
    add_library(${target} STATIC ${generated})
    target_include_directories(${target} PUBLIC ${out_dir})
endfunction()
