# Cross-build for 64-bit Arm Linux (a Raspberry Pi with a 64-bit Debian 12) with Debian's cross
# compiler, against the arm64 libraries that multiarch installs beside the host's
# (/usr/lib/aarch64-linux-gnu); the tests run under the user-mode emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(triplet aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${triplet}-gcc)
set(CMAKE_CXX_COMPILER ${triplet}-g++)
# CMake then looks for packages in /usr/lib/aarch64-linux-gnu, never in the host's multiarch
# folder, and installs into it; pkg-config likewise.
set(CMAKE_LIBRARY_ARCHITECTURE ${triplet})
# GCC notes that passing a pair of doubles changed in GCC 10.1; everything here is built by one
# GCC 12, so the note says nothing.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${triplet}/pkgconfig:/usr/share/pkgconfig)
# GNUInstallDirs gives a cross-build plain lib/; the package installs into the multiarch folder,
# as a native build does.
set(CMAKE_INSTALL_LIBDIR lib/${triplet} CACHE PATH "Object code libraries")

# Qt's code generators (moc, uic, rcc) are the host's.
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/${CMAKE_HOST_SYSTEM_PROCESSOR}-linux-gnu/cmake)

# The emulator runs the test programs, the test discovery included, on the system's own root,
# where the arm64 loader (/lib/ld-linux-aarch64.so.1) and the C library are one package's
# (libc6:arm64). Never "-L /usr/aarch64-linux-gnu" (or QEMU_LD_PREFIX): that takes the loader
# from the cross compiler's copy of the C library, whose version differs, while the libraries
# still come from multiarch; a process with the two mixed spins or deadlocks after fork.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-aarch64-static)
