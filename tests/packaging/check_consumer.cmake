# Driven by ctest: install, then configure, build and run the consumer by
# CMake package and by pkg-config.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "command failed (${rc}): ${ARGN}\n${out}\n${err}")
    endif()
endfunction()

run(${CMAKE_COMMAND} --install ${VELMOR_BUILD_DIR} --prefix ${prefix})

# Only public headers are installed.
file(GLOB_RECURSE private_headers ${prefix}/include/*_p.h)
if(private_headers)
    message(FATAL_ERROR "private headers installed: ${private_headers}")
endif()

# Each Qt's build installs under names of its own, so that the two go into
# one prefix side by side; the tool comes from one of them.
if(QT_MAJOR_VERSION EQUAL 5)
    set(package Velmor)
    set(pcname velmor)
else()
    set(package VelmorQt6)
    set(pcname velmor-qt6)
endif()
file(GLOB_RECURSE installed RELATIVE ${prefix} ${prefix}/*)
set(expected "^include/${package}/davitem\\.h$" "/cmake/${package}/${package}Config\\.cmake$"
    "/pkgconfig/${pcname}\\.pc$" "/lib${pcname}\\.so$")
if(INSTALL_TOOL)
    list(APPEND expected "^bin/velmor$")
endif()
foreach(pattern ${expected})
    set(found ${installed})
    list(FILTER found INCLUDE REGEX "${pattern}")
    if(NOT found)
        message(FATAL_ERROR "nothing installed matches ${pattern}")
    endif()
endforeach()
foreach(file ${installed})
    if(file STREQUAL "bin/velmor")
        if(NOT INSTALL_TOOL)
            message(FATAL_ERROR "the tool installed without VELMOR_INSTALL_TOOL")
        endif()
    elseif(NOT file MATCHES "^include/${package}/|/cmake/${package}/|/pkgconfig/${pcname}\\.pc$|/lib${pcname}\\.so(\\.[0-9.]+)?$")
        message(FATAL_ERROR "installed under a name that is not this Qt's: ${file}")
    endif()
endforeach()

# The installed program runs from the prefix, without LD_LIBRARY_PATH: it
# finds the library by its own RPATH.
if(INSTALL_TOOL)
    unset(ENV{LD_LIBRARY_PATH})
    execute_process(COMMAND ${prefix}/bin/velmor --version RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0 OR NOT out MATCHES "^velmor [0-9]")
        message(FATAL_ERROR "the installed velmor does not run (${rc}): ${out}${err}")
    endif()
    # Moved elsewhere as a whole, it still runs.
    file(RENAME ${prefix} ${WORK_DIR}/moved)
    execute_process(COMMAND ${WORK_DIR}/moved/bin/velmor --help RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    file(RENAME ${WORK_DIR}/moved ${prefix})
    if(NOT rc EQUAL 0 OR NOT out MATCHES "Usage: velmor COMMAND")
        message(FATAL_ERROR "the installed velmor does not run from a moved prefix (${rc}): ${out}${err}")
    endif()
endif()

# 1. find_package() of the package
run(${CMAKE_COMMAND} -S ${CONSUMER_SOURCE_DIR} -B ${WORK_DIR}/cmake-build
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release -DVELMOR_PACKAGE=${package})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-build)
run(${WORK_DIR}/cmake-build/velmor-consumer)

# 2. pkg-config
find_program(PKG_CONFIG pkg-config REQUIRED)
file(GLOB pcdirs ${prefix}/lib*/pkgconfig ${prefix}/lib/*/pkgconfig)
string(REPLACE ";" ":" pcpath "${pcdirs}")
set(ENV{PKG_CONFIG_PATH} "${pcpath}")
execute_process(COMMAND ${PKG_CONFIG} --cflags --libs ${pcname}
    RESULT_VARIABLE rc OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pkg-config does not know ${pcname}")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
find_program(CXX NAMES c++ g++ REQUIRED)
run(${CXX} -std=c++17 -fPIC ${CONSUMER_SOURCE_DIR}/main.cpp -o ${WORK_DIR}/pc-consumer ${flags})
file(GLOB libdirs ${prefix}/lib*)
string(REPLACE ";" ":" ldpath "${libdirs}")
set(ENV{LD_LIBRARY_PATH} "${ldpath}")
run(${WORK_DIR}/pc-consumer)
