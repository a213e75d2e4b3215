# orvanta_embed_files(<target> BASE_DIR <dir> FOLDERS <folder>... [FUNCTION <name>])
#
# Builds every file under BASE_DIR/<folder> into the static library <target>,
# which defines `const orvanta::embed::FileSet& <name>()` and declares it in
# the header "<target>.h". The function is named after the target when
# FUNCTION is left out (characters other than letters, digits and "_" become "_"). Names in the set are paths from BASE_DIR with "/".
# Files with a name part starting with "." are left out. A changed file is
# embedded again at the next build; an added or removed file is noticed too,
# since the globs are re-checked at build time.
# Missing or empty folders give an empty set.
function(orvanta_embed_files target)
    cmake_parse_arguments(ARG "" "BASE_DIR;FUNCTION" "FOLDERS" ${ARGN})
    if(NOT ARG_BASE_DIR)
        message(FATAL_ERROR "orvanta_embed_files: BASE_DIR is required")
    endif()
    if(NOT ARG_FUNCTION)
        string(MAKE_C_IDENTIFIER ${target} ARG_FUNCTION)
    endif()
    set(names "")
    foreach(folder IN LISTS ARG_FOLDERS)
        file(GLOB_RECURSE found CONFIGURE_DEPENDS LIST_DIRECTORIES false
            RELATIVE ${ARG_BASE_DIR} ${ARG_BASE_DIR}/${folder}/*)
        foreach(name IN LISTS found)
            if(NOT name MATCHES "(^|/)\\.")
                list(APPEND names ${name})
            endif()
        endforeach()
    endforeach()
    list(SORT names)

    set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_generated)
    file(MAKE_DIRECTORY ${out_dir})
    # The list changes only when files come or go, so its time stamp tells the
    # generator step when to run for that reason.
    string(JOIN "\n" content ${names})
    file(WRITE ${out_dir}/files.txt.new "${content}\n")
    file(COPY_FILE ${out_dir}/files.txt.new ${out_dir}/files.txt ONLY_IF_DIFFERENT)

    set(inputs "")
    foreach(name IN LISTS names)
        list(APPEND inputs ${ARG_BASE_DIR}/${name})
    endforeach()
    add_custom_command(
        OUTPUT ${out_dir}/${target}.cpp ${out_dir}/${target}.h
        COMMAND orvanta_embed_gen ${out_dir}/${target}.cpp ${out_dir}/${target}.h ${ARG_FUNCTION}
                ${ARG_BASE_DIR} ${out_dir}/files.txt
        DEPENDS orvanta_embed_gen ${out_dir}/files.txt ${inputs}
        COMMENT "Embedding files for ${target}"
        VERBATIM)
    add_library(${target} STATIC ${out_dir}/${target}.cpp ${out_dir}/${target}.h)
    target_include_directories(${target} PUBLIC ${out_dir} ${ORVANTA_SOURCE_DIR}/lib)
endfunction()
