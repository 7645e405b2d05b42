# The part of the Linux release toolchains (linux-x86_64-release.cmake,
# linux-aarch64-release.cmake) that both architectures share: programs built
# by Debian 12's g++ 12 that run on any glibc from the floor up (Debian 11's
# 2.31 and older), by linking against a Debian 11 system tree ("sysroot")
# instead of the build machine's own libraries. scripts/release.sh makes the
# sysroot with debootstrap and passes:
#   VLK_SYSROOT              the Debian 11 tree of the target architecture
#   VLK_RELEASE_INCLUDE_DIR  the build machine's Asio, libcurl and libedit
#                            headers, copied on their own (Debian 11's curl
#                            headers are too old; adding the machine's whole
#                            /usr/include would bring its glibc 2.36 headers)
# The toolchain file names VLK_TRIPLET (the Debian multiarch triplet) and
# CMAKE_SYSTEM_PROCESSOR before including this file, and for a cross compiler
# VLK_C_INCLUDE_FOLDERS and VLK_CXX_INCLUDE_FOLDERS: the compiler's own header
# folders, searched instead of its defaults (see linux-aarch64-release.cmake).
set(CMAKE_C_COMPILER ${VLK_TRIPLET}-gcc-12)
set(CMAKE_CXX_COMPILER ${VLK_TRIPLET}-g++-12)

# try_compile projects (CMake's compiler checks) need the same two paths.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VLK_SYSROOT VLK_RELEASE_INCLUDE_DIR)
foreach(required VLK_SYSROOT VLK_RELEASE_INCLUDE_DIR)
  if(NOT IS_DIRECTORY "${${required}}")
    message(FATAL_ERROR "${required} must name a folder (scripts/release.sh makes it)")
  endif()
endforeach()

set(CMAKE_SYSROOT ${VLK_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_C_STANDARD_INCLUDE_DIRECTORIES ${VLK_RELEASE_INCLUDE_DIR})
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${VLK_RELEASE_INCLUDE_DIR})

# The flags below name folders of the build machine. CMake puts a flags
# string into each compiler command line as it is, for the shell to split:
# vlk_release_flag appends OPTION followed by VALUE quoted for that shell, so
# that a folder with a space (or any other character the shell would act on)
# stays one argument. (The option stays outside the quotes: CMake's cache
# drops the quotes around a whole value that begins and ends with one.)
function(vlk_release_flag variable option value)
  string(REPLACE "'" "'\\''" value "${value}")
  set(${variable} "${${variable}} ${option}'${value}'" PARENT_SCOPE)
endfunction()

# --sysroot alone is not enough: g++ would still take the start files
# (crt1.o, crti.o) and libc's link script from the build machine. -B makes it
# look in the sysroot's library folder first.
#
# -ffile-prefix-map takes the build's own folders out of the programs (file
# names in assertions and in Asio's headers), so that two builds of one commit
# in two folders give the same bytes. When several maps match, g++ applies
# the last one given: the more specific folders come after the source tree,
# which may hold them.
set(vlk_release_flags "")
vlk_release_flag(vlk_release_flags -B "${VLK_SYSROOT}/usr/lib/${VLK_TRIPLET}")
vlk_release_flag(vlk_release_flags -ffile-prefix-map= "${CMAKE_SOURCE_DIR}=.")
vlk_release_flag(vlk_release_flags -ffile-prefix-map= "${CMAKE_BINARY_DIR}=build")
vlk_release_flag(vlk_release_flags -ffile-prefix-map= "${VLK_RELEASE_INCLUDE_DIR}=/usr/include")
vlk_release_flag(vlk_release_flags -ffile-prefix-map= "${VLK_SYSROOT}=/")
set(CMAKE_C_FLAGS_INIT "${vlk_release_flags}")
set(CMAKE_CXX_FLAGS_INIT "${vlk_release_flags}")
# scripts/release.sh makes unity builds. g++ then takes each source file for a
# header of the unity file and warns that a coroutine frame holds a type of
# that file's own (no linkage): true of every unity file, and harmless there.
if(CMAKE_UNITY_BUILD)
  string(APPEND CMAKE_CXX_FLAGS_INIT " -Wno-subobject-linkage")
endif()
if(DEFINED VLK_CXX_INCLUDE_FOLDERS)
  foreach(language C CXX)
    string(APPEND CMAKE_${language}_FLAGS_INIT " -nostdinc")
    foreach(folder IN LISTS VLK_${language}_INCLUDE_FOLDERS ITEMS "${VLK_SYSROOT}/usr/include/${VLK_TRIPLET}"
                   "${VLK_SYSROOT}/usr/include")
      if(NOT IS_DIRECTORY "${folder}")
        message(FATAL_ERROR "${folder} is missing (scripts/install-deps.sh --release installs the cross compiler)")
      endif()
      vlk_release_flag(CMAKE_${language}_FLAGS_INIT "-isystem " "${folder}")
    endforeach()
  endforeach()
endif()

# Every program, the build tools included, carries its C++ runtime (the
# sysroot's libstdc++ is older than g++ 12's). That runtime calls the thread
# functions (pthread_once...), which glibc keeps in libpthread before 2.34:
# -pthread links it into every program. The glibc functions the runtime
# wants beyond the floor come from src/platform/glibc_floor_linux.c, which
# CMakeLists.txt links into every program when VLK_GLIBC_FLOOR is on.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libstdc++ -static-libgcc -pthread")
set(VLK_GLIBC_FLOOR ON)
