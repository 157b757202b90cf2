# Every library the native code links, found once here.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(TBB REQUIRED)
find_package(hwy REQUIRED)
find_package(OpenEXR REQUIRED)
find_package(ZLIB REQUIRED)

pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
# libjpeg's own interface (libjpeg-turbo's build of it): compressing row by row,
# and reading JPEG files that end without their end marker.
pkg_check_modules(JPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng16)
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp libwebpdemux)
pkg_check_modules(TIFF REQUIRED IMPORTED_TARGET libtiff-4)
pkg_check_modules(DEFLATE REQUIRED IMPORTED_TARGET libdeflate)
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
pkg_check_modules(OPENSSL REQUIRED IMPORTED_TARGET libcrypto)

# giflib ships no pkg-config file on every release; find it by hand.
find_path(GIF_INCLUDE_DIR gif_lib.h REQUIRED)
find_library(GIF_LIBRARY gif REQUIRED)
add_library(vantorel_gif INTERFACE)
target_include_directories(vantorel_gif INTERFACE ${GIF_INCLUDE_DIR})
target_link_libraries(vantorel_gif INTERFACE ${GIF_LIBRARY})

# Header-only codecs from Debian (qoi.h, stb_image.h).
find_path(QOI_INCLUDE_DIR qoi.h REQUIRED)
find_path(STB_INCLUDE_DIR stb_image.h PATH_SUFFIXES stb REQUIRED)

if(VANTOREL_BUILD_SHELL)
  pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
  pkg_check_modules(WEBKIT_EXTENSION REQUIRED IMPORTED_TARGET webkit2gtk-web-extension-4.1)
endif()

if(VANTOREL_BUILD_TESTS)
  find_package(GTest REQUIRED)
  # Test fixtures write animated WebP.
  pkg_check_modules(WEBPMUX REQUIRED IMPORTED_TARGET libwebpmux)
endif()
if(VANTOREL_BUILD_BENCH)
  find_package(benchmark REQUIRED)
  pkg_check_modules(VIPS IMPORTED_TARGET vips)
endif()
