# Builds the pages with Vite and embeds the output into the program.
enable_language(ASM)
set(WEB_DIR ${CMAKE_SOURCE_DIR}/web)
set(WEB_GEN ${CMAKE_BINARY_DIR}/web-gen)
# Pages another build of the same sources already made (scripts/test's release tier) are embedded as they are.
set(CORVANE_WEB_DIST "" CACHE PATH "Pages already built from these sources; empty builds them here")
if(CORVANE_WEB_DIST)
  set(WEB_DIST ${CORVANE_WEB_DIST})
else()
  set(WEB_DIST ${CMAKE_BINARY_DIR}/web-dist)
  file(GLOB_RECURSE WEB_SOURCES CONFIGURE_DEPENDS ${WEB_DIR}/src/* ${WEB_DIR}/public/* ${WEB_DIR}/patches/*)
  list(FILTER WEB_SOURCES EXCLUDE REGEX "\\.test\\.tsx?$")

  add_custom_command(
    OUTPUT ${WEB_DIST}/index.html
    COMMAND ${CMAKE_COMMAND} -E env CORVANE_SYNC_RELAY=${CORVANE_SYNC_RELAY}
            ${WEB_DIR}/node_modules/.bin/vite build --outDir ${WEB_DIST} --emptyOutDir --logLevel warn
    WORKING_DIRECTORY ${WEB_DIR}
    DEPENDS ${WEB_SOURCES} ${WEB_DIR}/index.html ${WEB_DIR}/spotlight.html ${WEB_DIR}/package.json
            ${WEB_DIR}/package-lock.json ${WEB_DIR}/vite.config.ts ${WEB_DIR}/lingui.config.ts ${WEB_DIR}/tsconfig.json
            ${CMAKE_SOURCE_DIR}/config/settings.cmake
    COMMENT "Building the pages"
    VERBATIM)
endif()

add_executable(embed_assets ${CMAKE_SOURCE_DIR}/tools/embed_assets.cpp ${CMAKE_SOURCE_DIR}/config/app_config.cpp)
target_include_directories(embed_assets PRIVATE ${CMAKE_SOURCE_DIR}/config ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(embed_assets PRIVATE OpenSSL::Crypto ZLIB::ZLIB)
target_compile_definitions(embed_assets PRIVATE ${CORVANE_CONFIG_DEFINITIONS} CORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")

add_custom_command(
  OUTPUT ${WEB_GEN}/web_assets.cpp ${WEB_GEN}/web_assets_blob.S ${WEB_GEN}/web_assets.bin
  COMMAND embed_assets ${WEB_DIST} ${WEB_GEN}
  DEPENDS embed_assets ${WEB_DIST}/index.html
  COMMENT "Embedding the pages"
  VERBATIM)
set_source_files_properties(${WEB_GEN}/web_assets_blob.S PROPERTIES OBJECT_DEPENDS ${WEB_GEN}/web_assets.bin)

add_library(corvane_web_assets STATIC ${WEB_GEN}/web_assets.cpp ${WEB_GEN}/web_assets_blob.S)
target_include_directories(corvane_web_assets PUBLIC ${CMAKE_SOURCE_DIR}/config)
