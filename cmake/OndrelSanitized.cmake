# Sanitizer builds (fuzz/ and tsan/): static libraries made of a module target's own source list,
# compiled with the build's sanitizer flags, so that no file list is kept by hand.

# The outside packages the modules link, found again here: their imported targets are visible only
# in the folder that found them. A module that links a new package adds it here too (the
# sanitizer builds' configure step names any that is missing).
macro(ondrel_find_outside_packages)
  find_package(PkgConfig REQUIRED)
  find_package(Threads REQUIRED)
  find_package(nlohmann_json REQUIRED)
  find_package(fmt REQUIRED)
  find_package(SQLite3 REQUIRED)
  find_package(ZLIB REQUIRED)
  find_package(Qt6 REQUIRED COMPONENTS Gui)
  pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
  pkg_check_modules(ICU_CORE REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
  pkg_check_modules(TAGLIB REQUIRED IMPORTED_TARGET taglib)
  pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswresample)
  pkg_check_modules(AUDIO_FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswresample)
  pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
  pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
endmacro()

# ondrel_sanitized_library(NAME FROM <module target> [FOLDERS <folder> ...] [LINK <library> ...])
# The sources of <module target> (those below the named folders of its source folder, or all),
# with its include folders and the outside libraries it links; LINK names the sanitized libraries
# of the modules it builds on.
function(ondrel_sanitized_library name)
  cmake_parse_arguments(arg "" "FROM" "FOLDERS;LINK" ${ARGN})
  get_target_property(sources ${arg_FROM} SOURCES)
  get_target_property(dir ${arg_FROM} SOURCE_DIR)
  if(arg_FOLDERS)
    set(kept)
    foreach(folder ${arg_FOLDERS})
      foreach(source ${sources})
        if(source MATCHES "^${dir}/${folder}/")
          list(APPEND kept "${source}")
        endif()
      endforeach()
    endforeach()
    set(sources ${kept})
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}")
  get_target_property(outside ${arg_FROM} LINK_LIBRARIES)
  if(outside)
    list(FILTER outside EXCLUDE REGEX "^Ondrel")
  else()
    set(outside)
  endif()
  target_link_libraries(${name} PUBLIC ${arg_LINK} ${outside})
endfunction()
