# find_package(genv) gives the imported target genv::genv: the static library,
# its header, and the Windows libraries it calls (GDI for the window's frames,
# winmm for millisecond timers). A program linked with it is linked -static: the
# C++ run-time and its threads go into the .exe, which then starts on any Windows
# without MinGW's DLLs beside it. Found from the zip's folder:
# cmake -DCMAKE_PREFIX_PATH=path/to/genv-windows ...
get_filename_component(_genv_root "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(NOT TARGET genv::genv)
  add_library(genv::genv STATIC IMPORTED)
  set_target_properties(genv::genv PROPERTIES
    IMPORTED_LOCATION "${_genv_root}/lib/libgenv.a"
    INTERFACE_INCLUDE_DIRECTORIES "${_genv_root}/include"
    INTERFACE_COMPILE_FEATURES cxx_std_20
    INTERFACE_LINK_LIBRARIES "gdi32;winmm"
    INTERFACE_LINK_OPTIONS "-static")
endif()
unset(_genv_root)
