# The front end is built with Vite into this build folder, then packed into the table compiled into vorn.
set(VORN_FRONTEND ${CMAKE_SOURCE_DIR}/frontend)
# Test hooks: test builds carry the front end's test-only hooks; other builds do not contain them at all.
option(VORN_TEST_HOOKS "Build the test-only hooks: the front end's, and the updater's loopback release server" OFF)
# The program's sources hold no test hook: a build with hooks links the test's file in place of the
# program's own.
if(VORN_TEST_HOOKS)
  set(VORN_HOOKS_FLAG 1)
  target_sources(vorn_config PRIVATE ${CMAKE_SOURCE_DIR}/tests/hooks/updater_source.cpp)
else()
  set(VORN_HOOKS_FLAG 0)
  target_sources(vorn_config PRIVATE ${CMAKE_SOURCE_DIR}/src/config/updater_source.cpp)
endif()

# The packed table is a library of its own that only the assembly links: the layers below it compile
# while the front end is still being built.
function(vorn_embedded_assets source)
  add_library(vorn_embedded_assets STATIC ${source})
  target_link_libraries(vorn_embedded_assets PRIVATE vorn_config)
  target_link_libraries(vorn_lib PUBLIC vorn_embedded_assets)
endfunction()

# A further build folder of the same sources (the sanitizer builds) can link the front end that another
# folder has packed, instead of running Vite and the packer once more: the packed table is plain data.
set(VORN_ASSETS_FROM "" CACHE PATH "Build folder whose packed front end this one links (empty: pack its own)")
if(VORN_ASSETS_FROM)
  set(from_hooks ${VORN_ASSETS_FROM}/frontend-hooks.txt)
  set(from_cpp ${VORN_ASSETS_FROM}/generated/embedded_assets.cpp)
  if(NOT EXISTS ${from_cpp} OR NOT EXISTS ${from_hooks})
    message(FATAL_ERROR "VORN_ASSETS_FROM: ${VORN_ASSETS_FROM} holds no packed front end: build it first")
  endif()
  file(READ ${from_hooks} from_flag)
  string(STRIP "${from_flag}" from_flag)
  if(NOT from_flag STREQUAL VORN_HOOKS_FLAG)
    message(FATAL_ERROR "VORN_ASSETS_FROM: ${VORN_ASSETS_FROM} was built with VORN_TEST_HOOKS=${from_flag}, "
      "this folder with ${VORN_HOOKS_FLAG}")
  endif()
  # The table includes the blob by its absolute path; a new blob recompiles it here too (alone, not in
  # a unity batch).
  set_source_files_properties(${from_cpp} PROPERTIES
    OBJECT_DEPENDS ${VORN_ASSETS_FROM}/generated/embedded_assets.bin SKIP_UNITY_BUILD_INCLUSION ON)
  vorn_embedded_assets(${from_cpp})
  return()
endif()

find_program(VORN_NPM npm REQUIRED)
if(NOT EXISTS ${VORN_FRONTEND}/node_modules)
  message(FATAL_ERROR "frontend/node_modules is missing: run scripts/install-deps (npm ci) first")
endif()

add_executable(vorn_pack_assets ${CMAKE_SOURCE_DIR}/tools/pack_assets.cpp
  ${CMAKE_SOURCE_DIR}/src/config/asset_pack.cpp ${CMAKE_SOURCE_DIR}/src/support/text.cpp)
target_include_directories(vorn_pack_assets PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(vorn_pack_assets PRIVATE PkgConfig::BROTLI PkgConfig::OPENSSL PkgConfig::ICU)
# The packer runs during the build; sanitizer runtimes would only slow it.
target_compile_options(vorn_pack_assets PRIVATE -fno-sanitize=all)
target_link_options(vorn_pack_assets PRIVATE -fno-sanitize=all)

file(GLOB_RECURSE VORN_FRONTEND_SOURCES CONFIGURE_DEPENDS
  ${VORN_FRONTEND}/src/* ${VORN_FRONTEND}/public/* ${VORN_FRONTEND}/tests/e2e-hooks/*)
# Rewritten only when the value changes, so the front end is rebuilt exactly then.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/frontend-hooks.txt CONTENT "${VORN_HOOKS_FLAG}\n")
set(VORN_FRONTEND_DIST ${CMAKE_BINARY_DIR}/frontend-dist)
set(VORN_FRONTEND_STAMP ${CMAKE_BINARY_DIR}/frontend-dist.stamp)
add_custom_command(
  OUTPUT ${VORN_FRONTEND_STAMP}
  COMMAND ${CMAKE_COMMAND} -E env VITE_VORN_TEST_HOOKS=${VORN_HOOKS_FLAG} ${VORN_NPM} run --silent build -- --outDir ${VORN_FRONTEND_DIST} --emptyOutDir --logLevel warn
  COMMAND ${CMAKE_COMMAND} -E touch ${VORN_FRONTEND_STAMP}
  WORKING_DIRECTORY ${VORN_FRONTEND}
  DEPENDS ${VORN_FRONTEND_SOURCES} ${VORN_FRONTEND}/index.html ${VORN_FRONTEND}/settings.html
    ${VORN_FRONTEND}/package.json ${VORN_FRONTEND}/package-lock.json ${VORN_FRONTEND}/vite.config.ts
    ${VORN_FRONTEND}/tsconfig.json ${VORN_FRONTEND}/.dependency-cruiser.cjs ${CMAKE_BINARY_DIR}/frontend-hooks.txt
  COMMENT "Building the front end (Vite)"
  VERBATIM)

set(VORN_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
set(VORN_ASSETS_BIN ${CMAKE_BINARY_DIR}/generated/embedded_assets.bin)
add_custom_command(
  OUTPUT ${VORN_ASSETS_CPP} ${VORN_ASSETS_BIN}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND vorn_pack_assets ${VORN_FRONTEND_DIST} ${VORN_ASSETS_CPP} ${VORN_ASSETS_BIN}
  DEPENDS vorn_pack_assets ${VORN_FRONTEND_STAMP}
  COMMENT "Packing the front end"
  VERBATIM)
vorn_embedded_assets(${VORN_ASSETS_CPP})
# The table changes with every front-end build: it compiles alone, not with a batch of sources.
set_source_files_properties(${VORN_ASSETS_CPP} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
