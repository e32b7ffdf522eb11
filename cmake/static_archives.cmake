# Libraries linked from their static archives where the -dev package ships
# one: every shared library a process needs is loaded, relocated and bound
# by the dynamic linker before main, and with a dozen of them that was a
# third of the host time tavrel-sim spends before the firmware's first
# instruction.

# The parts of glibc a .pc file may name (-lpthread): linked as they are.
set(TAVREL_LIBC_PARTS pthread m dl rt)

# tavrel_pkg_archives(NAME module): the imported target tavrel::NAME for the
# pkg-config module. A program marked by tavrel_program_archives() links the
# module's archive and the archives of what its static link needs (its
# Libs.private, in pkg-config's order); every other program (the tests: the
# archives of Unicorn and zlib both define crc32) links the shared library,
# as do all when one of those archives is missing.
function(tavrel_pkg_archives name module)
    pkg_check_modules(${name} REQUIRED IMPORTED_TARGET ${module})
    add_library(tavrel::${name} INTERFACE IMPORTED GLOBAL)
    set(archives)
    foreach(library IN LISTS ${name}_STATIC_LIBRARIES)
        if(library IN_LIST TAVREL_LIBC_PARTS)
            list(APPEND archives ${library})
            continue()
        endif()
        find_library(archive NAMES lib${library}.a HINTS ${${name}_STATIC_LIBRARY_DIRS} NO_CACHE)
        if(NOT archive)
            message(STATUS "${module}: no lib${library}.a, linking the shared library")
            target_link_libraries(tavrel::${name} INTERFACE PkgConfig::${name})
            return()
        endif()
        list(APPEND archives ${archive})
        unset(archive)
    endforeach()
    get_target_property(includes PkgConfig::${name} INTERFACE_INCLUDE_DIRECTORIES)
    if(includes)
        target_include_directories(tavrel::${name} INTERFACE ${includes})
    endif()
    # Evaluated for the program being linked (the head target of the link).
    set(marked "$<BOOL:$<TARGET_PROPERTY:TAVREL_LINK_ARCHIVES>>")
    target_link_libraries(tavrel::${name} INTERFACE "$<${marked}:${archives}>"
                          "$<$<NOT:${marked}>:PkgConfig::${name}>")
endfunction()

# tavrel_program_archives(target): the program links the archives of the
# tavrel_pkg_archives() libraries, and the C++ runtime (libstdc++, libgcc)
# into itself, so that only libc, libm and the libraries without an archive
# are left to the dynamic linker. Only for programs that load no C++ shared
# library (two runtimes in one process would each keep their own state);
# under the sanitizers the runtime stays shared, as their own runtime
# replaces its allocation functions.
function(tavrel_program_archives target)
    set_target_properties(${target} PROPERTIES TAVREL_LINK_ARCHIVES ON)
    if(NOT TAVREL_SANITIZE)
        target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
    endif()
endfunction()
