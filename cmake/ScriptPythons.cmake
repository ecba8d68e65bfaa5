# Finds the script runtimes the module is built for (VP_SCRIPT_VERSIONS):
#   VP_PY27_EXECUTABLE / VP_PY27_INCLUDE  Python 2.7 (pyenv 2.7.18 or python2.7 on PATH)
#   VP_PY3_EXECUTABLE  / VP_PY3_INCLUDE   Python 3 (the system's python3-dev)
# Extension modules do not link libpython; the interpreter provides its symbols.

function(vp_python_include exe out_var)
  execute_process(COMMAND ${exe} -c "import sysconfig; print(sysconfig.get_paths()['include'])"
                  OUTPUT_VARIABLE inc OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT EXISTS "${inc}/Python.h")
    message(FATAL_ERROR "${exe} has no development headers (looked in '${inc}')")
  endif()
  set(${out_var} "${inc}" PARENT_SCOPE)
endfunction()

if("27" IN_LIST VP_SCRIPT_VERSIONS)
  if(NOT VP_PY27_EXECUTABLE)
    execute_process(COMMAND pyenv root OUTPUT_VARIABLE pyenv_root
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    set(hints)
    if(pyenv_root)
      list(APPEND hints "${pyenv_root}/versions/2.7.18/bin")
    endif()
    list(APPEND hints "$ENV{HOME}/.pyenv/versions/2.7.18/bin")
    find_program(VP_PY27_EXECUTABLE NAMES python2.7 HINTS ${hints} NO_CACHE)
    if(NOT VP_PY27_EXECUTABLE)
      message(FATAL_ERROR "Python 2.7 not found (pyenv 2.7.18 or python2.7 on PATH)")
    endif()
    set(VP_PY27_EXECUTABLE "${VP_PY27_EXECUTABLE}" CACHE FILEPATH "Python 2.7 interpreter")
  endif()
  vp_python_include(${VP_PY27_EXECUTABLE} VP_PY27_INCLUDE)
endif()

if("3" IN_LIST VP_SCRIPT_VERSIONS)
  if(NOT VP_PY3_EXECUTABLE)
    find_program(VP_PY3_EXECUTABLE NAMES python3 HINTS /usr/bin NO_DEFAULT_PATH NO_CACHE)
    if(NOT VP_PY3_EXECUTABLE)
      find_program(VP_PY3_EXECUTABLE NAMES python3 NO_CACHE REQUIRED)
    endif()
    set(VP_PY3_EXECUTABLE "${VP_PY3_EXECUTABLE}" CACHE FILEPATH "Python 3 interpreter")
  endif()
  vp_python_include(${VP_PY3_EXECUTABLE} VP_PY3_INCLUDE)
endif()

foreach(version ${VP_SCRIPT_VERSIONS})
  if(NOT version MATCHES "^(27|3)$")
    message(FATAL_ERROR "VP_SCRIPT_VERSIONS holds 27 and/or 3, not '${version}'")
  endif()
  message(STATUS "Script runtime ${version}: ${VP_PY${version}_EXECUTABLE} (${VP_PY${version}_INCLUDE})")
  # Where cmake --install puts the script module: lib/pythonX.Y/site-packages
  # under the install prefix by default, as that runtime's own layout has it.
  execute_process(COMMAND ${VP_PY${version}_EXECUTABLE} -c
                  "import sys; print('lib/python%d.%d/site-packages' % sys.version_info[:2])"
                  OUTPUT_VARIABLE install_dir OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(VP_PY${version}_INSTALL_DIR "${install_dir}" CACHE STRING
      "Install folder of the script module for runtime ${version}")
endforeach()

# vp_add_python_module(<name> <version: 27|3> <sources...>): an extension module
# built against one runtime, written to ${CMAKE_BINARY_DIR}/py<version>/.
function(vp_add_python_module target version)
  add_library(${target} MODULE ${ARGN})
  target_include_directories(${target} SYSTEM PRIVATE ${VP_PY${version}_INCLUDE})
  target_compile_options(${target} PRIVATE -Wno-register -fvisibility=hidden)
  set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX ".so"
                        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/py${version})
endfunction()
