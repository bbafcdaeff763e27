# Shared compile settings and the small functions every folder's CMakeLists uses.

add_library(vontu_build_flags INTERFACE)
target_compile_options(vontu_build_flags INTERFACE -Wall -Wextra)
# Some pkg-config packages (libmpv) add -D_REENTRANT; the shared precompiled headers stay valid
# only when every target defines it alike.
target_compile_definitions(vontu_build_flags INTERFACE _REENTRANT)
if(VONTU_WERROR)
  target_compile_options(vontu_build_flags INTERFACE -Werror)
endif()
# In a unity build a coroutine's frame in one file of a batch holds types of the batch's own file,
# which the compiler takes for a header's use of a file-local type.
if(VONTU_UNITY)
  target_compile_options(vontu_build_flags INTERFACE -Wno-subobject-linkage)
endif()
# In a fuzzing build every library is instrumented for coverage, so that the fuzzer is guided by
# the code it tests and not only by its own entry point.
if(VONTU_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  target_compile_options(vontu_build_flags INTERFACE -fsanitize=fuzzer-no-link)
endif()
# mold links the large debug programs of the test build several times faster than the default. A
# target with the property VONTU_ORDERED_LINK chooses its own linker (the program, whose start-up
# functions are placed together: src/app/CMakeLists.txt).
find_program(VONTU_MOLD mold)
if(VONTU_MOLD)
  target_link_options(vontu_build_flags INTERFACE $<$<NOT:$<BOOL:$<TARGET_PROPERTY:VONTU_ORDERED_LINK>>>:-fuse-ld=mold>)
endif()
# Every function in a section of its own in Release builds, so that the program's link can place
# the functions its start runs side by side.
target_compile_options(vontu_build_flags INTERFACE $<$<CONFIG:Release>:-ffunction-sections>)
if(VONTU_SANITIZE)
  target_compile_options(vontu_build_flags INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  target_link_options(vontu_build_flags INTERFACE -fsanitize=address,undefined)
endif()

# The allocator of the program and of the benchmarks that model it. The event loop builds the
# trees of received frames and the store's workers and the log's writer free them: glibc's
# allocator hands such blocks back through its arena locks and its slow path (about half of the
# event loop's time per received frame went to malloc and free), jemalloc returns them to their
# own thread's arena. The sanitizers bring their own allocator.
option(VONTU_JEMALLOC "Link the program and the benchmarks with jemalloc" ON)
add_library(vontu_allocator INTERFACE)
if(VONTU_JEMALLOC AND NOT VONTU_SANITIZE)
  pkg_check_modules(JEMALLOC REQUIRED IMPORTED_TARGET jemalloc)
  target_link_libraries(vontu_allocator INTERFACE PkgConfig::JEMALLOC)
endif()

# One precompiled header shared by every target that asks for it: the Qt and standard headers that
# nearly every file includes.
set(VONTU_PCH_HEADERS
  <QtCore/QObject> <QtCore/QString> <QtCore/QVariant> <QtCore/QVariantMap> <QtCore/QJsonObject>
  <QtCore/QJsonArray> <QtCore/QJsonDocument> <QtCore/QDateTime> <QtCore/QPointer> <QtCore/QHash>
  <QCoro/QCoroTask> <functional> <memory> <optional> <vector>)

# Two precompiled headers shared by every target (building one per target cost more than it
# saved): one for the libraries and programs, one with GoogleTest for the tests. A target reuses
# them only when it is compiled with the same flags (vontu_build_flags) and defines at least the
# macros the headers saw (QtCore only: further library macros of a target are accepted).
set(_vontu_pch_stub ${CMAKE_BINARY_DIR}/vontu_pch_stub.cpp)
file(WRITE ${_vontu_pch_stub} "// Compiles the shared precompiled headers.\n")
add_library(vontu_pch_lib OBJECT ${_vontu_pch_stub})
target_link_libraries(vontu_pch_lib PRIVATE vontu_build_flags Qt6::Core QCoro6::Core)
target_precompile_headers(vontu_pch_lib PRIVATE ${VONTU_PCH_HEADERS})
if(VONTU_BUILD_TESTS)
  find_package(GTest REQUIRED)
  add_library(vontu_pch_test OBJECT ${_vontu_pch_stub})
  target_link_libraries(vontu_pch_test PRIVATE vontu_build_flags Qt6::Core QCoro6::Core GTest::gtest)
  target_precompile_headers(vontu_pch_test PRIVATE ${VONTU_PCH_HEADERS} <gtest/gtest.h>)
endif()

# vontu_soname(<out-var> <link-library> <name>)
# The versioned name ("libname.so.N") of the shared library that <link-library> resolves to, for
# libraries the program opens at run time by that name instead of linking them.
function(vontu_soname out library name)
  file(REAL_PATH "${library}" real)
  get_filename_component(file "${real}" NAME)
  string(REGEX MATCH "^lib${name}\\.so\\.[0-9]+" soname "${file}")
  if(NOT soname)
    message(FATAL_ERROR "cannot tell the versioned name of ${real}")
  endif()
  set(${out} "${soname}" PARENT_SCOPE)
endfunction()

# vontu_library(<name> SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
# A static library of one folder of src/. Its include root is src/, so files include each other
# as "folder/file.h".
function(vontu_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/src)
  target_link_libraries(${name} PUBLIC vontu_build_flags ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  target_precompile_headers(${name} REUSE_FROM vontu_pch_lib)
  if(VONTU_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
endfunction()

# vontu_module(<name> SOURCES ... DEPS ... [FOR <targets>])
# A module of the program (platform/program_module.h): a shared object in bin/, beside the
# executables, holding the code over a library the first frame does not need. It links that
# library and Qt only, never the folders' static libraries (their singletons would exist twice
# in the process), and exports its entry function alone. The targets named after FOR, the static
# libraries that open it, make every program linking them build it too.
function(vontu_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;FOR" ${ARGN})
  add_library(${name} MODULE ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES
    PREFIX "lib"
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/src)
  # Every symbol the module uses is resolved when it is linked, not when it is opened.
  target_link_options(${name} PRIVATE -Wl,-z,defs)
  target_link_libraries(${name} PRIVATE vontu_build_flags ${ARG_DEPS})
  foreach(user ${ARG_FOR})
    add_dependencies(${user} ${name})
  endforeach()
endfunction()

# vontu_test(<name> SOURCES ... DEPS ... [GUI])
# One GoogleTest executable; its tests are discovered when ctest runs. GUI tests get a
# QApplication and the offscreen platform.
function(vontu_test name)
  cmake_parse_arguments(ARG "GUI" "LOCK" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_GUI)
    target_link_libraries(${name} PRIVATE vontu_test_support vontu_test_main_gui ${ARG_DEPS})
  else()
    target_link_libraries(${name} PRIVATE vontu_test_support vontu_test_main ${ARG_DEPS})
  endif()
  # The tests run the event loop as the program runs it.
  target_link_libraries(${name} PRIVATE vontu_loop_wakeups)
  target_precompile_headers(${name} REUSE_FROM vontu_pch_test)
  # Every test runs in a process of its own: a position-dependent executable starts in half the
  # time (no relocations of its own to apply at each start) and links smaller.
  target_link_options(${name} PRIVATE -no-pie)
  if(VONTU_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
  # LOCK names a resource the program's tests hold one at a time against every test that names
  # it too (a name on the shared session bus).
  set(lock_properties)
  if(ARG_LOCK)
    set(lock_properties RESOURCE_LOCK ${ARG_LOCK})
  endif()
  # The tests of the real programs take seconds each: started first (without times from an
  # earlier run), they overlap the many short ones instead of running last one after another.
  set(cost_properties)
  if(name MATCHES "^test_e2e")
    set(cost_properties COST 1000)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${VONTU_TEST_ENV}" ${lock_properties} ${cost_properties}
    DISCOVERY_TIMEOUT 60)
endfunction()

# vontu_bench(<name> SOURCES ... DEPS ...)
function(vontu_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE vontu_build_flags vontu_allocator vontu_loop_wakeups benchmark::benchmark ${ARG_DEPS})
endfunction()
