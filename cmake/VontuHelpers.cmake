# Shared compile settings and the small functions every folder's CMakeLists uses.

add_library(vontu_build_flags INTERFACE)
target_compile_options(vontu_build_flags INTERFACE -Wall -Wextra)
if(VONTU_WERROR)
  target_compile_options(vontu_build_flags INTERFACE -Werror)
endif()
# In a fuzzing build every library is instrumented for coverage, so that the fuzzer is guided by
# the code it tests and not only by its own entry point.
if(VONTU_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  target_compile_options(vontu_build_flags INTERFACE -fsanitize=fuzzer-no-link)
endif()
if(VONTU_SANITIZE)
  target_compile_options(vontu_build_flags INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  target_link_options(vontu_build_flags INTERFACE -fsanitize=address,undefined)
endif()

# One precompiled header shared by every target that asks for it: the Qt and standard headers that
# nearly every file includes.
set(VONTU_PCH_HEADERS
  <QtCore/QObject> <QtCore/QString> <QtCore/QVariant> <QtCore/QVariantMap> <QtCore/QJsonObject>
  <QtCore/QJsonArray> <QtCore/QJsonDocument> <QtCore/QDateTime> <QtCore/QPointer> <QtCore/QHash>
  <QCoro/QCoroTask> <functional> <memory> <optional> <vector>)

# vontu_library(<name> SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
# A static library of one folder of src/. Its include root is src/, so files include each other
# as "folder/file.h".
function(vontu_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/src)
  target_link_libraries(${name} PUBLIC vontu_build_flags ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  target_precompile_headers(${name} PRIVATE ${VONTU_PCH_HEADERS})
  if(VONTU_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
endfunction()

# vontu_test(<name> SOURCES ... DEPS ... [GUI])
# One GoogleTest executable; its tests are discovered when ctest runs. GUI tests get a
# QApplication and the offscreen platform.
function(vontu_test name)
  cmake_parse_arguments(ARG "GUI" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_GUI)
    target_link_libraries(${name} PRIVATE vontu_test_support vontu_test_main_gui ${ARG_DEPS})
  else()
    target_link_libraries(${name} PRIVATE vontu_test_support vontu_test_main ${ARG_DEPS})
  endif()
  target_precompile_headers(${name} PRIVATE ${VONTU_PCH_HEADERS})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${VONTU_TEST_ENV}"
    DISCOVERY_TIMEOUT 60)
endfunction()

# vontu_bench(<name> SOURCES ... DEPS ...)
function(vontu_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE vontu_build_flags benchmark::benchmark ${ARG_DEPS})
endfunction()
